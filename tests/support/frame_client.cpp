/*
 * Collects incoming frames in order of arrival and lets a test take them type by type. Taking a
 * frame does not remove it from the list; a counter per type remembers how many were taken, so
 * frames of different types can be awaited in any order.
 */
#include "support/frame_client.h"

#include "services/connection/frame_envelope.h"
#include "support/wait_until.h"

#include <QJsonDocument>

namespace quelto::test {

FrameClient::FrameClient(const QString &url)
{
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
        // Text that is not a JSON object is kept as an empty object.
        frames.append(QJsonDocument::fromJson(text.toUtf8()).object());
    });
    QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
    socket.open(QUrl(url));
}

bool FrameClient::waitConnected()
{
    return waitUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; });
}

void FrameClient::send(const QString &type, const QJsonObject &data)
{
    socket.sendTextMessage(QString::fromUtf8(FrameEnvelope::encode(type, data)));
}

std::optional<QJsonObject> FrameClient::waitFor(const QString &type, int timeoutMs)
{
    std::optional<QJsonObject> found;
    // Frames that arrived before this call count too. With two of the type already taken, wanted
    // is 2 and the third one matches, when seen is 2.
    const int wanted = m_taken.value(type);
    waitUntil(
        [&] {
            int seen = 0;
            for (const QJsonObject &frame : frames) {
                if (frame.value(QStringLiteral("type")).toString() != type)
                    continue;
                if (seen++ == wanted) {
                    found = frame.value(QStringLiteral("data")).toObject();
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    // After a timeout the counter stays put, so a late frame goes to the next call.
    if (found)
        m_taken[type] = wanted + 1;
    return found;
}

bool FrameClient::registerAndLogin(const QString &user, const QString &password)
{
    if (!waitConnected())
        return false;
    send(QStringLiteral("register"), {{"username", user}, {"password", password}});
    // Other answers are not looked at, so a refused registration shows only as a timeout.
    if (!waitFor(QStringLiteral("register_success")))
        return false;
    send(QStringLiteral("login"), {{"username", user}, {"password", password}});
    return waitFor(QStringLiteral("login_success")).has_value();
}

int FrameClient::count(const QString &type) const
{
    int n = 0;
    for (const QJsonObject &frame : frames)
        if (frame.value(QStringLiteral("type")).toString() == type)
            ++n;
    return n;
}

}  // namespace quelto::test
