#pragma once

#include "core/server.h"

#include <QHash>
#include <QSet>
#include <QTcpServer>
#include <QTimer>

class QTcpSocket;

namespace devserver {

// The listening socket of the HTTP port. It hands every connection to the HTTP server but watches
// what arrives first: each request head is checked by the policy before any of its body is read
// (an unauthorised or oversized upload is refused without buffering it), and connections that sit
// idle, send a head too slowly or take too long over a request are closed. When every slot is
// taken, the connection idle the longest makes room for a new one.
//
// It reads along without consuming: its slot on readyRead runs before the HTTP server's (it was
// connected first), and the HTTP server reads everything available each time, so the bytes
// available to this slot are the ones that just arrived.
class HttpGate : public QTcpServer {
    Q_OBJECT
public:
    HttpGate(const HttpLimits &limits, HttpGatePolicy policy, QSet<QByteArray> bodyRoutes, QObject *parent = nullptr);

    int connectionCount() const { return static_cast<int>(m_connections.size()); }
    // Bytes of the bodies being received now, as their heads announced them.
    qint64 bodyBytesInFlight() const { return m_bodyBytesInFlight; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    enum class Phase { Head, Body, Refused };
    struct Connection {
        QTcpSocket *socket = nullptr;
        Phase phase = Phase::Head;
        QByteArray head;
        qint64 bodyLeft = 0;
        qint64 lastActivity = 0;
        qint64 requestStarted = -1;  // when the first byte of the current request arrived
        qint64 bodyReserved = 0;     // of m_bodyBytesInFlight, for the body being received
        qint64 drainLeft = 0;        // of a refused request's body, still to be read and dropped
        qint64 refusedAt = 0;
        bool halfClosePending = false;  // the answer to a refusal still being written
    };

    void onReadyRead(QTcpSocket *socket);
    void consume(Connection &connection, QByteArray fresh);
    // False when the head is refused (and answered).
    // `bodyBytesHere` of its body came with the head.
    bool checkHead(Connection &connection, qint64 bodyBytesHere);
    void refuse(Connection &connection, const HttpRefusal &refusal);
    void release(Connection &connection);
    // Ends the sending side of a refused connection once its answer is written.
    void halfCloseOnceWritten(Connection &connection);
    void forget(QTcpSocket *socket);
    void sweep();
    void makeRoom();
    qint64 now() const;

    HttpLimits m_limits;
    HttpGatePolicy m_policy;
    QSet<QByteArray> m_bodyRoutes;  // "METHOD /path"
    qint64 m_bodyBytesInFlight = 0;
    QHash<QTcpSocket *, Connection> m_connections;
    QTimer m_sweep;
};

}  // namespace devserver
