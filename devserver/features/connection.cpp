// Connection-level frames: the greeting on connect and the client's keep-alive.
#include "core/server.h"

DEVSERVER_FEATURE(connection)
{
    server.onConnected([](devserver::Server &s, devserver::Client &client) { s.send(client, QStringLiteral("connected")); });
    // The client pings every 20 s and expects no answer.
    server.on(QStringLiteral("ping"), [](devserver::Server &, devserver::Client &, const QJsonObject &) {});
}
