/*
 * Tests the root widget in a real window: its theme, locale, layout direction, page stack and
 * notices. The fixture builds a preferences store, a language service on top of it and a root that
 * shows the start page. Most checks then switch the language through the service and look at what
 * reached the root and its pages. The switch is asynchronous, so it is waited for before anything
 * is compared. The last test also reads pixels from saved screenshots.
 */
#include "base/detach.h"
#include "ui/velmora_chat_app.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QTemporaryDir>

#include "platform/preferences_store.h"
#include "services/language/app_language.h"
#include "support/screenshot.h"
#include "support/wait_until.h"
#include "theme/velmora_palette.h"
#include "ui/navigator.h"
#include "ui/root_keys.h"
#include "ui/snack_bar_host.h"
#include "ui/start_page.h"

using namespace quelto;
using quelto::test::waitUntil;

namespace {

// A page that counts the LanguageChange events it gets, as every text-showing page re-renders then.
class CountingPage : public QLabel {
public:
    using QLabel::QLabel;
    int languageChanges = 0;

protected:
    // Counts and then passes the event on, so the label still handles it as usual.
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::LanguageChange)
            ++languageChanges;
        QLabel::changeEvent(event);
    }
};

// Runs the asynchronous selection to its end, so a test can check the outcome on its next line. An
// empty `done` means it is still running; if the wait gives up, the test fails and the result is
// false.
bool select(AppLanguageService &language, const QString &code)
{
    std::optional<bool> done;
    // The lambda captures nothing: a coroutine keeps its parameters in its own frame, while
    // captures would stay in the lambda object. The code is taken by value so that the frame has
    // its own copy.
    auto waiter = [](AppLanguageService &l, QString c, std::optional<bool> &into) -> QCoro::Task<void> {
        into = co_await l.select(c);
    };
    detach(waiter(language, code, done));
    EXPECT_TRUE(waitUntil([&] { return done.has_value(); }));
    return done.value_or(false);
}

// Gives each test its own folder, store, service and window. Members are destroyed in reverse
// order, so the window and the root inside it go first, then the service, the store and the
// folder; keep the declarations in this order.
class RootScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        prefs = std::make_unique<PreferencesStore>(dir.filePath("preferences.json"));
        QString error;
        // The last argument answers a fixed "en", so the result does not vary with the machine's
        // own language.
        language = std::make_unique<AppLanguageService>(*prefs, TextTable::fromFile(TextTable::kResourcePath, &error),
                                                        [] { return QStringLiteral("en"); });
        // A fatal failure here also keeps the test body from running, so no test meets a null
        // root.
        ASSERT_TRUE(error.isEmpty());
        window.resize(1280, 720);
        root = new VelmoraChatApp(*language, [this] { return new StartPage(*language); });
        window.setCentralWidget(root);
        window.show();
    }

    // The default locale belongs to the whole process; resetting it keeps one test's language out
    // of the next.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    QTemporaryDir dir;
    std::unique_ptr<PreferencesStore> prefs;
    std::unique_ptr<AppLanguageService> language;
    QMainWindow window;
    // The window owns it as its central widget, so nothing here deletes it.
    VelmoraChatApp *root = nullptr;
};

