// What the connection service does with received frames before the handlers see them: the
// sign-in steps in their order, acknowledgements, notification rules, caches and stores, local-only
// keys, and the frames it consumes.
#include "messaging_fixture.h"

#include "base/values.h"
#include "services/calls/turn_credential_service.h"

using namespace quelto;
using namespace quelto::test;

namespace {

class Incoming : public MessagingFixture {
protected:
    // The TURN entry is kept by static functions and outlives the fixture, so it is cleared here;
    // otherwise an entry set by one test would still be there in the next.
    void TearDown() override { TurnCredentialService::configure(std::nullopt); }

    // A plain message from the given peer to alice, the user these tests sign in as. The defaults
    // make it one that is acknowledged; a test overrides just the part it is about. The id is the
    // same unless one is passed, so tests that send several pass their own.
    QVariantMap messageFrom(const QString &from, const QString &text = QStringLiteral("hello"),
                            const QString &id = QStringLiteral("100"), const QString &to = QStringLiteral("alice"))
    {
        return {{"id", id}, {"from", from}, {"to", to}, {"text", text}, {"time", "2024-01-01T10:00:00.000"}};
    }
    int toastCount() const { return harness.toasts.shown.size(); }
    // Toasts are requested without waiting: wait until `expected` have arrived, then a short spin
    // shows that no further one follows.
    void awaitToasts(int expected)
    {
        // The result is not checked, since the callers compare the count themselves. When no toast
        // is expected, the condition already holds on entry, and the short spin is what gives an
        // unwanted toast time to appear.
        waitUntil([&] { return toastCount() >= expected; });
        spinFor(10);
    }
};

}  // namespace

// --- login_success ---

TEST_F(Incoming, TheSignInStepsRunInTheirFixedOrderBeforeTheHandlersSeeIt)
{
    signIn();
    // This message goes out on the first connection but gets no acknowledgement before the drop,
    // so it stays in the outbox. Together with the one written while down it accounts for the two
    // "message" entries at the end of the list expected below.
    service.sendMessage("bob", "queued before the drop");
    drop();
    service.sendMessage("bob", "queued while down");
    // The first sign-in has been recorded as well; without clearing it, the positions compared at
    // the end would belong to the wrong login_success.
    recorder.frames.clear();

    // The state is noted from inside a handler, at the moment login_success is dispatched. Looking
    // after the test has waited would also accept steps that finished too late. Three entries are
    // added: media, TURN and the types sent so far.
    QStringList seenAtDispatch;
    service.addMessageHandler(HandlerKey{this, "probe"}, [&](const FrameEnvelope &frame) {
        if (frame.type() != "login_success")
            return;
        seenAtDispatch << (harness.mediaTransfer->isReady() ? "media" : "no media")
                       << (TurnCredentialService::turn() ? "turn" : "no turn")
                       << harness.channel()->sentTypes().join(",");
    });
    // Connecting and logging in are done by hand here so that the test can supply a login_success
    // with media and TURN values in it.
    ASSERT_TRUE(harness.connect());
    service.login("alice", "secret1");
    receive("login_success", {{"username", "alice"},
                              {"mediaToken", " token-1 "},
                              {"mediaPort", 8090},
                              {"turn", QVariantMap{{"urls", QVariantList{"turn:127.0.0.1:3478"}},
                                                   {"username", "u"},
                                                   {"credential", "c"}}}});
    ASSERT_TRUE(waitUntil([&] { return !seenAtDispatch.isEmpty(); }));
    EXPECT_EQ(seenAtDispatch.at(0), "media");
    EXPECT_EQ(seenAtDispatch.at(1), "turn");
    // The list starts with a single "login", so it covers the new connection only. The order
    // matters: the bundle is withdrawn first, then the missed state is requested, and the waiting
    // messages go out last.
    EXPECT_EQ(seenAtDispatch.at(2), "login,e2ee_remove_bundle,get_offline_messages,get_communication_requests,"
                                    "get_groups,get_users,message,message");
    EXPECT_EQ(harness.mediaTransfer->baseUri()->port(), 8090);
    EXPECT_TRUE(log.contains("📦 Медиа-сервер готов: порт 8090"));
    EXPECT_TRUE(log.contains("👤 Текущий пользователь: alice"));
    EXPECT_TRUE(log.contains("⚠️ FCM token не отправлен: token пустой"));
    EXPECT_TRUE(log.contains("🔄 RELAY: состояние после переподключения синхронизировано"));
    // The flush's events reach the handlers before the sign-in itself.
    const QStringList types = recorder.types();
    EXPECT_LT(types.lastIndexOf("outbox_sending"), types.indexOf("login_success"));
    // The handler refers to a local list, so it must not stay registered after the test body ends.
    service.removeMessageHandler(HandlerKey{this, "probe"});
}

