// The stand-in server's accounts, sign-in, user lists, profiles and avatars, over real WebSockets.
#include "features/accounts.h"
#include "support/devserver_fixture.h"
#include "support/frame_client.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QJsonArray>

using namespace quelto::test;

namespace {

// Each test gets a fresh server, so accounts made in one are not seen in another. The server lives
// in the test's process: tests speak to it over sockets and also look straight into its state.
class DevServerAccounts : public testing::Test {
protected:
    // Set before any account exists, because the password test expects 1000 in the accounts it
    // creates. Hashing work grows with this count, and nearly every test here registers users.
    void SetUp() override { dev.server().state<devserver::Accounts>().hashIterations = 1000; }

    InProcessDevServer dev;
};

}  // namespace

TEST_F(DevServerAccounts, RegisterChecksNameAndPassword)
{
    FrameClient client(dev.url());
    ASSERT_TRUE(client.waitConnected());
    // JSON values and not strings, so a case can also send a number as the name or null as the
    // password.
    struct Case {
        const char *name;
        QJsonValue username;
        QJsonValue password;
        bool ok;
    } cases[] = {
        {"good", " anna ", "secret1", true},
        {"cyrillic", "Борис", "secret1", true},
        {"same name in another case", "ANNA", "secret2", false},
        {"blank name", "   ", "secret1", false},
        {"name with a blank", "anna maria", "secret1", false},
        {"name with an underscore", "anna_b", "secret1", false},
        {"name too long", QString(33, 'a'), "secret1", false},
        {"short password", "carol", "12345", false},
        {"no password", "carol", QJsonValue(), false},
        {"name not text", 42, "secret1", false},
        // Names that pass for others are refused.
        {"a Cyrillic letter among Latin ones", QString::fromUtf8("\u0430lice"), "secret1", false},
        {"a Latin letter among Cyrillic ones", QString::fromUtf8("Бoрис2"), "secret1", false},
        {"full-width letters", QString::fromUtf8("\uff41\uff4c\uff49\uff43\uff45"), "secret1", false},
        {"a ligature", QString::fromUtf8("\ufb01sh"), "secret1", false},
        {"one dot", ".", "secret1", false},
        {"two dots", "..", "secret1", false},
        {"dots and dashes only", ".-.", "secret1", false},
        {"Japanese scripts together", QString::fromUtf8("日本かな"), "secret1", true},
        {"digits and dots with letters", "anna.2", "secret1", true},
    };
    // The cases share one server and build on each other: "ANNA" is refused because " anna " was
    // registered before it, as "anna".
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        client.send("register", {{"username", c.username}, {"password", c.password}});
        if (c.ok) {
            const auto reply = client.waitFor("register_success");
            ASSERT_TRUE(reply);
            // The reply carries the stored name, without the outer blanks.
            EXPECT_EQ(reply->value("username").toString(), c.username.toString().trimmed());
        } else {
            const auto reply = client.waitFor("register_error");
            ASSERT_TRUE(reply);
            EXPECT_FALSE(reply->value("reason").toString().isEmpty());
        }
    }
    // The four accepted names and nothing else. "anna.2" was registered last but stands second, so
    // the list is not in order of arrival.
    EXPECT_EQ(dev.server().state<devserver::Accounts>().names(),
              QStringList({"anna", "anna.2", "Борис", QString::fromUtf8("日本かな")}));
}

TEST_F(DevServerAccounts, PasswordsAreStoredOnlyAsSaltedHashes)
{
    // Two users with the same password, so a difference between the hashes can come only from the
    // salts.
    FrameClient a(dev.url());
    ASSERT_TRUE(a.registerAndLogin("anna", "same-password"));
    FrameClient b(dev.url());
    ASSERT_TRUE(b.registerAndLogin("bob", "same-password"));
    auto &accounts = dev.server().state<devserver::Accounts>();
    const devserver::Account *anna = accounts.find("anna");
    const devserver::Account *bob = accounts.find("bob");
    ASSERT_TRUE(anna && bob);
    EXPECT_EQ(anna->hash.size(), 32);
    EXPECT_NE(anna->salt, bob->salt);
    EXPECT_NE(anna->hash, bob->hash);  // one password, two salts
    EXPECT_FALSE(anna->hash.contains("same-password"));
    // The count is kept with the account, which lets a hash be checked with the count it was made
    // with.
    EXPECT_EQ(anna->iterations, 1000);
}

