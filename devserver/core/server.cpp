#include "core/server.h"

#include "core/http_gate.h"
#include "core/pool_task.h"
#include "core/store.h"

#include <QDateTime>
#include <QDir>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QHttpServer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QTextStream>
#include <QThreadPool>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <sys/resource.h>

#include <exception>
#include <stdexcept>
#include <utility>

namespace devserver {
namespace {

struct NamedInstaller {
    const char *name;
    FeatureInstaller installer;
};

std::vector<NamedInstaller> &installers()
{
    static std::vector<NamedInstaller> list;
    return list;
}

void logLine(const QString &line)
{
    QTextStream err(stderr);
    err << line << Qt::endl;
}

// The length of the text in UTF-8, without making the bytes.
qint64 utf8Size(const QString &text)
{
    qint64 bytes = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : QChar::isSurrogate(u) ? 2 : 3;
    }
    return bytes;
}

}  // namespace

bool registerFeature(const char *name, FeatureInstaller installer)
{
    installers().push_back({name, installer});
    return true;
}

void installFeatures(Server &server)
{
    for (const auto &entry : installers())
        entry.installer(server);
}

QString MediaTokens::issue(const QString &user)
{
    if (user.isEmpty())
        return {};
    QString &token = tokenByUser[user];
    if (token.isEmpty()) {
        unsigned char bytes[32];
        if (RAND_bytes(bytes, sizeof bytes) != 1)
            throw std::runtime_error("no secure random bytes for a media token");
        token = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes).toHex());
    }
    return token;
}

QString MediaTokens::userFor(const QString &token) const
{
    if (token.isEmpty())
        return {};
    // Every token is compared, each in constant time, so the answer's timing tells nothing about
    // how much of a guess was right.
    const QByteArray asked = token.toUtf8();
    QString found;
    for (auto it = tokenByUser.cbegin(); it != tokenByUser.cend(); ++it) {
        const QByteArray known = it.value().toUtf8();
        if (known.size() == asked.size()
            && CRYPTO_memcmp(known.constData(), asked.constData(), static_cast<size_t>(known.size())) == 0)
            found = it.key();
    }
    return found;
}

void MediaTokens::revoke(const QString &user)
{
    tokenByUser.remove(user);
}

QByteArray encodeFrame(const QString &type, const QJsonObject &data)
{
    QByteArray out = "{\"type\":";
    // A one-element array gives us JSON string escaping without building an object.
    const QByteArray quoted = QJsonDocument(QJsonArray{type}).toJson(QJsonDocument::Compact);
    out += quoted.mid(1, quoted.size() - 2);
    out += ",\"data\":";
    out += QJsonDocument(data).toJson(QJsonDocument::Compact);
    out += '}';
    return out;
}

Server::Server(QObject *parent)
    : QObject(parent),
      m_tcp(new QTcpServer(this)),
      m_server(new QWebSocketServer(QStringLiteral("quelto-devserver"), QWebSocketServer::NonSecureMode, this)),
      m_data(std::make_unique<Store>()),
      m_parsePool(std::make_shared<QThreadPool>())
{
    m_parsePool->setMaxThreadCount(2);
    connect(m_server, &QWebSocketServer::newConnection, this, &Server::acceptConnection);
    connect(m_tcp, &QTcpServer::newConnection, this, &Server::acceptTcp);
    m_server->setHandshakeTimeout(10'000);
    // Out of descriptors, the listening socket stops accepting; it tries again a moment later.
    connect(m_tcp, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        logLine(QStringLiteral("could not take a connection: %1").arg(m_tcp->errorString()));
        QTimer::singleShot(100, m_tcp, [tcp = m_tcp] { tcp->resumeAccepting(); });
    });
    installFeatures(*this);
}

Server::~Server()
{
    for (auto &client : m_clients) {
        client->socket->disconnect(this);
        client->socket->abort();
    }
    // A parse still running answers to a server that is gone: wait for it (it hands its result to
    // the event loop, which this server no longer takes).
    m_parsePool->waitForDone();
}