TEST_F(Incoming, TheFirstSignInSendsNoResynchronisationAndTheNextOnlyOnce)
{
    signIn();
    // A first sign-in has nothing to catch up on, so only the login and the withdrawal of the key
    // bundle are sent. The requests for offline messages, groups and users belong to a sign-in
    // that follows a lost connection.
    EXPECT_EQ(harness.channel()->sentTypes(), QStringList({"login", "e2ee_remove_bundle"}));
    drop();
    reconnect();
    EXPECT_EQ(harness.channel()->sentCount("get_offline_messages"), 1);
    // A second login_success on the same connection does not resynchronise again.
    receive("login_success", {{"username", "alice"}});
    EXPECT_EQ(harness.channel()->sentCount("get_offline_messages"), 1);
    EXPECT_EQ(harness.channel()->sentCount("get_users"), 1);
}

TEST_F(Incoming, ASignInWithoutAUserNameOnlySetsTheFlags)
{
    ASSERT_TRUE(harness.connect());
    // No login() comes before this, so the sent list checked below would show anything that the
    // answer alone sets off. A token is present on purpose: without a user name it must not
    // configure media either.
    receive("login_success", {{"mediaToken", "t"}});
    ASSERT_TRUE(waitUntil([&] { return recorder.count("login_success") == 1; }));
    EXPECT_TRUE(service.isAuthenticated());
    EXPECT_EQ(service.connectionPhase(), VelmoraConnectionPhase::connected);
    EXPECT_FALSE(service.currentUser().has_value());
    EXPECT_TRUE(harness.channel()->sentTypes().isEmpty());
    EXPECT_FALSE(harness.mediaTransfer->isReady());
}

TEST_F(Incoming, TheMediaPortDefaultsAndTheTokenDecidesWhetherMediaIsConfigured)
{
    struct Case {
        const char *name;
        QVariantMap data;
        bool ready;
        int port;
    };
    // The port falls back to 8081 when it is absent or not a number, while "9000" written as text
    // is accepted. The token decides whether media is configured at all, and one made of blanks
    // counts as none. In the last two rows the port of 0 is only a filler and is not compared.
    const Case cases[] = {
        {"no port", {{"mediaToken", "t"}}, true, 8081},
        {"port not a number", {{"mediaToken", "t"}, {"mediaPort", "abc"}}, true, 8081},
        {"port as text", {{"mediaToken", "t"}, {"mediaPort", "9000"}}, true, 9000},
        {"no token", {{"mediaPort", 9000}}, false, 0},
        {"blank token", {{"mediaToken", "  "}, {"mediaPort", 9000}}, false, 0},
    };
    ASSERT_TRUE(harness.connect());
    for (const Case &c : cases) {
        // All cases share one connection and one media service. Without this the "no token" case
        // would still find the service ready from the case before it.
        harness.mediaTransfer->clear();
        QVariantMap data = c.data;
        // The name has to be there, because a sign-in without one leaves media alone whatever the
        // token says.
        data.insert("username", "alice");
        // The recorder keeps the frames of earlier cases, so each round waits for one more than it
        // found and not for a fixed number.
        const int before = recorder.count("login_success");
        receive("login_success", data);
        ASSERT_TRUE(waitUntil([&] { return recorder.count("login_success") == before + 1; })) << c.name;
        EXPECT_EQ(harness.mediaTransfer->isReady(), c.ready) << c.name;
        if (c.ready) {
            EXPECT_EQ(harness.mediaTransfer->baseUri()->port(), c.port) << c.name;
        }
    }
}

TEST_F(Incoming, ASignInWithoutAUsableTurnEntryForgetsTheLastOne)
{
    // An entry is put in place first, so that the check shows it being removed. A "turn" value
    // that is not an object must not leave the earlier credentials in use.
    TurnCredentialService::configure(QVariantMap{{"urls", QVariantList{"turn:old"}}, {"username", "u"}, {"credential", "c"}});
    ASSERT_TRUE(harness.connect());
    receive("login_success", {{"username", "alice"}, {"turn", "not an object"}});
    ASSERT_TRUE(waitUntil([&] { return recorder.count("login_success") == 1; }));
    EXPECT_FALSE(TurnCredentialService::turn().has_value());
}

TEST_F(Incoming, SignOutForgetsTheMediaServer)
{
    ASSERT_TRUE(harness.connect());
    service.login("alice", "secret1");
    receive("login_success", {{"username", "alice"}, {"mediaToken", "t"}, {"mediaPort", 9000}});
    // Media has to be ready before the sign-out; otherwise the last check would hold without
    // disconnect() doing anything.
    ASSERT_TRUE(waitUntil([&] { return harness.mediaTransfer->isReady(); }));
    runTask(service.disconnect());
    EXPECT_FALSE(harness.mediaTransfer->isReady());
}

TEST_F(Incoming, WithEncryptionOnTheSignInLoadsThePeersAndReportsAPublicationThatGetsNoAnswer)
{
    // The switch and the accepted peer must be set before signing in, because the sign-in step
    // chooses by them: with encryption on the bundle is published, with it off it is withdrawn.
    enableE2eeWith("bob");
    signIn();
    EXPECT_TRUE(service.activeE2eePeers().contains("bob"));
    EXPECT_EQ(harness.channel()->sentCount("e2ee_remove_bundle"), 0);
    EXPECT_EQ(harness.channel()->sentCount("e2ee_publish_bundle"), 1);
    // The server never acknowledges the bundle: the wait ends and the handlers hear of it.
    ASSERT_TRUE(waitUntil([&] { return recorder.count("login_success") == 1; }));
    // The status has arrived by the time login_success is seen, so an unanswered publication is
    // reported as not ready and still does not keep the sign-in from the handlers.
    EXPECT_EQ(recorder.count("e2ee_status"), 1);
    EXPECT_FALSE(isTrue(recorder.lastData("e2ee_status").value("ready")));
    EXPECT_EQ(recorder.count("login_success"), 1);
}

