#pragma once

#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <memory>

#include "base/clock.h"
#include "platform/preferences_store.h"
#include "screens/chat/chat_environment.h"
#include "services/connection/socket_local_store.h"
#include "services/connection/socket_service.h"
#include "services/connection/socket_transport.h"
#include "services/trust/e2ee_settings_service.h"

namespace quelto::bench {

// A socket that sends nowhere and is fed the server's frames by the benchmark, as a socket
// notification would hand them over.
class BenchChannel final : public SocketChannel {
public:
    bool sendText(const QString &) override { return true; }
    QCoro::Task<void> close(std::chrono::milliseconds) override { co_return; }
    void feed(const QString &text) { deliverText(text); }
};

class BenchTransport final : public SocketTransport {
public:
    std::shared_ptr<SocketChannel> open(const QUrl &) override
    {
        auto channel = std::make_shared<BenchChannel>();
        last = channel.get();
        return channel;
    }
    BenchChannel *last = nullptr;
};

// A connection service signed in as `me` over a BenchTransport, with preferences of its own.
struct FedConnection {
    explicit FedConnection(const QString &me)
        : preferences(folder.filePath(QStringLiteral("preferences.json"))), settings(preferences),
          service(SocketService::Dependencies{transport, settings, localStore, SystemClock::instance(), {}})
    {
        auto connecting = service.connect(QStringLiteral("ws://127.0.0.1:9/ws"));
        service.setCurrentUser(me);
    }
    QTemporaryDir folder;
    PreferencesStore preferences;
    E2eeSettingsService settings;
    InMemorySocketLocalStore localStore;
    BenchTransport transport;
    SocketService service;
};

// The standard chat environment over another connection service (and pulse service, when given)
// in place of the process's own.
inline ChatEnvironment chatEnvironmentOver(SocketService &socket, PulseService *pulses = nullptr)
{
    ChatEnvironment standard = ChatEnvironment::standard();
    return ChatEnvironment{.socket = socket,
                           .store = standard.store,
                           .trust = standard.trust,
                           .language = standard.language,
                           .callLog = standard.callLog,
                           .clock = standard.clock,
                           .calls = standard.calls,
                           .pulses = pulses ? pulses : standard.pulses,
                           .saved = standard.saved,
                           .mediaTransfer = standard.mediaTransfer,
                           .mediaCache = standard.mediaCache,
                           .safetyNumbers = standard.safetyNumbers,
                           .downloads = standard.downloads,
                           .folders = standard.folders};
}

// The same with the fed connection.
inline ChatEnvironment chatEnvironmentOver(FedConnection &connection)
{
    return chatEnvironmentOver(connection.service);
}

}  // namespace quelto::bench
