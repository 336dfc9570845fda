/*
 * Drives the background picture, its opacity and the text colour through the settings state,
 * without widgets. Each test first calls open(), which builds the state that choose() then uses,
 * and compares three places that must agree: the state, StorageService and the files in the media
 * folder. Pictures, dialog answers and messages pass through the fake host, so an answer has to be
 * scripted before the action that asks for it. Failed and dismissed choices are checked to leave
 * the earlier value in place.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QImageReader>

#include "screens/settings/settings_fixture.h"

namespace quelto::test {
namespace {

class Appearance : public ::testing::Test, public SettingsFixture {
protected:
    // Refers into the SettingsFixture base, which is built before this member.
    FakeScreenHost &host = signIn.host;
    QString folder() const { return QDir(folders.documents()).filePath("velmora_media"); }
    // Hidden files are listed too, so a leftover temporary file with a leading dot would also fail
    // the comparisons.
    QStringList folderFiles() const { return QDir(folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    // Needs a state from open(). The file answer is scripted first because pickBackground() asks
    // the host for it.
    void choose(const QString &path)
    {
        pick(path);
        runTask(state->pickBackground());
    }
};

TEST_F(Appearance, TheCopyKeepsAShortExtensionAndOtherwiseBecomesJpg)
{
    // What follows the last dot is kept when it is one to five characters long: "five.abcde" keeps
    // its five, "long.abcdef" has six and gets .jpg. A leading dot is no exception, so ".png"
    // counts as an extension while ".hidden" is too long.
    const struct {
        QString name;
        QString extension;
    } cases[] = {
        {"photo.jpeg", ".jpeg"}, {"image.webp", ".webp"}, {"a.b.png", ".png"}, {"noextension", ".jpg"},
        {"ends-with-dot.", ".jpg"}, {"long.abcdef", ".jpg"}, {"five.abcde", ".abcde"}, {"", ".jpg"},
        {".hidden", ".jpg"}, {".png", ".png"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SettingsScreenState::backgroundExtension(c.name), c.extension) << c.name.toStdString();
}

TEST_F(Appearance, NothingStoredShowsTheTheme)
{
    SettingsScreenState &s = open();
    EXPECT_FALSE(s.backgroundPath().has_value());
    EXPECT_FALSE(s.lightWallpaperEnabled());
    EXPECT_EQ(SettingsScreenState::percentText(s.backgroundOpacity()), "35%");
    EXPECT_EQ(s.textColor(), 0xFFFFFFFFLL);
}

TEST_F(Appearance, ANewPictureReplacesTheOldOneAndLeavesOnlyItsCopy)
{
    SettingsScreenState &s = open();
    choose(picture("old.jpeg", 8, "JPEG"));
    EXPECT_EQ(folderFiles(), QStringList{"chat_background.jpeg"});
    choose(picture("holiday.png"));
    // The new copy has another extension and so another name. It does not overwrite the old one,
    // which has to be deleted separately.
    EXPECT_EQ(folderFiles(), QStringList{"chat_background.png"});
    const QString stored = QDir(folder()).filePath("chat_background.png");
    EXPECT_EQ(StorageService::getBackground(), stored);
    EXPECT_EQ(s.backgroundPath(), stored);
    EXPECT_EQ(host.lastSnackBarText(), "Фон обновлён");
    // The switch is untouched: the private chat still shows no picture until it is turned on.
    EXPECT_FALSE(StorageService::isLightWallpaperEnabled());
    EXPECT_EQ(StorageService::getLightBackground(), std::nullopt);
    s.setLightWallpaperEnabled(true);
    EXPECT_EQ(StorageService::getLightBackground(), stored);

    // Picking the stored file itself keeps it.
    choose(stored);
    // Source and target are the same file here. Clearing the old copy before reading the new one
    // would lose the picture, which is why the size is checked as well.
    EXPECT_EQ(folderFiles(), QStringList{"chat_background.png"});
    EXPECT_EQ(StorageService::getBackground(), stored);
    EXPECT_TRUE(QFileInfo(stored).size() > 0);
}

TEST_F(Appearance, OnlyALargerPictureIsScaledDown)
{
    SettingsScreenState &s = open();
    choose(picture("big.png", 2400));
    const QString stored = s.backgroundPath().value_or(QString());
    // The reader takes the size without decoding the pixels. The longer side is brought down from
    // 2400 to 2000.
    EXPECT_EQ(QImageReader(stored).size(), QSize(2000, 2000));
    const QString small = picture("small.png", 300);
    choose(small);
    QFile original(small);
    QFile copy(s.backgroundPath().value_or(QString()));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), original.readAll());  // copied as it is
}

TEST_F(Appearance, AFailedCopyKeepsTheStoredPicture)
{
    SettingsScreenState &s = open();
    choose(picture("first.png"));
    const std::optional<QString> before = StorageService::getBackground();
    // No such file was written, so the copy fails after a regular choice in the dialog.
    choose(scratch.filePath("missing.png"));
    EXPECT_TRUE(host.lastSnackBarText().startsWith("Ошибка выбора фона: "));
    // Compared with a freshly made error message, so the test does not depend on the actual
    // colour.
    EXPECT_EQ(host.snackBars.last().background, SnackBarRequest::error("").background);
    EXPECT_EQ(StorageService::getBackground(), before);
    EXPECT_EQ(folderFiles(), QStringList{"chat_background.png"});
    EXPECT_EQ(s.backgroundPath(), before);
}

TEST_F(Appearance, OpacityIsClampedAndStoredOnlyWhenTheDragEnds)
{
    // Written past the setter and before open(), so the value can only be clamped when it is read.
    signIn.preferences.setDouble(StorageService::backgroundOpacityKey, 1.7);
    SettingsScreenState &s = open();
    EXPECT_DOUBLE_EQ(s.backgroundOpacity(), 1.0);
    EXPECT_EQ(SettingsScreenState::percentText(s.backgroundOpacity()), "100%");
    s.previewBackgroundOpacity(0.45);
    EXPECT_EQ(SettingsScreenState::percentText(s.backgroundOpacity()), "45%");
    // Still the 1.7 from above, read as 1.0: the preview has changed the state but not the
    // storage.
    EXPECT_DOUBLE_EQ(StorageService::getBackgroundOpacity(), 1.0);
    s.saveBackgroundOpacity(-0.2);
    EXPECT_DOUBLE_EQ(StorageService::getBackgroundOpacity(), 0.0);
    EXPECT_EQ(SettingsScreenState::percentText(s.backgroundOpacity()), "0%");
    // Percentages are rounded, not cut: 0.355 gives 36 and 0.994 gives 99. Values above 1 are
    // clamped, so 2.0 gives 100.
    const struct {
        double value;
        const char *text;
    } labels[] = {{0.05, "5%"}, {0.355, "36%"}, {0.994, "99%"}, {2.0, "100%"}};
    for (const auto &c : labels)
        EXPECT_EQ(SettingsScreenState::percentText(c.value), c.text) << c.value;
}

TEST_F(Appearance, RemovingThePictureKeepsTheSwitchAndTheOpacity)
{
    SettingsScreenState &s = open();
    choose(picture("mine.png"));
    s.setLightWallpaperEnabled(true);
    s.saveBackgroundOpacity(0.6);
    const QString stored = s.backgroundPath().value_or(QString());
    s.removeBackground();
    EXPECT_FALSE(QFileInfo::exists(stored));
    EXPECT_EQ(StorageService::getBackground(), std::nullopt);
    EXPECT_FALSE(s.backgroundPath().has_value());
    EXPECT_TRUE(StorageService::isLightWallpaperEnabled());
    EXPECT_DOUBLE_EQ(StorageService::getBackgroundOpacity(), 0.6);
    EXPECT_EQ(host.lastSnackBarText(), "Включён стандартный фон");

    // A picture deleted outside the app reads as none.
    choose(picture("again.png"));
    QFile::remove(s.backgroundPath().value_or(QString()));
    // Opened anew, as the path is looked up again when a state starts.
    EXPECT_FALSE(open().backgroundPath().has_value());
}

TEST_F(Appearance, TheTextColourIsStoredFromTheDialog)
{
    SettingsScreenState &s = open();
    host.dialogAnswers.script(QVariant());  // dismissed
    runTask(s.showTextColorPicker());
    EXPECT_EQ(StorageService::getTextColor(), 0xFFFFFFFFLL);
    EXPECT_EQ(host.dialogs.last().title, "Выберите цвет текста");
    // A 64-bit value, since an opaque colour such as 0xFF4CAF50 is 4,283,215,696 and does not fit
    // a signed 32-bit integer.
    host.dialogAnswers.script(qint64(0xFF4CAF50));
    runTask(s.showTextColorPicker());
    EXPECT_EQ(StorageService::getTextColor(), 0xFF4CAF50LL);
    EXPECT_EQ(s.textColor(), 0xFF4CAF50LL);
    EXPECT_EQ(SettingsScreenState::textColorSwatches().size(), 12);
}

}  // namespace
}  // namespace quelto::test