TEST_F(RootScreenTest, ShowsTheFirstPageUnderTheTitleAndTheMainTheme)
{
    EXPECT_EQ(window.windowTitle(), "QUELTO");
    ASSERT_EQ(root->navigator()->depth(), 1);
    EXPECT_NE(qobject_cast<StartPage *>(root->navigator()->top()), nullptr);
    EXPECT_EQ(root->property("queltoTheme").toString(), "blueGold");
    EXPECT_EQ(root->palette().color(QPalette::Window), QColor::fromRgba(VelmoraPalette::kBackground));
    EXPECT_EQ(velmoraNavigatorKey(), root->navigator());
    EXPECT_EQ(velmoraMessengerKey(), root->snackBars());
    // The page stack is inside the wrapper, and notices appear over it.
    EXPECT_TRUE(root->pageWrapper()->isAncestorOf(root->navigator()));
    root->snackBars()->show(SnackBarRequest::plain("hello", 60'000));
    EXPECT_EQ(root->snackBars()->currentBar()->parentWidget(), root);
    EXPECT_EQ(VelmoraChatApp::supportedLocales().size(), 13);
    EXPECT_EQ(VelmoraChatApp::supportedLocales().first().language(), QLocale::Russian);
}

TEST_F(RootScreenTest, TheLocaleFollowsTheLanguageAndIsNoneForSystem)
{
    // The preferences file is new, so no language has been chosen yet.
    EXPECT_FALSE(root->explicitLocale().has_value());
    select(*language, "de");
    ASSERT_TRUE(root->explicitLocale().has_value());
    EXPECT_EQ(root->explicitLocale()->language(), QLocale::German);
    EXPECT_EQ(root->locale().language(), QLocale::German);
    select(*language, "system");
    EXPECT_FALSE(root->explicitLocale().has_value());
    // Qt sets this attribute when a widget is given a locale of its own. Cleared, it shows that
    // the root inherits its locale again and has not just been given another one.
    EXPECT_FALSE(root->testAttribute(Qt::WA_SetLocale));
}

TEST_F(RootScreenTest, ArabicTurnsTheLayoutRightToLeftAndBack)
{
    select(*language, "ar");
    EXPECT_EQ(root->layoutDirection(), Qt::RightToLeft);
    // The page is checked as well as the root, because Qt hands the direction down from parent to
    // child.
    EXPECT_EQ(root->navigator()->top()->layoutDirection(), Qt::RightToLeft);
    select(*language, "en");
    EXPECT_EQ(root->layoutDirection(), Qt::LeftToRight);
}

TEST_F(RootScreenTest, ALanguageChangeRebuildsInPlaceAndKeepsThePageStack)
{
    auto *call = new CountingPage("call");
    root->navigator()->push(call, "call");
    // Holds the page pointers themselves, so the later comparisons fail if a page is recreated,
    // dropped or moved.
    const QList<QWidget *> before = root->navigator()->pages();
    // A QPointer becomes null when its object is deleted, so a new navigator at the old address
    // could not pass for the old one.
    QPointer<Navigator> navigatorBefore = root->navigator();
    const int builds = root->buildCount();

    select(*language, "ru");
    // One selection must cost exactly one build.
    EXPECT_EQ(root->buildCount(), builds + 1);
    EXPECT_EQ(root->navigator(), navigatorBefore.data());
    EXPECT_EQ(root->navigator()->pages(), before);
    EXPECT_EQ(root->navigator()->top(), call);
    // Repeated events are allowed; only a missed one is a failure.
    EXPECT_GE(call->languageChanges, 1);

    // The covered first page re-rendered too.
    auto *start = qobject_cast<StartPage *>(before.first());
    EXPECT_EQ(start->greeting()->text(), "ДОБРО ПОЖАЛОВАТЬ");
    select(*language, "uk");
    EXPECT_EQ(start->greeting()->text(), "ЛАСКАВО ПРОСИМО");
    EXPECT_EQ(root->navigator()->pages(), before);
}

TEST_F(RootScreenTest, TheStartPagePickerSelectsAndStoresTheLanguage)
{
    auto *start = qobject_cast<StartPage *>(root->navigator()->top());
    ASSERT_NE(start, nullptr);
    QComboBox *picker = start->languagePicker();
    // The 13 supported languages plus the "system" entry in front of them: 13 + 1 = 14.
    ASSERT_EQ(picker->count(), 14);
    EXPECT_EQ(picker->itemData(0).toString(), "system");
    EXPECT_EQ(picker->itemText(1), "🇷🇺  Русский");
    const int japanese = picker->findData("ja");
    picker->setCurrentIndex(japanese);
    // Setting the index from code does not emit activated, which Qt keeps for a user's choice, so
    // the test emits it itself.
    Q_EMIT picker->activated(japanese);
    // The picker's handler gives nothing to wait on, so the service's language is polled instead.
    ASSERT_TRUE(waitUntil([&] { return language->language() == "ja"; }));
    EXPECT_EQ(start->greeting()->text(), "ようこそ");
    EXPECT_EQ(prefs->getString(AppLanguageService::kPreferenceKey), "ja");
}

// The steps share one window and build on each other: three languages, then a notice over the last
// of them, then a call page on top of the stack.
TEST_F(RootScreenTest, ScreenshotsInEachTheme)
{
    // Saves the window and gives the picture, which has the window's size.
    const auto shoot = [&](const QString &name) {
        const QString path = quelto::test::saveScreenshot(&window, name);
        // EXPECT and not ASSERT: a gtest ASSERT returns without a value, which a lambda that
        // returns the picture cannot do.
        EXPECT_FALSE(path.isEmpty()) << name.toStdString();
        const QImage shot(path);
        EXPECT_EQ(shot.size(), window.size() * window.devicePixelRatio()) << name.toStdString();
        return shot;
    };
    // Close to the top left edge, where the background of the page on top is expected to show in
    // each picture.
    const QPoint corner(4, 4);

    // The root is always in the main theme; the call theme is the one-to-one call page's.
    struct Language {
        const char *code;
        QString greeting;
        Qt::LayoutDirection direction;
    };
    const Language languages[] = {{"ru", "ДОБРО ПОЖАЛОВАТЬ", Qt::LeftToRight},
                                  {"en", "WELCOME", Qt::LeftToRight},
                                  {"ar", "مرحباً", Qt::RightToLeft}};
    auto *start = qobject_cast<StartPage *>(root->navigator()->top());
    ASSERT_NE(start, nullptr);
    for (const Language &l : languages) {
        select(*language, l.code);
        const QImage shot = shoot(QStringLiteral("root_blueGold_%1").arg(l.code));
        EXPECT_EQ(shot.pixel(corner), VelmoraPalette::kBackground) << l.code;
        EXPECT_EQ(start->greeting()->text(), l.greeting) << l.code;
        EXPECT_TRUE(start->greeting()->isVisible()) << l.code;
        EXPECT_EQ(start->layoutDirection(), l.direction) << l.code;
    }

    root->snackBars()->show(SnackBarRequest::accent("Аватарка обновлена", 60'000));
    const QImage withNotice = shoot(QStringLiteral("root_blueGold_snackbar"));
    QFrame *bar = root->snackBars()->currentBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(root->snackBars()->currentText(), "Аватарка обновлена");
    // The accent notice is gold across the bottom of the window, away from its text.
    const QPoint inBar = bar->mapTo(&window, QPoint(bar->width() - 8, bar->height() / 2));
    // The y axis points down, so in a window 720 high the sample point must lie below 360.
    EXPECT_GT(inBar.y(), window.height() / 2);
    EXPECT_EQ(withNotice.pixel(inBar), VelmoraPalette::kAccent);
    // The corner keeps its colour, so the notice has not covered the whole page.
    EXPECT_EQ(withNotice.pixel(corner), VelmoraPalette::kBackground);
    // Notices lie over the page stack, so one left open could show up in the call picture.
    root->snackBars()->clear();

    auto *callPage = new QWidget;
    callPage->setObjectName("themedPage");
    // A palette set on the page itself wins over the one it would inherit from the root, so the
    // two themes can differ inside one window.
    VelmoraPalette::apply(callPage, VelmoraPalette::callTheme());
    auto *label = new QLabel("00:42", callPage);
    label->move(600, 340);
    root->navigator()->push(callPage, "call");
    EXPECT_EQ(callPage->palette().color(QPalette::Window), QColor::fromRgba(VelmoraPalette::kCallBackground));
    const QImage call = shoot(QStringLiteral("root_call"));
    // The same corner now has the call colour, so the pushed page covers the start page.
    EXPECT_EQ(call.pixel(corner), VelmoraPalette::kCallBackground);
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), "00:42");
}

}  // namespace
