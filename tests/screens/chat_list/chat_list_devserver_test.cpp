// The conversation list of a real application run against the stand-in server on 127.0.0.1,
// with a second client writing to it while the list is open.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "support/app_run.h"
#include "core/server.h"
#include "features/accounts.h"
#include "screens/chat/chat_screen.h"
#include "screens/chat/chat_screen_state.h"
#include "screens/chat_list/chat_list_pane.h"
#include "screens/chat_list/chat_list_screen.h"
#include "screens/chat_list/chat_list_tile.h"
#include "screens/chat_list/chat_list_screen_state.h"
#include "support/devserver_fixture.h"
#include "support/frame_client.h"
#include "base/detach.h"
#include "screens/chat/chat_screen_view.h"
#include "screens/chat/private_message_menus.h"
#include "support/await_task.h"
#include "services/media/media_transfer_service.h"
#include "theme/velmora_palette.h"
#include "ui/modal_layer.h"
#include "support/screenshot.h"

using namespace quelto;
using namespace quelto::test;

namespace {

// Drives the real application, signed in as boris, against an in-process server while FrameClient
// peers register, write and send receipts from outside. Each test registers boris first and lets
// that client go, stores the remembered sign-in on a Device, then builds the AppRun, because the
// application signs in by itself as soon as it starts. Input goes in as mouse clicks, state calls
// or frames; results are read from the widgets, the screen states, StorageService and, in the last
// test, the pixels of screenshots. Frames cross a real connection, so a check that depends on one
// comes after a waitUntil bounded by kLiveWaitMs.
class ChatListDevServerTest : public ::testing::Test {
protected:
    // gtest builds a new fixture, and with it a new server, for each test, so the count has to be
    // set here, before the test body registers its first account.
    void SetUp() override { dev.server().state<devserver::Accounts>().hashIterations = 1000; }

    // A device on which `user` signed in before: the splash screen signs in by itself.
    static void rememberSignIn(Device &device, const QString &user, const QString &password)
    {
        // The sign-in needs both halves: the name and the flag in the preferences file, the
        // password in the device's secrets. Call this before building the AppRun, which looks for
        // them at its start.
        PreferencesStore preferences(device.preferencesPath());
        preferences.setString("username", user);
        preferences.setBool("logged_in", true);
        device.secrets.values.insert(CredentialStorageService::passwordKey, password);
    }

