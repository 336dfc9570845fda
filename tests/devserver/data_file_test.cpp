// The stand-in server program with --data: what it keeps survives a restart on the same file.
#include "core/store.h"
#include "devserver/key_bundles.h"
#include "support/devserver_fixture.h"
#include "support/frame_client.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>

using namespace quelto::test;

namespace {

// Signs in to an account that must already be in the data file. False means either no connection
// or no login_success in time, so a test that expects a refusal cannot use it.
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
    // Only a path so far; the server creates the file. The directory object is declared before the
    // server processes, so it is destroyed, and the folder removed, after them.
    const QString file = dir.filePath("devserver.sqlite");
    {
        // The block limits the first server's life: its clients are destroyed first, then the
        // process object, and only afterwards does the second server open the same file.
        DevServerProcess dev({"--data", file});
        ASSERT_TRUE(dev.started()) << dev.process().readAllStandardError().toStdString();
        FrameClient anna(dev.url());
        ASSERT_TRUE(anna.registerAndLogin("anna", "secret1"));
        {
            // bob lives in an inner scope so that his connection closes while anna and the server
            // carry on.
            FrameClient bob(dev.url());
            ASSERT_TRUE(bob.registerAndLogin("bob", "secret1"));
            anna.send("communication_request", {{"to", "bob"}, {"message", "hi"}});
            ASSERT_TRUE(bob.waitFor("communication_request"));
            // In this frame "from" names the person who made the request, not the one answering
            // it.
            bob.send("communication_request_response", {{"from", "anna"}, {"accepted", true}});
            ASSERT_TRUE(anna.waitFor("communication_request_response"));
            bob.send("e2ee_publish_bundle", bundle(1, 3));
            ASSERT_TRUE(bob.waitFor("e2ee_bundle_published"));
        }
        // bob's close reaches the server on a connection of its own: the message below must find
        // him gone, which the server tells those online with his status.
        ASSERT_TRUE(waitUntil([&] {
            // Searches the whole list of received frames, because the status may have arrived
            // during an earlier wait. An earlier frame that reports bob as online does not match.
            for (const QJsonObject &frame : anna.frames) {
                const QJsonObject data = frame.value("data").toObject();
                if (frame.value("type").toString() == "user_status" && data.value("username").toString() == "bob"
                    && !data.value("online").toBool())
                    return true;
            }
            return false;
        }));
        anna.send("update_user_profile", {{"about", "kept"}});
        ASSERT_TRUE(anna.waitFor("user_profile_updated"));
        anna.send("e2ee_get_bundle", {{"username", "bob"}});  // hands out pre-key 1
        ASSERT_TRUE(anna.waitFor("e2ee_prekey_bundle"));
        // bob is offline now: this one waits for him.
        anna.send("message", {{"id", "m1"}, {"to", "bob"}, {"text", "while you were away"}});
        // The confirmation is awaited before the block ends, so the server has taken the message
        // before it is stopped.
        ASSERT_TRUE(anna.waitFor("message_sent"));
    }
    // Masks out the owner's bits and requires the remaining ones to be empty: neither group nor
    // others may read or write a file that holds accounts and messages.
    EXPECT_EQ(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());

    DevServerProcess again({"--data", file});
    ASSERT_TRUE(again.started()) << again.process().readAllStandardError().toStdString();
    FrameClient anna(again.url());
    ASSERT_TRUE(login(anna, "anna"));
    FrameClient bob(again.url());
    ASSERT_TRUE(login(bob, "bob"));

    // The waiting messages come as ordinary message frames, followed by offline_messages_complete,
    // which marks the end of the queue.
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

    // If the file kept the bundle but not the fact that pre-key 1 was given out, the restarted
    // server would hand out the same pre-key twice.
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
    // Sent by hand rather than through login(), which waits for login_success, while the expected
    // outcome here is login_error. The registration above succeeded, so the refusal can only come
    // from the restart.
    anna.send("login", {{"username", "anna"}, {"password", "secret1"}});
    EXPECT_TRUE(anna.waitFor("login_error", kLiveWaitMs));
}

