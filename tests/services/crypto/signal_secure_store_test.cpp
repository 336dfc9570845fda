// The Signal key store over a protected store that answers asynchronously.
#include "services/crypto/signal_test_support.h"

#include "services/crypto/signal_crypto_provider.h"
#include "services/crypto/signal_errors.h"
#include "services/crypto/signal_keys.h"
#include "services/crypto/signal_secure_store.h"
#include "services/crypto/signal_session.h"
#include "services/crypto/wiped_bytes.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>


using namespace quelto;
using quelto::test::failureOf;
using quelto::test::run;
using quelto::test::ScriptedSecretStore;
using quelto::test::Started;

namespace {

// Each call generates a new key, so two records made with the same id still differ.
PreKeyRecord newPreKey(uint32_t id)
{
    const PrivateKey key = PrivateKey::generate();
    return PreKeyRecord::create(id, key, key.publicKey());
}

SignedPreKeyRecord newSignedPreKey(uint32_t id, const IdentityKeyPair &identity)
{
    const PrivateKey key = PrivateKey::generate();
    const PublicKey publicKey = key.publicKey();
    // The signature covers the serialised public key and not the record id, and it comes from the
    // identity passed in.
    return SignedPreKeyRecord::create(id, 1700000000000, key, publicKey, identity.sign(publicKey.serialize()));
}

// A serialised session record with one state of fresh keys (the store only checks that it parses),
// differing from others by the registration id its state carries.
QByteArray sessionRecordBytes(uint32_t registrationId = 1)
{
    signal_session::SessionState state;
    state.localIdentity = IdentityKeyPair::generate().publicKey().serialize();
    state.remoteIdentity = IdentityKeyPair::generate().publicKey().serialize();
    state.localRegistrationId = registrationId;
    state.senderRatchetPublic = PrivateKey::generate().publicKey().serialize();
    signal_session::SessionRecord record;
    record.promote(std::move(state));
    return record.serialize().copy();
}

// Shares one scripted protected store among the stores a test opens, so that a store opened later
// finds what an earlier one wrote.
class SignalSecureStoreTest : public testing::Test {
protected:
    // Returns only once load() has completed. While a store for the same user is still held, this
    // gives back that same store, so a test that plays a restart must drop its pointer first.
    std::shared_ptr<SignalSecureStore> open(const QString &user)
    {
        auto store = SignalSecureStore::create(user, secrets);
        run(store->load());
        return store;
    }
    // Gives a null string when nothing lies under the key.
    QString value(const QString &key) const { return secrets.values.value(key); }

