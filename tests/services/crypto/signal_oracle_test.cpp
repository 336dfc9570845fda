// Our sessions against the official Signal library (npm @signalapp/libsignal-client, pinned by
// tests/services/crypto/signal_js/package-lock.json, its post-quantum ratchet off): sessions built
// from either side's bundle, long exchanges with reordering and replays, tampered messages, and
// safety numbers.
#include "services/crypto/signal_test_support.h"
#include "signal_js_driver.h"

#include "services/crypto/kyber1024.h"
#include "services/crypto/signal_e2ee_service.h"
#include "services/crypto/signal_envelope.h"
#include "services/crypto/signal_kyber_prekey.h"
#include "services/crypto/signal_safety_number.h"
#include "services/crypto/signal_session.h"
#include "services/crypto/signal_session_record.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <functional>
#include <optional>
#include <vector>

using namespace quelto;
using quelto::test::Device;
using quelto::test::failureOf;
using quelto::test::run;
using quelto::test::serverBundle;
using quelto::test::textMessage;
using quelto::testing::SignalJsOracle;

namespace {

const QString kOurs = QStringLiteral("ours");
const QString kTheirs = QStringLiteral("theirs");

QString b64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

QByteArray unb64(const QJsonValue &value)
{
    return QByteArray::fromBase64(value.toString().toLatin1());
}

// One message in flight, in either direction.
struct Sent {
    int type = 0;
    QByteArray bytes;
    QString text;
};

class SignalOracleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString problem = quelto::testing::signalJsProblem();
        if (!problem.isEmpty())
            GTEST_FAIL() << problem.toStdString();
        ASSERT_TRUE(oracle.ok());
        ASSERT_FALSE(ask({{"op", "peer"}, {"name", kTheirs}}).contains(QStringLiteral("error")));
    }

    QJsonObject ask(std::initializer_list<QPair<QString, QJsonValue>> fields)
    {
        QJsonObject request;
        for (const auto &[key, value] : fields)
            request.insert(key, value);
        return oracle.ask(request);
    }

    Sent sendOurs(const QString &text)
    {
        const QVariantMap envelope = run(ours.service->encrypt(kTheirs, textMessage(kOurs, kTheirs, text)));
        return {envelope.value(QStringLiteral("cipherType")).toInt(),
                QByteArray::fromBase64(envelope.value(QStringLiteral("ciphertext")).toByteArray()), text};
    }
    Sent sendTheirs(const QString &text)
    {
        const QByteArray payload =
            QJsonDocument(QJsonObject::fromVariantMap(textMessage(kTheirs, kOurs, text))).toJson(QJsonDocument::Compact);
        const QJsonObject reply = ask({{"op", "encrypt"}, {"peer", kTheirs}, {"remote", kOurs}, {"plaintext", b64(payload)}});
        EXPECT_FALSE(reply.contains(QStringLiteral("error"))) << reply.value(QStringLiteral("error")).toString().toStdString();
        return {reply.value(QStringLiteral("type")).toInt(), unb64(reply.value(QStringLiteral("ciphertext"))), text};
    }
    // The text we read, or the failure.
    std::optional<QString> receiveOurs(const Sent &message, std::string *failure = nullptr)
    {
        test::Started<QVariantMap> opening(ours.service->decrypt(kTheirs, SignalEnvelope{message.type, message.bytes}.toMap()));
        try {
            return opening.result().value(QStringLiteral("text")).toString();
        } catch (const std::exception &error) {
            if (failure)
                *failure = error.what();
            return std::nullopt;
        }
    }
    std::optional<QString> receiveTheirs(const Sent &message, std::string *failure = nullptr)
    {
        const QJsonObject reply = ask({{"op", "decrypt"},
                                       {"peer", kTheirs},
                                       {"remote", kOurs},
                                       {"type", message.type},
                                       {"ciphertext", b64(message.bytes)}});
        if (reply.contains(QStringLiteral("error"))) {
            if (failure)
                *failure = reply.value(QStringLiteral("error")).toString().toStdString();
            return std::nullopt;
        }
        const QJsonObject payload = QJsonDocument::fromJson(unb64(reply.value(QStringLiteral("plaintext")))).object();
        return payload.value(QStringLiteral("text")).toString();
    }
    QJsonObject theirKeys() { return ask({{"op", "keys"}, {"peer", kTheirs}}); }

    // Fifty messages taking turns from the initiator's side, in batches that arrive out of order,
    // then one replayed message each way (refused on both sides) and one more message each way.
    void converse(bool oursInitiates)
    {
        // Each batch lists the order in which its messages arrive.
        const std::vector<std::vector<int>> batches = {{1, 0}, {0}, {0}, {2, 0, 1}, {1, 0}, {0}, {0, 1}, {2, 1, 0}};
        int total = 0;
        bool initiatorTurn = true;
        Sent lastOurs, lastTheirs;
        for (std::size_t step = 0; total < 50; ++step, initiatorTurn = !initiatorTurn) {
            std::vector<int> order = batches[step % batches.size()];
            while (total + int(order.size()) > 50)
                order.erase(std::find(order.begin(), order.end(), int(order.size()) - 1));
            const bool fromOurs = initiatorTurn == oursInitiates;
            std::vector<Sent> batch;
            for (std::size_t i = 0; i < order.size(); ++i) {
                const QString text = QStringLiteral("message %1 — сообщение").arg(total + int(i));
                batch.push_back(fromOurs ? sendOurs(text) : sendTheirs(text));
                // The initiator's messages carry the pre-key part until the first answer.
                EXPECT_EQ(batch.back().type, step == 0 ? 3 : 2) << "step " << step;
                EXPECT_EQ(uint8_t(batch.back().bytes.at(0)), 0x44);
            }
            for (int index : order) {
                SCOPED_TRACE(batch[std::size_t(index)].text.toStdString());
                std::string failure;
                const std::optional<QString> text = fromOurs ? receiveTheirs(batch[std::size_t(index)], &failure)
                                                             : receiveOurs(batch[std::size_t(index)], &failure);
                EXPECT_EQ(text.value_or(QString::fromStdString("failed: " + failure)), batch[std::size_t(index)].text);
            }
            (fromOurs ? lastOurs : lastTheirs) = batch.back();
            total += int(order.size());
        }

        std::string failure;
        EXPECT_FALSE(receiveTheirs(lastOurs, &failure)) << "the official library took a replayed message";
        EXPECT_NE(failure.find("old counter"), std::string::npos) << failure;
        failure.clear();
        EXPECT_FALSE(receiveOurs(lastTheirs, &failure)) << "a replayed message was taken";
        EXPECT_EQ(failure, "Signal protocol error: duplicate message (-1001)");

        EXPECT_EQ(receiveTheirs(sendOurs(QStringLiteral("after the replay"))), QStringLiteral("after the replay"));
        EXPECT_EQ(receiveOurs(sendTheirs(QStringLiteral("after the replay too"))), QStringLiteral("after the replay too"));
    }

    // Their first pre-key message to us (built from our bundle with one-time pre-key 7 and Kyber
    // pre-key 3), not yet delivered.
    Sent theirFirstMessage()
    {
        const QVariantMap bundle = serverBundle(ours.bundle(), 7, 3);
        const QJsonObject processed =
            ask({{"op", "process"}, {"peer", kTheirs}, {"remote", kOurs}, {"bundle", QJsonObject::fromVariantMap(bundle)}});
        EXPECT_FALSE(processed.contains(QStringLiteral("error"))) << processed.value(QStringLiteral("error")).toString().toStdString();
        return sendTheirs(QStringLiteral("first"));
    }

    SignalJsOracle oracle;
    Device ours{kOurs};
};

