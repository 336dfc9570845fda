/*
 * Sends toasts to a desktop notification service over D-Bus and routes clicks on them back to the
 * application. initialize() asks what the service can do, stores the identity and the activation
 * handler and subscribes to two of the service's signals; show() sends a toast and records the id
 * the service returns. Three hashes, filled by show() and emptied by forget() and cancelAll(), tie
 * those ids to toast ids and payloads, which is how a click finds its payload. The coroutines
 * suspend until the service replies, so each public one holds a QPointer to notice that the
 * backend was deleted meanwhile.
 */
#include "platform/freedesktop_toast_backend.h"

#include "base/errors.h"

#include <QCoro/QCoroSignal>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QPointer>
#include <QVariantMap>

namespace quelto {
namespace {

constexpr int kCallTimeoutMs = 5000;
// Shown until the service's own default expires it, except the short incoming-call toast.
constexpr qint32 kDefaultExpiry = -1;
constexpr qint32 kShortExpiry = 7000;

const QString kDefaultAction = QStringLiteral("default");

// Throws on an error reply, which includes a call that timed out, so callers go on only with a
// successful reply.
QCoro::Task<QDBusMessage> awaitReply(QDBusPendingCall call)
{
    if (!call.isFinished()) {
        // The watcher lives in the coroutine frame, so it lasts through the suspension and is
        // destroyed afterwards.
        QDBusPendingCallWatcher watcher(call);
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    }
    const QDBusMessage reply = call.reply();
    if (reply.type() == QDBusMessage::ErrorMessage)
        throw QueltoError(ErrorKind::state, reply.errorName() + QStringLiteral(": ") + reply.errorMessage());
    co_return reply;
}

}  // namespace

FreedesktopToastBackend::FreedesktopToastBackend(QString service, QObject *parent)
    : QObject(parent), m_service(std::move(service))
{
}

FreedesktopToastBackend::FreedesktopToastBackend(QDBusConnection connection, QString service, QObject *parent)
    : QObject(parent), m_connection(std::move(connection)), m_service(std::move(service))
{
}

QDBusConnection &FreedesktopToastBackend::connection()
{
    if (!m_connection) {
        m_connection = QDBusConnection::sessionBus();
        // Has to follow the assignment, because startWatching() dereferences m_connection.
        startWatching();
    }
    return *m_connection;
}

FreedesktopToastBackend::~FreedesktopToastBackend()
{
    // The flag is set only after connection() has opened the bus, so m_connection holds a value
    // here. Going through the member rather than connection() also keeps destruction from opening
    // a bus.
    if (m_signalsConnected) {
        m_connection->disconnect(m_service, objectPath, interfaceName, QStringLiteral("ActionInvoked"), this,
                                SLOT(onActionInvoked(uint, QString)));
        m_connection->disconnect(m_service, objectPath, interfaceName, QStringLiteral("NotificationClosed"), this,
                                SLOT(onNotificationClosed(uint, uint)));
    }
}

QString FreedesktopToastBackend::soundNameFor(const QString &sound)
{
    if (sound == QLatin1String("ms-winsoundevent:Notification.IM"))
        return QStringLiteral("message-new-instant");
    if (sound == QLatin1String("ms-winsoundevent:Notification.Default"))
        return QStringLiteral("dialog-information");
    // For any other sound show() sends no sound name and leaves the choice to the service.
    return {};
}

QCoro::Task<void> FreedesktopToastBackend::initialize(ToastIdentity identity, ActivationHandler onActivated)
{
    if (!connection().isConnected())
        throw QueltoError(ErrorKind::state, QStringLiteral("Нет подключения к сеансовой шине D-Bus"));
    QPointer<FreedesktopToastBackend> self(this);
    const QDBusMessage call =
        QDBusMessage::createMethodCall(m_service, objectPath, interfaceName, QStringLiteral("GetCapabilities"));
    QDBusPendingCall pending = connection().asyncCall(call, kCallTimeoutMs);
    const QDBusMessage reply = co_await awaitReply(std::move(pending));
    // `self` lives in the coroutine frame, so it can be tested even when the backend is gone; no
    // member may be touched before this test.
    if (!self)
        co_return;
    const QStringList capabilities = reply.arguments().value(0).toStringList();
    m_bodyMarkup = capabilities.contains(QStringLiteral("body-markup"));
    // Stored only after the service has answered, so a failed query leaves the earlier identity
    // and handler in place.
    m_identity = std::move(identity);
    m_onActivated = std::move(onActivated);
    // A repeated call refreshes the capabilities, identity and handler but keeps the subscriptions
    // it already has.
    if (!m_signalsConnected) {
        const bool actions = connection().connect(m_service, objectPath, interfaceName, QStringLiteral("ActionInvoked"),
                                                  this, SLOT(onActionInvoked(uint, QString)));
        const bool closed = connection().connect(m_service, objectPath, interfaceName,
                                                 QStringLiteral("NotificationClosed"), this,
                                                 SLOT(onNotificationClosed(uint, uint)));
        if (!actions || !closed)
            throw QueltoError(ErrorKind::state, QStringLiteral("Не удалось подписаться на события уведомлений"));
        m_signalsConnected = true;
    }
}

QCoro::Task<void> FreedesktopToastBackend::show(Toast toast)
{
    QPointer<FreedesktopToastBackend> self(this);
    QVariantMap hints;
    const QString soundName = soundNameFor(toast.sound);
    // Silence wins over a named sound: the two hints are not sent together.
    if (toast.silent)
        hints.insert(QStringLiteral("suppress-sound"), true);
    else if (!soundName.isEmpty())
        hints.insert(QStringLiteral("sound-name"), soundName);
    // The notification specification types this hint as a byte; a plain int would travel as a
    // different D-Bus type.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));

    // Peers choose these texts: where the service reads markup, they must not add any.
    const QString body = m_bodyMarkup ? toast.body.toHtmlEscaped() : toast.body;
    QDBusMessage call = QDBusMessage::createMethodCall(m_service, objectPath, interfaceName, QStringLiteral("Notify"));
    // The second argument is the notification to replace, where 0 asks for a new one. If toast 7
    // is recorded as notification 42, 42 is sent and the service can replace it in place. The
    // actions list alternates keys and labels.
    call << m_identity.displayName << m_shownByToastId.value(toast.id, 0u) << QString() << toast.title << body
         << QStringList{kDefaultAction, QStringLiteral("Открыть")} << hints
         << (toast.shortDuration ? kShortExpiry : kDefaultExpiry);
    QDBusPendingCall pending = connection().asyncCall(call, kCallTimeoutMs);
    const QDBusMessage reply = co_await awaitReply(std::move(pending));
    if (!self)
        co_return;
    // A reply without a usable number also converts to 0, so it is rejected along with a real 0.
    const uint shown = reply.arguments().value(0).toUInt();
    if (shown == 0)
        throw QueltoError(ErrorKind::state, QStringLiteral("Служба уведомлений не показала уведомление"));
    // Looked up again, because a close or another show() may have changed the entry during the
    // wait. If toast 7 was notification 42 and the service answers 43, the records of 42 are
    // dropped before 43 is entered.
    const uint previous = m_shownByToastId.value(toast.id, 0u);
    if (previous != 0 && previous != shown)
        forget(previous);
    m_shownByToastId.insert(toast.id, shown);
    m_payloadByShown.insert(shown, toast.payload);
    m_toastIdByShown.insert(shown, toast.id);
}

void FreedesktopToastBackend::watchAvailability(std::function<void()> onChange)
{
    m_onAvailabilityChange = std::move(onChange);
    // Until the bus is open nothing was tried, so nothing can have failed: the watch starts with it.
    if (m_connection)
        startWatching();
}

void FreedesktopToastBackend::startWatching()
{
    // Replacing the old watcher keeps a second watchAvailability() call from leaving two callbacks
    // active. The caller must make sure that m_connection holds a value.
    delete m_watcher;
    m_watcher = nullptr;
    if (!m_onAvailabilityChange || !m_connection->isConnected())
        return;  // without a session bus no service can appear
    m_watcher = new QDBusServiceWatcher(m_service, *m_connection,
                                        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForOwnerChange,
                                        this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [onChange = m_onAvailabilityChange](const QString &, const QString &, const QString &newOwner) {
                // An empty new owner means that the service went away; only its arrival or a
                // change of owner is reported.
                if (!newOwner.isEmpty())
                    onChange();
            });
}

QCoro::Task<void> FreedesktopToastBackend::cancelAll()
{
    QPointer<FreedesktopToastBackend> self(this);
    // The ids are copied and the hashes cleared before the first wait. Clicks on these
    // notifications are ignored from then on, and a toast shown while the loop is suspended keeps
    // its own records.
    const QList<uint> shown = m_payloadByShown.keys();
    m_shownByToastId.clear();
    m_payloadByShown.clear();
    m_toastIdByShown.clear();
    for (const uint id : shown) {
        // Tested on every round, since the backend may be deleted during each wait and the next
        // call reads m_service.
        if (!self)
            co_return;
        QDBusMessage call =
            QDBusMessage::createMethodCall(m_service, objectPath, interfaceName, QStringLiteral("CloseNotification"));
        call << id;
        // One that the service has already closed answers with an error; the others still go.
        try {
            QDBusPendingCall pending = connection().asyncCall(call, kCallTimeoutMs);
            co_await awaitReply(std::move(pending));
        } catch (const std::exception &) {
        }
    }
}

void FreedesktopToastBackend::onActionInvoked(uint notificationId, const QString &actionKey)
{
    // Ids that this backend did not record, or has already forgotten, are ignored.
    const auto it = m_payloadByShown.constFind(notificationId);
    if (it == m_payloadByShown.constEnd() || actionKey != kDefaultAction)
        return;
    // Copied, because the handler may call back into the backend and change the hash, which would
    // invalidate the iterator.
    const QString payload = *it;
    if (m_onActivated)
        m_onActivated(payload);
}

void FreedesktopToastBackend::onNotificationClosed(uint notificationId, uint)
{
    forget(notificationId);
}

void FreedesktopToastBackend::forget(uint notificationId)
{
    m_payloadByShown.remove(notificationId);
    const auto it = m_toastIdByShown.constFind(notificationId);
    if (it == m_toastIdByShown.constEnd())
        return;
    // Read before the erase, which invalidates the iterator.
    const int toastId = *it;
    m_toastIdByShown.erase(it);
    // The toast may already be shown under a newer id. If toast 7 now points to 43, the late
    // closing of 42 must not remove that entry.
    if (m_shownByToastId.value(toastId) == notificationId)
        m_shownByToastId.remove(toastId);
}

}  // namespace quelto
