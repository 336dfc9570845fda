#pragma once

#include "core/server.h"

#include <QHash>
#include <QSet>
#include <QTcpServer>
#include <QTimer>

class QTcpSocket;

namespace devserver {

// The listening socket of the HTTP port. The HTTP server behind never sees a client's socket: for
// each connection the gate makes a socket pair, hands one end to the HTTP server and reads the
// client alone. Each request is read once, here: its head is checked by the policy before any of
// its body is read (an unauthorised or oversized upload is refused without buffering it), and only
// then are the head's bytes, and exactly as many body bytes as it announced, passed on. The next
// request of a connection is read only once the answer to the one before has come back in full,
// so requests sent one behind the other reach the HTTP server one at a time, each as it was
// checked. Connections that sit idle, send a head too slowly or take too long over a request are
// closed. When every slot is taken, the connection idle the longest makes room for a new one.
class HttpGate : public QTcpServer {
    Q_OBJECT
public:
    HttpGate(const HttpLimits &limits, HttpGatePolicy policy, QSet<QByteArray> bodyRoutes, QObject *parent = nullptr);

    int connectionCount() const { return static_cast<int>(m_connections.size()); }
    // Bytes of the bodies being received now, as their heads announced them.
    qint64 bodyBytesInFlight() const { return m_bodyBytesInFlight; }
    // Requests passed on to the HTTP server since the gate started.
    qint64 requestsPassedOn() const { return m_requestsPassedOn; }
    // The most bytes of one connection the gate has held at once, read from its client and not yet
    // passed on or dropped.
    qint64 mostHeld() const { return m_mostHeld; }
    // Descriptors one connection takes: its socket and the pair.
    static constexpr int descriptorsPerConnection = 3;
    // Changes the bound on connections held at once (the server fits it to its descriptors).
    void setMaxConnections(int count) { m_limits.maxConnections = count; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    enum class Phase { Head, Body, Answer, Refused, Closing };
    struct Connection {
        QTcpSocket *socket = nullptr;  // the client's
        QTcpSocket *inner = nullptr;   // the gate's end of the pair; the HTTP server has the other
        Phase phase = Phase::Head;
        QByteArray pending;  // read from the client, not yet passed on: part of a head at most
        bool headOnly = false;
        qint64 bodyLeft = 0;
        qint64 lastActivity = 0;
        qint64 requestStarted = -1;  // when the first byte of the current request arrived
        qint64 bodyReserved = 0;     // of m_bodyBytesInFlight, for the body being received
        qint64 drainLeft = 0;        // of a refused request's body, still to be read and dropped
        qint64 refusedAt = 0;
        bool halfClosePending = false;  // the answer to a refusal still being written
        // The answer coming back: its head so far, then how much of its body is still to pass
        // (-1 while its head is incomplete, -2 when it runs until the HTTP server closes).
        QByteArray answerHead;
        qint64 answerLeft = -1;
    };

    void readClient(QTcpSocket *socket);
    // The connection whose gate end `inner` is; null once it is gone.
    Connection *connectionOfInner(QTcpSocket *inner);
    void readAnswer(QTcpSocket *socket);
    void onInnerClosed(QTcpSocket *socket);
    // Handles what the client sent, as far as the phase allows.
    void pump(Connection &connection);
    // False when the head is refused (and answered). `bodyBytesHere` came right behind it.
    bool checkHead(Connection &connection, const QByteArray &head, qint64 bodyBytesHere);
    void passBody(Connection &connection);
    void takeAnswer(Connection &connection, const QByteArray &bytes);
    void answered(Connection &connection);
    void refuse(Connection &connection, const HttpRefusal &refusal);
    void release(Connection &connection);
    void noteHeld(const Connection &connection);
    // Ends the sending side of a refused connection once its answer is written.
    void halfCloseOnceWritten(Connection &connection);
    void forget(QTcpSocket *socket);
    void drop(QTcpSocket *socket);
    void sweep();
    void makeRoom();
    qint64 now() const;

    HttpLimits m_limits;
    HttpGatePolicy m_policy;
    QSet<QByteArray> m_bodyRoutes;  // "METHOD /path"
    qint64 m_bodyBytesInFlight = 0;
    qint64 m_requestsPassedOn = 0;
    qint64 m_mostHeld = 0;
    QHash<QTcpSocket *, Connection> m_connections;
    QHash<QTcpSocket *, QTcpSocket *> m_clientOfInner;
    QTimer m_sweep;
};

}  // namespace devserver
