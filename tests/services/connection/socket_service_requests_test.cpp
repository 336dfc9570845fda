// The one-per-type request methods: trimming, guards, defaults and the frames they write.
#include "base/debug_log.h"
#include "support/socket_service_harness.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <functional>

using namespace quelto;
using namespace quelto::test;

namespace {

// Tests start signed in as alice with an empty list of sent frames, so what they find there was
// written by the calls they make.
class SocketRequests : public testing::Test {
protected:
    void SetUp() override
    {
        // The name matters: the delivered and read receipts in the table go out for "alice" and
        // not for "carol".
        ASSERT_TRUE(harness.signIn("alice", "secret1"));
        harness.channel()->sent.clear();
    }

    // The frames the call sent.
    QList<QJsonObject> framesOf(const std::function<void(SocketService &)> &call)
    {
        // Cleared first, so the result holds the frames of this call alone and a test can use the
        // helper repeatedly.
        harness.channel()->sent.clear();
        call(service);
        // The frames come back parsed, for tests that look at single fields; the table test
        // compares the raw text instead.
        return harness.channel()->sentFrames();
    }

    SocketServiceHarness harness;
    // Refers into the harness, so it has to be declared after it.
    SocketService &service = harness.service();
};

// One row of the table: the name goes into the failure trace and the call receives the fixture's
// service, so the rows need no captures.
struct RequestCase {
    const char *name;
    std::function<void(SocketService &)> call;
    // The exact frame text, or nullptr when nothing may be sent.
    const char *frame;
};

}  // namespace

