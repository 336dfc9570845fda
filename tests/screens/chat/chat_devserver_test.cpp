// Two users with the conversation open on both sides, through the stand-in server over real
// WebSockets: messages, receipts, typing, reactions, edits and deletions flow both ways.
#include "core/server.h"
#include "features/accounts.h"
#include "screens/chat/chat_fixture.h"
#include "support/devserver_fixture.h"
#include "features/media_store.h"
#include "screens/chat/chat_screen_panels.h"
#include "services/crypto/signal_safety_number.h"
#include "support/live_client.h"
#include "support/qr_scan.h"
#include "support/screenshot.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QDir>
#include <QTemporaryDir>

namespace quelto::test {
namespace {

// The chat's short timers, but a jump's highlight outlasts every wait here: the highlight a
// reaction sets must still be there when the test has seen the reaction.
ChatScreenTimings liveChatTimings()
{
    ChatScreenTimings timings = shortChatTimings();
    timings.highlight = std::chrono::minutes(1);
    return timings;
}

// One signed-in application with its private chat open with `peer`.
struct ChatClient {
    // Only the peer's name is fixed here. The chat itself needs a signed-in connection, so
    // openChat() follows once `live` has signed in.
    explicit ChatClient(QString peer) : peer(std::move(peer)) {}

    // May be called again: it makes a new chat state over the same connection, store and host,
    // which is how the tests reopen a page or apply changed timings.
    void openChat()
    {
        trust = std::make_unique<VelmoraTrustService>(live.preferences, *live.service);
        language = std::make_unique<AppLanguageService>(live.preferences, TextTable::fromFile(TextTable::kResourcePath),
                                                        [] { return QStringLiteral("ru"); });
        ChatEnvironment environment{.socket = *live.service,
                                    .store = store,
                                    .trust = *trust,
                                    .language = *language,
                                    .callLog = callLog,
                                    .clock = SystemClock::instance(),
                                    .mediaTransfer = &live.media,
                                    .mediaCache = &cache,
                                    .safetyNumbers = &numbers,
                                    .downloads = &downloads,
                                    .folders = &live.folders,
                                    .voiceRecorders = recorders.factory(),
                                    .audioPlayers = [this] {
                                        auto player = std::make_unique<FakeAudioPlayer>();
                                        // The chat owns the player and this is only a borrowed
                                        // pointer to the latest one, valid while the chat keeps
                                        // it.
                                        audioPlayer = player.get();
                                        return std::unique_ptr<AudioPlayer>(std::move(player));
                                    }};
        // Ends the old state before the new one is constructed. With the assignment alone, the new
        // state would be built while the old one still lived.
        chat.reset();
        chat = std::make_unique<ChatScreenState>(peer, environment, host, timings);
        chat->open();
    }
    // The chat was built over references and pointers to the other members, so it ends before any
    // of them is destroyed.
    ~ChatClient() { chat.reset(); }

    // An empty map means the message is not in the list, which is what the tests wait for, one way
    // or the other.
    QVariantMap shown(const QString &id) const
    {
        const int index = chat->indexOfMessage(id);
        return index < 0 ? QVariantMap() : chat->messages().at(index);
    }
    // Goes the way of the composer: the text, the change handler, then the send. The id is read
    // from the last row straight afterwards, so it counts on sendMessage() adding the row before
    // it returns.
    QString send(const QString &text)
    {
        chat->composerController().setText(text);
        chat->handleTextChanged(text);
        chat->sendMessage();
        return chat->messages().isEmpty() ? QString() : chat->messages().last().value("id").toString();
    }

    QString peer;
    // Stays above `cache`, `downloads` and `numbers`: their initializers take references into it,
    // and members are initialized in the order of declaration.
    LiveClient live;
    InMemoryChatStore store;
    FakeChatCallLog callLog;
    FakeScreenHost host;
    MediaCacheService cache{live.media, live.folders, SystemClock::instance()};
    VelmoraDownloadService downloads{live.folders, SystemClock::instance()};
    FakeVoiceRecorders recorders;
    FakeAudioPlayer *audioPlayer = nullptr;
    ServiceSafetyNumbers numbers{live.signal, live.settings};
    std::unique_ptr<VelmoraTrustService> trust;
    std::unique_ptr<AppLanguageService> language;
    std::unique_ptr<ChatScreenState> chat;
    // Read when openChat() constructs the state, so a change takes effect only with the next
    // openChat().
    ChatScreenTimings timings = liveChatTimings();
};

// Each client's peer is the other's user name, so whatever one chat sends lands in the chat the
// other has open.
class LiveChat : public testing::Test {
protected:
    void SetUp() override
    {
        dev.server().state<devserver::Accounts>().hashIterations = 1000;
        // A failed assertion in SetUp() keeps the test body from running, so the tests can count
        // on both accounts being signed in.
        ASSERT_TRUE(anna.live.signUpAndIn(dev.url(), "anna"));
        ASSERT_TRUE(bob.live.signUpAndIn(dev.url(), "bob"));
        anna.openChat();
        bob.openChat();
    }