TEST_F(DevServerAccounts, LoginAnswersWithTheAccountNameAndAMediaToken)
{
    FrameClient client(dev.url());
    ASSERT_TRUE(client.registerAndLogin("Anna", "secret1"));
    // Blanks and letter case are ignored when the account is looked up; the reply gives the name
    // as it was registered, "Anna".
    client.send("login", {{"username", " anna "}, {"password", "secret1"}});
    const auto reply = client.waitFor("login_success");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value("username").toString(), QStringLiteral("Anna"));
    const QString token = reply->value("mediaToken").toString();
    EXPECT_GE(token.size(), 32);
    // The token leads back to the account name, which is how the media side can tell whose request
    // it is.
    EXPECT_EQ(dev.server().state<devserver::MediaTokens>().userFor(token), QStringLiteral("Anna"));
    EXPECT_EQ(reply->value("mediaPort").toInt(), dev.server().mediaPort());
    EXPECT_GT(dev.server().mediaPort(), 0);
    EXPECT_FALSE(reply->contains("turn"));
    // Every sign-in of the user gets the same token, so earlier connections keep their downloads.
    client.send("login", {{"username", "Anna"}, {"password", "secret1"}});
    EXPECT_EQ(client.waitFor("login_success")->value("mediaToken").toString(), token);
}

TEST_F(DevServerAccounts, LoginRefusesWrongCredentialsAlike)
{
    FrameClient client(dev.url());
    ASSERT_TRUE(client.registerAndLogin("anna", "secret1"));
    // A second connection that does not sign in successfully, so the request at the end is made as
    // a stranger.
    FrameClient other(dev.url());
    ASSERT_TRUE(other.waitConnected());
    struct Case {
        const char *name;
        QString user;
        QString password;
    } cases[] = {{"wrong password", "anna", "secret2"}, {"unknown user", "nobody", "secret1"}, {"empty", "", ""}};
    QString firstReason;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        other.send("login", {{"username", c.user}, {"password", c.password}});
        const auto reply = other.waitFor("login_error");
        ASSERT_TRUE(reply);
        // The first refusal sets the reason that the following cases must repeat word for word.
        if (firstReason.isEmpty())
            firstReason = reply->value("reason").toString();
        EXPECT_EQ(reply->value("reason").toString(), firstReason);  // no hint which part was wrong
    }
    // Without this check, empty reasons throughout would count as alike.
    EXPECT_FALSE(firstReason.isEmpty());
    // The failed attempts must not have left the connection signed in.
    other.send("get_users");
    EXPECT_TRUE(other.waitFor("error"));
}

TEST_F(DevServerAccounts, RequestsNeedASignedInConnection)
{
    FrameClient client(dev.url());
    ASSERT_TRUE(client.waitConnected());
    // No account exists here, yet each request gets the sign-in reason and not one about an
    // unknown user: the sign-in check comes first.
    for (const char *type : {"get_users", "get_registered_users", "get_user_status", "get_user_profile",
                             "update_user_profile", "get_avatar", "upload_avatar", "delete_avatar"}) {
        SCOPED_TRACE(type);
        client.send(type, {{"username", "anna"}});
        const auto reply = client.waitFor("error");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->value("reason").toString(), QStringLiteral("Сначала войдите в аккаунт"));
    }
    // The refused get_users must not have sent the list along with the error.
    EXPECT_EQ(client.count("users"), 0);
}

TEST_F(DevServerAccounts, UserListsAndPresence)
{
    FrameClient anna(dev.url());
    ASSERT_TRUE(anna.registerAndLogin("anna", "secret1"));
    {
        // Bob's client lives in this block only, so the checks after it run with bob offline.
        FrameClient bob(dev.url());
        ASSERT_TRUE(bob.registerAndLogin("bob", "secret1"));
        // Those online hear of a user who comes online, as a change and not as the whole list.
        const auto came = anna.waitFor("user_status");
        ASSERT_TRUE(came);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments. An online user has an empty lastSeen.
        EXPECT_EQ(*came, (QJsonObject{{"username", "bob"}, {"online", true}, {"lastSeen", ""}}));
        EXPECT_EQ(anna.count("users"), 0);
        EXPECT_EQ(bob.count("users"), 0);
        // Bob hears neither of his own arrival nor of anna, who was online before him; he would
        // have to ask.
        EXPECT_EQ(bob.count("user_status"), 0);
        anna.send("get_users");
        EXPECT_EQ(anna.waitFor("users")->value("users").toArray(), (QJsonArray{"anna", "bob"}));
        // Asked for as "BOB" and answered as "bob": the lookup ignores case and the reply uses the
        // registered name.
        anna.send("get_user_status", {{"username", "BOB"}});
        const auto online = anna.waitFor("user_status");
        EXPECT_EQ(*online, (QJsonObject{{"username", "bob"}, {"online", true}, {"lastSeen", ""}}));
        bob.socket.close();
        // Closing takes effect on the server only once it has handled the disconnect, so the test
        // waits until one user is left online.
        ASSERT_TRUE(waitUntil([&] { return devserver::onlineUsers(dev.server()).size() == 1; }));
        // … and of one who goes offline.
        const auto gone = anna.waitFor("user_status");
        ASSERT_TRUE(gone);
        EXPECT_EQ(gone->value("username").toString(), "bob");
        EXPECT_FALSE(gone->value("online").toBool());
        EXPECT_FALSE(gone->value("lastSeen").toString().isEmpty());
    }
    anna.send("get_users");
    // The online list has lost bob, while the list of registered users below still names him.
    EXPECT_EQ(anna.waitFor("users")->value("users").toArray(), QJsonArray{"anna"});
    anna.send("get_registered_users");
    EXPECT_EQ(anna.waitFor("registered_users")->value("users").toArray(), (QJsonArray{"anna", "bob"}));
    anna.send("get_user_status", {{"username", "bob"}});
    const auto offline = anna.waitFor("user_status");
    EXPECT_FALSE(offline->value("online").toBool());
    EXPECT_FALSE(offline->value("lastSeen").toString().isEmpty());
    // An unknown name is an error and not an offline user.
    anna.send("get_user_status", {{"username", "nobody"}});
    EXPECT_TRUE(anna.waitFor("error"));
}

