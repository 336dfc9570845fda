// Arbitrary text frames into the connection service's decoding, per-type steps and dispatch to
// handlers that read the frame in every way handlers do: it must never crash.
#include "base/clock.h"
#include "platform/known_folders.h"
#include "platform/preferences_store.h"
#include "platform/secret_store.h"
#include "platform/toast_backend.h"
#include "services/notify/app_visibility.h"
#include "services/crypto/signal_e2ee_service.h"
#include "services/media/media_transfer_service.h"
#include "services/notify/notification_service.h"
#include "services/notify/window_channel.h"
#include "services/trust/e2ee_settings_service.h"
#include "services/connection/socket_local_store.h"
#include "services/connection/socket_service.h"
#include "services/connection/socket_transport.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

class FuzzChannel final : public quelto::SocketChannel {
public:
    bool sendText(const QString &) override { return true; }
    QCoro::Task<void> close(std::chrono::milliseconds) override { co_return; }
    void feed(const QString &text) { deliverText(text); }
};

// The service owns its channel and may drop it (a sign-in answer for someone else closes the
// connection): the harness holds only a weak reference, and feeds through a strong one taken for
// the length of one input.
class FuzzTransport final : public quelto::SocketTransport {
public:
    std::shared_ptr<quelto::SocketChannel> open(const QUrl &) override
    {
        auto channel = std::make_shared<FuzzChannel>();
        last = channel;
        return channel;
    }
    std::weak_ptr<FuzzChannel> last;
};

// Toasts go nowhere.
class QuietToasts final : public quelto::ToastBackend {
public:
    QCoro::Task<void> initialize(quelto::ToastIdentity, ActivationHandler) override { co_return; }
    QCoro::Task<void> show(quelto::Toast) override { co_return; }
    QCoro::Task<void> cancelAll() override { co_return; }
};

quelto::SocketService::Dependencies dependencies(FuzzTransport &transport, quelto::E2eeSettingsService &settings,
                                                 quelto::SocketLocalStore &localStore, const QString &folder)
{
    static quelto::WindowChannel channel;
    static quelto::AppVisibility visibility(channel);
    static QuietToasts toasts;
    static quelto::NotificationService notifications(toasts, visibility, quelto::SystemClock::instance());
    static quelto::FixedKnownFolders folders(folder);
    static quelto::MediaTransferService media(folders, quelto::SystemClock::instance());
    // Keys in memory: encrypted frames of the input reach the real Signal code, never the keychain.
    static quelto::InMemorySecretStore secrets;
    static quelto::SignalE2eeService signal(secrets, quelto::SystemClock::instance());
    quelto::SocketService::Dependencies out{transport, settings, localStore, quelto::SystemClock::instance(), {}};
    out.visibility = &visibility;
    out.notifications = &notifications;
    out.mediaTransfer = &media;
    out.signal = &signal;
    return out;
}

void readEverything(const quelto::FrameEnvelope &frame)
{
    const QVariantMap data = frame.data();
    for (auto it = data.cbegin(); it != data.cend(); ++it)
        (void)frame.dataValue(it.key());
    (void)frame.rawData();
    (void)frame.toMap();
    (void)frame.value(QStringLiteral("type"));
    if (frame.type() == QLatin1String("throw"))
        throw std::runtime_error("handler failure");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "frame_dispatch_fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("quelto.app=false"));
        return true;
    }();
    (void)quiet;
    static QTemporaryDir folder;
    static quelto::PreferencesStore preferences(folder.filePath(QStringLiteral("preferences.json")));
    static quelto::E2eeSettingsService settings(preferences);
    static quelto::InMemorySocketLocalStore localStore;
    static FuzzTransport transport;
    static quelto::SocketService service(dependencies(transport, settings, localStore, folder.path()));
    static const bool handlers = [] {
        service.addMessageHandler(quelto::HandlerKey{&service, "read"}, readEverything);
        service.addMessageHandler(quelto::HandlerKey{&service, "again"}, readEverything);
        return true;
    }();
    (void)handlers;
    // Connected and signed in again whenever an input made the service drop its channel (or sign
    // out), so that every input reaches a connection as it stands after sign-in.
    static std::optional<QCoro::Task<bool>> connecting;
    std::shared_ptr<FuzzChannel> channel = transport.last.lock();
    if (!channel || !service.isConnected()) {
        if (connecting && !connecting->isReady()) {
            QCoreApplication::processEvents();
            return 0;
        }
        connecting.emplace(service.connect(QStringLiteral("ws://127.0.0.1:9/ws")));  // completes at once
        service.login(QStringLiteral("fuzz"), QStringLiteral("password"));
        channel = transport.last.lock();
        if (!channel || !service.isConnected())
            return 0;
    }

    channel->feed(QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    QCoreApplication::processEvents();
    return 0;
}