TEST_F(SignalOracleTest, TheOfficialPeerBuildsFromOurBundleAndTheConversationRuns)
{
    const QVariantMap bundle = serverBundle(ours.bundle(), 7, 3);
    const QJsonObject processed =
        ask({{"op", "process"}, {"peer", kTheirs}, {"remote", kOurs}, {"bundle", QJsonObject::fromVariantMap(bundle)}});
    ASSERT_FALSE(processed.contains(QStringLiteral("error"))) << processed.value(QStringLiteral("error")).toString().toStdString();

    converse(false);
    EXPECT_FALSE(ours.preKeyIds().contains(7));
    EXPECT_FALSE(ours.kyberIds().contains(3));
    EXPECT_TRUE(ours.kyberIds().contains(4));
}

TEST_F(SignalOracleTest, WeBuildFromTheOfficialBundleAndTheConversationRuns)
{
    const QJsonObject reply = ask({{"op", "bundle"}, {"peer", kTheirs}, {"preKeyId", 2}, {"kyberPreKeyId", 3}});
    ASSERT_TRUE(reply.contains(QStringLiteral("bundle")));
    run(ours.service->processRemoteBundle(kTheirs, reply.value(QStringLiteral("bundle")).toObject().toVariantMap()));

    // The pre-key message as it goes on the wire: version 4, the Kyber ciphertext in field 8.
    const Sent first = sendOurs(QStringLiteral("hello"));
    const signal_session::PreKeySignalMessage parsed = signal_session::PreKeySignalMessage::parse(first.bytes);
    EXPECT_EQ(parsed.kyberPreKeyId, std::optional<uint32_t>(3));
    EXPECT_EQ(parsed.preKeyId, std::optional<uint32_t>(2));
    EXPECT_EQ(parsed.kyberCiphertext.size(), 1569);
    EXPECT_EQ(receiveTheirs(first), QStringLiteral("hello"));
    const QJsonObject keys = theirKeys();
    EXPECT_EQ(keys.value(QStringLiteral("preKeys")).toArray(), (QJsonArray{1, 3, 4, 5}));
    EXPECT_EQ(keys.value(QStringLiteral("kyberPreKeys")).toArray(), (QJsonArray{1, 2}));

    converse(true);
}

