#pragma once

#include <QString>
#include <QUrl>

namespace quelto {

// The messaging server's WebSocket address, fixed when the application is built.
QString configuredServerUrl();

class ServerConfig {
public:
    // The built-in address as a URI. Throws QueltoError (format) "VELMORA_SERVER_URL должен быть корректным
    // адресом ws:// или wss://" unless its scheme is ws or wss and it names a host.
    static QUrl websocketUri();

    // The same check for any text (the build-time value goes through it).
    static QUrl parseWebsocketUri(const QString &text);
};

}  // namespace quelto
