#include "core/http_gate.h"

#include <QDateTime>
#include <QTcpSocket>
#include <QTextStream>

#include <algorithm>

#include <sys/socket.h>
#include <sys/types.h>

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

namespace {

// What the gate reads from a client at a time, holds of a request head at most beyond its bound,
// and lets wait to be written on either side before it reads more.
constexpr qint64 kReadChunk = 64 * 1024;
constexpr qint64 kMaxWaitingToWrite = 1024 * 1024;

// The status and framing of an answer head from the HTTP server behind: how many body bytes
// follow it (-2: until it closes).
qint64 answerLength(const QByteArray &head, bool headOnly, int &status)
{
    HttpRequestHead parsed;
    const qsizetype lineEnd = head.indexOf('\n');
    const QList<QByteArray> statusLine = head.left(lineEnd < 0 ? head.size() : lineEnd).trimmed().split(' ');
    status = statusLine.size() >= 2 ? statusLine[1].toInt() : 0;
    if (headOnly || status == 204 || status == 304 || (status >= 100 && status < 200))
        return 0;
    for (const QByteArray &line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare("content-length", Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed().toLongLong();
    }
    return -2;
}

}  // namespace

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
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        // Out of descriptors: the newcomer hears so and goes.
        logLine(QStringLiteral("media port: no descriptor left for a new connection"));
        socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: 27\r\n"
                      "Connection: close\r\n\r\n{\"error\":\"server is full\"}\n");
        socket->disconnectFromHost();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        return;
    }
    auto *inner = new QTcpSocket(this);
    auto *far = new QTcpSocket(this);
    if (!inner->setSocketDescriptor(pair[0]) || !far->setSocketDescriptor(pair[1])) {
        delete inner;
        delete far;
        delete socket;
        return;
    }
    if (m_connections.size() >= m_limits.maxConnections)
        makeRoom();
    // Qt reads no more of a client than this ahead of the gate, so what waits is held by the kernel.
    socket->setReadBufferSize(kReadChunk);
    inner->setReadBufferSize(kReadChunk);
    Connection connection;
    connection.socket = socket;
    connection.inner = inner;
    connection.lastActivity = now();
    m_connections.insert(socket, connection);
    m_clientOfInner.insert(inner, socket);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readClient(socket); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket, inner] {
        if (auto it = m_connections.find(socket); it != m_connections.end()) {
            it->lastActivity = now();
            halfCloseOnceWritten(*it);
            readAnswer(inner);
        }
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
    connect(inner, &QTcpSocket::readyRead, this, [this, inner] { readAnswer(inner); });
    connect(inner, &QTcpSocket::bytesWritten, this, [this, socket] {
        if (auto it = m_connections.find(socket); it != m_connections.end())
            pump(*it);
    });
    connect(inner, &QTcpSocket::disconnected, this, [this, inner] { onInnerClosed(inner); });
    addPendingConnection(far);
}

void HttpGate::readClient(QTcpSocket *socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    it->lastActivity = now();
    pump(*it);
}

void HttpGate::pump(Connection &connection)
{
    QTcpSocket *socket = connection.socket;
    for (;;) {
        switch (connection.phase) {
        case Phase::Refused:
            // Answered already; nothing more is passed on. The rest of the refused body is read
            // and dropped, and the connection closed once it is all in.
            while (socket->bytesAvailable() > 0 && connection.drainLeft > 0)
                connection.drainLeft -= socket->read(std::min(connection.drainLeft, kReadChunk)).size();
            if (connection.drainLeft <= 0)
                socket->disconnectFromHost();
            return;
        case Phase::Answer:
        case Phase::Closing:
            // The next request stays unread until this one is answered.
            return;
        case Phase::Body:
            passBody(connection);
            if (connection.phase == Phase::Body)
                return;
            continue;
        case Phase::Head:
            break;
        }
        // A head: read up to its bound (and a little past, to see where it ends), no further.
        const qint64 room = m_limits.maxHeadBytes + 4 - connection.pending.size();
        if (room > 0 && socket->bytesAvailable() > 0)
            connection.pending += socket->read(room);
        noteHeld(connection);
        if (connection.pending.isEmpty())
            return;
        if (connection.requestStarted < 0)
            connection.requestStarted = now();
        qsizetype terminator = 0;
        const qsizetype end = headEnd(connection.pending, 0, terminator);
        if (end < 0 || end > m_limits.maxHeadBytes) {
            if (end >= 0 || connection.pending.size() > m_limits.maxHeadBytes)
                refuse(connection, {431, R"({"error":"request head too large"})"});
            return;
        }
        const QByteArray head = connection.pending.left(end);
        if (!checkHead(connection, head, connection.pending.size() - (end + terminator)))
            continue;
        // Passed on exactly as it came; what came after it stays for the body or the next request.
        connection.inner->write(connection.pending.left(end + terminator));
        connection.pending.remove(0, end + terminator);
        ++m_requestsPassedOn;
        connection.phase = connection.bodyLeft > 0 ? Phase::Body : Phase::Answer;
    }
}

