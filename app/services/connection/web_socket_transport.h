#pragma once

#include "services/connection/socket_transport.h"

#include <QStringList>

class QWebSocket;

namespace quelto {

// SocketChannel over QWebSocket. Qt drops text frames sent before the handshake has completed, so
// they are kept here (up to kMaxPendingFrames frames and kMaxPendingBytes bytes) and written in
// order once the socket reports connected.
class WebSocketChannel final : public SocketChannel {
    Q_OBJECT
public:
    static constexpr int kMaxPendingFrames = 256;
    static constexpr qsizetype kMaxPendingBytes = 32 * 1024 * 1024;

    explicit WebSocketChannel(const QUrl &url);
    ~WebSocketChannel() override;

    bool sendText(const QString &text) override;
    QCoro::Task<void> close(std::chrono::milliseconds timeout) override;

    int pendingFrames() const { return static_cast<int>(m_pending.size()); }

private:
    void flushPending();
    void silence();

    QWebSocket *m_socket;
    QStringList m_pending;
    qsizetype m_pendingBytes = 0;
    bool m_closing = false;
    bool m_ended = false;
};

class WebSocketTransport final : public SocketTransport {
public:
    std::shared_ptr<SocketChannel> open(const QUrl &url) override;
};

}  // namespace quelto
