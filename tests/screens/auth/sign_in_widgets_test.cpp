// The splash and sign-in pages' widgets, offscreen in the root screen, with screenshots.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QToolTip>

#include <memory>

#include "screens/auth/auth_screen.h"
#include "base/detach.h"
#include "screens/auth/sign_in_widgets.h"
#include "screens/splash/splash_screen.h"
#include "support/sign_in_fakes.h"
#include "theme/velmora_palette.h"
#include "sign_in_typing.h"
#include "support/screenshot.h"
#include "support/wait_until.h"
#include "ui/navigator.h"
#include "ui/velmora_chat_app.h"

using namespace quelto;
using namespace quelto::test;
using namespace std::chrono_literals;

namespace {

// Puts the splash or sign-in page into a real root screen inside a main window, then drives it by
// mouse clicks, key events and direct state changes. The checks read the widgets back beside the
// page's state and the fixture's fake connection. A page opens, loads stored data and changes
// language on later turns of the event loop, so results of that kind are waited for, while a
// click's own effect is read at once. The pages are built on the fixture's fakes, so the window
// has to go before them.
class SignInWidgetsTest : public ::testing::Test {
protected:
    // Shows the root screen with `firstPage` in a window of the application's size.
    template <class Page>
    Page *show(std::function<Page *()> firstPage, QSize size = QSize(1280, 720))
    {
        window = std::make_unique<QMainWindow>();
        window->resize(size);
        // The lambda holds its own copy of the factory, so the root screen may call it after this
        // function's parameter is gone.
        root = new VelmoraChatApp(f.language, [firstPage] { return firstPage(); });
        // The window takes ownership of its central widget, so resetting the window also deletes
        // the root screen.
        window->setCentralWidget(root);
        window->show();
        auto *page = qobject_cast<Page *>(root->navigator()->top());
        // The page opens on the next turn of the event loop.
        if constexpr (requires(Page *p) { p->state().isOpen(); })
            waitUntil([&] { return page->state().isOpen(); });
        return page;
    }

    AuthScreen *showAuth(QSize size = QSize(1280, 720))
    {
        // The page type is spelled out because it cannot be deduced from a lambda passed as a
        // std::function.
        return show<AuthScreen>([this] { return new AuthScreen(f.environment()); }, size);
    }

    bool selectLanguage(const QString &code)
    {
        // Empty until the coroutine has finished, which keeps "not done yet" apart from an answer
        // of false.
        std::optional<bool> result;
        // Takes what it needs as parameters instead of captures: a coroutine's frame keeps its
        // parameters, while captures would die with the lambda object at the first suspension.
        auto run = [](AppLanguageService &language, QString c, std::optional<bool> &into) -> QCoro::Task<void> {
            into = co_await language.select(c);
        };
        detach(run(f.language, code, result));
        // The && reads the result only after the wait has succeeded, so an empty optional is not
        // dereferenced. True means that the selection finished and also reported success.
        return waitUntil([&] { return result.has_value(); }) && *result;
    }

