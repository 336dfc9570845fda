// The encryption glue of the connection service on fakes: the bundle publication and its shared
// wait, peers' bundle requests, encrypted private messages both ways, protected call signals, the
// invitations and their answers, and the device switch. Plaintext never reaches the wire.
#include "messaging_fixture.h"

#include "base/pending_reply.h"
#include "base/values.h"
#include <signal/signal_protocol.h>

using namespace quelto;
using namespace quelto::test;

namespace {

const QString kSecret = QStringLiteral("тайна за семью печатями");

class E2ee : public MessagingFixture {
public:
    // Reached from the tables of cases below.
    using MessagingFixture::answerBundleRequest;
    using MessagingFixture::harness;
    using MessagingFixture::receive;
    using MessagingFixture::sentData;

protected:
    // An encrypted private message from `from` to alice, as the server relays it.
    QVariantMap sealedMessage(const QString &id, const QString &from = QStringLiteral("bob"), int cipherType = 1,
                              QVariantMap inner = {})
    {
        QVariantMap payload{{"id", id}, {"from", from}, {"to", "alice"}, {"text", kSecret}, {"time", "t1"}};
        writeOverMap(payload, inner);
        QVariantMap data{{"id", id}, {"from", from}, {"to", "alice"}, {"time", "t1"}};
        writeOverMap(data, FakeSignalSessions::seal(from, "alice", payload, cipherType));
        return data;
    }

    // An encrypted call signal from bob to alice.
    QVariantMap sealedSignal(const QString &type, QVariantMap inner = {})
    {
        QVariantMap plain{{"kind", type}, {"callId", "c1"}, {"from", "bob"}, {"to", "alice"}, {"sdp", "v=0 secret-sdp"}};
        writeOverMap(plain, inner);
        return {{"from", "bob"}, {"to", "alice"}, {"callId", "c1"}, {"e2eeCall", FakeSignalSessions::seal("bob", "alice", plain)}};
    }

    bool run(QCoro::Task<bool> task) { return runTask(std::move(task), 30000); }
};

}  // namespace

// --- bundle publication ---