    // As a member of the fixture the server outlives the AppRun and the clients, which are locals
    // of the test body and are gone before it is destroyed.
    InProcessDevServer dev;
};

// The stored counter goes 0, 1, 2 and back to 0: two messages raise it and opening the chat clears
// it. The row, the store and the sender's receipt are checked separately, since each could be
// right while another is wrong.
TEST_F(ChatListDevServerTest, AMessageFromAnotherUserRaisesTheCounterOfItsRowWhileTheListIsOpen)
{
    {
        // The block ends this client before the application starts, so the account exists by then
        // and the registering client is no longer around.
        FrameClient setup(dev.url());
        ASSERT_TRUE(setup.registerAndLogin("boris", "secret-boris"));
    }
    Device device;
    rememberSignIn(device, "boris", "secret-boris");
    AppRun b(device, dev.url());
    ChatListScreen *list = b.waitForPage<ChatListScreen>();
    ASSERT_NE(list, nullptr);
    // Authentication and the loading of the list end independently; waiting for one alone could
    // let the checks below read a list that is still filling.
    ASSERT_TRUE(waitUntil([&] { return b.service.isAuthenticated() && !list->state().isLoading(); }, kLiveWaitMs));
    EXPECT_TRUE(list->isWideLayout());

    // Anna comes online: she gets a row at once.
    FrameClient anna(dev.url());
    ASSERT_TRUE(anna.registerAndLogin("anna", "secret-anna"));
    ASSERT_TRUE(waitUntil([&] { return list->listPane()->tile("anna") != nullptr; }, kLiveWaitMs));
    EXPECT_EQ(list->listPane()->tile("anna")->row().unread, 0);

    anna.send("message", {{"to", "boris"}, {"text", "Привет, Борис!"}, {"id", "1765000000000001"},
                          {"time", "2026-03-01T19:42:00.000"}});
    // The tile is looked up again on each poll because a change in the list can make the rows
    // anew; a pointer fetched before the message might no longer be the row on screen.
    ASSERT_TRUE(waitUntil(
        [&] {
            ChatListTile *tile = list->listPane()->tile("anna");
            return tile && tile->row().unread == 1;
        },
        kLiveWaitMs));
    ChatListTile *tile = list->listPane()->tile("anna");
    EXPECT_EQ(tile->subtitleLabel()->fullText(), "Привет, Борис!");
    // The label takes hour and minute from the frame's own time field, 2026-03-01T19:42:00.000,
    // not from the moment of arrival.
    EXPECT_EQ(tile->timeLabel()->text(), "19:42");
    EXPECT_NE(tile->unreadMarker(), nullptr);
    EXPECT_EQ(StorageService::getUnreadCount("boris", "anna"), 1);
    ASSERT_EQ(StorageService::getMessages("boris", "anna").size(), 1);
    // The server heard that it arrived.
    ASSERT_TRUE(anna.waitFor("message_delivered", kLiveWaitMs).has_value());
    saveScreenshot(&b.window, "devserver_chat_list_unread_ru");

    // A second message counts again; opening the chat clears the counter.
    anna.send("message", {{"to", "boris"}, {"text", "Ты тут?"}, {"id", "1765000000000002"}});
    // A stored count of 2 does not prove that the row has been drawn again, so the row's text is
    // awaited as well before the tile is clicked.
    ASSERT_TRUE(waitUntil([&] { return StorageService::getUnreadCount("boris", "anna") == 2; }, kLiveWaitMs));
    ASSERT_TRUE(waitUntil([&] {
        ChatListTile *t = list->listPane()->tile("anna");
        return t && t->subtitleLabel()->fullText() == "Ты тут?";
    }));
    QTest::mouseClick(list->listPane()->tile("anna"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return list->paneContent() != nullptr; }));
    // There is no wait here: by the time the pane has content, the counter must already be
    // cleared.
    EXPECT_EQ(StorageService::getUnreadCount("boris", "anna"), 0);
    EXPECT_EQ(list->paneContent()->property("peer").toString(), "anna");
}

TEST_F(ChatListDevServerTest, ASearchFindsARegisteredUserWhoIsOfflineAndHasNeverWritten)
{
    {
        // Both clients end with this block, which is what makes vera a registered user who is
        // offline.
        FrameClient setup(dev.url());
        ASSERT_TRUE(setup.registerAndLogin("boris", "secret-boris"));
        FrameClient vera(dev.url());
        ASSERT_TRUE(vera.registerAndLogin("vera", "secret-vera"));
    }
    Device device;
    rememberSignIn(device, "boris", "secret-boris");
    AppRun b(device, dev.url());
    ChatListScreen *list = b.waitForPage<ChatListScreen>();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(waitUntil([&] { return b.service.isAuthenticated() && !list->state().isLoading(); }, kLiveWaitMs));
    // The server notices a closed connection in its own time. Until it lists boris alone, vera
    // might still count as online and the last check would fail for the wrong reason.
    ASSERT_TRUE(waitUntil([&] { return devserver::onlineUsers(dev.server()) == QStringList{"boris"}; }, kLiveWaitMs));
    // Vera has no conversation with boris yet, so when she appears below it is the search that
    // brought her.
    EXPECT_FALSE(list->state().conversationKeys().contains("vera"));

    list->state().setSearchText("ve");
    // The whole visible list is compared, not just checked for vera, so a row that does not match
    // the search text would fail the test too.
    ASSERT_TRUE(waitUntil([&] { return list->state().visibleChats().toList() == QStringList{"vera"}; }, kLiveWaitMs));
    const QList<ChatListRow> rows = list->state().rows();
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_FALSE(rows.first().online);
}

