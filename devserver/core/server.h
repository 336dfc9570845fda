#pragma once

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QList>
#include <QPair>

#include <functional>
#include <optional>
#include <memory>
#include <vector>

namespace devserver {
class Server;
}

class QHttpServer;
class QTcpServer;
class QTcpSocket;
namespace devserver {
class HttpGate;
}
class QThreadPool;
class QWebSocket;
class QWebSocketServer;

namespace devserver {

// One WebSocket connection. `user` is set by the sign-in feature once the client has signed in;
// relayed frames take their sender from here, never from what the client wrote.
struct Client {
    quint64 id = 0;
    QWebSocket *socket = nullptr;
    QString user;
    // The peer's address, as the limits per address count it.
    QString address = {};
    // Set once the connection is being dropped (its send queue overflowed): nothing more is sent.
    bool dropping = false;
    // What waited to be sent to it when last looked at (its share of Server::queuedBytesTotal()).
    qint64 queued = 0;
    // Password hashes computed for this connection on the worker pool and not answered yet.
    int hashesInFlight = 0;
    // Wrong passwords given on this connection since its last sign-in, the time (ms of the
    // server's steady clock) before which it may not try again, and its registrations.
    int failedSignIns = 0;
    qint64 signInBlockedUntilMs = 0;
    // The names (lower-cased) this connection has signed in as: a known place of each.
    QSet<QString> signedInNames = {};
    // A refused sign-in attempt whose answer waits (see the sign-in feature).
    bool refusalPending = false;
    int registrations = 0;
    // Frames that came while a sign-in was being checked, handled once it is answered, in order
    // (a client may send its first requests right behind "login").
    QStringList heldFrames = {};
    // Work that finishes later (a password hash) holds a weak reference to this and answers only
    // while the connection still exists.
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    // A backlog being sent a piece at a time (see Server::sendPaced); empty when there is none.
    std::function<bool(Server &, Client &)> backlog = {};
    // A large frame of this connection is being parsed off the event loop; the frames that came
    // after it wait here, in order.
    bool parsing = false;
    QStringList arriving = {};
    qint64 arrivingBytes = 0;
    // Before sign-in: what its allowance of frames and bytes has left, and when it was last filled.
    double framesLeft = -1;  // -1: full
    double bytesLeft = -1;
    qint64 allowanceMs = 0;
    // Frames that were no JSON object or of no known type; only the first is logged.
    int junkFrames = 0;
};

// Bounds on what one WebSocket connection may cost the server. Frames are small JSON objects: an
// avatar (4 MiB, sent as Base64) is the largest thing a signed-in client sends; before sign-in
// only "register" and "login" make sense, but a client may already send what it queued while
// offline (a message of up to 20 000 characters), so that bound leaves room for one.
struct ConnectionLimits {
    static constexpr qint64 defaultMaxMessageBytes = 8LL * 1024 * 1024;
    static constexpr qint64 defaultMaxMessageBytesBeforeSignIn = 1LL * 1024 * 1024;
    static constexpr qint64 defaultMaxSendQueueBytes = 32LL * 1024 * 1024;