TEST_F(SignalOracleTest, ABundleWithoutAOneTimePreKeyWorksBothWays)
{
    const QJsonObject reply = ask({{"op", "bundle"}, {"peer", kTheirs}, {"preKeyId", 0}});
    run(ours.service->processRemoteBundle(kTheirs, reply.value(QStringLiteral("bundle")).toObject().toVariantMap()));
    EXPECT_EQ(receiveTheirs(sendOurs(QStringLiteral("no one-time key"))), QStringLiteral("no one-time key"));
    EXPECT_EQ(receiveOurs(sendTheirs(QStringLiteral("reply"))), QStringLiteral("reply"));

    Device other(QStringLiteral("other"));
    QVariantMap ourBundle = serverBundle(other.bundle(), 1, 1);
    ourBundle.remove(QStringLiteral("preKey"));
    ASSERT_FALSE(ask({{"op", "peer"}, {"name", QStringLiteral("second")}}).contains(QStringLiteral("error")));
    ask({{"op", "process"},
         {"peer", QStringLiteral("second")},
         {"remote", QStringLiteral("other")},
         {"bundle", QJsonObject::fromVariantMap(ourBundle)}});
    const QJsonObject sent = ask({{"op", "encrypt"},
                                  {"peer", QStringLiteral("second")},
                                  {"remote", QStringLiteral("other")},
                                  {"plaintext", b64(R"({"text":"hi"})")}});
    const QVariantMap opened = run(other.service->decrypt(
        QStringLiteral("second"),
        SignalEnvelope{sent.value(QStringLiteral("type")).toInt(), unb64(sent.value(QStringLiteral("ciphertext")))}.toMap()));
    EXPECT_EQ(opened.value(QStringLiteral("text")).toString(), QStringLiteral("hi"));
    EXPECT_EQ(other.preKeyIds().size(), 24);
}