// A press and a release on a row while another conversation takes a hundred messages a second:
// the rows are made again all the while, and every click still opens its chat.
TEST_F(ChatListDevServerTest, AClickOnARowOpensItsChatWhileAHundredMessagesASecondArriveElsewhere)
{
    {
        FrameClient setup(dev.url());
        ASSERT_TRUE(setup.registerAndLogin("boris", "secret-boris"));
    }
    Device device;
    rememberSignIn(device, "boris", "secret-boris");
    AppRun b(device, dev.url());
    ChatListScreen *list = b.waitForPage<ChatListScreen>();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(waitUntil([&] { return b.service.isAuthenticated() && !list->state().isLoading(); }, kLiveWaitMs));
    FrameClient anna(dev.url());
    ASSERT_TRUE(anna.registerAndLogin("anna", "secret-anna"));
    FrameClient gleb(dev.url());
    ASSERT_TRUE(gleb.registerAndLogin("gleb", "secret-gleb"));
    FrameClient vera(dev.url());
    ASSERT_TRUE(vera.registerAndLogin("vera", "secret-vera"));
    // Anna and gleb are the rows to be clicked and vera is the source of the flood; all three must
    // be listed before the rows start to change.
    ASSERT_TRUE(waitUntil([&] {
        return list->listPane()->tile("anna") && list->listPane()->tile("gleb") && list->listPane()->tile("vera");
    }, kLiveWaitMs));

    // Vera writes a hundred messages a second for as long as the clicks go on.
    int sent = 0;
    QTimer flood;
    QObject::connect(&flood, &QTimer::timeout, [&] {
        // The id is a fixed base plus the running number, so no two messages of the flood share
        // one.
        vera.send("message", {{"to", "boris"}, {"text", QStringLiteral("Поток %1").arg(sent)},
                              {"id", QString::number(1766000000000000LL + sent)}});
        ++sent;
    });
    // A tick each 10 ms makes up to a hundred messages a second. The timer fires only while the
    // event loop runs, so the flood advances inside waitUntil and spinFor and stands still between
    // them.
    flood.start(10);
    // Twenty stored messages show that the flood really reaches boris before the first click is
    // tried.
    ASSERT_TRUE(waitUntil([&] { return StorageService::getMessages("boris", "vera").size() >= 20; }, kLiveWaitMs));

    int opened = 0;
    for (int click = 0; click < 10; ++click) {
        // The peers alternate, so each click has to change the pane: click 0 opens anna, click 1
        // gleb, click 2 anna again. A lost click leaves the previous peer there and cannot pass
        // for a success.
        const QString peer = click % 2 == 0 ? QStringLiteral("anna") : QStringLiteral("gleb");
        ChatListTile *tile = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (tile = list->listPane()->tile(peer)) != nullptr && tile->isVisible(); }));
        // The point of the row in the window; the press and the release reach whatever is there.
        const QPoint at = tile->mapTo(&b.window, tile->rect().center());
        // Eight more sends at 10 ms apiece hold the button for about 80 ms, long enough for the
        // rows to change under it.
        const int before = sent;
        // The events go to the window at a fixed point, and `tile` is not used again after this:
        // the row may be replaced between press and release.
        QTest::mousePress(b.window.windowHandle(), Qt::LeftButton, {}, at);
        // Held while several messages arrive, as a hand holds a click.
        ASSERT_TRUE(waitUntil([&] { return sent >= before + 8; }));
        // `sent` counts what vera has sent, not what the list has taken in; these extra
        // milliseconds give the latest messages time to arrive before the release.
        spinFor(30);
        QTest::mouseRelease(b.window.windowHandle(), Qt::LeftButton, {}, at);
        // A lost click is only left uncounted, after up to five seconds, so the check after the
        // loop reports how many of the ten got through instead of stopping at the first loss.
        if (waitUntil([&] { return list->paneContent() && list->paneContent()->property("peer").toString() == peer; }, 5000))
            ++opened;
    }
    flood.stop();
    EXPECT_EQ(opened, 10) << "clicks lost while messages arrived elsewhere";
    // Guards against a flood too thin to prove anything. At least 20 messages were sent before the
    // first click and each of the ten holds waits for 8 more, which makes 100; one more is
    // required.
    EXPECT_GT(sent, 100);
}

