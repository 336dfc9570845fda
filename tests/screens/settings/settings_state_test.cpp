/*
 * Runs the settings screen's state object as user alice against a fake host, which records
 * dialogs, sheets and snack bars, and a fake channel, which records outgoing frames. A test
 * scripts the host's answers first, runs the action to its end, and then compares three places:
 * what the state shows, what storage holds and what was sent. Frames from the server are pushed in
 * by hand and waited for. The table-driven tests keep one fixture for all their rows, so whatever
 * a row stores is still there for the next one and the order of rows matters.
 */
#include <gtest/gtest.h>

#include <QJsonObject>

#include "screens/settings/settings_fixture.h"
#include "services/connection/socket_service.h"

namespace quelto::test {
namespace {

class SettingsState : public ::testing::Test, public SettingsFixture {
public:
    // Binds to a part of the SettingsFixture base. Bases are built before the members of this
    // class, so signIn already exists when the reference is set.
    FakeScreenHost &host = signIn.host;
    QStringList snacks() const { return signIn.host.snackBarTexts(); }
    // Runs the asynchronous read to its end and asks the settings service, not the page, so a test
    // can tell a persisted value from one that is only shown.
    bool storedE2ee() { return runTask(harness.e2eeSettings->isEnabled()); }
    // Hands in a frame as if the server had sent it. Its effect may come later, so tests wait with
    // waitUntil, or spin when they expect no change, before they check.
    void serverSends(const QString &type, const QVariantMap &data) { harness.channel()->receiveFrame(type, data); }
};

TEST_F(SettingsState, OpeningLoadsTheStoredValuesAndAsksForTheProfile)
{
    // Stored before open(), because the page reads the avatar while it opens.
    StorageService::saveAvatar("alice", "c3RvcmVk");
    SettingsScreenState &s = open();
    EXPECT_EQ(s.avatar(), "c3RvcmVk");
    EXPECT_EQ(s.avatarFile(), std::nullopt);  // a stored text is never a path to open
    EXPECT_FALSE(s.e2eeEnabled());
    EXPECT_DOUBLE_EQ(s.backgroundOpacity(), 0.35);
    EXPECT_EQ(s.textColor(), 0xFFFFFFFFLL);
    EXPECT_FALSE(s.backgroundPath().has_value());
    EXPECT_EQ(harness.channel()->lastSent("get_user_profile"), (QJsonObject{{"username", "alice"}}));
    // The placeholder shown while no profile is known. The next test uses the same text to prove
    // that a frame was ignored.
    EXPECT_EQ(s.profileSubtitle(), "Статус, о себе и регион");
    // Looked up through the current language, so the check does not depend on which language the
    // fixture starts with.
    EXPECT_EQ(s.languageName(), AppLanguage::find(signIn.language.language())->nativeName);

    s.logout();
    EXPECT_EQ(logouts, 1);
}

TEST_F(SettingsState, OnlyThisUsersProfileFramesChangeTheEntry)
{
    SettingsScreenState &s = open();
    const QVariantMap profile{{"about", "a"}, {"region", "Riga"}, {"statusText", "busy"}};
    const struct {
        const char *what;
        QString type;
        QString user;
        // Whether the frame must reach the page. The row that applies stands last: all rows share
        // one page, and once it shows a region the placeholder is gone and an ignored frame could
        // no longer be recognised by it.
        bool applies;
    } cases[] = {
        {"another user", "user_profile_updated", "bob", false},
        {"the name in another case", "user_profile_updated", "Alice", false},
        {"another type", "user_profile_seen", "alice", false},
        {"an answer to the request", "user_profile", "alice", true},
    };
    for (const auto &c : cases) {
        QVariantMap data = profile;
        data.insert("username", c.user);
        serverSends(c.type, data);
        // For a row that must be ignored the condition is true at once. The spin below then gives
        // a wrongly accepted frame time to show up before the placeholder is checked.
        ASSERT_TRUE(waitUntil([&] { return !c.applies || s.region() == "Riga"; })) << c.what;
        if (!c.applies) {
            spinFor(20);
            EXPECT_EQ(s.profileSubtitle(), "Статус, о себе и регион") << c.what;
        }
    }
    // Status and region are joined by the dot; the about text is not part of the subtitle.
    EXPECT_EQ(s.profileSubtitle(), "busy · Riga");
    EXPECT_EQ(s.about(), "a");
    // Missing values become empty.
    serverSends("user_profile_updated", {{"username", "alice"}, {"region", "Oslo"}});
    ASSERT_TRUE(waitUntil([&] { return s.region() == "Oslo"; }));
    EXPECT_EQ(s.statusText(), "");
    // The separator goes with the empty status: "busy · Riga" becomes "Oslo", not " · Oslo".
    EXPECT_EQ(s.profileSubtitle(), "Oslo");
}

TEST_F(SettingsState, SavingTheProfileSendsTrimmedTextsAndWaitsForTheServer)
{
    SettingsScreenState &s = open();
    // Covers blanks on both sides, blanks only and a leading blank. The text of blanks is trimmed
    // to "" and still sent as an empty value, so a user can clear a field.
    host.dialogAnswers.script(QVariantMap{{"statusText", "  В пути  "}, {"about", "   "}, {"region", " Рига"}});
    runTask(s.editProfile());
    ASSERT_EQ(host.dialogs.size(), 1);
    EXPECT_EQ(host.dialogs.first().name, SettingsScreenState::Dialogs::profile);
    EXPECT_EQ(host.dialogs.first().title, "Профиль");
    EXPECT_EQ(harness.channel()->lastSent("update_user_profile"),
              (QJsonObject{{"about", ""}, {"region", "Рига"}, {"statusText", "В пути"}}));
    EXPECT_EQ(s.statusText(), "");  // only the server's answer changes the page

    // The first half already sent update_user_profile. Without clearing, the check below would
    // find that older frame.
    clearSent();
    host.dialogAnswers.script(QVariant());  // cancelled
    runTask(s.editProfile());
    EXPECT_FALSE(sentTypes().contains("update_user_profile"));
}

TEST_F(SettingsState, TheAvatarSheetOffersDeletionOnlyWithAnAvatar)
{
    // No row removes an avatar, so the row that needs an empty storage has to come first. A stored
    // but empty text counts as no avatar and offers no deletion.
    const struct {
        const char *what;
        std::optional<QString> stored;
        QStringList ids;
    } cases[] = {
        {"none stored", std::nullopt, {"change", "cancel"}},
        {"empty stored", QString(), {"change", "cancel"}},
        {"one stored", QString("c3RvcmVk"), {"change", "delete", "cancel"}},
    };
    for (const auto &c : cases) {
        if (c.stored)
            StorageService::saveAvatar("alice", *c.stored);
        SettingsScreenState &s = open();
        // Closes the sheet without a choice, so only the offered actions are examined and nothing
        // is changed for the next row.
        host.actionAnswers.script(std::nullopt);
        runTask(s.showAvatarActions());
        QStringList ids;
        for (const SheetAction &action : host.actionSheets.last().actions)
            ids.append(action.id);
        EXPECT_EQ(ids, c.ids) << c.what;
        EXPECT_EQ(host.actionSheets.last().actions.first().title, "Выбрать новое фото");
    }
}

TEST_F(SettingsState, ANewAvatarShowsTheFileThenTheStoredBase64AfterReopening)
{
    SettingsScreenState &s = open();
    const QString path = picture("me.png");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString base64 = QString::fromLatin1(file.readAll().toBase64());
    // Two answers are prepared before the one call: the sheet returns "change", then the file
    // picker returns the path.
    host.actionAnswers.script(QString("change"));
    pick(path);
    runTask(s.showAvatarActions());
    EXPECT_EQ(host.lastSnackBarText(), "Аватарка обновлена");
    EXPECT_FALSE(s.isUploadingAvatar());
    // Right after the upload the page holds the path of the picked file, while storage and server
    // get its bytes as base64. Only a page opened later reads the base64 text back, and then there
    // is no file to show.
    EXPECT_EQ(s.avatar(), path);
    EXPECT_EQ(s.avatarFile(), path);
    EXPECT_EQ(StorageService::getAvatar("alice"), base64);
    EXPECT_EQ(harness.channel()->lastSent("upload_avatar"), (QJsonObject{{"avatar", base64}}));

    SettingsScreenState &reopened = open();
    EXPECT_EQ(reopened.avatar(), base64);
    EXPECT_EQ(reopened.avatarFile(), std::nullopt);
}

TEST_F(SettingsState, AFailedUploadPutsThePreviousAvatarBack)
{
    const QString large = scratch.filePath("large.png");
    {
        // The inner scope closes the file before the tests read it. Resizing to one byte over the
        // limit gives the smallest file that must be refused, without writing any content.
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(SocketService::kMaxAvatarBytes + 1));
    }
    const struct {
        const char *what;
        std::optional<QString> before;
        QString path;
        bool offline;
        QString snack;
    } cases[] = {
        {"over 4 MiB", QString("b2xk"), large, false, "Ошибка: файл больше 4 МБ"},
        {"over 4 MiB, none before", std::nullopt, large, false, "Ошибка: файл больше 4 МБ"},
        {"signed out", QString("b2xk"), picture("small.png"), true, "Ошибка: пользователь не авторизован"},
    };
    for (const auto &c : cases) {
        // Storage is shared between rows, so the row without an avatar has to remove the one saved
        // by the row before it.
        if (c.before)
            StorageService::saveAvatar("alice", *c.before);
        else
            runTask(StorageService::removeAvatar("alice"));
        // Nothing signs in again in this loop, so the offline row has to be the last.
        if (c.offline)
            runTask(harness.service().disconnect());
        SettingsScreenState &s = open();
        clearSent();
        pick(c.path);
        runTask(s.pickAvatar());
        EXPECT_EQ(host.snackBars.last().text, c.snack) << c.what;
        // Takes the background from a freshly made error request, so the test follows the theme
        // and does not repeat a colour.
        EXPECT_EQ(host.snackBars.last().background, SnackBarRequest::error("").background) << c.what;
        // Compares optionals: with no avatar before, storage must be without one again, and an
        // empty text would not pass.
        EXPECT_EQ(StorageService::getAvatar("alice"), c.before) << c.what;
        EXPECT_EQ(s.avatar(), c.before) << c.what;
        EXPECT_FALSE(s.isUploadingAvatar()) << c.what;
        // Both kinds of failure are found before anything goes to the server.
        EXPECT_FALSE(sentTypes().contains("upload_avatar")) << c.what;
    }
}

TEST_F(SettingsState, DeletingTheAvatarClearsItHereAndOnTheServer)
{
    StorageService::saveAvatar("alice", "b2xk");
    SettingsScreenState &s = open();
    runTask(s.deleteAvatar());
    EXPECT_EQ(s.avatar(), std::nullopt);
    // Storage may hold either nothing or an empty text after the deletion; value_or accepts both.
    // The page itself must report no avatar at all.
    EXPECT_EQ(StorageService::getAvatar("alice").value_or(QString()), "");
    EXPECT_TRUE(sentTypes().contains("delete_avatar"));
    EXPECT_EQ(host.snackBars.last().text, "Аватарка удалена");
    EXPECT_EQ(host.snackBars.last().background, SnackBarRequest::error("").background);
}

TEST_F(SettingsState, TheEncryptionSwitch)
{
    struct Case {
        const char *what;
        bool before;
        bool value;
        std::optional<bool> confirmAnswer;  // none: nothing is asked
        bool offline;
        // Plays the server while the change is still running. Empty for rows in which no answer is
        // needed.
        std::function<void(SettingsState &)> server;
        bool shownAfter;
        QString snack;  // empty: none
        QStringList sentE2ee;
    };
    const Case cases[] = {
        {"on, then cancel", false, true, false, false, {}, false, "", {}},
        {"on, publication refused", false, true, true, false,
         [](SettingsState &t) {
             // The answer is given only after the bundle was sent, since the page has to be
             // waiting for it. ASSERT_TRUE leaves just this lambda when it fails; the row then
             // goes on to its own checks.
             ASSERT_TRUE(waitUntil([&] { return t.sentTypes().contains("e2ee_publish_bundle"); }));
             t.serverSends("e2ee_bundle_published", {{"ok", false}});
         },
         false, "Не удалось включить E2EE. Проверьте сервер.", {"e2ee_publish_bundle"}},
        {"on, published", false, true, true, false,
         [](SettingsState &t) {
             ASSERT_TRUE(waitUntil([&] { return t.sentTypes().contains("e2ee_publish_bundle"); }));
             t.serverSends("e2ee_bundle_published", {{"ok", true}});
         },
         true, "E2EE включено", {"e2ee_publish_bundle"}},
        {"off asks nothing", true, false, std::nullopt, false, {}, false, "E2EE выключено", {"e2ee_remove_bundle"}},
        {"off while offline", true, false, std::nullopt, true, {}, false, "E2EE выключено", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Set anew for each row, before open(), because the rows before have changed the setting
        // and the page takes its first value from there.
        runTask(harness.e2eeSettings->setEnabled(c.before));
        if (c.offline) {
            runTask(harness.service().disconnect());
        } else if (!harness.service().isConnected()) {
            // Lets a row that needs a connection follow one that cut it.
            ASSERT_TRUE(harness.signIn("alice"));
        }
        SettingsScreenState &s = open();
        ASSERT_EQ(s.e2eeEnabled(), c.before);
        // Opening the page sends frames of its own. Clearing after open() leaves only what the
        // switch causes.
        clearSent();
        host.confirms.clear();
        host.snackBars.clear();
        if (c.confirmAnswer)
            host.confirmAnswers.script(*c.confirmAnswer);
        bool finished = false;
        // Started but not waited for, so that the server's answer can arrive while the change is
        // suspended. The flag marks its end.
        auto running = s.changeE2ee(c.value).then([&] { finished = true; });
        if (c.server)
            c.server(*this);
        ASSERT_TRUE(waitUntil([&] { return finished; }));
        EXPECT_EQ(host.confirms.size(), c.confirmAnswer ? 1 : 0);
        if (c.confirmAnswer) {
            EXPECT_EQ(host.confirms.first().confirmLabel, "Включить защиту");
            EXPECT_TRUE(host.confirms.first().confirmFilled);
        }
        EXPECT_EQ(s.e2eeEnabled(), c.shownAfter);
        EXPECT_FALSE(s.isChangingE2ee());
        EXPECT_EQ(host.lastSnackBarText(), c.snack);
        QStringList e2ee;
        // Only the e2ee_ types are compared, so other traffic does not disturb the list. The
        // offline row is compared with an empty one.
        for (const QString &type : c.offline ? QStringList{} : sentTypes())
            if (type.startsWith("e2ee_"))
                e2ee.append(type);
        EXPECT_EQ(e2ee, c.sentE2ee);
        // An optional equals false only if it holds false; an empty one does not. The block
        // therefore runs for both "off" rows and for the cancelled one, where the stored setting
        // must be off as well.
        if (!c.value || c.confirmAnswer == false) {
            EXPECT_FALSE(storedE2ee());
        }
    }
}

TEST_F(SettingsState, TheLanguagePickerSelectsOnlyAChosenCode)
{
    SettingsScreenState &s = open();
    const QString before = signIn.language.language();
    host.dialogAnswers.script(QVariant());  // dismissed
    runTask(s.showLanguagePicker());
    EXPECT_EQ(signIn.language.language(), before);
    EXPECT_EQ(host.dialogs.last().title, "Язык приложения");
    host.dialogAnswers.script(QString("en"));
    runTask(s.showLanguagePicker());
    EXPECT_EQ(signIn.language.language(), "en");
    EXPECT_EQ(s.languageName(), AppLanguage::find("en")->nativeName);
    // Texts follow the new language at once, without reopening the page.
    EXPECT_EQ(s.uiText("settings"), "SETTINGS");
}

}  // namespace
}  // namespace quelto::test