    qint64 maxMessageBytes = defaultMaxMessageBytes;
    qint64 maxMessageBytesBeforeSignIn = defaultMaxMessageBytesBeforeSignIn;
    // A client that does not read what is sent to it is dropped once this much waits for it; and
    // once what waits for all of them passes the total, the one with the most waiting is dropped
    // first, until it is below again.
    qint64 maxSendQueueBytes = defaultMaxSendQueueBytes;
    qint64 maxSendQueueBytesTotal = 16 * defaultMaxSendQueueBytes;
    // WebSocket connections held at once, in all and from one address; one more is closed at once.
    int maxConnections = 2000;
    int maxConnectionsPerAddress = 200;
    // Connections not signed in yet: at most this many at once (one more makes room by closing
    // the one that came first), and each is closed once it has been open this long without signing in.
    int maxUnsignedConnections = 1000;
    // TCP connections on the WebSocket port whose upgrade has not finished: at most this many (one
    // more makes room by closing the one that came first).
    int maxUnfinishedUpgrades = 1000;
    int signInTimeoutMs = 30'000;
    // A frame at least this large is parsed on a worker thread, so that the event loop goes on
    // answering others meanwhile; the connection's later frames wait for it, in order.
    qint64 parseOffLoopBytes = 64LL * 1024;
    // What may wait behind a frame being parsed; a connection past it is closed.
    qint64 maxArrivingBytes = 4 * defaultMaxMessageBytes;
    // Before sign-in, frames of this many bytes (UTF-8) are parsed off the loop already, and a
    // connection has an allowance of frames and bytes: a burst of this many, then this many a
    // second; one past it is closed.
    qint64 parseOffLoopBytesBeforeSignIn = 4 * 1024;
    int framesBurstBeforeSignIn = 256;
    int framesPerSecondBeforeSignIn = 32;
    qint64 bytesBurstBeforeSignIn = defaultMaxMessageBytesBeforeSignIn;
    qint64 bytesPerSecondBeforeSignIn = 256 * 1024;
};

// Bounds on the HTTP (media) port: how many connections it holds, and how long a connection may
// sit idle, take to send a request head, or take for a whole request.
struct HttpLimits {
    int maxConnections = 256;
    int maxHeadBytes = 16 * 1024;
    int headTimeoutMs = 10'000;
    int idleTimeoutMs = 30'000;
    int requestTimeoutMs = 120'000;
    // What the bodies being received at once may add up to (the HTTP server holds each whole until
    // it is handled); a request whose body would pass it is refused from its head with 503.
    qint64 maxBufferedBodyBytes = 256LL * 1024 * 1024;
    // A refused request's body is read and dropped, up to this much and for at most this long,
    // before its connection closes, so that its client reads the answer rather than a reset.
    qint64 maxDrainBytes = 64LL * 1024 * 1024;
    int drainTimeoutMs = 10'000;
};

// The head of an HTTP request as it arrived, before any of its body was read.
// Only heads in their plain form get this far: an upper-case method, a target that starts with
// "/" and has no percent-encoding, dot segment or empty segment in its path, header fields that
// are not folded, and at most one Content-Length of digits only.
struct HttpRequestHead {
    QByteArray method;
    QByteArray path;  // with the query
    QList<QPair<QByteArray, QByteArray>> headers;
    qint64 contentLength = 0;

    QByteArray header(const QByteArray &name) const;
};

// An answer given instead of reading a request's body.
struct HttpRefusal {
    int status = 400;
    QByteArray body;
    QByteArray contentType = "application/json";
};
using HttpGatePolicy = std::function<std::optional<HttpRefusal>(const HttpRequestHead &)>;

class Store;

class Server;
using FrameHandler = std::function<void(Server &, Client &, const QJsonObject &data)>;
using ClientHook = std::function<void(Server &, Client &)>;

// The stand-in messaging server: WebSocket frames {"type":…,"data":{…}} on 127.0.0.1, path "/ws".
// Each feature file adds the handlers of its frame types when a server is created.
class Server : public QObject {
    Q_OBJECT
public:
    explicit Server(QObject *parent = nullptr);
    ~Server() override;

    // Listens on 127.0.0.1; port 0 picks a free one. When a feature has asked for http(), the HTTP
    // endpoint listens too, on `httpPort` (0: a free one). Returns false when a port is taken.
    bool listen(quint16 port, quint16 httpPort = 0);
    quint16 port() const;
    QString url() const;
    // Stops listening and drops every connection at once, as a server that goes down would; the
    // state of the features stays, so listen() on the same port brings the same server back.
    void close();
    bool isListening() const;

    // The HTTP endpoint (media files) on its own port, beside the WebSocket one. Features register
    // their routes on it while they are installed; it is created on first use.
    QHttpServer &http();
    // The port of the HTTP endpoint; 0 before listen() or when no feature uses HTTP. The sign-in
    // reply hands it to the client as "mediaPort".
    quint16 mediaPort() const;
    // The gate in front of the HTTP endpoint, once it listens (its counters are for tests).
    const HttpGate *httpGate() const;