void HttpGate::passBody(Connection &connection)
{
    // First what came with the head, then the socket's, never more than the head announced.
    const qint64 fromPending = std::min<qint64>(connection.bodyLeft, connection.pending.size());
    if (fromPending > 0) {
        connection.inner->write(connection.pending.left(fromPending));
        connection.pending.remove(0, fromPending);
        connection.bodyLeft -= fromPending;
    }
    while (connection.bodyLeft > 0 && connection.socket->bytesAvailable() > 0
           && connection.inner->bytesToWrite() < kMaxWaitingToWrite) {
        const QByteArray piece = connection.socket->read(std::min(connection.bodyLeft, kReadChunk));
        connection.bodyLeft -= piece.size();
        connection.inner->write(piece);
    }
    if (connection.bodyLeft == 0)
        connection.phase = Phase::Answer;
}

HttpGate::Connection *HttpGate::connectionOfInner(QTcpSocket *inner)
{
    const auto client = m_clientOfInner.constFind(inner);
    if (client == m_clientOfInner.constEnd())
        return nullptr;
    auto it = m_connections.find(*client);
    return it == m_connections.end() ? nullptr : &*it;
}

void HttpGate::readAnswer(QTcpSocket *inner)
{
    Connection *found = connectionOfInner(inner);
    if (!found)
        return;
    Connection &connection = *found;
    // A client that does not take its answer is not given more than this to hold for it.
    while (inner->bytesAvailable() > 0 && connection.socket->bytesToWrite() < kMaxWaitingToWrite) {
        takeAnswer(connection, inner->read(kReadChunk));
        if (m_connections.find(connection.socket) == m_connections.end())
            return;
    }
}

void HttpGate::takeAnswer(Connection &connection, const QByteArray &bytes)
{
    connection.lastActivity = now();
    if (connection.phase != Phase::Answer && connection.phase != Phase::Closing) {
        // Nothing was asked: bytes past the end of an answer are not the client's to read.
        logLine(QStringLiteral("media port: dropped %1 bytes the HTTP server wrote past its answer").arg(bytes.size()));
        return;
    }
    connection.socket->write(bytes);
    if (connection.phase == Phase::Closing)
        return;
    qsizetype at = 0;
    while (at < bytes.size()) {
        if (connection.answerLeft == -2)
            return;  // until the HTTP server closes
        if (connection.answerLeft >= 0) {
            const qint64 taken = std::min<qint64>(connection.answerLeft, bytes.size() - at);
            connection.answerLeft -= taken;
            at += taken;
            if (connection.answerLeft == 0) {
                answered(connection);
                return;
            }
            continue;
        }
        const qsizetype searchFrom = std::max<qsizetype>(0, connection.answerHead.size() - 3);
        connection.answerHead += bytes.mid(at);
        qsizetype terminator = 0;
        const qsizetype end = headEnd(connection.answerHead, searchFrom, terminator);
        if (end < 0)
            return;
        const qsizetype afterHead = end + terminator;
        // What of these bytes came after the head.
        at = bytes.size() - (connection.answerHead.size() - afterHead);
        int status = 0;
        const qint64 length = answerLength(connection.answerHead.left(end), connection.headOnly, status);
        connection.answerHead.clear();
        if (status >= 100 && status < 200)
            continue;  // an interim answer: the real one follows
        connection.answerLeft = length;
        if (length == 0) {
            answered(connection);
            return;
        }
    }
}

void HttpGate::answered(Connection &connection)
{
    release(connection);
    connection.answerLeft = -1;
    connection.answerHead.clear();
    connection.phase = Phase::Head;
    connection.requestStarted = -1;
    connection.drainLeft = 0;
    // The next request, when one is waiting already.
    const QTcpSocket *socket = connection.socket;
    QMetaObject::invokeMethod(this, [this, socket] {
        if (auto it = m_connections.find(const_cast<QTcpSocket *>(socket)); it != m_connections.end())
            pump(*it);
    }, Qt::QueuedConnection);
}

void HttpGate::onInnerClosed(QTcpSocket *inner)
{
    Connection *connection = connectionOfInner(inner);
    if (!connection)
        return;
    // The HTTP server ended the connection: what it wrote goes out, then the client's ends too.
    connection->phase = Phase::Closing;
    QTcpSocket *socket = connection->socket;
    const QByteArray rest = inner->readAll();
    if (!rest.isEmpty())
        socket->write(rest);
    release(*connection);
    socket->disconnectFromHost();
}

bool HttpGate::checkHead(Connection &connection, const QByteArray &headBytes, qint64 bodyBytesHere)
{
    connection.drainLeft = 0;
    HttpRequestHead head;
    if (!parseHead(headBytes, head)) {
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
    connection.drainLeft = std::min(std::max<qint64>(0, head.contentLength - bodyBytesHere), m_limits.maxDrainBytes);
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
    connection.headOnly = head.method == "HEAD";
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

void HttpGate::noteHeld(const Connection &connection)
{
    m_mostHeld = std::max<qint64>(m_mostHeld, connection.pending.size());
}

void HttpGate::forget(QTcpSocket *socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    release(*it);
    QTcpSocket *inner = it->inner;
    m_clientOfInner.remove(inner);
    m_connections.erase(it);
    // The HTTP server's end hears the close and lets its side go.
    inner->abort();
    inner->deleteLater();
}

void HttpGate::drop(QTcpSocket *socket)
{
    forget(socket);
    socket->deleteLater();
}

void HttpGate::refuse(Connection &connection, const HttpRefusal &refusal)
{
    QTcpSocket *socket = connection.socket;
    connection.phase = Phase::Refused;
    connection.pending.clear();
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
        socket->deleteLater();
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
    socket->deleteLater();
}

}  // namespace devserver
