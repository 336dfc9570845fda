// Two users in one process, each with its own protected store (answering asynchronously), talking
// through the Signal session service.
#include "services/crypto/signal_test_support.h"

#include "base/clock.h"
#include "services/crypto/kyber1024.h"
#include "services/crypto/signal_crypto_provider.h"
#include "services/crypto/signal_e2ee_service.h"
#include "services/crypto/signal_envelope.h"
#include "services/crypto/signal_kyber_prekey.h"
#include "services/crypto/signal_protobuf.h"
#include "services/crypto/signal_session.h"
#include "support/error_kind.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSemaphore>
#include <QThreadPool>
#include <QTimer>
#include <QSignalSpy>

#include <signal/signal_protocol.h>

#include <functional>
#include <memory>

using namespace quelto;
using quelto::test::Device;
using quelto::test::failureOf;
using quelto::test::itemWithId;
using quelto::test::serverBundle;
using quelto::test::textMessage;
using quelto::test::run;
using quelto::test::ScriptedSecretStore;
using quelto::test::Started;

namespace {

// These names also reach the storage keys in encoded form: the session keys spelled out further
// down, "Ym9i.1" for Bob and "YWxpY2U=.1" for Alice, depend on them. Renaming a user means
// changing those literals too.
const QString kAlice = QStringLiteral("alice");
const QString kBob = QStringLiteral("bob");

// A missing or unreadable field gives 0, which is neither of the two types the tests look for: 3
// while the sender has not yet heard back from the peer, 2 once it has.
int cipherType(const QVariantMap &envelope)
{
    return envelope.value(QStringLiteral("cipherType")).toInt();
}

// Both ends are included and the ids come out ascending, so comparing with the result checks order
// as well as content. range(1, 25, {7}) gives 1 to 6 and 8 to 25, again 24 ids; a first above last
// gives an empty list.
QList<qint64> range(qint64 first, qint64 last, QList<qint64> without = {})
{
    QList<qint64> ids;
    for (qint64 id = first; id <= last; ++id) {
        if (!without.contains(id))
            ids.append(id);
    }
    return ids;
}

// Each test gets its own two devices, so ids start from the same stock every time: one-time and
// Kyber pre-keys 1 to 24. The expected id ranges in the tests count on that fresh start.
class SignalE2eeServiceTest : public testing::Test {
protected:
    // Alice builds a session from Bob's bundle (one-time pre-key 7, Kyber pre-key 3).
    void connectAliceToBob()
    {
        // Bob's full bundle is cut down to what a peer is handed, one key of each kind. Only Alice
        // has a session after this; Bob gets his when he opens her first message, and only then do
        // keys 7 and 3 leave his stock.
        run(alice.service->processRemoteBundle(kBob, serverBundle(bob.bundle(), 7, 3)));
    }
    // Every call moves the sender's session on by one message key, even if the envelope is never
    // delivered. A dropped envelope therefore leaves a gap that the receiver has to skip over.
    QVariantMap send(Device &from, Device &to, const QString &text)
    {
        return run(from.service->encrypt(to.name, textMessage(from.name, to.name, text)));
    }
    // The reader comes first here and the writer second, the reverse of send(), so a round trip
    // reads receive(bob, alice, send(alice, bob, ...)). Only the "text" field is returned; a test
    // that cares about the whole payload calls decrypt itself.
    QString receive(Device &at, Device &from, const QVariantMap &envelope)
    {
        return run(at.service->decrypt(from.name, envelope)).value(QStringLiteral("text")).toString();
    }

