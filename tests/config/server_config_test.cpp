/*
 * Checks which server addresses parseWebsocketUri() takes and that a refused one raises a format
 * error with a fixed message.
 */
#include "config/server_config.h"

#include "base/errors.h"

#include <gtest/gtest.h>

using quelto::ErrorKind;
using quelto::QueltoError;
using quelto::ServerConfig;

TEST(ServerConfig, AcceptsWsAndWssAddressesWithAHost)
{
    EXPECT_EQ(ServerConfig::parseWebsocketUri("wss://chat.example.org/ws").host(), QStringLiteral("chat.example.org"));
    EXPECT_EQ(ServerConfig::parseWebsocketUri("ws://127.0.0.1:8765/ws").port(), 8765);
    // The address the program is configured with has to pass as well.
    EXPECT_NO_THROW(ServerConfig::websocketUri());
}

TEST(ServerConfig, RejectsOtherSchemesAndMissingHosts)
{
    // Covers a foreign scheme, a missing scheme, a missing host, empty text and a blank inside the
    // host.
    for (const char *text : {"http://example.org/ws", "ws:///ws", "example.org", "", "wss://", "ws://exa mple.org"}) {
        try {
            ServerConfig::parseWebsocketUri(QString::fromLatin1(text));
            // Reached only if nothing was thrown; the failure is not fatal, so the remaining
            // addresses are still tried.
            ADD_FAILURE() << "accepted " << text;
        } catch (const QueltoError &error) {
            EXPECT_EQ(error.kind(), ErrorKind::format);
            EXPECT_EQ(error.message(), QStringLiteral("VELMORA_SERVER_URL должен быть корректным адресом ws:// или wss://"));
        }
    }
}
