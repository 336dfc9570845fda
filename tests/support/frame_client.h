#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QWebSocket>

#include <optional>

namespace quelto::test {

// A bare WebSocket client for devserver tests: sends frames by hand and collects every received
// frame as a JSON object.
class FrameClient {
public:
    explicit FrameClient(const QString &url);

    bool waitConnected();
    void send(const QString &type, const QJsonObject &data = {});
    // The data of the next frame of that type not yet taken by waitFor (waiting for it to arrive).
    // The default wait is waitUntil's: a sanitizer build on a loaded machine can take seconds for
    // a sign-in. Checks that a frame does NOT come pass a short wait of their own.
    std::optional<QJsonObject> waitFor(const QString &type, int timeoutMs = 20000);
    // register + login; true once "login_success" arrived.
    bool registerAndLogin(const QString &user, const QString &password);
    int count(const QString &type) const;

    QWebSocket socket;
    QList<QJsonObject> frames;
    // Set once this side's socket is disconnected. After socket.close() that is at once, before
    // the server has handled the close: wait on the server's state for that.
    bool closed = false;

private:
    QHash<QString, int> m_taken;
};

}  // namespace quelto::test