// Every field of a pre-key message from the official peer, changed: refused, and none of our
// pre-keys is used up nor a session stored; the genuine message still opens afterwards.
TEST_F(SignalOracleTest, TamperedPreKeyMessagesAreRefusedAndUseUpNothing)
{
    const Sent genuine = theirFirstMessage();
    const signal_session::PreKeySignalMessage message = signal_session::PreKeySignalMessage::parse(genuine.bytes);
    ASSERT_EQ(message.kyberPreKeyId, std::optional<uint32_t>(3));

    const auto changed = [&](const std::function<void(signal_session::PreKeySignalMessage &)> &change) {
        signal_session::PreKeySignalMessage copy = message;
        change(copy);
        return Sent{3, copy.serialize(), {}};
    };
    const auto flip = [](QByteArray &bytes, qsizetype at) { bytes[at] = char(bytes[at] ^ 0x01); };
    // A Kyber ciphertext made for another of our Kyber pre-keys, under the id of the right one.
    const KyberPreKeyRecord otherKyber = KyberPreKeyRecord::deserialize(
        QByteArray::fromBase64(ours.secrets.values.value(ours.key(SignalSecureStore::kKyberPreKey, QStringLiteral("4"))).toLatin1()));
    const kyber1024::Encapsulation foreign = kyber1024::encapsulate(otherKyber.keyPair().publicKey);
    QByteArray foreignCiphertext(1, char(0x08));
    foreignCiphertext.append(reinterpret_cast<const char *>(foreign.ciphertext.data()), qsizetype(foreign.ciphertext.size()));

    QByteArray wrongVersion = genuine.bytes;
    wrongVersion[0] = char(0x33);
    const QList<std::pair<const char *, Sent>> cases = {
        {"version byte of the earlier form", Sent{3, wrongVersion, {}}},
        {"one-time pre-key id", changed([](auto &m) { m.preKeyId = 8; })},
        {"no one-time pre-key id", changed([](auto &m) { m.preKeyId.reset(); })},
        {"base key", changed([&](auto &m) { flip(m.baseKey, 10); })},
        {"identity key", changed([&](auto &m) { flip(m.identityKey, 10); })},
        {"inner message: ratchet key", changed([&](auto &m) { flip(m.message, 5); })},
        {"inner message: ciphertext", changed([&](auto &m) { flip(m.message, m.message.size() - 12); })},
        {"inner message: MAC", changed([&](auto &m) { flip(m.message, m.message.size() - 1); })},
        {"signed pre-key id", changed([](auto &m) { m.signedPreKeyId = 2; })},
        {"Kyber pre-key id swapped for another stored one", changed([](auto &m) { m.kyberPreKeyId = 4; })},
        {"Kyber pre-key id unknown", changed([](auto &m) { m.kyberPreKeyId = 99; })},
        {"no Kyber pre-key id", changed([](auto &m) { m.kyberPreKeyId.reset(); })},
        {"Kyber ciphertext byte", changed([&](auto &m) { flip(m.kyberCiphertext, 700); })},
        {"Kyber ciphertext key type", changed([&](auto &m) { flip(m.kyberCiphertext, 0); })},
        {"Kyber ciphertext cut short", changed([](auto &m) { m.kyberCiphertext.chop(1); })},
        {"Kyber ciphertext for another key", changed([&](auto &m) { m.kyberCiphertext = foreignCiphertext; })},
    };
    for (const auto &[name, tampered] : cases) {
        SCOPED_TRACE(name);
        std::string failure;
        EXPECT_FALSE(receiveOurs(tampered, &failure));
        EXPECT_FALSE(failure.empty());
        ours.drain();
        EXPECT_EQ(ours.preKeyIds().size(), 24);
        EXPECT_EQ(ours.kyberIds().size(), 24);
        EXPECT_FALSE(run(ours.service->store()->containsSession({kTheirs, 1})));
    }
    EXPECT_EQ(receiveOurs(genuine), QStringLiteral("first"));
    EXPECT_FALSE(ours.preKeyIds().contains(7));
    EXPECT_FALSE(ours.kyberIds().contains(3));
}

// The server hands out the last-resort Kyber pre-key and no one-time pre-key once the stock is gone.
// A pre-key message built from such a bundle, recorded and played again after our session with the
// peer was reset, and again after a restart, is refused: its (Kyber id, signed pre-key id, base key)
// was used. A new session the peer builds from the same bundle still opens.
TEST_F(SignalOracleTest, APreKeyMessageWithTheLastResortKeyIsRefusedWhenPlayedAgain)
{
    const QVariantMap published = ours.bundle();
    const QVariantMap lastResort = published.value(QStringLiteral("lastResortKyberPreKey")).toMap();
    ASSERT_FALSE(lastResort.isEmpty());
    QVariantMap bundle = serverBundle(published, 0, 0);
    bundle.remove(QStringLiteral("preKey"));
    bundle.insert(QStringLiteral("kyberPreKey"), lastResort);
    const auto buildSession = [&] {
        const QJsonObject processed =
            ask({{"op", "process"}, {"peer", kTheirs}, {"remote", kOurs}, {"bundle", QJsonObject::fromVariantMap(bundle)}});
        EXPECT_FALSE(processed.contains(QStringLiteral("error"))) << processed.value(QStringLiteral("error")).toString().toStdString();
    };
    buildSession();
    const Sent recorded = sendTheirs(QStringLiteral("transfer 100 to Carol"));
    ASSERT_EQ(recorded.type, 3);
    const signal_session::PreKeySignalMessage parsed = signal_session::PreKeySignalMessage::parse(recorded.bytes);
    ASSERT_EQ(parsed.kyberPreKeyId, std::optional<uint32_t>(uint32_t(lastResort.value(QStringLiteral("id")).toLongLong())));
    ASSERT_FALSE(parsed.preKeyId);
    ASSERT_EQ(receiveOurs(recorded), QStringLiteral("transfer 100 to Carol"));

    const auto refusedAgain = [&](const char *when) {
        SCOPED_TRACE(when);
        run(ours.service->resetPeerSession(kTheirs));
        std::string failure;
        EXPECT_FALSE(receiveOurs(recorded, &failure)) << "the recorded message was taken again";
        EXPECT_NE(failure.find("reused base key"), std::string::npos) << failure;
        ours.drain();
        EXPECT_FALSE(run(ours.service->store()->containsSession({kTheirs, 1}))) << "a refused message left a session";
    };
    refusedAgain("after a reset");
    ours.restart();
    refusedAgain("after a restart");

    // The peer starts over from the same bundle: a new base key, so a new use of the key.
    buildSession();
    EXPECT_EQ(receiveOurs(sendTheirs(QStringLiteral("new session"))), QStringLiteral("new session"));
    EXPECT_EQ(receiveTheirs(sendOurs(QStringLiteral("reply"))), QStringLiteral("reply"));
    ours.restart();
    refusedAgain("after the new session and a restart");
}