TEST_F(E2ee, TheSignInPublishesTheBundleAndOnlyAnAcceptedOneIsReady)
{
    struct Case {
        const char *name;
        std::function<void(E2ee &)> answer;
        const char *cause;
    };
    const Case cases[] = {
        {"accepted", [](E2ee &t) { t.receive("e2ee_bundle_published", {{"ok", true}}); }, nullptr},
        {"rejected", [](E2ee &t) { t.receive("e2ee_bundle_published", {{"ok", false}}); }, "E2EE bundle rejected"},
        {"no answer", [](E2ee &) {}, "E2EE bundle rejected: no answer"},
        {"connection lost", [](E2ee &t) { t.harness.channel()->end(); }, "E2EE bundle rejected: connection lost"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        E2ee &t = *this;
        recorder.frames.clear();
        log.clear();
        if (service.isConnected())
            drop();
        enableE2eeWith("bob");
        reconnect();
        const int published = static_cast<int>(sentData("e2ee_publish_bundle").size());
        ASSERT_GE(published, 1);
        EXPECT_EQ(harness.signal.user, "alice");
        // The handlers see the sign-in only after the publication has ended.
        EXPECT_EQ(recorder.count("login_success"), 0);
        c.answer(t);
        ASSERT_TRUE(waitUntil([&] { return recorder.count("login_success") == 1; }));
        if (!c.cause) {
            EXPECT_TRUE(log.contains("🔐 Signal E2EE готов"));
            EXPECT_EQ(recorder.count("e2ee_status"), 0);
        } else {
            EXPECT_TRUE(log.contains(QStringLiteral("🔒 E2EE не удалось подготовить: ") + c.cause));
            ASSERT_EQ(recorder.count("e2ee_status"), 1);
            const QVariantMap status = recorder.lastData("e2ee_status");
            EXPECT_FALSE(isTrue(status.value("ready")));
            EXPECT_EQ(status.value("reason").toString(), "Не удалось подготовить E2EE");
            // A failed publication leaves the switch on.
            EXPECT_TRUE(service.isE2eeEnabled());
        }
    }
}

TEST_F(E2ee, AKeyringThatCannotBeReadSaysSoAndPublishesNoNewKeys)
{
    harness.signal.initializeFailure = QStringLiteral("The protected store could not read a value: the keyring is locked.");
    harness.signal.initializeFailsInTheKeyring = true;
    enableE2eeWith("bob");
    signIn();
    ASSERT_TRUE(waitUntil([&] { return recorder.count("e2ee_status") == 1; }));
    EXPECT_FALSE(isTrue(recorder.lastData("e2ee_status").value("ready")));
    EXPECT_TRUE(recorder.lastData("e2ee_status").value("reason").toString().contains("хранилище ключей заблокировано"));
    EXPECT_EQ(harness.signal.bundlesCreated, 0);
    EXPECT_TRUE(sentData("e2ee_publish_bundle").isEmpty());
}

TEST_F(E2ee, APublicationInFlightIsSharedInsteadOfBeingCutShort)
{
    enableE2eeWith("bob");
    signIn();
    ASSERT_EQ(sentData("e2ee_publish_bundle").size(), 1);
    // A pre-key message arrives while the sign-in's publication is awaited: its republication
    // joins the one on the wire.
    receive("message", sealedMessage("p1", "bob", 3));
    ASSERT_TRUE(waitUntil([&] { return recorder.count("message") == 1; }));
    EXPECT_FALSE(isTrue(recorder.lastData("message").value("e2eeError")));
    spinFor(50);
    EXPECT_EQ(sentData("e2ee_publish_bundle").size(), 1);

    receive("e2ee_bundle_published", {{"ok", true}});
    ASSERT_TRUE(waitUntil([&] { return recorder.count("login_success") == 1; }));
    spinFor(50);
    EXPECT_FALSE(log.contains("E2EE bundle rejected"));
    EXPECT_EQ(recorder.count("e2ee_status"), 0);

    // Once it has ended, the next pre-key message publishes again.
    receive("message", sealedMessage("p2", "bob", 3));
    ASSERT_TRUE(waitUntil([&] { return sentData("e2ee_publish_bundle").size() == 2; }));
    receive("e2ee_bundle_published", {{"ok", true}});
    ASSERT_TRUE(waitUntil([&] { return log.count("🔐 Signal E2EE готов") == 2; }));
}

TEST_F(E2ee, TurningEncryptionOnPublishesFirstAndAFailureLeavesTheSwitchOff)
{
    signIn();
    // The server does not take the frame.
    harness.channel()->acceptSends = false;
    EXPECT_FALSE(run(service.setE2eeEnabled(true)));
    EXPECT_TRUE(log.contains("🔒 E2EE не удалось подготовить: E2EE server unavailable"));
    EXPECT_FALSE(service.isE2eeEnabled());
    EXPECT_FALSE(runTask(harness.e2eeSettings->isEnabled()));

    // The keys cannot be opened.
    harness.channel()->acceptSends = true;
    harness.signal.initializeFailure = QStringLiteral("keychain locked");
    EXPECT_FALSE(run(service.setE2eeEnabled(true)));
    EXPECT_TRUE(log.contains("🔒 E2EE не удалось подготовить: keychain locked"));
    EXPECT_FALSE(service.isE2eeEnabled());

    harness.signal.initializeFailure.reset();
    auto task = service.setE2eeEnabled(true);
    acceptBundlePublication();
    EXPECT_TRUE(run(std::move(task)));
    EXPECT_TRUE(service.isE2eeEnabled());
    EXPECT_TRUE(runTask(harness.e2eeSettings->isEnabled()));

    // While disconnected the switch only changes the setting; the next sign-in publishes.
    drop();
    EXPECT_TRUE(run(service.setE2eeEnabled(false)));
    EXPECT_TRUE(run(service.setE2eeEnabled(true)));
    EXPECT_EQ(sentData("e2ee_publish_bundle").size(), 1);  // a refused frame is not on the wire
}

TEST_F(E2ee, AServerShortOfTheOwnPreKeysGetsAFreshStockOnce)
{
    enableE2eeWith("bob");
    signInWithE2ee();
    ASSERT_EQ(sentData("e2ee_publish_bundle").size(), 1);
    log.clear();

    // The server's notice carries no "ok": it renews and publishes, it answers no publication.
    receive("e2ee_bundle_published", {{"refill", true}, {"preKeys", 3}, {"kyberPreKeys", 3}});
    ASSERT_TRUE(waitUntil([&] { return sentData("e2ee_publish_bundle").size() == 2; }));
    EXPECT_EQ(harness.signal.renewals, 1);
    // Notices while the renewal is on its way, and the answer to its publication that still
    // speaks of the old stock, renew nothing more.
    receive("e2ee_bundle_published", {{"refill", true}});
    receive("e2ee_bundle_published", {{"ok", true}, {"refill", true}});
    ASSERT_TRUE(waitUntil([&] { return log.contains("🔐 Signal E2EE готов"); }));
    spinFor(100);
    EXPECT_EQ(harness.signal.renewals, 1);
    EXPECT_EQ(sentData("e2ee_publish_bundle").size(), 2);

    // A later notice renews again; with encryption off one does nothing.
    log.clear();
    receive("e2ee_bundle_published", {{"refill", true}});
    acceptBundlePublication(3);
    ASSERT_TRUE(waitUntil([&] { return log.contains("🔐 Signal E2EE готов"); }));
    EXPECT_EQ(harness.signal.renewals, 2);
    EXPECT_TRUE(run(service.setE2eeEnabled(false)));
    receive("e2ee_bundle_published", {{"refill", true}});
    spinFor(100);
    EXPECT_EQ(harness.signal.renewals, 2);
    EXPECT_EQ(sentData("e2ee_publish_bundle").size(), 3);
}

// --- encrypted private messages ---

TEST_F(E2ee, TheFirstMessageToANewPeerFetchesItsBundleAndTravelsSealed)
{
    enableE2eeWith("bob");
    signInWithE2ee();
    const QString first = service.sendMessage("bob", kSecret);
    const QString second = service.sendMessage("bob", kSecret + "!");
    // Two messages in quick succession share one bundle request.
    answerBundleRequest("bob", true);
    ASSERT_TRUE(waitUntil([&] { return sentData("e2ee_message").size() == 2; }));
    EXPECT_EQ(sentData("e2ee_get_bundle").size(), 1);
    EXPECT_EQ(sentData("e2ee_get_bundle").first().value("username").toString(), "bob");
    EXPECT_EQ(harness.signal.processedBundles.value("bob").value("identityKey").toString(), "ik-bob");

    const QJsonObject wire = sentData("e2ee_message").first();
    EXPECT_EQ(wire.value("id").toString(), first);
    EXPECT_EQ(wire.value("to").toString(), "bob");
    EXPECT_FALSE(wire.value("time").toString().isEmpty());
    EXPECT_TRUE(wire.value("e2ee").toBool());
    EXPECT_EQ(wire.value("e2eeVersion").toInt(), 2);
    EXPECT_EQ(wire.value("e2eeProtocol").toString(), "signal");
    EXPECT_EQ(wire.value("cipherType").toInt(), 3);  // the first one is a pre-key message
    EXPECT_EQ(sentData("e2ee_message").at(1).value("cipherType").toInt(), 1);
    EXPECT_FALSE(wire.contains("text"));
    EXPECT_FALSE(anySentTextContains(kSecret));
    EXPECT_TRUE(sentData("message").isEmpty());

    // The sealed content is what the peer needs to show the message, from the signed-in user.
    harness.signal.user = "bob";
    const QVariantMap inner = runTask(harness.signal.decrypt("alice", jsonToMap(wire)));
    EXPECT_EQ(inner.value("id").toString(), first);
    EXPECT_EQ(inner.value("from").toString(), "alice");
    EXPECT_EQ(inner.value("to").toString(), "bob");
    EXPECT_EQ(inner.value("text").toString(), kSecret);
    EXPECT_FALSE(inner.contains("status"));
    EXPECT_FALSE(inner.contains("isMe"));
    EXPECT_FALSE(inner.contains("requiresE2ee"));

    // The server's acknowledgements end both sends.
    receive("message_sent", {{"id", first}, {"e2ee", true}});
    receive("message_sent", {{"id", second}, {"e2ee", true}});
    EXPECT_TRUE(outbox().isEmpty());
    EXPECT_EQ(recorder.lastData("outbox_sent").value("text").toString(), kSecret + "!");
}

TEST_F(E2ee, EveryFailedEncryptedSendShowsOneTextAndLogsItsCause)
{
    struct Case {
        const char *name;
        std::function<void(E2ee &)> play;
        QString cause;
    };
    const Case cases[] = {
        {"no keys on the server", [](E2ee &t) { t.answerBundleRequest("bob", false); },
         "Пользователь ещё не включил E2EE"},
        {"no answer", [](E2ee &) {}, "E2EE key request timed out"},
        {"unusable bundle",
         [](E2ee &t) {
             t.harness.signal.bundleFailure = QStringLiteral("Invalid E2EE key id");
             t.answerBundleRequest("bob", true);
         },
         "Invalid E2EE key id"},
        {"connection lost",
         [](E2ee &t) {
             ASSERT_TRUE(waitUntil([&] { return t.sentData("e2ee_get_bundle").size() == 1; }));
             t.harness.channel()->end();
         },
         "Соединение с сервером потеряно"},
        {"encryption refused",
         [](E2ee &t) {
             t.harness.signal.sessions.insert("bob");
             t.harness.signal.encryptFailure = QStringLiteral("untrusted identity");
         },
         "Signal protocol error: untrusted identity"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        E2ee &t = *this;
        harness.signal = FakeSignalSessions{};
        harness.localStore.outbox.clear();
        for (const auto &channel : harness.transport.channels)
            channel->sent.clear();
        if (service.isConnected())
            drop();
        enableE2eeWith("bob");
        reconnect();
        acceptBundlePublication();
        ASSERT_TRUE(waitUntil([&] { return recorder.count("login_success") >= 1; }));
        recorder.frames.clear();
        log.clear();
        // The encryption failure must be set before the send.
        if (QString(c.name) == "encryption refused")
            c.play(t);
        const QString id = service.sendMessage("bob", kSecret);
        if (QString(c.name) != "encryption refused")
            c.play(t);
        ASSERT_TRUE(waitUntil([&] { return recorder.count("outbox_failed") == 1; }));
        const QVariantMap failed = recorder.lastData("outbox_failed");
        EXPECT_EQ(failed.value("id").toString(), id);
        EXPECT_EQ(failed.value("status").toString(), "failed");
        EXPECT_EQ(failed.value("reason").toString(), "Контакт ещё не готов к защищённой переписке");
        EXPECT_TRUE(log.contains(QStringLiteral("🔒 E2EE: сообщение не отправлено: ") + c.cause)) << log.lines().join("\n").toStdString();
        EXPECT_FALSE(anySentTextContains(kSecret));
        if (c.cause != "Соединение с сервером потеряно") {
            EXPECT_EQ(outboxEntry(id).value("status").toString(), "failed");
        }
    }
}

TEST_F(E2ee, OneMessageIdIsSealedOnceWhileItsSendIsInFlight)
{
    enableE2eeWith("bob");
    signInWithE2ee();
    const QString id = service.sendMessage("bob", kSecret);
    ASSERT_TRUE(waitUntil([&] { return sentData("e2ee_get_bundle").size() == 1; }));
    // A second sign-in on the same connection flushes the outbox while the first send waits for
    // the bundle: the entry is not sealed a second time.
    receive("login_success", {{"username", "alice"}});
    acceptBundlePublication(2);
    ASSERT_TRUE(waitUntil([&] { return recorder.count("login_success") == 2; }));
    answerBundleRequest("bob", true);
    ASSERT_TRUE(waitUntil([&] { return sentData("e2ee_message").size() == 1; }));
    spinFor(50);
    EXPECT_EQ(sentData("e2ee_message").size(), 1);
    EXPECT_EQ(sentData("e2ee_get_bundle").size(), 1);
    EXPECT_EQ(harness.signal.encryptCalls, 2);  // the one without a session and the retry

    // After a connection loss the next flush sends it again, with the same id.
    drop();
    reconnect();
    acceptBundlePublication(3);
    ASSERT_TRUE(waitUntil([&] { return sentData("e2ee_message").size() == 2; }));
    EXPECT_EQ(sentData("e2ee_message").at(1).value("id").toString(), id);
}

// --- incoming encrypted messages ---

TEST_F(E2ee, AnIncomingEnvelopeOpensIntoTheMessageAndAPreKeyMessageRepublishes)
{
    enableE2eeWith("bob");
    signInWithE2ee();
    harness.setForeground(false);
    receive("message", sealedMessage("m1", "bob", 3, {{"replyTo", QVariantMap{{"id", "0"}, {"text", "q"}}}}));
    ASSERT_TRUE(waitUntil([&] { return recorder.count("message") == 1; }));
    const QVariantMap seen = recorder.lastData("message");
    EXPECT_EQ(seen.value("text").toString(), kSecret);
    EXPECT_TRUE(isTrue(seen.value("e2ee")));
    EXPECT_EQ(seen.value("e2eeVersion").toInt(), 2);
    EXPECT_FALSE(seen.contains("e2eeError"));
    EXPECT_EQ(seen.value("replyTo").toMap().value("text").toString(), "q");
    EXPECT_EQ(harness.channel()->sentCount("message_delivered"), 1);
    EXPECT_FALSE(log.contains(kSecret));
    // A pre-key message used one of the published keys: the bundle goes out again.
    ASSERT_TRUE(waitUntil([&] { return sentData("e2ee_publish_bundle").size() == 2; }));

    receive("message", sealedMessage("m2", "bob", 1));
    ASSERT_TRUE(waitUntil([&] { return recorder.count("message") == 2; }));
    spinFor(50);
    EXPECT_EQ(sentData("e2ee_publish_bundle").size(), 2);
}

TEST_F(E2ee, AnEnvelopeThatDoesNotMatchItsFrameOrWasChangedIsNotTrusted)
{
    enableE2eeWith("bob");
    signInWithE2ee();
    QVariantMap tampered = sealedMessage("t1");
    QString ciphertext = tampered.value("ciphertext").toString();
    ciphertext[4] = ciphertext[4] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    tampered.insert("ciphertext", ciphertext);
    QVariantMap fromSomeoneElse = sealedMessage("t5");
    fromSomeoneElse.insert("from", "carol");  // carol is not an accepted peer
    const std::pair<const char *, QVariantMap> cases[] = {
        {"other id", sealedMessage("t2", "bob", 1, {{"id", "other"}})},
        {"other sender", sealedMessage("t3", "bob", 1, {{"from", "mallory"}})},
        {"other recipient", sealedMessage("t4", "bob", 1, {{"to", "carol"}})},
        {"changed ciphertext", tampered},
        {"sender without encryption", fromSomeoneElse},
    };
    int count = 0;
    for (const auto &[name, data] : cases) {
        SCOPED_TRACE(name);
        receive("message", data);
        ASSERT_TRUE(waitUntil([&] { return recorder.count("message") == count + 1; }));
        ++count;
        const QVariantMap seen = recorder.lastData("message");
        EXPECT_EQ(seen.value("text").toString(), "🔒 Не удалось расшифровать сообщение");
        EXPECT_TRUE(isTrue(seen.value("e2eeError")));
        EXPECT_NE(seen.value("to").toString(), "carol");
    }
    EXPECT_TRUE(log.contains("🔒 E2EE: сообщение не расшифровано: E2EE envelope mismatch"));
    EXPECT_TRUE(log.contains("🔒 E2EE: сообщение не расшифровано: E2EE is disabled on this device"));
    EXPECT_EQ(harness.channel()->sentCount("message_delivered"), count);
    EXPECT_FALSE(log.contains(kSecret));
}

// Undecryptable messages from one sender, each no further than the burst gap from the one before,
// are counted in the first one's bubble: every one is dispatched (with the burst's id and its count)
// and acknowledged on its own id, only the first is told of by a toast. A readable message, a longer
// pause or another reason starts a new bubble; a newer protocol revision is named as the reason.
TEST_F(E2ee, UndecryptableMessagesAreCountedPerBurstAndSender)
{
    enableE2eeWith("bob");
    enableE2eeWith("carol");
    signInWithE2ee();
    harness.setForeground(false);
    const auto garbage = [&](const QString &id, const QString &from = QStringLiteral("bob")) {
        QVariantMap data = sealedMessage(id, from);
        data.insert("ciphertext", QStringLiteral("bm90IGEgbWVzc2FnZQ=="));
        return data;
    };
    struct Step {
        const char *what;
        std::function<void()> before;
        QVariantMap frame;
        const char *burst;  // nullptr: readable
        int count;
        const char *reason;
    };
    const auto none = [] {};
    const int gap = int(SocketService::Timings{}.undecryptableBurst.count());
    const Step steps[] = {
        {"first failure", none, garbage("g1"), "g1", 1, nullptr},
        {"second", none, garbage("g2"), "g1", 2, nullptr},
        {"third, at the edge of the gap", [&] { harness.clock.advanceMillis(gap); }, garbage("g3"), "g1", 3, nullptr},
        {"another sender has a burst of its own", none, garbage("c1", "carol"), "c1", 1, nullptr},
        {"after a longer pause", [&] { harness.clock.advanceMillis(gap + 1); }, garbage("g4"), "g4", 1, nullptr},
        {"a readable message ends the burst", none, sealedMessage("ok1"), nullptr, 0, nullptr},
        {"next failure", none, garbage("g5"), "g5", 1, nullptr},
        {"a newer revision", [&] { harness.signal.decryptFailure = {{SG_ERR_INVALID_VERSION, "message of a newer protocol revision"}}; },
         sealedMessage("n1"), "n1", 1, "newerVersion"},
        {"and another", none, sealedMessage("n2"), "n1", 2, "newerVersion"},
    };
    int received = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.before();
        receive("message", step.frame);
        ASSERT_TRUE(waitUntil([&] { return recorder.count("message") == received + 1; }));
        ++received;
        const QVariantMap seen = recorder.lastData("message");
        EXPECT_EQ(seen.value("id").toString(), step.frame.value("id").toString());
        if (!step.burst) {
            EXPECT_FALSE(seen.contains("e2eeError"));
            EXPECT_FALSE(seen.contains("e2eeFailedCount"));
            continue;
        }
        EXPECT_TRUE(isTrue(seen.value("e2eeError")));
        EXPECT_EQ(seen.value("text").toString(), "🔒 Не удалось расшифровать сообщение");
        EXPECT_EQ(seen.value("e2eeBurstId").toString(), step.burst);
        EXPECT_EQ(seen.value("e2eeFailedCount").toInt(), step.count);
        EXPECT_EQ(seen.value("e2eeErrorReason").toString(), step.reason ? step.reason : "");
    }
    EXPECT_EQ(harness.channel()->sentCount("message_delivered"), received);
    // Toasts: each burst's first message and the readable one, not the others.
    EXPECT_EQ(harness.toasts.shown.size(), 6);
}

// A sender cannot claim the counts, reasons or marks only this device sets.
TEST_F(E2ee, APlainMessageInAnEncryptedChatIsMarkedAndCannotForgeTheLocalMarks)
{
    enableE2eeWith("bob");
    signInWithE2ee();
    const QVariantMap forged{{"id", "p1"}, {"from", "bob"}, {"to", "alice"}, {"text", "в открытую"}, {"time", "t1"},
                             {"e2eeFailedCount", 9}, {"e2eeBurstId", "x"}, {"e2eeErrorReason", "newerVersion"}};
    const QVariantMap plain{{"id", "p2"}, {"from", "bob"}, {"to", "alice"}, {"text", "тоже в открытую"}, {"time", "t1"}};
    const QVariantMap stranger{{"id", "p3"}, {"from", "carol"}, {"to", "alice"}, {"text", "привет"}, {"time", "t1"}};
    const std::tuple<const char *, QVariantMap, bool> cases[] = {
        {"with forged local keys", forged, true},
        {"plain", plain, true},
        {"from a peer without encryption", stranger, false},
    };
    int count = 0;
    for (const auto &[name, data, marked] : cases) {
        SCOPED_TRACE(name);
        receive("message", data);
        ASSERT_TRUE(waitUntil([&] { return recorder.count("message") == count + 1; }));
        ++count;
        const QVariantMap seen = recorder.lastData("message");
        EXPECT_EQ(seen.value("text"), data.value("text"));
        EXPECT_EQ(isTrue(seen.value("notEncrypted")), marked);
        for (const char *key : {"e2eeFailedCount", "e2eeBurstId", "e2eeErrorReason"})
            EXPECT_FALSE(seen.contains(key)) << key;
    }
}

namespace {

// Settings whose list of agreed peers is handed out only when the test opens the gate.
class GatedSettings final : public E2eeSettingsService {
public:
    using E2eeSettingsService::E2eeSettingsService;
    QCoro::Task<QSet<QString>> activePeers(QString me) override
    {
        const std::shared_ptr<PendingReply> wait = gate;
        if (wait)
            co_await wait->wait(std::chrono::seconds(60));
        QSet<QString> peers = co_await E2eeSettingsService::activePeers(me);
        co_return peers;
    }
    std::shared_ptr<PendingReply> gate;
};

}  // namespace

TEST(E2eeSignIn, AnEncryptedMessageDuringTheSignInWaitsForThePeerList)
{
    GatedSettings *settings = nullptr;
    SocketServiceHarness harness(SocketServiceHarness::shortTimings(), [&](PreferencesStore &preferences) {
        auto made = std::make_unique<GatedSettings>(preferences);
        settings = made.get();
        return made;
    });
    runTask(harness.e2eeSettings->setEnabled(true));
    runTask(harness.e2eeSettings->setPeerActive("alice", "bob", true));
    FrameRecorder recorder(harness.service());
    settings->gate = std::make_shared<PendingReply>();

    ASSERT_TRUE(harness.signIn());
    QVariantMap payload{{"id", "w1"}, {"from", "bob"}, {"to", "alice"}, {"text", kSecret}, {"time", "t"}};
    QVariantMap data{{"id", "w1"}, {"from", "bob"}, {"to", "alice"}, {"time", "t"}};
    writeOverMap(data, FakeSignalSessions::seal("bob", "alice", payload));
    harness.channel()->receiveFrame("message", data);
    spinFor(50);
    EXPECT_EQ(recorder.count("message"), 0);

    settings->gate->complete();
    ASSERT_TRUE(waitUntil([&] { return recorder.count("message") == 1; }));
    EXPECT_EQ(recorder.lastData("message").value("text").toString(), kSecret);
    EXPECT_FALSE(recorder.lastData("message").contains("e2eeError"));
}

// --- call signals ---

TEST_F(E2ee, CallSignalsToAReadyPeerAreSealedAndToOthersGoPlain)
{
    signIn();  // the device switch is off: call signals follow the stored list alone
    runTask(harness.e2eeSettings->setPeerActive("alice", "bob", true));
    ASSERT_FALSE(service.activeE2eePeers().contains("bob"));

    auto offer = service.sendCallOffer(" c1 ", "v=0 secret-sdp", " bob ", true);
    answerBundleRequest("bob", true);
    EXPECT_TRUE(run(std::move(offer)));
    const QJsonObject sealed = harness.channel()->lastSent("call_offer");
    EXPECT_EQ(sealed.value("to").toString(), "bob");
    EXPECT_EQ(sealed.value("callId").toString(), "c1");
    EXPECT_TRUE(sealed.value("video").toBool());
    EXPECT_TRUE(sealed.value("e2eeCall").isObject());
    EXPECT_FALSE(sealed.contains("sdp"));
    EXPECT_FALSE(anySentTextContains("secret-sdp"));
    harness.signal.user = "bob";
    const QVariantMap inner = runTask(harness.signal.decrypt("alice", jsonToMap(sealed.value("e2eeCall").toObject())));
    EXPECT_EQ(inner, (QVariantMap{{"kind", "call_offer"}, {"callId", "c1"}, {"from", "alice"}, {"to", "bob"},
                                  {"video", true}, {"sdp", "v=0 secret-sdp"}}));
    harness.signal.user = "alice";

    EXPECT_TRUE(run(service.sendCallAnswer("c1", "answer-sdp", "bob")));
    EXPECT_FALSE(harness.channel()->lastSent("call_answer").contains("video"));
    const QVariantMap candidate{{"candidate", "candidate:1 udp"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}};
    EXPECT_TRUE(run(service.sendCallIceCandidate("c1", candidate, "bob")));
    EXPECT_TRUE(harness.channel()->lastSent("call_ice_candidate").value("e2eeCall").isObject());
    EXPECT_FALSE(anySentTextContains("answer-sdp"));
    EXPECT_EQ(sentData("e2ee_get_bundle").size(), 1);

    // A peer without encryption gets the plain signal.
    EXPECT_TRUE(run(service.sendCallOffer("c2", "plain-sdp", "carol", false)));
    const QJsonObject plain = harness.channel()->lastSent("call_offer");
    EXPECT_EQ(plain, (QJsonObject{{"to", "carol"}, {"callId", "c2"}, {"video", false}, {"sdp", "plain-sdp"}}));

    // A signal that cannot be sealed is not sent at all.
    harness.signal.encryptFailure = QStringLiteral("no session state");
    const int offers = harness.channel()->sentCount("call_offer");
    EXPECT_FALSE(run(service.sendCallOffer("c3", "v=0 secret-sdp", "bob", false)));
    EXPECT_EQ(harness.channel()->sentCount("call_offer"), offers);
    EXPECT_TRUE(log.contains("🔒 E2EE CALL: защищённый сигнал не отправлен (Signal protocol error: no session state"));

    // Blank parts send nothing.
    EXPECT_FALSE(run(service.sendCallOffer(" ", "x", "bob", false)));
    EXPECT_FALSE(run(service.sendCallAnswer("c4", "x", " ")));
}

TEST_F(E2ee, AnIncomingSealedCallSignalOpensOrIsRejectedWithTheReason)
{
    signIn();
    runTask(harness.e2eeSettings->setPeerActive("alice", "bob", true));

    receive("call_offer", sealedSignal("call_offer", {{"video", true}}));
    ASSERT_TRUE(waitUntil([&] { return recorder.count("call_offer") == 1; }));
    const QVariantMap seen = recorder.lastData("call_offer");
    EXPECT_EQ(seen.value("sdp").toString(), "v=0 secret-sdp");
    EXPECT_TRUE(isTrue(seen.value("video")));
    EXPECT_TRUE(isTrue(seen.value("callE2ee")));
    EXPECT_FALSE(seen.contains("e2eeCall"));

    QVariantMap tampered = sealedSignal("call_answer");
    QVariantMap envelope = tampered.value("e2eeCall").toMap();
    envelope.insert("ciphertext", "AAAA" + envelope.value("ciphertext").toString().mid(4));
    tampered.insert("e2eeCall", envelope);
    const std::pair<const char *, std::pair<QString, QVariantMap>> cases[] = {
        {"other kind", {"call_answer", sealedSignal("call_offer")}},
        {"other call", {"call_offer", sealedSignal("call_offer", {{"callId", "c9"}})}},
        {"other sender", {"call_offer", sealedSignal("call_offer", {{"from", "mallory"}})}},
        {"changed ciphertext", {"call_answer", tampered}},
    };
    for (const auto &[name, frame] : cases) {
        SCOPED_TRACE(name);
        const int rejects = harness.channel()->sentCount("call_reject");
        receive(frame.first, frame.second);
        ASSERT_TRUE(waitUntil([&] { return harness.channel()->sentCount("call_reject") == rejects + 1; }));
        EXPECT_EQ(harness.channel()->lastSent("call_reject"),
                  (QJsonObject{{"to", "bob"}, {"callId", "c1"}, {"reason", "e2ee_signal_error"}}));
    }
    EXPECT_TRUE(log.contains("🔒 E2EE CALL: сигнал не расшифрован (E2EE call envelope mismatch)"));
    EXPECT_EQ(recorder.count("call_offer"), 1);
    EXPECT_EQ(recorder.count("call_answer"), 0);
}

// --- invitations ---

TEST_F(E2ee, AnInvitationSwitchesEncryptionOnFirstAndNeedsAConnection)
{
    EXPECT_FALSE(run(service.inviteE2ee("bob")));  // not connected
    signIn();
    EXPECT_FALSE(run(service.inviteE2ee("  ")));

    // The switch cannot be turned on: no invitation.
    auto failing = service.inviteE2ee("bob");
    ASSERT_TRUE(waitUntil([&] { return sentData("e2ee_publish_bundle").size() == 1; }));
    receive("e2ee_bundle_published", {{"ok", false}});
    EXPECT_FALSE(run(std::move(failing)));
    EXPECT_TRUE(sentData("e2ee_invite").isEmpty());

    auto invite = service.inviteE2ee(" bob ");
    acceptBundlePublication(2);
    EXPECT_TRUE(run(std::move(invite)));
    EXPECT_EQ(sentData("e2ee_invite").last(), (QJsonObject{{"to", "bob"}}));
    EXPECT_TRUE(service.isE2eeEnabled());
    // Inviting changes nothing until the peer answers.
    EXPECT_FALSE(service.isE2eeActiveWith("bob"));

    receive("e2ee_invite_response", {{"from", "bob"}, {"accepted", true}});
    ASSERT_TRUE(waitUntil([&] { return recorder.count("e2ee_invite_response") == 1; }));
    EXPECT_TRUE(service.isE2eeActiveWith("bob"));
    EXPECT_TRUE(runTask(harness.e2eeSettings->activePeers("alice")).contains("bob"));

    // The peer switches off later: its session and verified number go (the invitation dropped
    // the session there was before).
    harness.signal.sessions.insert("bob");
    runTask(harness.e2eeSettings->setFingerprintVerified("alice", "bob", "12345"));
    receive("e2ee_invite_response", {{"from", "bob"}, {"accepted", false}, {"disabled", true}});
    ASSERT_TRUE(waitUntil([&] { return recorder.count("e2ee_invite_response") == 2; }));
    EXPECT_FALSE(service.isE2eeActiveWith("bob"));
    EXPECT_FALSE(runTask(harness.e2eeSettings->activePeers("alice")).contains("bob"));
    EXPECT_EQ(harness.signal.resets, (QStringList{"bob", "bob"}));
    EXPECT_FALSE(harness.signal.sessions.contains("bob"));
    EXPECT_FALSE(runTask(harness.e2eeSettings->verifiedFingerprint("alice", "bob")).has_value());
}

TEST_F(E2ee, AnAnswerCountsOnlyForAnInvitationThisDeviceSentOnce)
{
    enableE2eeWith("carol");
    signInWithE2ee();
    const auto answer = [&](const QString &from, bool accepted, bool disabled = false) {
        const QString line = QStringLiteral("🔒 E2EE: ответ без приглашения отброшен: ") + from;
        const int dropped = log.count(line);
        const int seen = recorder.count("e2ee_invite_response");
        QVariantMap data{{"from", from}, {"accepted", accepted}};
        if (disabled)
            data.insert("disabled", true);
        receive("e2ee_invite_response", data);
        // Either the handlers see it or the log says it was dropped.
        EXPECT_TRUE(waitUntil([&] {
            return recorder.count("e2ee_invite_response") > seen || log.count(line) > dropped;
        }));
        return recorder.count("e2ee_invite_response") > seen;
    };
    const auto storedActive = [&] { return runTask(harness.e2eeSettings->activePeers("alice")); };
    // An acceptance without an invitation is not taken: the handlers hear of it as answered
    // elsewhere (not accepted here), and the peer is told the chat is not encrypted.
    const auto refusedAcceptance = [&](const QString &from) {
        const int told = int(sentData("e2ee_invite_response").size());
        if (!answer(from, true))
            return false;
        const QVariantMap seen = recorder.lastData("e2ee_invite_response");
        return isTrue(seen.value("answeredElsewhere")) && !isTrue(seen.value("accepted"))
            && sentData("e2ee_invite_response").size() == told + 1
            && sentData("e2ee_invite_response").last() == QJsonObject{{"to", from}, {"accepted", false}, {"disabled", true}};
    };

    // Nobody invited mallory: neither an acceptance nor a decline makes her an encrypted peer.
    EXPECT_TRUE(refusedAcceptance("mallory"));
    EXPECT_FALSE(answer("mallory", false));
    EXPECT_FALSE(service.isE2eeActiveWith("mallory"));
    EXPECT_FALSE(storedActive().contains("mallory"));
    EXPECT_TRUE(harness.signal.resets.isEmpty());

    // The invitation is kept with the settings (lower-cased) until its answer arrives. Inviting
    // drops whatever session there was, so that both sides start afresh.
    EXPECT_TRUE(run(service.inviteE2ee("Bob")));
    EXPECT_EQ(harness.signal.resets, QStringList{"Bob"});
    EXPECT_EQ(runTask(harness.e2eeSettings->pendingInvites("ALICE")), QSet<QString>{"bob"});
    EXPECT_TRUE(answer("bob", true));
    EXPECT_TRUE(service.isE2eeActiveWith("bob"));
    EXPECT_TRUE(storedActive().contains("bob"));
    EXPECT_TRUE(runTask(harness.e2eeSettings->pendingInvites("alice")).isEmpty());

    // Bob switches off later; his old acceptance replayed does not bring him back.
    EXPECT_TRUE(answer("bob", false, true));
    EXPECT_FALSE(service.isE2eeActiveWith("bob"));
    EXPECT_TRUE(refusedAcceptance("bob"));
    EXPECT_FALSE(service.isE2eeActiveWith("bob"));
    EXPECT_FALSE(storedActive().contains("bob"));

    // A peer already encrypted may still switch off without an invitation.
    EXPECT_TRUE(answer("carol", false, true));
    EXPECT_FALSE(service.isE2eeActiveWith("carol"));

    // A declined invitation is answered too: a later acceptance is not.
    EXPECT_TRUE(run(service.inviteE2ee("dave")));
    EXPECT_TRUE(answer("dave", false));
    EXPECT_TRUE(refusedAcceptance("dave"));
    EXPECT_FALSE(service.isE2eeActiveWith("dave"));

    // An invitation that could not be sent, or one withdrawn by switching off, is not pending.
    harness.channel()->acceptSends = false;
    EXPECT_FALSE(run(service.inviteE2ee("erin")));
    harness.channel()->acceptSends = true;
    EXPECT_TRUE(run(service.inviteE2ee("frank")));
    EXPECT_TRUE(run(service.setE2eeEnabled(false)));
    EXPECT_TRUE(runTask(harness.e2eeSettings->pendingInvites("alice")).isEmpty());
    EXPECT_TRUE(refusedAcceptance("erin"));
    EXPECT_TRUE(refusedAcceptance("frank"));
    EXPECT_TRUE(service.activeE2eePeers().isEmpty());
    EXPECT_TRUE(storedActive().isEmpty());
}

TEST_F(E2ee, AnsweringAnInvitation)
{
    EXPECT_FALSE(run(service.respondToE2eeInvite("bob", false)));  // declining while disconnected
    signIn();
    // Declining while connected is applied even for a peer that was never active.
    EXPECT_TRUE(run(service.respondToE2eeInvite("dave", false)));
    EXPECT_EQ(sentData("e2ee_invite_response").last(), (QJsonObject{{"to", "dave"}, {"accepted", false}}));
    EXPECT_EQ(harness.signal.resets, QStringList{"dave"});

    // Accepting turns the switch on and records the peer.
    auto accept = service.respondToE2eeInvite(" bob ", true);
    acceptBundlePublication();
    EXPECT_TRUE(run(std::move(accept)));
    EXPECT_EQ(sentData("e2ee_invite_response").last(), (QJsonObject{{"to", "bob"}, {"accepted", true}}));
    EXPECT_TRUE(service.isE2eeActiveWith("bob"));
    EXPECT_TRUE(runTask(harness.e2eeSettings->activePeers("alice")).contains("bob"));

    // An acceptance that cannot be sent changes nothing; a decline is applied anyway.
    harness.channel()->acceptSends = false;
    EXPECT_FALSE(run(service.respondToE2eeInvite("erin", true)));
    EXPECT_FALSE(service.activeE2eePeers().contains("erin"));
    EXPECT_TRUE(run(service.respondToE2eeInvite("bob", false)));
    EXPECT_FALSE(service.isE2eeActiveWith("bob"));
    EXPECT_FALSE(runTask(harness.e2eeSettings->activePeers("alice")).contains("bob"));

    // Accepting starts afresh; switching off where encryption is on says "disabled", which the
    // server passes on without an invitation to answer.
    harness.channel()->acceptSends = true;
    harness.signal.resets.clear();
    EXPECT_TRUE(run(service.respondToE2eeInvite("gina", true)));
    EXPECT_EQ(harness.signal.resets, QStringList{"gina"});
    EXPECT_TRUE(run(service.respondToE2eeInvite("gina", false)));
    EXPECT_EQ(sentData("e2ee_invite_response").last(), (QJsonObject{{"to", "gina"}, {"accepted", false}, {"disabled", true}}));
    EXPECT_EQ(harness.signal.resets, (QStringList{"gina", "gina"}));
}

TEST_F(E2ee, SwitchingOffTellsEveryActivePeerAndRemovesTheBundle)
{
    enableE2eeWith("bob");
    runTask(harness.e2eeSettings->setPeerActive("alice", "carol", true));
    signInWithE2ee();
    runTask(harness.e2eeSettings->setFingerprintVerified("alice", "carol", "555"));
    const int removals = static_cast<int>(sentData("e2ee_remove_bundle").size());

    EXPECT_TRUE(run(service.setE2eeEnabled(false)));
    const QList<QJsonObject> told = sentData("e2ee_invite_response");
    ASSERT_EQ(told.size(), 2);
    QStringList peers;
    for (const QJsonObject &answer : told) {
        peers.append(answer.value("to").toString());
        EXPECT_FALSE(answer.value("accepted").toBool(true));
        EXPECT_TRUE(answer.value("disabled").toBool());
    }
    peers.sort();
    EXPECT_EQ(peers, (QStringList{"bob", "carol"}));
    EXPECT_EQ(sentData("e2ee_remove_bundle").size(), removals + 1);
    EXPECT_EQ(harness.channel()->sentTypes().last(), "e2ee_remove_bundle");
    QStringList resets = harness.signal.resets;
    resets.sort();
    EXPECT_EQ(resets, (QStringList{"bob", "carol"}));
    EXPECT_FALSE(runTask(harness.e2eeSettings->verifiedFingerprint("alice", "carol")).has_value());
    EXPECT_TRUE(service.activeE2eePeers().isEmpty());
    EXPECT_TRUE(runTask(harness.e2eeSettings->activePeers("alice")).isEmpty());
    EXPECT_FALSE(service.isE2eeEnabled());

    // Messages to the former peers go plain again.
    service.sendMessage("bob", "plain again");
    EXPECT_EQ(harness.channel()->lastSent("message").value("text").toString(), "plain again");

    // Switching off while disconnected tells nobody.
    drop();
    const int sent = static_cast<int>(allSent().size());
    EXPECT_TRUE(run(service.setE2eeEnabled(false)));
    EXPECT_EQ(allSent().size(), sent);
}

TEST_F(E2ee, SigningOutEndsTheWaitsAndTheNextSignInSendsAgain)
{
    enableE2eeWith("bob");
    signInWithE2ee();
    const QString id = service.sendMessage("bob", kSecret);
    ASSERT_TRUE(waitUntil([&] { return sentData("e2ee_get_bundle").size() == 1; }));
    runTask(service.disconnect());
    // The send does not wait out its time limit for a connection that is gone.
    ASSERT_TRUE(waitUntil([&] { return recorder.count("outbox_failed") == 1; }));
    EXPECT_TRUE(log.contains("🔒 E2EE: сообщение не отправлено: Соединение с сервером потеряно"));
    EXPECT_FALSE(log.contains("E2EE key request timed out"));
    ASSERT_EQ(outboxEntry(id).value("status").toString(), "failed");

    // Signing in again takes the entry up once more.
    reconnect();
    acceptBundlePublication(2);
    answerBundleRequest("bob", true, 2);
    ASSERT_TRUE(waitUntil([&] { return sentData("e2ee_message").size() == 1; }));
    EXPECT_EQ(sentData("e2ee_message").first().value("id").toString(), id);
    EXPECT_FALSE(anySentTextContains(kSecret));
}
