// The bare session layer's chain bounds: a message far ahead in its chain opens, the keys on the
// way are kept only as many as the bound allows, and a forged message at or past the official
// library's jump bound is refused without a trace.
#include "services/crypto/signal_bundle.h"
#include "services/crypto/signal_keys.h"
#include "services/crypto/signal_kyber_prekey.h"
#include "services/crypto/signal_protobuf.h"
#include "services/crypto/signal_session.h"

#include <gtest/gtest.h>

#include <signal/signal_protocol.h>

#include <functional>
#include <optional>
#include <vector>

using namespace quelto;
using namespace quelto::signal_session;

namespace {

struct Pair {
    Pair()
    {
        processPreKeyBundle(alice, bobAddress, bobsBundle(1));
        const OutgoingMessage first = encrypt(alice, bobAddress, "first");
        decrypt(bob, aliceAddress, first.type, first.bytes);
        const OutgoingMessage reply = encrypt(bob, aliceAddress, "reply");
        decrypt(alice, bobAddress, reply.type, reply.bytes);
    }
    // Bob's signed pre-key and a new Kyber pre-key of the id, as the server hands them out.
    RemoteKeyBundle bobsBundle(uint32_t kyberId)
    {
        const KyberPreKeyRecord kyber = KyberPreKeyRecord::generate(kyberId, bobIdentity, 0);
        bob.kyberPreKeys[kyberId] = kyber.serialize().copy();
        RemoteKeyBundle bundle;
        bundle.registrationId = 4321;
        bundle.deviceId = 1;
        bundle.identityKey = bobIdentity.publicKey().serialize();
        bundle.signedPreKeyId = 1;
        bundle.signedPreKeyPublic = signedPublic.serialize();
        bundle.signedPreKeySignature = signature;
        bundle.kyberPreKeyId = kyberId;
        bundle.kyberPreKeyPublic = kyber.publicKey();
        bundle.kyberPreKeySignature = kyber.signature();
        return bundle;
    }
    QByteArray opened(const OutgoingMessage &message)
    {
        const WipedBytes plaintext = decrypt(bob, aliceAddress, message.type, message.bytes);
        return QByteArray(plaintext.bytes().constData(), plaintext.bytes().size());
    }
    int refusal(const OutgoingMessage &message)
    {
        try {
            opened(message);
        } catch (const QueltoError &error) {
            return error.code();
        }
        return 0;
    }

