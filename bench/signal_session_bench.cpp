// Encrypt+decrypt pairs of one short private message in an established session.
//
// "SignalRoundTrip/reference": the protocol library alone, with minimal in-memory stores of plain
// maps (what the library costs by itself). "SignalRoundTrip/service": the same through
// SignalE2eeService and its key store over an in-memory protected store (envelopes, JSON, Base64,
// the write-through cache and the per-peer lock on top), called as the connection service calls
// it: payload and envelope as the JSON objects frames carry, awaited from one coroutine.
#include <benchmark/benchmark.h>

#include "base/clock.h"
#include "platform/secret_store.h"
#include "services/crypto/signal_crypto_provider.h"
#include "services/crypto/signal_e2ee_service.h"
#include "services/crypto/signal_keys.h"

#include <QCoro/QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>

#include <signal/key_helper.h>
#include <signal/protocol.h>
#include <signal/session_builder.h>
#include <signal/session_cipher.h>
#include <signal/session_pre_key.h>

#include <map>
#include <stdexcept>
#include <string>

using namespace quelto;

namespace {

void check(int result)
{
    if (result < 0)
        throw std::runtime_error("library call failed: " + std::to_string(result));
}

// The least a store can be: byte strings in maps.
struct RawStore {
    std::map<std::string, std::string> sessions;
    std::map<uint32_t, std::string> preKeys;
    std::map<uint32_t, std::string> signedPreKeys;
    std::map<std::string, std::string> identities;
    IdentityKeyPair identity = IdentityKeyPair::generate();
    uint32_t registrationId = 1234;
    signal_protocol_store_context *context = nullptr;

    static RawStore &of(void *data) { return *static_cast<RawStore *>(data); }
    static std::string name(const signal_protocol_address *address)
    {
        return std::string(address->name, address->name_len) + ':' + std::to_string(address->device_id);
    }
    static signal_buffer *buffer(const std::string &bytes)
    {
        return signal_buffer_create(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }

    RawStore()
    {
        check(signal_protocol_store_context_create(&context, SignalLibrary::instance().context()));
        signal_protocol_session_store sessionStore{};
        sessionStore.load_session_func = [](signal_buffer **record, signal_buffer **, const signal_protocol_address *a,
                                            void *d) {
            auto it = of(d).sessions.find(name(a));
            if (it == of(d).sessions.end())
                return 0;
            *record = buffer(it->second);
            return 1;
        };
        sessionStore.store_session_func = [](const signal_protocol_address *a, uint8_t *record, size_t len, uint8_t *,
                                             size_t, void *d) {
            of(d).sessions[name(a)] = std::string(reinterpret_cast<char *>(record), len);
            return 0;
        };
        sessionStore.contains_session_func = [](const signal_protocol_address *a, void *d) {
            return of(d).sessions.count(name(a)) ? 1 : 0;
        };
        sessionStore.user_data = this;
        signal_protocol_pre_key_store preKeyStore{};
        preKeyStore.load_pre_key = [](signal_buffer **record, uint32_t id, void *d) {
            auto it = of(d).preKeys.find(id);
            if (it == of(d).preKeys.end())
                return SG_ERR_INVALID_KEY_ID;
            *record = buffer(it->second);
            return 0;
        };
        preKeyStore.remove_pre_key = [](uint32_t id, void *d) {
            of(d).preKeys.erase(id);
            return 0;
        };
        preKeyStore.user_data = this;
        signal_protocol_signed_pre_key_store signedStore{};
        signedStore.load_signed_pre_key = [](signal_buffer **record, uint32_t id, void *d) {
            auto it = of(d).signedPreKeys.find(id);
            if (it == of(d).signedPreKeys.end())
                return SG_ERR_INVALID_KEY_ID;
            *record = buffer(it->second);
            return 0;
        };
        signedStore.user_data = this;
        signal_protocol_identity_key_store identityStore{};
        identityStore.get_identity_key_pair = [](signal_buffer **publicData, signal_buffer **privateData, void *d) {
            const int result = ec_public_key_serialize(publicData, of(d).identity.publicKey().raw());
            return result < 0 ? result : ec_private_key_serialize(privateData, of(d).identity.privateKey().raw());
        };
        identityStore.get_local_registration_id = [](void *d, uint32_t *id) {
            *id = of(d).registrationId;
            return 0;
        };
        identityStore.save_identity = [](const signal_protocol_address *a, uint8_t *key, size_t len, void *d) {
            of(d).identities[name(a)] = std::string(reinterpret_cast<char *>(key), len);
            return 0;
        };
        identityStore.is_trusted_identity = [](const signal_protocol_address *, uint8_t *, size_t, void *) { return 1; };
        identityStore.user_data = this;
        check(signal_protocol_store_context_set_session_store(context, &sessionStore));
        check(signal_protocol_store_context_set_pre_key_store(context, &preKeyStore));
        check(signal_protocol_store_context_set_signed_pre_key_store(context, &signedStore));
        check(signal_protocol_store_context_set_identity_key_store(context, &identityStore));
    }
    ~RawStore() { signal_protocol_store_context_destroy(context); }
};

struct RawPeer {
    RawStore store;
    ProtocolAddress remoteName;
    std::unique_ptr<LibraryAddress> remote;
    session_cipher *cipher = nullptr;

