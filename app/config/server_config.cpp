/*
 * Turns the address compiled into the program into a checked QUrl. The configured text takes the
 * same path as any other, and a bad one throws instead of yielding an unusable URL.
 */
#include "config/server_config.h"

#include "base/errors.h"

#ifndef VELMORA_SERVER_URL
#error "VELMORA_SERVER_URL must be defined by the build"
#endif

namespace quelto {

QString configuredServerUrl()
{
    return QStringLiteral(VELMORA_SERVER_URL);
}

QUrl ServerConfig::websocketUri()
{
    return parseWebsocketUri(configuredServerUrl());
}

QUrl ServerConfig::parseWebsocketUri(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // "ws:chat" can parse as valid yet name no host, hence the separate test.
    if (!url.isValid() || (scheme != QLatin1String("ws") && scheme != QLatin1String("wss")) || url.host().isEmpty())
        throw QueltoError(ErrorKind::format, QStringLiteral("VELMORA_SERVER_URL должен быть корректным адресом ws:// или wss://"));
    return url;
}

}  // namespace quelto