// The sender's box after a picture, a video, a file and a voice note sent from the open chat, in
// whichever order the conversation list and the chat take "message_sent": one record per id,
// "read" once the peer has read it.
TEST_F(ChatListDevServerTest, EachMediaMessageSentFromTheChatIsStoredOnceAndEndsRead)
{
    {
        FrameClient setup(dev.url());
        ASSERT_TRUE(setup.registerAndLogin("boris", "secret-boris"));
    }
    Device device;
    rememberSignIn(device, "boris", "secret-boris");
    AppRun b(device, dev.url());
    ChatListScreen *list = b.waitForPage<ChatListScreen>();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(waitUntil([&] { return b.service.isAuthenticated() && !list->state().isLoading(); }, kLiveWaitMs));
    FrameClient anna(dev.url());
    ASSERT_TRUE(anna.registerAndLogin("anna", "secret-anna"));
    ASSERT_TRUE(waitUntil([&] { return list->listPane()->tile("anna") != nullptr; }, kLiveWaitMs));
    QTest::mouseClick(list->listPane()->tile("anna"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<ChatScreen *>(list->paneContent()) != nullptr; }));
    // The reference belongs to the chat screen in the pane, so that chat has to stay open until
    // the end of the test.
    ChatScreenState &chat = qobject_cast<ChatScreen *>(list->paneContent())->state();
    ASSERT_TRUE(waitUntil([&] { return b.service.isConnected() && chat.isShown(); }));

    QTemporaryDir dir;
    // Writes filler bytes under the given name and returns the path. The QFile closes when the
    // lambda returns, which flushes the bytes before anything uploads them.
    const auto file = [&](const QString &name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    // The picture is a real PNG, while the other three files are just one letter repeated.
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QString png = dir.filePath("red.png");
    ASSERT_TRUE(picture.save(png));
    struct Kind {
        QString name, type, mime, path, caption;
    };
    // The order of this list matters: the ids collected further down are matched to the kinds by
    // position. The voice entry's caption is empty because its branch does not use one.
    const QList<Kind> kinds{
        {"red.png", "image", "image/png", png, "📷 Фото"},
        {"clip.mp4", "video", "video/mp4", file("clip.mp4", QByteArray(4096, 'v')), "🎥 Видео"},
        {"report.pdf", "file", "application/pdf", file("report.pdf", QByteArray(2048, 'p')), "📎 report.pdf"},
        {"note.m4a", "voice", "audio/mp4", file("note.m4a", QByteArray(1024, 'a')), ""},
    };
    for (const Kind &kind : kinds) {
        // Counted before the send, so the wait at the end of the turn recognises this message and
        // not an earlier one. Sending one at a time also keeps the frames in the order of `kinds`.
        const int heard = anna.count("message");
        if (kind.type == "voice") {
            // A recorded note goes up and out as the chat's recorder hands it over.
            const VelmoraMediaUpload upload = runTask(
                MediaTransferService::instance().uploadFile(kind.name, 8LL << 20, kind.type, kind.mime, kind.path, false), kLiveWaitMs);
            // The note is described by what the upload returned, so the upload has to be finished
            // before the message is put together.
            OutgoingVoice voice;
            voice.durationMs = 1200;
            voice.mediaId = upload.mediaId;
            voice.fileName = upload.fileName;
            voice.fileSize = upload.size;
            voice.mimeType = upload.mimeType;
            ASSERT_TRUE(b.service.sendVoiceMessage("anna", voice));
        } else {
            runTask(chat.sendPrivateMediaFile(kind.name, 64LL << 20, kind.type, kind.mime, kind.path, kind.caption), kLiveWaitMs);
        }
        ASSERT_TRUE(waitUntil([&] { return anna.count("message") > heard; }, kLiveWaitMs)) << kind.type.toStdString();
    }
    QStringList ids;
    for (int i = 0; i < kinds.size(); ++i) {
        // Takes the frames in the order they were sent, so ids.at(i) is the message of
        // kinds.at(i).
        const std::optional<QJsonObject> got = anna.waitFor("message");
        ASSERT_TRUE(got.has_value());
        ids << got->value("id").toString();
        // "from" names boris, the author of the message, although it is anna who sends the
        // receipt.
        anna.send("message_read", {{"messageId", ids.last()}, {"from", "boris"}});
    }
    ASSERT_TRUE(waitUntil([&] {
        for (const QString &id : ids) {
            // A message the chat does not show gives a negative index; the poll then goes on
            // instead of indexing the list with it. All four must be "read" in the same pass.
            const int at = chat.indexOfMessage(id);
            if (at < 0 || chat.messages().at(at).value("status").toString() != "read")
                return false;
        }
        return true;
    }, kLiveWaitMs)) << "the shown copies follow the receipts";
    // Whatever was written at the end of the turns has reached the box.
    spinFor(300);
    // `records` counts the stored entries of each id and `status` keeps the status of the last
    // one. A message stored twice would look right in `status` alone, so both are filled.
    QHash<QString, int> records;
    QHash<QString, QString> status;
    for (const QVariantMap &stored : StorageService::getMessages("boris", "anna")) {
        ++records[stored.value("id").toString()];
        status[stored.value("id").toString()] = stored.value("status").toString();
    }
    for (int i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(records.value(ids.at(i)), 1) << kinds.at(i).type.toStdString() << " stored " << records.value(ids.at(i)) << " times";
        EXPECT_EQ(status.value(ids.at(i)), "read") << kinds.at(i).type.toStdString();
    }
    // Catches an entry stored under an id that anna never received: the four known ids could each
    // be there once and a fifth would still be wrong.
    EXPECT_EQ(records.size(), kinds.size());
}

}  // namespace