// --- private messages ---

TEST_F(Incoming, AMessageForMeIsAcknowledgedAndOwnEchoesAreNot)
{
    signIn();
    struct Case {
        const char *name;
        QVariantMap data;
        bool acknowledged;
    };
    // Names and ids are compared without surrounding blanks, so the first row counts as a message
    // from bob to alice. The echo is addressed to alice too, which leaves the sender as the only
    // thing that sets it apart. An id made of blanks is no id, and nothing could be acknowledged
    // by it.
    const Case cases[] = {
        {"from a peer", messageFrom(" bob ", "hi", " 1 ", " alice "), true},
        {"own echo", messageFrom("alice", "hi", "2", "alice"), false},
        {"for another user", messageFrom("bob", "hi", "3", "carol"), false},
        {"no id", messageFrom("bob", "hi", "  "), false},
        {"no sender", messageFrom("", "hi", "4"), false},
    };
    for (const Case &c : cases) {
        const int before = harness.channel()->sentCount("message_delivered");
        receive("message", c.data);
        EXPECT_EQ(harness.channel()->sentCount("message_delivered") - before, c.acknowledged ? 1 : 0) << c.name;
    }
    const QJsonObject ack = sentData("message_delivered").first();
    // The acknowledgement carries the trimmed values and keeps the direction of the message
    // itself: "from" is the sender, bob, and not the user who acknowledges.
    EXPECT_EQ(ack.value("messageId").toString(), "1");
    EXPECT_EQ(ack.value("from").toString(), "bob");
    EXPECT_EQ(ack.value("to").toString(), "alice");
    EXPECT_EQ(recorder.count("message"), 5);  // all of them reach the handlers
}

TEST_F(Incoming, MessageNotificationsFollowTheirRules)
{
    signIn();
    struct Case {
        const char *name;
        bool foreground;
        QString activeChat;
        bool offlineSync;
        QString from;
        QString text;
        bool toast;
    };
    // A chat holds its toast back only when it is both open and in the foreground; either
    // condition alone is not enough. The later rows keep the app in the background, where a toast
    // would be due, so that the offline fetch, the own name, the blank text or the missing sender
    // is the one reason for its absence.
    const Case cases[] = {
        {"background", false, "", false, "bob", "hi", true},
        {"foreground, no chat open", true, "", false, "bob", "hi", true},
        {"foreground, another chat open", true, "carol", false, "bob", "hi", true},
        {"foreground, this chat open", true, "bob", false, "bob", "hi", false},
        {"background, this chat open", false, "bob", false, "bob", "hi", true},
        {"fetching offline messages", false, "", true, "bob", "hi", false},
        {"own echo", false, "", false, "alice", "hi", false},
        {"blank text", false, "", false, "bob", "   ", false},
        {"no sender", false, "", false, "", "hi", false},
    };
    int id = 0;
    for (const Case &c : cases) {
        harness.setForeground(c.foreground);
        service.setActiveChatUser(c.activeChat);
        if (c.offlineSync)
            service.getOfflineMessages();
        const int before = toastCount();
        // Several rows use the same sender, so a log line left from an earlier row would be taken
        // for one of this row.
        log.clear();
        receive("message", messageFrom(c.from, c.text, QString::number(++id)));
        awaitToasts(before + (c.toast ? 1 : 0));
        EXPECT_EQ(toastCount() - before, c.toast ? 1 : 0) << c.name;
        EXPECT_EQ(log.contains("🔔 Уведомление о сообщении: " + c.from), c.toast) << c.name;
        if (c.offlineSync) {
            // The end of the fetch lifts the pause it began. If it stayed in force, the rows after
            // this one would see no toast for the wrong reason.
            receive("offline_messages_complete", {});
            EXPECT_TRUE(log.contains("📭 Получение офлайн-сообщений завершено"));
        }
    }
    // The rows that follow "background, this chat open" show nothing, so the last toast is from
    // that row. The payload names the kind and the peer.
    const Toast *last = harness.toasts.last();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->payload, "message:bob");
    EXPECT_EQ(last->body, "hi");

    // With the chat open in front the log says why nothing was shown.
    harness.setForeground(true);
    service.setActiveChatUser("bob");
    log.clear();
    receive("message", messageFrom("bob", "again", "99"));
    EXPECT_TRUE(log.contains("💬 Чат с bob открыт — уведомление не показываем"));
}

TEST_F(Incoming, AFailingToastNeverHoldsUpTheMessage)
{
    signIn();
    harness.setForeground(false);
    harness.toasts.failShows = true;
    receive("message", messageFrom("bob"));
    // The toast is requested without waiting for it, so its failure is reported on its own time.
    // The message and its acknowledgement must be there regardless, once each.
    ASSERT_TRUE(waitUntil([&] { return log.contains("Уведомление о сообщении недоступно: "); }));
    EXPECT_EQ(recorder.count("message"), 1);
    EXPECT_EQ(harness.channel()->sentCount("message_delivered"), 1);
}

