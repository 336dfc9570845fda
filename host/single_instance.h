#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

namespace quelto {

// One instance of the program per user. The first start holds a lock and listens for a second
// start, which hands over to it ("restore") and ends.
//
// Linux: an flock()ed lock file and a user-only local socket, both in the user's runtime folder
// (0700). Windows: the session-local named mutex; the hand-over is the broadcast restore message
// that the window itself receives.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        first,        // this process holds the lock
        second,       // another process holds it: hand over and end
        unprotected,  // the lock could not be set up: run without single-instance protection
    };

    inline static const QString defaultName = QStringLiteral("quelto-single-instance");
    // The one message a second start sends.
    inline static const QByteArray restoreRequest = QByteArrayLiteral("restore");

    explicit SingleInstance(QString name = defaultName, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock; needs no application object, so a second start ends before it opens a
    // display.
    Claim claim();
    // First instance only, once the application object exists: starts listening for second starts.
    // False when the socket could not be opened (this run then cannot be restored by a second
    // start).
    bool listen();
    // Second instance: tells the running one to restore its window, trying ten times 100 ms apart
    // while it may still be starting. Never reports whether anybody listened.
    void handOver();

    // The path a second start connects to (empty on Windows).
    QString socketPath() const { return m_socketPath; }

Q_SIGNALS:
    // A second start asked for the window.
    void restoreRequested();

private:
    void _closeServer();

    QString m_name;
    QString m_socketPath;
    int m_lockFd = -1;
    void *m_mutex = nullptr;
    QLocalServer *m_server = nullptr;
};

}  // namespace quelto