// The bundle the server hands out once the stock is gone: our last-resort Kyber pre-key, no one-time
// pre-key.
QVariantMap lastResortBundle(const QVariantMap &published)
{
    QVariantMap bundle = serverBundle(published, 0, 0);
    bundle.remove(QStringLiteral("preKey"));
    bundle.insert(QStringLiteral("kyberPreKey"), published.value(QStringLiteral("lastResortKyberPreKey")));
    return bundle;
}

qint64 lastResortId(const QVariantMap &published)
{
    return published.value(QStringLiteral("lastResortKyberPreKey")).toMap().value(QStringLiteral("id")).toLongLong();
}

// Other senders, one new session each on whatever last-resort key we publish at the time, each
// delivered through the service as a server would.
class LastResortCrowd {
public:
    explicit LastResortCrowd(Device &target) : m_target(target) {}

    // Opens `count` sessions; returns the last-resort key ids they used, in order of first use.
    QList<qint64> openSessions(int count)
    {
        QList<qint64> used;
        for (int i = 0; i < count; ++i) {
            const qint64 current = run(m_target.service->store()->lastResortKyberPreKeyId());
            if (current != m_publishedId) {
                m_bundle = RemoteKeyBundle::fromMap(lastResortBundle(m_target.bundle()));
                m_publishedId = current;
            }
            if (used.isEmpty() || used.last() != current)
                used.append(current);
            const ProtocolAddress address{m_target.name, 1};
            signal_session::processPreKeyBundle(m_sender, address, m_bundle);
            const signal_session::OutgoingMessage message = signal_session::encrypt(m_sender, address, QByteArray("{}"));
            const std::string failure =
                failureOf(m_target.service->decrypt(kCrowd, SignalEnvelope{int(message.type), message.bytes}.toMap()));
            EXPECT_EQ(failure, "") << "session " << i;
            m_target.drain();
        }
        return used;
    }

    static inline const QString kCrowd = QStringLiteral("crowd");

private:
    Device &m_target;
    SignalProtocolMemoryStore m_sender{IdentityKeyPair::generate(), 4242};
    qint64 m_publishedId = 0;
    RemoteKeyBundle m_bundle;
};

// A pre-key message on the last-resort key, recorded and played again, is refused however many
// other sessions came in between: every use of a key is kept for as long as the key opens
// messages, and the key is replaced (published anew) long before that record grows large; once a
// replaced key is gone, a message naming it names an unknown key.
class LastResortReplay : public SignalOracleTest, public ::testing::WithParamInterface<int> {};

