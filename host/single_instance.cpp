#include "single_instance.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#ifdef Q_OS_WIN
#include "win/win_single_instance.h"
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace quelto {

namespace {

// A request longer than this is not a request of ours; the connection is dropped unread.
constexpr qsizetype maxRequestBytes = 16;
// A connection that neither finishes nor sends anything is dropped after this long.
constexpr int connectionTimeoutMs = 2000;
constexpr int handOverAttempts = 10;
constexpr int handOverIntervalMs = 100;

}  // namespace

SingleInstance::SingleInstance(QString name, QObject *parent) : QObject(parent), m_name(std::move(name)) {}

SingleInstance::~SingleInstance()
{
    _closeServer();
#ifdef Q_OS_WIN
    ReleaseSingleInstance(m_mutex);
#else
    // The lock goes last, so no later start can take it while this socket still exists.
    if (m_lockFd >= 0)
        ::close(m_lockFd);
#endif
}

void SingleInstance::_closeServer()
{
    if (!m_server)
        return;
    // Connections still open go with the server, without running their handlers.
    for (QLocalSocket *socket : m_server->findChildren<QLocalSocket *>())
        socket->disconnect();
    delete m_server;
    m_server = nullptr;
}

#ifdef Q_OS_WIN

SingleInstance::Claim SingleInstance::claim()
{
    switch (ClaimSingleInstance(&m_mutex)) {
    case SingleInstanceClaim::first:
        return Claim::first;
    case SingleInstanceClaim::second:
        return Claim::second;
    case SingleInstanceClaim::unprotected:
        break;
    }
    return Claim::unprotected;
}

bool SingleInstance::listen()
{
    // The window receives the broadcast restore message itself.
    return m_mutex != nullptr;
}

void SingleInstance::handOver()
{
    BroadcastRestore();
}

#else

namespace {

// The runtime folder, only when it is ours alone: a socket elsewhere could be reached or replaced
// by another user.
QString privateRuntimeFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        return {};
    struct stat info {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
        return {};
    return folder;
}

}  // namespace

SingleInstance::Claim SingleInstance::claim()
{
    const QString folder = privateRuntimeFolder();
    if (folder.isEmpty()) {
        qWarning("No private runtime folder: running without single-instance protection");
        return Claim::unprotected;
    }
    const QString lockPath = folder + QLatin1Char('/') + m_name + QStringLiteral(".lock");
    m_socketPath = folder + QLatin1Char('/') + m_name + QStringLiteral(".socket");
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        qWarning("Cannot open the instance lock: %s", std::strerror(errno));
        return Claim::unprotected;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Claim::second;
        qWarning("Cannot take the instance lock: %s", std::strerror(error));
        return Claim::unprotected;
    }
    m_lockFd = fd;
    return Claim::first;
}

bool SingleInstance::listen()
{
    if (m_lockFd < 0 || m_server)
        return m_server != nullptr;
    // Holding the lock, no other instance is alive: a socket file left here belongs to one that
    // died.
    QLocalServer::removeServer(m_socketPath);
    m_server = new QLocalServer;
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        qWarning("Cannot listen for a second start: %s", qUtf8Printable(m_server->errorString()));
        delete m_server;
        m_server = nullptr;
        return false;
    }
    // The server goes with the event loop; the lock stays until the process ends, so a start during
    // the shut-down still finds an instance and ends.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &SingleInstance::_closeServer);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            // What the peer sent, at most one byte more than a request may hold.
            auto received = std::make_shared<QByteArray>();
            const auto readBounded = [socket, received] {
                while (socket->bytesAvailable() > 0 && received->size() <= maxRequestBytes)
                    received->append(socket->read(maxRequestBytes + 1 - received->size()));
                if (received->size() > maxRequestBytes) {
                    socket->abort();
                    return false;
                }
                return true;
            };
            connect(socket, &QLocalSocket::readyRead, socket, readBounded);
            connect(socket, &QLocalSocket::disconnected, this,
                    [this, socket, received, readBounded] {
                        const bool complete = received->size() <= maxRequestBytes && readBounded();
                        socket->deleteLater();
                        if (complete && *received == restoreRequest)
                            Q_EMIT restoreRequested();
                    });
            QTimer::singleShot(connectionTimeoutMs, socket, [socket] { socket->abort(); });
        }
    });
    return true;
}

void SingleInstance::handOver()
{
    if (m_socketPath.isEmpty())
        return;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(m_socketPath);
    if (path.size() >= qsizetype(sizeof(address.sun_path)))
        return;
    std::memcpy(address.sun_path, path.constData(), path.size());
    // Plain sockets: a second start hands over before any application object exists.
    for (int attempt = 0; attempt < handOverAttempts; ++attempt) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0) {
            qsizetype sent = 0;
            while (sent < restoreRequest.size()) {
                const ssize_t n = ::send(fd, restoreRequest.constData() + sent, restoreRequest.size() - sent, MSG_NOSIGNAL);
                if (n <= 0 && errno != EINTR)
                    break;
                if (n > 0)
                    sent += n;
            }
            ::close(fd);
            return;
        }
        ::close(fd);
        ::usleep(handOverIntervalMs * 1000);
    }
}

#endif

}  // namespace quelto
