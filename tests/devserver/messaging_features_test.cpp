// The stand-in server's private messages, receipts, typing, reactions, edits, deletions, pins and
// contact requests, over real WebSockets.
#include "features/accounts.h"
#include "features/media_store.h"
#include "features/messages.h"
#include "support/devserver_fixture.h"
#include "support/frame_client.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QJsonArray>

using namespace quelto::test;

namespace {

// Runs a real server in the test process and drives it through WebSocket clients, checking what
// each side receives and, where frames cannot show it, the server's own state. Setup registers and
// signs in anna and bob; a third user or second device is an extra client made inside a test. A
// client's waitFor hands out the next unread frame of a type, while its count also includes those
// already read, so a test can wait for a frame and then prove that no second one came. A check
// that nothing arrived needs an answered request or a short spin before it, because frames travel
// asynchronously. Tests also reach into the server's state to plant uploads or queued messages.
class DevServerMessaging : public testing::Test {
protected:
    void SetUp() override
    {
        // Set before the registrations below, so that both accounts are created with this count.
        dev.server().state<devserver::Accounts>().hashIterations = 1000;
        ASSERT_TRUE(anna.registerAndLogin("anna", "secret1"));
        ASSERT_TRUE(bob.registerAndLogin("bob", "secret1"));
    }

    // Sends `text` from anna to bob with `id` and waits for anna's acknowledgement.
    QJsonObject annaSends(const QString &id, const QString &text = QStringLiteral("hi"), const QString &to = "bob")
    {
        // The forged "from" goes out with each message, so tests using this helper also rely on
        // the server naming the sender by connection. The wait takes the next unread
        // acknowledgement whatever its id: if a test leaves one unread, the following call returns
        // that older one. Without an acknowledgement the result is an empty object, which a caller
        // notices only if it looks at a field.
        anna.send("message", {{"id", id}, {"from", "mallory"}, {"to", to}, {"text", text}, {"time", "t"}});
        return anna.waitFor("message_sent").value_or(QJsonObject{});
    }

    // Declared before the clients because their initialisers call dev.url(). Members are destroyed
    // in reverse order, so the clients also go before the server does.
    InProcessDevServer dev;
    FrameClient anna{dev.url()};
    FrameClient bob{dev.url()};
};

}  // namespace

TEST_F(DevServerMessaging, AMessageIsRelayedFromTheSignedInSenderAndAcknowledged)
{
    // One frame mixes what must be changed with what must be dropped: a forged sender, a recipient
    // in capitals, and two fields that belong to the sender's own device.
    anna.send("message", {{"id", "1"},
                          {"from", "mallory"},
                          {"to", "BOB"},
                          {"text", "привет"},
                          {"time", "2024-01-01T10:00:00.000"},
                          {"replyTo", QJsonObject{{"id", "0"}, {"from", "bob"}, {"text", "q"}}},
                          {"localMediaPath", "/etc/passwd"},
                          {"isMe", true}});
    const auto received = bob.waitFor("message");
    ASSERT_TRUE(received);
    EXPECT_EQ(received->value("from").toString(), "anna");  // never what the client wrote
    EXPECT_EQ(received->value("to").toString(), "bob");
    EXPECT_EQ(received->value("text").toString(), "привет");
    EXPECT_EQ(received->value("replyTo").toObject().value("text").toString(), "q");
    // Neither of the client's local fields may reach the peer, so the relay cannot simply forward
    // the object it was given.
    EXPECT_FALSE(received->contains("localMediaPath"));
    EXPECT_FALSE(received->contains("isMe"));

    const auto sent = anna.waitFor("message_sent");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->value("id").toString(), "1");
    // The default is true, so a missing or non-boolean "e2ee" fails here as well: the
    // acknowledgement has to say false outright.
    EXPECT_EQ(sent->value("e2ee").toBool(true), false);
    EXPECT_EQ(sent->value("to").toString(), "bob");
    EXPECT_EQ(sent->value("text").toString(), "привет");
}