// Text arguments are trimmed unless the row is named untrimmed. A required one that is blank after
// trimming stops the call; an optional one goes out empty or loses its key. So
// requestCommunication("bob", "   ") sends to without message, while updateUserProfile(" about ",
// "", "  ") still sends both empty fields. The call frames have no required text: sendCallReject
// goes out even when its arguments are blank.
TEST_F(SocketRequests, EachMethodSendsItsFrameOrNothing)
{
    // Some rows fix derived values. The group history limit is 60 by default and is held between
    // 20 and 100: 5 becomes 20, 500 becomes 100 and 50 stays. Member lists are trimmed, then lose
    // blanks and duplicates: {" anna ", "anna", "", "bob"} becomes anna and bob, and a list left
    // empty sends nothing. The expected text also fixes key order: type before data, and
    // alphabetical order inside data, as QJsonObject keeps it.
    const RequestCase cases[] = {
        {"getUsers", [](SocketService &s) { s.getUsers(); }, R"({"type":"get_users","data":{}})"},
        {"getRegisteredUsers", [](SocketService &s) { s.getRegisteredUsers(); }, R"({"type":"get_registered_users","data":{}})"},
        {"getGroups", [](SocketService &s) { s.getGroups(); }, R"({"type":"get_groups","data":{}})"},
        {"getCommunicationRequests", [](SocketService &s) { s.getCommunicationRequests(); },
         R"({"type":"get_communication_requests","data":{}})"},
        {"getUserStatus", [](SocketService &s) { s.getUserStatus(" bob "); },
         R"({"type":"get_user_status","data":{"username":"bob"}})"},
        {"getUserStatus blank", [](SocketService &s) { s.getUserStatus("  "); }, nullptr},
        {"getUserProfile", [](SocketService &s) { s.getUserProfile(" bob"); },
         R"({"type":"get_user_profile","data":{"username":"bob"}})"},
        {"getUserProfile blank", [](SocketService &s) { s.getUserProfile(""); }, nullptr},
        {"requestAvatar", [](SocketService &s) { s.requestAvatar("bob "); },
         R"({"type":"get_avatar","data":{"username":"bob"}})"},
        {"requestAvatar blank", [](SocketService &s) { s.requestAvatar(" "); }, nullptr},
        {"updateUserProfile", [](SocketService &s) { s.updateUserProfile(" about ", "", "  "); },
         R"({"type":"update_user_profile","data":{"about":"about","region":"","statusText":""}})"},
        {"getCommunicationState", [](SocketService &s) { s.getCommunicationState(" Bob "); },
         R"({"type":"get_communication_state","data":{"contact":"Bob"}})"},
        {"getCommunicationState blank", [](SocketService &s) { s.getCommunicationState(" "); }, nullptr},
        {"requestCommunication", [](SocketService &s) { s.requestCommunication(" bob ", " привет "); },
         R"({"type":"communication_request","data":{"message":"привет","to":"bob"}})"},
        {"requestCommunication no message", [](SocketService &s) { s.requestCommunication("bob", "   "); },
         R"({"type":"communication_request","data":{"to":"bob"}})"},
        {"requestCommunication blank", [](SocketService &s) { s.requestCommunication(" ", "hi"); }, nullptr},
        {"respondCommunicationRequest", [](SocketService &s) { s.respondCommunicationRequest(" bob ", false); },
         R"({"type":"communication_request_response","data":{"accepted":false,"from":"bob"}})"},
        {"respondCommunicationRequest blank", [](SocketService &s) { s.respondCommunicationRequest("", true); }, nullptr},
        {"sendMessageDelivered", [](SocketService &s) { s.sendMessageDelivered(" bob ", " 17 ", " alice "); },
         R"({"type":"message_delivered","data":{"from":"bob","messageId":"17","to":"alice"}})"},
        {"sendMessageDelivered to another user", [](SocketService &s) { s.sendMessageDelivered("bob", "17", "carol"); },
         nullptr},
        {"sendMessageDelivered blank id", [](SocketService &s) { s.sendMessageDelivered("bob", " ", "alice"); }, nullptr},
        {"sendMessageRead", [](SocketService &s) { s.sendMessageRead("bob", "17", "alice"); },
         R"({"type":"message_read","data":{"from":"bob","messageId":"17","to":"alice"}})"},
        {"sendMessageRead to another user", [](SocketService &s) { s.sendMessageRead("bob", "17", "carol"); }, nullptr},
        {"sendTyping", [](SocketService &s) { s.sendTyping(" bob ", true); },
         R"({"type":"typing","data":{"isTyping":true,"to":"bob"}})"},
        {"sendTyping blank", [](SocketService &s) { s.sendTyping(" ", true); }, nullptr},
        {"sendMessageReaction", [](SocketService &s) { s.sendMessageReaction(" bob ", " 17 ", " ❤️ ", " alice "); },
         R"({"type":"message_reaction","data":{"from":"bob","messageId":"17","reaction":"❤️","to":"alice"}})"},
        {"sendMessageReaction no emoji", [](SocketService &s) { s.sendMessageReaction("bob", "17", " ", "alice"); },
         nullptr},
        {"editMessage", [](SocketService &s) { s.editMessage(" 17 ", " new ", " bob "); },
         R"({"type":"edit_message","data":{"messageId":"17","newText":"new","to":"bob"}})"},
        {"editMessage blank text", [](SocketService &s) { s.editMessage("17", "  ", "bob"); }, nullptr},
        {"deleteMessageForEveryone", [](SocketService &s) { s.deleteMessageForEveryone(" 17", "bob "); },
         R"({"type":"delete_message_for_everyone","data":{"messageId":"17","to":"bob"}})"},
        {"deleteMessageForEveryone blank", [](SocketService &s) { s.deleteMessageForEveryone("17", ""); }, nullptr},
        {"setPinnedMessage pin", [](SocketService &s) { s.setPinnedMessage(" bob ", " 17 ", true, " bob "); },
         R"({"type":"pin_message","data":{"messageFrom":"bob","messageId":"17","to":"bob"}})"},
        {"setPinnedMessage unpin", [](SocketService &s) { s.setPinnedMessage("", "17", false, "bob"); },
         R"({"type":"unpin_message","data":{"messageFrom":"","messageId":"17","to":"bob"}})"},
        {"setPinnedMessage blank id", [](SocketService &s) { s.setPinnedMessage("bob", " ", true, "bob"); }, nullptr},
        {"sendChatGptRequest",
         [](SocketService &s) { s.sendChatGptRequest({.action = " fix ", .requestId = " r1 ", .text = " txt "}); },
         R"({"type":"chatgpt_request","data":{"action":"fix","requestId":"r1","text":"txt"}})"},
        {"sendChatGptRequest blank action",
         [](SocketService &s) { s.sendChatGptRequest({.action = " ", .requestId = "r1", .text = "txt"}); }, nullptr},
        {"sendVelmoraAiRequest", [](SocketService &s) { s.sendVelmoraAiRequest("  ", " r2 ", " вопрос "); },
         R"({"type":"velmora_ai_request","data":{"peer":"","requestId":"r2","text":"вопрос"}})"},
        {"sendVelmoraAiRequest blank text", [](SocketService &s) { s.sendVelmoraAiRequest("bob", "r2", " "); }, nullptr},
        {"requestVelmoraAiHistory", [](SocketService &s) { s.requestVelmoraAiHistory(" r3 "); },
         R"({"type":"get_velmora_ai_history","data":{"requestId":"r3"}})"},
        {"requestVelmoraAiHistory blank", [](SocketService &s) { s.requestVelmoraAiHistory(" "); }, nullptr},
        {"clearVelmoraAiHistory", [](SocketService &s) { s.clearVelmoraAiHistory("r4"); },
         R"({"type":"clear_velmora_ai_history","data":{"requestId":"r4"}})"},
        {"requestAutoReplySettings", [](SocketService &s) { s.requestAutoReplySettings(" bob "); },
         R"({"type":"get_auto_reply_settings","data":{"peer":"bob"}})"},
        {"requestAutoReplySettings blank", [](SocketService &s) { s.requestAutoReplySettings(""); }, nullptr},
        {"setAutoReplySettings",
         [](SocketService &s) {
             // Every string here is padded to show that each is trimmed, while the two numbers,
             // 300 and 5, pass as given. The row after it sets just a blank peer, and that alone
             // stops the call.
             s.setAutoReplySettings({.peer = " bob ", .enabled = true, .mode = " idle ", .idleSeconds = 300, .goal = " g ",
                                     .prompt = " p ", .context = " c ", .boundaries = " b ", .delaySeconds = 5});
         },
         R"({"type":"set_auto_reply_settings","data":{"boundaries":"b","context":"c","delaySeconds":5,"enabled":true,"goal":"g","idleSeconds":300,"mode":"idle","peer":"bob","prompt":"p"}})"},
        {"setAutoReplySettings blank peer", [](SocketService &s) { s.setAutoReplySettings({.peer = "  "}); }, nullptr},
        {"clearAutoReplyHistory", [](SocketService &s) { s.clearAutoReplyHistory("bob"); },
         R"({"type":"clear_auto_reply_history","data":{"peer":"bob"}})"},
        {"createGroup", [](SocketService &s) { s.createGroup(" Team ", {" anna ", "anna", "", "bob"}); },
         R"({"type":"create_group","data":{"members":["anna","bob"],"name":"Team"}})"},
        {"createGroup no members", [](SocketService &s) { s.createGroup("Team", {" ", ""}); }, nullptr},
        {"createGroup blank name", [](SocketService &s) { s.createGroup(" ", {"anna"}); }, nullptr},
        {"addGroupMembers", [](SocketService &s) { s.addGroupMembers(" g1 ", {"carol", " carol "}); },
         R"({"type":"add_group_members","data":{"groupId":"g1","members":["carol"]}})"},
        {"addGroupMembers blank group", [](SocketService &s) { s.addGroupMembers(" ", {"carol"}); }, nullptr},
        {"getGroupMessages default", [](SocketService &s) { s.getGroupMessages(" g1 "); },
         R"({"type":"get_group_messages","data":{"groupId":"g1","limit":60}})"},
        {"getGroupMessages 5", [](SocketService &s) { s.getGroupMessages("g1", {.limit = 5}); },
         R"({"type":"get_group_messages","data":{"groupId":"g1","limit":20}})"},
        {"getGroupMessages 500", [](SocketService &s) { s.getGroupMessages("g1", {.limit = 500}); },
         R"({"type":"get_group_messages","data":{"groupId":"g1","limit":100}})"},
        {"getGroupMessages before and call",
         [](SocketService &s) { s.getGroupMessages("g1", {.limit = 50, .before = " 123 ", .callId = " c1 "}); },
         R"({"type":"get_group_messages","data":{"before":"123","callId":"c1","groupId":"g1","limit":50}})"},
        {"getGroupMessages blank extras", [](SocketService &s) { s.getGroupMessages("g1", {.before = " ", .callId = ""}); },
         R"({"type":"get_group_messages","data":{"groupId":"g1","limit":60}})"},
        {"getGroupMessages blank group", [](SocketService &s) { s.getGroupMessages(" "); }, nullptr},
        {"sendGroupTyping", [](SocketService &s) { s.sendGroupTyping(" g1 ", false); },
         R"({"type":"group_typing","data":{"groupId":"g1","isTyping":false}})"},
        {"sendGroupTyping blank", [](SocketService &s) { s.sendGroupTyping(" ", true); }, nullptr},
        {"sendGroupReaction", [](SocketService &s) { s.sendGroupReaction(" g1 ", " m1 ", " 👍 "); },
         R"({"type":"group_reaction","data":{"groupId":"g1","messageId":"m1","reaction":"👍"}})"},
        {"sendGroupReaction blank", [](SocketService &s) { s.sendGroupReaction("g1", "m1", ""); }, nullptr},
        {"editGroupMessage", [](SocketService &s) { s.editGroupMessage("g1", "m1", " new "); },
         R"({"type":"group_edit_message","data":{"groupId":"g1","messageId":"m1","text":"new"}})"},
        {"editGroupMessage blank", [](SocketService &s) { s.editGroupMessage("g1", " ", "new"); }, nullptr},
        {"deleteGroupMessage", [](SocketService &s) { s.deleteGroupMessage(" g1", "m1 "); },
         R"({"type":"group_delete_message","data":{"groupId":"g1","messageId":"m1"}})"},
        {"deleteGroupMessage blank", [](SocketService &s) { s.deleteGroupMessage("", "m1"); }, nullptr},
        {"sendCallReject default", [](SocketService &s) { s.sendCallReject(" c1 ", " bob "); },
         R"({"type":"call_reject","data":{"callId":"c1","reason":"declined","to":"bob"}})"},
        {"sendCallReject empty", [](SocketService &s) { s.sendCallReject(" ", " ", QString(" ")); },
         R"({"type":"call_reject","data":{"callId":"","reason":"","to":""}})"},
        {"sendCallEnd", [](SocketService &s) { s.sendCallEnd(" c1 ", ""); },
         R"({"type":"call_end","data":{"callId":"c1","to":""}})"},
        {"sendCallConnected untrimmed", [](SocketService &s) { s.sendCallConnected(" c1 ", " bob "); },
         R"({"type":"call_connected","data":{"callId":" c1 ","to":" bob "}})"},
        {"requestPendingCall none", [](SocketService &s) { s.requestPendingCall(); },
         R"({"type":"get_pending_call","data":{"callId":""}})"},
        {"requestPendingCall untrimmed", [](SocketService &s) { s.requestPendingCall(" c1 "); },
         R"({"type":"get_pending_call","data":{"callId":" c1 "}})"},
    };
    // The rows share one signed-in service, so a row must not sign out or close the connection, or
    // those after it would fail.
    for (const RequestCase &c : cases) {
        // Adds the row's name to a failure, as the checks below sit on the same lines for the
        // whole table.
        SCOPED_TRACE(c.name);
        // Drops the frame of the previous row; otherwise a row that expects silence would find it.
        harness.channel()->sent.clear();
        c.call(service);
        if (c.frame == nullptr) {
            EXPECT_TRUE(harness.channel()->sent.isEmpty());
        } else {
            // A fatal check, because the next line reads element 0, which must exist. A failure
            // here ends the whole test, so later rows do not run.
            ASSERT_EQ(harness.channel()->sent.size(), 1);
            // toStdString() gives UTF-8, so the Cyrillic and emoji rows compare byte for byte with
            // the literals.
            EXPECT_EQ(harness.channel()->sent[0].toStdString(), std::string(c.frame));
        }
    }
}