void Server::fitToDescriptors()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY)
        return;
    // What is open already, and a reserve for what the process opens besides connections (worker
    // threads' wake-up descriptors, the data file, log and library files).
    constexpr qint64 reserve = 128;
    const qint64 open = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size();
    const qint64 available = std::max<qint64>(16, qint64(limit.rlim_cur) - open - reserve);
    // A quarter for the media port (each of its connections takes three), the rest for WebSockets.
    const int http = int(std::max<qint64>(2, std::min<qint64>(httpLimits.maxConnections, available / 4 / HttpGate::descriptorsPerConnection)));
    const int sockets = int(std::max<qint64>(4, available - qint64(http) * HttpGate::descriptorsPerConnection));
    if (http < httpLimits.maxConnections || sockets < limits.maxConnections + limits.maxUnfinishedUpgrades)
        logLine(QStringLiteral("%1 descriptors: at most %2 WebSocket and %3 media connections").arg(limit.rlim_cur).arg(sockets).arg(http));
    httpLimits.maxConnections = http;
    // Upgraded and unfinished ones together fit; only when they would not do they shrink.
    if (sockets < limits.maxConnections + limits.maxUnfinishedUpgrades) {
        limits.maxUnfinishedUpgrades = std::min(limits.maxUnfinishedUpgrades, std::max(2, sockets / 4));
        limits.maxConnections = std::min(limits.maxConnections, std::max(2, sockets - limits.maxUnfinishedUpgrades));
        limits.maxUnsignedConnections = std::min(limits.maxUnsignedConnections, std::max(1, limits.maxConnections / 2));
    }
}

bool Server::listen(quint16 port, quint16 httpPort)
{
    fitToDescriptors();
    if (!m_tcp->listen(QHostAddress::LocalHost, port))
        return false;
    if (m_http && m_httpPort == 0) {
        auto *gate = new HttpGate(httpLimits, m_httpGatePolicy, m_bodyRoutes, this);
        if (!gate->listen(QHostAddress::LocalHost, httpPort)) {
            delete gate;
            m_tcp->close();
            return false;
        }
        m_httpGate = gate;
        m_http->bind(gate);
        m_httpPort = gate->serverPort();
    }
    return true;
}

void Server::onDataOpened(std::function<void(Server &)> hook)
{
    m_dataHooks.push_back(std::move(hook));
}

bool Server::openData(const QString &path, QString *error)
{
    if (!m_data->open(path, error))
        return false;
    for (auto &hook : m_dataHooks)
        hook(*this);
    return true;
}

void Server::close()
{
    m_tcp->close();
    for (const auto &[socket, peerPort] : std::exchange(m_upgrading, {}))
        if (socket)
            socket->abort();
    // Each connection's disconnected signal runs the features' hooks and removes it.
    const auto clients = m_clients.values();
    for (const auto &client : clients)
        client->socket->abort();
}

bool Server::isListening() const
{
    return m_tcp->isListening();
}

QHttpServer &Server::http()
{
    if (!m_http)
        m_http = new QHttpServer(this);
    return *m_http;
}

const HttpGate *Server::httpGate() const
{
    return static_cast<const HttpGate *>(m_httpGate);
}

quint16 Server::mediaPort() const
{
    return m_httpPort;
}

quint16 Server::port() const
{
    return m_tcp->serverPort();
}

QString Server::url() const
{
    return QStringLiteral("ws://127.0.0.1:%1/ws").arg(port());
}

void Server::on(const QString &type, FrameHandler handler)
{
    m_handlers.insert(type, std::move(handler));
}

void Server::onConnected(ClientHook hook)
{
    m_connectedHooks.push_back(std::move(hook));
}

void Server::onDisconnected(ClientHook hook)
{
    m_disconnectedHooks.push_back(std::move(hook));
}

void Server::send(Client &client, const QString &type, const QJsonObject &data)
{
    if (client.dropping)
        return;
    if (m_holdingFrames) {
        m_heldOutgoing.append({client.id, QString::fromUtf8(encodeFrame(type, data))});
        return;
    }
    sendNow(client, QString::fromUtf8(encodeFrame(type, data)));
}

