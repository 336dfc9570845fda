// The TURN server named at sign-in and the ICE servers of new peer connections.
#include "services/calls/turn_credential_service.h"

#include "services/calls/ice_server_url.h"
#include "base/debug_log.h"

#include <gtest/gtest.h>

using namespace quelto;

namespace {

class TurnCredentials : public testing::Test {
protected:
    // The service keeps its entry in static state shared by the whole test program, so it is
    // cleared after each test, or a later one would start with a kept server.
    void TearDown() override { TurnCredentialService::configure(std::nullopt); }
};

// An invalid value leaves its key out of the map. Passing {} therefore means a missing field,
// which differs from passing an empty or blank text.
QVariantMap turn(QVariant urls, QVariant username, QVariant credential)
{
    QVariantMap map;
    if (urls.isValid())
        map.insert("urls", urls);
    if (username.isValid())
        map.insert("username", username);
    if (credential.isValid())
        map.insert("credential", credential);
    return map;
}

}  // namespace

TEST_F(TurnCredentials, KeepsAUsableEntryTrimmed)
{
    TurnCredentialService::configure(turn(QVariantList{"turn:127.0.0.1:3478"}, "  alice ", " s3cret "), "ws://127.0.0.1:8080/ws");
    const auto kept = TurnCredentialService::turn();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->urls, QStringList{"turn:127.0.0.1:3478"});
    EXPECT_EQ(kept->username, "alice");
    EXPECT_EQ(kept->credential, "s3cret");

    const QList<QVariantMap> servers = TurnCredentialService::iceServers();
    // The order matters to the checks below: the STUN entry with its two addresses comes first,
    // the TURN entry second.
    ASSERT_EQ(servers.size(), 2);
    const QStringList stun = servers.at(0).value("urls").toStringList();
    ASSERT_EQ(stun.size(), 2);
    for (const QString &url : stun) {
        EXPECT_TRUE(url.startsWith("stun:")) << url.toStdString();
        EXPECT_TRUE(url.endsWith(":19302")) << url.toStdString();
    }
    EXPECT_EQ(servers.at(1).value("urls").toStringList(), QStringList{"turn:127.0.0.1:3478"});
    EXPECT_EQ(servers.at(1).value("username").toString(), "alice");
    EXPECT_EQ(servers.at(1).value("credential").toString(), "s3cret");
}

TEST_F(TurnCredentials, EveryUnusableFormForgetsTheKeptEntry)
{
    struct Case {
        const char *name;
        std::optional<QVariantMap> turn;
    };
    // The rows cover a wrong kind, a missing key and a blank text separately. The credential of
    // one row is a single tab, which is empty once trimmed.
    const Case cases[] = {
        {"none", std::nullopt},
        {"empty urls", turn(QVariantList{}, "alice", "pw")},
        {"urls not a list", turn("turn:host", "alice", "pw")},
        {"no urls", turn({}, "alice", "pw")},
        {"blank username", turn(QVariantList{"turn:h"}, "  ", "pw")},
        {"blank credential", turn(QVariantList{"turn:h"}, "alice", "\t")},
        {"no credential", turn(QVariantList{"turn:h"}, "alice", {})},
        {"empty map", QVariantMap{}},
    };
    for (const Case &c : cases) {
        // A good entry is set before each row, so the row must actively clear it. Otherwise an
        // unusable form that was merely ignored would pass unnoticed.
        TurnCredentialService::configure(turn(QVariantList{"turn:kept"}, "u", "p"));
        ASSERT_TRUE(TurnCredentialService::turn().has_value());
        TurnCredentialService::configure(c.turn);
        EXPECT_FALSE(TurnCredentialService::turn().has_value()) << c.name;
        // Only the STUN entry is left, so calls still get a list they can use.
        EXPECT_EQ(TurnCredentialService::iceServers().size(), 1) << c.name;
    }
}

TEST_F(TurnCredentials, UrlEntriesAreTakenAsTextInOrder)
{
    // The number is read as text and is no address, so it is left out; the secure one is held to TLS.
    TurnCredentialService::configure(turn(QVariantList{"turn:a", 3478, "turns:b"}, "u", "p"));
    ASSERT_TRUE(TurnCredentialService::turn().has_value());
    EXPECT_EQ(TurnCredentialService::turn()->urls, QStringList({"turn:a", "turns:b?transport=tcp"}));
    // Each call builds a new list: changing one does not change the kept entry.
    QList<QVariantMap> servers = TurnCredentialService::iceServers();
    // Index 1 is the TURN entry, after the STUN one. The change is made to this copy, and the next
    // call must still return u.
    servers[1].insert("username", "changed");
    EXPECT_EQ(TurnCredentialService::iceServers().at(1).value("username").toString(), "u");
}