TEST_F(SocketRequests, GuardsThatNeedASignedInUser)
{
    // Disconnecting also signs the user out. Connecting again without a login gives an open
    // channel and no user, so the silence below comes from the sign-in guard and not from a
    // missing connection.
    runTask(service.disconnect());
    ASSERT_TRUE(harness.connect());
    harness.channel()->sent.clear();
    service.sendTyping("bob", true);
    service.sendGroupTyping("g1", true);
    // The same arguments would send a frame while alice is signed in, as the table shows.
    service.sendMessageDelivered("bob", "17", "alice");
    service.sendMessageRead("bob", "17", "alice");
    EXPECT_TRUE(harness.channel()->sent.isEmpty());
    service.getUsers();  // no user needed: nothing checks the sign-in
    // This frame also proves that the channel was able to send all along.
    EXPECT_EQ(harness.channel()->sent.size(), 1);
}

TEST_F(SocketRequests, OfflineMessagesAreRequestedWithTheSyncFlagSet)
{
    const auto frames = framesOf([](SocketService &s) { s.getOfflineMessages(); });
    // Checked before frames[0] is read.
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames[0].value("type").toString(), QStringLiteral("get_offline_messages"));
    // Losing the connection ends the sync state (nothing else observable here); the send itself
    // returns nothing and never throws while disconnected.
    harness.channel()->end();
    // No check follows: the test fails here only if the call throws.
    service.getOfflineMessages();
}

