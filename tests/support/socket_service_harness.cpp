/*
 * Builds a socket service over fakes and drives it through connecting, signing in and foreground
 * changes, while a recorder keeps the frames it dispatches. The fakes are wired up first and
 * handed over by reference or pointer, so they must outlive the service. Server replies are
 * injected through the transport's latest channel, which therefore needs a connect first.
 */
#include "support/socket_service_harness.h"

#include "support/wait_until.h"

#include <stdexcept>

namespace quelto::test {

SocketServiceHarness::SocketServiceHarness(SocketService::Timings timings, SettingsFactory settings,
                                           WindowChannel *channel, SocketLocalStore *store)
    : windowChannel(channel ? *channel : ownWindowChannel)
{
    // Created before the settings, which keep working over this store.
    preferences = std::make_unique<PreferencesStore>(folder.filePath(QStringLiteral("preferences.json")));
    e2eeSettings = settings ? settings(*preferences) : std::make_unique<E2eeSettingsService>(*preferences);
    knownFolders = std::make_unique<FixedKnownFolders>(folder.filePath(QStringLiteral("folders")));
    mediaTransfer = std::make_unique<MediaTransferService>(*knownFolders, clock);
    // The visibility tracker is initialized before the service that receives it exists.
    visibility.initialize();
    SocketService::Dependencies dependencies{transport, *e2eeSettings, store ? *store : localStore, clock, timings};
    dependencies.visibility = &visibility;
    dependencies.notifications = &notifications;
    dependencies.mediaTransfer = mediaTransfer.get();
    dependencies.signal = &signal;
    m_service = std::make_unique<SocketService>(dependencies);
}

void SocketServiceHarness::setForeground(bool foreground)
{
    runTask(windowChannel.callApplication(QStringLiteral("visibilityChanged"), foreground).then([](WindowMethodResult) {}));
}

SocketServiceHarness::~SocketServiceHarness()
{
    // Destroyed explicitly, so the event loop turn below runs after the service is gone but while
    // the fake transport still exists.
    m_service.reset();
    // Let released channels go.
    waitUntil([] { return false; }, 1);
}

bool SocketServiceHarness::connect(const QString &url)
{
    return runTask(m_service->connect(url));
}

bool SocketServiceHarness::signIn(const QString &user, const QString &password)
{
    if (!connect())
        return false;
    m_service->login(user, password);
    channel()->receiveFrame(QStringLiteral("login_success"), QVariantMap{{QStringLiteral("username"), user}});
    // The login reply may take effect on a later turn, so success is judged by the service's
    // state; a timeout gives false.
    return waitUntil([&] { return m_service->isAuthenticated(); });
}

// The recorder's own address is part of the key, so two recorders with the same tag stay distinct.
// The handler captures this, hence the removal in the destructor, and the service must outlive the
// recorder.
FrameRecorder::FrameRecorder(SocketService &service, QByteArray tag) : m_service(service), m_key{this, std::move(tag)}
{
    m_service.addMessageHandler(m_key, [this](const FrameEnvelope &frame) { frames.append(frame.toMap()); });
}

FrameRecorder::~FrameRecorder()
{
    m_service.removeMessageHandler(m_key);
}

QStringList FrameRecorder::types() const
{
    QStringList out;
    for (const QVariantMap &frame : frames)
        out.append(frame.value(QStringLiteral("type")).toString());
    return out;
}

int FrameRecorder::count(const QString &type) const
{
    return static_cast<int>(types().count(type));
}

QVariantMap FrameRecorder::last(const QString &type) const
{
    // Searched from the newest: after frames a, b, a, asking for a returns the third.
    for (auto it = frames.crbegin(); it != frames.crend(); ++it)
        if (it->value(QStringLiteral("type")).toString() == type)
            return *it;
    return {};
}

}  // namespace quelto::test