    IdentityKeyPair bobIdentity = IdentityKeyPair::generate();
    SignalProtocolMemoryStore alice{IdentityKeyPair::generate(), 1234};
    SignalProtocolMemoryStore bob{bobIdentity, 4321};
    PrivateKey signedKey = PrivateKey::generate();
    PublicKey signedPublic = signedKey.publicKey();
    QByteArray signature = [this] {
        const QByteArray made = bobIdentity.sign(signedPublic.serialize());
        bob.signedPreKeys[1] = SignedPreKeyRecord::create(1, 0, signedKey, signedPublic, made).serialize().copy();
        return made;
    }();
    ProtocolAddress aliceAddress{QStringLiteral("alice"), 1};
    ProtocolAddress bobAddress{QStringLiteral("bob"), 1};
};

// The genuine message with its counter moved `jump` keys on and a MAC of zeros, as a forger would send it.
OutgoingMessage forgedAhead(const OutgoingMessage &genuine, uint32_t jump)
{
    const SignalMessage parsed = SignalMessage::parse(genuine.bytes);
    protobuf::Writer writer;
    writer.bytes(1, parsed.ratchetKey);
    writer.varint(2, parsed.counter + jump);
    writer.varint(3, parsed.previousCounter);
    writer.bytes(4, parsed.ciphertext);
    QByteArray forged(1, char(kVersionByte));
    forged += writer.take();
    forged += QByteArray(kMacBytes, '\0');
    return OutgoingMessage{MessageType::Normal, forged};
}

TEST(SignalSession, AMessageFarAheadOpensAndOnlyTheLastSkippedKeysAreKept)
{
    Pair pair;
    const int ahead = kMaxSkippedKeys + 500;
    std::vector<OutgoingMessage> sent;
    for (int i = 0; i <= ahead; ++i)
        sent.push_back(encrypt(pair.alice, pair.bobAddress, QByteArray::number(i)));
    EXPECT_EQ(pair.opened(sent.back()), QByteArray::number(ahead));
    // The keys just before it were kept, each for one message; those further back were not.
    EXPECT_EQ(pair.opened(sent[std::size_t(ahead - 1)]), QByteArray::number(ahead - 1));
    EXPECT_EQ(pair.opened(sent[std::size_t(ahead - kMaxSkippedKeys)]), QByteArray::number(ahead - kMaxSkippedKeys));
    EXPECT_EQ(pair.refusal(sent[std::size_t(ahead - kMaxSkippedKeys)]), SG_ERR_DUPLICATE_MESSAGE);
    EXPECT_EQ(pair.refusal(sent[std::size_t(ahead - kMaxSkippedKeys - 1)]), SG_ERR_DUPLICATE_MESSAGE);
    EXPECT_EQ(pair.refusal(sent[0]), SG_ERR_DUPLICATE_MESSAGE);
    EXPECT_EQ(pair.opened(encrypt(pair.alice, pair.bobAddress, "after")), "after");
}

TEST(SignalSession, AForgedMessageAtOrPastTheJumpBoundIsRefusedAndChangesNothing)
{
    Pair pair;
    // Past the bound by one, as a forged counter would put it; the real chain never gets there.
    const OutgoingMessage genuine = encrypt(pair.alice, pair.bobAddress, "genuine");
    const QByteArray before = pair.bob.sessions.begin()->second;
    for (uint32_t jump : {kMaxForwardJump, kMaxForwardJump + 1}) {
        SCOPED_TRACE(jump);
        EXPECT_EQ(pair.refusal(forgedAhead(genuine, jump)), SG_ERR_INVALID_MESSAGE);
        EXPECT_EQ(pair.bob.sessions.begin()->second, before) << "a refused message changed the session";
    }
    EXPECT_EQ(pair.opened(genuine), "genuine");
}

// A sender of a later protocol revision adds a field of its post-quantum ratchet to each message;
// its keys are not ours, so the message cannot open. The refusal says why when the field is there,
// and only then; the session is not changed by it.
TEST(SignalSession, AMessageOfALaterRevisionIsRefusedAsSuch)
{
    Pair pair;
    const OutgoingMessage genuine = encrypt(pair.alice, pair.bobAddress, "genuine");
    const QByteArray before = pair.bob.sessions.begin()->second;
    const SignalMessage parsed = SignalMessage::parse(genuine.bytes);
    struct Case {
        const char *name;
        std::optional<int> extraField;
        int refusal;
    };
    const Case cases[] = {
        {"the later revision's field", 5, SG_ERR_INVALID_VERSION},
        {"its other field", 6, SG_ERR_INVALID_VERSION},
        {"no later field, a wrong MAC", std::nullopt, SG_ERR_INVALID_MESSAGE},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        protobuf::Writer writer;
        writer.bytes(1, parsed.ratchetKey);
        writer.varint(2, parsed.counter);
        writer.varint(3, parsed.previousCounter);
        writer.bytes(4, parsed.ciphertext);
        if (testCase.extraField)
            writer.bytes(*testCase.extraField, QByteArray(32, 'q'));
        QByteArray later(1, char(kVersionByte));
        later += writer.take();
        later += QByteArray(kMacBytes, '\0');
        EXPECT_EQ(pair.refusal(OutgoingMessage{MessageType::Normal, later}), testCase.refusal);
        EXPECT_EQ(pair.bob.sessions.begin()->second, before);
    }
    EXPECT_EQ(pair.opened(genuine), "genuine");
}

// Which decryptions are worth another thread: a new session state, or a walk of more keys than the
// hand-over costs; the next message of a chain, a few keys on, or a reply's ratchet is not, and
// neither is a message refused before any key is derived. Each still opens (or is refused) as before.
TEST(SignalSession, OnlyANewStateOrALongWalkIsWorthAnotherThread)
{
    Pair pair;
    const auto sentAfter = [&](int skipped) {
        for (int i = 0; i < skipped; ++i)
            encrypt(pair.alice, pair.bobAddress, "unsent");
        return encrypt(pair.alice, pair.bobAddress, "sent");
    };
    struct Case {
        const char *name;
        std::function<OutgoingMessage()> message;
        bool elsewhere;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"the next in the chain", [&] { return sentAfter(0); }, false, true},
        {"a few keys on", [&] { return sentAfter(int(kKeyStepsOnCallingThread) - 1); }, false, true},
        {"further on than the hand-over costs", [&] { return sentAfter(int(kKeyStepsOnCallingThread) + 1); }, true, true},
        {"a forged jump within the bound", [&] { return forgedAhead(sentAfter(0), kMaxForwardJump - 1); }, true, false},
        {"a forged jump past the bound", [&] { return forgedAhead(sentAfter(0), kMaxForwardJump + 1); }, false, false},
        {"a key used already", [&] {
             const OutgoingMessage message = sentAfter(0);
             pair.opened(message);
             return message;
         }, false, false},
        {"after a reply, in the peer's new chain", [&] {
             pair.opened(encrypt(pair.alice, pair.bobAddress, "before"));
             const OutgoingMessage reply = encrypt(pair.bob, pair.aliceAddress, "reply");
             const WipedBytes opened = decrypt(pair.alice, pair.bobAddress, reply.type, reply.bytes);
             return encrypt(pair.alice, pair.bobAddress, "sent");
         }, false, true},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const OutgoingMessage message = testCase.message();
        PendingDecryption pending = beginDecryption(pair.bob, pair.aliceAddress, message.type, message.bytes);
        EXPECT_EQ(worthAnotherThread(pending), testCase.elsewhere) << pending.keySteps;
        EXPECT_EQ(pair.refusal(message) == 0, testCase.opens);
    }

    // The first message of a new session costs a key agreement wherever its chain stands.
    SignalProtocolMemoryStore carol{IdentityKeyPair::generate(), 99};
    const ProtocolAddress carolAddress{QStringLiteral("carol"), 1};
    processPreKeyBundle(carol, pair.bobAddress, pair.bobsBundle(2));
    const OutgoingMessage first = encrypt(carol, pair.bobAddress, "first");
    ASSERT_EQ(first.type, MessageType::PreKey);
    EXPECT_TRUE(worthAnotherThread(beginDecryption(pair.bob, carolAddress, first.type, first.bytes)));
    const WipedBytes opened = decrypt(pair.bob, carolAddress, first.type, first.bytes);
    EXPECT_EQ(QByteArray(opened.bytes().constData(), opened.bytes().size()), "first");
}

}  // namespace