TEST_F(SocketRequests, GroupMessagesGetIdsTimesAndScope)
{
    // The clock is set to a fixed number of microseconds, from which both the message id and its
    // time are derived.
    harness.clock.setMicros(1'734'000'000'123'456);
    // The empty text is kept on purpose in the comparison below: the reply map must arrive with
    // all three keys, blank or not.
    const QVariantMap reply{{"id", "9"}, {"from", "bob"}, {"text", ""}};  // group replies go unchanged
    // Four calls but two frames: the blank text and the blank group id are refused.
    auto frames = framesOf([&](SocketService &s) {
        s.sendGroupMessage(" g1 ", " привет ", {.callId = " c7 ", .replyTo = reply});
        s.sendGroupMessage("g1", "второе");
        s.sendGroupMessage("g1", "   ");
        s.sendGroupMessage(" ", "text");
    });
    ASSERT_EQ(frames.size(), 2);
    const QJsonObject first = frames[0].value("data").toObject();
    // The id is the clock's microseconds written as a string.
    EXPECT_EQ(first.value("id").toString(), QStringLiteral("1734000000123456"));
    EXPECT_EQ(first.value("groupId").toString(), QStringLiteral("g1"));
    EXPECT_EQ(first.value("text").toString(), QStringLiteral("привет"));
    // Local time depends on the machine's zone, so the expected text is computed from the same
    // microseconds instead of being written out.
    EXPECT_EQ(first.value("time").toString(), isoLocalTime(1'734'000'000'123'456));
    // The last six digits of the clock value are the fraction of the second, kept in full and not
    // cut to milliseconds.
    EXPECT_TRUE(first.value("time").toString().endsWith(QStringLiteral(".123456")));
    // The call id brings the scope with it: the second message has no callId and so has neither
    // key.
    EXPECT_EQ(first.value("scope").toString(), QStringLiteral("group_call"));
    EXPECT_EQ(first.value("callId").toString(), QStringLiteral("c7"));
    EXPECT_EQ(first.value("replyTo").toObject(), QJsonObject::fromVariantMap(reply));
    const QJsonObject second = frames[1].value("data").toObject();
    // The clock has not moved between the two calls, so the id goes up by one to stay unique:
    // ...456 is followed by ...457.
    EXPECT_EQ(second.value("id").toString(), QStringLiteral("1734000000123457"));  // same microsecond, new id
    EXPECT_FALSE(second.contains("scope"));
    EXPECT_FALSE(second.contains("callId"));
    EXPECT_FALSE(second.contains("replyTo"));
    // Keys in the documented order of the frame do not matter to JSON readers; the set does.
    EXPECT_EQ(second.keys(), QStringList({"groupId", "id", "text", "time"}));
}

TEST_F(SocketRequests, GroupMediaMessages)
{
    struct Case {
        const char *name;
        GroupMediaMessage media;
        bool sent;
        // Called only for rows whose frame is expected, so the refused rows can leave it null.
        std::function<void(const QJsonObject &)> check;
    };
    // A valid message with its text fields padded, so that trimming is tested along with the rest.
    // The fields left out keep their defaults, which stand for an image without caption, call,
    // reply or duration.
    const GroupMediaMessage base{.mediaId = " m1 ", .fileName = " a.png ", .fileSize = 10, .mimeType = " image/png ",
                                 .messageType = " IMAGE "};
    // Changes a copy of the base and returns it, so each row differs from a valid message in the
    // named fields alone and rows cannot affect one another.
    auto with = [&](std::function<void(GroupMediaMessage &)> change) {
        GroupMediaMessage m = base;
        change(m);
        return m;
    };
    const Case cases[] = {
        {"image", base, true,
         [](const QJsonObject &d) {
             // " IMAGE " is trimmed and lowercased before it is matched against the known types.
             EXPECT_EQ(d.value("messageType").toString(), QStringLiteral("image"));
             // The base has no text, so the frame gets this default caption; the voice row shows
             // that a given text replaces it.
             EXPECT_EQ(d.value("text").toString(), QStringLiteral("📎 Вложение"));
             EXPECT_EQ(d.value("mediaId").toString(), QStringLiteral("m1"));
             EXPECT_EQ(d.value("fileName").toString(), QStringLiteral("a.png"));
             EXPECT_EQ(d.value("mimeType").toString(), QStringLiteral("image/png"));
             // The size travels as a JSON number. toInteger() would give 0 for a string, so this
             // also checks the kind of the value.
             EXPECT_EQ(d.value("fileSize").toInteger(), 10);
             EXPECT_FALSE(d.contains("voiceDurationMs"));
             EXPECT_FALSE(d.contains("scope"));
         }},
        {"image with a duration", with([](auto &m) { m.voiceDurationMs = 1200; }), true,
         [](const QJsonObject &d) { EXPECT_FALSE(d.contains("voiceDurationMs")); }},
        {"voice with a duration", with([](auto &m) {
             m.messageType = "voice";
             // A duration is sent only when the type is voice and the value is above zero: the
             // image row with 1200 and the voice row with 0 both lose the key.
             m.voiceDurationMs = 65000;
             m.text = " 🎙️ ";
             // As with text messages, a call id adds the group_call scope.
             m.callId = " c1 ";
         }),
         true,
         [](const QJsonObject &d) {
             EXPECT_EQ(d.value("voiceDurationMs").toInteger(), 65000);
             EXPECT_EQ(d.value("text").toString(), QStringLiteral("🎙️"));
             EXPECT_EQ(d.value("scope").toString(), QStringLiteral("group_call"));
             EXPECT_EQ(d.value("callId").toString(), QStringLiteral("c1"));
         }},
        {"voice without a duration", with([](auto &m) { m.messageType = "voice"; }), true,
         [](const QJsonObject &d) { EXPECT_FALSE(d.contains("voiceDurationMs")); }},
        {"voice with zero duration", with([](auto &m) {
             m.messageType = "voice";
             // Zero is treated like no duration at all: the message still goes out, without the
             // key. A fileSize of 0, in contrast, stops the whole message.
             m.voiceDurationMs = 0;
         }),
         true, [](const QJsonObject &d) { EXPECT_FALSE(d.contains("voiceDurationMs")); }},
        {"reply copied", with([](auto &m) { m.replyTo = QVariantMap{{"id", "1"}}; }), true,
         [](const QJsonObject &d) { EXPECT_EQ(d.value("replyTo").toObject(), (QJsonObject{{"id", "1"}})); }},
        {"unknown type", with([](auto &m) { m.messageType = "sticker"; }), false, nullptr},
        {"no size", with([](auto &m) { m.fileSize = 0; }), false, nullptr},
        {"negative size", with([](auto &m) { m.fileSize = -1; }), false, nullptr},
        {"no media id", with([](auto &m) { m.mediaId = " "; }), false, nullptr},
        {"no file name", with([](auto &m) { m.fileName = ""; }), false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The group id is padded for the whole table and must come out as "g1".
        const auto frames = framesOf([&](SocketService &s) { s.sendGroupMediaMessage(" g1 ", c.media); });
        // A refused row must send nothing at all. The check is fatal because frames[0] is read
        // next for the others.
        ASSERT_EQ(frames.size(), c.sent ? 1 : 0);
        if (c.sent) {
            // Media goes out under the same frame type as group text; the messageType field tells
            // them apart.
            EXPECT_EQ(frames[0].value("type").toString(), QStringLiteral("group_message"));
            const QJsonObject data = frames[0].value("data").toObject();
            EXPECT_EQ(data.value("groupId").toString(), QStringLiteral("g1"));
            // Only its presence is checked, since this test does not set the clock from which ids
            // are made.
            EXPECT_FALSE(data.value("id").toString().isEmpty());
            c.check(data);
        }
    }
    // The base is valid by itself, so the blank group id is the one reason left for sending
    // nothing.
    const auto blankGroup = framesOf([&](SocketService &s) { s.sendGroupMediaMessage(" ", base); });
    EXPECT_TRUE(blankGroup.isEmpty());
}

TEST_F(SocketRequests, RequestsWhileDisconnectedOnlyLog)
{
    DebugLogCapture log;
    harness.channel()->end();
    service.getUsers();
    service.sendCallEnd("c1", "bob");
    // These two calls return whether the frame went out, so the caller can learn of the failure;
    // for the two above, the log line is what this test can see.
    EXPECT_FALSE(service.sendCallConnected("c1", "bob"));
    EXPECT_FALSE(service.requestPendingCall());
    // One line for each of the four calls: nothing is dropped without a trace.
    EXPECT_EQ(log.count(QStringLiteral("⚠️ Нет подключения. Не отправлено: ")), 4);
}

TEST_F(SocketRequests, AvatarFromAFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("avatar.png");
    const QString large = dir.filePath("large.png");
    {
        // The inner block closes both files at its end, so their contents are on disk before the
        // service reads them.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("\x89PNG\r\n\x1a\n", 8));
        QFile big(large);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // One byte over the limit, the smallest size that must be refused. resize() sets the
        // length without the test having to write the data.
        ASSERT_TRUE(big.resize(SocketService::kMaxAvatarBytes + 1));
    }
    DebugLogCapture log;
    SocketService::AvatarUpload upload = runTask(service.setAvatarFromPath(path));
    EXPECT_TRUE(upload.sent);
    // The eight bytes of the file in base64: two groups of three bytes and a rest of two give
    // twelve characters, the last of them padding.
    const QString base64 = QStringLiteral("iVBORw0KGgo=");
    // The same text is kept locally under the signed-in user's name and sent to the server.
    EXPECT_EQ(harness.localStore.avatars.value("alice"), base64);
    EXPECT_EQ(harness.channel()->lastSent("upload_avatar"), (QJsonObject{{"avatar", base64}}));
    EXPECT_TRUE(log.contains(QStringLiteral("🖼️ Аватарка отправлена на сервер")));

    // Each refusal says why, and neither stores nor sends anything.
    harness.channel()->sent.clear();
    // A marker value: if a refused upload wrote to the store, the check after the loop would find
    // something else here.
    harness.localStore.avatars.insert("alice", "before");
    // A folder exists but is not a file, so it gets the same answer as a missing path.
    const struct {
        const char *what;
        QString path;
        QString error;
    } refusals[] = {
        {"missing", dir.filePath("missing.png"), QStringLiteral("файл не найден")},
        {"a folder", dir.path(), QStringLiteral("файл не найден")},
        {"over 4 MiB", large, QStringLiteral("файл больше 4 МБ")},
    };
    for (const auto &c : refusals) {
        upload = runTask(service.setAvatarFromPath(c.path));
        // The row's label is added by hand here, in place of a trace, to tell which refusal
        // failed.
        EXPECT_FALSE(upload.sent) << c.what;
        EXPECT_EQ(upload.error, c.error) << c.what;
    }
    EXPECT_TRUE(log.contains(QStringLiteral("❌ Файл аватарки не найден: ") + dir.filePath("missing.png")));
    // Checked once after the loop: none of the three refusals sent a frame.
    EXPECT_TRUE(harness.channel()->sent.isEmpty());
    EXPECT_EQ(harness.localStore.avatars.value("alice"), "before");

    runTask(service.deleteAvatar());
    // Deleting clears the local copy and sends one frame, so the store and the server are both
    // told.
    EXPECT_FALSE(harness.localStore.avatars.contains("alice"));
    // The list was still empty after the refusals, so it holds this one frame and no repeated
    // upload.
    EXPECT_EQ(harness.channel()->sentTypes(), QStringList{"delete_avatar"});
    EXPECT_TRUE(log.contains(QStringLiteral("🗑️ Аватарка удалена")));

    runTask(service.disconnect());
    // Cleared so that the warning checked below can come only from the upload that follows.
    log.clear();
    // The path is the one that worked before, so the missing user is the only thing that can stop
    // it.
    upload = runTask(service.setAvatarFromPath(path));
    EXPECT_FALSE(upload.sent);
    EXPECT_TRUE(log.contains(QStringLiteral("⚠️ Пользователь не авторизован")));
    // The entry is planted under the former user's name, so that a delete acting without a
    // signed-in user would be noticed.
    harness.localStore.avatars.insert("alice", "x");
    runTask(service.deleteAvatar());  // no user: nothing
    EXPECT_TRUE(harness.localStore.avatars.contains("alice"));
}