TEST_F(TurnCredentials, AddressesFromTheServerPassTheCandidateChecks)
{
    // The table calls the check directly, without the service, so each row tests one address on
    // its own. A row with a kept text also fixes the exact form in which the address is passed on.
    struct Case {
        const char *url;
        bool serverIsLocal;
        const char *kept;  // nullptr: refused
    } cases[] = {
        // What a TURN service names.
        {"turn:turn.example.org", false, "turn:turn.example.org"},
        {"turn:turn.example.org:3478?transport=udp", false, "turn:turn.example.org:3478?transport=udp"},
        {"TURN:Turn.Example.org:443?transport=TCP", false, "turn:turn.example.org:443?transport=tcp"},
        {"stun:203.0.113.7:3478", false, "stun:203.0.113.7:3478"},
        {"turn:[2001:db8::1]:5349", false, "turn:[2001:db8::1]:5349"},
        // TLS or nothing.
        {"turns:turn.example.org", false, "turns:turn.example.org?transport=tcp"},
        {"turns:turn.example.org:443?transport=tcp", false, "turns:turn.example.org:443?transport=tcp"},
        {"turns:turn.example.org:5349?transport=udp", false, nullptr},
        {"stuns:turn.example.org", false, nullptr},
        // Addresses no request may go to.
        {"turn:224.0.0.251:3478", false, nullptr},
        {"turn:[ff02::fb]:3478", false, nullptr},
        {"turn:[::ffff:239.255.255.250]:3478", false, nullptr},
        {"turn:255.255.255.255:3478", false, nullptr},
        {"turn:0.0.0.0:3478", false, nullptr},
        {"turn:[::]:3478", false, nullptr},
        {"turn:169.254.10.1:3478", false, nullptr},
        {"turn:[fe80::1]:3478", false, nullptr},
        // This machine, unless the messaging server is on it too.
        {"turn:127.0.0.1:6379?transport=tcp", false, nullptr},
        {"turn:127.0.0.1:3478", false, nullptr},
        {"turn:localhost:3478", false, nullptr},
        {"turn:[::1]:3478", false, nullptr},
        {"turn:127.0.0.1:40123?transport=udp", true, "turn:127.0.0.1:40123?transport=udp"},
        // Odd spellings the resolver would read as an address.
        {"turn:2130706433:3478", false, nullptr},
        {"turn:0x7f000001:3478", false, nullptr},
        {"turn:127.1:3478", false, nullptr},
        // Only the ports STUN and TURN servers listen on.
        {"turn:turn.example.org:22?transport=tcp", false, nullptr},
        {"turn:turn.example.org:6379", false, nullptr},
        {"turn:turn.example.org:0", false, nullptr},
        {"turn:turn.example.org:99999", false, nullptr},
        {"turn:turn.example.org:", false, nullptr},
        // Nothing but a transport, and one of the two.
        {"turn:turn.example.org?transport=sctp", false, nullptr},
        {"turn:turn.example.org?transport=udp&x=1", false, nullptr},
        {"stun:turn.example.org?transport=tcp", false, nullptr},
        // Not the form host[:port].
        {"turn://user:pw@turn.example.org", false, nullptr},
        {"turn:user@turn.example.org", false, nullptr},
        {"turn:turn.example.org/path", false, nullptr},
        {"turn:2001:db8::1:3478", false, nullptr},
        {"turn:bad_name.example.org", false, nullptr},
        {"http://turn.example.org", false, nullptr},
        {"", false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        const IceServerUrl checked = checkIceServerUrl(QString::fromUtf8(c.url), c.serverIsLocal);
        if (c.kept) {
            // Checked fatally, since the next line dereferences the address. The refusal text is
            // printed to show which rule turned it down.
            ASSERT_TRUE(checked.url.has_value()) << checked.refusal.toStdString();
            EXPECT_EQ(*checked.url, QString::fromUtf8(c.kept));
        } else {
            EXPECT_FALSE(checked.url.has_value()) << checked.url.value_or(QString()).toStdString();
            // A refusal must come with a reason, so that the caller has something to log.
            EXPECT_FALSE(checked.refusal.isEmpty());
        }
    }
}

TEST_F(TurnCredentials, RefusedAddressesAreLoggedAndLeftOutOfTheIceServers)
{
    // Created before configure so that it sees the lines written while the addresses are checked.
    DebugLogCapture log;
    TurnCredentialService::configure(
        turn(QVariantList{"turn:224.0.0.251:3478", "turn:turn.example.org:3478", "turns:turn.example.org?transport=udp"},
             "u", "p"),
        "wss://chat.example.org/ws");
    ASSERT_TRUE(TurnCredentialService::turn().has_value());
    // One bad address does not discard the entry: two of the three are left out and the remaining
    // one keeps its user name and credential.
    EXPECT_EQ(TurnCredentialService::iceServers().at(1).value("urls").toStringList(),
              QStringList{"turn:turn.example.org:3478"});
    // Two refusals, the multicast address and the turns address asking for udp, give one line
    // each.
    EXPECT_EQ(log.count(QStringLiteral("⚠️ TURN: адрес отклонён")), 2);
    EXPECT_TRUE(log.contains(QStringLiteral("turn:224.0.0.251:3478")));

    // Nothing usable left: no TURN server at all, and calls use the STUN servers alone.
    TurnCredentialService::configure(turn(QVariantList{"turn:127.0.0.1:6379?transport=tcp"}, "u", "p"),
                                     "wss://chat.example.org/ws");
    // The call before this one had kept a usable entry. It must be gone now, not carried over when
    // all of the new addresses are refused.
    EXPECT_FALSE(TurnCredentialService::turn().has_value());
    EXPECT_EQ(TurnCredentialService::iceServers().size(), 1);
    // The same address is the developer's own when the messaging server is on this machine.
    TurnCredentialService::configure(turn(QVariantList{"turn:127.0.0.1:6379?transport=tcp"}, "u", "p"),
                                     "ws://localhost:8080/ws");
    // The address and credentials are the same as before; only the messaging server's host
    // changed, from a remote name to localhost, and that alone turns the refusal into acceptance.
    EXPECT_TRUE(TurnCredentialService::turn().has_value());
}
