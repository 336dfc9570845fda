// The stand-in server's key bundles and encryption invitations, over real WebSockets.
#include "features/accounts.h"
#include "features/e2ee.h"
#include "devserver/key_bundles.h"
#include "support/devserver_fixture.h"
#include "support/frame_client.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QJsonArray>

using namespace quelto::test;

namespace {

// Runs a server inside the test process, so tests can change its settings and read its state
// directly as well as talk to it over sockets. Both users are signed in before each test, but
// neither has published any keys yet.
class DevServerE2ee : public testing::Test {
protected:
    void SetUp() override
    {
        // Has to come before the registrations, since those are what hash the passwords.
        dev.server().state<devserver::Accounts>().hashIterations = 1000;
        ASSERT_TRUE(anna.registerAndLogin("anna", "secret1"));
        ASSERT_TRUE(bob.registerAndLogin("bob", "secret1"));
    }

    // True only when an answer came and it says ok; a timeout and a refusal both give false.
    bool publish(FrameClient &client, const QJsonObject &data)
    {
        client.send("e2ee_publish_bundle", data);
        const auto answer = client.waitFor("e2ee_bundle_published");
        return answer && answer->value("ok").toBool();
    }

    // Always asks as anna, so every call counts against her fetch allowance. Without an answer the
    // result is an empty object, which reads as not available and has an empty reason.
    QJsonObject fetch(const QString &user)
    {
        anna.send("e2ee_get_bundle", {{"username", user}});
        return anna.waitFor("e2ee_prekey_bundle").value_or(QJsonObject{});
    }

    // Declared before the clients because their initializers need its address, and destroyed after
    // them.
    InProcessDevServer dev;
    FrameClient anna{dev.url()};
    FrameClient bob{dev.url()};
};

}  // namespace

TEST_F(DevServerE2ee, EachRequestTakesOnePreKeyOfEachKindOutOfTheStock)
{
    // The bundle holds pre-keys 1 and 2 and Kyber pre-keys 1001 and 1002, enough for exactly two
    // fetches.
    ASSERT_TRUE(publish(bob, bundle(1, 2)));
    const QJsonObject first = fetch("bob");
    EXPECT_TRUE(first.value("available").toBool());
    EXPECT_EQ(first.value("username").toString(), "bob");
    EXPECT_EQ(first.value("identityKey").toString(), "IK");
    EXPECT_EQ(first.value("registrationId").toInt(), 4242);
    EXPECT_EQ(first.value("signedPreKey").toObject().value("signature").toString(), "SIG");
    EXPECT_EQ(first.value("preKey").toObject().value("id").toInt(), 1);
    EXPECT_EQ(first.value("kyberPreKey").toObject().value("id").toInt(), 1001);
    // The answer carries single keys under "preKey" and "kyberPreKey"; the owner's whole lists
    // must not leak into it.
    EXPECT_FALSE(first.contains("preKeys"));
    EXPECT_FALSE(first.contains("kyberPreKeys"));

    EXPECT_EQ(fetch("bob").value("preKey").toObject().value("id").toInt(), 2);
    const QJsonObject empty = fetch("bob");
    EXPECT_FALSE(empty.value("available").toBool());
    EXPECT_FALSE(empty.value("reason").toString().isEmpty());

    // Publishing again does not bring back keys already handed out.
    ASSERT_TRUE(publish(bob, bundle(1, 3)));
    EXPECT_EQ(fetch("bob").value("preKey").toObject().value("id").toInt(), 3);
    // Of the republished ids 1 to 3 only 3 was new, and the fetch above took it.
    EXPECT_FALSE(fetch("bob").value("available").toBool());
}

