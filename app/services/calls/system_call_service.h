#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace quelto {

class NotificationService;

// Where a platform call interface would be told about calls. On this desktop it remembers a call
// the user accepted while the connection was not signed in, and shows the missed-call notice;
// the other notifications have no effect and complete at once.
class SystemCallService {
public:
    static SystemCallService &instance();

    std::optional<QString> pendingAcceptCallId;

    // The missed-call toast; a failure is logged, never thrown.
    static QCoro::Task<void> showMissedCall(NotificationService &notifications, QString peer, QString callId, bool video);

    QCoro::Task<void> signedIn() { co_return; }
    QCoro::Task<void> noPendingCall() { co_return; }
    QCoro::Task<void> accepted(QString) { co_return; }
    QCoro::Task<void> connected(QString) { co_return; }
    QCoro::Task<void> ended(QString) { co_return; }
};

}  // namespace quelto
