/*
 * Serves a response body without end, to see how a client copes and when it hangs up. Each socket
 * collects its request until the blank line, then gets either a 404 or the headers and a first
 * chunk. From there bytesWritten drives the stream, with each refill queued as the previous data
 * drains. Per-socket state lives in dynamic properties, and the public counters let a test follow
 * progress.
 */
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace quelto::test {

// An HTTP server on 127.0.0.1 whose answer never ends: 200 without a length, then bytes as fast
// as the client takes them, until the client hangs up. A request whose first line contains
// `refusedPath` is answered 404 instead.
class EndlessHttpServer {
public:
    EndlessHttpServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            // One newConnection signal can stand for several waiting connections, so the queue is
            // emptied.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++connections;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
                QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] {
                    // Refilling below one chunk bounds the queue to less than 128 KiB however
                    // slowly the client reads. The "endless" check keeps a 404 from being followed
                    // by body bytes.
                    if (socket->property("endless").toBool() && socket->bytesToWrite() < kChunk)
                        more(socket);
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                    ++hungUp;
                    // The socket is still emitting its signal here, so deletion is put off to the
                    // event loop.
                    socket->deleteLater();
                });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }

    QByteArray refusedPath = "never";
    // Bytes handed to the sockets, which can be more than the client has received.
    qint64 sent = 0;
    int connections = 0;
    int hungUp = 0;

private:
    static constexpr qint64 kChunk = 64 * 1024;

    void answer(QTcpSocket *socket)
    {
        if (socket->property("answered").toBool()) {
            socket->readAll();
            return;
        }
        // A request may arrive in pieces: "GET /a HT" is kept in the property and joined with the
        // next read.
        QByteArray request = socket->property("request").toByteArray() + socket->readAll();
        if (!request.contains("\r\n\r\n")) {
            socket->setProperty("request", request);
            return;
        }
        socket->setProperty("answered", true);
        if (request.left(request.indexOf("\r\n")).contains(refusedPath)) {
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        socket->setProperty("endless", true);
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nConnection: close\r\n\r\n");
        more(socket);
    }
    void more(QTcpSocket *socket)
    {
        // Writing stops once the client has begun to disconnect, and sent then stays put.
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
        socket->write(QByteArray(kChunk, 'v'));
        sent += kChunk;
    }

    // Declared last, so it and the sockets it owns go away while the counters their handlers touch
    // still exist.
    QTcpServer m_server;
};

}  // namespace quelto::test