TEST_F(DevServerE2ee, WithoutOneTimePreKeysBundlesStillGoOutAndTheOwnerIsAskedToRefillOnce)
{
    // This test fetches more than a dozen times as one user, so the allowance is raised to keep it
    // from refusing any of them.
    dev.server().state<devserver::KeyBundles>().fetchBurst = 100;
    // Two one-time pre-keys, eight Kyber pre-keys: the stock is low from the start, which the
    // answer to the publication says.
    bob.send("e2ee_publish_bundle", bundle(1, 2, 8));
    auto published = bob.waitFor("e2ee_bundle_published");
    ASSERT_TRUE(published);
    EXPECT_TRUE(published->value("ok").toBool());
    EXPECT_TRUE(published->value("refill").toBool());

    // These two fetches also use up Kyber pre-keys 1001 and 1002, which is why the next loop
    // starts at 1003.
    for (int preKey : {1, 2})
        EXPECT_EQ(fetch("bob").value("preKey").toObject().value("id").toInt(), preKey);
    for (int kyber = 1003; kyber <= 1008; ++kyber) {
        const QJsonObject answer = fetch("bob");
        EXPECT_TRUE(answer.value("available").toBool());
        // With the one-time keys gone the field is left out altogether, while the signed pre-key
        // is the same one each time.
        EXPECT_FALSE(answer.contains("preKey"));
        EXPECT_EQ(answer.value("signedPreKey").toObject().value("id").toInt(), 1);
        EXPECT_EQ(answer.value("kyberPreKey").toObject().value("id").toInt(), kyber);
    }
    EXPECT_FALSE(fetch("bob").value("available").toBool());  // no Kyber pre-key left

    // A stock that runs low later is announced to the owner on its own, once.
    ASSERT_TRUE(publish(bob, bundle(101, 8)));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(fetch("bob").value("available").toBool());
    const auto notice = bob.waitFor("e2ee_bundle_published");
    ASSERT_TRUE(notice);
    // Eight of each kind less three fetches leaves five. The notice has no "ok" field, which tells
    // it apart from the answer to a publication.
    EXPECT_EQ(*notice, (QJsonObject{{"refill", true}, {"preKeys", 5}, {"kyberPreKeys", 5}}));
    EXPECT_TRUE(fetch("bob").value("available").toBool());
    // The fetch above took the stock down to four; the pause gives a wrongly repeated notice time
    // to arrive before the count.
    spinFor(200);
    // Two answers to publications and one notice.
    EXPECT_EQ(bob.count("e2ee_bundle_published"), 3);
}

TEST_F(DevServerE2ee, OneUserFetchesAnothersBundleOnlySoOften)
{
    auto &state = dev.server().state<devserver::KeyBundles>();
    state.fetchBurst = 3;
    // No fetch comes back while the burst is used up, however slow the round trips are.
    state.fetchRefillMs = 3'600'000;
    ASSERT_TRUE(publish(bob, bundle(1, 50)));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(fetch("bob").value("available").toBool());
    const QJsonObject refused = fetch("bob");
    EXPECT_FALSE(refused.value("available").toBool());
    EXPECT_EQ(refused.value("username").toString(), "bob");
    EXPECT_FALSE(refused.value("reason").toString().isEmpty());
    // A refused fetch hands nothing out.
    EXPECT_EQ(state.byUser.value("bob").preKeys.size(), 47);

    // Another user has an allowance of its own, and the first one's comes back with time.
    FrameClient carol{dev.url()};
    ASSERT_TRUE(carol.registerAndLogin("carol", "secret1"));
    carol.send("e2ee_get_bundle", {{"username", "bob"}});
    EXPECT_TRUE(carol.waitFor("e2ee_prekey_bundle").value_or(QJsonObject{}).value("available").toBool());
    state.fetchRefillMs = 300;
    // Each poll is a fetch of its own, refused until the allowance has grown back. Bob still has
    // 46 keys, so an empty stock cannot be what refuses it.
    EXPECT_TRUE(waitUntil([&] { return fetch("bob").value("available").toBool(); }));
}

TEST_F(DevServerE2ee, UnusableBundlesAreRejectedAndRemovedBundlesAreGone)
{
    // Takes the bundle by value, so each case starts from a complete one and lacks exactly one
    // field.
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
        // The default of true makes an answer without an "ok" field fail as well.
        EXPECT_FALSE(answer->value("ok").toBool(true));
        EXPECT_FALSE(answer->value("reason").toString().isEmpty());
    }
    // None of the rejected bundles may have been stored, not even in part.
    EXPECT_FALSE(fetch("bob").value("available").toBool());

    ASSERT_TRUE(publish(bob, bundle(1, 2)));
    bob.send("e2ee_remove_bundle");
    // The test waits for no answer to the removal, so it watches the server's state instead. Bob
    // is the only one who published here, so the map becomes empty.
    ASSERT_TRUE(waitUntil([&] { return dev.server().state<devserver::KeyBundles>().byUser.isEmpty(); }));
    const QJsonObject gone = fetch("bob");
    EXPECT_FALSE(gone.value("available").toBool());
    // A user who does not exist still gets an answer naming the user asked for, so the asker can
    // match it to the request.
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
    // The name is matched without regard to case and comes back as "bob" in the status. The forged
    // "from" must be replaced by the signed-in name.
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
    // The flag is passed on only when the sender set it, as in the second answer below.
    EXPECT_FALSE(answer->contains("disabled"));

    bob.send("e2ee_invite_response", {{"to", "anna"}, {"accepted", "yes"}, {"disabled", true}});
    answer = anna.waitFor("e2ee_invite_response");
    ASSERT_TRUE(answer);
    // A string is not a boolean and must arrive as false. With the default of true, a missing
    // value or "yes" passed through unchanged would fail here.
    EXPECT_FALSE(answer->value("accepted").toBool(true));
    EXPECT_TRUE(answer->value("disabled").toBool());
}