    void TearDown() override
    {
        // Deletes the pages while the fixture they were built on is still alive.
        window.reset();
        // Deletions requested with deleteLater wait for the event loop, which no longer runs here;
        // this carries them out before the fixture goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Declared before the window: members are destroyed in reverse order, so the fakes outlast the
    // widgets even without TearDown.
    SignInFixture f;
    std::unique_ptr<QMainWindow> window;
    // Not owned here; it dangles once the window has been reset.
    VelmoraChatApp *root = nullptr;
};

TEST_F(SignInWidgetsTest, TheSignInPageShowsTheSignInMode)
{
    AuthScreen *page = showAuth();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->brandImage()->size(), QSize(80, 80));
    EXPECT_EQ(page->brandImage()->accessibleName(), "QUELTO");
    // A label without a picture would still have the right size and name, so the pixmap itself is
    // checked.
    EXPECT_FALSE(page->brandImage()->pixmap().isNull());
    EXPECT_EQ(page->caption()->text(), "ДОБРО ПОЖАЛОВАТЬ");
    EXPECT_EQ(page->heading()->text(), "Вход");
    EXPECT_FALSE(page->languagePicker()->isVisible());
    EXPECT_EQ(page->usernameField()->placeholderText(), "Username");
    EXPECT_EQ(page->passwordField()->placeholderText(), "Password");
    EXPECT_EQ(page->passwordField()->echoMode(), QLineEdit::Password);
    // The hint returns the masking character as a code point. The field is passed along because a
    // style may answer differently for different widgets.
    EXPECT_EQ(page->passwordField()->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr,
                                                         page->passwordField()),
              0x2022);
    EXPECT_FALSE(page->errorBanner()->isVisible());
    EXPECT_FALSE(page->progress()->isVisible());
    EXPECT_TRUE(page->mainButton()->isVisible());
    EXPECT_EQ(page->mainButton()->text(), "ВОЙТИ");
    EXPECT_EQ(page->mainButton()->height(), 54);
    EXPECT_EQ(page->modeSwitch()->text(), "Нет аккаунта? Регистрация");
    EXPECT_EQ(page->tagline()->text(), "VELMOR • KAVRI • SECURE CHAT");
    saveScreenshot(window.get(), "auth_sign_in_ru");

    // Switches the language under the page that is already open: the same widgets must take the
    // new texts without being built again.
    ASSERT_TRUE(selectLanguage("en"));
    EXPECT_EQ(page->caption()->text(), "WELCOME");
    EXPECT_EQ(page->heading()->text(), "Sign in");
    EXPECT_EQ(page->mainButton()->text(), "SIGN IN");
    // The fixed texts stay as they are.
    EXPECT_EQ(page->modeSwitch()->text(), "Нет аккаунта? Регистрация");
    saveScreenshot(window.get(), "auth_sign_in_en");
}

TEST_F(SignInWidgetsTest, TheRegistrationModeOffersTheLanguages)
{
    AuthScreen *page = showAuth();
    // The click is delivered synchronously, so the mode can be read on the next line without
    // waiting.
    QTest::mouseClick(page->modeSwitch(), Qt::LeftButton);
    ASSERT_TRUE(page->state().isRegisterMode());
    EXPECT_EQ(page->caption()->text(), "СОЗДАНИЕ АККАУНТА");
    EXPECT_EQ(page->heading()->text(), "Регистрация");
    EXPECT_EQ(page->mainButton()->text(), "ЗАРЕГИСТРИРОВАТЬСЯ");
    EXPECT_EQ(page->modeSwitch()->text(), "Уже есть аккаунт? Войти");
    EXPECT_EQ(page->tagline()->text(), "VELMOR • KAVRI • REGISTRATION");
    EXPECT_TRUE(page->languagePicker()->isVisible());
    EXPECT_EQ(page->languageLabel()->text(), "Язык приложения");
    QComboBox *picker = page->languagePicker();
    // Stops here on another count, because the fixed indexes below (0 for the device's language, 3
    // for English) rely on this list.
    ASSERT_EQ(picker->count(), 14);
    EXPECT_EQ(picker->itemText(0), "🌐  Язык устройства");
    EXPECT_EQ(picker->itemText(3), "🇬🇧  English");
    EXPECT_EQ(picker->currentData().toString(), "system");
    saveScreenshot(window.get(), "auth_register_ru");

    // Emits what a user's choice would emit. The signal alone does not move the current index, so
    // the check on currentData below shows that the page itself brought the picker to the new
    // language.
    Q_EMIT picker->activated(3);
    // The language changes asynchronously; the button's new text marks that the change has reached
    // the page.
    ASSERT_TRUE(waitUntil([&] { return page->mainButton()->text() == "CREATE ACCOUNT"; }));
    EXPECT_EQ(f.language.language(), "en");
    EXPECT_EQ(picker->currentData().toString(), "en");
    EXPECT_EQ(page->caption()->text(), "CREATE ACCOUNT");
    EXPECT_EQ(page->heading()->text(), "Registration");
    EXPECT_EQ(page->languageLabel()->text(), "App language");
    saveScreenshot(window.get(), "auth_register_en");
}