void Server::sendToEach(const std::vector<Client *> &targets, const QString &type, const QJsonObject &data)
{
    const QString frame = QString::fromUtf8(encodeFrame(type, data));
    for (Client *target : targets) {
        if (target->dropping)
            continue;
        if (m_holdingFrames)
            m_heldOutgoing.append({target->id, frame});
        else
            sendNow(*target, frame);
    }
}

void Server::sendNow(Client &client, const QString &frame)
{
    if (client.dropping)
        return;
    client.socket->sendTextMessage(frame);
    noteQueued(client);
}

void Server::noteQueued(Client &client)
{
    if (client.dropping)
        return;
    const qint64 now = client.socket->bytesToWrite();
    m_queuedTotal += now - client.queued;
    client.queued = now;
    if (now > limits.maxSendQueueBytes) {
        // It does not read what it is sent: drop it rather than hold ever more for it.
        drop(client, QStringLiteral("dropped a connection that does not read (%1 bytes waiting)").arg(now));
        return;
    }
    // Past the total, the readers with the most waiting go first, whoever sent this.
    while (m_queuedTotal > limits.maxSendQueueBytesTotal) {
        Client *slowest = nullptr;
        for (const auto &held : std::as_const(m_clients))
            if (!held->dropping && (!slowest || held->queued > slowest->queued))
                slowest = held.get();
        if (!slowest || slowest->queued == 0)
            break;
        ++m_droppedForTotal;
        drop(*slowest, QStringLiteral("dropped the connection with the most waiting (%1 bytes) for the total of %2")
                           .arg(slowest->queued)
                           .arg(m_queuedTotal));
    }
}

void Server::drop(Client &client, const QString &why)
{
    // The close waits for the event loop, as callers may be walking the list of connections;
    // what waits for it no longer counts.
    client.dropping = true;
    m_queuedTotal -= client.queued;
    client.queued = 0;
    logLine(why);
    QMetaObject::invokeMethod(client.socket, &QWebSocket::abort, Qt::QueuedConnection);
}

void Server::sendPaced(Client &client, std::function<bool(Server &, Client &)> next)
{
    client.backlog = std::move(next);
    // Not from inside a handler: its frames are held until it ends, so the queue would not grow
    // and the whole backlog would be taken at once.
    const quint64 id = client.id;
    QMetaObject::invokeMethod(this, [this, id] { continueBacklog(id); }, Qt::QueuedConnection);
}

void Server::continueBacklog(quint64 clientId)
{
    Client *target = client(clientId);
    if (!target || !target->backlog || target->dropping)
        return;
    if (m_holdingFrames) {
        QMetaObject::invokeMethod(this, [this, clientId] { continueBacklog(clientId); }, Qt::QueuedConnection);
        return;
    }
    // Hold the client: a piece may end in the connection being closed.
    const auto keep = m_clients.value(clientId);
    const qint64 mark = limits.maxSendQueueBytes / 2;
    while (keep->backlog && !keep->dropping && keep->socket->bytesToWrite() < mark) {
        // Called in place: the piece keeps where it got to in its own captures.
        if (!keep->backlog(*this, *keep)) {
            keep->backlog = nullptr;
            break;
        }
    }
}

int Server::sendToUser(const QString &user, const QString &type, const QJsonObject &data)
{
    int count = 0;
    for (auto &client : m_clients) {
        if (!user.isEmpty() && client->user == user) {
            send(*client, type, data);
            ++count;
        }
    }
    return count;
}

Client *Server::client(quint64 id)
{
    const auto found = m_clients.constFind(id);
    return found == m_clients.constEnd() ? nullptr : found->get();
}

void Server::markSignedIn(Client &client, const QString &user)
{
    client.user = user;
    client.socket->setMaxAllowedIncomingMessageSize(static_cast<quint64>(limits.maxMessageBytes));
}

std::vector<Client *> Server::clients()
{
    std::vector<Client *> out;
    for (auto &client : m_clients)
        out.push_back(client.get());
    return out;
}

