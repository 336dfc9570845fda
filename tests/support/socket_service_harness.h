#pragma once

#include "base/clock.h"
#include "platform/preferences_store.h"
#include "platform/known_folders.h"
#include "services/notify/app_visibility.h"
#include "services/trust/e2ee_settings_service.h"
#include "services/media/media_transfer_service.h"
#include "services/notify/notification_service.h"
#include "services/notify/window_channel.h"
#include "services/connection/socket_local_store.h"
#include "services/connection/socket_service.h"
#include "support/fake_signal_sessions.h"
#include "support/fake_socket_transport.h"
#include "support/fake_toast_backend.h"

#include <QTemporaryDir>

#include "support/await_task.h"
#include "support/wait_until.h"

#include <optional>
#include <stdexcept>
#include <string>

#include <functional>
#include <memory>

namespace quelto::test {

// A SocketService on fakes: the fake transport, preferences in a temporary folder, an in-memory
// local store, a manual clock and short timings. Its helpers drive the usual steps.
class SocketServiceHarness {
public:
    static SocketService::Timings shortTimings()
    {
        using namespace std::chrono_literals;
        // The fixtures' conversations are dated years after the manual clock's start.
        return SocketService::Timings{
            .ping = 200ms, .reconnect = 50ms, .closeWait = 100ms, .e2eeReply = 1500ms, .messageTimeAhead = 24h * 365 * 10};
    }

    // Makes the encryption settings over the harness' preferences (tests may put a subclass).
    using SettingsFactory = std::function<std::unique_ptr<E2eeSettingsService>(PreferencesStore &)>;

    // `windowChannel` is the channel the application's side listens on: the harness' own, where
    // the test plays the host, unless a test puts another (the process-wide one a host window
    // answers on). `store` replaces the in-memory local store (StorageService's, for a screen that
    // reads what the service stored there).
    explicit SocketServiceHarness(SocketService::Timings timings = shortTimings(), SettingsFactory settings = {},
                                  WindowChannel *windowChannel = nullptr, SocketLocalStore *store = nullptr);
    ~SocketServiceHarness();

    SocketService &service() { return *m_service; }
    FakeSocketChannel *channel() const { return transport.last(); }

    // connect() to kUrl and wait for it; returns its result.
    bool connect(const QString &url = QString::fromLatin1(kUrl));
    // connect() and login(), then the server answers "login_success" for `user`.
    bool signIn(const QString &user = QStringLiteral("alice"), const QString &password = QStringLiteral("secret1"));

    static constexpr const char *kUrl = "ws://127.0.0.1:9/ws";

    FakeSocketTransport transport;
    QTemporaryDir folder;
    std::unique_ptr<PreferencesStore> preferences;
    std::unique_ptr<E2eeSettingsService> e2eeSettings;
    InMemorySocketLocalStore localStore;
    ManualClock clock;
    // The window channel with the host's side played by the test, the foreground state, the toasts
    // (a fake toast service) and the media transfer of this service.
    WindowChannel ownWindowChannel;
    WindowChannel &windowChannel;
    AppVisibility visibility{windowChannel};
    FakeToastBackend toasts;
    NotificationService notifications{toasts, visibility, clock};
    std::unique_ptr<FixedKnownFolders> knownFolders;
    std::unique_ptr<MediaTransferService> mediaTransfer;
    // The Signal session service of this service.
    FakeSignalSessions signal;

    // The host reports the window as visible (true) or minimised / hidden (false).
    void setForeground(bool foreground);

private:
    std::unique_ptr<SocketService> m_service;
};

// Records every frame the service dispatches (as maps), from construction to destruction.
class FrameRecorder {
public:
    explicit FrameRecorder(SocketService &service, QByteArray tag = QByteArrayLiteral("recorder"));
    ~FrameRecorder();
    FrameRecorder(const FrameRecorder &) = delete;
    FrameRecorder &operator=(const FrameRecorder &) = delete;

    QStringList types() const;
    int count(const QString &type) const;
    // The whole frame map of the last frame of that type (empty when none).
    QVariantMap last(const QString &type) const;
    QVariantMap lastData(const QString &type) const { return last(type).value(QStringLiteral("data")).toMap(); }

    QList<QVariantMap> frames;

private:
    SocketService &m_service;
    HandlerKey m_key;
};

}  // namespace quelto::test