namespace {

// Counts the pixels whose three channel differences from the accent colour add up to less than 90,
// which lets softened edges count: 20 + 30 + 39 = 89 does, 30 + 30 + 30 = 90 does not. QRect's
// right() and bottom() lie inside the rectangle, hence the <= in the loops. Callers pass window
// coordinates, so the screenshot must have one pixel per window unit.
int goldPixels(const QImage &image, const QRect &area)
{
    const QColor gold = QColor::fromRgba(VelmoraPalette::kAccent);
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += std::abs(c.red() - gold.red()) + std::abs(c.green() - gold.green()) + std::abs(c.blue() - gold.blue()) < 90;
        }
    return count;
}

// Uses fixed limits instead of a palette colour, so different shades of red count: (200, 60, 60)
// does, while white fails on its green and blue.
int redPixels(const QImage &image, const QRect &area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += c.red() > 170 && c.green() < 120 && c.blue() < 120;
        }
    return count;
}

// Returns the first visible layer of that name in child order; stacking is not compared. Hidden
// layers are passed over, and null means none is shown yet, so callers can poll it.
ModalLayer *topLayer(QWidget *window, const QString &name)
{
    for (ModalLayer *layer : window->findChildren<ModalLayer *>())
        if (layer->objectName() == name && layer->isVisible())
            return layer;
    return nullptr;
}

}  // namespace