void Server::acceptTcp()
{
    while (QTcpSocket *socket = m_tcp->nextPendingConnection()) {
        ++m_tcpOpen;
        connect(socket, &QObject::destroyed, this, [this] { --m_tcpOpen; });
        if (m_tcpOpen > limits.maxConnections + limits.maxUnfinishedUpgrades) {
            // Every descriptor this port may have is taken: the newcomer is told so and goes.
            socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QTimer::singleShot(1000, socket, &QObject::deleteLater);
            continue;
        }
        m_upgrading.removeIf([](const auto &entry) { return entry.first.isNull(); });
        if (m_upgrading.size() >= limits.maxUnfinishedUpgrades) {
            // The one waiting longest for its upgrade to finish makes room.
            QTcpSocket *oldest = m_upgrading.takeFirst().first;
            logLine(QStringLiteral("closed an upgrade that had not finished, to make room (%1 waiting)").arg(limits.maxUnfinishedUpgrades));
            oldest->abort();
            oldest->deleteLater();
        }
        m_upgrading.append({socket, socket->peerPort()});
        // One that goes before its upgrade finished is let go here; an upgraded one is its
        // WebSocket's.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            const auto waiting = std::find_if(m_upgrading.begin(), m_upgrading.end(), [socket](const auto &entry) { return entry.first == socket; });
            if (waiting == m_upgrading.end())
                return;
            m_upgrading.erase(waiting);
            socket->deleteLater();
        });
        m_server->handleConnection(socket);
    }
}

void Server::acceptConnection()
{
    while (QWebSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        // Its TCP socket is not the WebSocket's to delete: it goes with it.
        const quint16 peerPort = socket->peerPort();
        for (const auto &[tcpSocket, port] : std::as_const(m_upgrading))
            if (tcpSocket && port == peerPort)
                connect(socket, &QObject::destroyed, tcpSocket.data(), &QObject::deleteLater);
        m_upgrading.removeIf([peerPort](const auto &entry) { return entry.first.isNull() || entry.second == peerPort; });
        if (socket->requestUrl().path() != QLatin1String("/ws")) {
            logLine(QStringLiteral("refused connection to path %1").arg(socket->requestUrl().path()));
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unknown path"));
            socket->deleteLater();
            continue;
        }
        const QString address = socket->peerAddress().toString();
        const int fromAddress = m_connectionsByAddress.value(address);
        if (m_clients.size() >= limits.maxConnections || fromAddress >= limits.maxConnectionsPerAddress) {
            if (fromAddress >= limits.maxConnectionsPerAddress)
                logLine(QStringLiteral("refused a connection: too many held from its address (%1)").arg(fromAddress));
            else
                logLine(QStringLiteral("refused a connection: too many held (%1 in all)").arg(m_clients.size()));
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("too many connections"));
            socket->deleteLater();
            continue;
        }
        // Connections that have not signed in have room of their own, below the total: a newcomer
        // past it makes room by closing the one that came first (ids rise), so a crowd that never
        // signs in neither keeps the signed-in out nor shuts newcomers out for good.
        Client *oldestUnsigned = nullptr;
        int unsignedHeld = 0;
        for (const auto &held : std::as_const(m_clients)) {
            if (!held->user.isEmpty() || held->dropping)
                continue;
            ++unsignedHeld;
            if (!oldestUnsigned || held->id < oldestUnsigned->id)
                oldestUnsigned = held.get();
        }
        if (oldestUnsigned && unsignedHeld >= limits.maxUnsignedConnections)
            closeUnsigned(*oldestUnsigned, QStringLiteral("to make room (%1 not signed in)").arg(unsignedHeld));
        ++m_connectionsByAddress[address];
        // Qt refuses (and closes on) a frame or message past these before reading its payload.
        socket->setMaxAllowedIncomingFrameSize(static_cast<quint64>(limits.maxMessageBytes));
        socket->setMaxAllowedIncomingMessageSize(static_cast<quint64>(limits.maxMessageBytesBeforeSignIn));
        auto client = std::make_shared<Client>();
        client->id = m_nextClientId++;
        client->socket = socket;
        client->address = address;
        m_clients.insert(client->id, client);
        const quint64 id = client->id;
        connect(socket, &QWebSocket::textMessageReceived, this, [this, id](const QString &text) { receive(id, text); });
        // As the connection takes what waits for it, more of its backlog goes out.
        connect(socket, &QWebSocket::bytesWritten, this, [this, id] {
            if (Client *written = this->client(id))
                noteQueued(*written);
            continueBacklog(id);
        });
        connect(socket, &QWebSocket::disconnected, this, [this, id, socket, address]() {
            auto found = m_clients.take(id);
            if (found && --m_connectionsByAddress[address] <= 0)
                m_connectionsByAddress.remove(address);
            if (found) {
                m_queuedTotal -= found->queued;
                found->queued = 0;
            }
            if (found) {
                try {
                    atomically([&] {
                        for (auto &hook : m_disconnectedHooks)
                            hook(*this, *found);
                    });
                } catch (const std::exception &e) {
                    logLine(QStringLiteral("closing a connection failed: %1").arg(QString::fromUtf8(e.what())));
                }
            }
            socket->deleteLater();
        });
        for (auto &hook : m_connectedHooks)
            hook(*this, *client);
        QTimer::singleShot(limits.signInTimeoutMs, this, [this, id] {
            if (Client *late = this->client(id); late && late->user.isEmpty() && !late->dropping)
                closeUnsigned(*late, QStringLiteral("not signed in within %1 ms").arg(limits.signInTimeoutMs));
        });
    }
}

