#include "core/http_gate.h"

#include <QDateTime>
#include <QTcpSocket>
#include <QTextStream>

#include <algorithm>

namespace devserver {
namespace {

void logLine(const QString &line)
{
    QTextStream(stderr) << line << Qt::endl;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 507: return "Insufficient Storage";
    default: return "Error";
    }
}

// The request line and header fields of a complete head (without its blank line); false when it
// is not a readable HTTP/1.x head.
bool parseHead(const QByteArray &head, HttpRequestHead &out)
{
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty())
        return false;
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1."))
        return false;
    out.method = requestLine[0];
    out.path = requestLine[1];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return false;
        out.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return true;
}

}  // namespace

QByteArray HttpRequestHead::header(const QByteArray &name) const
{
    for (const auto &entry : headers)
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return entry.second;
    return {};
}

HttpGate::HttpGate(const HttpLimits &limits, HttpGatePolicy policy, QObject *parent)
    : QTcpServer(parent), m_limits(limits), m_policy(std::move(policy))
{
    const int shortest = std::min({m_limits.headTimeoutMs, m_limits.idleTimeoutMs, m_limits.requestTimeoutMs});
    m_sweep.setInterval(std::clamp(shortest / 4, 10, 1000));
    connect(&m_sweep, &QTimer::timeout, this, &HttpGate::sweep);
    m_sweep.start();
}

qint64 HttpGate::now() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

void HttpGate::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    if (m_connections.size() >= m_limits.maxConnections)
        makeRoom();
    Connection connection;
    connection.socket = socket;
    connection.lastActivity = now();
    m_connections.insert(socket, connection);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
        if (auto it = m_connections.find(socket); it != m_connections.end())
            it->lastActivity = now();
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { m_connections.remove(socket); });
    connect(socket, &QObject::destroyed, this, [this, socket] { m_connections.remove(socket); });
    addPendingConnection(socket);
}

void HttpGate::onReadyRead(QTcpSocket *socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    Connection &connection = *it;
    connection.lastActivity = now();
    if (connection.phase == Phase::Refused) {
        socket->readAll();  // answered already; nothing more is read for the HTTP server
        return;
    }
    consume(connection, socket->peek(socket->bytesAvailable()));
}

void HttpGate::consume(Connection &connection, QByteArray fresh)
{
    while (!fresh.isEmpty()) {
        if (connection.requestStarted < 0)
            connection.requestStarted = now();
        if (connection.phase == Phase::Body) {
            const qint64 taken = std::min<qint64>(connection.bodyLeft, fresh.size());
            connection.bodyLeft -= taken;
            fresh.remove(0, taken);
            if (connection.bodyLeft == 0) {
                connection.phase = Phase::Head;
                connection.requestStarted = fresh.isEmpty() ? -1 : now();
            }
            continue;
        }
        // Head: look for its end in what came so far, keeping a few bytes of the last piece so a
        // blank line split across two reads is found.
        const qsizetype searchFrom = std::max<qsizetype>(0, connection.head.size() - 3);
        connection.head += fresh;
        fresh.clear();
        const qsizetype end = connection.head.indexOf("\r\n\r\n", searchFrom);
        if (end < 0) {
            if (connection.head.size() > m_limits.maxHeadBytes)
                refuse(connection, {431, R"({"error":"request head too large"})"});
            return;
        }
        if (end > m_limits.maxHeadBytes) {
            refuse(connection, {431, R"({"error":"request head too large"})"});
            return;
        }
        fresh = connection.head.mid(end + 4);
        connection.head.truncate(end);
        if (!checkHead(connection))
            return;
        connection.head.clear();
        connection.phase = connection.bodyLeft > 0 ? Phase::Body : Phase::Head;
        if (connection.phase == Phase::Head)
            connection.requestStarted = fresh.isEmpty() ? -1 : now();
    }
}

bool HttpGate::checkHead(Connection &connection)
{
    HttpRequestHead head;
    if (!parseHead(connection.head, head)) {
        refuse(connection, {400, R"({"error":"unreadable request"})"});
        return false;
    }
    // Only a declared length lets the gate know where the body ends: chunked bodies are refused.
    if (!head.header("transfer-encoding").isEmpty()) {
        refuse(connection, {411, R"({"error":"a Content-Length is required"})"});
        return false;
    }
    const QByteArray length = head.header("content-length");
    if (!length.isEmpty()) {
        bool ok = false;
        head.contentLength = length.toLongLong(&ok);
        if (!ok || head.contentLength < 0) {
            refuse(connection, {400, R"({"error":"unreadable Content-Length"})"});
            return false;
        }
    }
    if (m_policy) {
        if (const auto refusal = m_policy(head)) {
            refuse(connection, *refusal);
            return false;
        }
    }
    connection.bodyLeft = head.contentLength;
    return true;
}

void HttpGate::refuse(Connection &connection, const HttpRefusal &refusal)
{
    QTcpSocket *socket = connection.socket;
    connection.phase = Phase::Refused;
    connection.head.clear();
    socket->readAll();  // the HTTP server never sees this request
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(refusal.status) + ' ' + reasonPhrase(refusal.status) + "\r\n";
    answer += "Content-Type: " + refusal.contentType + "\r\n";
    answer += "Content-Length: " + QByteArray::number(refusal.body.size()) + "\r\n";
    answer += "Connection: close\r\n\r\n";
    answer += refusal.body;
    socket->write(answer);
    socket->disconnectFromHost();
}

void HttpGate::sweep()
{
    const qint64 t = now();
    QList<QTcpSocket *> expired;
    for (const Connection &connection : std::as_const(m_connections)) {
        const bool idle = t - connection.lastActivity > m_limits.idleTimeoutMs;
        const bool slowHead = connection.phase == Phase::Head && connection.requestStarted >= 0
            && t - connection.requestStarted > m_limits.headTimeoutMs;
        const bool slowRequest = connection.phase == Phase::Body && t - connection.requestStarted > m_limits.requestTimeoutMs;
        if (idle || slowHead || slowRequest)
            expired.append(connection.socket);
    }
    for (QTcpSocket *socket : expired) {
        m_connections.remove(socket);
        socket->abort();
    }
}

void HttpGate::makeRoom()
{
    auto oldest = std::min_element(m_connections.begin(), m_connections.end(),
                                   [](const Connection &a, const Connection &b) { return a.lastActivity < b.lastActivity; });
    if (oldest == m_connections.end())
        return;
    logLine(QStringLiteral("media port full: closed the connection idle the longest"));
    QTcpSocket *socket = oldest->socket;
    m_connections.erase(oldest);
    socket->abort();
}

}  // namespace devserver