TEST_F(DevServerMessaging, MediaAndEncryptedMessagesArriveAsMessages)
{
    // The upload is planted directly in the store instead of going through an upload. The last
    // field names anna as its owner, which the relay requires before it passes on a media id from
    // her.
    dev.server().state<devserver::MediaStore>().byId.insert("abc", devserver::StoredMedia{"png", "a.png", "image/png", "image", "anna"});
    anna.send("media_message", {{"id", "m1"}, {"to", "bob"}, {"text", "📎 Вложение"}, {"messageType", "image"},
                                {"mediaId", "abc"}, {"fileName", "a.png"}, {"fileSize", 10}, {"mimeType", "image/png"}});
    auto media = bob.waitFor("message");
    ASSERT_TRUE(media);
    EXPECT_EQ(media->value("mediaId").toString(), "abc");
    EXPECT_EQ(media->value("messageType").toString(), "image");

    // The readable "text" beside the ciphertext is there to be dropped; bob's copy is checked for
    // its absence below.
    anna.send("e2ee_message", {{"id", "e1"}, {"to", "bob"}, {"time", "t"}, {"e2ee", true}, {"e2eeVersion", 2},
                               {"e2eeProtocol", "signal"}, {"cipherType", 3}, {"ciphertext", "AAAA"}, {"text", "leak"}});
    auto sealed = bob.waitFor("message");
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->value("ciphertext").toString(), "AAAA");
    EXPECT_EQ(sealed->value("cipherType").toInt(), 3);
    EXPECT_FALSE(sealed->contains("text"));
    // The media message was acknowledged too and that frame is still unread. This wait takes it,
    // so the next one gets the acknowledgement of e1.
    anna.waitFor("message_sent");
    auto sent = anna.waitFor("message_sent");
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->value("e2ee").toBool());

    // An envelope without ciphertext, or for nobody, is answered with an encryption error.
    anna.send("e2ee_message", {{"id", "e2"}, {"to", "bob"}});
    // Both bad envelopes are sent before an answer is read. The errors come back in the order of
    // the frames, so the first wait takes the one for e2 and the second must carry e3.
    anna.send("e2ee_message", {{"id", "e3"}, {"to", "nobody"}, {"ciphertext", "AAAA"}});
    ASSERT_TRUE(anna.waitFor("e2ee_message_error"));
    const auto error = anna.waitFor("e2ee_message_error");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->value("id").toString(), "e3");
}

TEST_F(DevServerMessaging, AMessageSentAgainWithTheSameIdIsNotRelayedTwice)
{
    annaSends("7");
    ASSERT_TRUE(bob.waitFor("message"));
    // The repeat is acknowledged like the first, so a client that missed the first answer still
    // gets one. An absent acknowledgement would give an empty object and fail the id check.
    const QJsonObject again = annaSends("7");
    EXPECT_EQ(again.value("id").toString(), "7");
    // Gives a second relay time to arrive; counting at once could pass before the frame had
    // crossed the socket.
    spinFor(100);
    EXPECT_EQ(bob.count("message"), 1);
    // Another sender may use the same id.
    bob.send("message", {{"id", "7"}, {"to", "anna"}, {"text", "x"}});
    // Ids are only unique per sender: anna's "7" must not make bob's "7" look like a repeat.
    EXPECT_TRUE(anna.waitFor("message"));
}

