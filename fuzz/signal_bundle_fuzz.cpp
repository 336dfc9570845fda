// A peer's key bundle, as outside JSON, into bundle parsing and session building. Any input must
// end in a clean success or a QueltoError, never a crash, and a refused bundle stores nothing.
//
// Input: a JSON object. When it holds "overlay": true, its other keys are laid over a genuine
// bundle (nested objects key by key), so that small inputs reach the session builder with real keys.
#include "support/await_task.h"

#include "base/clock.h"
#include "platform/secret_store.h"
#include "services/crypto/signal_bundle.h"
#include "services/crypto/signal_e2ee_service.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace quelto;

namespace {

struct World {
    InMemorySecretStore aliceSecrets;
    InMemorySecretStore bobSecrets;
    ManualClock clock;
    SignalE2eeService alice{aliceSecrets, clock};
    SignalE2eeService bob{bobSecrets, clock};
    QVariantMap genuine;

    World()
    {
        fuzz::awaitTask(alice.initializeForUser(QStringLiteral("alice")));
        fuzz::awaitTask(bob.initializeForUser(QStringLiteral("bob")));
        const QVariantMap published = fuzz::awaitTask(bob.createPublicBundle());
        for (const char *key : {"registrationId", "deviceId", "identityKey", "signedPreKey"})
            genuine.insert(QString::fromLatin1(key), published.value(QString::fromLatin1(key)));
        genuine.insert(QStringLiteral("preKey"), published.value(QStringLiteral("preKeys")).toList().first());
        genuine.insert(QStringLiteral("kyberPreKey"), published.value(QStringLiteral("kyberPreKeys")).toList().first());
    }
};

World &world()
{
    static int argc = 1;
    static char name[] = "signal_bundle_fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    static World instance;
    return instance;
}

QVariantMap overlaid(const QVariantMap &base, const QVariantMap &top)
{
    QVariantMap result = base;
    for (auto it = top.constBegin(); it != top.constEnd(); ++it) {
        if (it.key() == QStringLiteral("overlay"))
            continue;
        if (it.value().typeId() == QMetaType::QVariantMap && base.value(it.key()).typeId() == QMetaType::QVariantMap)
            result.insert(it.key(), overlaid(base.value(it.key()).toMap(), it.value().toMap()));
        else
            result.insert(it.key(), it.value());
    }
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    World &w = world();
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!document.isObject())
        return 0;
    QVariantMap bundle = document.object().toVariantMap();
    if (bundle.value(QStringLiteral("overlay")).toBool())
        bundle = overlaid(w.genuine, bundle);

    try {
        RemoteKeyBundle::fromMap(bundle);
    } catch (const QueltoError &) {
    }

    const ProtocolAddress peer{QStringLiteral("bob"), 1};
    bool refused = false;
    try {
        fuzz::awaitTask(w.alice.resetPeerSession(QStringLiteral("bob")));
        fuzz::awaitTask(w.alice.processRemoteBundle(QStringLiteral("bob"), bundle));
    } catch (const QueltoError &) {
        refused = true;
    }
    const int deviceId = bundle.value(QStringLiteral("deviceId")).toInt();
    if (refused && deviceId == 1 && fuzz::awaitTask(w.alice.store()->containsSession(peer))) {
        std::fprintf(stderr, "a refused bundle left a session behind\n");
        std::abort();
    }
    return 0;
}