    // Declared before the clients, so it is destroyed after them and their connections never
    // outlast the server.
    InProcessDevServer dev;
    ChatClient anna{"bob"};
    ChatClient bob{"anna"};
};

TEST_F(LiveChat, MessagesAndReceiptsFlowBothWays)
{
    bob.live.setForeground(true);
    const QString first = anna.send("Привет, Боб!");
    ASSERT_FALSE(first.isEmpty());
    // Nothing has run the event loop since the send, so no answer from the server can have moved
    // the status on yet.
    EXPECT_EQ(anna.shown(first).value("status").toString(), "sending");

    // Bob's open chat shows it and reports it read, so Anna's copy ends "read".
    ASSERT_TRUE(waitUntil([&] { return !bob.shown(first).isEmpty(); }, 20000));
    EXPECT_EQ(bob.shown(first).value("text").toString(), "Привет, Боб!");
    EXPECT_FALSE(bob.shown(first).value("isMe").toBool());
    ASSERT_TRUE(waitUntil([&] { return anna.shown(first).value("status").toString() == "read"; }, 20000));
    // Exactly one record on each side: neither the server's confirmation nor the receipts may
    // leave a second copy of the message.
    EXPECT_EQ(anna.store.stored("anna", "bob").size(), 1);
    EXPECT_EQ(bob.store.stored("bob", "anna").size(), 1);
    // The chat is open: no desktop notification for Bob.
    EXPECT_TRUE(bob.live.toasts.shown.isEmpty());

    const QString reply = bob.send("Привет, Анна!");
    ASSERT_TRUE(waitUntil([&] { return !anna.shown(reply).isEmpty(); }, 20000));
    ASSERT_TRUE(waitUntil([&] { return bob.shown(reply).value("status").toString() == "read"; }, 20000));
    EXPECT_EQ(anna.chat->messages().size(), 2);
    EXPECT_EQ(anna.chat->messages().last().value("id").toString(), reply);
}

TEST_F(LiveChat, TypingReachesThePeer)
{
    // Nothing is sent in this test. The change handler alone has to tell the peer, first about a
    // text and then about an empty one.
    anna.chat->composerController().setText("П");
    anna.chat->handleTextChanged("П");
    ASSERT_TRUE(waitUntil([&] { return bob.chat->peer().contactTyping(); }, 20000));
    anna.chat->handleTextChanged("");
    ASSERT_TRUE(waitUntil([&] { return !bob.chat->peer().contactTyping(); }, 20000));
}

TEST_F(LiveChat, ReactionsFlowBothWays)
{
    const QString id = anna.send("Как дела?");
    ASSERT_TRUE(waitUntil([&] { return !bob.shown(id).isEmpty(); }, 20000));

    // A spy counts only what is emitted after it is made, so it has to exist before bob reacts.
    QSignalSpy annaBursts(anna.chat.get(), &ChatScreenState::reactionBurstRequested);
    bob.chat->actions().sendReaction(bob.shown(id), "👍");
    // The map is keyed by user name, so each user has at most one reaction on a message, and
    // comparing whole maps also rules out a stray entry.
    ASSERT_TRUE(waitUntil([&] { return anna.shown(id).value("reactions").toMap() == QVariantMap{{"bob", "👍"}}; }, 20000));
    EXPECT_EQ(annaBursts.count(), 1);
    // The peer reacted: Anna's list jumps to the message and highlights it, once the turn that
    // brought the reaction is over.
    EXPECT_TRUE(waitUntil([&] { return anna.chat->pins().highlightedMessageId() == std::optional<QString>(id); }, 20000));

    anna.chat->actions().sendReaction(anna.shown(id), "🔥");
    const QVariantMap both{{"bob", "👍"}, {"anna", "🔥"}};
    ASSERT_TRUE(waitUntil([&] { return bob.shown(id).value("reactions").toMap() == both; }, 20000));
    // Anna's own copy has to keep bob's entry when hers is added, so both sides are compared with
    // the full map.
    ASSERT_TRUE(waitUntil([&] { return anna.shown(id).value("reactions").toMap() == both; }, 20000));

    // The same emoji again takes Bob's reaction away on both sides.
    bob.chat->actions().sendReaction(bob.shown(id), "👍");
    const QVariantMap annaOnly{{"anna", "🔥"}};
    ASSERT_TRUE(waitUntil([&] { return anna.shown(id).value("reactions").toMap() == annaOnly; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return bob.shown(id).value("reactions").toMap() == annaOnly; }, 20000));
    // The removal must reach the store too, not just the list. The conversation holds a single
    // message, so first() is the one reacted to.
    EXPECT_EQ(bob.store.stored("bob", "anna").first().value("reactions").toMap(), annaOnly);
}

TEST_F(LiveChat, EditsAndDeletionsForEveryoneReachBothSides)
{
    const QString id = anna.send("Встреча в 10");
    ASSERT_TRUE(waitUntil([&] { return !bob.shown(id).isEmpty(); }, 20000));
    // Bob is left in the middle of a reply to this message, so that the deletion below has a quote
    // to take away.
    bob.chat->startReply(bob.shown(id));

    // The edit and the deletion go straight through the connection service, without the chat's
    // menus and their questions.
    anna.live.service->editMessage(id, "Встреча в 11", "bob");
    ASSERT_TRUE(waitUntil([&] { return bob.shown(id).value("text").toString() == "Встреча в 11"; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return anna.shown(id).value("isEdited").toBool(); }, 20000));

    anna.live.service->deleteMessageForEveryone(id, "bob");
    ASSERT_TRUE(waitUntil([&] { return bob.chat->indexOfMessage(id) < 0; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return anna.chat->indexOfMessage(id) < 0; }, 20000));
    // The reply pointed at a message that no longer exists, so it must have ended along with it.
    EXPECT_FALSE(bob.chat->replyingTo());
    EXPECT_EQ(anna.host.lastSnackBarText(), "Сообщение удалено без следов");
    EXPECT_TRUE(bob.store.stored("bob", "anna").isEmpty());
}

TEST_F(LiveChat, ClosingTheChatLetsNotificationsResume)
{
    bob.live.setForeground(true);
    // Destroying the state is what closes the chat here, and it must also withdraw bob's active
    // chat from the service. He stays in the foreground, so the notification below comes from the
    // closed chat and not from a hidden application.
    bob.chat.reset();
    EXPECT_EQ(bob.live.service->activeChatUser(), std::nullopt);
    anna.send("Ты здесь?");
    ASSERT_TRUE(waitUntil([&] { return !bob.live.toasts.shown.isEmpty(); }, 20000));
}

}  // namespace
}  // namespace quelto::test

