// The stand-in server's key bundles and encryption invitations, over real WebSockets.
#include "features/accounts.h"
#include "features/e2ee.h"
#include "support/devserver_fixture.h"
#include "support/frame_client.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QJsonArray>

using namespace quelto::test;

namespace {

QJsonArray keyList(int first, int count, bool signedKeys)
{
    QJsonArray out;
    for (int id = first; id < first + count; ++id) {
        QJsonObject entry{{"id", id}, {"publicKey", QStringLiteral("pk%1").arg(id)}};
        if (signedKeys)
            entry.insert("signature", QStringLiteral("sig%1").arg(id));
        out.append(entry);
    }
    return out;
}

QJsonObject bundle(int firstPreKey, int count)
{
    return QJsonObject{{"protocol", "signal-pqxdh-double-ratchet"},
                       {"version", 2},
                       {"deviceId", 1},
                       {"registrationId", 4242},
                       {"identityKey", "IK"},
                       {"signedPreKey", QJsonObject{{"id", 1}, {"publicKey", "SPK"}, {"signature", "SIG"}}},
                       {"preKeys", keyList(firstPreKey, count, false)},
                       {"kyberPreKeys", keyList(firstPreKey + 1000, count, true)}};
}

class DevServerE2ee : public testing::Test {
protected:
    void SetUp() override
    {
        dev.server().state<devserver::Accounts>().hashIterations = 1000;
        ASSERT_TRUE(anna.registerAndLogin("anna", "secret1"));
        ASSERT_TRUE(bob.registerAndLogin("bob", "secret1"));
    }

    bool publish(FrameClient &client, const QJsonObject &data)
    {
        client.send("e2ee_publish_bundle", data);
        const auto answer = client.waitFor("e2ee_bundle_published");
        return answer && answer->value("ok").toBool();
    }

    QJsonObject fetch(const QString &user)
    {
        anna.send("e2ee_get_bundle", {{"username", user}});
        return anna.waitFor("e2ee_prekey_bundle").value_or(QJsonObject{});
    }

    InProcessDevServer dev;
    FrameClient anna{dev.url()};
    FrameClient bob{dev.url()};
};

}  // namespace

TEST_F(DevServerE2ee, EachRequestTakesOnePreKeyOfEachKindOutOfTheStock)
{
    ASSERT_TRUE(publish(bob, bundle(1, 2)));
    const QJsonObject first = fetch("bob");
    EXPECT_TRUE(first.value("available").toBool());
    EXPECT_EQ(first.value("username").toString(), "bob");
    EXPECT_EQ(first.value("identityKey").toString(), "IK");
    EXPECT_EQ(first.value("registrationId").toInt(), 4242);
    EXPECT_EQ(first.value("signedPreKey").toObject().value("signature").toString(), "SIG");
    EXPECT_EQ(first.value("preKey").toObject().value("id").toInt(), 1);
    EXPECT_EQ(first.value("kyberPreKey").toObject().value("id").toInt(), 1001);
    EXPECT_FALSE(first.contains("preKeys"));
    EXPECT_FALSE(first.contains("kyberPreKeys"));

    EXPECT_EQ(fetch("bob").value("preKey").toObject().value("id").toInt(), 2);
    const QJsonObject empty = fetch("bob");
    EXPECT_FALSE(empty.value("available").toBool());
    EXPECT_FALSE(empty.value("reason").toString().isEmpty());

    // Publishing again does not bring back keys already handed out.
    ASSERT_TRUE(publish(bob, bundle(1, 3)));
    EXPECT_EQ(fetch("bob").value("preKey").toObject().value("id").toInt(), 3);
    EXPECT_FALSE(fetch("bob").value("available").toBool());
}

TEST_F(DevServerE2ee, UnusableBundlesAreRejectedAndRemovedBundlesAreGone)
{
    const auto without = [](QJsonObject data, const char *key) {
        data.remove(QLatin1String(key));
        return data;
    };
    QJsonObject badKyber = bundle(1, 1);
    badKyber.insert("kyberPreKeys", keyList(5, 1, false));  // unsigned
    QJsonObject badId = bundle(1, 1);
    badId.insert("preKeys", QJsonArray{QJsonObject{{"id", 0}, {"publicKey", "x"}}});
    const QJsonObject cases[] = {without(bundle(1, 1), "identityKey"), without(bundle(1, 1), "signedPreKey"),
                                 without(bundle(1, 1), "preKeys"), badKyber, badId, QJsonObject{}};
    for (const QJsonObject &data : cases) {
        bob.send("e2ee_publish_bundle", data);
        const auto answer = bob.waitFor("e2ee_bundle_published");
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->value("ok").toBool(true));
        EXPECT_FALSE(answer->value("reason").toString().isEmpty());
    }
    EXPECT_FALSE(fetch("bob").value("available").toBool());

    ASSERT_TRUE(publish(bob, bundle(1, 2)));
    bob.send("e2ee_remove_bundle");
    ASSERT_TRUE(waitUntil([&] { return dev.server().state<devserver::KeyBundles>().byUser.isEmpty(); }));
    const QJsonObject gone = fetch("bob");
    EXPECT_FALSE(gone.value("available").toBool());
    EXPECT_EQ(fetch("nobody").value("username").toString(), "nobody");
}

TEST_F(DevServerE2ee, InvitationsAndAnswersReachThePeerFromTheSignedInUser)
{
    // Without own keys the invitation is not passed on.
    anna.send("e2ee_invite", {{"to", "bob"}});
    auto status = anna.waitFor("e2ee_invite_status");
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->value("sent").toBool(true));

    ASSERT_TRUE(publish(anna, bundle(1, 1)));
    anna.send("e2ee_invite", {{"to", "BOB"}, {"from", "mallory"}});
    const auto invite = bob.waitFor("e2ee_invite");
    ASSERT_TRUE(invite);
    EXPECT_EQ(invite->value("from").toString(), "anna");
    status = anna.waitFor("e2ee_invite_status");
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->value("sent").toBool());
    EXPECT_EQ(status->value("to").toString(), "bob");

    anna.send("e2ee_invite", {{"to", "nobody"}});
    status = anna.waitFor("e2ee_invite_status");
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->value("sent").toBool(true));

    bob.send("e2ee_invite_response", {{"to", "anna"}, {"accepted", true}, {"from", "mallory"}});
    auto answer = anna.waitFor("e2ee_invite_response");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value("from").toString(), "bob");
    EXPECT_TRUE(answer->value("accepted").toBool());
    EXPECT_FALSE(answer->contains("disabled"));

    bob.send("e2ee_invite_response", {{"to", "anna"}, {"accepted", "yes"}, {"disabled", true}});
    answer = anna.waitFor("e2ee_invite_response");
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->value("accepted").toBool(true));
    EXPECT_TRUE(answer->value("disabled").toBool());
}
