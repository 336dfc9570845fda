#pragma once

#include "base/clock.h"
#include "platform/known_folders.h"
#include "platform/preferences_store.h"
#include "platform/secret_store.h"
#include "services/notify/app_visibility.h"
#include "services/crypto/signal_e2ee_service.h"
#include "services/trust/e2ee_settings_service.h"
#include "services/media/media_transfer_service.h"
#include "services/notify/notification_service.h"
#include "services/connection/socket_local_store.h"
#include "services/connection/socket_service.h"
#include "services/connection/web_socket_transport.h"
#include "services/notify/window_channel.h"
#include "support/fake_toast_backend.h"
#include "support/socket_service_harness.h"
#include "support/wait_until.h"

#include <QHash>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

namespace quelto::test {

// One signed-in application: the real WebSocket transport, fakes for the toasts and the window.
struct LiveClient {
    static SocketService::Timings liveTimings()
    {
        using namespace std::chrono_literals;
        // The server's answers to key requests may come late on a loaded machine running
        // sanitizer builds; no live test waits for one to be missing.
        return {.ping = 20'000ms, .reconnect = 30ms, .closeWait = 300ms, .e2eeReply = 30'000ms};
    }

    // `store` replaces the in-memory local store (StorageService's, for a device whose receipts
    // wait for its history writes).
    explicit LiveClient(SocketService::Timings timings = liveTimings(), SocketLocalStore *store = nullptr)
        : activeStore(store ? *store : localStore),
          preferences(folder.filePath("preferences.json")),
          settings(preferences),
          folders(folder.filePath("folders")),
          media(folders, SystemClock::instance()),
          visibility(channel),
          notifications(toasts, visibility, SystemClock::instance())
    {
        visibility.initialize();
        SocketService::Dependencies dependencies{transport, settings, activeStore, SystemClock::instance(), timings};
        dependencies.visibility = &visibility;
        dependencies.notifications = &notifications;
        dependencies.mediaTransfer = &media;
        dependencies.signal = &signal;
        service = std::make_unique<SocketService>(dependencies);
        recorder = std::make_unique<FrameRecorder>(*service);
    }
    ~LiveClient()
    {
        recorder.reset();
        service.reset();
        spinFor(1);
    }

    bool signUpAndIn(const QString &url, const QString &user)
    {
        if (!runTask(service->connect(url)))
            return false;
        service->registerUser(user, "secret1");
        if (!waitUntil([&] { return recorder->count("register_success") + recorder->count("register_error") > 0; }, 20000))
            return false;
        service->login(user, "secret1");
        return waitUntil([&] { return service->isAuthenticated(); }, 20000);
    }
    void setForeground(bool foreground)
    {
        runTask(channel.callApplication("visibilityChanged", foreground).then([](WindowMethodResult) {}));
    }
    QList<QVariantMap> outbox() { return activeStore.outboxMessages(service->currentUserName()); }
    // How often each message id reached the handlers as "message".
    QHash<QString, int> receivedIds() const
    {
        QHash<QString, int> ids;
        for (const QVariantMap &frame : recorder->frames)
            if (frame.value("type").toString() == "message")
                ++ids[frame.value("data").toMap().value("id").toString()];
        return ids;
    }

    InMemorySocketLocalStore localStore;
    SocketLocalStore &activeStore;
    WebSocketTransport transport;
    QTemporaryDir folder;
    PreferencesStore preferences;
    E2eeSettingsService settings;
    FixedKnownFolders folders;
    MediaTransferService media;
    WindowChannel channel;
    AppVisibility visibility;
    FakeToastBackend toasts;
    NotificationService notifications;
    // The real Signal session service over keys kept in memory.
    InMemorySecretStore secrets;
    SignalE2eeService signal{secrets, SystemClock::instance()};
    std::unique_ptr<SocketService> service;
    std::unique_ptr<FrameRecorder> recorder;
};

}  // namespace quelto::test
