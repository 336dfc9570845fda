/*
 * Turns messenger events into desktop toasts and passes clicks on them back to the application. A
 * show method builds a toast and hands it to _show(), which first waits for the connection made by
 * initialize() and drops the toast if there is none. Callers that arrive during an attempt share
 * its outcome, and a failed attempt blocks further ones until the backend reports that the toast
 * service may be there. Reactions are gathered into bursts by a timer. After a suspension, members
 * are read only once a QPointer shows that the service still exists.
 */
#include "services/notify/notification_service.h"

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/errors.h"
#include "base/detach.h"
#include "platform/freedesktop_toast_backend.h"
#include "services/notify/app_visibility.h"
#include "services/media/media_async.h"

#include <QPointer>

namespace quelto {
namespace {

// How long after a reaction toast the reactions that follow are gathered into one.
constexpr std::chrono::milliseconds kReactionPause{3000};

// Folds the key into one number below 2^31, a step per UTF-16 unit, so with the factors 37 and 41
// the product fits a qint64. With start 17, factor 37 and offset 100000 the key "a" gives 17 * 37
// + 97 = 726 and the id 100726. Two different keys can share an id; their toasts then replace each
// other.
int hashedId(const QString &key, qint64 start, qint64 factor, qint64 offset)
{
    constexpr qint64 modulus = qint64(1) << 31;
    qint64 h = start;
    for (const QChar unit : key.trimmed().toLower())
        h = (h * factor + unit.unicode()) % modulus;
    return static_cast<int>(h % 800000 + offset);
}

}  // namespace

NotificationService::NotificationService(ToastBackend &backend, AppVisibility &visibility, const Clock &clock,
                                         QObject *parent)
    : QObject(parent), m_backend(backend), m_visibility(visibility), m_clock(clock)
{
    m_reactionTimer.setSingleShot(true);
    m_reactionTimer.setInterval(kReactionPause);
    connect(&m_reactionTimer, &QTimer::timeout, this, &NotificationService::_showReactionSummary);
    QPointer<NotificationService> guard(this);
    // A failed attempt also dropped m_initializing, so clearing the flag is enough for the next
    // initialize() to connect again. The guard covers a report that arrives after the service is
    // gone.
    m_backend.watchAvailability([guard] {
        if (guard && guard->m_unavailable) {
            guard->m_unavailable = false;
            QUELTO_LOG(QStringLiteral("🔔 Служба уведомлений появилась, следующее уведомление подключится снова"));
        }
    });
}

NotificationService::~NotificationService()
{
    m_backend.watchAvailability({});
}

NotificationService &NotificationService::instance()
{
    static FreedesktopToastBackend *backend = new FreedesktopToastBackend();
    static NotificationService *service =
        new NotificationService(*backend, AppVisibility::instance(), SystemClock::instance());
    return *service;
}

int NotificationService::messageNotificationId(const QString &key)
{
    return hashedId(key, 17, 37, 100000);
}

int NotificationService::groupNotificationId(const QString &groupId)
{
    return hashedId(groupId, 23, 41, 900000);
}

QCoro::Task<void> NotificationService::initialize()
{
    if (m_unavailable)
        co_return;
    // Set for the length of an attempt and kept after a success, so later calls skip this branch
    // and start no second connection.
    if (!m_initializing) {
        m_initializing = std::make_shared<SharedOutcome>();
        const std::shared_ptr<SharedOutcome> outcome = m_initializing;
        detach(_runInitialization(outcome));
        // The attempt may already have ended (and, after a failure, been forgotten): wait for this one.
        co_await outcome->wait();
        co_return;
    }
    // A local copy keeps the outcome alive when a failed attempt resets the member during the
    // wait.
    const std::shared_ptr<SharedOutcome> pending = m_initializing;
    co_await pending->wait();
}

void NotificationService::startInitialization()
{
    detach(initialize());
}

// Records the result before finish() wakes the waiters, so they find m_initialized or
// m_unavailable already settled. A std::exception ends here, and finish() runs even if the service
// was destroyed during the await, because the coroutine holds the outcome itself.
QCoro::Task<void> NotificationService::_runInitialization(std::shared_ptr<SharedOutcome> outcome)
{
    QPointer<NotificationService> self(this);
    try {
        if (!m_initialized) {
            QPointer<NotificationService> guard(this);
            ToastBackend::ActivationHandler handler = [guard](const QString &payload) {
                if (guard)
                    guard->_onActivated(payload);
            };
            ToastIdentity identity{displayName, appUserModelId, activatorGuid};
            co_await m_backend.initialize(std::move(identity), std::move(handler));
            if (self) {
                m_initialized = true;
                QUELTO_LOG(QStringLiteral("🪟🔔 Windows local notifications готовы"));
            }
        }
    } catch (const std::exception &error) {
        if (self) {
            QUELTO_LOG(QStringLiteral("Ошибка инициализации уведомлений: ") + errorText(error));
            if (m_initializing == outcome) {
                m_initializing.reset();
                m_unavailable = true;
            }
        }
    }
    outcome->finish();
}

QCoro::Task<bool> NotificationService::_show(Toast toast)
{
    QPointer<NotificationService> self(this);
    co_await initialize();
    if (!self || !m_initialized)
        co_return false;  // unavailable: logged once when the attempt failed
    co_await m_backend.show(std::move(toast));
    co_return true;
}

QCoro::Task<void> NotificationService::showMessageNotification(QString sender, QString text)
{
    const QString name = sender.trimmed();
    if (name.isEmpty())
        co_return;
    QPointer<NotificationService> self(this);
    Toast toast{messageNotificationId(name), name, text, QStringLiteral("message:") + name, imSound};
    if (co_await _show(std::move(toast)) && self)
        QUELTO_LOG(QStringLiteral("🔔 Уведомление показано со звуком Windows IM: ") + name);
}

QCoro::Task<void> NotificationService::showGroupMessageNotification(QString sender, QString groupId, QString text)
{
    const QString name = sender.trimmed();
    const QString group = groupId.trimmed();
    if (name.isEmpty() || group.isEmpty())
        co_return;
    QPointer<NotificationService> self(this);
    // The id comes from the group, not the sender, so a second member's message takes the place of
    // the first one's.
    Toast toast{groupNotificationId(group), QStringLiteral("Группа · ") + name, text, QStringLiteral("group:") + group,
                imSound};
    if (co_await _show(std::move(toast)) && self)
        QUELTO_LOG(QStringLiteral("👥🔔 Уведомление группы показано со звуком Windows IM: ") + name);
}

QCoro::Task<void> NotificationService::showReactionNotification(QString user)
{
    // With reactions from A, B and C at 0, 1 and 2 seconds and the default pause, A gets a toast
    // at once; the summary at 3 seconds names A and B, mentions others and counts 3.
    if (m_reactionTimer.isActive()) {
        // Within the pause of the burst's last toast: summed up when the pause is over.
        ++m_reactionsSince;
        ++m_reactionsInBurst;
        if (!m_reactionNames.contains(user)) {
            if (m_reactionNames.size() < 2)
                m_reactionNames.append(user);
            else
                m_moreReactionNames = true;
        }
        m_latestReactionName = user;
        co_return;
    }
    // Milliseconds modulo 100000 keep the id below the message and group ranges: a clock at
    // 1234567 ms gives 34567.
    const int id = static_cast<int>((m_clock.nowMicros() / 1000) % 100000);
    m_reactionToastId = id;
    m_reactionsSince = 0;
    m_reactionsInBurst = 1;
    m_reactionNames = QStringList{user};
    m_moreReactionNames = false;
    m_latestReactionName = user;
    // Started before the await, so reactions that arrive while the toast is being shown already
    // count toward the burst.
    m_reactionTimer.start();
    Toast toast{id, QStringLiteral("Новая реакция ❤️"), user + QStringLiteral(" поставил(а) сердечко"),
                QStringLiteral("reaction:") + user, imSound};
    co_await _show(std::move(toast));
}

void NotificationService::_showReactionSummary()
{
    if (m_reactionsSince == 0)
        return;  // the burst is over
    QString from = m_reactionNames.join(QStringLiteral(", "));
    if (m_moreReactionNames)
        from += QStringLiteral(" и другие");
    Toast toast{m_reactionToastId, QStringLiteral("Новая реакция ❤️"),
                QStringLiteral("%1 — реакций: %2").arg(from).arg(m_reactionsInBurst),
                QStringLiteral("reaction:") + m_latestReactionName, imSound};
    // It takes the place of the burst's toast without sounding again.
    toast.silent = true;
    // Only the count since the last toast restarts; the burst total and the names carry over to
    // the next summary.
    m_reactionsSince = 0;
    m_reactionTimer.start();
    QPointer<NotificationService> self(this);
    // The lambda captures nothing, since its closure dies when this method returns; the parameters
    // live on in the coroutine's own frame.
    auto show = [](QPointer<NotificationService> service, Toast summary) -> QCoro::Task<void> {
        try {
            co_await service->_show(std::move(summary));
        } catch (const std::exception &error) {
            if (service)
                QUELTO_LOG(QStringLiteral("Уведомление о реакции недоступно: ") + errorText(error));
        }
    };
    detach(show(self, std::move(toast)));
}

QCoro::Task<void> NotificationService::showMissedCall(QString peer, QString callId, bool video)
{
    // The "missed:" prefix gives a call's missed toast a key apart from its incoming one, while
    // the payload has the form of a private message's.
    Toast toast{messageNotificationId(QStringLiteral("missed:") + callId), peer,
                video ? QStringLiteral("Пропущенный видеозвонок") : QStringLiteral("Пропущенный звонок"),
                QStringLiteral("message:") + peer, imSound};
    co_await _show(std::move(toast));
}

QCoro::Task<void> NotificationService::showIncomingCall(QString peer, QString callId, bool video)
{
    Toast toast{messageNotificationId(QStringLiteral("call:") + callId), peer,
                video ? QStringLiteral("Входящий видеозвонок — открыть VELMORA")
                      : QStringLiteral("Входящий аудиозвонок — открыть VELMORA"),
                QStringLiteral("call:") + callId, defaultSound};
    toast.silent = true;
    toast.shortDuration = true;
    QPointer<NotificationService> self(this);
    try {
        co_await _show(std::move(toast));
    } catch (const std::exception &error) {
        if (self)
            QUELTO_LOG(QStringLiteral("Уведомление звонка недоступно: ") + errorText(error));
    }
}

QCoro::Task<void> NotificationService::cancelAll()
{
    QPointer<NotificationService> self(this);
    co_await initialize();
    if (self && m_initialized)
        co_await m_backend.cancelAll();
}

void NotificationService::_onActivated(const QString &payload)
{
    const QString text = payload.trimmed();
    if (text.isEmpty())
        return;
    QUELTO_LOG(QStringLiteral("👆 Нажатие на уведомление: ") + text);
    // Directly connected listeners get the payload before the window is asked to show.
    Q_EMIT notificationTapped(text);
    detach(m_visibility.show());
}

}  // namespace quelto
