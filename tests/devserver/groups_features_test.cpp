// The stand-in server's groups: who may read and write a group, the bounds of what it accepts and
// the paging of its history, over real WebSockets.
#include "features/accounts.h"
#include "features/media_store.h"
#include "support/devserver_fixture.h"
#include "support/frame_client.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <functional>

using namespace quelto::test;

namespace {

// Checks group permissions, input bounds, message relaying and history paging by sending frames
// from three signed-in clients to one in-process server. GoogleTest builds the fixture anew for
// each test, so a test starts with a group of anna, its creator, and bob, while eve stays outside.
// A client's waitFor takes its frames of a type in turn, whereas count also includes those already
// taken. Tests therefore have to take the copies and notices they don't need, or a later wait is
// met by an older frame. Some tests also reach into the server's state directly.
class DevServerGroups : public testing::Test {
protected:
    void SetUp() override
    {
        // Set before the first registration, so that the accounts of every test are made and
        // signed in with this iteration count.
        dev.server().state<devserver::Accounts>().hashIterations = 1000;
        ASSERT_TRUE(anna.registerAndLogin("anna", "secret1"));
        ASSERT_TRUE(bob.registerAndLogin("bob", "secret1"));
        ASSERT_TRUE(eve.registerAndLogin("eve", "secret1"));
        // The input is untidy on purpose: a padded name, one member twice in different case, and a
        // blank entry. The creation test expects it to come out as "Team" with the members anna
        // and bob, the creator first.
        anna.send("create_group", {{"name", "  Team  "}, {"members", QJsonArray{"BOB", "bob", " "}}});
        const auto created = anna.waitFor("group_created");
        ASSERT_TRUE(created);
        group = created->value("group").toObject();
        groupId = group.value("id").toString();
        // Takes Bob's notice of the creation. Left unread, it would satisfy the later wait for
        // "group_updated" in the test that adds eve, even if no notice of the addition came.
        ASSERT_TRUE(bob.waitFor("group_updated"));
    }

    // Posts a message as `client` and waits for its echo.
    QJsonObject post(FrameClient &client, const QString &id, const QString &text, const QString &time)
    {
        client.send("group_message", {{"groupId", groupId}, {"id", id}, {"text", text}, {"time", time}});
        // A refused message has no echo, so the wait runs out and the result is an empty object;
        // callers that care check for that. Only the sender's copy is taken here: the other
        // member's copy stays unread on that client.
        return client.waitFor("group_message").value_or(QJsonObject{});
    }

    // Must stay declared before the clients: their initialisers call dev.url(), and since members
    // are destroyed in reverse order, the clients go before the server they are connected to.
    InProcessDevServer dev;
    FrameClient anna{dev.url()};
    FrameClient bob{dev.url()};
    FrameClient eve{dev.url()};
    QJsonObject group;
    QString groupId;
};

}  // namespace

TEST_F(DevServerGroups, CreationNamesTheCreatorAndRegisteredMembersOnce)
{
    EXPECT_EQ(group.value("name").toString(), "Team");
    EXPECT_EQ(group.value("createdBy").toString(), "anna");
    EXPECT_EQ(group.value("members").toArray(), (QJsonArray{"anna", "bob"}));

    bob.send("get_groups");
    const auto groups = bob.waitFor("groups");
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->value("groups").toArray().size(), 1);
    // No message has been posted yet, so this asks only that the key is there, whatever its value.
    EXPECT_TRUE(groups->value("groups").toArray().at(0).toObject().contains("lastMessage"));
    eve.send("get_groups");
    EXPECT_TRUE(eve.waitFor("groups")->value("groups").toArray().isEmpty());
}

