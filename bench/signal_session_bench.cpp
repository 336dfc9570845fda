// Encrypt+decrypt pairs of one short private message in an established session.
//
// "SignalRoundTrip/reference": the bare session layer with its plain in-memory stores (what PQXDH
// sessions and the Double Ratchet cost by themselves). "SignalRoundTrip/service": the same through
// SignalE2eeService and its key store over an in-memory protected store (envelopes, JSON, Base64,
// the write-through cache and the per-peer lock on top), called as the connection service calls
// it: payload and envelope as the JSON objects frames carry, awaited from one coroutine.
#include <benchmark/benchmark.h>

#include "base/clock.h"
#include "platform/secret_store.h"
#include "services/crypto/signal_bundle.h"
#include "services/crypto/signal_e2ee_service.h"
#include "services/crypto/signal_keys.h"
#include "services/crypto/signal_kyber_prekey.h"
#include "services/crypto/signal_session.h"

#include <QCoro/QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>

using namespace quelto;

namespace {

const QByteArray kPlaintext =
    R"({"from":"alice","id":"1734000000000000","text":"Привет, как дела? 👋","time":"2026-12-15T10:00:00.123","to":"bob"})";

void roundTripReference(benchmark::State &state)
{
    using namespace signal_session;
    const IdentityKeyPair bobIdentity = IdentityKeyPair::generate();
    SignalProtocolMemoryStore alice(IdentityKeyPair::generate(), 1234);
    SignalProtocolMemoryStore bob(bobIdentity, 4321);
    const ProtocolAddress aliceAddress{QStringLiteral("alice"), 1}, bobAddress{QStringLiteral("bob"), 1};

    // Bob's bundle: signed pre-key 1, one-time pre-key 1 and Kyber pre-key 1.
    const PrivateKey signedKey = PrivateKey::generate();
    const PublicKey signedPublic = signedKey.publicKey();
    const QByteArray signature = bobIdentity.sign(signedPublic.serialize());
    bob.signedPreKeys[1] = SignedPreKeyRecord::create(1, 0, signedKey, signedPublic, signature).serialize().copy();
    const PrivateKey oneTime = PrivateKey::generate();
    bob.preKeys[1] = PreKeyRecord::create(1, oneTime, oneTime.publicKey()).serialize().copy();
    const KyberPreKeyRecord kyber = KyberPreKeyRecord::generate(1, bobIdentity, 0);
    bob.kyberPreKeys[1] = kyber.serialize().copy();
    RemoteKeyBundle bundle;
    bundle.registrationId = 4321;
    bundle.deviceId = 1;
    bundle.identityKey = bobIdentity.publicKey().serialize();
    bundle.signedPreKeyId = 1;
    bundle.signedPreKeyPublic = signedPublic.serialize();
    bundle.signedPreKeySignature = signature;
    bundle.preKeyId = 1;
    bundle.preKeyPublic = oneTime.publicKey().serialize();
    bundle.kyberPreKeyId = 1;
    bundle.kyberPreKeyPublic = kyber.publicKey();
    bundle.kyberPreKeySignature = kyber.signature();
    processPreKeyBundle(alice, bobAddress, bundle);

    const OutgoingMessage first = encrypt(alice, bobAddress, kPlaintext);
    decrypt(bob, aliceAddress, first.type, first.bytes);
    const OutgoingMessage reply = encrypt(bob, aliceAddress, kPlaintext);
    decrypt(alice, bobAddress, reply.type, reply.bytes);

    for (auto _ : state) {
        const OutgoingMessage message = encrypt(alice, bobAddress, kPlaintext);
        benchmark::DoNotOptimize(decrypt(bob, aliceAddress, message.type, message.bytes));
    }
    state.SetItemsProcessed(state.iterations());
}

template <class T>
T finish(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

void roundTripService(benchmark::State &state)
{
    InMemorySecretStore aliceSecrets, bobSecrets;
    ManualClock clock;
    SignalE2eeService alice(aliceSecrets, clock), bob(bobSecrets, clock);
    finish(alice.initializeForUser(QStringLiteral("alice")));
    finish(bob.initializeForUser(QStringLiteral("bob")));

    const QVariantMap published = finish(bob.createPublicBundle());
    QVariantMap bundle;
    for (const char *key : {"registrationId", "deviceId", "identityKey", "signedPreKey"})
        bundle.insert(QString::fromLatin1(key), published.value(QString::fromLatin1(key)));
    bundle.insert(QStringLiteral("preKey"), published.value(QStringLiteral("preKeys")).toList().first());
    bundle.insert(QStringLiteral("kyberPreKey"), published.value(QStringLiteral("kyberPreKeys")).toList().first());
    finish(alice.processRemoteBundle(QStringLiteral("bob"), bundle));

    const QJsonObject payload = QJsonDocument::fromJson(kPlaintext).object();
    finish(bob.decryptObject(QStringLiteral("alice"), finish(alice.encryptObject(QStringLiteral("bob"), payload))));
    finish(alice.decryptObject(QStringLiteral("bob"), finish(bob.encryptObject(QStringLiteral("alice"), payload))));

    // One coroutine runs every pair, as the connection service awaits the service from its own
    // coroutine: no nested event loop per message, which the application never spins either.
    const auto run = [&]() -> QCoro::Task<void> {
        for (auto _ : state) {
            const QJsonObject envelope = co_await alice.encryptObject(QStringLiteral("bob"), payload);
            const QJsonObject opened = co_await bob.decryptObject(QStringLiteral("alice"), envelope);
            benchmark::DoNotOptimize(opened);
        }
    };
    finish(run());
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(roundTripReference)->Name("SignalRoundTrip/reference")->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(roundTripService)->Name("SignalRoundTrip/service")->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