// The language drop-down's list and a tool tip are rounded panels: their windows' corners are
// see-through, and no white shows anywhere around the panel.
TEST_F(SignInWidgetsTest, TheDropDownListAndToolTipsAreRoundPanelsWithoutWhite)
{
    AuthScreen *page = showAuth();
    QTest::mouseClick(page->modeSwitch(), Qt::LeftButton);
    QComboBox *picker = page->languagePicker();
    ASSERT_TRUE(waitUntil([&] { return picker->isVisible(); }));
    picker->showPopup();
    // The list view sits inside a popup window of its own, and it is that window's corners that
    // must be see-through.
    QWidget *list = picker->view()->window();
    ASSERT_TRUE(waitUntil([&] { return list->isVisible(); }));
    QToolTip::showText(picker->mapToGlobal(picker->rect().center()), "Язык интерфейса и подсказок", picker);
    QWidget *tip = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // Qt offers no public access to the tool tip's widget, so it is found among the top-level
        // windows by its class name.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->inherits("QTipLabel") && w->isVisible())
                tip = w;
        return tip != nullptr;
    }));

    // Each popup comes with the palette colour its panel must be filled with.
    const QList<std::tuple<const char *, QWidget *, QRgb>> popups = {
        {"drop-down list", list, VelmoraPalette::kSurface},
        {"tool tip", tip, VelmoraPalette::kContainer},
    };
    for (const auto &[name, popup, fill] : popups) {
        SCOPED_TRACE(name);
        // Rendering the widget itself keeps the alpha channel, so corners that were left unpainted
        // read as transparent.
        const QImage picture = popup->grab().toImage();
        picture.save(screenshotDir() + "/rounded_" + QString(name).replace(' ', '_') + ".png");
        // Large enough that the band scanned below leaves an interior and that the sample points
        // lie apart.
        ASSERT_GT(picture.width(), 30);
        ASSERT_GT(picture.height(), 20);
        const int w = picture.width() - 1;
        const int h = picture.height() - 1;
        for (const QPoint corner : {QPoint(0, 0), QPoint(w, 0), QPoint(0, h), QPoint(w, h)})
            EXPECT_EQ(picture.pixelColor(corner).alpha(), 0) << "a round corner at " << corner.x() << "," << corner.y();
        // Sampled halfway along the top edge, away from the round corners. Both sides go through
        // rgb(), which leaves alpha out of the comparison.
        EXPECT_EQ(picture.pixelColor(picture.width() / 2, 3).rgb(), QColor::fromRgba(fill).rgb()) << "the panel's fill";
        // No strip of white along the edges (the rows inside may show white flags).
        int white = 0;
        for (int y = 0; y <= h; ++y)
            for (int x = 0; x <= w; ++x) {
                // Skips the interior, leaving a band six pixels wide: in a picture 100 wide, w is
                // 99 and columns 0 to 5 and 94 to 99 are examined.
                if (x > 5 && x < w - 5 && y > 5 && y < h - 5)
                    continue;
                const QColor c = picture.pixelColor(x, y);
                // Adds one for a nearly opaque, nearly white pixel. Faint pixels of a smoothed
                // edge stay below the alpha limit and do not count.
                white += c.alpha() > 200 && c.red() > 235 && c.green() > 235 && c.blue() > 235;
            }
        EXPECT_EQ(white, 0);
    }
    QToolTip::hideText();
    picker->hidePopup();
}

