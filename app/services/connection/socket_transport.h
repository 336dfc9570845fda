#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

namespace quelto {

// One WebSocket connection to the server, as the connection service sees it: opened without
// waiting for the handshake, a stream of incoming text frames with error and end events, and a
// sink for text frames that can be closed.
class SocketChannel : public QObject {
    Q_OBJECT
public:
    // Receives every incoming text frame, in order. A plain call rather than a signal: it runs once
    // per frame on the hottest path of the connection.
    using TextSink = std::function<void(const QString &text)>;

    ~SocketChannel() override = default;

    void setTextSink(TextSink sink) { m_textSink = std::move(sink); }

    // Adds one text frame. Frames given before the handshake completes are kept (within a bound)
    // and sent once the connection is open. False when the frame cannot be sent or kept.
    virtual bool sendText(const QString &text) = 0;

    // Closes the connection and waits (at most `timeout`) for it to end; never throws. After the
    // close the channel emits nothing more.
    virtual QCoro::Task<void> close(std::chrono::milliseconds timeout) = 0;

Q_SIGNALS:
    // A failure of the connection (also a handshake that could not complete). More events may follow.
    void errorOccurred(const QString &error);
    // The end of the incoming stream: the connection is gone.
    void ended();

protected:
    void deliverText(const QString &text)
    {
        if (m_textSink)
            m_textSink(text);
    }

private:
    TextSink m_textSink;
};

// Opens channels. The real one speaks WebSocket; tests use a fake (tests/support).
class SocketTransport {
public:
    virtual ~SocketTransport() = default;
    // Starts opening a channel to `url`; failures of the handshake arrive later as errorOccurred.
    // Throws only when the channel cannot even be started. The channel is released with
    // deleteLater (its last reference often goes inside one of its own signals).
    virtual std::shared_ptr<SocketChannel> open(const QUrl &url) = 0;
};

}  // namespace quelto
