// Two users chat end-to-end encrypted through the stand-in server, with the real Signal session
// service on both sides: the invitation and its acceptance, texts both ways (the first one a
// pre-key message), a relay that never sees plaintext, an envelope changed on the way, and the
// return to plain messages once encryption is switched off; and a user whose bundle strangers keep
// fetching stays reachable, also while she is away and can't publish fresh keys.
#include "core/server.h"
#include "features/accounts.h"
#include "features/e2ee.h"
#include "features/messages.h"
#include "support/devserver_fixture.h"
#include "support/frame_client.h"
#include "support/live_client.h"

#include "services/crypto/signal_secure_store.h"
#include "services/crypto/signal_session.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace quelto;
using namespace quelto::test;

namespace {

class LiveE2ee : public testing::Test {
protected:
    void SetUp() override
    {
        dev.server().state<devserver::Accounts>().hashIterations = 1000;
        ASSERT_TRUE(anna.signUpAndIn(dev.url(), "anna"));
        ASSERT_TRUE(bob.signUpAndIn(dev.url(), "bob"));
    }

    // The last "message" the client's handlers saw with this id (empty when none).
    static QVariantMap received(LiveClient &client, const QString &id)
    {
        for (auto it = client.recorder->frames.crbegin(); it != client.recorder->frames.crend(); ++it) {
            const QVariantMap data = it->value("data").toMap();
            if (it->value("type").toString() == "message" && data.value("id").toString() == id)
                return data;
        }
        return {};
    }
    QVariantMap waitForMessage(LiveClient &client, const QString &id)
    {
        EXPECT_TRUE(waitUntil([&] { return !received(client, id).isEmpty(); }, 30000)) << id.toStdString();
        return received(client, id);
    }
    // The records the relay passed on for this id, as the server saw them.
    QJsonObject relayed(const QString &id)
    {
        for (const QByteArray &line : dev.server().state<devserver::MessageRelay>().relayLog) {
            const QJsonObject data = QJsonDocument::fromJson(line).object().value("data").toObject();
            if (data.value("id").toString() == id)
                return data;
        }
        return {};
    }

    InProcessDevServer dev;
    LiveClient anna;
    LiveClient bob;
};

}  // namespace

