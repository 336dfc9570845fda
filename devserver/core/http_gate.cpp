#include "core/http_gate.h"

#include <QDateTime>
#include <QTcpSocket>
#include <QTextStream>

#include <algorithm>

#include <sys/socket.h>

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
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
    default: return "Error";
    }
}

// The request line and header fields of a complete head (without its blank line); false when it
// is not a readable HTTP/1.x head. A folded field (a line that goes on the one before, starting
// with a blank) is not read: it could hide a field from one reader and show it to another.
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
        if (lines[i].startsWith(' ') || lines[i].startsWith('\t'))
            return false;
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

// Where a head ends: its first empty line, whether its lines end in CR LF or in a bare LF (as the
// HTTP server behind reads them either way); -1 while there is none. `terminator` is the length of
// what separates the head from the body.
qsizetype headEnd(const QByteArray &head, qsizetype from, qsizetype &terminator)
{
    for (qsizetype i = head.indexOf('\n', from); i >= 0; i = head.indexOf('\n', i + 1)) {
        if (i + 1 < head.size() && head[i + 1] == '\n') {
            terminator = 2;
            return i;
        }
        if (i + 2 < head.size() && head[i + 1] == '\r' && head[i + 2] == '\n') {
            terminator = 3;
            return i;
        }
    }
    return -1;
}

// A method is upper-case letters; the routes answer only these.
bool knownMethod(const QByteArray &method)
{
    return method == "GET" || method == "HEAD" || method == "POST";
}

// The path of a target in origin form ("/a/b?query") that every reader takes the same way: no
// other form (absolute "http://host/...", "*"), no percent-encoding, backslash or fragment, and
// no empty, "." or ".." segment. Empty when the target is not like that.
QByteArray plainPath(const QByteArray &target)
{
    if (!target.startsWith('/'))
        return {};
    const qsizetype query = target.indexOf('?');
    const QByteArray path = query < 0 ? target : target.left(query);
    if (path.contains('%') || path.contains('\\') || target.contains('#'))
        return {};
    if (path == "/")
        return path;
    for (const QByteArray &segment : path.mid(1).split('/'))
        if (segment.isEmpty() || segment == "." || segment == "..")
            return {};
    return path;
}

// A Content-Length of digits only; -1 when it is anything else.
qint64 declaredLength(const QByteArray &value)
{
    if (value.isEmpty() || value.size() > 18)
        return -1;
    for (const char c : value)
        if (c < '0' || c > '9')
            return -1;
    return value.toLongLong();
}

}  // namespace

QByteArray HttpRequestHead::header(const QByteArray &name) const
{
    for (const auto &entry : headers)
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return entry.second;
    return {};
}

HttpGate::HttpGate(const HttpLimits &limits, HttpGatePolicy policy, QSet<QByteArray> bodyRoutes, QObject *parent)
    : QTcpServer(parent), m_limits(limits), m_policy(std::move(policy)), m_bodyRoutes(std::move(bodyRoutes))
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
        if (auto it = m_connections.find(socket); it != m_connections.end()) {
            it->lastActivity = now();
            halfCloseOnceWritten(*it);
        }
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
    connect(socket, &QObject::destroyed, this, [this, socket] { forget(socket); });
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
        // Answered already; nothing more is read for the HTTP server. The rest of the refused
        // body is dropped, and the connection closed once it is all in.
        connection.drainLeft -= socket->readAll().size();
        if (connection.drainLeft <= 0)
            socket->disconnectFromHost();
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
                // The HTTP server reads this last piece right after and handles the request.
                release(connection);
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
        qsizetype terminator = 0;
        const qsizetype end = headEnd(connection.head, searchFrom, terminator);
        connection.drainLeft = 0;
        if (end < 0) {
            if (connection.head.size() > m_limits.maxHeadBytes)
                refuse(connection, {431, R"({"error":"request head too large"})"});
            return;
        }
        if (end > m_limits.maxHeadBytes) {
            refuse(connection, {431, R"({"error":"request head too large"})"});
            return;
        }
        fresh = connection.head.mid(end + terminator);
        connection.head.truncate(end);
        if (!checkHead(connection, fresh.size()))
            return;
        connection.head.clear();
        connection.phase = connection.bodyLeft > 0 ? Phase::Body : Phase::Head;
        if (connection.phase == Phase::Head)
            connection.requestStarted = fresh.isEmpty() ? -1 : now();
    }
}

