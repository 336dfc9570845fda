// Outside envelopes into decryption, in real sessions. Any input must end in a payload map or a
// QueltoError, never a crash.
//
// The first byte picks what the rest is:
//   'J'  a JSON envelope map, decrypted as from alice
//   'R'  one byte of message type, then raw message bytes, decrypted as from alice
//   'X'  bytes XORed over a genuine normal message from alice (from its first byte on)
//   'P'  bytes XORed over a genuine pre-key message from carol (from its first byte on)
#include "support/await_task.h"

#include "base/clock.h"
#include "platform/secret_store.h"
#include "services/crypto/signal_e2ee_service.h"
#include "services/crypto/signal_envelope.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>

using namespace quelto;

namespace {

QVariantMap serverBundle(const QVariantMap &published, int index)
{
    QVariantMap bundle;
    for (const char *key : {"registrationId", "deviceId", "identityKey", "signedPreKey"})
        bundle.insert(QString::fromLatin1(key), published.value(QString::fromLatin1(key)));
    bundle.insert(QStringLiteral("preKey"), published.value(QStringLiteral("preKeys")).toList().at(index));
    bundle.insert(QStringLiteral("kyberPreKey"), published.value(QStringLiteral("kyberPreKeys")).toList().at(index));
    return bundle;
}

struct World {
    InMemorySecretStore aliceSecrets, bobSecrets, carolSecrets;
    ManualClock clock;
    SignalE2eeService alice{aliceSecrets, clock};
    SignalE2eeService bob{bobSecrets, clock};
    SignalE2eeService carol{carolSecrets, clock};
    SignalEnvelope normal;
    SignalEnvelope preKey;

    World()
    {
        const QString aliceName = QStringLiteral("alice"), bobName = QStringLiteral("bob");
        fuzz::awaitTask(alice.initializeForUser(aliceName));
        fuzz::awaitTask(bob.initializeForUser(bobName));
        fuzz::awaitTask(carol.initializeForUser(QStringLiteral("carol")));
        const QVariantMap published = fuzz::awaitTask(bob.createPublicBundle());
        fuzz::awaitTask(alice.processRemoteBundle(bobName, serverBundle(published, 0)));
        fuzz::awaitTask(carol.processRemoteBundle(bobName, serverBundle(published, 1)));

        const QVariantMap hello{{QStringLiteral("text"), QStringLiteral("hello")}};
        fuzz::awaitTask(bob.decrypt(aliceName, fuzz::awaitTask(alice.encrypt(bobName, hello))));
        fuzz::awaitTask(alice.decrypt(bobName, fuzz::awaitTask(bob.encrypt(aliceName, hello))));
        normal = SignalEnvelope::fromMap(fuzz::awaitTask(alice.encrypt(bobName, hello)));
        preKey = SignalEnvelope::fromMap(fuzz::awaitTask(carol.encrypt(bobName, hello)));
    }
};

World &world()
{
    static int argc = 1;
    static char name[] = "signal_envelope_fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    static World instance;
    return instance;
}

SignalEnvelope xored(const SignalEnvelope &genuine, const QByteArray &mask)
{
    SignalEnvelope result = genuine;
    for (qsizetype i = 0; i < mask.size() && i < result.message.size(); ++i)
        result.message[i] = char(result.message[i] ^ mask[i]);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    World &w = world();
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    QString from = QStringLiteral("alice");
    QVariantMap envelope;
    switch (data[0]) {
    case 'J':
        envelope = QJsonDocument::fromJson(rest).object().toVariantMap();
        break;
    case 'R':
        if (rest.isEmpty())
            return 0;
        envelope = SignalEnvelope{int(uint8_t(rest.at(0))), rest.mid(1)}.toMap();
        break;
    case 'X':
        envelope = xored(w.normal, rest).toMap();
        break;
    case 'P':
        envelope = xored(w.preKey, rest).toMap();
        from = QStringLiteral("carol");
        break;
    default:
        return 0;
    }
    try {
        fuzz::awaitTask(w.bob.decrypt(from, envelope));
    } catch (const QueltoError &) {
    }
    return 0;
}