void Server::closeUnsigned(Client &client, const QString &why)
{
    logLine(QStringLiteral("closed a connection that had not signed in: %1").arg(why));
    // Nothing more goes to it, and it no longer counts as held while its close completes.
    client.dropping = true;
    QMetaObject::invokeMethod(
        client.socket,
        [socket = client.socket] {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("not signed in"));
            // A peer that does not answer the close is cut off.
            QTimer::singleShot(1000, socket, &QWebSocket::abort);
        },
        Qt::QueuedConnection);
}

void Server::atomically(const std::function<void()> &work)
{
    if (m_holdingFrames) {
        work();
        return;
    }
    m_holdingFrames = true;
    const bool transaction = m_data->begin();
    try {
        work();
    } catch (...) {
        if (transaction)
            m_data->rollback();
        m_holdingFrames = false;
        m_heldOutgoing.clear();
        throw;
    }
    if (transaction && !m_data->commit())
        logLine(QStringLiteral("the data file did not take the last change; it lasts until a restart only"));
    m_holdingFrames = false;
    const auto frames = std::exchange(m_heldOutgoing, {});
    for (const auto &[id, frame] : frames)
        if (Client *target = client(id))
            sendNow(*target, frame);
}

void Server::releaseHeldFrames(Client &client)
{
    while (client.hashesInFlight == 0 && !client.heldFrames.isEmpty())
        handleText(client, client.heldFrames.takeFirst());
}

void Server::receive(quint64 clientId, const QString &text)
{
    // Hold a reference: a handler may close the connection while it runs.
    const auto found = m_clients.value(clientId);
    if (!found || found->dropping)
        return;
    Client &client = *found;
    if (client.parsing) {
        if (client.arrivingBytes + text.size() > limits.maxArrivingBytes) {
            logLine(QStringLiteral("dropped a connection that sends faster than its frames are read"));
            client.dropping = true;
            QMetaObject::invokeMethod(client.socket, &QWebSocket::abort, Qt::QueuedConnection);
            return;
        }
        client.arriving.append(text);
        client.arrivingBytes += text.size();
        return;
    }
    const qint64 bytes = utf8Size(text);
    const bool signedIn = !client.user.isEmpty();
    if (!signedIn && !allowBeforeSignIn(client, bytes))
        return;
    if (bytes >= (signedIn ? limits.parseOffLoopBytes : limits.parseOffLoopBytesBeforeSignIn))
        parseLater(clientId, text);
    else
        handleText(client, text);
}