TEST_P(LastResortReplay, IsRefusedAfterAnyNumberOfOtherSessionsResetsAndRestarts)
{
    const QVariantMap published = ours.bundle();
    const qint64 firstKey = lastResortId(published);
    const QJsonObject processed = ask({{"op", "process"},
                                       {"peer", kTheirs},
                                       {"remote", kOurs},
                                       {"bundle", QJsonObject::fromVariantMap(lastResortBundle(published))}});
    ASSERT_FALSE(processed.contains(QStringLiteral("error")));
    const Sent recorded = sendTheirs(QStringLiteral("transfer 100 to Carol"));
    ASSERT_EQ(receiveOurs(recorded), QStringLiteral("transfer 100 to Carol"));
    ours.drain();

    LastResortCrowd crowd(ours);
    const int others = GetParam();
    const int half = others / 2;
    const QList<qint64> keysBefore = crowd.openSessions(half);
    ours.restart();
    const QList<qint64> keysAfter = crowd.openSessions(others - half);

    // The key was replaced again and again: each one took at most the uses before rotation (and
    // the few that came before its successor was published).
    const int replacements = int(keysBefore.size() + keysAfter.size());
    EXPECT_GE(replacements, others / int(SignalE2eeService::kLastResortUsesBeforeRotation));
    EXPECT_NE(lastResortId(ours.bundle()), firstKey);
    for (qint64 id : keysBefore + keysAfter)
        EXPECT_LE(run(ours.service->store()->lastResortUseCount(id)), SignalE2eeService::kLastResortUsesBeforeRotation);
    // Only so many replaced keys are kept, each with its record of uses.
    EXPECT_LE(run(ours.service->store()->retiredLastResortKyberPreKeys()).size(), SignalE2eeService::kRetiredLastResortKept);

    const auto refused = [&](const char *when) {
        SCOPED_TRACE(when);
        run(ours.service->resetPeerSession(kTheirs));
        std::string failure;
        EXPECT_FALSE(receiveOurs(recorded, &failure)) << "the recorded message was taken again";
        EXPECT_NE(failure.find("unknown Kyber pre-key"), std::string::npos) << failure;
        ours.drain();
        EXPECT_FALSE(run(ours.service->store()->containsSession({kTheirs, 1})));
    };
    refused("after a reset");
    ours.restart();
    refused("after a restart");
}

// Each count in a suite of its own: the larger one takes minutes in a sanitizer build.
INSTANTIATE_TEST_SUITE_P(TwoThousandOtherSessions, LastResortReplay, ::testing::Values(2001));
INSTANTIATE_TEST_SUITE_P(TenThousandOtherSessions, LastResortReplay, ::testing::Values(10000));

// A replaced last-resort key still opens a message built on it before the replacement (once: it
// is refused when played again), until its grace period has passed.
TEST_F(SignalOracleTest, AReplacedLastResortKeyOpensLateMessagesOnceDuringItsGracePeriod)
{
    const QVariantMap published = ours.bundle();
    const qint64 firstKey = lastResortId(published);
    const QJsonObject processed = ask({{"op", "process"},
                                       {"peer", kTheirs},
                                       {"remote", kOurs},
                                       {"bundle", QJsonObject::fromVariantMap(lastResortBundle(published))}});
    ASSERT_FALSE(processed.contains(QStringLiteral("error")));
    const Sent late = sendTheirs(QStringLiteral("written before the new key"));

    LastResortCrowd crowd(ours);
    crowd.openSessions(int(SignalE2eeService::kLastResortUsesBeforeRotation));
    const QVariantMap republished = ours.bundle();
    const qint64 secondKey = lastResortId(republished);
    EXPECT_NE(secondKey, firstKey);
    EXPECT_FALSE(republished.value(QStringLiteral("lastResortKyberPreKey")).toMap().value(QStringLiteral("signature")).toString().isEmpty());
    // The new key's id is new: none of the stock's.
    for (const QVariant &item : republished.value(QStringLiteral("kyberPreKeys")).toList())
        EXPECT_NE(item.toMap().value(QStringLiteral("id")).toLongLong(), secondKey);

    ours.restart();
    EXPECT_EQ(receiveOurs(late), QStringLiteral("written before the new key"));
    EXPECT_EQ(receiveTheirs(sendOurs(QStringLiteral("reply"))), QStringLiteral("reply"));
    run(ours.service->resetPeerSession(kTheirs));
    std::string failure;
    EXPECT_FALSE(receiveOurs(late, &failure));
    EXPECT_NE(failure.find("reused base key"), std::string::npos) << failure;

    // After the grace period the replaced key goes (the second one, past its lifetime by then, is
    // replaced in turn and kept for its own grace period); the newest still opens sessions.
    ours.clock.advanceMillis(SignalE2eeService::kLastResortGraceMs);
    EXPECT_NE(lastResortId(ours.bundle()), secondKey);
    QList<qint64> retired;
    for (const SignalSecureStore::RetiredLastResort &key : run(ours.service->store()->retiredLastResortKyberPreKeys()))
        retired.append(key.id);
    EXPECT_EQ(retired, QList<qint64>{secondKey});
    EXPECT_FALSE(ours.secrets.values.contains(ours.key(SignalSecureStore::kKyberPreKey, QString::number(firstKey))));
    EXPECT_FALSE(ours.secrets.values.contains(ours.key(SignalSecureStore::kKyberUsed, QString::number(firstKey))));
    failure.clear();
    EXPECT_FALSE(receiveOurs(late, &failure));
    EXPECT_NE(failure.find("unknown Kyber pre-key"), std::string::npos) << failure;
    crowd.openSessions(1);
}

