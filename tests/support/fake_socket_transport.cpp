/*
 * In-memory socket: the transport hands out channels and keeps a shared reference to each.
 * Accepted texts are stored raw, and the query methods parse them again on every call, while the
 * test feeds server frames in through receive.
 */
#include "support/fake_socket_transport.h"

#include "services/connection/frame_envelope.h"

#include <QCoro/QCoroTimer>
#include <QJsonDocument>
#include <QTimer>

#include <stdexcept>

namespace quelto::test {

bool FakeSocketChannel::sendText(const QString &text)
{
    // Refused texts are not recorded, and the filter is consulted only while the channel is open
    // and accepting.
    if (!acceptSends || closed || (sendFilter && !sendFilter(text)))
        return false;
    sent.append(text);
    return true;
}

QCoro::Task<void> FakeSocketChannel::close(std::chrono::milliseconds)
{
    ++closeCalls;
    // Set before the delay, so sends are refused while a slow close is still waiting. The timeout
    // argument has no effect.
    closed = true;
    if (closeDelay.count() > 0) {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(closeDelay);
        co_await timer;
    }
}

void FakeSocketChannel::receiveFrame(const QString &type, const QVariantMap &data)
{
    receive(QString::fromUtf8(FrameEnvelope::encode(type, data)));
}

QList<QJsonObject> FakeSocketChannel::sentFrames() const
{
    QList<QJsonObject> frames;
    // Text that is not a JSON object yields an empty entry, keeping indexes aligned with `sent`.
    for (const QString &text : sent)
        frames.append(QJsonDocument::fromJson(text.toUtf8()).object());
    return frames;
}

QStringList FakeSocketChannel::sentTypes() const
{
    QStringList types;
    for (const QJsonObject &frame : sentFrames())
        types.append(frame.value(QStringLiteral("type")).toString());
    return types;
}

QJsonObject FakeSocketChannel::lastSent(const QString &type) const
{
    const QList<QJsonObject> frames = sentFrames();
    for (auto it = frames.crbegin(); it != frames.crend(); ++it)
        if (it->value(QStringLiteral("type")).toString() == type)
            return it->value(QStringLiteral("data")).toObject();
    return {};
}

int FakeSocketChannel::sentCount(const QString &type) const
{
    return static_cast<int>(sentTypes().count(type));
}

std::shared_ptr<SocketChannel> FakeSocketTransport::open(const QUrl &url)
{
    openedUrls.append(url);
    // With a value of 2, two opens throw and the third succeeds, leaving three URLs but one
    // channel.
    if (failNextOpens > 0) {
        --failNextOpens;
        throw std::runtime_error("transport refused to open");
    }
    auto channel = std::make_shared<FakeSocketChannel>(url);
    channels.append(channel);
    return channel;
}

}  // namespace quelto::test