    // Registration, used by the features. A second handler for a type replaces the first.
    void on(const QString &type, FrameHandler handler);
    // The handler of a type (empty when none), so that a test can wrap it.
    FrameHandler handler(const QString &type) const { return m_handlers.value(type); }
    void onConnected(ClientHook hook);
    void onDisconnected(ClientHook hook);
    // Runs once data() has been opened, after every feature is installed: features read back what
    // they kept there (and may wrap each other's handlers to keep more).
    void onDataOpened(std::function<void(Server &)> hook);

    // Keeps the features' lasting state (accounts, key bundles, contacts, undelivered messages,
    // groups, settings) in an SQLite file; without it everything lives in memory only. Call before
    // listen().
    bool openData(const QString &path, QString *error = nullptr);
    // The lasting store; writes to it do nothing while no file is open.
    Store &data() { return *m_data; }

    // Every request on the HTTP port passes this check once its head has arrived, before its
    // body is read; a refusal is answered at once and the connection closed.
    void setHttpGate(HttpGatePolicy policy) { m_httpGatePolicy = std::move(policy); }
    // A request may carry a body only to a route named here (the path without its query); any
    // other request that announces one is refused from its head. Call before listen().
    void acceptBodiesAt(const QByteArray &method, const QByteArray &path) { m_bodyRoutes.insert(method + ' ' + path); }

    // Set before listen().
    ConnectionLimits limits;
    HttpLimits httpLimits;

    void send(Client &client, const QString &type, const QJsonObject &data = {});
    // Sends one frame to each of `targets`, encoded once.
    void sendToEach(const std::vector<Client *> &targets, const QString &type, const QJsonObject &data = {});
    // Sends a backlog without ever holding more of it for the connection than half its send limit:
    // `next` sends one piece (one or a few frames) and returns false once nothing is left. It is
    // called at once while the queue is below that mark, and again each time the connection takes
    // some of what waits, so a client that reads gets all of it however long it is, and one that
    // does not read costs no more than that mark. A second call replaces the first one's backlog;
    // `next` itself must not call this.
    void sendPaced(Client &client, std::function<bool(Server &, Client &)> next);
    // Sends to every connection signed in as `user`; returns how many received it.
    int sendToUser(const QString &user, const QString &type, const QJsonObject &data = {});
    std::vector<Client *> clients();
    // The connection with that id, or null once it has gone.
    Client *client(quint64 id);
    // Called by the sign-in feature when a connection signs in: its frames may be larger now.
    void markSignedIn(Client &client, const QString &user);
    // What waits to be sent, over all connections, and how many were dropped for the total.
    qint64 queuedBytesTotal() const { return m_queuedTotal; }
    qint64 droppedForTotalQueue() const { return m_droppedForTotal; }
    // Frames ignored as junk, the log lines written for them (one per connection), and connections
    // closed for sending too much before signing in.
    qint64 junkFrames() const { return m_junkFrames; }
    qint64 junkLogLines() const { return m_junkLogLines; }
    qint64 closedForFloodBeforeSignIn() const { return m_closedForFlood; }

    // Per-feature state that lives as long as the server: one instance per type T.
    template <class T>
    T &state()
    {
        auto &slot = m_states[typeid(T).name()];
        if (!slot)
            slot = std::shared_ptr<void>(new T(), [](void *p) { delete static_cast<T *>(p); });
        return *static_cast<T *>(slot.get());
    }