TEST_F(DevServerMessaging, OverTheLimitOfWaitingMessagesTheNewOneIsRefusedAndNothingWaitingIsLost)
{
    // Indexing creates bob's queue, and the loop fills it to exactly the limit with records from
    // carol, ids "0" upwards. Bob is connected and has been sent none of them, which shows that
    // the limit counts unacknowledged messages and not only those for absent users.
    auto &queue = dev.server().state<devserver::MessageRelay>().pending["bob"];
    for (int i = 0; i < devserver::MessageRelay::maxPendingPerUser; ++i)
        queue.append({QJsonObject{{"id", QString::number(i)}, {"from", "carol"}, {"to", "bob"}}, {}});

    // Plain and encrypted messages share the queue but are refused with different frame types, so
    // each case names the answer it expects.
    const struct {
        const char *type;
        QJsonObject data;
        const char *answer;
    } cases[] = {
        {"message", {{"id", "p1"}, {"to", "bob"}, {"text", "one too many"}}, "error"},
        {"e2ee_message", {{"id", "p2"}, {"to", "bob"}, {"ciphertext", "AAAA"}}, "e2ee_message_error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        anna.send(c.type, c.data);
        const auto refused = anna.waitFor(c.answer);
        ASSERT_TRUE(refused);
        // The refusal carries the message's id, by which the sender can tell which of its messages
        // did not go through.
        EXPECT_EQ(refused->value("id").toString(), c.data.value("id").toString());
        EXPECT_FALSE(refused->value("reason").toString().isEmpty());
    }
    // Leaves time for a wrong acknowledgement or relay to show up before both are counted as zero.
    spinFor(100);
    EXPECT_EQ(anna.count("message_sent"), 0);
    EXPECT_EQ(bob.count("message"), 0);
    // value() returns a copy, kept alive by the const reference, so this is a snapshot that the
    // later dropPending does not change.
    const auto &kept = dev.server().state<devserver::MessageRelay>().pending.value("bob");
    ASSERT_EQ(kept.size(), devserver::MessageRelay::maxPendingPerUser);
    // The size alone would also fit a queue that dropped its oldest entry for the new one. Id "0"
    // still in front rules that out.
    EXPECT_EQ(kept.first().record.value("id").toString(), "0");

    // Once one has gone there is room again; the refused one, sent again, goes through.
    dev.server().state<devserver::MessageRelay>().dropPending("bob", "carol", "0");
    // The same id as the refused message: a refusal must not be remembered as a message already
    // taken, or this would be treated as a repeat and never queued.
    anna.send("message", {{"id", "p1"}, {"to", "bob"}, {"text", "one too many"}});
    EXPECT_TRUE(anna.waitFor("message_sent"));
}

TEST_F(DevServerMessaging, MessagesForAnOfflineUserWaitUntilTheyAreAcknowledged)
{
    FrameClient carol(dev.url());
    ASSERT_TRUE(carol.registerAndLogin("carol", "secret1"));
    carol.socket.close();
    // The client's side is closed at once; the messages below must find carol gone on the server.
    ASSERT_TRUE(waitUntil([&] { return !devserver::isOnline(dev.server(), "carol"); }));
    // Each call waits for the acknowledgement before the next message goes out, which fixes the
    // order "one", "two" in carol's queue.
    annaSends("1", "one", "carol");
    annaSends("2", "two", "carol");

    FrameClient device(dev.url());
    ASSERT_TRUE(device.waitConnected());
    device.send("login", {{"username", "carol"}, {"password", "secret1"}});
    ASSERT_TRUE(device.waitFor("login_success"));
    // Signing in alone hands out nothing; the client has to ask with get_offline_messages.
    EXPECT_EQ(device.count("message"), 0);  // nothing before it asks
    device.send("get_offline_messages");
    ASSERT_TRUE(device.waitFor("offline_messages_complete"));
    ASSERT_EQ(device.count("message"), 2);
    // The last three frames are "one", "two" and the completion frame. With five frames in all
    // they sit at 2, 3 and 4, and size - 3 gives 2, so the oldest message comes first and the
    // completion last.
    EXPECT_EQ(device.frames.at(device.frames.size() - 3).value("data").toObject().value("text").toString(), "one");

    // Acknowledging one leaves the other for the next connection; the sender hears of it.
    device.send("message_delivered", {{"messageId", "1"}, {"from", "anna"}, {"to", "carol"}});
    // In a receipt "from" is the author of the message and "to" the user who received it, not the
    // two ends of the receipt itself. Together with the id they pick out the stored message.
    const auto delivered = anna.waitFor("message_delivered");
    ASSERT_TRUE(delivered);
    EXPECT_EQ(delivered->value("messageId").toString(), "1");
    EXPECT_EQ(delivered->value("to").toString(), "carol");
    // The same connection already has the other one.
    device.send("get_offline_messages");
    ASSERT_TRUE(device.waitFor("offline_messages_complete"));
    // Still the two from before: count includes frames already received, so a repeat would make it
    // three.
    EXPECT_EQ(device.count("message"), 2);

    // The first device stays connected. What has been handed out is tracked per connection, so
    // this one starts afresh and gets whatever is still unacknowledged.
    FrameClient next(dev.url());
    ASSERT_TRUE(next.waitConnected());
    next.send("login", {{"username", "carol"}, {"password", "secret1"}});
    ASSERT_TRUE(next.waitFor("login_success"));
    next.send("get_offline_messages");
    ASSERT_TRUE(next.waitFor("offline_messages_complete"));
    // Message "1" left the queue when it was acknowledged; "2" was delivered to the other device
    // but never acknowledged, so it remains.
    ASSERT_EQ(next.count("message"), 1);
    EXPECT_EQ(next.waitFor("message")->value("id").toString(), "2");
}

TEST_F(DevServerMessaging, ReceiptsComeOnlyFromTheRecipientAndGoOnlyToTheSender)
{
    annaSends("1");
    ASSERT_TRUE(bob.waitFor("message"));
    FrameClient carol(dev.url());
    ASSERT_TRUE(carol.registerAndLogin("carol", "secret1"));
    // Carol did not receive the message: her receipts go nowhere.
    carol.send("message_read", {{"messageId", "1"}, {"from", "anna"}, {"to", "bob"}});
    // Two forgeries: the frame above claims to be bob's receipt, this one names carol as the
    // recipient of a message that went to bob. The first must fail on the connection's user, the
    // second on the stored message.
    carol.send("message_read", {{"messageId", "1"}, {"from", "anna"}, {"to", "carol"}});
    bob.send("message_read", {{"messageId", "1"}, {"from", "anna"}, {"to", "bob"}});
    const auto read = anna.waitFor("message_read");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value("to").toString(), "bob");
    spinFor(100);
    // A relayed forgery of bob's receipt would look just like the real one, so the "to" check
    // above cannot tell them apart. Only the count after the pause does.
    EXPECT_EQ(anna.count("message_read"), 1);
    EXPECT_EQ(bob.count("message_read"), 0);
}