    ScriptedSecretStore secrets;
    const ProtocolAddress bob{QStringLiteral("bob"), 1};
};

TEST_F(SignalSecureStoreTest, ValuesLieUnderTheDocumentedKeys)
{
    auto store = open(QStringLiteral("alice"));
    // The identity has to exist first, because the signed pre-key below is signed with it.
    const IdentityKeyPair identity = run(store->ensureIdentity());
    run(store->ensureRegistrationId());
    run(store->storePreKey(7, newPreKey(7)));
    run(store->storeSignedPreKey(newSignedPreKey(1, identity)));
    run(store->storeKyberPreKey(3, QByteArrayLiteral("kyber record")));
    run(store->storeSession(bob, sessionRecordBytes()));
    run(store->saveIdentity(bob, identity.publicKey().serialize()));

    // YWxpY2U= is "alice" in Base64, and Ym9i in the keys below is "bob".
    const QString prefix = QStringLiteral("velmora_signal_v2.YWxpY2U=.");
    const QStringList expected = {
        prefix + "identity.pair",      prefix + "identity.registration",  prefix + "prekey.7",
        prefix + "prekey_index.all",   prefix + "signed_prekey.1",        prefix + "signed_prekey_index.all",
        prefix + "kyber_prekey.3",     prefix + "kyber_prekey_index.all", prefix + "session.Ym9i.1",
        prefix + "session_names.all",  prefix + "remote_identity.Ym9i.1", prefix + "prekey_next.all",
        prefix + "kyber_prekey_next.all",
    };
    // The complete key sets are compared, so an extra key fails the test just as a missing one
    // does. Ordinary and Kyber pre-keys each have a prekey_next entry of their own; the signed
    // pre-key has none, since it has a fixed slot.
    QStringList stored = secrets.values.keys();
    stored.sort();
    QStringList wanted = expected;
    wanted.sort();
    EXPECT_EQ(stored, wanted);
}

struct ScopeCase {
    const char *user;
    const char *scope;
};

class SignalSecureStoreScope : public testing::TestWithParam<ScopeCase> {};

TEST_P(SignalSecureStoreScope, IsUrlSafeBase64OfTheTrimmedName)
{
    // Both texts are narrow literals: the user name is read as UTF-8, which the Cyrillic case
    // needs, while a scope is plain ASCII.
    EXPECT_EQ(SignalSecureStore::scopeFor(QString::fromUtf8(GetParam().user)), QString::fromLatin1(GetParam().scope));
}

// Standard Base64 would give "fn5+" for "~~~" and "Pz8+" for the third name, so these two show
// that '+' becomes '-'. The padding stays, as "alice" and the Cyrillic name show. The backslash in
// the third name only keeps the compiler from seeing a trigraph.
INSTANTIATE_TEST_SUITE_P(Names, SignalSecureStoreScope,
                         testing::Values(ScopeCase{"alice", "YWxpY2U="}, ScopeCase{"  alice ", "YWxpY2U="},
                                         ScopeCase{"~~~", "fn5-"}, ScopeCase{"?\?>", "Pz8-"},
                                         ScopeCase{"Ёж", "0IHQtg=="}));

// A name may itself contain a dot, but its encoded form cannot, so the dot before the device
// number splits the key without doubt.
TEST(SignalSecureStoreKeys, AddressKeyIsUrlSafeNameAndDevice)
{
    EXPECT_EQ(SignalSecureStore::addressKey({QStringLiteral("bob"), 1}), QStringLiteral("Ym9i.1"));
    EXPECT_EQ(SignalSecureStore::addressKey({QStringLiteral("~~~"), 12}), QStringLiteral("fn5-.12"));
}

TEST_F(SignalSecureStoreTest, IdentityIsCreatedOnceAndReadBackAfterARestart)
{
    auto store = open(QStringLiteral("alice"));
    const IdentityKeyPair first = run(store->ensureIdentity());
    const QString key = store->key(SignalSecureStore::kIdentity, QStringLiteral("pair"));
    EXPECT_EQ(secrets.writesTo(key), 1);
    // The second call must hand back the same pair without another write, which is why the count
    // below stays at 1.
    EXPECT_TRUE(run(store->ensureIdentity()).publicKey() == first.publicKey());
    EXPECT_EQ(secrets.writesTo(key), 1);

    // Dropping the last reference ends the live store, so the next open has to read the identity
    // from the protected store instead of from memory.
    store.reset();
    auto restarted = open(QStringLiteral("alice"));
    EXPECT_TRUE(run(restarted->ensureIdentity()).publicKey() == first.publicKey());
    EXPECT_EQ(secrets.writesTo(key), 1);
}

// A new identity in place of an unreadable one would make this user look like somebody else to
// every peer, so the error has to persist.
TEST_F(SignalSecureStoreTest, BrokenIdentityFailsEveryTimeAndIsNeverReplaced)
{
    const QString key = QStringLiteral("velmora_signal_v2.YWxpY2U=.identity.pair");
    // The value is valid Base64 around bytes that are no key pair, so decoding succeeds and the
    // failure comes from parsing the pair. It is put straight into the map, which does not count
    // as a write.
    secrets.values.insert(key, QString::fromLatin1(QByteArray("not a key pair").toBase64()));
    // Opening still succeeds with the broken value present; the error appears only when the
    // identity is asked for.
    auto store = open(QStringLiteral("alice"));
    EXPECT_FALSE(failureOf(store->ensureIdentity()).empty());
    EXPECT_FALSE(failureOf(store->ensureIdentity()).empty());
    EXPECT_EQ(secrets.writesTo(key), 0);
}

struct RegistrationCase {
    // Without a value the key is not in the protected store at all.
    std::optional<const char *> stored;
    // 0 can serve as the marker because a valid id is at least 1.
    int expected;  // 0: a new random id
};

class SignalSecureStoreRegistration : public testing::TestWithParam<RegistrationCase> {};

TEST_P(SignalSecureStoreRegistration, KeepsAValidIdAndReplacesAnyOther)
{
    ScriptedSecretStore secrets;
    const QString key = QStringLiteral("velmora_signal_v2.YWxpY2U=.identity.registration");
    if (GetParam().stored)
        secrets.values.insert(key, QString::fromLatin1(*GetParam().stored));
    auto store = SignalSecureStore::create(QStringLiteral("alice"), secrets);
    // No load() was run here: ensureRegistrationId has to fetch the stored value by itself.
    const uint32_t id = run(store->ensureRegistrationId());
    if (GetParam().expected) {
        EXPECT_EQ(id, uint32_t(GetParam().expected));
        // A valid id is kept as it stands and is not even written again.
        EXPECT_EQ(secrets.writesTo(key), 0);
    } else {
        EXPECT_GE(id, 1u);
        EXPECT_LE(id, 16380u);
        // The new id is stored as decimal text, and the second call below must return it instead
        // of drawing another.
        EXPECT_EQ(secrets.values.value(key), QString::number(id));
        EXPECT_EQ(run(store->ensureRegistrationId()), id);
    }
}

// Refused are zero, a negative number, text that is no number, and 99999999999, which does not fit
// 32 bits.
INSTANTIATE_TEST_SUITE_P(Values, SignalSecureStoreRegistration,
                         testing::Values(RegistrationCase{"42", 42}, RegistrationCase{"0", 0},
                                         RegistrationCase{"-3", 0}, RegistrationCase{"abc", 0},
                                         RegistrationCase{"99999999999", 0}, RegistrationCase{std::nullopt, 0}));

TEST_F(SignalSecureStoreTest, SignedPreKeyIsAlwaysStoredAsOne)
{
    auto store = open(QStringLiteral("alice"));
    const IdentityKeyPair identity = run(store->ensureIdentity());
    // The record carries id 5 on purpose, to tell its own id from the slot it is stored in.
    const SignedPreKeyRecord record = newSignedPreKey(5, identity);
    run(store->storeSignedPreKey(record));
    EXPECT_EQ(run(store->getAllSignedPreKeyIds()), QList<qint64>{1});
    EXPECT_EQ(value(store->indexKey(SignalSecureStore::kSignedPreKey)), QStringLiteral("[1]"));
    const std::optional<QByteArray> loaded = run(store->loadSignedPreKey(1));
    ASSERT_TRUE(loaded);
    // Only the slot is fixed at 1. The record inside keeps id 5, so a caller must not take the
    // storage id for the record's id.
    EXPECT_EQ(SignedPreKeyRecord::deserialize(*loaded).id(), 5u);
    EXPECT_FALSE(run(store->loadSignedPreKey(5)));
}

TEST_F(SignalSecureStoreTest, PreKeyIndexStaysSortedWithoutDuplicates)
{
    auto store = open(QStringLiteral("alice"));
    const QString index = store->indexKey(SignalSecureStore::kPreKey);
    // The ids are stored out of order, so the sorted index comes from the store and not from the
    // order of calls.
    for (uint32_t id : {3u, 1u, 2u})
        run(store->storePreKey(id, newPreKey(id)));
    EXPECT_EQ(value(index), QStringLiteral("[1,2,3]"));
    // Storing an id that is already listed replaces the record but adds no second entry.
    run(store->storePreKey(2, newPreKey(2)));
    EXPECT_EQ(value(index), QStringLiteral("[1,2,3]"));
    run(store->removePreKey(2));
    EXPECT_EQ(value(index), QStringLiteral("[1,3]"));
    // Removal takes away the record as well as its index entry, and leaves the other ids loadable.
    EXPECT_FALSE(secrets.values.contains(store->key(SignalSecureStore::kPreKey, 2)));
    EXPECT_FALSE(run(store->loadPreKey(2)));
    EXPECT_TRUE(run(store->loadPreKey(3)));
}

// One stored index text, with either the ids expected from it or a failed read; ids is not looked
// at when fails is set.
struct IndexCase {
    const char *stored;
    QList<qint64> ids;
    bool fails;
};

class SignalSecureStoreIndex : public testing::TestWithParam<IndexCase> {};

TEST_P(SignalSecureStoreIndex, ReadsElementsByTheirTextForm)
{
    ScriptedSecretStore secrets;
    secrets.values.insert(QStringLiteral("velmora_signal_v2.YWxpY2U=.prekey_index.all"),
                          QString::fromUtf8(GetParam().stored));
    auto store = SignalSecureStore::create(QStringLiteral("alice"), secrets);
    // Started holds the running operation, so one object can be asked for its error or its result,
    // depending on the case.
    Started<QList<qint64>> ids(store->getAllPreKeyIds());
    if (GetParam().fails) {
        EXPECT_EQ(ids.errorText(), "Invalid E2EE key index");
    } else {
        EXPECT_EQ(ids.result(), GetParam().ids);
    }
}

// An element counts if its text is a whole number, whether it was a JSON string or a number: "1"
// and 2 are kept, while "x", 2.5, true and null are skipped. Valid JSON that is no array reads as
// an empty list, but text that breaks off, such as "[1,", is an error.
INSTANTIATE_TEST_SUITE_P(Values, SignalSecureStoreIndex,
                         testing::Values(IndexCase{R"(["1","x",2])", {1, 2}, false},
                                         IndexCase{R"([2.5, true, null, "7"])", {7}, false},
                                         IndexCase{R"({"ids":[1]})", {}, false}, IndexCase{"", {}, false},
                                         IndexCase{"[1,", {}, true}));

TEST_F(SignalSecureStoreTest, SessionNamesListEachAddressOnceInOrderOfFirstStoring)
{
    auto store = open(QStringLiteral("alice"));
    const QByteArray record = sessionRecordBytes();
    run(store->storeSession(bob, record));
    run(store->storeSession(bob, record));
    run(store->storeSession({QStringLiteral("carol"), 2}, record));
    const QString names = value(store->key(SignalSecureStore::kSessionNames, QStringLiteral("all")));
    const QJsonArray list = QJsonDocument::fromJson(names.toUtf8()).array();
    ASSERT_EQ(list.size(), 2);
    // An entry is the name, a NUL character and the device number as text.
    EXPECT_EQ(list.at(0).toString(), QStringLiteral("bob") + QChar(u'\0') + QStringLiteral("1"));
    EXPECT_EQ(list.at(1).toString(), QStringLiteral("carol") + QChar(u'\0') + QStringLiteral("2"));
    // Three sessions were stored but the list was written twice, because storing bob again changes
    // nothing in it.
    EXPECT_EQ(secrets.writesTo(store->key(SignalSecureStore::kSessionNames, QStringLiteral("all"))), 2);

    EXPECT_TRUE(run(store->containsSession(bob)));
    EXPECT_EQ(run(store->loadSession(bob)), record);
    run(store->deleteSession(bob));
    EXPECT_FALSE(run(store->containsSession(bob)));
    EXPECT_FALSE(run(store->loadSession(bob)));
    // Deleting a session leaves the list alone, so a listed address may have no session; use
    // containsSession to find out whether it has one.
    EXPECT_EQ(value(store->key(SignalSecureStore::kSessionNames, QStringLiteral("all"))), names);
}

// Sessions are kept decoded between messages; what is read must still be what the protected store
// holds, also after a write that never reached it.
TEST_F(SignalSecureStoreTest, ASessionReadsAsStoredAfterAFailedWrite)
{
    auto store = open(QStringLiteral("alice"));
    const QByteArray first = sessionRecordBytes(1);
    const QByteArray second = sessionRecordBytes(2);
    // If the two records were equal, the comparisons below could not tell the old session from the
    // new one.
    ASSERT_NE(first, second);
    run(store->storeSession(bob, first));
    EXPECT_EQ(run(store->loadSession(bob)), first);

    const QString sessionKey = store->key(SignalSecureStore::kSession, SignalSecureStore::addressKey(bob));
    // Only the write of bob's session fails, so other keys keep working. The lambda refers to the
    // local sessionKey and is removed again below.
    secrets.failWhen = [&](const QString &operation, const QString &key) {
        return operation == QStringLiteral("write") && key == sessionKey;
    };
    EXPECT_EQ(failureOf(store->storeSession(bob, second)), "protected store unavailable");
    secrets.failWhen = nullptr;
    // The failed write must not leave the second record in memory, or the session would change
    // back after a restart.
    EXPECT_EQ(run(store->loadSession(bob)), first);

    run(store->storeSession(bob, second));
    EXPECT_EQ(run(store->loadSession(bob)), second);
    // Five bytes stand before the record in the stored form, so the comparison skips them and then
    // covers exactly the record's length.
    EXPECT_EQ(QByteArray::fromBase64(value(sessionKey).toLatin1()).mid(5, second.size()), second);
}

TEST(SignalBase64Text, IsQtsStandardBase64ForEveryTailLength)
{
    QByteArray bytes;
    // Sizes 0 to 70 go through every remainder modulo 3 many times, and so through two, one and no
    // padding characters. The comparison comes before the append, so empty input is covered too.
    for (int size = 0; size <= 70; ++size) {
        EXPECT_EQ(base64Text(bytes), QString::fromLatin1(bytes.toBase64())) << size;
        // The conversion to char keeps the low eight bits: size 0 gives 255, and size 1 gives 292
        // - 256 = 36.
        bytes.append(char(size * 37 + 255));
    }
    // Every byte value in every position of a group, through long runs and their tails.
    QByteArray all;
    // The factors 1, 3 and 5 are odd, so each round runs through all 256 byte values once, in a
    // different order. As 256 is 3 * 85 + 1, each round also starts one place further within a
    // group of three.
    for (int round = 0; round < 3; ++round) {
        for (int value = 0; value < 256; ++value)
            all.append(char(value * (2 * round + 1)));
    }
    // 766, 767 and 768 leave remainders of 1, 2 and 0 when divided by 3, so the long run is tried
    // with each kind of tail.
    for (qsizetype size : {qsizetype(766), qsizetype(767), all.size()})
        EXPECT_EQ(base64Text(all.left(size)), QString::fromLatin1(all.left(size).toBase64())) << size;
}

TEST(SignalBase64Text, DecodesWhateverQtDecodesAndRefusesWhatItRefuses)
{
    // Canonical text takes a quick path of its own; every other form must still come out as Qt's
    // strict decoder has it, accepted or refused.
    QStringList texts;
    QByteArray bytes;
    // Each length is tried with its padding and without it; for lengths divisible by 3 the two
    // texts are equal.
    for (int size = 0; size <= 10; ++size) {
        texts << QString::fromLatin1(bytes.toBase64())
              << QString::fromLatin1(bytes.toBase64(QByteArray::OmitTrailingEquals));
        bytes.append(char(size * 37 + 255));
    }
    // "QUJ=" and "QR==" have bits set that belong to no byte, unlike "QUI=" and "QQ==". The last
    // text starts with U+0141, whose low byte is 0x41, the letter A: a decoder that cut characters
    // to eight bits would take it for the valid "AUJD".
    texts << "QUI=" << "QUJ=" << "QR==" << "QQ==" << "Q===" << "====" << "QUJD" << "QU=D" << "QUJD\n"
          << " QUJD" << "QU JD" << "QUJD====" << "QUJ-" << "QUJ_" << QString::fromUtf8("QUJé") << "QUJ" << "Q"
          << "QUJDRA==" << "QUJDRA=" << "QUJDRA" << QString(QChar(0x0141)) + "UJD";
    for (const QString &text : std::as_const(texts)) {
        SCOPED_TRACE(text.toStdString());
        const auto qt = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        const std::optional<QByteArray> ours = decodeBase64Text(text);
        // This has to be an ASSERT, because the decoded bytes are only worth comparing when both
        // sides agree on whether the text is valid.
        ASSERT_EQ(ours.has_value(), bool(qt));
        if (ours) {
            EXPECT_EQ(*ours, qt.decoded);
        }
    }
}

TEST_F(SignalSecureStoreTest, StoreSessionRefusesBytesThatAreNoSession)
{
    auto store = open(QStringLiteral("alice"));
    // These three bytes are a varint that never ends, so parsing fails. The check below shows that
    // the refused bytes did not become a session.
    EXPECT_FALSE(failureOf(store->storeSession(bob, QByteArrayLiteral("\xff\xff\xff"))).empty());
    EXPECT_FALSE(run(store->containsSession(bob)));
}

// saveIdentity returns true for the first key of an address and for a different one, and false
// when the same key is saved again. A changed key is not refused: it replaces the old one.
TEST_F(SignalSecureStoreTest, SaveIdentityTellsWhetherTheKeyIsNewOrChanged)
{
    auto store = open(QStringLiteral("alice"));
    const QByteArray first = IdentityKeyPair::generate().publicKey().serialize();
    const QByteArray second = IdentityKeyPair::generate().publicKey().serialize();
    const QString key = store->key(SignalSecureStore::kRemoteIdentity, QStringLiteral("Ym9i.1"));

    EXPECT_TRUE(run(store->saveIdentity(bob, first)));
    EXPECT_FALSE(run(store->saveIdentity(bob, first)));
    EXPECT_EQ(QByteArray::fromBase64(value(key).toLatin1()), first);
    EXPECT_TRUE(run(store->saveIdentity(bob, second)));
    EXPECT_EQ(QByteArray::fromBase64(value(key).toLatin1()), second);
    EXPECT_EQ(run(store->getIdentity(bob)), second);
    // Bytes that are no public key make the operation fail, so false is left to mean "unchanged".
    EXPECT_FALSE(failureOf(store->saveIdentity(bob, QByteArrayLiteral("short"))).empty());

    run(store->deleteRemoteIdentity(bob));
    EXPECT_FALSE(run(store->getIdentity(bob)));
    EXPECT_FALSE(secrets.values.contains(key));
}

TEST_F(SignalSecureStoreTest, KyberPreKeyIsRemovedOnlyForAValidBaseKey)
{
    auto store = open(QStringLiteral("alice"));
    // Kyber records are taken as opaque bytes: plain text is stored and comes back unchanged.
    run(store->storeKyberPreKey(3, QByteArrayLiteral("record three")));
    run(store->storeKyberPreKey(4, QByteArrayLiteral("record four")));
    // A base key that does not parse fails the call before anything is removed, so both ids are
    // still listed.
    EXPECT_FALSE(failureOf(store->removeKyberPreKey(3, 1, QByteArrayLiteral("not a key"))).empty());
    EXPECT_EQ(run(store->getAllKyberPreKeyIds()), (QList<qint64>{3, 4}));
    // Any well-formed public key will do here, even one the store has never seen, and only the id
    // named is removed.
    run(store->removeKyberPreKey(3, 1, PrivateKey::generate().publicKey().serialize()));
    EXPECT_EQ(run(store->getAllKyberPreKeyIds()), QList<qint64>{4});
    EXPECT_FALSE(run(store->loadKyberPreKey(3)));
    EXPECT_EQ(run(store->loadKyberPreKey(4)), QByteArrayLiteral("record four"));
}

TEST_F(SignalSecureStoreTest, ByteValuesAreStandardBase64AndBadBase64FailsTheRead)
{
    auto store = open(QStringLiteral("alice"));
    const PreKeyRecord record = newPreKey(9);
    run(store->storePreKey(9, record));
    const QString stored = value(store->key(SignalSecureStore::kPreKey, 9));
    // A pre-key is stored as exactly its serialised bytes, with no bytes in front as a session
    // has.
    EXPECT_EQ(QByteArray::fromBase64(stored.toLatin1()), record.serialize().bytes());
    // '-' and '_' belong to the URL-safe alphabet, which is used for names inside keys but not for
    // values.
    EXPECT_FALSE(stored.contains(u'-') || stored.contains(u'_'));

    // The text goes in behind the store's back, under an id it has not read before, so the load
    // must fetch it. Damage is reported as an error and is not passed off as a missing key.
    secrets.values.insert(store->key(SignalSecureStore::kPreKey, 10), QStringLiteral("@@not base64@@"));
    EXPECT_EQ(failureOf(store->loadPreKey(10)), "Invalid Base64 in the Signal key store");
}

TEST_F(SignalSecureStoreTest, NoSecretBufferIsSharedWithTheProtectedStore)
{
    // Qt text is implicitly shared: a buffer that memory and the protected store (or a write on
    // its way) both hold can be wiped by neither. Every value the protected store holds must be
    // its own, after writing and after reading back.
    const auto everyValueIsItsOwn = [&] {
        // isDetached() is true only while a single QString holds the buffer. Const iterators are
        // needed, because a copy of the value would itself count as a second holder.
        for (auto it = secrets.values.constBegin(); it != secrets.values.constEnd(); ++it)
            EXPECT_TRUE(it.value().isDetached()) << it.key().toStdString();
    };
    auto store = open(QStringLiteral("alice"));
    run(store->ensureIdentity());
    run(store->storePreKey(1, newPreKey(1)));
    run(store->storeSession(bob, sessionRecordBytes()));
    everyValueIsItsOwn();

    // A new store has nothing in memory, so the values below come from reads, the other way in
    // which a buffer could end up shared.
    store.reset();
    store = open(QStringLiteral("alice"));
    run(store->prefetchAddress(bob));
    EXPECT_TRUE(run(store->loadPreKey(1)));
    EXPECT_TRUE(run(store->loadSession(bob)));
    everyValueIsItsOwn();
}

TEST_F(SignalSecureStoreTest, OneUserHasOneLiveStore)
{
    auto first = open(QStringLiteral("alice"));
    // The name is trimmed before the lookup, so " alice" finds the store that first keeps alive.
    EXPECT_EQ(open(QStringLiteral(" alice")), first);
    EXPECT_NE(open(QStringLiteral("bob")), first);
    ScriptedSecretStore elsewhere;
    // The protected store is part of the match as well: the same user over another one gets a
    // separate store.
    EXPECT_NE(SignalSecureStore::create(QStringLiteral("alice"), elsewhere), first);
}

TEST_F(SignalSecureStoreTest, TwoUsersNeverShareAKey)
{
    auto alice = open(QStringLiteral("alice"));
    // The two names differ only in their last letter, so their scopes, YWxpY2U= and YWxpY2Y=,
    // differ in a single character.
    auto other = open(QStringLiteral("alicf"));
    run(alice->ensureIdentity());
    const int afterAlice = int(secrets.values.size());
    run(other->ensureIdentity());
    // Exactly one new entry means that the second user neither found nor overwrote the first one's
    // identity.
    EXPECT_EQ(int(secrets.values.size()), afterAlice + 1);
    EXPECT_FALSE(run(other->ensureIdentity()).publicKey() == run(alice->ensureIdentity()).publicKey());
}

TEST_F(SignalSecureStoreTest, AnOperationReturnsOnlyAfterItsWritesInOrder)
{
    auto store = open(QStringLiteral("alice"));
    // Drops the reads made while opening, so that the log holds nothing but this operation.
    secrets.log.clear();
    Started<void> storing(store->storePreKey(5, newPreKey(5)));
    EXPECT_FALSE(storing.finished());  // the protected store has not answered yet
    storing.result();
    // The record goes first, then the index, then the next id. If the sequence breaks off early,
    // there may be a record the index does not list, but no listed id without its record.
    EXPECT_EQ(secrets.log, (QStringList{QStringLiteral("write ") + store->key(SignalSecureStore::kPreKey, 5),
                                        QStringLiteral("write ") + store->indexKey(SignalSecureStore::kPreKey),
                                        QStringLiteral("write ") + store->nextIdKey(SignalSecureStore::kPreKey)}));
}

TEST_F(SignalSecureStoreTest, InterleavedTopUpAndRemovalKeepBothIndexChanges)
{
    auto store = open(QStringLiteral("alice"));
    for (uint32_t id = 1; id <= 3; ++id)
        run(store->storePreKey(id, newPreKey(id)));
    // Both read-modify-write the index while the other's writes are still in flight.
    Started<void> adding(store->storePreKey(4, newPreKey(4)));
    // If this removal worked from an index read before 4 was added, its write would drop 4 again.
    // Taken one after the other, [1,2,3] becomes [1,2,3,4], then [1,3,4], then [1,3,4,5].
    Started<void> removing(store->removePreKey(2));
    Started<void> addingMore(store->storePreKey(5, newPreKey(5)));
    adding.result();
    removing.result();
    addingMore.result();
    EXPECT_EQ(value(store->indexKey(SignalSecureStore::kPreKey)), QStringLiteral("[1,3,4,5]"));
    // The new store has to read the index back, which shows that the merged list was really stored
    // and not just held in memory.
    store.reset();
    EXPECT_EQ(run(open(QStringLiteral("alice"))->getAllPreKeyIds()), (QList<qint64>{1, 3, 4, 5}));
}

TEST_F(SignalSecureStoreTest, AFailedWriteFailsTheOperationAndIsReadAgainLater)
{
    auto store = open(QStringLiteral("alice"));
    run(store->storePreKey(1, newPreKey(1)));
    const QString index = store->indexKey(SignalSecureStore::kPreKey);
    // Only the index write fails, so the record of pre-key 2, which is written before it, does get
    // through.
    secrets.failWhen = [&](const QString &operation, const QString &key) {
        return operation == QStringLiteral("write") && key == index;
    };
    EXPECT_EQ(failureOf(store->storePreKey(2, newPreKey(2))), "protected store unavailable");
    secrets.failWhen = nullptr;
    // Memory does not claim the index change that never reached the protected store.
    secrets.log.clear();
    EXPECT_EQ(run(store->getAllPreKeyIds()), QList<qint64>{1});
    // The right answer alone could come from memory. The logged read shows that the failed write
    // made the store forget its copy of the index and fetch it again.
    EXPECT_TRUE(secrets.log.contains(QStringLiteral("read ") + index));
}

TEST_F(SignalSecureStoreTest, AFailedReadFailsTheLoad)
{
    secrets.failWhen = [](const QString &operation, const QString &) { return operation == QStringLiteral("read"); };
    // The store is created directly because open() would run the load itself, and here that load
    // has to fail.
    auto store = SignalSecureStore::create(QStringLiteral("alice"), secrets);
    EXPECT_EQ(failureOf(store->load()), "protected store unavailable");
    secrets.failWhen = nullptr;
    // The same store can be loaded again once reads work: the failure is not remembered, and the
    // store is usable afterwards.
    run(store->load());
    run(store->ensureIdentity());
}

}  // namespace