TEST(DevServerDataFile, AnUnusableFileStopsTheStart)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // SQLite creates a missing database file but not a missing folder, so this path cannot be
    // opened.
    DevServerProcess dev({"--data", dir.filePath("missing-folder/devserver.sqlite")});
    EXPECT_FALSE(dev.started());
    // Not having started could also mean being slow. Waiting for the process to end separates the
    // two, and its exit code means something only once it has ended.
    ASSERT_TRUE(waitUntil([&] { return dev.process().state() == QProcess::NotRunning; }, kLiveWaitMs));
    EXPECT_NE(dev.process().exitCode(), 0);
}

// The server program ended abruptly (as by kill -9) right after a chosen write to its data file,
// then started again on the same file: what a client was told has lasted, and what it was not
// told of it can send again, with nothing delivered twice or lost.
namespace {

constexpr int kCrashExitCode = 86;  // what --crash-after-writes ends the program with

// One place at which the server is made to end. The name becomes the suffix of the generated test,
// so gtest accepts only letters, digits and underscores in it. Writes are counted from 1.
struct CrashPoint {
    const char *name;
    int afterWrites;
};

// Runs `act` against a server that ends after the `afterWrites`th write of a `frameType` frame,
// and checks it did end there.
void crashWhile(const QString &file, const QString &frameType, int afterWrites,
                const std::function<void(DevServerProcess &)> &act)
{
    // For a message frame and a count of 2 the option reads "message:2". Writes made for other
    // frame types, such as the login that comes before, do not use up the count.
    DevServerProcess dev({"--data", file, "--crash-after-writes", QStringLiteral("%1:%2").arg(frameType).arg(afterWrites)});
    ASSERT_TRUE(dev.started()) << dev.process().readAllStandardError().toStdString();
    // The callback sends the frame that triggers the crash and should wait for its client to see
    // the connection close, since its clients are gone once it returns. An ASSERT that fails
    // inside it leaves only the callback, so the checks below still run.
    act(dev);
    ASSERT_TRUE(waitUntil([&] { return dev.process().state() == QProcess::NotRunning; }, kLiveWaitMs));
    // The special exit code tells the planned end from a normal exit or some other failure.
    EXPECT_EQ(dev.process().exitCode(), kCrashExitCode) << dev.process().readAllStandardError().toStdString();
}

// The "message" frames `client` has received so far with that id.
int messagesWithId(const FrameClient &client, const QString &id)
{
    // Counts instead of waiting for one frame, because the tests must tell none, one and two
    // apart. The number is only final after a frame that marks the end of delivery, such as
    // offline_messages_complete.
    int count = 0;
    for (const QJsonObject &frame : client.frames)
        if (frame.value("type").toString() == "message" && frame.value("data").toObject().value("id").toString() == id)
            ++count;
    return count;
}

// bob signs in on a new connection and collects what waits for him.
void fetchOffline(FrameClient &bob)
{
    // Once this has succeeded, what was queued for bob is in the client's frames, so a count of
    // zero afterwards really means that nothing was waiting. The account is always bob, whatever
    // the variable passed in is called.
    ASSERT_TRUE(login(bob, "bob"));
    bob.send("get_offline_messages");
    ASSERT_TRUE(bob.waitFor("offline_messages_complete"));
}

}  // namespace

class DevServerCrash : public testing::TestWithParam<CrashPoint> {
protected:
    // Prepares a file with both accounts on a server that runs without a crash point. That server
    // is local to this method, so it is gone before the test body starts its own on the same file.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath("devserver.sqlite");
        DevServerProcess dev({"--data", file});
        ASSERT_TRUE(dev.started()) << dev.process().readAllStandardError().toStdString();
        FrameClient anna(dev.url());
        ASSERT_TRUE(anna.registerAndLogin("anna", "secret1"));
        FrameClient bob(dev.url());
        ASSERT_TRUE(bob.registerAndLogin("bob", "secret1"));
    }

    QTemporaryDir dir;
    QString file;
};