TEST_F(Incoming, WithoutAToastServiceTheFailureIsLoggedOnceNotPerMessage)
{
    signIn();
    harness.setForeground(false);
    // The number is far above the 31 frames sent, so a service that tried to initialise again for
    // each message would go on failing and the attempts would add up. A single call and a single
    // log line show that the first failure is remembered.
    harness.toasts.failInitializations = 1000;
    for (int i = 0; i < 30; ++i)
        receive("message", messageFrom("bob", "m", QString::number(200 + i)));
    receive("group_message", {{"id", "g1"}, {"groupId", "team"}, {"from", "bob"}, {"text", "hi"}});
    ASSERT_TRUE(waitUntil([&] { return harness.channel()->sentCount("message_delivered") == 30; }));
    // Toasts are asked for in the background, so a late second attempt gets a little time to show
    // before the calls are counted.
    spinFor(20);
    EXPECT_EQ(harness.toasts.initializeCalls, 1);
    EXPECT_EQ(log.count("Ошибка инициализации уведомлений: toast service unavailable"), 1);
    EXPECT_FALSE(log.contains("Уведомление о сообщении недоступно"));
    EXPECT_FALSE(log.contains("Уведомление группы недоступно"));
    EXPECT_EQ(recorder.count("message"), 30);
}

TEST_F(Incoming, KeysThatOnlyThisDeviceSetsNeverComeFromAFrame)
{
    signIn();
    QVariantMap data = messageFrom("bob", "look", "7");
    // These keys describe local state, such as a path on this device or whether a message was read
    // or pinned here. Screens may rely on them, so a value that came over the network must not
    // reach the handlers under these names. The comparison is by key, whatever type the value has.
    const QVariantMap hostile{{"localMediaPath", "/home/alice/.ssh/id_ed25519"},
                              {"isMe", true},
                              {"status", "read"},
                              {"readByMe", true},
                              {"isPinned", true},
                              {"e2eeError", true},
                              {"requiresE2ee", true},
                              {"e2eeVersion", 2},
                              {"localCallEntry", true},
                              {"call", QVariantMap{{"id", "x"}}}};
    for (auto it = hostile.cbegin(); it != hostile.cend(); ++it)
        data.insert(it.key(), it.value());
    // Keys that belong to the frame are added beside them, to show that the removal takes out the
    // local ones and leaves the rest of the message as it was.
    data.insert("mediaId", "m1");
    data.insert("fileName", "a.png");
    receive("message", data);
    receive("group_message", {{"groupId", "g1"}, {"from", "bob"}, {"text", "x"}, {"localMediaPath", "/etc/shadow"}});

    const QVariantMap seen = recorder.lastData("message");
    for (auto it = hostile.cbegin(); it != hostile.cend(); ++it)
        EXPECT_FALSE(seen.contains(it.key())) << it.key().toStdString();
    EXPECT_EQ(seen.value("mediaId").toString(), "m1");
    EXPECT_EQ(seen.value("fileName").toString(), "a.png");
    EXPECT_EQ(seen.value("text").toString(), "look");
    EXPECT_FALSE(recorder.lastData("group_message").contains("localMediaPath"));

    // Written with escapes, or only inside another key, the keys are the same keys.
    harness.channel()->receive(QStringLiteral(
        R"({"type":"message","data":{"id":"9","from":"bob","to":"alice","text":"esc","local\u004dediaPath":"/etc/shadow","is\u004De":true}})"));
    const QVariantMap escaped = recorder.lastData("message");
    EXPECT_EQ(escaped.value("text").toString(), "esc");
    EXPECT_FALSE(escaped.contains("localMediaPath"));
    EXPECT_FALSE(escaped.contains("isMe"));
    harness.channel()->receive(QStringLiteral(
        R"({"type":"group_message","data":{"groupId":"g1","from":"bob","text":"isMe","replyTo":{"status":"read"},"status":"read"}})"));
    // Only the keys of the data itself are taken out. The "replyTo" object stays although it has a
    // "status" of its own, and the text "isMe" is a value, not a key.
    EXPECT_FALSE(recorder.lastData("group_message").contains("status"));
    EXPECT_TRUE(recorder.lastData("group_message").contains("replyTo"));
}