namespace quelto::test {
namespace {

TEST_F(LiveChat, PinsDeletionsAndEditsFromTheMenusReachBothSides)
{
    const QString theirs = bob.send("Закрепи меня");
    ASSERT_TRUE(waitUntil([&] { return !anna.shown(theirs).isEmpty(); }, 20000));
    // Anna pins a message bob wrote, so the pin has to travel to its author and show up in his
    // list of pinned messages.
    anna.chat->pins().togglePinnedMessage(anna.shown(theirs));
    ASSERT_TRUE(waitUntil([&] { return chat::isMessagePinned(bob.shown(theirs)); }, 20000));
    EXPECT_EQ(bob.chat->pins().pinnedMessages().size(), 1);

    const QString mine = anna.send("Удалю для всех");
    ASSERT_TRUE(waitUntil([&] { return !bob.shown(mine).isEmpty(); }, 20000));
    // Only the author is offered the deletion.
    (void)bob.chat->actions().deleteMessageForEveryone(bob.shown(mine));
    // There is no event to wait for when nothing should happen, so the loop runs for 100 ms to
    // give a wrongly offered sheet time to appear.
    spinFor(100);
    EXPECT_TRUE(bob.host.sheets.isEmpty());
    // The answer is scripted before the call because the deletion asks for confirmation through
    // the host.
    anna.host.sheetAnswers.script(true);
    (void)anna.chat->actions().deleteMessageForEveryone(anna.shown(mine));
    ASSERT_TRUE(waitUntil([&] { return bob.shown(mine).isEmpty() && anna.shown(mine).isEmpty(); }, 20000));

    const QString edited = anna.send("Было");
    ASSERT_TRUE(waitUntil([&] { return !bob.shown(edited).isEmpty(); }, 20000));
    anna.host.textAnswers.script(QStringLiteral("Стало"));
    (void)anna.chat->forwarding().editMessage(anna.shown(edited));
    // Anna's copy is awaited as well: the edit counts as done only when the author's side is
    // marked too.
    ASSERT_TRUE(waitUntil([&] { return bob.shown(edited).value("isEdited").toBool() && anna.shown(edited).value("isEdited").toBool(); },
                          20000));
    EXPECT_EQ(bob.shown(edited).value("text").toString(), "Стало");
}

}  // namespace
}  // namespace quelto::test