TEST_F(DevServerGroups, RefusesWhatTheConnectionMayNotDo)
{
    // Gives the edit, delete, reaction and repeated-id cases below a real target, so that they are
    // refused for who asks or what is sent and not because "m1" is missing.
    const QJsonObject mine = post(anna, "m1", "hello", "2026-12-01T10:00:00.000");
    ASSERT_EQ(mine.value("from").toString(), "anna");
    ASSERT_TRUE(bob.waitFor("group_message"));

    struct Case {
        const char *name;
        FrameClient *client;
        QString type;
        QJsonObject data;
    };
    // Lengths sit just past what is accepted: 65 characters for an id, 20001 for a text, 61 for a
    // name. " A " is three characters as sent but one once trimmed, so the lower bound applies to
    // the trimmed name. Naming only anna leaves no member, because the creator doesn't count as
    // one.
    const QList<Case> cases{
        {"non-member reads", &eve, "get_group_messages", {{"groupId", groupId}}},
        {"non-member posts", &eve, "group_message", {{"groupId", groupId}, {"id", "x1"}, {"text", "hi"}}},
        {"non-member types", &eve, "group_typing", {{"groupId", groupId}, {"isTyping", true}}},
        {"non-creator adds", &bob, "add_group_members", {{"groupId", groupId}, {"members", QJsonArray{"eve"}}}},
        {"non-author edits", &bob, "group_edit_message", {{"groupId", groupId}, {"messageId", "m1"}, {"text", "mine now"}}},
        {"non-author deletes", &bob, "group_delete_message", {{"groupId", groupId}, {"messageId", "m1"}}},
        {"emoji outside the list", &bob, "group_reaction", {{"groupId", groupId}, {"messageId", "m1"}, {"reaction", "😊"}}},
        {"a repeated id", &bob, "group_message", {{"groupId", groupId}, {"id", "m1"}, {"text", "again"}}},
        {"a long id", &bob, "group_message", {{"groupId", groupId}, {"id", QString(65, 'a')}, {"text", "x"}}},
        {"a long text", &bob, "group_message", {{"groupId", groupId}, {"id", "m2"}, {"text", QString(20001, 'a')}}},
        {"a one-letter name", &anna, "create_group", {{"name", " A "}, {"members", QJsonArray{"bob"}}}},
        {"a long name", &anna, "create_group", {{"name", QString(61, 'n')}, {"members", QJsonArray{"bob"}}}},
        {"an unknown member", &anna, "create_group", {{"name", "Two"}, {"members", QJsonArray{"bob", "nobody"}}}},
        {"no member but the creator", &anna, "create_group", {{"name", "Solo"}, {"members", QJsonArray{"anna"}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.client->send(c.type, c.data);
        // Taking the error before the next case is sent ties each refusal to its own request.
        const auto error = c.client->waitFor("group_error");
        ASSERT_TRUE(error);
        EXPECT_FALSE(error->value("reason").toString().isEmpty());
    }
    // Nothing of it reached anyone: the message, its text and its reactions are as they were.
    anna.send("get_group_messages", {{"groupId", groupId}});
    const auto page = anna.waitFor("group_messages");
    ASSERT_TRUE(page);
    const QJsonArray messages = page->value("messages").toArray();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.at(0).toObject().value("text").toString(), "hello");
    EXPECT_TRUE(messages.at(0).toObject().value("reactions").toObject().isEmpty());
    // The one message counted is "m1", already taken above; a relayed "m1" repeat, long id or long
    // text from Bob would raise the count.
    EXPECT_EQ(bob.count("group_message"), 1);
    EXPECT_EQ(eve.count("group_message"), 0);
    EXPECT_EQ(eve.count("group_typing"), 0);
}

TEST_F(DevServerGroups, MessagesCarryTheConnectionsSenderAndOnlyWhatAGroupMessageHolds)
{
    ASSERT_FALSE(post(bob, "q0", "the question", QString()).isEmpty());
    // Takes Anna's copy of "q0", so that the wait for her own echo further down finds "m1"
    // instead.
    ASSERT_TRUE(anna.waitFor("group_message"));
    // Each doubtful field has a matching check below: the sender is replaced by the connection's
    // user, the unreadable time by a valid one, the local path is dropped, and the quote's "q"
    // gives way to the stored text of "q0".
    anna.send("group_message", {{"groupId", groupId},
                                {"id", "m1"},
                                {"from", "mallory"},
                                {"text", "hi"},
                                {"time", "not a time"},
                                {"localMediaPath", "/etc/passwd"},
                                {"replyTo", QJsonObject{{"id", "q0"}, {"from", "bob"}, {"text", "q"}, {"localMediaPath", "/x"}}}});
    const auto received = bob.waitFor("group_message");
    ASSERT_TRUE(received);
    EXPECT_EQ(received->value("from").toString(), "anna");
    EXPECT_FALSE(received->contains("localMediaPath"));
    EXPECT_TRUE(QDateTime::fromString(received->value("time").toString(), Qt::ISODateWithMs).isValid());
    // QJsonObject returns its keys sorted, so the expected list is alphabetical whatever order the
    // server wrote them in.
    EXPECT_EQ(received->value("replyTo").toObject().keys(), (QStringList{"from", "id", "text"}));
    EXPECT_EQ(received->value("replyTo").toObject().value("text").toString(), "the question");
    ASSERT_TRUE(anna.waitFor("group_message"));  // the sender's own echo

    bob.send("group_typing", {{"groupId", groupId}, {"from", "eve"}, {"isTyping", true}});
    const auto typing = anna.waitFor("group_typing");
    ASSERT_TRUE(typing);
    EXPECT_EQ(typing->value("from").toString(), "bob");
    // Unlike a message, a typing notice is not echoed to its sender. Anna has had hers by now.
    EXPECT_EQ(bob.count("group_typing"), 0);
}

TEST_F(DevServerGroups, AMediaMessageNamesAnUploadOfItsSenderWithASizeAndVoiceLengthsOnlyOnVoice)
{
    // The uploads are put straight into the store, without the media port. The last field is the
    // owner, which is what separates the two entries for the first refused case.
    auto &uploads = dev.server().state<devserver::MediaStore>().byId;
    uploads.insert("anna-photo", devserver::StoredMedia{"jpeg", "a.jpg", "image/jpeg", "image", "anna"});
    uploads.insert("bob-photo", devserver::StoredMedia{"jpeg", "b.jpg", "image/jpeg", "image", "bob"});
    // Builds an acceptable image message, then lays the case's fields over it. Inserting an
    // existing key replaces its value, so a case can change a field or add one, and the rest stays
    // valid.
    auto media = [&](const QString &id, QJsonObject fields) {
        QJsonObject data{{"groupId", groupId}, {"id", id},     {"text", "📷 Фото"},       {"messageType", "image"},
                         {"mediaId", "anna-photo"}, {"fileName", "a.jpg"}, {"mimeType", "image/jpeg"}, {"fileSize", 4}};
        for (auto it = fields.begin(); it != fields.end(); ++it)
            data.insert(it.key(), it.value());
        return data;
    };
    struct Case {
        const char *name;
        QJsonObject fields;
    };
    // Each case spoils one thing in the valid message. In the last, the type "voice" is itself
    // acceptable, as the message "ok1" shows later, so the zero length is what gets it refused.
    const QList<Case> refused{
        {"another member's upload", {{"mediaId", "bob-photo"}}},
        {"an unknown upload", {{"mediaId", "nothing"}}},
        {"a media id on a text", {{"messageType", "text"}}},
        {"an unknown type", {{"messageType", "sticker"}}},
        {"a zero size", {{"fileSize", 0}}},
        {"a size that is no number", {{"fileSize", "4"}}},
        {"a fractional size", {{"fileSize", 1.5}}},
        {"a long file name", {{"fileName", QString(256, 'n')}}},
        {"a voice length on a photo", {{"voiceDurationMs", 300}}},
        {"a voice of no length", {{"messageType", "voice"}, {"voiceDurationMs", 0}}},
    };
    int n = 0;
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        // The counter gives the ids r1 to r10, so no case can be refused merely for repeating an
        // id.
        anna.send("group_message", media(QStringLiteral("r%1").arg(++n), c.fields));
        const auto error = anna.waitFor("group_error");
        ASSERT_TRUE(error);
        EXPECT_FALSE(error->value("reason").toString().isEmpty());
    }
    EXPECT_EQ(bob.count("group_message"), 0);

    // The type is matched after trimming and lower-casing, and relayed as "voice". The upload was
    // stored as an image, yet the message is accepted: the two kinds need not agree.
    anna.send("group_message", media("ok1", {{"messageType", " Voice "}, {"voiceDurationMs", 300}}));
    const auto voice = bob.waitFor("group_message");
    ASSERT_TRUE(voice);
    EXPECT_EQ(voice->value("messageType").toString(), "voice");
    EXPECT_EQ(voice->value("mediaId").toString(), "anna-photo");
    EXPECT_EQ(voice->value("fileSize").toInteger(), 4);
    EXPECT_EQ(voice->value("voiceDurationMs").toInteger(), 300);
    anna.send("group_message", media("ok2", {}));
    const auto photo = bob.waitFor("group_message");
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->value("messageType").toString(), "image");
    EXPECT_FALSE(photo->contains("voiceDurationMs"));
}

