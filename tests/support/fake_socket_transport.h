#pragma once

#include "services/connection/socket_transport.h"

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace quelto::test {

// A channel that records what is sent and lets the test play the server: incoming frames, errors
// and the end of the stream.
class FakeSocketChannel final : public SocketChannel {
    Q_OBJECT
public:
    explicit FakeSocketChannel(QUrl url) : url(std::move(url)) {}

    bool sendText(const QString &text) override;
    QCoro::Task<void> close(std::chrono::milliseconds timeout) override;

    // The server side.
    void receive(const QString &text) { deliverText(text); }
    void receiveFrame(const QString &type, const QVariantMap &data = {});
    void fail(const QString &error = QStringLiteral("connection refused")) { Q_EMIT errorOccurred(error); }
    void end() { Q_EMIT ended(); }

    // What the client sent, decoded.
    QList<QJsonObject> sentFrames() const;
    QStringList sentTypes() const;
    // The data of the last frame of that type (empty when none was sent).
    QJsonObject lastSent(const QString &type) const;
    int sentCount(const QString &type) const;

    QUrl url;
    QStringList sent;
    bool acceptSends = true;
    // When set, a frame (its text) is refused when this answers false.
    std::function<bool(const QString &)> sendFilter;
    bool closed = false;
    int closeCalls = 0;
    // When set, close() takes this long (on the event loop).
    std::chrono::milliseconds closeDelay{0};
};

class FakeSocketTransport final : public SocketTransport {
public:
    std::shared_ptr<SocketChannel> open(const QUrl &url) override;

    // The most recently opened channel (null when none).
    FakeSocketChannel *last() const { return channels.isEmpty() ? nullptr : channels.last().get(); }

    // Every opened channel stays alive as long as the transport, so tests can play late events
    // of channels the service has already let go.
    QList<std::shared_ptr<FakeSocketChannel>> channels;
    QList<QUrl> openedUrls;
    // The next open() calls throw instead of opening.
    int failNextOpens = 0;
};

}  // namespace quelto::test