// The official peer makes our session with it as large as it can: 40 times it starts over from a
// new bundle, and in each session it turns the ratchet five times, each time losing 2 000 messages
// before the one delivered. The record stays small (the skipped keys of the whole record are
// bounded), and a genuine message or a forged one afterwards costs the calling thread no work on
// the record: it is parsed and written elsewhere.
TEST_F(SignalOracleTest, ASessionBloatedByThePeerStaysBoundedAndCostsTheCallingThreadNoRecordWork)
{
    constexpr int kResets = 40;
    constexpr int kChains = 5;
    constexpr int kSkipped = 2000;
    const QString sessionKey = ours.key(SignalSecureStore::kSession, SignalSecureStore::addressKey({kTheirs, 1}));
    qsizetype largest = 0;
    for (int reset = 0; reset < kResets; ++reset) {
        const QVariantMap published = ours.bundle();
        const QVariantMap bundle = serverBundle(published, published.value(QStringLiteral("preKeys")).toList().first().toMap().value(QStringLiteral("id")).toLongLong(),
                                                published.value(QStringLiteral("kyberPreKeys")).toList().first().toMap().value(QStringLiteral("id")).toLongLong());
        const QJsonObject processed =
            ask({{"op", "process"}, {"peer", kTheirs}, {"remote", kOurs}, {"bundle", QJsonObject::fromVariantMap(bundle)}});
        ASSERT_FALSE(processed.contains(QStringLiteral("error")));
        for (int chain = 0; chain < kChains; ++chain) {
            const QString text = QStringLiteral("reset %1 chain %2").arg(reset).arg(chain);
            const QByteArray payload =
                QJsonDocument(QJsonObject::fromVariantMap(textMessage(kTheirs, kOurs, text))).toJson(QJsonDocument::Compact);
            const QJsonObject reply = ask(
                {{"op", "encrypt"}, {"peer", kTheirs}, {"remote", kOurs}, {"plaintext", b64(payload)}, {"count", kSkipped + 1}});
            ASSERT_FALSE(reply.contains(QStringLiteral("error")));
            const Sent last{reply.value(QStringLiteral("type")).toInt(), unb64(reply.value(QStringLiteral("ciphertext"))), text};
            ASSERT_EQ(receiveOurs(last), text);
            ours.drain();
            // Our answer makes their next message start a new chain.
            ASSERT_EQ(receiveTheirs(sendOurs(QStringLiteral("answer"))), QStringLiteral("answer"));
            largest = std::max(largest, ours.secrets.values.value(sessionKey).size());
        }
    }
    // Without the bound: 40 states of five chains of 2 000 keys, about 40 MB of text.
    const signal_session::SessionRecord record = signal_session::SessionRecord::parse(
        StoredSession::record(QByteArray::fromBase64(ours.secrets.values.value(sessionKey).toLatin1())));
    EXPECT_LE(record.skippedKeyCount(), std::size_t(signal_session::kMaxSkippedKeysPerRecord));
    // Every earlier session is kept: 39 of them, under the bound of 40.
    EXPECT_EQ(record.previous.size(), std::size_t(kResets - 1));
    EXPECT_LE(record.previous.size(), std::size_t(signal_session::kMaxPreviousStates));
    EXPECT_LT(largest, 400 * 1024) << "stored session text";
    ASSERT_GT(largest, signal_session::kRecordBytesOnCallingThread * 4 / 3);

    // What each message costs this (the calling) thread in record bytes parsed and written.
    const auto recordWorkOf = [&](const Sent &message, std::optional<QString> *text = nullptr) {
        const signal_session::RecordWork before = signal_session::recordWorkOnThisThread();
        std::optional<QString> opened = receiveOurs(message);
        if (text)
            *text = opened;
        const signal_session::RecordWork after = signal_session::recordWorkOnThisThread();
        return (after.bytesParsed - before.bytesParsed) + (after.bytesSerialized - before.bytesSerialized);
    };
    const Sent genuine = sendTheirs(QStringLiteral("genuine"));
    Sent forgedMac = sendTheirs(QStringLiteral("forged"));
    forgedMac.bytes[forgedMac.bytes.size() - 1] = char(forgedMac.bytes.back() ^ 1);
    std::optional<QString> text;
    EXPECT_EQ(recordWorkOf(genuine, &text), 0u);
    EXPECT_EQ(text, QStringLiteral("genuine"));
    EXPECT_EQ(recordWorkOf(forgedMac, &text), 0u);
    EXPECT_FALSE(text);
    // Our own messages to the peer too.
    const signal_session::RecordWork before = signal_session::recordWorkOnThisThread();
    const Sent answer = sendOurs(QStringLiteral("still talking"));
    const signal_session::RecordWork after = signal_session::recordWorkOnThisThread();
    EXPECT_EQ(after.bytesParsed - before.bytesParsed + after.bytesSerialized - before.bytesSerialized, 0u);
    EXPECT_EQ(receiveTheirs(answer), QStringLiteral("still talking"));
}