bool Server::allowBeforeSignIn(Client &client, qint64 bytes)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const double seconds = client.framesLeft < 0 ? 0 : double(now - client.allowanceMs) / 1000.0;
    const double framesBurst = limits.framesBurstBeforeSignIn, bytesBurst = double(limits.bytesBurstBeforeSignIn);
    client.framesLeft = std::min(framesBurst, (client.framesLeft < 0 ? framesBurst : client.framesLeft) + seconds * limits.framesPerSecondBeforeSignIn);
    client.bytesLeft = std::min(bytesBurst, (client.bytesLeft < 0 ? bytesBurst : client.bytesLeft) + seconds * double(limits.bytesPerSecondBeforeSignIn));
    client.allowanceMs = now;
    client.framesLeft -= 1;
    client.bytesLeft -= double(bytes);
    if (client.framesLeft >= 0 && client.bytesLeft >= 0)
        return true;
    ++m_closedForFlood;
    logLine(QStringLiteral("closed a connection that sent more than its allowance before signing in"));
    client.dropping = true;
    QMetaObject::invokeMethod(client.socket, &QWebSocket::abort, Qt::QueuedConnection);
    return false;
}

void Server::junk(Client &client, const QString &what)
{
    ++m_junkFrames;
    if (client.junkFrames++ > 0)
        return;
    ++m_junkLogLines;
    logLine(QStringLiteral("%1 (further frames like it on this connection are ignored without a word)").arg(what));
}

void Server::parseLater(quint64 clientId, const QString &text)
{
    Client *target = client(clientId);
    target->parsing = true;
    struct Parsed {
        QJsonDocument document;
        QJsonParseError::ParseError error;
    };
    runOnPoolThen(*m_parsePool, 0, [text] {
        QJsonParseError error{};
        QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
        return Parsed{std::move(document), error.error};
    }, this, [this, clientId, size = text.size()](const Parsed &parsed) {
        const auto found = m_clients.value(clientId);
        if (!found)
            return;
        Client &client = *found;
        client.parsing = false;
        dispatch(client, parsed.document, parsed.error, size);
        // Then what came meanwhile, until the next large one goes off the loop again.
        while (!client.parsing && !client.arriving.isEmpty() && !client.dropping) {
            const QString next = client.arriving.takeFirst();
            client.arrivingBytes -= next.size();
            receive(clientId, next);
        }
    });
}

void Server::handleText(Client &client, const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    dispatch(client, document, error.error, text.size());
}

void Server::dispatch(Client &client, const QJsonDocument &document, QJsonParseError::ParseError error, qsizetype size)
{
    if (client.hashesInFlight > 0) {
        // Frames that came while a sign-in was being checked wait for its answer, in order; only
        // another sign-in goes ahead (it is refused or counted on its own).
        const QString type = document.object().value(QLatin1String("type")).toString();
        if (type != QLatin1String("login") && type != QLatin1String("register")) {
            constexpr int maxHeldFrames = 64;
            if (client.heldFrames.size() < maxHeldFrames)
                client.heldFrames.append(QString::fromUtf8(document.toJson(QJsonDocument::Compact)));
            return;
        }
    }
    if (error != QJsonParseError::NoError || !document.isObject()) {
        junk(client, QStringLiteral("ignored a frame that is not a JSON object (%1 characters)").arg(size));
        return;
    }
    const QJsonObject frame = document.object();
    const QString type = frame.value(QLatin1String("type")).toString();
    const auto handler = m_handlers.constFind(type);
    if (handler == m_handlers.constEnd()) {
        junk(client, QStringLiteral("ignored a frame of unknown type \"%1\"").arg(type.left(64)));
        return;
    }
    const QJsonValue data = frame.value(QLatin1String("data"));
    const FrameHandler run = *handler;  // a handler may register others
    const QString previousType = std::exchange(m_currentType, type);
    try {
        atomically([&] { run(*this, client, data.isObject() ? data.toObject() : QJsonObject{}); });
    } catch (const std::exception &e) {
        logLine(QStringLiteral("handler for \"%1\" failed: %2").arg(type, QString::fromUtf8(e.what())));
    }
    m_currentType = previousType;
}

}  // namespace devserver
