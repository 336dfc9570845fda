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

#include <vector>

using namespace quelto;
using namespace quelto::signal_session;

namespace {

struct Pair {
    Pair()
    {
        const PrivateKey signedKey = PrivateKey::generate();
        const PublicKey signedPublic = signedKey.publicKey();
        const QByteArray signature = bobIdentity.sign(signedPublic.serialize());
        bob.signedPreKeys[1] = SignedPreKeyRecord::create(1, 0, signedKey, signedPublic, signature).serialize().copy();
        const KyberPreKeyRecord kyber = KyberPreKeyRecord::generate(1, bobIdentity, 0);
        bob.kyberPreKeys[1] = kyber.serialize().copy();
        RemoteKeyBundle bundle;
        bundle.registrationId = 4321;
        bundle.deviceId = 1;
        bundle.identityKey = bobIdentity.publicKey().serialize();
        bundle.signedPreKeyId = 1;
        bundle.signedPreKeyPublic = signedPublic.serialize();
        bundle.signedPreKeySignature = signature;
        bundle.kyberPreKeyId = 1;
        bundle.kyberPreKeyPublic = kyber.publicKey();
        bundle.kyberPreKeySignature = kyber.signature();
        processPreKeyBundle(alice, bobAddress, bundle);
        const OutgoingMessage first = encrypt(alice, bobAddress, "first");
        decrypt(bob, aliceAddress, first.type, first.bytes);
        const OutgoingMessage reply = encrypt(bob, aliceAddress, "reply");
        decrypt(alice, bobAddress, reply.type, reply.bytes);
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
    ProtocolAddress aliceAddress{QStringLiteral("alice"), 1};
    ProtocolAddress bobAddress{QStringLiteral("bob"), 1};
};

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
    const SignalMessage parsed = SignalMessage::parse(genuine.bytes);
    const QByteArray before = pair.bob.sessions.begin()->second;
    for (uint32_t jump : {kMaxForwardJump, kMaxForwardJump + 1}) {
        SCOPED_TRACE(jump);
        protobuf::Writer writer;
        writer.bytes(1, parsed.ratchetKey);
        writer.varint(2, parsed.counter + jump);
        writer.varint(3, parsed.previousCounter);
        writer.bytes(4, parsed.ciphertext);
        QByteArray forged(1, char(kVersionByte));
        forged += writer.take();
        forged += QByteArray(kMacBytes, '\0');
        EXPECT_EQ(pair.refusal({MessageType::Normal, forged}), SG_ERR_INVALID_MESSAGE);
        EXPECT_EQ(pair.bob.sessions.begin()->second, before) << "a refused message changed the session";
    }
    EXPECT_EQ(pair.opened(genuine), "genuine");
}

}  // namespace