    // Handles one text frame as if `client` had sent it (also used by the fuzz target).
    void handleText(Client &client, const QString &text);
    // Where large frames are parsed (see ConnectionLimits::parseOffLoopBytes).
    QThreadPool &parsePool() { return *m_parsePool; }
    // Runs `work` as one transaction of the data file: its writes last together or not at all,
    // and the frames it sends leave only once they have lasted (a crash in between loses both,
    // so nobody is told of a change the server forgot). When `work` throws, its writes are undone,
    // its frames dropped, and the exception passed on. A call inside another joins that one.
    void atomically(const std::function<void()> &work);
    // The type of the frame being handled, empty outside a handler.
    const QString &currentFrameType() const { return m_currentType; }
    // Handles the frames held back while a sign-in was checked.
    void releaseHeldFrames(Client &client);

private:
    void acceptConnection();
    // Closes a connection that has not signed in (in time, or to make room for a newcomer).
    void closeUnsigned(Client &client, const QString &why);
    void sendNow(Client &client, const QString &frame);
    // Takes the connection's waiting bytes into the total, and drops readers past the bounds.
    void noteQueued(Client &client);
    void drop(Client &client, const QString &why);
    void continueBacklog(quint64 clientId);
    // A frame as it came from the socket: parsed at once, or off the loop when large.
    void receive(quint64 clientId, const QString &text);
    void parseLater(quint64 clientId, const QString &text);
    void dispatch(Client &client, const QJsonDocument &document, QJsonParseError::ParseError error, qsizetype size);

    void acceptTcp();
    // Raises the descriptor limit as far as it goes and fits the bounds on connections to it.
    void fitToDescriptors();

    QTcpServer *m_tcp;
    QWebSocketServer *m_server;
    // TCP connections of the WebSocket port still open (upgraded or not), and those not upgraded
    // yet, in the order they came.
    int m_tcpOpen = 0;
    QList<QPair<QPointer<QTcpSocket>, quint16>> m_upgrading;
    QHttpServer *m_http = nullptr;
    QTcpServer *m_httpGate = nullptr;
    HttpGatePolicy m_httpGatePolicy;
    QSet<QByteArray> m_bodyRoutes;
    std::unique_ptr<Store> m_data;
    std::vector<std::function<void(Server &)>> m_dataHooks;
    quint16 m_httpPort = 0;
    quint64 m_nextClientId = 1;
    QHash<quint64, std::shared_ptr<Client>> m_clients;
    QHash<QString, int> m_connectionsByAddress;
    QHash<QString, FrameHandler> m_handlers;
    std::vector<ClientHook> m_connectedHooks;
    std::vector<ClientHook> m_disconnectedHooks;
    QHash<QByteArray, std::shared_ptr<void>> m_states;
    std::shared_ptr<QThreadPool> m_parsePool;
    // While atomically() runs: the frames waiting for its end, by connection id.
    bool m_holdingFrames = false;
    QList<QPair<quint64, QString>> m_heldOutgoing;
    QString m_currentType;
    qint64 m_queuedTotal = 0;
    qint64 m_junkFrames = 0;
    qint64 m_junkLogLines = 0;
    qint64 m_closedForFlood = 0;
    void junk(Client &client, const QString &what);
    // False (and the connection closed) when a frame before sign-in is past its allowance.
    bool allowBeforeSignIn(Client &client, qint64 bytes);
    qint64 m_droppedForTotal = 0;
};

// Bearer tokens of the media endpoint, one per user: the sign-in feature issues the token that its
// "login_success" reply carries as "mediaToken" (with Server::mediaPort() as "mediaPort"); the media
// feature accepts only tokens found here. Reached as server.state<MediaTokens>().
struct MediaTokens {
    // The user's token, made (random, 256 bits) on first use; the same token for every connection
    // of that user, so a second sign-in does not break the first one's downloads. Revoked when the
    // user's last connection signs out or closes.
    QString issue(const QString &user);
    // The user a token belongs to; empty for an unknown or empty token. Compares in constant time.
    QString userFor(const QString &token) const;
    void revoke(const QString &user);

    QHash<QString, QString> tokenByUser;
};

// Self-registration of feature files: each installs its handlers on every new server.
using FeatureInstaller = void (*)(Server &);
bool registerFeature(const char *name, FeatureInstaller installer);
void installFeatures(Server &server);

// Writes the outgoing frame with "type" first, as the real server does.
QByteArray encodeFrame(const QString &type, const QJsonObject &data);

}  // namespace devserver

#define DEVSERVER_FEATURE(name)                                                         \
    static void devserverInstall_##name(::devserver::Server &server);                   \
    [[maybe_unused]] static const bool devserverRegistered_##name =                     \
        ::devserver::registerFeature(#name, &devserverInstall_##name);                  \
    static void devserverInstall_##name(::devserver::Server &server)
