#pragma once

#include "platform/toast_backend.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quelto {

// Toasts through the freedesktop notification service (org.freedesktop.Notifications on the
// session bus). Each toast carries a "default" action, so a click on it comes back as
// ActionInvoked and is mapped to the toast's payload. The service numbers notifications itself:
// the backend remembers which service id shows which of its toast ids, so that a new toast with the
// same id replaces the one shown. Bodies are escaped when the service reads them as markup.
class FreedesktopToastBackend final : public QObject, public ToastBackend {
    Q_OBJECT
public:
    inline static const QString defaultService = QStringLiteral("org.freedesktop.Notifications");
    inline static const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
    inline static const QString interfaceName = QStringLiteral("org.freedesktop.Notifications");

    // On the session bus, opened at the first toast or initialisation rather than here: the
    // conversation list builds this backend before its first paint.
    explicit FreedesktopToastBackend(QString service = defaultService, QObject *parent = nullptr);
    FreedesktopToastBackend(QDBusConnection connection, QString service = defaultService, QObject *parent = nullptr);
    ~FreedesktopToastBackend() override;

    QCoro::Task<void> initialize(ToastIdentity identity, ActivationHandler onActivated) override;
    QCoro::Task<void> show(Toast toast) override;
    QCoro::Task<void> cancelAll() override;
    void watchAvailability(std::function<void()> onChange) override;

    // The sound name of the sound theme that stands for a toast's sound event.
    static QString soundNameFor(const QString &sound);

private Q_SLOTS:
    void onActionInvoked(uint notificationId, const QString &actionKey);
    void onNotificationClosed(uint notificationId, uint reason);

private:
    void forget(uint notificationId);
    // The connection, the session bus opened on the first call; an availability watch asked for
    // before then starts with it.
    QDBusConnection &connection();
    void startWatching();

    std::optional<QDBusConnection> m_connection;
    std::function<void()> m_onAvailabilityChange;
    QString m_service;
    ToastIdentity m_identity;
    ActivationHandler m_onActivated;
    bool m_bodyMarkup = false;
    bool m_signalsConnected = false;
    QHash<int, uint> m_shownByToastId;      // our toast id -> the service's notification id
    QHash<uint, QString> m_payloadByShown;  // the service's notification id -> payload
    QHash<uint, int> m_toastIdByShown;
    QDBusServiceWatcher *m_watcher = nullptr;
};

}  // namespace quelto
