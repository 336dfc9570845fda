#pragma once

#include "support/wait_until.h"

#include <QByteArray>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTcpSocket>

#include <algorithm>
#include <functional>

namespace quelto::test {

// A WebSocket client written by hand over a plain TCP socket. It connects from the loopback
// address it is given (127.0.0.2 and up stand for other machines; the server listens on
// 127.0.0.1), and either reads and parses what it is sent or reads almost nothing: then its socket
// keeps only a few bytes in its buffer, so what the server sends piles up on the server.
struct RawClient {
    enum class Reading { frames, almostNothing };
    explicit RawClient(quint16 port, const QString &from = QStringLiteral("127.0.0.1"), Reading reading = Reading::frames)
        : reads(reading == Reading::frames)
    {
        if (!reads)
            socket.setReadBufferSize(256);
        QObject::connect(&socket, &QTcpSocket::connected, &socket, [this] {
            if (!reads)  // a small kernel buffer too, so the server's side fills soon
                socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
            socket.write("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        });
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] {
            if (upgraded && !reads)
                return;
            received += socket.readAll();
            if (!upgraded) {
                const qsizetype end = received.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                upgraded = received.startsWith("HTTP/1.1 101");
                refused = !upgraded;
                received.remove(0, end + 4);
                if (upgraded && onOpen)
                    onOpen();
            }
            if (reads)
                takeFrames();
        });
        socket.bind(QHostAddress(from));
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    }
    bool open()
    {
        return waitUntil([&] { return upgraded || refused; }) && upgraded;
    }
    // One masked text frame (a zero mask leaves the payload as it is).
    void sendFrame(const QByteArray &payload)
    {
        QByteArray frame;
        frame.append(char(0x81));
        if (payload.size() < 126) {
            frame.append(char(0x80 | payload.size()));
        } else {
            frame.append(char(0x80 | 126));
            frame.append(char((payload.size() >> 8) & 0xff));
            frame.append(char(payload.size() & 0xff));
        }
        frame.append(QByteArray(4, '\0'));
        frame.append(payload);
        socket.write(frame);
    }
    void send(const QString &type, const QJsonObject &data)
    {
        sendFrame(QJsonDocument(QJsonObject{{"type", type}, {"data", data}}).toJson(QJsonDocument::Compact));
    }
    int count(const QString &type) const
    {
        return int(std::count_if(frames.begin(), frames.end(), [&](const QJsonObject &f) { return f.value("type") == type; }));
    }

    // Whole unmasked frames from the server; text ones are kept, parsed.
    void takeFrames()
    {
        while (received.size() >= 2) {
            const auto byte = [&](qsizetype i) { return quint64(quint8(received[i])); };
            quint64 length = byte(1) & 0x7f;
            qsizetype head = 2;
            if (length == 126) {
                if (received.size() < 4)
                    return;
                length = byte(2) << 8 | byte(3);
                head = 4;
            } else if (length == 127) {
                if (received.size() < 10)
                    return;
                length = 0;
                for (int i = 2; i < 10; ++i)
                    length = length << 8 | byte(i);
                head = 10;
            }
            if (quint64(received.size() - head) < length)
                return;
            const bool text = (byte(0) & 0x0f) == 0x1;
            if (text)
                frames.append(QJsonDocument::fromJson(received.mid(head, qsizetype(length))).object());
            received.remove(0, head + qsizetype(length));
            if (text && onFrame)
                onFrame(frames.last());
        }
    }

    const bool reads;
    QTcpSocket socket;
    bool upgraded = false;
    bool refused = false;
    QByteArray received;
    QList<QJsonObject> frames;
    // Called once the connection is upgraded, and on each text frame.
    std::function<void()> onOpen;
    std::function<void(const QJsonObject &)> onFrame;
};

}  // namespace quelto::test
