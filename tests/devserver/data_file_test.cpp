// The stand-in server program with --data: what it keeps survives a restart on the same file.
#include "devserver/key_bundles.h"
#include "support/devserver_fixture.h"
#include "support/frame_client.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>

#include <memory>

using namespace quelto::test;

namespace {

bool login(FrameClient &client, const QString &user)
{
    if (!client.waitConnected())
        return false;
    client.send("login", {{"username", user}, {"password", "secret1"}});
    return client.waitFor("login_success", kLiveWaitMs).has_value();
}

}  // namespace

TEST(DevServerDataFile, AccountsKeysContactsAndUndeliveredMessagesSurviveARestart)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("devserver.sqlite");
    {
        DevServerProcess dev({"--data", file});
        ASSERT_TRUE(dev.started()) << dev.process().readAllStandardError().toStdString();
        FrameClient anna(dev.url());
        ASSERT_TRUE(anna.registerAndLogin("anna", "secret1"));
        {
            FrameClient bob(dev.url());
            ASSERT_TRUE(bob.registerAndLogin("bob", "secret1"));
            anna.send("communication_request", {{"to", "bob"}, {"message", "hi"}});
            ASSERT_TRUE(bob.waitFor("communication_request"));
            bob.send("communication_request_response", {{"from", "anna"}, {"accepted", true}});
            ASSERT_TRUE(anna.waitFor("communication_request_response"));
            bob.send("e2ee_publish_bundle", bundle(1, 3));
            ASSERT_TRUE(bob.waitFor("e2ee_bundle_published"));
        }
        // bob's close reaches the server on a connection of its own: the message below must find
        // him gone, which the server tells those online with the list of who is.
        ASSERT_TRUE(waitUntil([&] {
            QJsonArray online;
            for (const QJsonObject &frame : anna.frames)
                if (frame.value("type").toString() == "users")
                    online = frame.value("data").toObject().value("users").toArray();
            return online == QJsonArray{"anna"};
        }));
        anna.send("update_user_profile", {{"about", "kept"}});
        ASSERT_TRUE(anna.waitFor("user_profile_updated"));
        anna.send("e2ee_get_bundle", {{"username", "bob"}});  // hands out pre-key 1
        ASSERT_TRUE(anna.waitFor("e2ee_prekey_bundle"));
        // bob is offline now: this one waits for him.
        anna.send("message", {{"id", "m1"}, {"to", "bob"}, {"text", "while you were away"}});
        ASSERT_TRUE(anna.waitFor("message_sent"));
    }
    EXPECT_EQ(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());

    DevServerProcess again({"--data", file});
    ASSERT_TRUE(again.started()) << again.process().readAllStandardError().toStdString();
    FrameClient anna(again.url());
    ASSERT_TRUE(login(anna, "anna"));
    FrameClient bob(again.url());
    ASSERT_TRUE(login(bob, "bob"));

    bob.send("get_offline_messages");
    const auto message = bob.waitFor("message");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->value("text").toString(), "while you were away");
    EXPECT_EQ(message->value("from").toString(), "anna");
    ASSERT_TRUE(bob.waitFor("offline_messages_complete"));
    // Receipts and edits still know the message.
    anna.send("edit_message", {{"messageId", "m1"}, {"to", "bob"}, {"newText", "edited"}});
    EXPECT_TRUE(bob.waitFor("message_edited"));

    anna.send("get_communication_state", {{"contact", "bob"}});
    const auto state = anna.waitFor("communication_state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("status").toString(), "accepted");

    anna.send("e2ee_get_bundle", {{"username", "bob"}});
    const auto bundle = anna.waitFor("e2ee_prekey_bundle");
    ASSERT_TRUE(bundle);
    EXPECT_TRUE(bundle->value("available").toBool());
    EXPECT_EQ(bundle->value("preKey").toObject().value("id").toInt(), 2);  // 1 was handed out before

    anna.send("get_user_profile", {{"username", "anna"}});
    const auto profile = anna.waitFor("user_profile");
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->value("about").toString(), "kept");
}

TEST(DevServerDataFile, WithoutItARestartForgetsEverything)
{
    {
        DevServerProcess dev;
        ASSERT_TRUE(dev.started());
        FrameClient anna(dev.url());
        ASSERT_TRUE(anna.registerAndLogin("anna", "secret1"));
    }
    DevServerProcess again;
    ASSERT_TRUE(again.started());
    FrameClient anna(again.url());
    ASSERT_TRUE(anna.waitConnected());
    anna.send("login", {{"username", "anna"}, {"password", "secret1"}});
    EXPECT_TRUE(anna.waitFor("login_error", kLiveWaitMs));
}

TEST(DevServerDataFile, AnUnusableFileStopsTheStart)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    DevServerProcess dev({"--data", dir.filePath("missing-folder/devserver.sqlite")});
    EXPECT_FALSE(dev.started());
    ASSERT_TRUE(waitUntil([&] { return dev.process().state() == QProcess::NotRunning; }, kLiveWaitMs));
    EXPECT_NE(dev.process().exitCode(), 0);
}