    explicit RawPeer(const QString &peer) : remoteName{peer, 1}, remote(std::make_unique<LibraryAddress>(remoteName))
    {
        check(session_cipher_create(&cipher, store.context, remote->raw(), SignalLibrary::instance().context()));
    }
    ~RawPeer() { session_cipher_free(cipher); }

    std::string encrypt(const QByteArray &plaintext, int *type)
    {
        SignalRef<ciphertext_message> message;
        check(session_cipher_encrypt(cipher, reinterpret_cast<const uint8_t *>(plaintext.constData()),
                                     size_t(plaintext.size()), message.out()));
        *type = ciphertext_message_get_type(message.get());
        signal_buffer *bytes = ciphertext_message_get_serialized(message.get());
        return std::string(reinterpret_cast<const char *>(signal_buffer_data(bytes)), signal_buffer_len(bytes));
    }
    QByteArray decrypt(const std::string &bytes, int type)
    {
        SignalBuffer plaintext;
        const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
        if (type == CIPHERTEXT_PREKEY_TYPE) {
            SignalRef<pre_key_signal_message> message;
            check(pre_key_signal_message_deserialize(message.out(), data, bytes.size(), SignalLibrary::instance().context()));
            check(session_cipher_decrypt_pre_key_signal_message(cipher, message.get(), nullptr, plaintext.out()));
        } else {
            SignalRef<signal_message> message;
            check(signal_message_deserialize(message.out(), data, bytes.size(), SignalLibrary::instance().context()));
            check(session_cipher_decrypt_signal_message(cipher, message.get(), nullptr, plaintext.out()));
        }
        return plaintext.toByteArray();
    }
};

const QByteArray kPlaintext =
    R"({"from":"alice","id":"1734000000000000","text":"Привет, как дела? 👋","time":"2026-12-15T10:00:00.123","to":"bob"})";

void roundTripReference(benchmark::State &state)
{
    RawPeer alice(QStringLiteral("bob"));
    RawPeer bob(QStringLiteral("alice"));

    // Bob's bundle: signed pre-key 1 and one-time pre-key 1.
    const PrivateKey signedKey = PrivateKey::generate();
    const PublicKey signedPublic = signedKey.publicKey();
    const QByteArray signature = bob.store.identity.sign(signedPublic.serialize());
    bob.store.signedPreKeys[1] =
        SignedPreKeyRecord::create(1, 0, signedKey, signedPublic, signature).serialize().bytes().toStdString();
    const PrivateKey oneTime = PrivateKey::generate();
    bob.store.preKeys[1] = PreKeyRecord::create(1, oneTime, oneTime.publicKey()).serialize().bytes().toStdString();
    SignalRef<session_pre_key_bundle> bundle;
    check(session_pre_key_bundle_create(bundle.out(), bob.store.registrationId, 1, 1, oneTime.publicKey().raw(), 1,
                                        signedPublic.raw(), reinterpret_cast<const uint8_t *>(signature.constData()),
                                        size_t(signature.size()), bob.store.identity.publicKey().raw()));
    session_builder *builder = nullptr;
    check(session_builder_create(&builder, alice.store.context, alice.remote->raw(), SignalLibrary::instance().context()));
    check(session_builder_process_pre_key_bundle(builder, bundle.get()));
    session_builder_free(builder);

    int type = 0;
    const std::string first = alice.encrypt(kPlaintext, &type);
    bob.decrypt(first, type);
    const std::string reply = bob.encrypt(kPlaintext, &type);
    alice.decrypt(reply, type);

    for (auto _ : state) {
        const std::string message = alice.encrypt(kPlaintext, &type);
        benchmark::DoNotOptimize(bob.decrypt(message, type));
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

BENCHMARK(roundTripReference)->Name("SignalRoundTrip/reference")->Unit(benchmark::kMicrosecond);
BENCHMARK(roundTripService)->Name("SignalRoundTrip/service")->Unit(benchmark::kMicrosecond);