// Every field of a normal message from the official peer, changed: refused, and the session goes on.
TEST_F(SignalOracleTest, TamperedNormalMessagesAreRefusedAndTheSessionStaysIntact)
{
    ASSERT_EQ(receiveOurs(theirFirstMessage()), QStringLiteral("first"));
    ASSERT_EQ(receiveTheirs(sendOurs(QStringLiteral("answer"))), QStringLiteral("answer"));
    const Sent genuine = sendTheirs(QStringLiteral("genuine"));
    ASSERT_EQ(genuine.type, 2);
    const signal_session::SignalMessage parsed = signal_session::SignalMessage::parse(genuine.bytes);

    // Field offsets in the protobuf: 0x0a 0x21 <33-byte ratchet key> 0x10 <counter> 0x18 <previous> 0x22 ...
    const auto flipped = [&](qsizetype at) {
        QByteArray bytes = genuine.bytes;
        bytes[at] = char(bytes[at] ^ 0x01);
        return Sent{2, bytes, {}};
    };
    const qsizetype counterAt = 1 + 2 + 33 + 1;
    const QList<std::pair<const char *, Sent>> cases = {
        {"version byte", flipped(0)},
        {"ratchet key", flipped(1 + 2 + 10)},
        {"counter", flipped(counterAt)},
        {"previous counter", flipped(counterAt + 2)},
        {"ciphertext", flipped(genuine.bytes.size() - 8 - parsed.ciphertext.size() / 2)},
        {"MAC", flipped(genuine.bytes.size() - 3)},
        {"cut short", Sent{2, genuine.bytes.left(genuine.bytes.size() - 1), {}}},
        {"sent as a pre-key message", Sent{3, genuine.bytes, {}}},
    };
    ASSERT_EQ(uint8_t(genuine.bytes.at(counterAt - 1)), 0x10);
    for (const auto &[name, tampered] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(receiveOurs(tampered));
    }
    EXPECT_EQ(receiveOurs(genuine), QStringLiteral("genuine"));
    EXPECT_EQ(receiveTheirs(sendOurs(QStringLiteral("still talking"))), QStringLiteral("still talking"));
}

TEST_F(SignalOracleTest, SafetyNumbersMatchTheOfficialFingerprint)
{
    const IdentityKeyPair mine = IdentityKeyPair::generate();
    const IdentityKeyPair theirs = IdentityKeyPair::generate();
    const QList<std::pair<QString, QString>> names = {{QStringLiteral("alice"), QStringLiteral("bob")},
                                                      {QStringLiteral("Алиса"), QStringLiteral("bob")}};
    for (const auto &[local, remote] : names) {
        for (bool swapped : {false, true}) {
            const IdentityKeyPair &localKey = swapped ? theirs : mine;
            const IdentityKeyPair &remoteKey = swapped ? mine : theirs;
            const E2eeSafetyNumber number = computeSafetyNumber(local, localKey.publicKey(), remote, remoteKey.publicKey());
            const QJsonObject official = ask({{"op", "fingerprint"},
                                              {"localName", local},
                                              {"localKey", b64(localKey.publicKey().serialize())},
                                              {"remoteName", remote},
                                              {"remoteKey", b64(remoteKey.publicKey().serialize())}});
            EXPECT_EQ(QString(number.display).remove(u' '), official.value(QStringLiteral("display")).toString());
            const QString prefix = QStringLiteral("velmora-e2ee:v1:");
            ASSERT_TRUE(number.scannable.startsWith(prefix));
            EXPECT_EQ(QByteArray::fromBase64(number.scannable.mid(prefix.size()).toLatin1(), QByteArray::Base64UrlEncoding),
                      unb64(official.value(QStringLiteral("scannable"))));
        }
    }
}

}  // namespace
