// The TURN server named at sign-in and the ICE servers of new peer connections.
#include "services/calls/turn_credential_service.h"

#include <gtest/gtest.h>

using namespace quelto;

namespace {

class TurnCredentials : public testing::Test {
protected:
    void TearDown() override { TurnCredentialService::configure(std::nullopt); }
};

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
    TurnCredentialService::configure(turn(QVariantList{"turn:127.0.0.1:3478"}, "  alice ", " s3cret "));
    const auto kept = TurnCredentialService::turn();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->urls, QStringList{"turn:127.0.0.1:3478"});
    EXPECT_EQ(kept->username, "alice");
    EXPECT_EQ(kept->credential, "s3cret");

    const QList<QVariantMap> servers = TurnCredentialService::iceServers();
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
        TurnCredentialService::configure(turn(QVariantList{"turn:kept"}, "u", "p"));
        ASSERT_TRUE(TurnCredentialService::turn().has_value());
        TurnCredentialService::configure(c.turn);
        EXPECT_FALSE(TurnCredentialService::turn().has_value()) << c.name;
        EXPECT_EQ(TurnCredentialService::iceServers().size(), 1) << c.name;
    }
}

TEST_F(TurnCredentials, UrlEntriesAreTakenAsTextInOrder)
{
    TurnCredentialService::configure(turn(QVariantList{"turn:a", 3478, "turns:b"}, "u", "p"));
    ASSERT_TRUE(TurnCredentialService::turn().has_value());
    EXPECT_EQ(TurnCredentialService::turn()->urls, QStringList({"turn:a", "3478", "turns:b"}));
    // Each call builds a new list: changing one does not change the kept entry.
    QList<QVariantMap> servers = TurnCredentialService::iceServers();
    servers[1].insert("username", "changed");
    EXPECT_EQ(TurnCredentialService::iceServers().at(1).value("username").toString(), "u");
}