TEST_F(LiveE2ee, AnInvitedPairChatsEncryptedAndTheServerNeverSeesTheText)
{
    // Anna invites; the invitation switches her encryption on and publishes her keys.
    EXPECT_TRUE(runTask(anna.service->inviteE2ee("bob"), 30000));
    EXPECT_TRUE(anna.service->isE2eeEnabled());
    ASSERT_TRUE(waitUntil([&] { return bob.recorder->count("e2ee_invite") == 1; }, 30000));
    EXPECT_EQ(bob.recorder->lastData("e2ee_invite").value("from").toString(), "anna");

    // Bob accepts; the answer reaches Anna and both count each other as encrypted.
    EXPECT_TRUE(runTask(bob.service->respondToE2eeInvite("anna", true), 30000));
    ASSERT_TRUE(waitUntil([&] { return anna.service->isE2eeActiveWith("bob"); }, 30000));
    EXPECT_TRUE(bob.service->isE2eeActiveWith("anna"));

    QStringList texts;
    const auto send = [&](LiveClient &from, const QString &to, const QString &text) {
        texts.append(text);
        return from.service->sendMessage(to, text);
    };
    const QString first = send(anna, "bob", "Привет, это секрет номер один");
    QVariantMap seen = waitForMessage(bob, first);
    EXPECT_EQ(seen.value("text").toString(), "Привет, это секрет номер один");
    EXPECT_TRUE(seen.value("e2ee").toBool());
    EXPECT_FALSE(seen.contains("e2eeError"));
    EXPECT_EQ(relayed(first).value("cipherType").toInt(), 3);  // the first one is a pre-key message
    // On the wire it is a version-4 pre-key message that carries the Kyber ciphertext.
    const QByteArray firstBytes = QByteArray::fromBase64(relayed(first).value("ciphertext").toString().toLatin1());
    ASSERT_FALSE(firstBytes.isEmpty());
    EXPECT_EQ(static_cast<uint8_t>(firstBytes.at(0)), 0x44);
    EXPECT_EQ(signal_session::PreKeySignalMessage::parse(firstBytes).kyberCiphertext.size(), 1569);
    ASSERT_TRUE(waitUntil([&] { return anna.outbox().isEmpty(); }, 30000));

    const QString reply = send(bob, "anna", "And the answer is secret too 🙂");
    seen = waitForMessage(anna, reply);
    EXPECT_EQ(seen.value("text").toString(), "And the answer is secret too 🙂");
    EXPECT_FALSE(seen.contains("e2eeError"));
    EXPECT_NE(relayed(reply).value("cipherType").toInt(), 3);

    for (int i = 0; i < 3; ++i) {
        const QString id = send(i % 2 ? bob : anna, i % 2 ? "anna" : "bob", QStringLiteral("секрет %1").arg(i));
        EXPECT_EQ(waitForMessage(i % 2 ? anna : bob, id).value("text").toString(), QStringLiteral("секрет %1").arg(i));
    }

    // An envelope changed on the way ends as the failure text, and the chat goes on.
    const devserver::FrameHandler relay = dev.server().handler("e2ee_message");
    dev.server().on("e2ee_message", [relay](devserver::Server &server, devserver::Client &client, const QJsonObject &data) {
        QJsonObject changed = data;
        QByteArray bytes = QByteArray::fromBase64(data.value("ciphertext").toString().toLatin1());
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
        changed.insert("ciphertext", QString::fromLatin1(bytes.toBase64()));
        relay(server, client, changed);
    });
    const QString tampered = send(anna, "bob", "этот текст испортят в пути");
    seen = waitForMessage(bob, tampered);
    EXPECT_EQ(seen.value("text").toString(), "🔒 Не удалось расшифровать сообщение");
    EXPECT_TRUE(seen.value("e2eeError").toBool());
    dev.server().on("e2ee_message", relay);
    const QString after = send(anna, "bob", "а этот дойдёт целым");
    EXPECT_EQ(waitForMessage(bob, after).value("text").toString(), "а этот дойдёт целым");

    // The server relayed every message, and none of their texts.
    const QList<QByteArray> &log = dev.server().state<devserver::MessageRelay>().relayLog;
    EXPECT_EQ(log.size(), texts.size());
    for (const QByteArray &line : log) {
        const QString text = QString::fromUtf8(line);
        EXPECT_TRUE(text.contains("\"ciphertext\"")) << text.toStdString();
        for (const QString &plain : texts)
            EXPECT_FALSE(text.contains(plain)) << plain.toStdString();
    }

    // Anna switches encryption off: Bob is told, and both go back to plain messages.
    EXPECT_TRUE(runTask(anna.service->setE2eeEnabled(false), 30000));
    ASSERT_TRUE(waitUntil([&] { return !bob.service->isE2eeActiveWith("anna"); }, 30000));
    EXPECT_TRUE(bob.recorder->lastData("e2ee_invite_response").value("disabled").toBool());
    EXPECT_FALSE(anna.service->isE2eeActiveWith("bob"));
    const QString plain = anna.service->sendMessage("bob", "теперь открытым текстом");
    seen = waitForMessage(bob, plain);
    EXPECT_EQ(seen.value("text").toString(), "теперь открытым текстом");
    EXPECT_FALSE(seen.value("e2ee").toBool());
    const QString plainReply = bob.service->sendMessage("anna", "и ответ тоже");
    EXPECT_EQ(waitForMessage(anna, plainReply).value("text").toString(), "и ответ тоже");
    EXPECT_EQ(relayed(plainReply).value("text").toString(), "и ответ тоже");
}

TEST_F(LiveE2ee, AfterAHundredBundleFetchesANewUserStillStartsASession)
{
    ASSERT_TRUE(runTask(anna.service->setE2eeEnabled(true), 30000));
    auto &bundles = dev.server().state<devserver::KeyBundles>();

    // Twenty strangers fetch Anna's bundle as often as the server lets each of them: one hundred
    // fetches, four times her stock.
    int fetches = 0;
    for (int i = 0; i < 20; ++i) {
        FrameClient stranger(dev.url());
        ASSERT_TRUE(stranger.registerAndLogin(QStringLiteral("stranger%1").arg(i), "secret1"));
        for (int j = 0; j < bundles.fetchBurst; ++j) {
            stranger.send("e2ee_get_bundle", {{"username", "anna"}});
            ASSERT_TRUE(stranger.waitFor("e2ee_prekey_bundle"));
            ++fetches;
        }
    }
    EXPECT_EQ(fetches, 100);
    // Each time the stock ran low Anna published fresh keys under ids never handed out before.
    ASSERT_TRUE(waitUntil([&] { return bundles.byUser.value("anna").kyberPreKeys.size() > devserver::KeyBundles::lowStock; },
                          30000));
    EXPECT_GT(bundles.handedOutPreKeys.value("anna").size(), 24);

    // Bob, new to her, invites her; she accepts, and his first message starts the session.
    EXPECT_TRUE(runTask(bob.service->inviteE2ee("anna"), 30000));
    ASSERT_TRUE(waitUntil([&] { return anna.recorder->count("e2ee_invite") == 1; }, 30000));
    EXPECT_TRUE(runTask(anna.service->respondToE2eeInvite("bob", true), 30000));
    ASSERT_TRUE(waitUntil([&] { return bob.service->isE2eeActiveWith("anna"); }, 30000));
    const QString id = bob.service->sendMessage("anna", "всё ещё можно начать разговор");
    const QVariantMap seen = waitForMessage(anna, id);
    EXPECT_EQ(seen.value("text").toString(), "всё ещё можно начать разговор");
    EXPECT_TRUE(seen.value("e2ee").toBool());
    EXPECT_EQ(relayed(id).value("cipherType").toInt(), 3);
}