TEST_F(DevServerMessaging, TypingReachesThePeerFromTheSignedInUser)
{
    // Typing follows the same rule as messages: the forged "from" is replaced by the connection's
    // user.
    anna.send("typing", {{"to", "bob"}, {"isTyping", true}, {"from", "mallory"}});
    const auto typing = bob.waitFor("typing");
    ASSERT_TRUE(typing);
    EXPECT_EQ(typing->value("from").toString(), "anna");
    EXPECT_EQ(typing->value("to").toString(), "bob");
    EXPECT_TRUE(typing->value("isTyping").toBool());
    // The typing user gets no echo of the own frame.
    EXPECT_EQ(anna.count("typing"), 0);
}

TEST_F(DevServerMessaging, ReactionsToggleAndBothSidesHearOfThem)
{
    annaSends("1");
    // As with receipts, "from" and "to" describe the message being reacted to, not the reaction.
    // The one reacting is taken from the connection and comes back as "changedBy".
    bob.send("message_reaction", {{"messageId", "1"}, {"from", "anna"}, {"to", "bob"}, {"reaction", "👍"}});
    auto update = anna.waitFor("reaction_update");
    ASSERT_TRUE(update);
    EXPECT_TRUE(update->value("reactionAdded").toBool());
    EXPECT_EQ(update->value("changedBy").toString(), "bob");
    // Reactions are keyed by user name, and the update carries the whole map rather than just the
    // change.
    EXPECT_EQ(update->value("reactions").toObject().value("bob").toString(), "👍");
    ASSERT_TRUE(bob.waitFor("reaction_update"));

    // The same reaction again takes it back.
    bob.send("message_reaction", {{"messageId", "1"}, {"from", "anna"}, {"to", "bob"}, {"reaction", "👍"}});
    update = anna.waitFor("reaction_update");
    ASSERT_TRUE(update);
    EXPECT_FALSE(update->value("reactionAdded").toBool());
    // Taking back the only reaction removes bob's key altogether instead of leaving it with an
    // empty value.
    EXPECT_TRUE(update->value("reactions").toObject().isEmpty());

    // Someone outside the conversation cannot react.
    FrameClient carol(dev.url());
    ASSERT_TRUE(carol.registerAndLogin("carol", "secret1"));
    // The frame names the message and both its parties correctly, so only the connection's user
    // can be the reason to refuse it.
    carol.send("message_reaction", {{"messageId", "1"}, {"from", "anna"}, {"to", "bob"}, {"reaction", "🔥"}});
    ASSERT_TRUE(carol.waitFor("error"));
    // The two updates are the adding and the taking back; carol's attempt adds none.
    EXPECT_EQ(anna.count("reaction_update"), 2);
}