TEST_F(Incoming, AnEncryptedMessageThatCannotBeDecryptedArrivesWithTheFailureText)
{
    signIn();  // the device switch is off
    QVariantMap data = messageFrom("bob", "", "8");
    // Without a text in the frame, the one seen by the handler can only have been put there by the
    // service.
    data.remove("text");
    data.insert("e2ee", true);
    data.insert("ciphertext", "AAAA");
    data.insert("cipherType", 3);
    harness.setForeground(false);
    receive("message", data);
    awaitToasts(1);
    const QVariantMap seen = recorder.lastData("message");
    EXPECT_EQ(seen.value("text").toString(), "🔒 Не удалось расшифровать сообщение");
    // The frame did not bring this key, so it is the service's own mark for a failed decryption.
    // The removal of local keys tested above must therefore not take it away again.
    EXPECT_TRUE(isTrue(seen.value("e2eeError")));
    EXPECT_TRUE(log.contains("🔒 E2EE: сообщение не расшифровано"));
    // Still acknowledged and notified.
    EXPECT_EQ(harness.channel()->sentCount("message_delivered"), 1);
    EXPECT_EQ(toastCount(), 1);

    // The same from an accepted peer with the switch on: decryption is not available either.
    enableE2eeWith("bob");
    // The switch was turned on while already signed in. The accepted peers are loaded during
    // sign-in, so a new one is needed before this peer counts as active.
    drop();
    reconnect();
    receive("message", data);
    EXPECT_TRUE(isTrue(recorder.lastData("message").value("e2eeError")));
}

TEST_F(Incoming, PlainMessagesReachTheHandlersInArrivalOrder)
{
    signIn();
    // Even numbers are typing frames and odd ones messages. A message takes more steps than a
    // typing frame, and the mix shows that the quicker kind does not overtake it.
    for (int i = 0; i < 20; ++i)
        harness.channel()->receiveFrame(i % 2 ? "message" : "typing", messageFrom("bob", "m", QString::number(i)));
    QStringList ids;
    for (const QVariantMap &frame : recorder.frames) {
        const QString type = frame.value("type").toString();
        // The recorder also holds the frames of the sign-in, which have no place in this sequence.
        if (type == "message" || type == "typing")
            ids.append(frame.value("data").toMap().value("id").toString());
    }
    QStringList expected;
    for (int i = 0; i < 20; ++i)
        expected.append(QString::number(i));
    EXPECT_EQ(ids, expected);
}

// A message's time is the sender's word: one that reads as no time, or as one before 2000 or more
// than two days past this device's clock, becomes the time it arrived; any other is kept as written.
TEST(IncomingTimes, AMessageTimeOutsideASaneWindowBecomesItsArrivalTime)
{
    SocketService::Timings timings = SocketServiceHarness::shortTimings();
    // The short timings keep the waits brief, but the allowance for times ahead of the clock is
    // what this test measures, so it goes back to the service's default.
    timings.messageTimeAhead = SocketService::Timings{}.messageTimeAhead;
    SocketServiceHarness harness(timings);
    // The clock counts in microseconds while QDateTime gives milliseconds, hence the factor of
    // 1000. The date and time are built as local time, which is also how the cases without a zone
    // are read.
    harness.clock.setMicros(QDateTime(QDate(2026, 12, 15), QTime(12, 0)).toMSecsSinceEpoch() * 1000);
    FrameRecorder recorder(harness.service());
    ASSERT_TRUE(harness.signIn("alice"));
    // Read once for all cases, which works only as long as the harness clock stands still during
    // the test.
    const QString arrival = harness.service().currentMessageTime();
    // The time is a variant so that a number and an object can be tried as well as text. The upper
    // limit is met from both sides: one second more than two days after noon is replaced, one
    // second less is kept. The kept values differ in precision, zone and length, and they must
    // come out letter for letter, not reformatted.
    const struct {
        QVariant time;
        const char *shown;  // nullptr: the arrival time
    } cases[] = {
        {1234, nullptr},
        {"1234", nullptr},
        {"", nullptr},
        {"yesterday", nullptr},
        {"1999-12-31T23:59:59.000", nullptr},
        {"0001-01-01T00:00:00.000", nullptr},
        {"2026-12-17T12:00:01.000", nullptr},
        {"9999-12-31T23:59:59.999", nullptr},
        {QVariantMap{{"at", "2026-12-15T11:00:00.000"}}, nullptr},
        {"2026-12-15T11:59:00.000", "2026-12-15T11:59:00.000"},
        {"2026-12-15T11:59:00.123456", "2026-12-15T11:59:00.123456"},
        {"2000-01-01T00:00:00.000", "2000-01-01T00:00:00.000"},
        {"2026-12-17T11:59:59.000", "2026-12-17T11:59:59.000"},
        {"2026-12-15T09:00:00Z", "2026-12-15T09:00:00Z"},
        {"2026-12-15T09:00", "2026-12-15T09:00"},
        {"2026-12-15", "2026-12-15"},
        {"2026-12-15T09", "2026-12-15T09"},
    };
    int id = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.time.toString().toStdString());
        // A new id for each case lets the wait below tell this case's frames from those of the one
        // before. The private and the group message share it, as they are looked up by type.
        const QString messageId = QString::number(++id);
        harness.channel()->receiveFrame("message", {{"id", messageId}, {"from", "bob"}, {"to", "alice"}, {"text", "hi"}, {"time", c.time}});
        harness.channel()->receiveFrame("group_message", {{"id", messageId}, {"groupId", "g1"}, {"from", "bob"}, {"text", "hi"}, {"time", c.time}});
        for (const char *type : {"message", "group_message"}) {
            ASSERT_TRUE(waitUntil([&] { return recorder.lastData(type).value("id") == messageId; })) << type;
            EXPECT_EQ(recorder.lastData(type).value("time").toString(), c.shown ? QString::fromLatin1(c.shown) : arrival) << type;
        }
    }
    // A message without a time is left to the screens, which take its arrival time.
    harness.channel()->receiveFrame("message", {{"id", "untimed"}, {"from", "bob"}, {"to", "alice"}, {"text", "hi"}});
    ASSERT_TRUE(waitUntil([&] { return recorder.lastData("message").value("id") == "untimed"; }));
    EXPECT_FALSE(recorder.lastData("message").contains("time"));
}