// A 1280×720 window: the long-press menu's ⊕ and the delete-for-me sheet (from the bottom, a red
// icon) are drawn whole. Each screenshot is read for what it must show.
TEST_F(ChatListDevServerTest, TheMessageSheetsOfA1280WindowAreDrawnWhole)
{
    {
        FrameClient setup(dev.url());
        ASSERT_TRUE(setup.registerAndLogin("boris", "secret-boris"));
    }
    Device device;
    rememberSignIn(device, "boris", "secret-boris");
    AppRun b(device, dev.url());
    ChatListScreen *list = b.waitForPage<ChatListScreen>();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(waitUntil([&] { return b.service.isAuthenticated() && !list->state().isLoading(); }, kLiveWaitMs));
    // A fatal check, because the layout and the pixel counts below are meant for this size.
    ASSERT_EQ(b.window.size(), QSize(1280, 720));
    FrameClient anna(dev.url());
    ASSERT_TRUE(anna.registerAndLogin("anna", "secret-anna"));
    anna.send("message", {{"to", "boris"}, {"text", "Привет"}, {"id", "1765000000000009"}});
    ASSERT_TRUE(waitUntil([&] { return list->listPane()->tile("anna") != nullptr; }, kLiveWaitMs));
    QTest::mouseClick(list->listPane()->tile("anna"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<ChatScreen *>(list->paneContent()) != nullptr; }));
    auto *chatScreen = qobject_cast<ChatScreen *>(list->paneContent());
    ChatScreenState &chat = chatScreen->state();
    ASSERT_TRUE(waitUntil([&] { return chat.indexOfMessage("1765000000000009") >= 0; }, kLiveWaitMs));
    // A copy, so the menu works on the record as it was even if the list of messages changes
    // meanwhile.
    const QVariantMap record = chat.messages().at(chat.indexOfMessage("1765000000000009"));

    // The long-press menu: its ⊕ whole inside the panel, gold on both halves.
    detach(chat.menus().showMessageActionMenu(record));
    ModalLayer *menu = nullptr;
    // The menu's task was detached and is not awaited, so the appearance of its layer is the sign
    // that it has run. The lambda leaves the layer in `menu`.
    ASSERT_TRUE(waitUntil([&] { return (menu = topLayer(&b.window, "dialog:messageActionMenu")) != nullptr; }));
    spinFor(400);  // the pop-in
    QToolButton *plus = menu->findChild<QToolButton *>("quickReactionPicker");
    ASSERT_NE(plus, nullptr);
    // Both rectangles are mapped to the window, because they are compared with each other and then
    // used to cut areas out of a screenshot of the window.
    const QRect panel(menu->panel()->mapTo(&b.window, QPoint()), menu->panel()->size());
    const QRect plusRect(plus->mapTo(&b.window, QPoint()), plus->size());
    EXPECT_TRUE(panel.contains(plusRect)) << "the ⊕ sticks out of the menu";
    const QImage menuShot(saveScreenshot(&b.window, "message_menu_1280"));
    // Trimming 8 from each side leaves out the button's border and keeps the sign: a button 40
    // wide leaves 24.
    const QRect icon = plusRect.adjusted(8, 8, -8, -8);
    EXPECT_GT(goldPixels(menuShot, QRect(icon.left(), icon.top(), icon.width() / 2, icon.height())), 15);
    // The halves are counted apart so that a sign cut down the middle cannot pass on its left
    // side. For an icon of columns 0 to 23 the left half covers 0 to 11 and this one 11 to 22.
    EXPECT_GT(goldPixels(menuShot, QRect(icon.center().x(), icon.top(), icon.width() / 2, icon.height())), 15)
        << "the right half of the ⊕ is missing";
    QPushButton *remove = menu->findChild<QPushButton *>("menuRow:delete_me");
    ASSERT_NE(remove, nullptr);
    remove->click();

    // Delete for me asks from the bottom of the window, with a red icon beside its title.
    ModalLayer *sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (sheet = topLayer(&b.window, "sheet:deleteForMe")) != nullptr; }));
    spinFor(400);
    const QRect sheetRect(sheet->panel()->mapTo(&b.window, QPoint()), sheet->panel()->size());
    // QRect::bottom() is the last row inside the rectangle, so a sheet that touches the edge of a
    // window 720 high ends at 719.
    EXPECT_EQ(sheetRect.bottom(), b.window.height() - 1) << "not a bottom sheet";
    const QImage sheetShot(saveScreenshot(&b.window, "delete_for_me_sheet_1280"));
    QLabel *titleLabel = nullptr;
    for (QLabel *label : sheet->findChildren<QLabel *>())
        if (label->text() == "Удалить сообщение?")
            titleLabel = label;
    ASSERT_NE(titleLabel, nullptr);
    const QRect titleRect(titleLabel->mapTo(&b.window, QPoint()), titleLabel->size());
    // The strip runs from the sheet's left edge to the start of the title, with 4 more above and
    // below, so a title 24 high gives a strip of 32. Neither the title nor the red button lies in
    // it, so the red found there must be the icon's.
    EXPECT_GT(redPixels(sheetShot, QRect(sheetRect.left(), titleRect.top() - 4, titleRect.left() - sheetRect.left(), titleRect.height() + 8)), 20)
        << "no red icon before the title";
    QPushButton *confirm = sheet->findChild<QPushButton *>("panelYes");
    ASSERT_NE(confirm, nullptr);
    EXPECT_GT(redPixels(sheetShot, QRect(confirm->mapTo(&b.window, QPoint()), confirm->size())), 100) << "the delete button is not red";
    confirm->click();
    // A negative index means the message has left the open chat; confirming only starts the
    // removal, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return chat.indexOfMessage("1765000000000009") < 0; }));
}
