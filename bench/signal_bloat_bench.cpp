// What one message costs the calling (UI) thread once a peer has made its session with us as large
// as it can: 40 times it starts over from a new bundle, and in each session it turns the ratchet
// five times, each time losing 2 000 messages before the one delivered.
//
// "BloatCallingThread/reference": the next message of a fresh session, through SignalE2eeService.
// "BloatCallingThread/genuine_after_bloat": after the bloat, a genuine message of the bloated
// session. Each row times only the calling thread's CPU while the service opens the message (work
// handed to the decryption thread is not counted: that is the point), so the ratio says how many
// times a message costs the calling thread what the fresh session's does. The goal: within 2 ms.
// The counters give the stored record's size and the record bytes parsed and written on the
// calling thread per message.
#include <benchmark/benchmark.h>

#include "base/clock.h"
#include "platform/secret_store.h"
#include "services/crypto/signal_bundle.h"
#include "services/crypto/signal_e2ee_service.h"
#include "services/crypto/signal_envelope.h"
#include "services/crypto/signal_keys.h"
#include "services/crypto/signal_session.h"

#include <QCoro/QCoroTask>

#include <ctime>
#include <memory>

using namespace quelto;

namespace {

const QByteArray kPlaintext =
    R"({"from":"mallory","id":"1734000000000000","text":"Привет, как дела? 👋","time":"2026-12-15T10:00:00.123","to":"bob"})";

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

template <class T>
T finish(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// A sender on the bare session layer, talking to Bob's service.
struct Sender {
    explicit Sender(QString name) : name(std::move(name)) {}
    QString name;
    SignalProtocolMemoryStore store{IdentityKeyPair::generate(), 777};
    const ProtocolAddress bob{QStringLiteral("bob"), 1};

    void startOver(SignalE2eeService &service)
    {
        const QVariantMap published = finish(service.createPublicBundle());
        QVariantMap bundle;
        for (const char *key : {"registrationId", "deviceId", "identityKey", "signedPreKey"})
            bundle.insert(QString::fromLatin1(key), published.value(QString::fromLatin1(key)));
        bundle.insert(QStringLiteral("preKey"), published.value(QStringLiteral("preKeys")).toList().first());
        bundle.insert(QStringLiteral("kyberPreKey"), published.value(QStringLiteral("kyberPreKeys")).toList().first());
        signal_session::processPreKeyBundle(store, bob, RemoteKeyBundle::fromMap(bundle));
    }
    // The last of `count` messages (the others lost on the way).
    QVariantMap send(int count = 1)
    {
        signal_session::OutgoingMessage message;
        for (int i = 0; i < count; ++i)
            message = signal_session::encrypt(store, bob, kPlaintext);
        return SignalEnvelope{int(message.type), message.bytes}.toMap();
    }
    void receiveReply(SignalE2eeService &service)
    {
        const QVariantMap reply = finish(service.encrypt(name, QVariantMap{{QStringLiteral("text"), QStringLiteral("ok")}}));
        const SignalEnvelope envelope = SignalEnvelope::fromMap(reply);
        signal_session::decrypt(store, ProtocolAddress{QStringLiteral("bob"), 1},
                                envelope.cipherType == SignalEnvelope::kPreKeyMessage ? signal_session::MessageType::PreKey
                                                                                      : signal_session::MessageType::Normal,
                                envelope.message);
    }
};

struct Bloated {
    InMemorySecretStore secrets;
    ManualClock clock;
    SignalE2eeService bob{secrets, clock};
    Sender mallory{QStringLiteral("mallory")};
    Sender alice{QStringLiteral("alice")};
    qsizetype storedBytes = 0;

    Bloated()
    {
        finish(bob.initializeForUser(QStringLiteral("bob")));
        alice.startOver(bob);
        finish(bob.decrypt(alice.name, alice.send()));
        alice.receiveReply(bob);
        for (int reset = 0; reset < 40; ++reset) {
            mallory.startOver(bob);
            for (int chain = 0; chain < 5; ++chain) {
                finish(bob.decrypt(mallory.name, mallory.send(2001)));
                mallory.receiveReply(bob);
            }
        }
        const QString key = bob.store()->key(SignalSecureStore::kSession, SignalSecureStore::addressKey({mallory.name, 1}));
        storedBytes = finish(secrets.read(key)).value_or(QString()).size();
    }

    static Bloated &instance()
    {
        static Bloated *made = new Bloated;
        return *made;
    }
};

// Times the calling thread while the service opens each envelope `make` gives.
template <class Make>
void measure(benchmark::State &state, const QString &peer, Make make)
{
    Bloated &world = Bloated::instance();
    uint64_t recordBytes = 0;
    for (auto _ : state) {
        const QVariantMap envelope = make(world);
        const signal_session::RecordWork before = signal_session::recordWorkOnThisThread();
        const double start = threadSeconds();
        try {
            benchmark::DoNotOptimize(finish(world.bob.decrypt(peer, envelope)));
        } catch (const std::exception &) {
            // A forged message is refused: its cost is what is measured.
        }
        state.SetIterationTime(threadSeconds() - start);
        const signal_session::RecordWork after = signal_session::recordWorkOnThisThread();
        recordBytes += (after.bytesParsed - before.bytesParsed) + (after.bytesSerialized - before.bytesSerialized);
    }
    state.counters["stored_KiB"] = double(world.storedBytes) / 1024.0;
    state.counters["record_bytes_here"] = benchmark::Counter(double(recordBytes), benchmark::Counter::kAvgIterations);
}

void reference(benchmark::State &state)
{
    measure(state, QStringLiteral("alice"), [](Bloated &world) { return world.alice.send(); });
}

void genuine(benchmark::State &state)
{
    measure(state, QStringLiteral("mallory"), [](Bloated &world) { return world.mallory.send(); });
}

}  // namespace

BENCHMARK(reference)->Name("BloatCallingThread/reference")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(genuine)->Name("BloatCallingThread/genuine_after_bloat")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