// A message to an offline user: accepted, queued for him, committed; the sender is told after.
INSTANTIATE_TEST_SUITE_P(AtEachWriteOfARelay, DevServerCrash,
                         testing::Values(CrashPoint{"AfterAccepting", 1}, CrashPoint{"AfterQueueing", 2},
                                         CrashPoint{"AfterCommitting", 3}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(DevServerCrash, AMessageSentAgainIsDeliveredExactlyOnce)
{
    // Runs once per crash point. After write 1 or 2 the transaction is still open, so SQLite
    // discards it on the next start and the file knows nothing of m1. After write 3 the message is
    // stored and queued, although anna was never told.
    crashWhile(file, "message", GetParam().afterWrites, [](DevServerProcess &dev) {
        FrameClient anna(dev.url());
        ASSERT_TRUE(login(anna, "anna"));
        anna.send("message", {{"id", "m1"}, {"to", "bob"}, {"text", "one"}});
        // The closed connection is the only sign of the crash that the client gets, so the count
        // below is taken after it.
        ASSERT_TRUE(waitUntil([&] { return anna.closed; }, kLiveWaitMs));
        // The server ended before it could tell: the sender's outbox still holds the message.
        EXPECT_EQ(anna.count("message_sent"), 0);
    });

    DevServerProcess again({"--data", file});
    ASSERT_TRUE(again.started()) << again.process().readAllStandardError().toStdString();
    FrameClient anna(again.url());
    ASSERT_TRUE(login(anna, "anna"));
    // The repeat uses the same id, which is how the server can recognise it. Where the crash came
    // before the commit this is a first delivery; where it came after, it must not queue a second
    // copy. Either way the sender has to be told message_sent, or her outbox would keep the
    // message.
    anna.send("message", {{"id", "m1"}, {"to", "bob"}, {"text", "one"}});
    ASSERT_TRUE(anna.waitFor("message_sent"));

    FrameClient bob(again.url());
    fetchOffline(bob);
    EXPECT_EQ(messagesWithId(bob, "m1"), 1);
    // Here "from" names the author of the message, to whom the receipt is passed on. Waiting for
    // it at anna's side makes sure that the server has handled the acknowledgement before the
    // third send.
    bob.send("message_delivered", {{"messageId", "m1"}, {"from", "anna"}});
    ASSERT_TRUE(anna.waitFor("message_delivered"));

    // Acknowledged: neither a later device nor a third send brings it back.
    anna.send("message", {{"id", "m1"}, {"to", "bob"}, {"text", "one"}});
    // An already delivered message is still confirmed to the sender, so a repeat does not leave
    // her waiting.
    ASSERT_TRUE(anna.waitFor("message_sent"));
    // A fresh connection of bob that has not seen the message. It would receive m1 if the third
    // send had queued it again.
    FrameClient laptop(again.url());
    fetchOffline(laptop);
    EXPECT_EQ(messagesWithId(laptop, "m1"), 0);
    // The first connection is still online, so a third send that was relayed live would have
    // raised this count to 2.
    EXPECT_EQ(messagesWithId(bob, "m1"), 1);
}

// Accepting a contact request: the request is removed, the contact written, both committed.
class DevServerCrashAnswering : public DevServerCrash {};

// The derived fixture adds nothing but a suite name of its own. An instantiation applies to each
// TEST_P of its suite, so sharing DevServerCrash would run both tests with both lists of crash
// points.
INSTANTIATE_TEST_SUITE_P(AtEachWriteOfAContactAnswer, DevServerCrashAnswering,
                         testing::Values(CrashPoint{"AfterRemovingTheRequest", 1}, CrashPoint{"AfterAddingTheContact", 2},
                                         CrashPoint{"AfterCommitting", 3}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(DevServerCrashAnswering, AnAcceptanceGivenAgainMakesTheContact)
{
    {
        // The request is made on a server without a crash point, so that only bob's answer is
        // interrupted. He is not connected, and the request waits for him in the file.
        DevServerProcess dev({"--data", file});
        ASSERT_TRUE(dev.started());
        FrameClient anna(dev.url());
        ASSERT_TRUE(login(anna, "anna"));
        anna.send("communication_request", {{"to", "bob"}, {"message", "hi"}});
        ASSERT_TRUE(anna.waitFor("communication_request_status"));
    }
    crashWhile(file, "communication_request_response", GetParam().afterWrites, [](DevServerProcess &dev) {
        FrameClient bob(dev.url());
        ASSERT_TRUE(login(bob, "bob"));
        bob.send("communication_request_response", {{"from", "anna"}, {"accepted", true}});
        ASSERT_TRUE(waitUntil([&] { return bob.closed; }, kLiveWaitMs));
        // bob has not been told that his answer counted, so he has good reason to give it again.
        EXPECT_EQ(bob.count("communication_request_response"), 0);
    });

    DevServerProcess again({"--data", file});
    ASSERT_TRUE(again.started()) << again.process().readAllStandardError().toStdString();
    FrameClient anna(again.url());
    ASSERT_TRUE(login(anna, "anna"));
    FrameClient bob(again.url());
    ASSERT_TRUE(login(bob, "bob"));
    // After a crash at write 1 or 2 the request is back, because its removal was never committed,
    // and this answer is handled as the first. After write 3 the request is gone and the contact
    // exists, and the same answer must still be met with "accepted" instead of an error.
    bob.send("communication_request_response", {{"from", "anna"}, {"accepted", true}});
    const auto answer = bob.waitFor("communication_request_response");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value("status").toString(), "accepted");
    EXPECT_EQ(bob.count("error"), 0);
    // The requester must hear of the acceptance too, at each of the three crash points.
    ASSERT_TRUE(anna.waitFor("communication_request_response"));

    anna.send("get_communication_state", {{"contact", "bob"}});
    const auto state = anna.waitFor("communication_state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("status").toString(), "accepted");
    // Checks the other half of the change: the contact exists and the request is no longer listed,
    // so bob is not asked again.
    bob.send("get_communication_requests");
    const auto requests = bob.waitFor("communication_requests");
    ASSERT_TRUE(requests);
    EXPECT_TRUE(requests->value("requests").toArray().isEmpty());
}

// A data file written before each frame's writes went into one transaction may hold a message
// that was accepted but never queued for its recipient: the sender's next try delivers it.
TEST(DevServerDataFile, AMessageAcceptedButNeverQueuedIsDeliveredWhenSentAgain)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("devserver.sqlite");
    {
        // Lets a real server create the file and both accounts, then ends, so the test can open
        // the database itself.
        DevServerProcess dev({"--data", file});
        ASSERT_TRUE(dev.started());
        FrameClient anna(dev.url());
        ASSERT_TRUE(anna.registerAndLogin("anna", "secret1"));
        FrameClient bob(dev.url());
        ASSERT_TRUE(bob.registerAndLogin("bob", "secret1"));
    }
    {
        // The inner block closes the store before the next server opens the file.
        devserver::Store store;
        ASSERT_TRUE(store.open(file));
        // Writes just the acceptance record, keyed by sender and message id with a newline between
        // them, and nothing for bob's queue. Without special care, a server that finds this record
        // would take the next send for a repeat and bob would never get it.
        store.put("accepted", "anna\nm1", {{"id", "m1"}, {"from", "anna"}, {"to", "bob"}, {"delivered", false}});
    }
    DevServerProcess dev({"--data", file});
    ASSERT_TRUE(dev.started());
    FrameClient anna(dev.url());
    ASSERT_TRUE(login(anna, "anna"));
    anna.send("message", {{"id", "m1"}, {"to", "bob"}, {"text", "one"}});
    ASSERT_TRUE(anna.waitFor("message_sent"));
    // The first send has to fill the gap and this one must not fill it again: the queue goes from
    // 0 to 1 and stays at 1.
    anna.send("message", {{"id", "m1"}, {"to", "bob"}, {"text", "one"}});
    ASSERT_TRUE(anna.waitFor("message_sent"));
    FrameClient bob(dev.url());
    fetchOffline(bob);
    EXPECT_EQ(messagesWithId(bob, "m1"), 1);
}

TEST(DevServerDataFile, GroupsAutoReplySettingsAndAssistantThreadsSurviveARestart)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("devserver.sqlite");
    // Declared outside the block because the server chooses the id and the checks after the
    // restart need it.
    QString groupId;
    {
        DevServerProcess dev({"--data", file});
        ASSERT_TRUE(dev.started());
        FrameClient anna(dev.url());
        ASSERT_TRUE(anna.registerAndLogin("anna", "secret1"));
        FrameClient bob(dev.url());
        ASSERT_TRUE(bob.registerAndLogin("bob", "secret1"));
        FrameClient eve(dev.url());
        ASSERT_TRUE(eve.registerAndLogin("eve", "secret1"));
        anna.send("create_group", {{"name", "Team"}, {"members", QJsonArray{"bob"}}});
        const auto created = anna.waitFor("group_created");
        ASSERT_TRUE(created);
        groupId = created->value("group").toObject().value("id").toString();
        // eve joins after the group was created, so her membership depends on a later change being
        // saved, not only on the creation.
        anna.send("add_group_members", {{"groupId", groupId}, {"members", QJsonArray{"eve"}}});
        ASSERT_TRUE(eve.waitFor("group_updated"));
        // The digit of each id also becomes the seconds of its time, so m1 is stamped 10:00:01.000
        // and m3 10:00:03.000. The order of the history is therefore known in advance.
        for (const char *id : {"m1", "m2", "m3"}) {
            anna.send("group_message", {{"groupId", groupId}, {"id", id}, {"text", QStringLiteral("text %1").arg(id)},
                                        {"time", QStringLiteral("2024-01-01T10:00:0%1.000").arg(id[1])}});
            ASSERT_TRUE(anna.waitFor("group_message"));
        }
        // Each of the three messages gets a different change: m1 a reaction, m2 an edit and m3 a
        // deletion. The one page read after the restart can then show whether all three were
        // saved.
        bob.send("group_reaction", {{"groupId", groupId}, {"messageId", "m1"}, {"reaction", "🔥"}});
        ASSERT_TRUE(anna.waitFor("group_reaction_update"));
        anna.send("group_edit_message", {{"groupId", groupId}, {"messageId", "m2"}, {"text", "edited"}});
        ASSERT_TRUE(anna.waitFor("group_message_edited"));
        anna.send("group_delete_message", {{"groupId", groupId}, {"messageId", "m3"}});
        ASSERT_TRUE(anna.waitFor("group_message_deleted"));

        anna.send("set_auto_reply_settings", {{"peer", "bob"}, {"enabled", true}, {"mode", "suggest"}, {"idleSeconds", 120},
                                              {"delaySeconds", 3}, {"goal", "договориться"}});
        ASSERT_TRUE(anna.waitFor("auto_reply_settings"));
        // One request leaves two entries in the thread, the question and the assistant's reply.
        anna.send("velmora_ai_request", {{"requestId", "a1"}, {"text", "вопрос"}});
        ASSERT_TRUE(anna.waitFor("velmora_ai_result"));
    }

    DevServerProcess dev({"--data", file});
    ASSERT_TRUE(dev.started()) << dev.process().readAllStandardError().toStdString();
    FrameClient eve(dev.url());
    ASSERT_TRUE(login(eve, "eve"));
    eve.send("get_groups");
    const auto groups = eve.waitFor("groups");
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->value("groups").toArray().size(), 1);
    const QJsonObject group = groups->value("groups").toArray().first().toObject();
    EXPECT_EQ(group.value("id").toString(), groupId);
    EXPECT_EQ(group.value("name").toString(), "Team");
    // QJsonArray compares in order: the creator first, though she did not list herself, then bob
    // from the creation, then eve who was added later.
    EXPECT_EQ(group.value("members").toArray(), (QJsonArray{"anna", "bob", "eve"}));

    eve.send("get_group_messages", {{"groupId", groupId}});
    const auto page = eve.waitFor("group_messages");
    ASSERT_TRUE(page);
    const QJsonArray messages = page->value("messages").toArray();
    // Three were sent and m3 was deleted, so two remain, oldest first.
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages.at(0).toObject().value("id").toString(), "m1");
    // Reactions are stored by the name of the user who gave them.
    EXPECT_EQ(messages.at(0).toObject().value("reactions").toObject().value("bob").toString(), "🔥");
    EXPECT_EQ(messages.at(1).toObject().value("text").toString(), "edited");

    // The group goes on: a new message reaches every member, and its id is not taken twice.
    FrameClient anna(dev.url());
    ASSERT_TRUE(login(anna, "anna"));
    // The id m1 was used before the restart. Refusing it shows that the server still knows the ids
    // already taken in this group, not only the messages it has seen since it started.
    anna.send("group_message", {{"groupId", groupId}, {"id", "m1"}, {"text", "again"}});
    ASSERT_TRUE(anna.waitFor("group_error"));
    anna.send("group_message", {{"groupId", groupId}, {"id", "m4"}, {"text", "after the restart"}});
    const auto live = eve.waitFor("group_message");
    ASSERT_TRUE(live);
    EXPECT_EQ(live->value("text").toString(), "after the restart");

    // The settings belong to anna and are kept for each peer, so they are asked for by naming bob.
    anna.send("get_auto_reply_settings", {{"peer", "bob"}});
    const auto settings = anna.waitFor("auto_reply_settings");
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->value("enabled").toBool());
    EXPECT_EQ(settings->value("mode").toString(), "suggest");
    EXPECT_EQ(settings->value("idleSeconds").toInt(), 120);
    EXPECT_EQ(settings->value("goal").toString(), "договориться");

    // Uses a different requestId from the one that asked the question: the history belongs to the
    // account, and the id only labels the exchange.
    anna.send("get_velmora_ai_history", {{"requestId", "h"}});
    const auto history = anna.waitFor("velmora_ai_history");
    ASSERT_TRUE(history);
    const QJsonArray thread = history->value("messages").toArray();
    ASSERT_EQ(thread.size(), 2);
    EXPECT_EQ(thread.at(0).toObject().value("text").toString(), "вопрос");
    EXPECT_EQ(thread.at(1).toObject().value("role").toString(), "assistant");
}

