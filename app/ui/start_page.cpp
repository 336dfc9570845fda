/*
 * Builds a centred column of brand mark, greeting, language label and language picker, and keeps
 * its texts in step with the interface language. A choice in the picker only asks the shared
 * language service to switch. The texts are set by render(), which runs once at construction and
 * again on LanguageChange events.
 */
#include "base/detach.h"
#include "ui/start_page.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "services/language/app_language.h"
#include "theme/kit_style.h"
#include "theme/velmora_palette.h"
#include "widgets/velmora_brand.h"

namespace quelto {

StartPage::StartPage(AppLanguageService &language, QWidget *parent)
    : QWidget(parent), m_language(language), m_greeting(new QLabel(this)), m_languageLabel(new QLabel(this)),
      m_picker(new QComboBox(this))
{
    setObjectName(QStringLiteral("startPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(16);
    // The spare height is split 2 to 3 around the content, so with 500 spare pixels 200 go above
    // and the block sits a little over the middle.
    layout->addStretch(2);
    layout->addWidget(new VelmoraBrand(false, this), 0, Qt::AlignHCenter);

    m_greeting->setObjectName(QStringLiteral("startGreeting"));
    m_greeting->setTextFormat(Qt::PlainText);
    m_languageLabel->setTextFormat(Qt::PlainText);
    QFont font = m_greeting->font();
    font.setPointSize(13);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    m_greeting->setFont(font);
    m_greeting->setStyleSheet(KitStyle::textColour(VelmoraPalette::kSecondaryText));
    layout->addWidget(m_greeting, 0, Qt::AlignHCenter);
    layout->addSpacing(24);

    m_languageLabel->setObjectName(QStringLiteral("startLanguageLabel"));
    layout->addWidget(m_languageLabel, 0, Qt::AlignHCenter);
    m_picker->setObjectName(QStringLiteral("startLanguagePicker"));
    m_picker->setMinimumWidth(260);
    // The language code travels as item data, because render() finds the current entry by code and
    // not by its visible text.
    for (const AppLanguage &entry : AppLanguage::all())
        m_picker->addItem(entry.flag + QStringLiteral("  ") + entry.nativeName, entry.code);
    layout->addWidget(m_picker, 0, Qt::AlignHCenter);
    layout->addStretch(3);

    // activated comes from a user's choice and not from setCurrentIndex(), so render() moving the
    // selection does not ask for a language again.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        const QString code = m_picker->itemData(index).toString();
        detach(m_language.select(code));
    });
    render();
}

void StartPage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        render();
    QWidget::changeEvent(event);
}

void StartPage::render()
{
    ++m_renderCount;
    m_greeting->setText(m_language.text(QStringLiteral("welcome")));
    m_languageLabel->setText(m_language.text(QStringLiteral("language")));
    const int index = m_picker->findData(m_language.language());
    // findData() gives -1 for a code the list lacks; the picker then keeps its entry, as setting
    // -1 would leave it blank.
    if (index >= 0 && index != m_picker->currentIndex()) {
        const QSignalBlocker blocker(m_picker);
        m_picker->setCurrentIndex(index);
    }
}

}  // namespace quelto
