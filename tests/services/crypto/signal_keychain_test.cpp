// The Signal key store and session service over the real protected store (gnome-keyring in a private
// D-Bus session, as scripts/test runs it): every key lands in the keychain under its documented
// name, and a restarted service picks the conversation up from there.
#include "services/crypto/signal_test_support.h"

#include "base/clock.h"
#include "platform/keychain_secret_store.h"
#include "services/crypto/signal_e2ee_service.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QSet>

using namespace quelto;
using quelto::test::run;

namespace {

// Passed to each run() that reaches the keychain; the steps that touch only Bob's in-memory store
// keep the default limit.
constexpr int kKeychainTimeoutMs = 120000;

QString freshService()
{
    // Pads the random number to 16 hex digits, so 255 gives "00000000000000ff". A new name for
    // each run keeps keys left by an earlier one out of this test.
    return QStringLiteral("quelto-signal-test-%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QChar(u'0'));
}

// Turns what a device publishes into what a peer receives: the lists of one-time and Kyber
// pre-keys shrink to one key each, the first. Both lists must have at least one entry.
QVariantMap serverBundle(const QVariantMap &published)
{
    QVariantMap bundle;
    for (const char *key : {"registrationId", "deviceId", "identityKey", "signedPreKey"})
        bundle.insert(QString::fromLatin1(key), published.value(QString::fromLatin1(key)));
    bundle.insert(QStringLiteral("preKey"), published.value(QStringLiteral("preKeys")).toList().first());
    bundle.insert(QStringLiteral("kyberPreKey"), published.value(QStringLiteral("kyberPreKeys")).toList().first());
    return bundle;
}

// Passes everything to the keychain and remembers which keys were written, to clean up after.
class RecordingStore final : public SecretStore {
public:
    explicit RecordingStore(const QString &service) : m_keychain(service) {}
    QCoro::Task<std::optional<QString>> read(QString key) override { return m_keychain.read(key); }
    QCoro::Task<void> write(QString key, QString value) override
    {
        // Noted before the write starts, so a key whose write fails is still cleaned up. A key
        // removed later stays in the set.
        written.insert(key);
        return m_keychain.write(key, value);
    }
    QCoro::Task<void> remove(QString key) override { return m_keychain.remove(key); }

    QSet<QString> written;

private:
    KeychainSecretStore m_keychain;
};

// Only Alice uses the keychain and only she restarts. Bob keeps one service in memory throughout,
// so he can tell whether the restarted Alice is still the same peer with the same session.
TEST(SignalKeychain, KeysLiveInTheKeychainAndSurviveARestart)
{
    const QString service = freshService();
    RecordingStore keychain(service);
    ManualClock clock;
    InMemorySecretStore bobSecrets;
    auto alice = std::make_unique<SignalE2eeService>(keychain, clock);
    SignalE2eeService bob(bobSecrets, clock);
    run(alice->initializeForUser(QStringLiteral("alice")), kKeychainTimeoutMs);
    run(bob.initializeForUser(QStringLiteral("bob")));

    run(alice->processRemoteBundle(QStringLiteral("bob"), serverBundle(run(bob.createPublicBundle()))),
        kKeychainTimeoutMs);
    const QVariantMap payload{{QStringLiteral("text"), QStringLiteral("через связку ключей")}};
    const QVariantMap first = run(alice->encrypt(QStringLiteral("bob"), payload), kKeychainTimeoutMs);
    EXPECT_EQ(run(bob.decrypt(QStringLiteral("alice"), first)), payload);
    // This answer matters for the check after the restart: until Alice has opened one, her
    // messages still carry the pre-key part and have type 3.
    const QVariantMap reply = run(bob.encrypt(QStringLiteral("alice"), payload));
    EXPECT_EQ(run(alice->decrypt(QStringLiteral("bob"), reply), kKeychainTimeoutMs), payload);

    // The values are in the keychain itself, under the documented keys.
    KeychainSecretStore reader(service);
    const QString prefix = QStringLiteral("velmora_signal_v2.YWxpY2U=.");
    // Only the presence of these entries is checked here; that their contents are usable shows
    // when the restarted service works from them.
    for (const char *kind : {"identity.pair", "identity.registration", "prekey.24", "prekey_index.all",
                             "signed_prekey.1", "signed_prekey_index.all", "kyber_prekey.24",
                             "kyber_prekey_index.all", "session.Ym9i.1", "session_names.all",
                             "remote_identity.Ym9i.1"}) {
        SCOPED_TRACE(kind);
        EXPECT_TRUE(run(reader.read(prefix + QString::fromLatin1(kind)), kKeychainTimeoutMs).has_value());
    }

    // A new process: a new service over a new connection to the same keychain.
    const QVariant identity = run(alice->createPublicBundle(), kKeychainTimeoutMs).value(QStringLiteral("identityKey"));
    // The first service goes before the second one opens the same keys, so the two never work on
    // them side by side. Its store stays, because its list of written keys is needed for the
    // cleanup.
    alice.reset();
    RecordingStore reopened(service);
    SignalE2eeService restarted(reopened, clock);
    run(restarted.initializeForUser(QStringLiteral("alice")), kKeychainTimeoutMs);
    // An equal identity key means the pair was loaded; a newly generated one would differ.
    EXPECT_EQ(run(restarted.createPublicBundle(), kKeychainTimeoutMs).value(QStringLiteral("identityKey")), identity);
    const QVariantMap later = run(restarted.encrypt(QStringLiteral("bob"), payload), kKeychainTimeoutMs);
    // Type 2 is a normal message. A session built anew would begin with a pre-key message, type 3,
    // so this shows that the stored session was continued.
    EXPECT_EQ(later.value(QStringLiteral("cipherType")).toInt(), 2);
    EXPECT_EQ(run(bob.decrypt(QStringLiteral("alice"), later)), payload);
    // Both sides must show the same number, so the restarted Alice has to know Bob's identity as
    // well as her own.
    EXPECT_EQ(run(restarted.safetyNumber(QStringLiteral("bob")), kKeychainTimeoutMs).display,
              run(bob.safetyNumber(QStringLiteral("alice"))).display);

    // Joins both sets, since the restarted service may have written keys that the first one never
    // did.
    for (const QString &key : keychain.written + reopened.written)
        run(reader.remove(key), kKeychainTimeoutMs);
    EXPECT_FALSE(run(reader.read(prefix + QStringLiteral("identity.pair")), kKeychainTimeoutMs).has_value());
}

}  // namespace
