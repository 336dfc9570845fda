/*
 * Assembles the root widget: a navigator inside a wrapper, a snack-bar host, and the locale and
 * text direction that apply to them. The constructor publishes the navigator and the snack-bar
 * host through the shared root keys, runs rebuild() once and then pushes the first page; the
 * destructor withdraws what it published. Later language changes arrive by signal and run
 * rebuild() again.
 */
#include "ui/velmora_chat_app.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QVBoxLayout>

#include "services/language/app_language.h"
#include "theme/velmora_light_frame.h"
#include "theme/velmora_palette.h"
#include "ui/navigator.h"
#include "ui/root_keys.h"
#include "ui/snack_bar_host.h"

namespace quelto {

VelmoraChatApp::VelmoraChatApp(AppLanguageService &language, PageFactory firstPage, PageWrapper wrapper,
                               QWidget *parent)
    : QWidget(parent), m_language(language), m_navigator(new Navigator)
{
    setObjectName(QStringLiteral("rootPage"));
    setWindowTitle(kTitle);
    // Sheets and dialogs opened from any page cover the whole root.
    setProperty("queltoOverlayHost", true);
    VelmoraPalette::apply(this, VelmoraPalette::blueGoldTheme());

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The navigator was created without a parent and is not deleted here, so the wrapper has to
    // take it into its widget tree. A missing wrapper, or one that returns null, is replaced by
    // the light frame.
    m_wrapper = wrapper ? wrapper(m_navigator) : nullptr;
    if (!m_wrapper)
        m_wrapper = new VelmoraLightFrame(m_navigator);
    layout->addWidget(m_wrapper);
    m_snackBars = new SnackBarHost(this);

    RootKeys &keys = velmoraRootKeys();
    keys.navigator = m_navigator;
    keys.messenger = m_snackBars;

    connect(&m_language, &AppLanguageService::languageChanged, this, &VelmoraChatApp::rebuild);
    // Runs before the first page is built, so its factory already works under the chosen default
    // locale.
    rebuild();
    if (firstPage) {
        if (QWidget *page = firstPage())
            m_navigator->push(page, QStringLiteral("/"));
    }
}

VelmoraChatApp::~VelmoraChatApp()
{
    RootKeys &keys = velmoraRootKeys();
    // Cleared only while the key still points here: another root may have registered itself since,
    // and its entry must stay.
    if (keys.navigator == m_navigator)
        keys.navigator = nullptr;
    if (keys.messenger == m_snackBars)
        keys.messenger = nullptr;
    if (m_translatorInstalled)
        QCoreApplication::removeTranslator(&m_toolkitTranslator);
}

bool VelmoraChatApp::event(QEvent *event)
{
    // The window the root is put in carries its title.
    if (event->type() == QEvent::ParentChange) {
        // A root that is itself the window has had its title since the constructor.
        if (QWidget *top = window(); top && top != this)
            top->setWindowTitle(kTitle);
    }
    return QWidget::event(event);
}

QList<QLocale> VelmoraChatApp::supportedLocales()
{
    QList<QLocale> locales;
    for (const AppLanguage &language : AppLanguage::all())
        if (language.code != AppLanguageService::kSystem)
            locales.append(QLocale(language.code));
    return locales;
}

void VelmoraChatApp::rebuild()
{
    m_explicitLocale = m_language.locale();
    if (m_explicitLocale)
        setLocale(*m_explicitLocale);
    else
        unsetLocale();
    const QLocale effective = m_explicitLocale.value_or(QLocale::system());
    QLocale::setDefault(effective);
    setLayoutDirection(m_language.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    if (QWidget *top = window(); top && top != this)
        top->setWindowTitle(kTitle);
    // The translator is swapped before the event goes out, so handlers that fetch Qt's texts get
    // the new ones.
    loadToolkitTranslations(effective);

    ++m_buildCount;
    // Every page that shows texts re-renders them on LanguageChange; a widget passes the event on
    // to its children.
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(this, &change);
    Q_EMIT rebuilt();
}

void VelmoraChatApp::loadToolkitTranslations(const QLocale &locale)
{
    // The toolkit's own texts (standard buttons, file dialogs) in the interface language, when the
    // system carries Qt's translations for it; otherwise they stay in English.
    if (m_translatorInstalled) {
        // One translator object serves every language, so it is taken out before load() replaces
        // its contents.
        QCoreApplication::removeTranslator(&m_toolkitTranslator);
        m_translatorInstalled = false;
    }
    // Only the language part is compared: de_AT counts as "de", whatever the region.
    const QString language = QLocale::languageToCode(locale.language(), QLocale::ISO639Part1);
    bool supported = false;
    for (const QLocale &candidate : supportedLocales())
        supported = supported || QLocale::languageToCode(candidate.language(), QLocale::ISO639Part1) == language;
    if (!supported || language == QLatin1String("en"))
        return;
    // For German this looks for qtbase_de in Qt's translations folder. If loading fails the flag
    // stays false and the next call has nothing to remove.
    if (m_toolkitTranslator.load(QLocale(language), QStringLiteral("qtbase"), QStringLiteral("_"),
                                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        m_translatorInstalled = QCoreApplication::installTranslator(&m_toolkitTranslator);
}

}  // namespace quelto