TEST_F(LiveE2ee, AnAwayUsersDrainedStockStillStartsSessionsWithHerLastResortKey)
{
    ASSERT_TRUE(runTask(anna.service->setE2eeEnabled(true), 30000));
    auto &bundles = dev.server().state<devserver::KeyBundles>();
    ASSERT_TRUE(waitUntil([&] { return !bundles.byUser.value("anna").lastResortKyberPreKey.isEmpty(); }, 30000));
    const QJsonObject lastResort = bundles.byUser.value("anna").lastResortKyberPreKey;
    const int stock = int(bundles.byUser.value("anna").kyberPreKeys.size());
    // She goes away: nobody is there to publish fresh keys.
    runTask(anna.service->disconnect(), 30000);
    ASSERT_TRUE(waitUntil([&] { return !devserver::isOnline(dev.server(), "anna"); }, 30000));

    // Twenty-five fresh accounts fetch her bundle four times each: one hundred fetches, four times
    // her stock. Once the one-time Kyber pre-keys are gone every answer carries the last-resort one.
    int fetches = 0;
    int lastResortAnswers = 0;
    for (int i = 0; i < 25; ++i) {
        FrameClient stranger(dev.url());
        ASSERT_TRUE(stranger.registerAndLogin(QStringLiteral("drainer%1").arg(i), "secret1"));
        for (int j = 0; j < 4; ++j) {
            stranger.send("e2ee_get_bundle", {{"username", "anna"}});
            const auto answer = stranger.waitFor("e2ee_prekey_bundle");
            ASSERT_TRUE(answer);
            ASSERT_TRUE(answer->value("available").toBool()) << answer->value("reason").toString().toStdString();
            ++fetches;
            if (answer->value("kyberPreKey").toObject() == lastResort)
                ++lastResortAnswers;
        }
    }
    EXPECT_EQ(fetches, 100);
    EXPECT_EQ(lastResortAnswers, 100 - stock);
    EXPECT_TRUE(bundles.byUser.value("anna").kyberPreKeys.isEmpty());

    // Two users new to her start sessions on that key; she reads both first messages, so the key
    // outlived its first use.
    LiveClient carol;
    ASSERT_TRUE(carol.signUpAndIn(dev.url(), "carol"));
    for (LiveClient *peer : {&bob, &carol}) {
        const QString name = peer->service->currentUserName();
        SCOPED_TRACE(name.toStdString());
        FrameClient wire(dev.url());
        ASSERT_TRUE(wire.waitConnected());
        wire.send("login", {{"username", name}, {"password", "secret1"}});
        ASSERT_TRUE(wire.waitFor("login_success"));
        wire.send("e2ee_get_bundle", {{"username", "anna"}});
        const auto bundle = wire.waitFor("e2ee_prekey_bundle");
        ASSERT_TRUE(bundle && bundle->value("available").toBool());
        EXPECT_EQ(bundle->value("kyberPreKey").toObject(), lastResort);
        runTask(peer->signal.initializeForUser(name), 30000);
        runTask(peer->signal.processRemoteBundle("anna", bundle->toVariantMap()), 30000);
        const QVariantMap envelope = runTask(peer->signal.encrypt("anna", {{"text", "привет от " + name}}), 30000);
        ASSERT_EQ(envelope.value("cipherType").toInt(), 3);
        const QVariantMap opened = runTask(anna.signal.decrypt(name, envelope), 30000);
        EXPECT_EQ(opened.value("text").toString(), "привет от " + name);
    }
}