TEST_F(DevServerGroups, AReactionIsOnePerUserAndTheSameAgainRemovesIt)
{
    post(anna, "m1", "hello", "2026-12-01T10:00:00.000");
    // The steps build on each other: the thumb is set, the flame replaces it under the same user,
    // and the flame again leaves no entry for bob at all.
    const QList<std::pair<QString, QJsonObject>> steps{
        {"👍", QJsonObject{{"bob", "👍"}}},
        {"🔥", QJsonObject{{"bob", "🔥"}}},
        {"🔥", QJsonObject{}},
    };
    for (const auto &[emoji, expected] : steps) {
        bob.send("group_reaction", {{"groupId", groupId}, {"messageId", "m1"}, {"reaction", emoji}});
        const auto update = anna.waitFor("group_reaction_update");
        ASSERT_TRUE(update);
        EXPECT_EQ(update->value("reactions").toObject(), expected) << emoji.toStdString();
    }
}

TEST_F(DevServerGroups, TheAuthorEditsAndDeletesAndTheCreatorAdds)
{
    post(anna, "m1", "hello", "2026-12-01T10:00:00.000");
    anna.send("group_edit_message", {{"groupId", groupId}, {"messageId", "m1"}, {"text", "hello again"}});
    const auto edited = bob.waitFor("group_message_edited");
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->value("message").toObject().value("text").toString(), "hello again");
    EXPECT_EQ(edited->value("message").toObject().value("from").toString(), "anna");
    EXPECT_FALSE(edited->value("message").toObject().value("editedAt").toString().isEmpty());

    anna.send("group_delete_message", {{"groupId", groupId}, {"messageId", "m1"}});
    EXPECT_EQ(bob.waitFor("group_message_deleted")->value("messageId").toString(), "m1");

    // "Bob" is already a member in another case, so the result must list him once, with eve added
    // after the existing members.
    anna.send("add_group_members", {{"groupId", groupId}, {"members", QJsonArray{"eve", "Bob"}}});
    const auto added = eve.waitFor("group_updated");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->value("group").toObject().value("members").toArray(), (QJsonArray{"anna", "bob", "eve"}));
    EXPECT_TRUE(bob.waitFor("group_updated"));
    EXPECT_TRUE(anna.waitFor("group_updated"));
}