namespace quelto::test {
namespace {

// Anna and bob switch encryption on from their chats; carol stays in the clear.
class LiveSecureChat : public LiveChat {
protected:
    void SetUp() override
    {
        LiveChat::SetUp();
        ASSERT_TRUE(carol.live.signUpAndIn(dev.url(), "carol"));
        carol.openChat();
        // Anna reads the explanation and invites; bob's open chat asks him and he accepts.
        anna.host.dialogAnswers.script(true);
        // Bob's dialog opens in response to anna's invitation, while the wait below runs the event
        // loop, so his answer has to be in place beforehand.
        bob.host.dialogAnswers.script(true);
        (void)anna.chat->security().toggleChatE2ee();
        ASSERT_TRUE(waitUntil([&] { return anna.chat->security().chatE2eeActive() && bob.chat->security().chatE2eeActive(); }, 30000));
        // Encryption belongs to a pair of users: what anna agrees with bob must not switch it on
        // between her and carol.
        ASSERT_FALSE(carol.live.service->isE2eeActiveWith("anna"));
    }

    ChatClient carol{"anna"};
};

// The digits and the QR code of the safety-number dialog a client shows, taken from the dialog
// as it is drawn.
struct ShownSafetyNumber {
    // The label's text with the spaces between its groups. Both fields stay empty when the dialog
    // did not appear or could not be read.
    QString digits;
    QString scanned;
};

// `codesMatch` is the answer the dialog gets. The dialog is drawn a second time here from the
// recorded request, because the fake host only keeps the request and does not show it.
ShownSafetyNumber showSafetyNumber(ChatClient &client, bool codesMatch, const QString &shotName)
{
    // Switching encryption on has already left dialogs in the host, so a new one is recognized by
    // the count growing, not by the list being non-empty.
    const int before = int(client.host.dialogs.size());
    client.host.dialogAnswers.script(codesMatch);
    (void)client.chat->security().showE2eeSafetyNumber();
    if (!waitUntil([&] { return client.host.dialogs.size() > before; }, 30000))
        return {};
    // Owns the dialog built below, which is gone on return. The text and the scanned code are
    // therefore handed back as copies.
    QWidget holder;
    QWidget *dialog = client.host.dialogs.last().build(&holder, [](const QVariant &) {});
    dialog->resize(420, dialog->sizeHint().height());
    const QImage shot(saveScreenshot(dialog, shotName));
    auto *digits = dialog->findChild<QLabel *>("safetyNumberDigits");
    QWidget *qr = dialog->findChild<QWidget *>("safetyNumberQr");
    if (!digits || !qr || shot.isNull())
        return {};
    const QRect box(qr->mapTo(dialog, QPoint(0, 0)), qr->size());
    // Widget geometry is in logical pixels and QImage::copy() takes physical ones. At a ratio of
    // 2, a code at (100, 50) sized 200 by 200 is cut out at (200, 100) sized 400 by 400.
    const QImage code = shot.copy(QRect(box.topLeft() * shot.devicePixelRatio(), box.size() * shot.devicePixelRatio()));
    return {digits->text(), scanQrCode(code)};
}

TEST_F(LiveSecureChat, BothSidesShowTheSameSixtyDigitsAndTheirCodesScan)
{
    // One message each way, so both sides hold the other's identity key.
    const QString first = anna.send("Первое зашифрованное");
    // Waits for the clear text and not merely for a row, so that bob has really decrypted the
    // message before he answers.
    ASSERT_TRUE(waitUntil([&] { return bob.shown(first).value("text").toString() == "Первое зашифрованное"; }, 30000));
    const QString answer = bob.send("Ответ зашифрован");
    ASSERT_TRUE(waitUntil([&] { return anna.shown(answer).value("text").toString() == "Ответ зашифрован"; }, 30000));

    const ShownSafetyNumber annas = showSafetyNumber(anna, true, "live_safety_number_anna");
    // Bob answers that the codes do not match, so the checks at the end can tell his side's
    // verification from anna's.
    const ShownSafetyNumber bobs = showSafetyNumber(bob, false, "live_safety_number_bob");
    // The groups are separated by 11 spaces, which gives 60 + 11 = 71 characters. The next check
    // removes them and counts the digits alone.
    EXPECT_EQ(annas.digits.size(), 71);  // 60 digits in twelve groups of five
    EXPECT_EQ(QString(annas.digits).remove(' ').size(), 60);
    EXPECT_EQ(annas.digits, bobs.digits);
    // Each side's code carries its own scannable text, which the other side's scanner checks.
    const E2eeSafetyNumber annaNumber = runTask(anna.numbers.safetyNumber("bob"), 30000);
    // Both numbers are asked from the clients' own services, so what was scanned off the drawn
    // dialog is compared with a source that never went through the drawing.
    const E2eeSafetyNumber bobNumber = runTask(bob.numbers.safetyNumber("anna"), 30000);
    EXPECT_EQ(annas.scanned, annaNumber.scannable);
    EXPECT_EQ(bobs.scanned, bobNumber.scannable);
    EXPECT_TRUE(annas.scanned.startsWith("velmora-e2ee:v1:")) << annas.scanned.toStdString();
    // "The codes match" on anna's side verifies the peer there only.
    ASSERT_TRUE(waitUntil([&] { return anna.chat->security().e2eeVerified(); }, 30000));
    EXPECT_FALSE(bob.chat->security().e2eeVerified());
}

TEST_F(LiveSecureChat, APictureForwardedToAnEncryptedAndAPlainPeerArrivesWholeOnBoth)
{
    // Has to last to the end of the test: the record below refers to the file by its path, and the
    // directory is deleted along with this object.
    QTemporaryDir dir;
    const QString path = dir.filePath("photo.jpg");
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(30, 120, 200));
    ASSERT_TRUE(picture.save(path, "JPEG"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // JPEG is lossy, so the encoded file is the reference and not the pixels. All later
    // comparisons are of these bytes.
    const QByteArray original = file.readAll();

    // A picture anna keeps in her chat with bob, forwarded with a comment to bob and carol.
    const QVariantMap record{{"id", "local-photo"},     {"from", "anna"},         {"to", "bob"},
                             {"messageType", "image"}, {"fileName", "photo.jpg"}, {"mimeType", "image/jpeg"},
                             {"localMediaPath", path}, {"fileSize", original.size()},
                             {"time", "2026-12-01T10:00:00.000"}};
    anna.store.extraChatUsers = {"carol"};
    anna.host.sheetAnswers.script(QVariantMap{{"recipients", QStringList{"bob", "carol"}}, {"comment", "Смотри"}});
    (void)anna.chat->forwarding().forwardMessage(record);
    // The notice counts recipients, so 2 means that both the encrypted and the plain delivery went
    // out.
    ASSERT_TRUE(waitUntil([&] { return anna.host.lastSnackBarText() == "Отправлено получателям: 2"; }, 30000))
        << anna.host.lastSnackBarText().toStdString();

    const auto pictureIn = [](ChatClient &client) {
        for (const QVariantMap &message : client.chat->messages())
            if (message.value("messageType").toString() == "image")
                return message;
        return QVariantMap();
    };
    ASSERT_TRUE(waitUntil([&] { return !pictureIn(bob).isEmpty() && !pictureIn(carol).isEmpty(); }, 30000));
    const QVariantMap toBob = pictureIn(bob);
    const QVariantMap toCarol = pictureIn(carol);
    // The sender shown is the author from the forwarded record, which here is anna herself.
    EXPECT_EQ(toBob.value("forwardedFrom").toString(), "anna");
    EXPECT_EQ(toCarol.value("forwardComment").toString(), "Смотри");
    EXPECT_TRUE(toBob.contains("e2eeMedia"));
    EXPECT_FALSE(toCarol.contains("e2eeMedia"));

    // The server holds bob's copy as ciphertext only, and carol's as the picture itself.
    const auto &stored = dev.server().state<devserver::MediaStore>().byId;
    // Checked first because value() gives a default entry for an unknown id, and the search for
    // clear bytes in an empty upload would then pass without proving anything.
    ASSERT_TRUE(stored.contains(toBob.value("mediaId").toString()));
    ASSERT_TRUE(stored.contains(toCarol.value("mediaId").toString()));
    const QByteArray bobsUpload = stored.value(toBob.value("mediaId").toString()).bytes;
    EXPECT_EQ(stored.value(toBob.value("mediaId").toString()).fileName, "protected.bin");
    // The first 32 bytes of the file serve as its fingerprint: finding them anywhere in the upload
    // would mean that the picture reached the server readable.
    EXPECT_EQ(bobsUpload.indexOf(original.mid(0, 32)), -1);
    EXPECT_EQ(stored.value(toCarol.value("mediaId").toString()).bytes, original);

    // Both receivers get the same bytes back from their caches.
    for (ChatClient *client : {&bob, &carol}) {
        // The same call serves both kinds of record. For bob it has to undo the encryption as
        // well, since the server has only ciphertext to give him.
        const QVariantMap cached = runTask(client->cache.cacheRemoteMedia(pictureIn(*client)), 30000);
        QFile copy(cached.value("localMediaPath").toString());
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << client->peer.toStdString();
        EXPECT_EQ(copy.readAll(), original) << client->peer.toStdString();
    }
}


// The tools answered by the stand-in server: the requests wait as long as the application's do.
class LiveChatTools : public LiveChat {
protected:
    void SetUp() override
    {
        LiveChat::SetUp();
        for (ChatClient *client : {&anna, &bob}) {
            // The base SetUp() has opened the chats with a limit of 150 ms, which is meant for
            // fakes. The state takes its timings when constructed, so the chats are opened again
            // after the change.
            client->timings.chatGptTimeout = std::chrono::seconds(20);
            client->timings.assistantTimeout = std::chrono::seconds(20);
            client->openChat();
        }
    }
};

TEST_F(LiveChatTools, ChatGptAndTheAssistantAnswer)
{
    ASSERT_TRUE(waitUntil([&] { return !anna.chat->assistant().autoReplyLoading(); }, 20000));
    // This message exists only in the map and was never sent: the sheet works from the record it
    // is handed.
    QVariantMap record = ChatFixture::message("m1", "bob", "anna", "Очень длинное сообщение");
    (void)anna.chat->assistant().showChatGptSheet(record);
    ASSERT_TRUE(waitUntil([&] { return anna.chat->assistant().chatGptSheet() != nullptr; }));
    ChatGptSheetModel *sheet = anna.chat->assistant().chatGptSheet();
    sheet->select("shorter");
    (void)sheet->run();
    ASSERT_TRUE(waitUntil([&] { return !sheet->busy(); }, 20000));
    EXPECT_EQ(sheet->result(), "[shorter] Очень длинное сообщение");
    ASSERT_TRUE(sheet->insertResult());
    // The result lands in the composer as a draft for anna to send or change.
    EXPECT_EQ(anna.chat->composerController().text(), "[shorter] Очень длинное сообщение");
    // Answers the sheet that is still open with an empty value, which closes it before the next
    // one is shown.
    anna.host.sheetAnswers.answer(QVariant());

    // The thread is the server's: asked once, found again on reopening.
    (void)anna.chat->assistant().showVelmoraAiSheet();
    ASSERT_TRUE(waitUntil([&] { return anna.chat->assistant().assistantSheet() != nullptr; }, 20000));
    AssistantSheetModel *assistant = anna.chat->assistant().assistantSheet();
    EXPECT_TRUE(assistant->thread().isEmpty());
    assistant->setQuestion("Как включить E2EE?");
    (void)assistant->send();
    ASSERT_TRUE(waitUntil([&] { return !assistant->busy(); }, 20000));
    // The question and its answer, in that order.
    ASSERT_EQ(assistant->thread().size(), 2);
    EXPECT_FALSE(assistant->error());
    anna.host.sheetAnswers.answer(QVariant());
    // The closed model may linger or be gone already, and either will do. Without this step, the
    // wait after reopening could be satisfied by the old sheet.
    ASSERT_TRUE(waitUntil([&] { return !anna.chat->assistant().assistantSheet() || anna.chat->assistant().assistantSheet()->isClosed(); }));
    (void)anna.chat->assistant().showVelmoraAiSheet();
    ASSERT_TRUE(waitUntil([&] { return anna.chat->assistant().assistantSheet() && !anna.chat->assistant().assistantSheet()->isClosed(); }, 20000));
    // The model is fetched again because `assistant` belonged to the closed sheet and may no
    // longer exist.
    EXPECT_EQ(anna.chat->assistant().assistantSheet()->thread().size(), 2);
    EXPECT_EQ(anna.chat->assistant().assistantSheet()->thread().first().value("text").toString(), "Как включить E2EE?");
}

TEST_F(LiveChatTools, SavedSettingsComeBackAndASuggestionIsInserted)
{
    ASSERT_TRUE(waitUntil([&] { return !anna.chat->assistant().autoReplyLoading(); }, 20000));
    (void)anna.chat->assistant().showAutoReplySettings();
    ASSERT_TRUE(waitUntil([&] { return anna.chat->assistant().autoReplySheet() != nullptr; }));
    AutoReplySheetModel *sheet = anna.chat->assistant().autoReplySheet();
    sheet->setEnabled(true);
    sheet->setMode("suggest");
    sheet->setContext("Коллега по работе");
    ASSERT_TRUE(sheet->save());
    // The notice names the peer and is the sign that saving has finished, so the page may be
    // reopened after it.
    ASSERT_TRUE(waitUntil([&] { return anna.host.lastSnackBarText() == "🤖 QUELTO AI автообщение включено для bob"; }, 20000));

    // A fresh page reads them back from the server.
    anna.openChat();
    // The new state loads the settings asynchronously, and reading them earlier would show its
    // initial values.
    ASSERT_TRUE(waitUntil([&] { return !anna.chat->assistant().autoReplyLoading(); }, 20000));
    EXPECT_TRUE(anna.chat->assistant().autoReplyEnabled());
    EXPECT_EQ(anna.chat->assistant().autoReply().mode, "suggest");
    EXPECT_EQ(anna.chat->assistant().autoReply().context, "Коллега по работе");

    // The notice about saving is already in the host, so the suggestion is recognized by a longer
    // list and by the label of its action.
    const int notices = int(anna.host.snackBars.size());
    bob.send("Ты сегодня свободна?");
    ASSERT_TRUE(waitUntil([&] {
        return anna.host.snackBars.size() > notices && anna.host.snackBars.last().actionLabel == "Вставить";
    }, 20000));
    // A copy, since later notices can still be added to the host's list.
    const SnackBarRequest suggestion = anna.host.snackBars.last();
    ASSERT_TRUE(suggestion.text.startsWith("🤖 QUELTO AI предлагает: "));
    suggestion.onAction();
    // Only the suggestion itself goes into the composer, without the prefix that introduces it in
    // the notice.
    EXPECT_EQ(anna.chat->composerController().text(), suggestion.text.mid(QStringLiteral("🤖 QUELTO AI предлагает: ").size()));
}

}  // namespace
}  // namespace quelto::test

namespace quelto::test {
namespace {

// Gives the first match in list order and an empty map when there is none, so callers can poll it
// with isEmpty().
QVariantMap firstOfType(ChatClient &client, const QString &type)
{
    for (const QVariantMap &message : client.chat->messages())
        if (message.value("messageType").toString() == type)
            return message;
    return {};
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, which fails the comparisons with the expected
    // bytes below.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A voice note recorded and a picture picked by anna, played and shown by bob: `encrypted`
// tells whether the server may hold only ciphertext.
void sendAndReceiveMedia(InProcessDevServer &dev, ChatClient &anna, ChatClient &bob, bool encrypted)
{
    using namespace std::chrono_literals;
    // Set before recording starts, because the recorder is made only then. Its file will hold 4096
    // bytes of 'a', a pattern that is easy to look for later.
    anna.recorders.prepare = [](FakeVoiceRecorder &recorder) { recorder.fileBytes = 4096; };
    (void)anna.chat->voice().toggleRecording();
    ASSERT_TRUE(waitUntil([&] { return anna.chat->voice().isRecording(); }, 20000));
    // Sets the length without waiting three seconds. The duration bob receives and the seek
    // position below both follow from it.
    ChatScreenStateTestAccess::setRecordingDuration(*anna.chat, 3000ms);
    (void)anna.chat->voice().finishRecording(true);

    QTemporaryDir dir;
    const QString path = dir.filePath("sunset.png");
    QImage picture(320, 200, QImage::Format_RGB32);
    picture.fill(QColor(220, 120, 40));
    ASSERT_TRUE(picture.save(path));
    const QByteArray pictureBytes = readAll(path);
    anna.host.fileAnswers.script(PickedFile{path, "sunset.png"});
    (void)anna.chat->attachments().pickImage();

    // The two uploads are independent, so their order of arrival is left open.
    ASSERT_TRUE(waitUntil([&] { return !firstOfType(bob, "voice").isEmpty() && !firstOfType(bob, "image").isEmpty(); }, 30000));
    const QVariantMap voice = firstOfType(bob, "voice");
    const QVariantMap image = firstOfType(bob, "image");
    EXPECT_EQ(voice.value("voiceDurationMs").toLongLong(), 3000);
    EXPECT_EQ(voice.contains("e2eeMedia"), encrypted);
    EXPECT_EQ(image.contains("e2eeMedia"), encrypted);

    const auto &stored = dev.server().state<devserver::MediaStore>().byId;
    for (const QVariantMap &message : {voice, image}) {
        const devserver::StoredMedia media = stored.value(message.value("mediaId").toString());
        // An encrypted upload must not give away the file's name either, so the server sees the
        // same neutral name for both kinds.
        EXPECT_EQ(media.fileName, encrypted ? "protected.bin" : message.value("fileName").toString());
        if (encrypted) {
            // Both patterns are searched in both uploads: a run of 64 'a' would betray the voice
            // note, the opening bytes of the PNG the picture.
            EXPECT_EQ(media.bytes.indexOf(QByteArray(64, 'a')), -1);
            EXPECT_EQ(media.bytes.indexOf(pictureBytes.mid(0, 32)), -1);
        }
    }

    // Bob plays the note from the decrypted copy the cache made, at 1.5x, and seeks.
    bob.chat->voice().cyclePlaybackRate(voice);
    runTask(bob.chat->voice().togglePlayback(voice), 30000);
    // The factory sets this pointer when the chat makes its player, so null would mean that
    // playback never got that far.
    ASSERT_NE(bob.audioPlayer, nullptr);
    ASSERT_EQ(bob.audioPlayer->played.size(), 1);
    EXPECT_EQ(readAll(bob.audioPlayer->played.first()), QByteArray(4096, 'a'));
    EXPECT_DOUBLE_EQ(bob.audioPlayer->rate(), 1.5);
    runTask(bob.chat->voice().seek(voice, 0.5), 30000);
    // The position is a share of the length: 0.5 of 3000 ms is 1500 ms.
    EXPECT_EQ(bob.audioPlayer->seeks, QList<qint64>{1500});

    // The picture shows from the cache, byte for byte what anna sent.
    (void)bob.chat->media().picture(image);
    // The call above starts the loading, and asking again reports how far it has come.
    ASSERT_TRUE(waitUntil([&] { return bob.chat->media().picture(image).status == MediaPicture::Status::ready; }, 30000));
    EXPECT_EQ(readAll(bob.chat->media().picture(image).path), pictureBytes);
    runTask(bob.chat->attachments().saveAttachment(image), 30000);
    EXPECT_TRUE(bob.host.lastSnackBarText().startsWith("Сохранено в Quelto: ")) << bob.host.lastSnackBarText().toStdString();
    // The saved file has its own name again, taken from the message, even where the server knew
    // the upload under the neutral one.
    EXPECT_EQ(readAll(QDir(bob.downloads.downloadsFolder()).filePath("sunset.png")), pictureBytes);
}

TEST_F(LiveChat, AVoiceNoteAndAPictureArriveAndPlay)
{
    // A failed ASSERT in the helper returns from the helper only, so nothing that depends on its
    // success should follow this call.
    sendAndReceiveMedia(dev, anna, bob, false);
}

TEST_F(LiveSecureChat, AVoiceNoteAndAPictureTravelAsCiphertextAndArriveWhole)
{
    sendAndReceiveMedia(dev, anna, bob, true);
}

}  // namespace
}  // namespace quelto::test
