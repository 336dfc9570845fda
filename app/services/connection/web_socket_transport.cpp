/*
 * Carries text frames over a QWebSocket that starts opening in the constructor. Incoming frames go
 * straight to the text sink; outgoing ones go to the socket once connected, or into a queue during
 * host lookup and connecting. The connected signal empties that queue in order. Closing cuts the
 * signal connections first, so a local close emits no ended().
 */
#include "services/connection/web_socket_transport.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QWebSocket>

namespace quelto {

WebSocketChannel::WebSocketChannel(const QUrl &url) : m_socket(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this))
{
    QObject::connect(m_socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) { deliverText(text); });
    QObject::connect(m_socket, &QWebSocket::connected, this, &WebSocketChannel::flushPending);
    const auto end = [this] {
        m_pending.clear();
        m_pendingBytes = 0;
        // A remote-close error and the disconnected signal can both get here; the flag lets
        // ended() out once.
        if (!m_ended) {
            m_ended = true;
            Q_EMIT ended();
        }
    };
    QObject::connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this, end](QAbstractSocket::SocketError error) {
                         // The server closing the connection ends the stream; whether the socket
                         // reports it as an error first depends on which of the close frame and
                         // the connection's end it reads first.
                         if (error == QAbstractSocket::RemoteHostClosedError)
                             end();
                         else
                             Q_EMIT errorOccurred(m_socket->errorString());
                     });
    QObject::connect(m_socket, &QWebSocket::disconnected, this, end);
    m_socket->open(url);
}

WebSocketChannel::~WebSocketChannel()
{
    // abort() can emit disconnected, which would otherwise run a handler on a channel already
    // being destroyed.
    silence();
    m_socket->abort();
}

bool WebSocketChannel::sendText(const QString &text)
{
    if (m_closing)
        return false;
    switch (m_socket->state()) {
    case QAbstractSocket::ConnectedState:
        // Frames still queued go first, or this one would overtake them.
        if (!m_pending.isEmpty())
            flushPending();
        return m_socket->sendTextMessage(text) >= 0;
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
        // With 256 frames held, the 257th is refused and the queue stays as it was.
        if (m_pending.size() >= kMaxPendingFrames || m_pendingBytes + text.size() > kMaxPendingBytes)
            return false;
        m_pending.append(text);
        m_pendingBytes += text.size();
        return true;
    default:
        return false;
    }
}

void WebSocketChannel::flushPending()
{
    // Emptied before sending, so a nested call cannot send the same frames twice.
    const QStringList pending = std::exchange(m_pending, {});
    m_pendingBytes = 0;
    for (const QString &text : pending)
        m_socket->sendTextMessage(text);
}

void WebSocketChannel::silence()
{
    QObject::disconnect(m_socket, nullptr, this, nullptr);
}

QCoro::Task<void> WebSocketChannel::close(std::chrono::milliseconds timeout)
{
    if (m_closing)
        co_return;
    m_closing = true;
    m_pending.clear();
    m_pendingBytes = 0;
    silence();
    // The channel owns the socket and may be destroyed during the wait; this pointer then turns
    // null, and no member is touched afterwards.
    QPointer<QWebSocket> socket = m_socket;
    if (socket->state() == QAbstractSocket::UnconnectedState)
        co_return;
    if (socket->state() != QAbstractSocket::ConnectedState) {
        socket->abort();
        co_return;
    }
    socket->close();
    // If the socket has already disconnected, waiting for the signal would last the whole timeout.
    if (socket && socket->state() != QAbstractSocket::UnconnectedState)
        co_await qCoro(socket.data(), &QWebSocket::disconnected, timeout);
    if (socket && socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
}

std::shared_ptr<SocketChannel> WebSocketTransport::open(const QUrl &url)
{
    return std::shared_ptr<SocketChannel>(new WebSocketChannel(url), [](SocketChannel *c) { c->deleteLater(); });
}

}  // namespace quelto
