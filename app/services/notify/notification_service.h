#pragma once

#include "platform/toast_backend.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <memory>

namespace quelto {

class AppVisibility;
class Clock;
class SharedOutcome;

// The desktop toasts of the messenger: private message, group message, reaction, missed call and
// incoming call. Every toast has a stable id (all toasts of one sender, group or call share one, so
// a new one replaces the last) and a payload that a click hands back through notificationTapped;
// a click also asks the host to show the window.
//
// Payloads: "message:" + user (private message, missed call), "group:" + group id,
// "reaction:" + user, "call:" + call id.
class NotificationService : public QObject {
    Q_OBJECT
public:
    inline static const QString displayName = QStringLiteral("QUELTO");
    inline static const QString appUserModelId = QStringLiteral("Velmor.VelmoraChat.Desktop");
    inline static const QString activatorGuid = QStringLiteral("{6F3B2C1E-8A4D-4E5F-9B7C-2D1E0F3A4B5C}");
    inline static const QString imSound = QStringLiteral("ms-winsoundevent:Notification.IM");
    inline static const QString defaultSound = QStringLiteral("ms-winsoundevent:Notification.Default");

    NotificationService(ToastBackend &backend, AppVisibility &visibility, const Clock &clock, QObject *parent = nullptr);
    ~NotificationService() override;

    // The process-wide service on the desktop's toast service, created on first use.
    static NotificationService &instance();

    // Connects to the toast service once. Never fails: a failure is logged once, and the service
    // stays unavailable until the backend reports that the toast service may have appeared; the
    // next toast after that tries again. Concurrent callers share one attempt.
    QCoro::Task<void> initialize();
    // Starts initialize() without waiting for the toast service's answer, so the start-up need not
    // hold its first paint for it; every toast asked before the answer waits for it.
    void startInitialization();
    bool initialized() const { return m_initialized; }
    // False once the toast service could not be reached, until it may have appeared: a caller can
    // then skip preparing a toast at all.
    bool mayShow() const { return !m_unavailable; }

    // Each first awaits initialize(). While the toast service is unavailable a toast is dropped
    // quietly (its failure was logged when the service could not be reached): a desktop without
    // one is a normal place to run. A toast the reachable service refuses reaches the caller as an
    // exception, except for the incoming call, whose failure is logged.
    QCoro::Task<void> showMessageNotification(QString sender, QString text);
    QCoro::Task<void> showGroupMessageNotification(QString sender, QString groupId, QString text);
    // Reactions come in bursts (a tap each, or a server flooding them): the first of a burst is
    // shown at once; those that follow within the reaction pause of the last toast are counted
    // and summed up in one silent toast that takes the first one's place when the pause is over,
    // and so on while they keep coming. A burst of any size leaves one toast, never one each.
    QCoro::Task<void> showReactionNotification(QString user);
    void setReactionPause(std::chrono::milliseconds pause) { m_reactionTimer.setInterval(pause); }
    QCoro::Task<void> showMissedCall(QString peer, QString callId, bool video);
    QCoro::Task<void> showIncomingCall(QString peer, QString callId, bool video);
    // Removes every toast of the application.
    QCoro::Task<void> cancelAll();

    // The toast id of a sender or call key: from 100000 to 899999; the same for every spelling
    // that differs only in case or surrounding blanks.
    static int messageNotificationId(const QString &key);
    // The toast id of a group: from 900000 to 1699999.
    static int groupNotificationId(const QString &groupId);

Q_SIGNALS:
    // The tap stream: the trimmed, non-empty payload of every clicked toast, delivered to the
    // listeners connected at the click.
    void notificationTapped(const QString &payload);

private:
    QCoro::Task<void> _runInitialization(std::shared_ptr<SharedOutcome> outcome);
    // False when the toast service is unavailable and the toast was dropped.
    QCoro::Task<bool> _show(Toast toast);
    void _onActivated(const QString &payload);

    ToastBackend &m_backend;
    AppVisibility &m_visibility;
    const Clock &m_clock;
    bool m_initialized = false;
    // The last connection attempt failed and nothing has changed since.
    bool m_unavailable = false;
    std::shared_ptr<SharedOutcome> m_initializing;

    // The reaction burst under way: its toast, how many reactions came since it was last shown
    // and in all, the first two names and whether there were others, the latest for the click.
    void _showReactionSummary();
    QTimer m_reactionTimer;
    int m_reactionToastId = 0;
    int m_reactionsSince = 0;
    qint64 m_reactionsInBurst = 0;
    QStringList m_reactionNames;
    bool m_moreReactionNames = false;
    QString m_latestReactionName;
};

}  // namespace quelto