    // No set-up step follows: a device is initialized for its user once it is constructed, which
    // is why the tests can ask it for keys and bundles straight away.
    Device alice{kAlice};
    Device bob{kBob};
};

// The stock is checked twice, once as the store lists it and once as the bundle publishes it. Both
// must hold the same ids, since a published key that is not stored could never open a message.
TEST_F(SignalE2eeServiceTest, AFreshUserHasItsStockAndPublishesExactlyIt)
{
    EXPECT_TRUE(bob.service->libraryInitialized());
    EXPECT_EQ(bob.service->currentUser(), kBob);
    EXPECT_EQ(run(bob.service->store()->getAllSignedPreKeyIds()), QList<qint64>{1});
    EXPECT_EQ(bob.preKeyIds(), range(1, 24));
    EXPECT_EQ(bob.kyberIds(), range(1, 24));

    const QVariantMap bundle = bob.bundle();
    EXPECT_EQ(bundle.value(QStringLiteral("protocol")).toString(), QStringLiteral("signal-pqxdh-double-ratchet"));
    EXPECT_EQ(bundle.value(QStringLiteral("version")).toInt(), 2);
    EXPECT_EQ(bundle.value(QStringLiteral("deviceId")).toInt(), 1);
    const qint64 registrationId = bundle.value(QStringLiteral("registrationId")).toLongLong();
    EXPECT_GE(registrationId, 1);
    EXPECT_LE(registrationId, 16380);
    // Binary values travel in the bundle as Base64 text. Decoded, the identity key is 33 bytes, a
    // type byte and the 32-byte curve point, and it must parse because every signature below is
    // checked with it.
    const QByteArray identity = QByteArray::fromBase64(bundle.value(QStringLiteral("identityKey")).toByteArray());
    EXPECT_EQ(identity.size(), 33);
    const PublicKey identityKey = PublicKey::deserialize(identity);

    const QVariantMap signedPreKey = bundle.value(QStringLiteral("signedPreKey")).toMap();
    EXPECT_EQ(signedPreKey.value(QStringLiteral("id")).toInt(), 1);
    // The signature covers the public key in its serialized form, type byte included, so the
    // decoded bytes are passed to verify() unchanged. Verifying only the bare 32-byte key would
    // fail.
    EXPECT_TRUE(identityKey.verify(QByteArray::fromBase64(signedPreKey.value(QStringLiteral("publicKey")).toByteArray()),
                                   QByteArray::fromBase64(signedPreKey.value(QStringLiteral("signature")).toByteArray())));

    QList<qint64> preKeyIds, kyberIds;
    for (const QVariant &item : bundle.value(QStringLiteral("preKeys")).toList()) {
        preKeyIds.append(item.toMap().value(QStringLiteral("id")).toLongLong());
        EXPECT_EQ(QByteArray::fromBase64(item.toMap().value(QStringLiteral("publicKey")).toByteArray()).size(), 33);
    }
    for (const QVariant &item : bundle.value(QStringLiteral("kyberPreKeys")).toList()) {
        const QVariantMap kyber = item.toMap();
        kyberIds.append(kyber.value(QStringLiteral("id")).toLongLong());
        // A serialized Kyber key is one type byte, 0x08, followed by 1568 key bytes, 1569 in all.
        // As with the signed pre-key, the identity signature is over the whole serialized form,
        // not just the key bytes.
        const QByteArray publicKey = QByteArray::fromBase64(kyber.value(QStringLiteral("publicKey")).toByteArray());
        EXPECT_EQ(publicKey.size(), 1569);
        EXPECT_EQ(uint8_t(publicKey.at(0)), 0x08);
        EXPECT_TRUE(identityKey.verify(publicKey, QByteArray::fromBase64(kyber.value(QStringLiteral("signature")).toByteArray())));
    }
    EXPECT_EQ(preKeyIds, range(1, 24));
    EXPECT_EQ(kyberIds, range(1, 24));
}

// Compares one stored record with its published counterpart, then uses the key pair. Id 5 is an
// arbitrary member of the stock; any id from 1 to 24 would do.
TEST_F(SignalE2eeServiceTest, KyberPreKeysAreRealSignedKeyPairs)
{
    const QVariantMap published = itemWithId(bob.bundle().value(QStringLiteral("kyberPreKeys")).toList(), 5);
    const std::optional<QByteArray> stored = run(bob.service->store()->loadKyberPreKey(5));
    ASSERT_TRUE(stored);
    const KyberPreKeyRecord record = KyberPreKeyRecord::deserialize(*stored);
    EXPECT_EQ(record.id(), 5u);
    // Equality holds because the device's clock stands still between the making of the key and
    // this line. A test that moves the clock in between would have to remember the earlier time.
    EXPECT_EQ(record.timestamp(), uint64_t(bob.clock.nowMillis()));
    EXPECT_EQ(record.publicKey().toBase64(), published.value(QStringLiteral("publicKey")).toByteArray());
    EXPECT_EQ(record.signature().toBase64(), published.value(QStringLiteral("signature")).toByteArray());
    // Matching public bytes would not show that the stored secret key belongs to them. A secret
    // encapsulated to the public key and recovered with the stored secret key does.
    const kyber1024::Encapsulation sent = kyber1024::encapsulate(kyber1024::PublicKey::deserialize(record.publicKey()));
    EXPECT_TRUE(kyber1024::decapsulate(record.keyPair().secretKey, std::span<const uint8_t>(sent.ciphertext))
                == sent.sharedSecret);
}

// Follows a conversation through its two message types. Alice keeps sending type 3, which carries
// what Bob needs to build the session, until a message from him shows that he has it; from then on
// both sides send type 2.
TEST_F(SignalE2eeServiceTest, PreKeyMessagesUntilTheReplyThenNormalOnesBothWays)
{
    connectAliceToBob();
    const QVariantMap first = send(alice, bob, QStringLiteral("Привет 👋"));
    const QVariantMap second = send(alice, bob, QStringLiteral("second"));
    EXPECT_EQ(cipherType(first), 3);
    EXPECT_EQ(cipherType(second), 3);
    EXPECT_EQ(first.value(QStringLiteral("e2ee")), QVariant(true));
    EXPECT_EQ(first.value(QStringLiteral("e2eeVersion")).toInt(), 2);
    EXPECT_EQ(first.value(QStringLiteral("e2eeProtocol")).toString(), QStringLiteral("signal"));

    // The later pre-key message arrives first; both belong to the same new session.
    EXPECT_EQ(receive(bob, alice, second), QStringLiteral("second"));
    // Opening the second message built the session and skipped the first one's key. That key has
    // to be kept, and this pre-key message must find the existing session instead of building
    // another from pre-keys already used up.
    EXPECT_EQ(receive(bob, alice, first), QStringLiteral("Привет 👋"));
    // Comparing the complete map shows that no payload field is lost, added or changed in type on
    // the way through encryption. Alice has still had no answer, so this too is a pre-key message.
    const QVariantMap whole = run(bob.service->decrypt(kAlice, send(alice, bob, QStringLiteral("third"))));
    EXPECT_EQ(whole, textMessage(kAlice, kBob, QStringLiteral("third")));

    const QVariantMap reply = send(bob, alice, QStringLiteral("reply"));
    // Bob's very first message is already of type 2: his session came from Alice's pre-key
    // message, so she is known to have her half.
    EXPECT_EQ(cipherType(reply), 2);
    EXPECT_EQ(receive(alice, bob, reply), QStringLiteral("reply"));
    const QVariantMap after = send(alice, bob, QStringLiteral("after the reply"));
    EXPECT_EQ(cipherType(after), 2);
    EXPECT_EQ(receive(bob, alice, after), QStringLiteral("after the reply"));
}

// One message uses up one-time key 7 and Kyber key 3. The top-up does not fill those gaps: the
// highest id was 24, so the new key of each kind is 25 and the stock is back at 24.
TEST_F(SignalE2eeServiceTest, UsedPreKeysAreGoneAndTheTopUpContinuesAfterTheHighestId)
{
    connectAliceToBob();
    receive(bob, alice, send(alice, bob, QStringLiteral("hello")));
    // The bundle waits for the top-up started by the decryption, and runs one of its own.
    const QVariantMap bundle = bob.bundle();
    // These lists are read after bundle() on purpose. Read straight after receive(), they could be
    // caught before the background top-up had added 25.
    EXPECT_EQ(bob.preKeyIds(), range(1, 25, {7}));
    EXPECT_EQ(bob.kyberIds(), range(1, 25, {3}));
    // The secret records themselves must be gone from the protected store, not merely left out of
    // the id lists. A one-time key that stays readable would give up the forward secrecy it is
    // there for.
    EXPECT_FALSE(bob.secrets.values.contains(bob.key(SignalSecureStore::kPreKey, QStringLiteral("7"))));
    EXPECT_FALSE(bob.secrets.values.contains(bob.key(SignalSecureStore::kKyberPreKey, QStringLiteral("3"))));
    EXPECT_EQ(bundle.value(QStringLiteral("preKeys")).toList().size(), 24);
    EXPECT_TRUE(itemWithId(bundle.value(QStringLiteral("kyberPreKeys")).toList(), 3).isEmpty());
}

// Ids are returned in the order the bundle lists them, so comparing with range() also checks that
// they are published ascending. A bundle without the named list gives an empty result.
QList<qint64> publishedIds(const QVariantMap &bundle, const char *list)
{
    QList<qint64> ids;
    for (const QVariant &item : bundle.value(QString::fromLatin1(list)).toList())
        ids.append(item.toMap().value(QStringLiteral("id")).toLongLong());
    return ids;
}

// The one-time Kyber keys are deleted on use, but this key must stay usable for peer after peer.
// Its id, 0xFFFFFF, lies far above the ids the stock counts through, so the two do not collide in
// this test.
TEST_F(SignalE2eeServiceTest, TheLastResortKyberPreKeyIsPublishedBesideTheStockAndOutlivesItsUses)
{
    const QVariantMap published = bob.bundle();
    const QVariantMap lastResort = published.value(QStringLiteral("lastResortKyberPreKey")).toMap();
    ASSERT_EQ(lastResort.value(QStringLiteral("id")).toLongLong(), 0xFFFFFF);
    EXPECT_FALSE(lastResort.value(QStringLiteral("signature")).toString().isEmpty());
    // Not part of the stock: the one-time keys are published as they were.
    EXPECT_EQ(publishedIds(published, "kyberPreKeys"), range(1, 24));

    // Two peers (and the server, its stock gone) hand out that one key: both sessions open, and a
    // restarted device still has it.
    Device carol(QStringLiteral("carol"));
    for (Device *peer : {&alice, &carol}) {
        // The stock has no Kyber key 0; the entry is replaced on the next line by the last-resort
        // key. With the one-time pre-key removed as well, the peer gets what a server can still
        // offer once both stocks are used up.
        QVariantMap fromServer = serverBundle(published, 7, 0);
        fromServer.insert(QStringLiteral("kyberPreKey"), lastResort);
        fromServer.remove(QStringLiteral("preKey"));
        run(peer->service->processRemoteBundle(kBob, fromServer));
        EXPECT_EQ(receive(bob, *peer, send(*peer, bob, QStringLiteral("on the last key"))), QStringLiteral("on the last key"));
        // Background work started by the decryption must be finished before the next peer writes
        // and before the restart below. Otherwise the checks could see a store that is still
        // changing.
        bob.drain();
    }
    bob.restart();
    // 16777215 is 0xFFFFFF in decimal, the form in which ids appear in storage keys. The record
    // has to be there after two sessions were opened with it, and the bundle must publish the very
    // same key and signature, not a new one under the old id.
    EXPECT_TRUE(bob.secrets.values.contains(bob.key(SignalSecureStore::kKyberPreKey, QStringLiteral("16777215"))));
    EXPECT_EQ(bob.bundle().value(QStringLiteral("lastResortKyberPreKey")), published.value(QStringLiteral("lastResortKyberPreKey")));
    EXPECT_EQ(bob.kyberIds(), range(1, 24));
}

TEST_F(SignalE2eeServiceTest, RenewedPreKeysTakeIdsNeverGivenOutAndRetiredOnesStillOpenLateMessages)
{
    // Alice fetched one-time pre-key 7 and Kyber pre-key 3 before Bob renewed his stock.
    const QVariantMap before = bob.bundle();
    // This has to come before the renewal: Alice's session must rest on keys 7 and 3, which
    // renewPreKeys() is about to retire. Called later, it would look for id 7 in a bundle that
    // starts at 25.
    connectAliceToBob();
    run(bob.service->renewPreKeys());
    const QVariantMap fresh = bob.bundle();
    EXPECT_EQ(publishedIds(fresh, "preKeys"), range(25, 48));
    EXPECT_EQ(publishedIds(fresh, "kyberPreKeys"), range(25, 48));
    // Renewal replaces the one-time and Kyber stocks only. The signed pre-key stays as it was, id
    // and signature included.
    EXPECT_EQ(fresh.value(QStringLiteral("signedPreKey")), before.value(QStringLiteral("signedPreKey")));
    EXPECT_EQ(receive(bob, alice, send(alice, bob, QStringLiteral("late but readable"))),
              QStringLiteral("late but readable"));

    // Carol uses the highest fresh keys: the next top-up still goes on above them, and so does a
    // restarted service (the next id is kept with the keys).
    Device carol(QStringLiteral("carol"));
    // Taking the highest ids is what makes this case telling. Once 48 is used, the highest key
    // left is 47, and a next id worked out from the remaining keys would be 48 again, an id
    // already given out.
    run(carol.service->processRemoteBundle(kBob, serverBundle(fresh, 48, 48)));
    EXPECT_EQ(receive(bob, carol, send(carol, bob, QStringLiteral("hi"))), QStringLiteral("hi"));
    bob.drain();
    bob.restart();
    const QVariantMap after = bob.bundle();
    // Published are 25 to 47 and the topped-up 49, 24 keys in all. Retired keys stay out of the
    // bundle.
    EXPECT_EQ(publishedIds(after, "preKeys"), range(25, 49, {48}));
    EXPECT_EQ(publishedIds(after, "kyberPreKeys"), range(25, 49, {48}));
    // The store holds more than the bundle: the retired 1 to 24 without 7, which Alice's late
    // message used, and the current 25 to 49 without 48, which Carol used.
    EXPECT_EQ(bob.preKeyIds(), range(1, 49, {7, 48}));
}

// Retired keys are kept for late messages but not without end. Each renewal retires 24 keys, and
// the oldest go first once the limit is passed.
TEST_F(SignalE2eeServiceTest, OnlySoManyRetiredPreKeysAreKept)
{
    for (int i = 0; i < 5; ++i)
        run(bob.service->renewPreKeys());
    // 5 renewals retired 120 keys of each kind; the oldest 20 went.
    const qint64 kept = SignalE2eeService::kRetiredPreKeysKept;
    // Traced through: five renewals retire ids 1 to 120 and leave 121 to 144 current. With 20
    // dropped, 100 are kept, so the list starts at 121 - 100 = 21, and id 20, looked up below, is
    // the newest one that must be gone.
    EXPECT_EQ(bob.preKeyIds(), range(121 - kept, 144));
    EXPECT_EQ(bob.kyberIds(), range(121 - kept, 144));
    EXPECT_FALSE(bob.secrets.values.contains(bob.key(SignalSecureStore::kPreKey, QStringLiteral("20"))));
    EXPECT_EQ(publishedIds(bob.bundle(), "preKeys"), range(121, 144));
}

// A peer may find the one-time keys used up. The session must then be built without one, on both
// sides, while the Kyber pre-key is used and deleted as usual.
TEST_F(SignalE2eeServiceTest, ABundleWithoutAOneTimePreKeyStillMakesASession)
{
    QVariantMap bundle = serverBundle(bob.bundle(), 7, 3);
    bundle.remove(QStringLiteral("preKey"));
    run(alice.service->processRemoteBundle(kBob, bundle));
    EXPECT_EQ(receive(bob, alice, send(alice, bob, QStringLiteral("no one-time key"))), QStringLiteral("no one-time key"));
    // No one-time key was named, so none may be deleted and no top-up of that kind is due. For the
    // Kyber keys only the absence of 3 is checked, because their top-up may still be running at
    // this moment.
    EXPECT_EQ(bob.preKeyIds(), range(1, 24));
    EXPECT_FALSE(bob.kyberIds().contains(3));
    EXPECT_EQ(receive(alice, bob, send(bob, alice, QStringLiteral("reply"))), QStringLiteral("reply"));
}

TEST_F(SignalE2eeServiceTest, OutOfOrderAndDuplicateDelivery)
{
    connectAliceToBob();
    receive(bob, alice, send(alice, bob, QStringLiteral("hello")));
    // The reply ends the pre-key phase, so the five messages below are plain type 2 messages of a
    // settled session and share one sending chain.
    receive(alice, bob, send(bob, alice, QStringLiteral("hi")));

    QList<QVariantMap> envelopes;
    for (int i = 0; i < 5; ++i)
        envelopes.append(send(alice, bob, QStringLiteral("message %1").arg(i)));
    // Message 3 arrives first, so the keys of 0, 1 and 2 are derived and put aside. Then 0 is
    // opened with a kept key, 4 with the next key of the chain, and 1 and 2 with the kept keys
    // again.
    for (int i : {3, 0, 4, 1, 2})
        EXPECT_EQ(receive(bob, alice, envelopes[i]), QStringLiteral("message %1").arg(i));

    // The key of message 1 was deleted when it was first opened. The error must say "duplicate" by
    // kind and code, so that a caller can tell a repeated delivery from a damaged message.
    Started<QVariantMap> again(bob.service->decrypt(kAlice, envelopes[1]));
    try {
        again.result();
        ADD_FAILURE() << "a duplicate was decrypted";
    } catch (const QueltoError &error) {
        EXPECT_EQ(error.kind(), ErrorKind::protocol);
        EXPECT_EQ(error.code(), SG_ERR_DUPLICATE_MESSAGE);
    }
    // The refused duplicate must not have disturbed the chain: the next new message opens
    // normally.
    EXPECT_EQ(receive(bob, alice, send(alice, bob, QStringLiteral("still fine"))), QStringLiteral("still fine"));
}

// A message that fails must leave no trace in the session. That is shown at the end by opening the
// genuine message, which could not work if a failed attempt had used up its message key.
TEST_F(SignalE2eeServiceTest, TamperedEnvelopesFailAndLeaveTheSessionIntact)
{
    connectAliceToBob();
    receive(bob, alice, send(alice, bob, QStringLiteral("hello")));
    receive(alice, bob, send(bob, alice, QStringLiteral("hi")));
    const QVariantMap genuine = send(alice, bob, QStringLiteral("genuine"));
    const QByteArray bytes = QByteArray::fromBase64(genuine.value(QStringLiteral("ciphertext")).toByteArray());

    // Each variant is a copy of the genuine envelope with its bytes or type replaced, so one thing
    // is wrong at a time. The default type is 2 because Alice has had Bob's reply by now.
    auto with = [&](const QByteArray &ciphertext, QVariant type = 2) {
        QVariantMap envelope = genuine;
        envelope.insert(QStringLiteral("ciphertext"), QString::fromLatin1(ciphertext.toBase64()));
        envelope.insert(QStringLiteral("cipherType"), type);
        return envelope;
    };
    // A single changed bit is enough in both variants: one in the middle of the message, the other
    // in its last byte, which belongs to the MAC at the end.
    QByteArray flippedBody = bytes;
    flippedBody[bytes.size() / 2] = char(flippedBody[bytes.size() / 2] ^ 0x01);
    QByteArray flippedMac = bytes;
    flippedMac[bytes.size() - 1] = char(flippedMac[bytes.size() - 1] ^ 0x80);

    const QList<std::pair<const char *, QVariantMap>> cases = {
        {"flipped body byte", with(flippedBody)},
        {"flipped MAC byte", with(flippedMac)},
        {"truncated", with(bytes.left(bytes.size() - 9))},
        {"only the version byte", with(bytes.left(1))},
        {"declared a pre-key message", with(bytes, 3)},
        {"unknown message type", with(bytes, 7)},
    };
    for (const auto &[name, envelope] : cases) {
        SCOPED_TRACE(name);
        // failureOf gives the error text, and an empty string when the call succeeds. The exact
        // texts are left open here, since the cases fail at different stages: parsing, MAC check
        // or choice of message type.
        EXPECT_FALSE(failureOf(bob.service->decrypt(kAlice, envelope)).empty());
    }
    EXPECT_EQ(receive(bob, alice, genuine), QStringLiteral("genuine"));
}

// A forged message that claims to sit 24 999 keys ahead in its chain (within the official
// library's bound, so every key on the way is derived before its MAC can fail) is decrypted on the
// decryption worker: while the worker is held the UI thread goes on turning and the decryption
// waits, while another peer's next message, a few keys on, opens on the UI thread; once the worker
// is free the forged message is refused and the session goes on.
TEST_F(SignalE2eeServiceTest, AForgedJumpFarAheadIsDecryptedOffTheUiThreadAndRefused)
{
    connectAliceToBob();
    receive(bob, alice, send(alice, bob, QStringLiteral("hello")));
    receive(alice, bob, send(bob, alice, QStringLiteral("hi")));
    Device carol(QStringLiteral("carol"));
    run(carol.service->processRemoteBundle(kBob, serverBundle(bob.bundle(), 8, 4)));
    EXPECT_EQ(receive(bob, carol, send(carol, bob, QStringLiteral("first"))), QStringLiteral("first"));
    // Carol's message is held back so that her next one arrives a key ahead. That small jump must
    // still be handled at once, unlike the forged one.
    const QVariantMap skipped = send(carol, bob, QStringLiteral("skipped"));
    const QVariantMap genuine = send(alice, bob, QStringLiteral("genuine"));
    const signal_session::SignalMessage parsed =
        signal_session::SignalMessage::parse(QByteArray::fromBase64(genuine.value(QStringLiteral("ciphertext")).toByteArray()));
    // The forged message is written field by field in the layout of a real one: version byte,
    // protobuf fields, MAC. Alice's current ratchet key is kept, so the counter is looked up in
    // the live chain, and only the counter is raised. The MAC bytes are mere filler; what counts
    // is that the check fails only after the long derivation.
    protobuf::Writer writer;
    writer.bytes(1, parsed.ratchetKey);
    writer.varint(2, parsed.counter + 24'999);
    writer.varint(3, parsed.previousCounter);
    writer.bytes(4, parsed.ciphertext);
    QByteArray forged(1, char(signal_session::kVersionByte));
    forged += writer.take();
    forged += QByteArray(signal_session::kMacBytes, '\0');
    QVariantMap envelope = genuine;
    envelope.insert(QStringLiteral("ciphertext"), QString::fromLatin1(forged.toBase64()));

    // "held" tells the test that the worker is really occupied, "release" lets it go. The task
    // uses both by reference, so the test must not leave this scope before release.release(): keep
    // to EXPECT_ in between, as a failing ASSERT_ would return early and destroy them under a
    // waiting thread.
    QSemaphore held, release;
    SignalE2eeService::decryptionPool().start([&] {
        held.release();
        release.acquire();
    });
    held.acquire();
    Started<QVariantMap> opening(bob.service->decrypt(kAlice, envelope));
    int turns = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
    // With an interval of 0 the timer fires whenever the event loop comes round, so a rising count
    // means the UI thread is free. Had decrypt() done the derivation here, or waited for the
    // worker, the count would stand still.
    ticker.start(0);
    EXPECT_TRUE(test::waitUntil([&] { return turns >= 3; }));
    EXPECT_FALSE(opening.finished()) << "the message was decrypted on the UI thread";
    // Opening "meanwhile" before "skipped" makes Bob put one key aside, and "skipped" then uses
    // it. Both finish while Alice's forged message is still waiting, so one peer's slow decryption
    // does not block another's.
    EXPECT_EQ(receive(bob, carol, send(carol, bob, QStringLiteral("meanwhile"))), QStringLiteral("meanwhile"));
    EXPECT_EQ(receive(bob, carol, skipped), QStringLiteral("skipped"));
    EXPECT_FALSE(opening.finished());
    release.release();
    const std::string failure = opening.errorText();
    EXPECT_NE(failure.find("MAC verification failed"), std::string::npos) << failure;
    // The genuine message carries the counter the forgery was built from. It opens only if none of
    // the 24,999 derived steps was stored in the session.
    EXPECT_EQ(receive(bob, alice, genuine), QStringLiteral("genuine"));
}

TEST_F(SignalE2eeServiceTest, EnvelopeFieldsAreReadByTheirTextForm)
{
    connectAliceToBob();
    receive(bob, alice, send(alice, bob, QStringLiteral("hello")));
    QVariantMap asText = send(alice, bob, QStringLiteral("type as text"));
    // The type goes in as the text "3", as Bob has not answered yet. The "e2ee" mark is removed as
    // well, because decryption does not depend on it.
    asText.insert(QStringLiteral("cipherType"), QString::number(cipherType(asText)));
    asText.remove(QStringLiteral("e2ee"));
    EXPECT_EQ(receive(bob, alice, asText), QStringLiteral("type as text"));

    QVariantMap noCiphertext = send(alice, bob, QStringLiteral("x"));
    noCiphertext.remove(QStringLiteral("ciphertext"));
    EXPECT_EQ(failureOf(bob.service->decrypt(kAlice, noCiphertext)), "Incomplete Signal envelope");
    QVariantMap noType = send(alice, bob, QStringLiteral("y"));
    noType.insert(QStringLiteral("cipherType"), QStringLiteral("two"));
    EXPECT_EQ(failureOf(bob.service->decrypt(kAlice, noType)), "Incomplete Signal envelope");
    // A number names a type only when it is whole, as its text form would.
    QVariantMap fraction = send(alice, bob, QStringLiteral("z"));
    // Converting 2.5 to an integer would quietly yield a valid message type. It has to be refused
    // as unreadable instead.
    fraction.insert(QStringLiteral("cipherType"), 2.5);
    EXPECT_EQ(failureOf(bob.service->decrypt(kAlice, fraction)), "Incomplete Signal envelope");
    // The real number 3.0 stands for a whole type and is accepted. Bob never opened "x", "y" and
    // "z", so this message also has to skip their three keys.
    QVariantMap whole = send(alice, bob, QStringLiteral("type as a real"));
    whole.insert(QStringLiteral("cipherType"), double(cipherType(whole)));
    EXPECT_EQ(receive(bob, alice, whole), QStringLiteral("type as a real"));
}

// Decryption and payload parsing are separate stages. When the decrypted text is not a JSON object
// the call fails, but the message key is spent by then and stays spent.
TEST_F(SignalE2eeServiceTest, APayloadThatIsNoObjectFailsAfterTheSessionMoved)
{
    connectAliceToBob();
    receive(bob, alice, send(alice, bob, QStringLiteral("hello")));
    receive(alice, bob, send(bob, alice, QStringLiteral("hi")));

    // Alice's side sends a JSON array through the session layer directly.
    std::shared_ptr<SignalSecureStore> store = alice.service->store();
    const ProtocolAddress address{kBob, 1};
    // The session layer's encrypt() is a plain call that cannot wait for the asynchronous store.
    // The records of the address are therefore loaded first, and the changes it makes are written
    // by the commit.
    run(store->prefetchAddress(address));
    SignalEnvelope envelope;
    {
        // The transaction is kept in a block of its own so that it has ended before Alice's
        // service uses the same store again in the last line of the test.
        SignalSecureStore::Transaction transaction(*store);
        envelope.message = signal_session::encrypt(*store, address, QByteArrayView("[1,2,3]")).bytes;
        run(transaction.commit());
    }
    const QVariantMap sent = envelope.toMap();
    EXPECT_EQ(failureOf(bob.service->decrypt(kAlice, sent)), "Invalid E2EE payload");
    // The session had already moved on: the same message is now a duplicate.
    EXPECT_EQ(failureOf(bob.service->decrypt(kAlice, sent)), "Signal protocol error: duplicate message (-1001)");
    EXPECT_EQ(receive(bob, alice, send(alice, bob, QStringLiteral("next"))), QStringLiteral("next"));
}

// A peer who reinstalls comes back with another identity key. The new key is accepted without
// asking and the change is announced by a signal carrying the user name and device number, once
// per change and only if an older key was known.
TEST_F(SignalE2eeServiceTest, AChangedIdentityIsAcceptedAndReported)
{
    connectAliceToBob();
    receive(bob, alice, send(alice, bob, QStringLiteral("hello")));
    const E2eeSafetyNumber before = run(alice.service->safetyNumber(kBob));

    // Bob reinstalls: new identity, new keys. Alice builds a new session from his new bundle.
    bob.reinstall();
    // A spy records only what is emitted after it was made, so it has to exist before the new
    // bundle is processed.
    QSignalSpy aliceSaw(alice.service.get(), &SignalE2eeService::identityKeyChanged);
    run(alice.service->processRemoteBundle(kBob, serverBundle(bob.bundle(), 1, 1)));
    ASSERT_EQ(aliceSaw.count(), 1);
    EXPECT_EQ(aliceSaw.at(0).at(0).toString(), kBob);
    EXPECT_EQ(aliceSaw.at(0).at(1).toInt(), 1);
    // The safety number is derived from both identity keys, so Bob's new key must change it. This
    // is what lets users notice a replaced identity.
    EXPECT_FALSE(run(alice.service->safetyNumber(kBob)) == before);

    QSignalSpy bobSaw(bob.service.get(), &SignalE2eeService::identityKeyChanged);
    EXPECT_EQ(receive(bob, alice, send(alice, bob, QStringLiteral("again"))), QStringLiteral("again"));
    EXPECT_EQ(bobSaw.count(), 0);  // Bob had no key of Alice's any more

    // Now Alice reinstalls and writes first: Bob's side sees her key change.
    alice.reinstall();
    // Keys 1 and 1 of Bob's new stock were used by the message "again", so the next bundle has to
    // name others, here 2 and 2.
    run(alice.service->processRemoteBundle(kBob, serverBundle(bob.bundle(), 2, 2)));
    EXPECT_EQ(receive(bob, alice, send(alice, bob, QStringLiteral("new me"))), QStringLiteral("new me"));
    ASSERT_EQ(bobSaw.count(), 1);
    EXPECT_EQ(bobSaw.at(0).at(0).toString(), kAlice);
    // Only the display text is compared. The scannable form puts each side's own fingerprint first
    // and so differs between the two.
    EXPECT_EQ(run(alice.service->safetyNumber(kBob)).display, run(bob.service->safetyNumber(kAlice)).display);
}

TEST_F(SignalE2eeServiceTest, ConversationContinuesAfterARestartFromStoredRecords)
{
    connectAliceToBob();
    receive(bob, alice, send(alice, bob, QStringLiteral("hello")));
    receive(alice, bob, send(bob, alice, QStringLiteral("hi")));
    const QVariant identity = bob.bundle().value(QStringLiteral("identityKey"));
    const QVariant registration = bob.bundle().value(QStringLiteral("registrationId"));

    // Restarting both sides leaves nothing but the stored records to go on. Were the identity made
    // anew at start, the peer would see a changed key and the old session would be worthless.
    alice.restart();
    bob.restart();
    EXPECT_EQ(bob.bundle().value(QStringLiteral("identityKey")), identity);
    EXPECT_EQ(bob.bundle().value(QStringLiteral("registrationId")), registration);
    const QVariantMap fromAlice = send(alice, bob, QStringLiteral("after restart"));
    // Type 2 shows that the stored session still knows Bob has answered. A session that had lost
    // this would fall back to pre-key messages.
    EXPECT_EQ(cipherType(fromAlice), 2);
    EXPECT_EQ(receive(bob, alice, fromAlice), QStringLiteral("after restart"));
    EXPECT_EQ(receive(alice, bob, send(bob, alice, QStringLiteral("back"))), QStringLiteral("back"));
}

// Alice restarts after building the session but before sending anything. The data her first
// message must carry, such as the ids of Bob's keys 7 and 3, therefore has to be part of the
// stored session record.
TEST_F(SignalE2eeServiceTest, APendingPreKeyMessageSurvivesARestart)
{
    connectAliceToBob();
    alice.restart();
    const QVariantMap first = send(alice, bob, QStringLiteral("first after restart"));
    EXPECT_EQ(cipherType(first), 3);
    EXPECT_EQ(receive(bob, alice, first), QStringLiteral("first after restart"));
    EXPECT_FALSE(bob.kyberIds().contains(3));
}

TEST_F(SignalE2eeServiceTest, EncryptWithoutSessionRaisesSessionMissingAndStoresNothing)
{
    // A copy of the complete store contents is taken, so the comparison at the end catches any
    // record added, changed or removed by the failed call.
    const QHash<QString, QString> before = alice.secrets.values;
    Started<QVariantMap> encrypting(alice.service->encrypt(kBob, textMessage(kAlice, kBob, QStringLiteral("x"))));
    EXPECT_THROW_KIND(encrypting.result(), ErrorKind::sessionMissing);
    EXPECT_EQ(alice.secrets.values, before);
}

// Sessions are kept per user and device. The bundle's device number decides where the session
// goes, while encrypt() looks for device 1, so a session with device 2 alone does not help it.
TEST_F(SignalE2eeServiceTest, ABundleOfDeviceTwoBuildsThatSessionButEncryptionAddressesDeviceOne)
{
    QVariantMap bundle = serverBundle(bob.bundle(), 7, 3);
    bundle.insert(QStringLiteral("deviceId"), 2);
    run(alice.service->processRemoteBundle(kBob, bundle));
    EXPECT_TRUE(run(alice.service->store()->containsSession({kBob, 2})));
    // The part of the storage key after the dot is the device number, 2 here and 1 in the tests of
    // ordinary sessions.
    EXPECT_TRUE(alice.secrets.values.contains(alice.key(SignalSecureStore::kSession, QStringLiteral("Ym9i.2"))));
    EXPECT_THROW_KIND(Started<QVariantMap>(alice.service->encrypt(kBob, {})).result(), ErrorKind::sessionMissing);
}

TEST_F(SignalE2eeServiceTest, BothSidesComputeTheSameSafetyNumber)
{
    connectAliceToBob();
    receive(bob, alice, send(alice, bob, QStringLiteral("hello")));
    // The spaces around the name are deliberate: the peer's name is trimmed before the lookup, so
    // this must find the identity stored for "bob".
    const E2eeSafetyNumber atAlice = run(alice.service->safetyNumber(QStringLiteral(" bob ")));
    const E2eeSafetyNumber atBob = run(bob.service->safetyNumber(kAlice));
    EXPECT_EQ(atAlice.display, atBob.display);
    // Twelve groups of five digits with single spaces between them, 60 digits in all, and nothing
    // before or after.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{5}( \\d{5}){11}$")).match(atAlice.display).hasMatch())
        << atAlice.display.toStdString();
    ASSERT_TRUE(atAlice.scannable.startsWith(QStringLiteral("velmora-e2ee:v1:")));

    // Version 2 holds both sides' 32-byte fingerprints, each side's own first.
    auto encoding = [](const E2eeSafetyNumber &number) {
        // The prefix checked above is 16 characters long; what follows is Base64 in its URL-safe
        // alphabet, which the default decoding would not read correctly.
        return QByteArray::fromBase64(number.scannable.mid(16).toLatin1(), QByteArray::Base64UrlEncoding);
    };
    const QByteArray mine = encoding(atAlice), theirs = encoding(atBob);
    // The 74 bytes are a protobuf message: 2 bytes for the version field, then twice 4 bytes of
    // tags and lengths followed by a 32-byte fingerprint. That puts the fingerprints at 2 + 4 = 6
    // and 38 + 4 = 42. The leading 08 02 is field 1 with the value 2.
    ASSERT_EQ(mine.size(), 74);
    EXPECT_EQ(mine.left(2).toHex(), "0802");
    // Each side lists its own fingerprint first, so Alice's first must equal Bob's second and the
    // other way round. Comparing the two encodings as a whole would fail.
    EXPECT_EQ(mine.mid(6, 32), theirs.mid(42, 32));
    EXPECT_EQ(mine.mid(42, 32), theirs.mid(6, 32));

    // A reset forgets the peer's identity as well as the session: the safety number becomes
    // unavailable and encryption asks for a new session.
    run(alice.service->resetPeerSession(kBob));
    EXPECT_THROW_KIND(Started<E2eeSafetyNumber>(alice.service->safetyNumber(kBob)).result(), ErrorKind::sessionMissing);
    EXPECT_FALSE(run(alice.service->store()->containsSession({kBob, 1})));
    EXPECT_THROW_KIND(Started<QVariantMap>(alice.service->encrypt(kBob, {})).result(), ErrorKind::sessionMissing);
}

TEST_F(SignalE2eeServiceTest, EncryptionsStartedTogetherChainInCallOrder)
{
    connectAliceToBob();
    receive(bob, alice, send(alice, bob, QStringLiteral("hello")));
    receive(alice, bob, send(bob, alice, QStringLiteral("hi")));
    Started<QVariantMap> first(alice.service->encrypt(kBob, textMessage(kAlice, kBob, QStringLiteral("one"))));
    Started<QVariantMap> second(alice.service->encrypt(kBob, textMessage(kAlice, kBob, QStringLiteral("two"))));
    // The store answers asynchronously, so the first encryption cannot be done when the call
    // returns. This makes sure that the two really overlap; without it the test could pass without
    // checking anything.
    EXPECT_FALSE(first.finished());
    const QVariantMap two = second.result();
    const QVariantMap one = first.result();
    // Had both used the same session state, the second would repeat the first's message key.
    EXPECT_EQ(receive(bob, alice, one), QStringLiteral("one"));
    EXPECT_EQ(receive(bob, alice, two), QStringLiteral("two"));
}

TEST_F(SignalE2eeServiceTest, ConcurrentPreKeyMessagesFromTwoPeersKeepTheStockConsistent)
{
    Device carol(QStringLiteral("carol"));
    // Both peers draw from one snapshot of the bundle but get different keys, 7 and 3 for Alice, 8
    // and 4 for Carol, as a server would hand them out.
    const QVariantMap published = bob.bundle();
    run(alice.service->processRemoteBundle(kBob, serverBundle(published, 7, 3)));
    run(carol.service->processRemoteBundle(kBob, serverBundle(published, 8, 4)));
    const QVariantMap fromAlice = send(alice, bob, QStringLiteral("from alice"));
    const QVariantMap fromCarol = send(carol, bob, QStringLiteral("from carol"));

    // Both decryptions are under way before either result is awaited. Each removes keys and calls
    // for a top-up, so a lost update to the shared id lists would show as a used key coming back
    // or a new one missing.
    Started<QVariantMap> one(bob.service->decrypt(kAlice, fromAlice));
    Started<QVariantMap> two(bob.service->decrypt(QStringLiteral("carol"), fromCarol));
    EXPECT_EQ(one.result().value(QStringLiteral("text")).toString(), QStringLiteral("from alice"));
    EXPECT_EQ(two.result().value(QStringLiteral("text")).toString(), QStringLiteral("from carol"));
    // The result is not needed: building a bundle waits for the running top-ups. Two used keys of
    // each kind are replaced by 25 and 26, which keeps the stock at 24.
    bob.bundle();
    EXPECT_EQ(bob.preKeyIds(), range(1, 26, {7, 8}));
    EXPECT_EQ(bob.kyberIds(), range(1, 26, {3, 4}));
}

TEST_F(SignalE2eeServiceTest, InitializingTwiceOpensTheStoreOnceAndAnotherUserKeepsTheFirstUsersKeys)
{
    const std::shared_ptr<SignalSecureStore> opened = alice.service->store();
    // With its spaces trimmed the name is the current user's, so nothing is reopened. The
    // comparison is of pointers: the store must be the same object, not merely an equal one.
    run(alice.service->initializeForUser(QStringLiteral("  alice ")));
    EXPECT_EQ(alice.service->store(), opened);

    const QString identityKey = alice.key(SignalSecureStore::kIdentity, QStringLiteral("pair"));
    const QString identity = alice.secrets.values.value(identityKey);
    // Changing users swaps the store in use but leaves the first user's records alone. On the way
    // back the identity is read again; a newly made one would cut Alice off from her existing
    // sessions.
    run(alice.service->initializeForUser(QStringLiteral("dave")));
    EXPECT_EQ(alice.service->currentUser(), QStringLiteral("dave"));
    EXPECT_EQ(alice.service->store()->userName(), QStringLiteral("dave"));
    EXPECT_EQ(alice.secrets.values.value(identityKey), identity);
    run(alice.service->initializeForUser(kAlice));
    EXPECT_EQ(alice.secrets.values.value(identityKey), identity);
}

TEST_F(SignalE2eeServiceTest, AFailedInitializationLeavesNoHalfStateAndIsRetriedFully)
{
    Device erin(QStringLiteral("placeholder"));
    // Failing at Kyber pre-key 5 stops the initialization partway through making the stock, a
    // harder case than a store that fails at the first write.
    erin.secrets.failWhen = [](const QString &operation, const QString &key) {
        return operation == QStringLiteral("write") && key.endsWith(QStringLiteral(".kyber_prekey.5"));
    };
    EXPECT_EQ(failureOf(erin.service->initializeForUser(QStringLiteral("erin"))), "protected store unavailable");
    // Neither the new user nor the one the device was created for is current after the failure,
    // and no store is left to work with. Later calls therefore report a missing initialization
    // instead of using a partial stock.
    EXPECT_TRUE(erin.service->currentUser().isEmpty());
    EXPECT_EQ(erin.service->store(), nullptr);
    EXPECT_EQ(failureOf(erin.service->createPublicBundle()), "Signal E2EE is not initialized");

    erin.secrets.failWhen = nullptr;
    // The second attempt must end with the full stock under ids 1 to 24, whatever records the
    // first one had already written.
    run(erin.service->initializeForUser(QStringLiteral("erin")));
    EXPECT_EQ(erin.service->currentUser(), QStringLiteral("erin"));
    EXPECT_EQ(erin.preKeyIds(), range(1, 24));
    EXPECT_EQ(erin.kyberIds(), range(1, 24));
}

// An envelope is handed out only once the session behind it is stored. If that write fails the
// call fails too, since a session restored from the older record would otherwise encrypt another
// message with the same key.
TEST_F(SignalE2eeServiceTest, AnEncryptionWhoseSessionCannotBeStoredFailsAndIsNotReused)
{
    connectAliceToBob();
    receive(bob, alice, send(alice, bob, QStringLiteral("hello")));
    receive(alice, bob, send(bob, alice, QStringLiteral("hi")));
    const QString session = alice.key(SignalSecureStore::kSession, QStringLiteral("Ym9i.1"));
    // Only writes of this one session record fail, so the error comes from the step under test.
    // The lambda refers to a local variable, and failWhen is cleared before that goes out of
    // scope.
    alice.secrets.failWhen = [&](const QString &operation, const QString &key) {
        return operation == QStringLiteral("write") && key == session;
    };
    EXPECT_EQ(failureOf(alice.service->encrypt(kBob, textMessage(kAlice, kBob, QStringLiteral("lost")))),
              "protected store unavailable");
    alice.secrets.failWhen = nullptr;

    // The session must go on from a usable state both in memory and, after the restart below, from
    // the stored record.
    const QVariantMap next = send(alice, bob, QStringLiteral("next"));
    EXPECT_EQ(receive(bob, alice, next), QStringLiteral("next"));
    alice.restart();
    EXPECT_EQ(receive(bob, alice, send(alice, bob, QStringLiteral("after restart"))), QStringLiteral("after restart"));
}

// When the new session state cannot be written, the decryption must be undone in memory as well.
// If the message key stayed spent, the second attempt would be refused as a duplicate and the
// message lost for good.
TEST_F(SignalE2eeServiceTest, ADecryptionWhoseSessionCannotBeStoredFailsAndCanBeRepeated)
{
    connectAliceToBob();
    receive(bob, alice, send(alice, bob, QStringLiteral("hello")));
    const QVariantMap envelope = send(alice, bob, QStringLiteral("again please"));
    const QString session = bob.key(SignalSecureStore::kSession, QStringLiteral("YWxpY2U=.1"));
    bob.secrets.failWhen = [&](const QString &operation, const QString &key) {
        return operation == QStringLiteral("write") && key == session;
    };
    EXPECT_EQ(failureOf(bob.service->decrypt(kAlice, envelope)), "protected store unavailable");
    bob.secrets.failWhen = nullptr;
    EXPECT_EQ(receive(bob, alice, envelope), QStringLiteral("again please"));
}

TEST_F(SignalE2eeServiceTest, RejectedBundlesStoreNothing)
{
    const QVariantMap good = serverBundle(bob.bundle(), 7, 3);
    // toMap() returns a copy, so the changed inner object has to be put back into the bundle.
    // "good" itself stays untouched for the other cases and for the final check.
    auto changed = [&](const char *object, const char *field, const QByteArray &value) {
        QVariantMap bundle = good;
        QVariantMap inner = bundle.value(QString::fromLatin1(object)).toMap();
        inner.insert(QString::fromLatin1(field), QString::fromLatin1(value.toBase64()));
        bundle.insert(QString::fromLatin1(object), inner);
        return bundle;
    };
    // This is a well-formed signature, but by another key and over other text. The refusal thus
    // comes from verification and not from the signature's shape.
    const QByteArray otherSignature = IdentityKeyPair::generate().sign("something else");
    QVariantMap badIdentity = good;
    badIdentity.insert(QStringLiteral("identityKey"), QStringLiteral("AAAA"));
    QVariantMap notBase64 = good;
    notBase64.insert(QStringLiteral("identityKey"), QStringLiteral("%%%"));
    QVariantMap notObject = good;
    notObject.insert(QStringLiteral("kyberPreKey"), QStringLiteral("3"));

    // Two cases differ from a good key in a single respect: the Kyber key is one byte short of
    // 1569, and the one-time pre-key has the right length of 33 bytes but content that is no valid
    // key.
    const QList<std::pair<const char *, QVariantMap>> cases = {
        {"signed pre-key signature", changed("signedPreKey", "signature", otherSignature)},
        {"Kyber pre-key signature", changed("kyberPreKey", "signature", otherSignature)},
        {"Kyber key of the wrong size", changed("kyberPreKey", "publicKey", QByteArray(1568, '\x08'))},
        {"one-time pre-key", changed("preKey", "publicKey", QByteArray(33, '\x07'))},
        {"identity key", badIdentity},
        {"identity key not Base64", notBase64},
        {"Kyber pre-key not an object", notObject},
    };
    for (const auto &[name, bundle] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(failureOf(alice.service->processRemoteBundle(kBob, bundle)).empty());
        EXPECT_FALSE(run(alice.service->store()->containsSession({kBob, 1})));
        // The peer's identity must not be remembered from a refused bundle either. It would count
        // as the known key, and the genuine one would then be reported as a change.
        EXPECT_FALSE(alice.secrets.values.contains(alice.key(SignalSecureStore::kRemoteIdentity, QStringLiteral("Ym9i.1"))));
    }
    // The unchanged bundle is accepted afterwards, which shows that the refusals were due to the
    // changes and left nothing behind that stands in the way.
    run(alice.service->processRemoteBundle(kBob, good));
    EXPECT_TRUE(run(alice.service->store()->containsSession({kBob, 1})));
}

TEST_F(SignalE2eeServiceTest, APreKeyMessageNamingAnUnknownKyberPreKeyIsRefused)
{
    connectAliceToBob();
    const QVariantMap genuine = send(alice, bob, QStringLiteral("hello"));
    signal_session::PreKeySignalMessage message = signal_session::PreKeySignalMessage::parse(
        QByteArray::fromBase64(genuine.value(QStringLiteral("ciphertext")).toByteArray()));
    // Bob's stock ends at 24, so 99 names no key. The rest of the message is kept, including the
    // valid one-time key 7, which must not be used up by the refused attempt: the genuine message
    // still needs it.
    message.kyberPreKeyId = 99;  // instead of 3
    QVariantMap forged = genuine;
    forged.insert(QStringLiteral("ciphertext"), QString::fromLatin1(message.serialize().toBase64()));
    EXPECT_EQ(failureOf(bob.service->decrypt(kAlice, forged)), "Signal protocol error: unknown Kyber pre-key (-1003)");
    EXPECT_TRUE(bob.preKeyIds().contains(7));
    EXPECT_EQ(receive(bob, alice, genuine), QStringLiteral("hello"));
}

TEST_F(SignalE2eeServiceTest, ErrorsCarryTheirShortTexts)
{
    // A second service on Alice's store and clock that is never successfully initialized. It
    // serves the cases that must fail, or do nothing, before there is a user.
    SignalE2eeService fresh(alice.secrets, alice.clock);
    // In spite of its name this bundle is valid and carries pre-key 7. The bad ids are put in by
    // withPreKeyId, where an invalid QVariant means that the field is left out altogether.
    QVariantMap zeroId = serverBundle(bob.bundle(), 7, 3);
    auto withPreKeyId = [&](const QVariant &id) {
        QVariantMap bundle = zeroId;
        QVariantMap preKey = bundle.value(QStringLiteral("preKey")).toMap();
        if (id.isValid())
            preKey.insert(QStringLiteral("id"), id);
        else
            preKey.remove(QStringLiteral("id"));
        bundle.insert(QStringLiteral("preKey"), preKey);
        return bundle;
    };
    QVariantMap textNumbers = zeroId;
    textNumbers.insert(QStringLiteral("registrationId"), textNumbers.value(QStringLiteral("registrationId")).toString());

    // Each check is a function so that it runs inside the loop, under the trace naming its case.
    // An empty expected text means success: resetting before initialization does nothing, and
    // numbers given as text are accepted. The id 1 << 33 does not fit in 32 bits and must be
    // refused, as cutting it down would turn it into 0.
    const QList<std::tuple<const char *, std::function<std::string()>, std::string>> cases = {
        {"empty user", [&] { return failureOf(fresh.initializeForUser(QStringLiteral("   "))); }, "Username is empty"},
        {"bundle before init", [&] { return failureOf(fresh.createPublicBundle()); }, "Signal E2EE is not initialized"},
        {"encrypt before init", [&] { return failureOf(fresh.encrypt(kBob, {})); }, "Signal E2EE is not initialized"},
        {"decrypt before init", [&] { return failureOf(fresh.decrypt(kBob, {})); }, "Signal E2EE is not initialized"},
        {"session before init", [&] { return failureOf(fresh.processRemoteBundle(kBob, zeroId)); },
         "Signal E2EE is not initialized"},
        {"reset before init", [&] { return failureOf(fresh.resetPeerSession(kBob)); }, ""},
        {"safety number before init", [&] { return failureOf(fresh.safetyNumber(kBob)); }, "E2EE identity is unavailable"},
        {"empty peer", [&] { return failureOf(alice.service->processRemoteBundle(QStringLiteral(" "), zeroId)); },
         "Missing remote user"},
        {"safety number of nobody", [&] { return failureOf(alice.service->safetyNumber(QStringLiteral(" "))); },
         "E2EE identity is unavailable"},
        {"pre-key id 0", [&] { return failureOf(alice.service->processRemoteBundle(kBob, withPreKeyId(0))); },
         "Invalid E2EE key id"},
        {"pre-key id -1", [&] { return failureOf(alice.service->processRemoteBundle(kBob, withPreKeyId(-1))); },
         "Invalid E2EE key id"},
        {"pre-key id text", [&] { return failureOf(alice.service->processRemoteBundle(kBob, withPreKeyId("x"))); },
         "Invalid E2EE key id"},
        {"pre-key id 2.5", [&] { return failureOf(alice.service->processRemoteBundle(kBob, withPreKeyId(2.5))); },
         "Invalid E2EE key id"},
        {"pre-key id too large",
         [&] { return failureOf(alice.service->processRemoteBundle(kBob, withPreKeyId(qint64(1) << 33))); },
         "Invalid E2EE key id"},
        {"pre-key id missing", [&] { return failureOf(alice.service->processRemoteBundle(kBob, withPreKeyId({}))); },
         "Invalid E2EE key id"},
        {"numbers as text", [&] { return failureOf(alice.service->processRemoteBundle(kBob, withPreKeyId("7"))); }, ""},
        {"registration id as text", [&] { return failureOf(alice.service->processRemoteBundle(kBob, textNumbers)); },
         ""},
    };
    for (const auto &[name, check, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(check(), expected);
    }
}

TEST_F(SignalE2eeServiceTest, AMissingSignedPreKeyRecordFailsTheBundle)
{
    // The record is removed behind the service's back, and the restart makes sure that no loaded
    // copy hides the loss. Starting up still works; it is the bundle that cannot be made without a
    // signed pre-key.
    bob.secrets.values.remove(bob.key(SignalSecureStore::kSignedPreKey, QStringLiteral("1")));
    bob.restart();
    EXPECT_EQ(failureOf(bob.service->createPublicBundle()), "Signed pre-key missing");
}

// Sessions stored by the earlier form (libsignal-protocol-c's records, version-3 messages) are
// not used again: sending resets the session and asks for a fresh bundle, a version-3 message
// fails to decrypt and changes nothing, and a new pre-key message replaces the old session.
TEST_F(SignalE2eeServiceTest, SessionsAndMessagesOfTheEarlierFormAreNotUsed)
{
    const QString bobAtAlice = alice.key(SignalSecureStore::kSession, QStringLiteral("Ym9i.1"));
    const QString bobsIdentityAtAlice = alice.key(SignalSecureStore::kRemoteIdentity, QStringLiteral("Ym9i.1"));
    const QString aliceAtBob = bob.key(SignalSecureStore::kSession, QStringLiteral("YWxpY2U=.1"));
    const QString earlierForm = QString::fromLatin1(QByteArrayLiteral("\x01\x00\x00\x00\x04\x0a\x02\x08\x03").toBase64());
    // The records are put straight into the stores, and both devices are restarted so that they
    // meet them as data from a previous run.
    alice.secrets.values.insert(bobAtAlice, earlierForm);
    alice.secrets.values.insert(bobsIdentityAtAlice, QString::fromLatin1(IdentityKeyPair::generate().publicKey().serialize().toBase64()));
    bob.secrets.values.insert(aliceAtBob, earlierForm);
    alice.restart();
    bob.restart();

    Started<QVariantMap> first(alice.service->encrypt(kBob, textMessage(kAlice, kBob, QStringLiteral("x"))));
    EXPECT_THROW_KIND(first.result(), ErrorKind::sessionMissing);
    // Alice's failed attempt clears the old session together with the peer identity stored beside
    // it, so that Bob's next bundle starts from nothing.
    EXPECT_FALSE(alice.secrets.values.contains(bobAtAlice));
    EXPECT_FALSE(alice.secrets.values.contains(bobsIdentityAtAlice));

    // A message of the earlier form, of either kind, cannot be read and uses up nothing.
    for (int type : {2, 3}) {
        SCOPED_TRACE(type);
        const QVariantMap old = SignalEnvelope{type, QByteArrayLiteral("\x33\x0a\x21\x05\x01\x02\x03")}.toMap();
        EXPECT_EQ(failureOf(bob.service->decrypt(kAlice, old)), "Signal protocol error: message of an earlier version (-1007)");
        // Unlike sending, a failed decryption leaves the old record in place byte for byte. Anyone
        // can send such a message, so receiving one must not delete a session or use up pre-keys.
        EXPECT_EQ(bob.secrets.values.value(aliceAtBob), earlierForm);
        EXPECT_EQ(bob.preKeyIds(), range(1, 24));
    }

    connectAliceToBob();
    const QVariantMap hello = send(alice, bob, QStringLiteral("hello again"));
    // The first byte tells the forms apart: 0x44 for current messages, 0x33 for the earlier ones
    // made above.
    EXPECT_EQ(uint8_t(QByteArray::fromBase64(hello.value(QStringLiteral("ciphertext")).toByteArray()).at(0)), 0x44);
    EXPECT_EQ(receive(bob, alice, hello), QStringLiteral("hello again"));
    // Bob's old record is replaced only here, by a pre-key message that really opened. The
    // exchange after it shows that the new session works both ways.
    EXPECT_NE(bob.secrets.values.value(aliceAtBob), earlierForm);
    EXPECT_EQ(receive(alice, bob, send(bob, alice, QStringLiteral("reply"))), QStringLiteral("reply"));
}

}  // namespace