TEST_F(DevServerAccounts, ProfilesAreChangedOnlyByTheirOwner)
{
    FrameClient anna(dev.url());
    ASSERT_TRUE(anna.registerAndLogin("anna", "secret1"));
    FrameClient bob(dev.url());
    ASSERT_TRUE(bob.registerAndLogin("bob", "secret1"));

    // A "username" in the update names nobody: the profile changed is the sender's.
    anna.send("update_user_profile",
              {{"username", "bob"}, {"about", "  Люблю чай  "}, {"region", "Рига"}, {"statusText", QString(300, 'x')}});
    // The change goes to other users without their asking, and anna receives it too, as checked
    // below.
    const auto update = bob.waitFor("user_profile_updated");
    ASSERT_TRUE(update);
    EXPECT_EQ(update->value("username").toString(), QStringLiteral("anna"));
    // Outer blanks are removed from the text.
    EXPECT_EQ(update->value("about").toString(), QStringLiteral("Люблю чай"));
    // The 300 characters sent are cut to 100; the update is not refused for its length.
    EXPECT_EQ(update->value("statusText").toString().size(), 100);
    EXPECT_TRUE(anna.waitFor("user_profile_updated"));

    bob.send("get_user_profile", {{"username", "ANNA"}});
    const auto profile = bob.waitFor("user_profile");
    EXPECT_EQ(profile->value("region").toString(), QStringLiteral("Рига"));
    bob.send("get_user_profile", {{"username", "bob"}});
    // Bob's own text is still empty, although the update named him.
    EXPECT_EQ(bob.waitFor("user_profile")->value("about").toString(), QString());
}

TEST_F(DevServerAccounts, Avatars)
{
    FrameClient anna(dev.url());
    ASSERT_TRUE(anna.registerAndLogin("anna", "secret1"));
    FrameClient bob(dev.url());
    ASSERT_TRUE(bob.registerAndLogin("bob", "secret1"));

    bob.send("get_avatar", {{"username", "anna"}});
    // A user without an avatar is answered with empty text and not with an error.
    EXPECT_EQ(*bob.waitFor("avatar_data"), (QJsonObject{{"username", "anna"}, {"avatar", ""}}));

    anna.send("upload_avatar", {{"avatar", "iVBORw0KGgo="}, {"username", "bob"}});
    // The notice names the user but carries no image, so a client has to ask for the picture
    // itself.
    EXPECT_EQ(*bob.waitFor("avatar_updated"), (QJsonObject{{"username", "anna"}}));
    bob.send("get_avatar", {{"username", "anna"}});
    EXPECT_EQ(bob.waitFor("avatar_data")->value("avatar").toString(), QStringLiteral("iVBORw0KGgo="));
    bob.send("get_avatar", {{"username", "bob"}});
    EXPECT_EQ(bob.waitFor("avatar_data")->value("avatar").toString(), QString());  // not changed by anna

    // Empty text, text outside the base64 alphabet and padding alone are each refused.
    for (const char *bad : {"", "not base64 !!!", "===="}) {
        SCOPED_TRACE(bad);
        anna.send("upload_avatar", {{"avatar", bad}});
        EXPECT_TRUE(anna.waitFor("error"));
    }

    anna.send("delete_avatar");
    // Deleting sends the same notice as uploading; asking again then gives empty text.
    EXPECT_TRUE(bob.waitFor("avatar_updated"));
    bob.send("get_avatar", {{"username", "anna"}});
    EXPECT_EQ(bob.waitFor("avatar_data")->value("avatar").toString(), QString());
}

// Needs no server or connection: relayedFrom() works on a client record and the frame's data
// alone.
TEST(DevServerRelay, TheSenderIsTheSignedInUser)
{
    devserver::Client client{7, nullptr, QStringLiteral("anna")};
    // The data claims to come from "bob"; the sender is overwritten with the client's own name and
    // the other fields are kept.
    const QJsonObject data = devserver::relayedFrom(client, {{"from", "bob"}, {"text", "hi"}});
    EXPECT_EQ(data.value("from").toString(), QStringLiteral("anna"));
    EXPECT_EQ(data.value("text").toString(), QStringLiteral("hi"));
    // The sender is added even when the data has no "from" to replace.
    EXPECT_EQ(devserver::relayedFrom(client, {}).value("from").toString(), QStringLiteral("anna"));
}