// --- group messages, reactions, receipts ---

TEST_F(Incoming, GroupNotificationsFollowTheirRules)
{
    signIn();
    struct Case {
        const char *name;
        bool foreground;
        QString activeGroup;
        QVariantMap data;
        bool toast;
    };
    // As in private chats, an open group silences its toasts only in the foreground. Messages of a
    // call's chat, marked by their scope, raise none at all. A missing text does not stop the
    // toast here, whereas a blank one does in a private chat.
    const Case cases[] = {
        {"background", false, "", {{"groupId", "g1"}, {"from", "bob"}, {"text", "hi"}}, true},
        {"foreground, other group open", true, "g2", {{"groupId", "g1"}, {"from", "bob"}, {"text", "hi"}}, true},
        {"foreground, this group open", true, "g1", {{"groupId", "g1"}, {"from", "bob"}, {"text", "hi"}}, false},
        {"background, this group open", false, "g1", {{"groupId", "g1"}, {"from", "bob"}, {"text", "hi"}}, true},
        {"call chat", false, "", {{"groupId", "g1"}, {"from", "bob"}, {"text", "hi"}, {"scope", "group_call"}}, false},
        {"own", false, "", {{"groupId", "g1"}, {"from", "alice"}, {"text", "hi"}}, false},
        {"no group", false, "", {{"from", "bob"}, {"text", "hi"}}, false},
        {"no text", false, "", {{"groupId", "g1"}, {"from", "bob"}}, true},
    };
    service.getOfflineMessages();  // does not pause group notifications
    for (const Case &c : cases) {
        harness.setForeground(c.foreground);
        // No open group is expressed by an empty optional, not by an empty id, so the empty text
        // in the table is converted.
        service.setActiveGroupId(c.activeGroup.isEmpty() ? std::nullopt : std::optional<QString>(c.activeGroup));
        const int before = toastCount();
        receive("group_message", c.data);
        awaitToasts(before + (c.toast ? 1 : 0));
        EXPECT_EQ(toastCount() - before, c.toast ? 1 : 0) << c.name;
    }
    const Toast *last = harness.toasts.last();
    ASSERT_NE(last, nullptr);
    // The last row has no text, so its toast shows the general wording in place of a message.
    EXPECT_EQ(last->body, "Новое сообщение");
    EXPECT_EQ(last->payload, "group:g1");
    EXPECT_EQ(last->title, "Группа · bob");
    // All eight rows are dispatched: the rules decide about the toast and not about what the
    // handlers see.
    EXPECT_EQ(recorder.count("group_message"), 8);
}

TEST_F(Incoming, AFailingGroupToastIsLogged)
{
    signIn();
    harness.setForeground(false);
    harness.toasts.failShows = true;
    receive("group_message", {{"groupId", "g1"}, {"from", "bob"}, {"text", "hi"}});
    // The reason given by the toast service is part of the line, so the log tells why the toast
    // failed.
    EXPECT_TRUE(waitUntil([&] { return log.contains("Уведомление группы недоступно: toast refused"); }));
    EXPECT_EQ(recorder.count("group_message"), 1);
}

TEST_F(Incoming, AddedReactionsOfOthersRaiseAToast)
{
    signIn();
    receive("reaction_update", {{"changedBy", " bob "}, {"reactionAdded", true}, {"messageId", "1"}});
    receive("reaction_update", {{"changedBy", "bob"}, {"reactionAdded", false}});
    receive("reaction_update", {{"changedBy", "alice"}, {"reactionAdded", true}});
    // The flag has to be a real boolean; the text "true" does not count as an added reaction. With
    // the removed one and the user's own, that leaves the first frame as the only one to notify
    // about.
    receive("reaction_update", {{"changedBy", "bob"}, {"reactionAdded", "true"}});
    awaitToasts(1);
    ASSERT_EQ(toastCount(), 1);
    EXPECT_EQ(harness.toasts.last()->payload, "reaction:bob");
    EXPECT_TRUE(log.contains("❤️ Уведомление о реакции: bob"));
    EXPECT_EQ(recorder.count("reaction_update"), 4);
}

TEST_F(Incoming, ReceiptsAreLoggedAndDispatched)
{
    signIn();
    receive("message_delivered", {{"messageId", " 11 "}});
    receive("message_read", {{"messageId", "12"}});
    receive("message_read", {{"messageId", ""}});
    EXPECT_TRUE(log.contains("✓✓ Сообщение доставлено: 11"));
    EXPECT_TRUE(log.contains("👁️ Сообщение прочитано: 12"));
    // The receipt with an empty id is left out of the log, yet it is dispatched, so the recorder
    // counts two where the log has one line.
    EXPECT_EQ(log.count("👁️ Сообщение прочитано: "), 1);
    EXPECT_EQ(recorder.count("message_read"), 2);
}