TEST_F(SignInWidgetsTest, TypingReachesTheStateAndTheNameMovesOnToThePassword)
{
    AuthScreen *page = showAuth();
    page->usernameField()->setFocus();
    // Eight presses for nine UTF-16 units, as the emoji's surrogate pair travels in one event. The
    // outer spaces must reach the state untrimmed.
    typeInto(page->usernameField(), " Ёжик-😀 ");
    EXPECT_EQ(page->state().usernameController().text(), " Ёжик-😀 ");
    pressKey(page->usernameField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return page->passwordField()->hasFocus(); }));
    typeInto(page->passwordField(), "пароль 12");
    EXPECT_EQ(page->state().passwordController().text(), "пароль 12");
    // The password field does not submit the form.
    pressKey(page->passwordField(), Qt::Key_Return);
    // Gives a submission that starts on a later turn of the loop time to show itself before its
    // absence is checked.
    spinFor(30);
    EXPECT_FALSE(page->state().isLoading());
    EXPECT_TRUE(f.connection.connectAddresses.isEmpty());
    // The state's text reaches the fields too.
    page->state().usernameController().setText("anna");
    EXPECT_EQ(page->usernameField()->text(), "anna");
}

TEST_F(SignInWidgetsTest, LoadingLocksTheFormAndAFailureShowsTheBanner)
{
    // Without a preset result the fake holds the connection attempt, so the loading state lasts
    // until the test answers it.
    f.connection.connectResult.reset();
    AuthScreen *page = showAuth();
    QTest::mouseClick(page->modeSwitch(), Qt::LeftButton);
    page->state().usernameController().setText("anna");
    page->state().passwordController().setText("password-1");
    QTest::mouseClick(page->mainButton(), Qt::LeftButton);
    // Read straight after the click: loading has to begin in the click's own handling, before the
    // connection gives an answer.
    ASSERT_TRUE(page->state().isLoading());
    EXPECT_FALSE(page->usernameField()->isEnabled());
    EXPECT_FALSE(page->passwordField()->isEnabled());
    EXPECT_FALSE(page->languagePicker()->isEnabled());
    EXPECT_TRUE(page->progress()->isVisible());
    EXPECT_TRUE(page->progress()->isSpinning());
    EXPECT_TRUE(page->loadingLine()->isVisible());
    EXPECT_EQ(page->loadingLine()->text(), "Регистрация...");
    EXPECT_FALSE(page->mainButton()->isVisible());
    EXPECT_FALSE(page->modeSwitch()->isVisible());
    saveScreenshot(window.get(), "auth_register_loading_ru");

    // Loading starts before the attempt reaches the fake, so the answer must wait until there is
    // one to answer.
    ASSERT_TRUE(waitUntil([&] { return f.connection.heldConnects.pendingCount() == 1; }));
    f.connection.heldConnects.answer(false);
    ASSERT_TRUE(waitUntil([&] { return !page->state().isLoading(); }));
    EXPECT_TRUE(page->errorBanner()->isVisible());
    EXPECT_EQ(page->errorBanner()->text(), "Не удалось подключиться к серверу");
    EXPECT_TRUE(page->usernameField()->isEnabled());
    EXPECT_TRUE(page->mainButton()->isVisible());
    EXPECT_FALSE(page->progress()->isVisible());
    saveScreenshot(window.get(), "auth_register_error_ru");
}

TEST_F(SignInWidgetsTest, TheAutomaticSignInShowsItsLine)
{
    f.storeCredentials("anna", "secret-1", true);
    // Keeps the automatic sign-in unfinished, so that its line is still there when it is checked.
    f.connection.connectResult.reset();
    AuthScreen *page = showAuth();
    // The stored name is read asynchronously; once it shows, the password and the loading line are
    // expected to be in place too.
    ASSERT_TRUE(waitUntil([&] { return page->usernameField()->text() == "anna"; }));
    EXPECT_EQ(page->passwordField()->text(), "secret-1");
    EXPECT_EQ(page->loadingLine()->text(), "Автоматический вход...");
    EXPECT_TRUE(page->loadingLine()->isVisible());
}