TEST_F(LiveE2ee, ASessionOfTheEarlierFormIsResetAndTheFirstMessageBuildsANewOne)
{
    // Carol's keys still hold a session with Bob made by the earlier form (X3DH, version-3
    // messages), and the identity key it was made with.
    LiveClient carol;
    const QString prefix = "velmora_signal_v2." + SignalSecureStore::scopeFor("carol") + ".";
    const QString address = SignalSecureStore::addressKey({"bob", 1});
    const QString earlierForm = QString::fromLatin1(QByteArrayLiteral("\x01\x00\x00\x00\x02\x08\x03").toBase64());
    carol.secrets.values.insert(prefix + "session." + address, earlierForm);
    carol.secrets.values.insert(prefix + "remote_identity." + address,
                                QString::fromLatin1(IdentityKeyPair::generate().publicKey().serialize().toBase64()));
    ASSERT_TRUE(carol.signUpAndIn(dev.url(), "carol"));

    EXPECT_TRUE(runTask(carol.service->inviteE2ee("bob"), 30000));
    ASSERT_TRUE(waitUntil([&] { return bob.recorder->count("e2ee_invite") == 1; }, 30000));
    EXPECT_TRUE(runTask(bob.service->respondToE2eeInvite("carol", true), 30000));
    ASSERT_TRUE(waitUntil([&] { return carol.service->isE2eeActiveWith("bob"); }, 30000));

    const QString id = carol.service->sendMessage("bob", "сессия построена заново");
    const QVariantMap seen = waitForMessage(bob, id);
    EXPECT_EQ(seen.value("text").toString(), "сессия построена заново");
    EXPECT_FALSE(seen.contains("e2eeError"));
    EXPECT_EQ(relayed(id).value("cipherType").toInt(), 3);
    EXPECT_EQ(static_cast<uint8_t>(QByteArray::fromBase64(relayed(id).value("ciphertext").toString().toLatin1()).at(0)), 0x44);
    EXPECT_NE(carol.secrets.values.value(prefix + "session." + address), earlierForm);

    const QString reply = bob.service->sendMessage("carol", "и ответ читается");
    EXPECT_EQ(waitForMessage(carol, reply).value("text").toString(), "и ответ читается");
}

namespace {

// Anna and Bob agree on encryption and exchange one message each way.
void pairUp(LiveClient &anna, LiveClient &bob)
{
    const int invitations = bob.recorder->count("e2ee_invite");
    ASSERT_TRUE(runTask(anna.service->inviteE2ee("bob"), 30000));
    ASSERT_TRUE(waitUntil([&] { return bob.recorder->count("e2ee_invite") == invitations + 1; }, 30000));
    ASSERT_TRUE(runTask(bob.service->respondToE2eeInvite("anna", true), 30000));
    ASSERT_TRUE(waitUntil([&] { return anna.service->isE2eeActiveWith("bob"); }, 30000));
    ASSERT_TRUE(bob.service->isE2eeActiveWith("anna"));
}

}  // namespace

// Anna lost her session with Bob (a reset, a reinstall of her keys), switches encryption off in the
// chat and on again. The switch-off reaches Bob in the form the server passes on, and both sides
// drop their sessions; if that notice is lost on the way, the new invitation and its acceptance
// drop them anyway. Either way the next message each way opens, whoever writes first.
TEST_F(LiveE2ee, OffAndOnAgainAfterALostSessionGivesAWorkingSessionBothWays)
{
    struct Case {
        const char *name;
        bool noticeLost;
        bool bobWritesFirst;
    };
    const Case cases[] = {{"notice delivered, Bob first", false, true},
                          {"notice delivered, Anna first", false, false},
                          {"notice lost, Bob first", true, true}};
    pairUp(anna, bob);
    const devserver::FrameHandler answers = dev.server().handler("e2ee_invite_response");
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString first = QStringLiteral("до %1").arg(round);
        EXPECT_EQ(waitForMessage(bob, anna.service->sendMessage("bob", first)).value("text").toString(), first);
        const QString answer = QStringLiteral("ответ %1").arg(round);
        EXPECT_EQ(waitForMessage(anna, bob.service->sendMessage("anna", answer)).value("text").toString(), answer);

        runTask(anna.signal.resetPeerSession("bob"), 30000);
        const int declines = bob.recorder->count("e2ee_invite_response");
        if (c.noticeLost)
            dev.server().on("e2ee_invite_response", [](devserver::Server &, devserver::Client &, const QJsonObject &) {});
        ASSERT_TRUE(runTask(anna.service->respondToE2eeInvite("bob", false), 30000));
        EXPECT_FALSE(anna.service->isE2eeActiveWith("bob"));
        if (!c.noticeLost) {
            ASSERT_TRUE(waitUntil([&] { return bob.recorder->count("e2ee_invite_response") == declines + 1; }, 30000));
            const QVariantMap told = bob.recorder->lastData("e2ee_invite_response");
            EXPECT_FALSE(told.value("accepted").toBool());
            EXPECT_TRUE(told.value("disabled").toBool());
            EXPECT_FALSE(bob.service->isE2eeActiveWith("anna"));
            EXPECT_FALSE(runTask(bob.signal.store()->containsSession({"anna", 1}), 30000));
        } else {
            spinFor(200);
            EXPECT_TRUE(bob.service->isE2eeActiveWith("anna")) << "the notice was not lost";
            dev.server().on("e2ee_invite_response", answers);
        }

        pairUp(anna, bob);
        LiveClient &writer = c.bobWritesFirst ? bob : anna;
        LiveClient &reader = c.bobWritesFirst ? anna : bob;
        const QString to = c.bobWritesFirst ? "anna" : "bob";
        const QString back = c.bobWritesFirst ? "bob" : "anna";
        const QString again = QStringLiteral("снова %1").arg(round);
        QVariantMap seen = waitForMessage(reader, writer.service->sendMessage(to, again));
        EXPECT_EQ(seen.value("text").toString(), again);
        EXPECT_FALSE(seen.contains("e2eeError"));
        const QString reply = QStringLiteral("и обратно %1").arg(round);
        seen = waitForMessage(writer, reader.service->sendMessage(back, reply));
        EXPECT_EQ(seen.value("text").toString(), reply);
        EXPECT_FALSE(seen.contains("e2eeError"));
        ++round;
    }
}