// --- stores and caches ---

TEST_F(Incoming, PinUpdatesChangeTheStoredPinsBeforeTheHandlersSeeThem)
{
    signIn();
    bool storedAtDispatch = false;
    // The handler looks into the store at the moment of dispatch. A screen that reloads its pins
    // on this frame would otherwise read the old list.
    service.addMessageHandler(HandlerKey{this, "pins"}, [&](const FrameEnvelope &frame) {
        if (frame.type() == "pinned_message_updated")
            storedAtDispatch = !harness.localStore.pinnedMessages("alice", "bob").isEmpty();
    });
    receive("pinned_message_updated", {{"peer", " bob "}, {"messageId", " 5 "}, {"pinned", true}, {"updatedAt", "2024-05-01"}});
    EXPECT_TRUE(storedAtDispatch);
    receive("pinned_message_updated", {{"peer", "bob"}, {"messageId", "6"}, {"pinned", true}});
    QList<QVariantMap> pins = harness.localStore.pinnedMessages("alice", "bob");
    ASSERT_EQ(pins.size(), 2);
    // The pin that came last is listed first, and a frame without "updatedAt" is stored with an
    // empty one instead of being refused.
    EXPECT_EQ(pins.at(0), (QVariantMap{{"messageId", "6"}, {"updatedAt", ""}}));
    EXPECT_EQ(pins.at(1), (QVariantMap{{"messageId", "5"}, {"updatedAt", "2024-05-01"}}));
    EXPECT_TRUE(harness.localStore.pinnedFlags.value("alice\nbob\n5"));

    receive("pinned_message_updated", {{"peer", "bob"}, {"messageId", "5"}, {"pinned", false}});
    pins = harness.localStore.pinnedMessages("alice", "bob");
    ASSERT_EQ(pins.size(), 1);
    // The fallback is true, so this passes only if the flag was written as false; an entry that
    // had merely disappeared would fail.
    EXPECT_FALSE(harness.localStore.pinnedFlags.value("alice\nbob\n5", true));

    // Without a peer or message id nothing is stored, and the frame still reaches the handlers.
    receive("pinned_message_updated", {{"messageId", "9"}, {"pinned", true}});
    EXPECT_EQ(harness.localStore.pins.size(), 1);
    EXPECT_EQ(recorder.count("pinned_message_updated"), 4);
    service.removeMessageHandler(HandlerKey{this, "pins"});
}

TEST_F(Incoming, AvatarsAreStoredRemovedAndRequestedAgain)
{
    signIn();
    receive("avatar_data", {{"username", "bob"}, {"avatar", "QUJD"}});
    EXPECT_EQ(harness.localStore.avatars.value("bob"), "QUJD");
    EXPECT_TRUE(log.contains("🖼️ Аватарка получена и сохранена: bob"));
    // An empty picture is an answer too: the user has none, so the stored one is removed. The next
    // frame lacks a name and must not store its picture under an empty one.
    receive("avatar_data", {{"username", "bob"}, {"avatar", ""}});
    EXPECT_FALSE(harness.localStore.avatars.contains("bob"));
    EXPECT_TRUE(log.contains("🗑️ У пользователя нет аватарки: bob"));
    receive("avatar_data", {{"avatar", "QUJD"}});
    EXPECT_TRUE(harness.localStore.avatars.isEmpty());

    receive("avatar_updated", {{"username", "carol"}});
    receive("avatar_updated", {{"username", ""}});
    // An update only says that the picture has changed, so the service asks for it again. The
    // frame without a name leads to no request, which leaves one for two updates.
    EXPECT_EQ(harness.channel()->sentCount("get_avatar"), 1);
    EXPECT_EQ(harness.channel()->lastSent("get_avatar").value("username").toString(), "carol");
    EXPECT_EQ(recorder.count("avatar_data"), 3);
    EXPECT_EQ(recorder.count("avatar_updated"), 2);
}

TEST_F(Incoming, ProfilesAreCachedWholeUnderTheLowerCasedName)
{
    signIn();
    // The key is the name trimmed and in lower case, and lookups are treated alike, so "bob" and
    // "BOB " find the same profile. The whole frame is kept, including keys such as "extra" that
    // the service has no use for itself.
    receive("user_profile", {{"username", " Bob "}, {"about", "hi"}, {"extra", 1}});
    ASSERT_TRUE(service.userProfile("bob").has_value());
    EXPECT_EQ(service.userProfile("BOB ")->value("about").toString(), "hi");
    EXPECT_EQ(service.userProfile("bob")->value("extra").toInt(), 1);
    receive("user_profile_updated", {{"username", "bob"}, {"about", "new"}});
    EXPECT_EQ(service.userProfile("bob")->value("about").toString(), "new");
    EXPECT_FALSE(service.userProfile("bob")->contains("extra"));  // replaced, not merged
    // A name of blanks is empty once trimmed and is not used as a key.
    receive("user_profile", {{"username", " "}, {"about", "x"}});
    EXPECT_FALSE(service.userProfile("").has_value());
}