bool HttpGate::checkHead(Connection &connection, qint64 bodyBytesHere)
{
    connection.drainLeft = 0;
    HttpRequestHead head;
    if (!parseHead(connection.head, head)) {
        refuse(connection, {400, R"({"error":"unreadable request"})"});
        return false;
    }
    // The decision is taken on the request as the HTTP server behind will read it, so a head in
    // any but the plain form is refused rather than read one way here and another way there.
    if (!knownMethod(head.method)) {
        refuse(connection, {501, R"({"error":"unknown method"})"});
        return false;
    }
    const QByteArray path = plainPath(head.path);
    if (path.isEmpty()) {
        refuse(connection, {400, R"({"error":"request target not in its plain form"})"});
        return false;
    }
    // Only a declared length lets the gate know where the body ends: chunked bodies are refused.
    if (!head.header("transfer-encoding").isEmpty()) {
        refuse(connection, {411, R"({"error":"a Content-Length is required"})"});
        return false;
    }
    int lengths = 0;
    for (const auto &[name, value] : head.headers) {
        if (name.compare("content-length", Qt::CaseInsensitive) != 0)
            continue;
        head.contentLength = declaredLength(value);
        if (++lengths > 1 || head.contentLength < 0) {
            refuse(connection, {400, R"({"error":"unreadable Content-Length"})"});
            return false;
        }
    }
    // Should it be refused, the body its client is still sending is read and dropped first: a
    // connection closed with unread bytes is reset, and a reset can lose the answer before the
    // client reads it.
    connection.drainLeft = std::min(head.contentLength - bodyBytesHere, m_limits.maxDrainBytes);
    if (head.contentLength > 0 && !m_bodyRoutes.contains(head.method + ' ' + path)) {
        refuse(connection, {413, R"({"error":"this request takes no body"})"});
        return false;
    }
    if (m_policy) {
        if (const auto refusal = m_policy(head)) {
            refuse(connection, *refusal);
            return false;
        }
    }
    if (head.contentLength > 0 && m_bodyBytesInFlight + head.contentLength > m_limits.maxBufferedBodyBytes) {
        logLine(QStringLiteral("media port busy: refused a body that would pass the bound on bodies held at once"));
        refuse(connection, {503, R"({"error":"too many uploads at once, try again later"})"});
        return false;
    }
    connection.bodyLeft = head.contentLength;
    connection.bodyReserved = head.contentLength;
    m_bodyBytesInFlight += head.contentLength;
    return true;
}

void HttpGate::release(Connection &connection)
{
    m_bodyBytesInFlight -= connection.bodyReserved;
    connection.bodyReserved = 0;
}

void HttpGate::forget(QTcpSocket *socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    release(*it);
    m_connections.erase(it);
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
    connection.refusedAt = now();
    if (connection.drainLeft <= 0) {
        socket->disconnectFromHost();
        return;
    }
    // The body still to come is read and dropped; meanwhile the answer ends this side of the
    // connection, so a client that waits for the end of the answer, or sends no more, is not kept.
    connection.halfClosePending = true;
    socket->flush();
    halfCloseOnceWritten(connection);
}

void HttpGate::halfCloseOnceWritten(Connection &connection)
{
    if (!connection.halfClosePending || connection.socket->bytesToWrite() > 0)
        return;
    connection.halfClosePending = false;
    ::shutdown(static_cast<int>(connection.socket->socketDescriptor()), SHUT_WR);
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
        const bool slowDrain = connection.phase == Phase::Refused && t - connection.refusedAt > m_limits.drainTimeoutMs;
        if (idle || slowHead || slowRequest || slowDrain)
            expired.append(connection.socket);
    }
    for (QTcpSocket *socket : expired) {
        forget(socket);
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
    forget(socket);
    socket->abort();
}

}  // namespace devserver