TEST_F(DevServerMessaging, OnlyTheSenderEditsOrDeletesForBoth)
{
    annaSends("1", "first");
    // Names a real message id and the right peer, but bob did not write the message.
    bob.send("edit_message", {{"messageId", "1"}, {"to", "anna"}, {"newText", "hijacked"}});
    ASSERT_TRUE(bob.waitFor("error"));
    anna.send("edit_message", {{"messageId", "1"}, {"to", "bob"}, {"newText", " second "}});
    const auto edited = bob.waitFor("message_edited");
    ASSERT_TRUE(edited);
    // The new text is trimmed before it is passed on: " second " arrives as "second".
    EXPECT_EQ(edited->value("newText").toString(), "second");
    EXPECT_EQ(edited->value("from").toString(), "anna");
    EXPECT_FALSE(edited->value("editedAt").toString().isEmpty());
    ASSERT_TRUE(anna.waitFor("message_edited"));

    // The recipient's deletion is refused and removes nothing: bob still gets the message.
    bob.send("delete_message_for_everyone", {{"messageId", "1"}, {"to", "anna"}});
    ASSERT_TRUE(bob.waitFor("error"));
    EXPECT_EQ(anna.count("message_deleted"), 0);
    bob.send("get_offline_messages");
    ASSERT_TRUE(bob.waitFor("offline_messages_complete"));
    // Looked up by sender and id. The record must still be there after the refused deletion, or
    // anna's own deletion below would have nothing to act on.
    ASSERT_TRUE(dev.server().state<devserver::MessageRelay>().find("anna", "1"));

    anna.send("delete_message_for_everyone", {{"messageId", "1"}, {"to", "bob"}});
    const auto deleted = bob.waitFor("message_deleted");
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->value("from").toString(), "anna");
    EXPECT_EQ(deleted->value("to").toString(), "bob");
    ASSERT_TRUE(anna.waitFor("message_deleted"));
    // Gone: neither edited nor deleted again.
    anna.send("edit_message", {{"messageId", "1"}, {"to", "bob"}, {"newText", "x"}});
    // Even the author gets an error now, as the record is gone. It is the first error on anna's
    // connection; the earlier ones went to bob.
    ASSERT_TRUE(anna.waitFor("error"));
}

TEST_F(DevServerMessaging, PinsAreShownToEachSideWithTheOtherAsPeer)
{
    annaSends("5", "pin me");
    // "messageFrom" may name only one of the two; the server names the message's sender itself.
    bob.send("pin_message", {{"messageId", "5"}, {"to", "anna"}, {"messageFrom", "mallory"}});
    ASSERT_TRUE(bob.waitFor("error"));
    EXPECT_EQ(anna.count("pinned_message_updated"), 0);
    // Bob did not write message 5, yet the name is accepted because he is one of the two, and its
    // case does not matter. The update still has to name anna, the real author.
    bob.send("pin_message", {{"messageId", "5"}, {"to", "anna"}, {"messageFrom", "BOB"}});
    const auto theirs = anna.waitFor("pinned_message_updated");
    const auto mine = bob.waitFor("pinned_message_updated");
    ASSERT_TRUE(mine && theirs);
    // Both sides hear of the same pin, but "peer" is filled in for each receiver, so the two
    // frames differ.
    EXPECT_EQ(mine->value("peer").toString(), "anna");
    EXPECT_EQ(theirs->value("peer").toString(), "bob");
    EXPECT_EQ(theirs->value("messageFrom").toString(), "anna");
    EXPECT_TRUE(theirs->value("pinned").toBool());
    EXPECT_FALSE(theirs->value("updatedAt").toString().isEmpty());
    // Either side may unpin: bob set this pin and anna removes it.
    anna.send("unpin_message", {{"messageId", "5"}, {"to", "bob"}});
    const auto unpinned = bob.waitFor("pinned_message_updated");
    ASSERT_TRUE(unpinned);
    EXPECT_FALSE(unpinned->value("pinned").toBool());
}