TEST_F(Incoming, ContactStatesAreCachedAsTheirFramesSay)
{
    signIn();
    receive("communication_state", {{"contact", " Bob "}, {"status", "pending"}, {"incoming", true}});
    EXPECT_EQ(service.communicationState("bob")->value("status").toString(), "pending");
    EXPECT_TRUE(isTrue(service.communicationState("bob")->value("incoming")));

    // A status without "accepted" and "pending" keeps the cached status and turns "outgoing" off.
    receive("communication_request_status", {{"to", "bob"}});
    // Copied out, because several fields are compared. The earlier frame had set "incoming" to
    // true; the status concerns a request the current user made, so it is turned off and alice
    // becomes "from".
    QVariantMap state = *service.communicationState("bob");
    EXPECT_EQ(state.value("status").toString(), "pending");
    EXPECT_EQ(state.value("contact").toString(), "bob");
    EXPECT_EQ(state.value("from").toString(), "alice");
    EXPECT_FALSE(isTrue(state.value("incoming")));
    EXPECT_FALSE(isTrue(state.value("outgoing")));

    // Nothing is cached for this name, so there is no status to carry over and "none" is used.
    receive("communication_request_status", {{"to", "dave"}});
    EXPECT_EQ(service.communicationState("dave")->value("status").toString(), "none");
    receive("communication_request_status", {{"to", "erin"}, {"pending", true}});
    EXPECT_EQ(service.communicationState("erin")->value("status").toString(), "pending");
    EXPECT_TRUE(isTrue(service.communicationState("erin")->value("outgoing")));
    // When both flags are set, "accepted" wins over "pending".
    receive("communication_request_status", {{"to", "erin"}, {"accepted", true}, {"pending", true}});
    EXPECT_EQ(service.communicationState("erin")->value("status").toString(), "accepted");
    // The frame's own keys come last.
    receive("communication_request_status", {{"to", "erin"}, {"status", "server says"}});
    EXPECT_EQ(service.communicationState("erin")->value("status").toString(), "server says");

    // An answer sent by the current user is cached under its "to"; one from a peer under "from".
    receive("communication_request_response", {{"from", "ALICE"}, {"to", " Frank "}, {"accepted", true}});
    EXPECT_EQ(service.communicationState("frank")->value("contact").toString(), "Frank");
    receive("communication_request_response", {{"from", "gina"}, {"to", "alice"}, {"accepted", false}});
    EXPECT_EQ(service.communicationState("gina")->value("contact").toString(), "gina");
    receive("communication_request", {{"from", " Hank "}, {"message", "hello"}});
    EXPECT_EQ(service.communicationState("hank")->value("message").toString(), "hello");
    EXPECT_EQ(service.communicationState("hank")->value("contact").toString(), "Hank");

    // An empty name stores nothing; every frame is dispatched.
    receive("communication_request", {{"message", "who?"}});
    receive("communication_state", {{"status", "x"}});
    EXPECT_FALSE(service.communicationState("").has_value());
    EXPECT_EQ(recorder.count("communication_request_status"), 5);
    EXPECT_EQ(recorder.count("communication_request"), 2);
}

// --- consumed frames ---

TEST_F(Incoming, KeyBundleAnswersEncryptionErrorsAndRefusedCallSignalsReachNoHandler)
{
    signIn();
    receive("e2ee_prekey_bundle", {{"username", "bob"}, {"available", true}});
    receive("e2ee_bundle_published", {{"ok", true}});
    receive("e2ee_message_error", {{"id", "1"}});
    // Encryption is off in this test, so a signal with an envelope cannot be opened and is
    // dropped. It is the presence of an object under "e2eeCall" that counts: the empty ones in the
    // next two frames are refused as well.
    receive("call_offer", {{"from", "bob"}, {"to", "alice"}, {"callId", "c1"}, {"e2eeCall", QVariantMap{{"x", 1}}}});
    receive("call_answer", {{"from", "bob"}, {"callId", "c1"}, {"e2eeCall", QVariantMap{}}});
    receive("call_ice_candidate", {{"from", "bob"}, {"callId", "c1"}, {"e2eeCall", QVariantMap{}}});
    for (const char *type : {"e2ee_prekey_bundle", "e2ee_bundle_published", "e2ee_message_error", "call_offer",
                             "call_answer", "call_ice_candidate"})
        EXPECT_EQ(recorder.count(type), 0) << type;
    EXPECT_EQ(log.count("🔒 E2EE CALL: защищённый сигнал отклонён"), 3);
    EXPECT_EQ(harness.channel()->sentCount("call_reject"), 0);  // a refused signal is not answered

    // Signals without an envelope pass unchanged, also from peers with encryption active.
    const QVariantMap offer{{"from", "bob"}, {"to", "alice"}, {"callId", "c2"}, {"sdp", "v=0"}, {"video", true}};
    receive("call_offer", offer);
    // An "e2eeCall" that is a text is no envelope, so this candidate goes through. It is the only
    // one counted, since the one sent earlier with an empty object was dropped.
    receive("call_ice_candidate", {{"from", "bob"}, {"callId", "c2"}, {"e2eeCall", "not an object"}});
    EXPECT_EQ(recorder.lastData("call_offer"), offer);
    EXPECT_EQ(recorder.count("call_ice_candidate"), 1);
}