TEST_F(SignInWidgetsTest, AShortWindowScrollsAndATallOneKeepsTheTaglineAtTheBottom)
{
    AuthScreen *page = showAuth(QSize(900, 1400));
    QTest::mouseClick(page->modeSwitch(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->isVisible(); }));
    // Recomputes the geometry after the mode change; the tagline's position would otherwise be
    // measured in the old layout.
    page->layout()->activate();
    QCoreApplication::processEvents();
    // The label's lower edge in the page's coordinates. On a page 1400 high it must lie below
    // 1340.
    const QPoint taglineBottom = page->tagline()->mapTo(page, QPoint(0, page->tagline()->height()));
    EXPECT_GT(taglineBottom.y(), page->height() - 60);
    EXPECT_FALSE(page->scrollArea()->verticalScrollBar()->isVisible());

    // Shrinks the same window, so the page has to adapt while open. A scroll range above zero
    // means that the content is taller than the view.
    window->resize(900, 420);
    QCoreApplication::processEvents();
    ASSERT_TRUE(waitUntil([&] { return page->scrollArea()->verticalScrollBar()->maximum() > 0; }));
}

TEST_F(SignInWidgetsTest, TheSplashShowsTheStatusUnderTheIndicator)
{
    f.storeCredentials("anna", "secret-1", true);
    f.connection.connectResult.reset();
    SplashScreen *splash =
        show<SplashScreen>([this] { return new SplashScreen(f.environment(), {.errorDelay = 3s}); });
    ASSERT_NE(splash, nullptr);
    // The error stays up for the delay, long beside one turn of even a loaded machine's loop, so
    // the test sees it before the sign-in page takes over.
    QPointer<SplashScreen> gone(splash);
    ASSERT_TRUE(waitUntil([&] { return splash->status()->text() == "Подключение к серверу..."; }));
    EXPECT_EQ(splash->productName()->text(), "QUELTO");
    EXPECT_EQ(splash->shield()->size(), QSize(80, 80));
    EXPECT_TRUE(splash->progress()->isVisible());
    saveScreenshot(window.get(), "splash_ru");
    // The attempt is still held at this point, so the splash cannot move on while the language
    // changes.
    ASSERT_TRUE(selectLanguage("en"));
    saveScreenshot(window.get(), "splash_en");

    ASSERT_TRUE(waitUntil([&] { return f.connection.heldConnects.pendingCount() == 1; }));
    f.connection.heldConnects.answer(false);
    // Ends as well when the splash has been deleted; testing the guarded pointer first keeps the
    // raw one from being used then. The assertion that follows tells the two outcomes apart.
    ASSERT_TRUE(waitUntil([&] { return !gone || !splash->progress()->isVisible(); }));
    ASSERT_FALSE(gone.isNull()) << "the splash went before its error was seen";
    // Still Russian after the switch to English: this text does not follow the chosen language.
    EXPECT_EQ(splash->status()->text(), "Не удалось подключиться к серверу");
    saveScreenshot(window.get(), "splash_error_en");
    // After the delay the sign-in page replaces the splash, which is gone for good.
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<AuthScreen *>(root->navigator()->top()) != nullptr; }));
    // A depth of one means that the splash was replaced, not covered, so there is no way back to
    // it.
    EXPECT_EQ(root->navigator()->depth(), 1);
    ASSERT_TRUE(waitUntil([&] { return gone.isNull(); }));
    auto *authPage = qobject_cast<AuthScreen *>(root->navigator()->top());
    ASSERT_TRUE(waitUntil([&] { return authPage->state().isOpen(); }));
    // A second handler would mean that the splash had left its own registered.
    EXPECT_EQ(f.connection.handlerCount(), 1);  // the sign-in page's own
}

}  // namespace