TEST(DevServerDataFile, AMessageDeletedBeforeDeliveryLeavesNoTraceAndTrustFlagsSurviveARestart)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("devserver.sqlite");
    // Kept as bytes so that it can be searched for in the raw files. It is plain ASCII, so its
    // Latin-1 and UTF-8 forms are the same, and distinctive enough not to turn up by chance.
    const QByteArray secret = "an-unmistakable-secret-4711";
    {
        DevServerProcess dev({"--data", file});
        ASSERT_TRUE(dev.started());
        FrameClient anna(dev.url());
        ASSERT_TRUE(anna.registerAndLogin("anna", "secret1"));
        {
            FrameClient bob(dev.url());
            ASSERT_TRUE(bob.registerAndLogin("bob", "secret1"));
        }
        anna.send("message", {{"id", "m1"}, {"to", "bob"}, {"text", QString::fromLatin1(secret)}});
        ASSERT_TRUE(anna.waitFor("message_sent"));
        anna.send("delete_message_for_everyone", {{"messageId", "m1"}, {"to", "bob"}});
        ASSERT_TRUE(anna.waitFor("message_deleted"));
        // Written as "Bob" here and asked for as "bob" after the restart; both must lead to the
        // same contact.
        anna.send("trust_update", {{"contact", "Bob"}, {"blocked", true}, {"reported", true}, {"reportReason", "spam"}});
        ASSERT_TRUE(anna.waitFor("trust_updated"));
        // While the server still runs with the file open: neither the file nor its write-ahead log
        // holds the text any more.
        for (const QString &path : {file, file + "-wal"}) {
            // Reads the bytes on disk instead of asking the server, because SQLite can leave
            // deleted content in free pages or in the log long after queries have stopped
            // returning it.
            SCOPED_TRACE(path.toStdString());
            QFile data(path);
            // The log exists only while SQLite keeps one beside the database, so its absence is
            // not a failure.
            if (!data.exists())
                continue;
            ASSERT_TRUE(data.open(QIODevice::ReadOnly));
            EXPECT_FALSE(data.readAll().contains(secret));
        }
    }
    DevServerProcess again({"--data", file});
    ASSERT_TRUE(again.started());
    FrameClient anna(again.url());
    ASSERT_TRUE(login(anna, "anna"));
    anna.send("get_trust_state", {{"contact", "bob"}});
    const auto state = anna.waitFor("trust_state");
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->value("hasState").toBool());
    EXPECT_TRUE(state->value("blocked").toBool());
    EXPECT_TRUE(state->value("reported").toBool());
    EXPECT_EQ(state->value("reportReason").toString(), "spam");
    // This flag was never set. It must stay false beside the stored ones, so a saved state does
    // not by itself make a contact trusted.
    EXPECT_FALSE(state->value("trusted").toBool());
}