// Anna has a second install of her account. Bob accepts an invitation the first one sent; the
// second has no record of it and does not take it (it cannot tell it from a forged one), but tells
// Bob the chat is not encrypted, so that Bob does not send what it cannot read, and its chat says
// why. A plain message from that install in Bob's encrypted chat is shown with the mark that it was
// not encrypted.
TEST_F(LiveE2ee, AnAcceptanceOfAnotherInstallsInvitationIsAnsweredTruthfully)
{
    for (const bool secondHasE2ee : {true, false}) {
        SCOPED_TRACE(secondHasE2ee ? "second install with encryption on" : "second install with encryption off");
        LiveClient second;
        ASSERT_TRUE(runTask(second.service->connect(dev.url())));
        second.service->login("anna", "secret1");
        ASSERT_TRUE(waitUntil([&] { return second.service->isAuthenticated(); }, 20000));
        if (secondHasE2ee) {
            ASSERT_TRUE(runTask(second.service->setE2eeEnabled(true), 30000));
        }
        const int answers = second.recorder->count("e2ee_invite_response");

        // Bob's acceptance reaches both installs; the second one's answer follows at once.
        const int invitations = bob.recorder->count("e2ee_invite");
        ASSERT_TRUE(runTask(anna.service->inviteE2ee("bob"), 30000));
        ASSERT_TRUE(waitUntil([&] { return bob.recorder->count("e2ee_invite") == invitations + 1; }, 30000));
        ASSERT_TRUE(runTask(bob.service->respondToE2eeInvite("anna", true), 30000));
        ASSERT_TRUE(waitUntil([&] { return second.recorder->count("e2ee_invite_response") == answers + 1; }, 30000));
        const QVariantMap seen = second.recorder->lastData("e2ee_invite_response");
        EXPECT_TRUE(seen.value("answeredElsewhere").toBool());
        EXPECT_FALSE(seen.value("accepted").toBool());
        EXPECT_FALSE(second.service->isE2eeActiveWith("bob"));
        ASSERT_TRUE(waitUntil([&] { return !bob.service->isE2eeActiveWith("anna"); }, 30000));
        EXPECT_TRUE(bob.recorder->lastData("e2ee_invite_response").value("disabled").toBool());
        // Anna's installs off again for the next case.
        runTask(second.service->setE2eeEnabled(false), 30000);
        runTask(anna.service->setE2eeEnabled(false), 30000);
    }

    // Encrypted between Anna's first install and Bob, the second one not signed in meanwhile.
    pairUp(anna, bob);
    LiveClient second;
    ASSERT_TRUE(runTask(second.service->connect(dev.url())));
    second.service->login("anna", "secret1");
    ASSERT_TRUE(waitUntil([&] { return second.service->isAuthenticated(); }, 20000));
    const QString plain = second.service->sendMessage("bob", "с другого устройства, без шифрования");
    const QVariantMap seen = waitForMessage(bob, plain);
    EXPECT_EQ(seen.value("text").toString(), "с другого устройства, без шифрования");
    EXPECT_TRUE(seen.value("notEncrypted").toBool());
    EXPECT_FALSE(seen.value("e2ee").toBool());
}
