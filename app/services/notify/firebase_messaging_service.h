#pragma once

#include <QObject>
#include <QString>

namespace quelto {

// Holds the stream of tapped push-notification payloads. No push service exists on this platform,
// so nothing is registered and the stream stays silent; the conversation list listens to it all the
// same.
class FirebaseMessagingService : public QObject {
    Q_OBJECT
public:
    static FirebaseMessagingService &instance();

Q_SIGNALS:
    // notificationTapStream: one payload per tapped push notification.
    void notificationTapped(const QString &payload);

private:
    FirebaseMessagingService() = default;
};

}  // namespace quelto