TEST_F(DevServerMessaging, ContactRequestsAreAskedListedAnsweredAndReported)
{
    anna.send("get_communication_state", {{"contact", "bob"}});
    auto state = anna.waitFor("communication_state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("status").toString(), "none");

    anna.send("communication_request", {{"to", "bob"}, {"message", " Привет! "}});
    const auto request = bob.waitFor("communication_request");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->value("from").toString(), "anna");
    // The greeting is trimmed like an edited text.
    EXPECT_EQ(request->value("message").toString(), "Привет!");
    const auto status = anna.waitFor("communication_request_status");
    ASSERT_TRUE(status);
    // The one who asked gets a frame of its own type, so a pending request is known without asking
    // for the state.
    EXPECT_TRUE(status->value("pending").toBool());
    EXPECT_EQ(status->value("to").toString(), "bob");

    bob.send("get_communication_requests");
    const auto list = bob.waitFor("communication_requests");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->value("requests").toArray().size(), 1);
    EXPECT_EQ(list->value("requests").toArray().at(0).toObject().value("from").toString(), "anna");
    bob.send("get_communication_state", {{"contact", "anna"}});
    state = bob.waitFor("communication_state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("status").toString(), "pending");
    // The state depends on who asks: for bob, who received the request, it is marked as incoming.
    EXPECT_TRUE(state->value("incoming").toBool());

    // Nobody can answer a request that was not made to them.
    FrameClient carol(dev.url());
    ASSERT_TRUE(carol.registerAndLogin("carol", "secret1"));
    // Anna has a request open, but to bob. Carol's answer must not settle it.
    carol.send("communication_request_response", {{"from", "anna"}, {"accepted", true}});
    ASSERT_TRUE(carol.waitFor("error"));

    bob.send("communication_request_response", {{"from", "anna"}, {"accepted", true}});
    const auto answer = anna.waitFor("communication_request_response");
    ASSERT_TRUE(answer);
    // The direction turns round: in bob's answer "from" named anna as the one who asked, while in
    // the frame she receives it names bob as the one who answered.
    EXPECT_EQ(answer->value("from").toString(), "bob");
    EXPECT_EQ(answer->value("to").toString(), "anna");
    EXPECT_TRUE(answer->value("accepted").toBool());
    ASSERT_TRUE(bob.waitFor("communication_request_response"));
    anna.send("get_communication_state", {{"contact", "bob"}});
    state = anna.waitFor("communication_state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("status").toString(), "accepted");
}

TEST_F(DevServerMessaging, FramesOfConnectionsThatAreNotSignedInAreRefused)
{
    // Connected but never signed in, so the server has no user to put these frames down to.
    FrameClient stranger(dev.url());
    ASSERT_TRUE(stranger.waitConnected());
    stranger.send("message", {{"id", "1"}, {"to", "bob"}, {"text", "hi"}});
    stranger.send("get_offline_messages");
    ASSERT_TRUE(stranger.waitFor("error"));
    // Only one error is awaited for the two frames; the pause gives either one time to take a
    // wrong effect before the counts.
    spinFor(100);
    EXPECT_EQ(bob.count("message"), 0);
    EXPECT_EQ(stranger.count("offline_messages_complete"), 0);
}

TEST_F(DevServerMessaging, TheServerComesBackOnItsPortWithItsState)
{
    // Kept before closing, so that listening again can ask for the same port.
    const quint16 port = dev.port();
    annaSends("1", "before");
    dev.server().close();
    // Both clients must have seen the connection end before the server listens again.
    ASSERT_TRUE(waitUntil([&] { return anna.closed && bob.closed; }));
    ASSERT_TRUE(dev.server().listen(port));
    FrameClient again(dev.url());
    ASSERT_TRUE(again.waitConnected());
    // Bob signs in without registering anew: the accounts, like the queued message, outlive
    // close() in the server object.
    again.send("login", {{"username", "bob"}, {"password", "secret1"}});
    ASSERT_TRUE(again.waitFor("login_success"));
    again.send("get_offline_messages");
    ASSERT_TRUE(again.waitFor("offline_messages_complete"));
    // Bob never acknowledged it, so it is handed out again.
    EXPECT_EQ(again.count("message"), 1);
}

TEST_F(DevServerMessaging, AConnectionIsNotGivenAgainWhatItAlreadyHasButANewOneIs)
{
    annaSends("1");
    ASSERT_TRUE(bob.waitFor("message"));
    // Bob's device asks for offline messages before its acknowledgement went out.
    bob.send("get_offline_messages");
    ASSERT_TRUE(bob.waitFor("offline_messages_complete"));
    // The message went out when it was sent, and asking for the waiting ones does not repeat it on
    // the same connection, although it is still unacknowledged.
    EXPECT_EQ(bob.count("message"), 1);

    // The connection is lost before it acknowledged: the next one gets the message.
    FrameClient device(dev.url());
    ASSERT_TRUE(device.waitConnected());
    device.send("login", {{"username", "bob"}, {"password", "secret1"}});
    ASSERT_TRUE(device.waitFor("login_success"));
    device.send("get_offline_messages");
    ASSERT_TRUE(device.waitFor("offline_messages_complete"));
    // This connection has not had the message yet, so for it the unacknowledged one is handed out.
    EXPECT_EQ(device.count("message"), 1);
}

TEST_F(DevServerMessaging, AMediaMessageNamesOnlyAnUploadOfItsSender)
{
    // The last field of an upload is its owner, the only thing that decides between the two photos
    // here.
    auto &uploads = dev.server().state<devserver::MediaStore>().byId;
    uploads.insert("anna-photo", devserver::StoredMedia{"jpeg", "a.jpg", "image/jpeg", "image", "anna"});
    uploads.insert("bob-photo", devserver::StoredMedia{"jpeg", "b.jpg", "image/jpeg", "image", "bob"});
    // The media id is a JSON value and not a string, so that the table can also hold the number 7.
    struct Case {
        const char *name;
        QString type;
        QJsonValue mediaId;
        bool relayed;
    } cases[] = {
        {"another user's upload", "media_message", "bob-photo", false},
        {"another user's upload in a plain frame", "message", "bob-photo", false},
        {"an unknown upload", "media_message", "nothing", false},
        {"not a text", "media_message", 7, false},
        {"the sender's own upload", "media_message", "anna-photo", true},
    };
    // Numbers the messages p1 to p5. With one id for all, a later case could be taken for a repeat
    // of an earlier one.
    int sent = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QStringLiteral("p%1").arg(++sent);
        anna.send(c.type, {{"id", id}, {"to", "bob"}, {"text", "📷 Фото"}, {"messageType", "image"}, {"mediaId", c.mediaId},
                           {"fileName", "a.jpg"}, {"fileSize", 4}, {"mimeType", "image/jpeg"}});
        if (!c.relayed) {
            const auto error = anna.waitFor("error");
            ASSERT_TRUE(error);
            // The refusal names the message, so an error left over from an earlier case would fail
            // here.
            EXPECT_EQ(error->value("id").toString(), id);
            continue;
        }
        // Nothing refused reached bob: the first message he gets is this one.
        const auto received = bob.waitFor("message");
        ASSERT_TRUE(received);
        EXPECT_EQ(received->value("id").toString(), id);
        EXPECT_EQ(received->value("mediaId").toString(), "anna-photo");
    }
    // One message after five cases, the one with anna's own upload.
    EXPECT_EQ(bob.count("message"), 1);
}