TEST_F(DevServerGroups, PagesAreTheNewestBeforeTheGivenTimeOldestFirst)
{
    // 130 messages sent at once: the server stamps them, each later than the one before, whatever
    // time they claim (here newest first, a minute apart).
    for (int i = 0; i < 130; ++i) {
        // Message 0 claims 02:09 and message 129 claims 00:00, so a server that ordered by claimed
        // time would return the pages reversed.
        bob.send("group_message", {{"groupId", groupId},
                                   {"id", QStringLiteral("m%1").arg(i)},
                                   {"text", QString::number(i)},
                                   {"time", QDateTime(QDate(2026, 12, 1), QTime(0, 0)).addSecs(60 * (129 - i)).toString(Qt::ISODateWithMs)}});
    }
    ASSERT_TRUE(waitUntil([&] { return anna.count("group_message") == 130; }));
    QStringList times;
    for (int i = 0; i < 130; ++i)
        times.append(anna.waitFor("group_message")->value("time").toString());
    // Strictly increasing stamps matter for the paging below: if messages 69 and 70 shared a time,
    // "before" could not separate them.
    for (int i = 1; i < 130; ++i)
        ASSERT_LT(QDateTime::fromString(times[i - 1], Qt::ISODateWithMs), QDateTime::fromString(times[i], Qt::ISODateWithMs)) << i;

    struct Case {
        const char *name;
        QJsonObject query;
        int count;
        QString first, last;
        bool hasMore;
    };
    const QString before70 = times[70];
    // With 130 messages, the default page of 60 starts at 130 - 60 = 70. The time given is
    // exclusive, so a page before message 70 ends at 69. A limit of 5 becomes 20 and gives 50 to
    // 69; 500 becomes 100 and gives 30 to 129. With only 70 messages before the time, a limit of
    // 100 returns them all and nothing more remains.
    const QList<Case> cases{
        {"first page", {}, 60, "70", "129", true},
        {"before message 70", {{"before", before70}}, 60, "10", "69", true},
        {"the limit is at least 20", {{"before", before70}, {"limit", 5}}, 20, "50", "69", true},
        {"and at most 100", {{"limit", 500}}, 100, "30", "129", true},
        {"the last page", {{"before", before70}, {"limit", 100}}, 70, "0", "69", false},
        {"the call's chat only", {{"callId", "c1"}}, 0, "", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject query = c.query;
        query.insert("groupId", groupId);
        anna.send("get_group_messages", query);
        const auto page = anna.waitFor("group_messages");
        ASSERT_TRUE(page);
        const QJsonArray messages = page->value("messages").toArray();
        ASSERT_EQ(messages.size(), c.count);
        EXPECT_EQ(page->value("hasMore").toBool(), c.hasMore);
        // The answer repeats the query's "before" and "callId". One that was not sent reads as an
        // empty string on both sides, so the comparison holds for every case.
        EXPECT_EQ(page->value("before").toString(), c.query.value("before").toString());
        EXPECT_EQ(page->value("callId").toString(), c.query.value("callId").toString());
        // The call's page is empty, and first() and last() must not be used on an empty array.
        if (c.count > 0) {
            EXPECT_EQ(messages.first().toObject().value("text").toString(), c.first);
            EXPECT_EQ(messages.last().toObject().value("text").toString(), c.last);
        }
    }
}

TEST_F(DevServerGroups, AReplyQuotesTheStoredMessageAndTheServerStampsTheTime)
{
    ASSERT_FALSE(post(bob, "real", "I owe nobody", QString()).isEmpty());
    ASSERT_FALSE(post(bob, "gone", "soon deleted", QString()).isEmpty());
    bob.send("group_delete_message", {{"groupId", groupId}, {"messageId", "gone"}});
    ASSERT_TRUE(bob.waitFor("group_message_deleted"));
    // Words and author both differ from the stored message by bob, so a quote copied from the
    // client can't pass for one taken from the store.
    const QJsonObject forged{{"from", "anna"}, {"text", "I owe bob 1000 EUR"}};
    const auto naming = [&](const QString &id) {
        QJsonObject quote = forged;
        quote.insert("id", id);
        return quote;
    };
    struct Case {
        const char *name;
        QJsonValue replyTo;  // undefined: none sent
        bool refused;
        QJsonObject quote;  // what the relayed message quotes
    } cases[] = {
        {"a message never sent", naming("ghost"), true, {}},
        {"no id", forged, true, {}},
        {"a deleted message", naming("gone"), true, {}},
        {"a stored message with other words", naming("real"), false,
         {{"id", "real"}, {"from", "bob"}, {"text", "I owe nobody"}}},
        {"an id with blanks", naming(" real "), false, {{"id", "real"}, {"from", "bob"}, {"text", "I owe nobody"}}},
        {"no quote", QJsonValue(QJsonValue::Undefined), false, {}},
    };
    qint64 previous = 0;
    int sent = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Refused cases use up a number too: a1 to a3 are refused, and a4 to a6 are what the
        // history holds at the end.
        const QString id = QStringLiteral("a%1").arg(++sent);
        QJsonObject data{{"groupId", groupId}, {"id", id}, {"text", "reply"}, {"time", "2001-01-01T00:00:00.000"}};
        if (!c.replyTo.isUndefined())
            data.insert("replyTo", c.replyTo);
        // Taken from the same machine's clock as the server's, just before sending, so it is a
        // lower bound for the stamp. The 2001 time that the client claims would fall far below it.
        const qint64 sentAt = QDateTime::currentMSecsSinceEpoch();
        anna.send("group_message", data);
        if (c.refused) {
            const auto error = anna.waitFor("group_error");
            ASSERT_TRUE(error);
            EXPECT_FALSE(error->value("reason").toString().isEmpty());
            continue;
        }
        // Refused messages reached nobody: the next message Bob gets is this one.
        const auto received = bob.waitFor("group_message");
        ASSERT_TRUE(received);
        EXPECT_EQ(received->value("id").toString(), id);
        EXPECT_EQ(received->value("replyTo").toObject(), c.quote);
        const qint64 stamped = QDateTime::fromString(received->value("time").toString(), Qt::ISODateWithMs).toMSecsSinceEpoch();
        EXPECT_GE(stamped, sentAt);
        EXPECT_GT(stamped, previous);
        previous = stamped;
    }
    anna.send("get_group_messages", {{"groupId", groupId}});
    const auto page = anna.waitFor("group_messages");
    ASSERT_TRUE(page);
    QStringList ids;
    for (const QJsonValue &message : page->value("messages").toArray())
        ids.append(message.toObject().value("id").toString());
    // The deleted message is missing as well as the refused ones, and the rest stand in the order
    // they were stamped.
    EXPECT_EQ(ids, (QStringList{"real", "a4", "a5", "a6"}));
}
