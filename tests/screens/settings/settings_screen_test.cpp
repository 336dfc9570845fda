// The settings page's widgets offscreen: what each entry says in Russian and English, the
// appearance section with and without a picture and its slider, each screenshot checked for what
// it must show.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QProgressBar>
#include <QScrollArea>
#include <QSlider>
#include <QTest>

#include "screens/settings/settings_fixture.h"
#include "screens/settings/settings_screen.h"
#include "screens/settings/settings_widgets.h"
#include "screens/settings/support_card.h"
#include "support/screenshot.h"
#include "theme/velmora_palette.h"
#include "ui/avatar_widget.h"

namespace quelto::test {
namespace {

// The fixture base holds the services and the host. The screen belongs to this class and is
// destroyed before them.
class SettingsScreenTest : public ::testing::Test, public SettingsFixture {
protected:
    FakeScreenHost &host = signIn.host;
    std::unique_ptr<SettingsScreen> screen;

    SettingsScreen &show()
    {
        screen = std::make_unique<SettingsScreen>("alice", [this] { ++logouts; }, environment(), host);
        // Tall enough for the page's sections to be in one picture, so colours can be read without
        // scrolling.
        screen->resize(720, 2200);
        screen->show();
        // Once the request is out, the page has started loading. A test can then play the server
        // and send the reply itself.
        EXPECT_TRUE(waitUntil([&] { return sentTypes().contains("get_user_profile"); }));
        return *screen;
    }
    // The picture as saved, and the colour at a point of a child widget.
    QImage shot(const QString &name)
    {
        // The file is read back, so the colours are checked in the very picture that was saved.
        const QString path = saveScreenshot(screen.get(), name);
        EXPECT_FALSE(path.isEmpty());
        return QImage(path);
    }
    QColor colourAt(const QImage &picture, QWidget *child, QPoint point)
    {
        // Widget coordinates are logical and the picture's are physical: at a ratio of 2, the
        // point (30, 40) is pixel (60, 80). The child must be inside the screen for mapTo() to
        // work.
        const QPoint at = child->mapTo(screen.get(), point) * picture.devicePixelRatio();
        return picture.pixelColor(at);
    }
};

TEST_F(SettingsScreenTest, ThePageInRussianAndThenInEnglish)
{
    SettingsScreen &s = show();
    // Plays the server's answer on the fake channel. The subtitle is waited for, as it changes
    // only once the page has handled the frame.
    harness.channel()->receiveFrame("user_profile", {{"username", "alice"}, {"statusText", "На связи"}, {"region", "Рига"}});
    ASSERT_TRUE(waitUntil([&] { return s.profileEntry()->subtitle() == "На связи · Рига"; }));
    EXPECT_EQ(s.titleLabel()->text(), "НАСТРОЙКИ");
    EXPECT_EQ(s.nameLabel()->text(), "alice");
    EXPECT_EQ(s.avatar()->initial(), "A");
    EXPECT_FALSE(s.uploadLine()->isVisible());
    EXPECT_EQ(s.profileEntry()->title(), "Заполнить профиль");
    EXPECT_EQ(s.supportTile()->title(), "Поддержать QUELTO");
    EXPECT_EQ(s.supportTile()->subtitle(), "Криптокошелёк · 12 сетей");
    EXPECT_EQ(s.languageEntry()->title(), "Язык приложения");
    EXPECT_EQ(s.e2eeEntry()->subtitle(), "Выключено — обычная передача сообщений");
    EXPECT_FALSE(s.e2eeEntry()->toggle()->isChecked());
    EXPECT_FALSE(s.e2eeProgress()->isVisible());
    EXPECT_EQ(s.signOutEntry()->title(), "Выйти");
    ASSERT_NE(s.supportTile()->animation(), nullptr);
    EXPECT_EQ(s.supportTile()->animation()->state(), QAbstractAnimation::Running);
    const QImage ru = shot("settings_page_ru");
    EXPECT_EQ(ru.size(), QSize(720, 2200) * ru.devicePixelRatio());
    // The avatar is the round initial (no picture stored).
    EXPECT_EQ(colourAt(ru, s.avatar(), QPoint(20, 48)), QColor(VelmoraPalette::kContainer));

    // The language changes in place: the same widgets, new texts.
    SettingsEntry *language = s.languageEntry();
    // Only the language is switched, the page is not told directly: it has to follow the change by
    // itself.
    ASSERT_TRUE(runTask(signIn.language.select("en")));
    ASSERT_TRUE(waitUntil([&] { return s.titleLabel()->text() == "SETTINGS"; }));
    // The same address shows that the entry was kept and given a new text. A rebuilt page would
    // leave `language` dangling.
    EXPECT_EQ(s.languageEntry(), language);
    EXPECT_EQ(language->subtitle(), AppLanguage::find("en")->nativeName);
    EXPECT_EQ(s.signOutEntry()->title(), "Sign out");
    EXPECT_EQ(s.e2eeEntry()->title(), "End-to-end encryption (E2EE)");
    EXPECT_EQ(s.profileEntry()->title(), "Заполнить профиль");  // fixed Russian
    const QImage en = shot("settings_page_en");
    EXPECT_EQ(colourAt(en, s.avatar(), QPoint(20, 48)), QColor(VelmoraPalette::kContainer));

    QTest::mouseClick(s.signOutEntry(), Qt::LeftButton);
    // Counted by the callback that show() passes to the screen, so the click has asked for exactly
    // one sign-out.
    EXPECT_EQ(logouts, 1);
}

TEST_F(SettingsScreenTest, AppearanceWithoutAndWithAPicture)
{
    SettingsScreen &s = show();
    EXPECT_EQ(s.backgroundEntry()->subtitle(), "Сине-золотая тема");
    EXPECT_FALSE(s.resetEntry()->isVisible());
    EXPECT_FALSE(s.preview()->hasPicture());
    EXPECT_EQ(s.preview()->height(), 90);
    EXPECT_EQ(s.opacityLabel()->text(), "Видимость фона  35%");
    // The slider moves in steps of 5%: 20 stands for 100%, and the default of 35% is step 7.
    EXPECT_EQ(s.opacitySlider()->maximum(), 20);
    EXPECT_EQ(s.opacitySlider()->value(), 7);
    QImage picture = shot("settings_appearance_default");
    // The theme's gradient box, not the page colour.
    EXPECT_NE(colourAt(picture, s.preview(), QPoint(s.preview()->width() - 40, 45)), QColor(VelmoraPalette::kBackground));

    QImage red(64, 64, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString path = scratch.filePath("red.png");
    ASSERT_TRUE(red.save(path));
    pick(path);
    QTest::mouseClick(s.backgroundEntry(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return s.preview()->hasPicture(); }));
    EXPECT_EQ(s.backgroundEntry()->subtitle(), "Фото из галереи");
    EXPECT_TRUE(s.resetEntry()->isVisible());
    EXPECT_EQ(s.preview()->height(), 110);

    // Dragging moves the preview only; letting go stores the value.
    QSlider *slider = s.opacitySlider();
    // Stands for a mouse drag: while the slider counts as held, a new value is only a preview.
    // Without this call, setValue() would not be seen as part of a drag.
    slider->setSliderDown(true);
    slider->setValue(20);
    EXPECT_EQ(s.opacityLabel()->text(), "Видимость фона  100%");
    EXPECT_DOUBLE_EQ(s.preview()->opacity(), 1.0);
    // The label and the preview already show 100%, while the storage keeps the default until the
    // release below.
    EXPECT_DOUBLE_EQ(StorageService::getBackgroundOpacity(), 0.35);
    picture = shot("settings_appearance_picture");
    // A point near the top, halfway across. The bounds are loose because the preview may draw
    // something over the red, but at full opacity red must clearly win.
    const QColor shown = colourAt(picture, s.preview(), QPoint(s.preview()->width() / 2, 20));
    EXPECT_GT(shown.red(), 200);
    EXPECT_LT(shown.green(), 60);
    slider->setSliderDown(false);
    EXPECT_DOUBLE_EQ(StorageService::getBackgroundOpacity(), 1.0);

    QTest::mouseClick(s.resetEntry(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !s.preview()->hasPicture(); }));
    EXPECT_FALSE(s.resetEntry()->isVisible());
    // Resetting removes the picture only; the opacity chosen before stays at its last step.
    EXPECT_EQ(s.opacitySlider()->value(), 20);
}

TEST_F(SettingsScreenTest, TheDialogsCloseWithWhatWasChosen)
{
    SettingsScreen &s = show();
    QVariant result;
    // Takes the place of the host's closing function and keeps what the dialog hands over. The
    // fake host only records a request, so the test builds each dialog itself.
    const CloseWith close = [&](const QVariant &value) { result = value; };

    // The task stops at the dialog until an answer comes, so it is held in a variable and the
    // dialog is built and used in the meantime.
    auto profile = s.state().editProfile();
    ASSERT_TRUE(waitUntil([&] { return host.dialogs.size() == 1; }));
    std::unique_ptr<QWidget> form(host.dialogs.last().build(nullptr, close));
    form->findChild<QLineEdit *>("profileStatus")->setText("  Пишу  ");
    QTest::mouseClick(form->findChild<QPushButton *>("profileSave"), Qt::LeftButton);
    // The form returns the text as typed, spaces included. It does no trimming of its own.
    EXPECT_EQ(result.toMap().value("statusText"), "  Пишу  ");
    EXPECT_EQ(form->findChild<QLineEdit *>("profileRegion")->maxLength(), 80);
    // Passes the form's result on as the dialog's answer, which lets the waiting task continue
    // before the next dialog is opened.
    host.dialogAnswers.answer(result);

    auto colours = s.state().showTextColorPicker();
    ASSERT_TRUE(waitUntil([&] { return host.dialogs.size() == 2; }));
    std::unique_ptr<QWidget> swatches(host.dialogs.last().build(nullptr, close));
    // The button is found by its colour, written as alpha, red, green and blue in hex, the same
    // number the dialog returns.
    QTest::mouseClick(swatches->findChild<QAbstractButton *>("swatch-#fff44336"), Qt::LeftButton);
    EXPECT_EQ(result.toLongLong(), 0xFFF44336LL);
    host.dialogAnswers.answer(result);
    ASSERT_TRUE(waitUntil([&] { return s.state().textColor() == 0xFFF44336LL; }));

    auto support = s.state().showSupportDialog();
    ASSERT_TRUE(waitUntil([&] { return host.dialogs.size() == 3; }));
    std::unique_ptr<QWidget> card(host.dialogs.last().build(nullptr, close));
    EXPECT_EQ(card->findChild<SupportPaymentCard *>()->rows().size(), 12);
    EXPECT_EQ(card->findChild<SupportPaymentCard *>()->width(), 420);
    // The card needs its 420 plus 24 on either side, 468 in all; a narrower dialog would squeeze
    // it.
    EXPECT_GE(host.dialogs.last().maxWidth, 420 + 2 * 24);
    // Set to a valid value first, so that the check below can only pass if closing really handed
    // over an invalid one.
    result = QVariant(1);
    QTest::mouseClick(card->findChild<QPushButton *>("supportClose"), Qt::LeftButton);
    EXPECT_FALSE(result.isValid());
    // Answers the last dialog too, so its task is not left waiting when the screen goes away.
    host.dialogAnswers.answer(QVariant());
}

}  // namespace
}  // namespace quelto::test
