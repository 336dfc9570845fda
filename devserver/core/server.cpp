#include "core/server.h"

#include "core/http_gate.h"
#include "core/store.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QTextStream>
#include <QWebSocket>
#include <QWebSocketServer>

#include <openssl/crypto.h>
#include <openssl/rand.h>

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
      m_server(new QWebSocketServer(QStringLiteral("quelto-devserver"), QWebSocketServer::NonSecureMode, this)),
      m_data(std::make_unique<Store>())
{
    connect(m_server, &QWebSocketServer::newConnection, this, &Server::acceptConnection);
    installFeatures(*this);
}

Server::~Server()
{
    for (auto &client : m_clients) {
        client->socket->disconnect(this);
        client->socket->abort();
    }
}

bool Server::listen(quint16 port, quint16 httpPort)
{
    if (!m_server->listen(QHostAddress::LocalHost, port))
        return false;
    if (m_http && m_httpPort == 0) {
        auto *gate = new HttpGate(httpLimits, m_httpGatePolicy, this);
        if (!gate->listen(QHostAddress::LocalHost, httpPort)) {
            delete gate;
            m_server->close();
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
    m_server->close();
    // Each connection's disconnected signal runs the features' hooks and removes it.
    const auto clients = m_clients.values();
    for (const auto &client : clients)
        client->socket->abort();
}

bool Server::isListening() const
{
    return m_server->isListening();
}

QHttpServer &Server::http()
{
    if (!m_http)
        m_http = new QHttpServer(this);
    return *m_http;
}

quint16 Server::mediaPort() const
{
    return m_httpPort;
}

quint16 Server::port() const
{
    return m_server->serverPort();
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

void Server::sendNow(Client &client, const QString &frame)
{
    if (client.dropping)
        return;
    client.socket->sendTextMessage(frame);
    if (client.socket->bytesToWrite() > limits.maxSendQueueBytes) {
        // It does not read what it is sent: drop it rather than hold ever more for it. The close
        // waits for the event loop, as callers may be walking the list of connections.
        client.dropping = true;
        logLine(QStringLiteral("dropped a connection that does not read (%1 bytes waiting)")
                    .arg(client.socket->bytesToWrite()));
        QMetaObject::invokeMethod(client.socket, &QWebSocket::abort, Qt::QueuedConnection);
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

void Server::acceptConnection()
{
    while (QWebSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        if (socket->requestUrl().path() != QLatin1String("/ws")) {
            logLine(QStringLiteral("refused connection to path %1").arg(socket->requestUrl().path()));
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unknown path"));
            socket->deleteLater();
            continue;
        }
        // Qt refuses (and closes on) a frame or message past these before reading its payload.
        socket->setMaxAllowedIncomingFrameSize(static_cast<quint64>(limits.maxMessageBytes));
        socket->setMaxAllowedIncomingMessageSize(static_cast<quint64>(limits.maxMessageBytesBeforeSignIn));
        auto client = std::make_shared<Client>();
        client->id = m_nextClientId++;
        client->socket = socket;
        m_clients.insert(client->id, client);
        const quint64 id = client->id;
        connect(socket, &QWebSocket::textMessageReceived, this, [this, id](const QString &text) {
            // Hold a reference: a handler may close the connection while it runs.
            auto found = m_clients.value(id);
            if (found)
                handleText(*found, text);
        });
        connect(socket, &QWebSocket::disconnected, this, [this, id, socket]() {
            auto found = m_clients.take(id);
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
    }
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

void Server::handleText(Client &client, const QString &text)
{
    if (client.hashesInFlight > 0 && !text.contains(QLatin1String("\"login\"")) && !text.contains(QLatin1String("\"register\""))) {
        constexpr int maxHeldFrames = 64;
        if (client.heldFrames.size() < maxHeldFrames)
            client.heldFrames.append(text);
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        logLine(QStringLiteral("ignored a frame that is not a JSON object (%1 bytes)").arg(text.size()));
        return;
    }
    const QJsonObject frame = document.object();
    const QString type = frame.value(QLatin1String("type")).toString();
    const auto handler = m_handlers.constFind(type);
    if (handler == m_handlers.constEnd()) {
        logLine(QStringLiteral("ignored a frame of unknown type \"%1\"").arg(type.left(64)));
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
