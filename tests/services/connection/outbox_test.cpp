// Outgoing private messages: the outbox entries and their states, the local outbox events, the
// flush after a sign-in, and the answers "message_sent" and "e2ee_message_error".
#include "messaging_fixture.h"

#include "base/values.h"

#include <QJsonArray>

using namespace quelto;
using namespace quelto::test;

namespace {

class Outbox : public MessagingFixture {};

// Key lists are compared whole, so a field too many in a frame fails the test just as a missing
// one does. Sorting makes the comparison independent of the order in which the expected keys are
// written.
QStringList keysOf(const QJsonObject &object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

}  // namespace

TEST_F(Outbox, ATextSentWhileConnectedIsStoredAsSendingAndGoesOutPlain)
{
    signIn();
    // Both the recipient and the text are padded to show that the trimmed values are stored and
    // sent: "  привет  " becomes "привет" in the entry and in the frame.
    const QString id = service.sendMessage(" bob ", "  привет  ");
    ASSERT_FALSE(id.isEmpty());

    const QList<QVariantMap> entries = outbox();
    ASSERT_EQ(entries.size(), 1);
    const QVariantMap &entry = entries.first();
    EXPECT_EQ(entry.value("id").toString(), id);
    EXPECT_EQ(entry.value("from").toString(), "alice");
    EXPECT_EQ(entry.value("to").toString(), "bob");
    EXPECT_EQ(entry.value("text").toString(), "привет");
    EXPECT_EQ(entry.value("status").toString(), "sending");
    EXPECT_TRUE(isTrue(entry.value("isMe")));
    // For a plain message the flag is absent, not stored as false.
    EXPECT_FALSE(entry.contains("requiresE2ee"));
    EXPECT_FALSE(entry.value("time").toString().isEmpty());

    EXPECT_EQ(recorder.count("outbox_sending"), 1);
    // The event carries the complete stored entry, so handlers can show the message without
    // reading the store.
    EXPECT_EQ(recorder.lastData("outbox_sending"), entry);
    EXPECT_EQ(recorder.count("outbox_queued"), 0);

    const QJsonObject sent = harness.channel()->lastSent("message");
    // The local fields "status" and "isMe" stay out of the frame. "from" is sent here, while a
    // resend by the flush leaves it out.
    EXPECT_EQ(keysOf(sent), sorted({"id", "from", "to", "text", "time"}));
    EXPECT_EQ(sent.value("id").toString(), id);
    EXPECT_EQ(sent.value("text").toString(), "привет");
    EXPECT_EQ(sent.value("time").toString(), entry.value("time").toString());
}

TEST_F(Outbox, ATextSentWhileDisconnectedIsQueuedTwiceAndKeptForTheFlush)
{
    signIn();
    drop();
    // The call returns an id even without a connection, because the message has been accepted into
    // the outbox.
    const QString id = service.sendMessage("bob", "later");
    ASSERT_FALSE(id.isEmpty());
    ASSERT_EQ(outbox().size(), 1);
    EXPECT_EQ(outbox().first().value("status").toString(), "queued");
    // Once when stored, once more when the plain send failed.
    EXPECT_EQ(recorder.count("outbox_queued"), 2);
    EXPECT_EQ(recorder.count("outbox_sending"), 0);
    EXPECT_EQ(recorder.lastData("outbox_queued").value("status").toString(), "queued");
    EXPECT_TRUE(log.contains("⚠️ Нет подключения. Не отправлено: message"));
}

TEST_F(Outbox, BlankRecipientsOrTextsSendStoreAndDispatchNothing)
{
    signIn();
    // The sign-in has already recorded events, so the test compares with this number and not with
    // zero.
    const int before = recorder.frames.size();
    // Only the first pair needs its type spelled out; the others are converted to it.
    for (const auto &[to, text] : {std::pair{"", "hi"}, {"  ", "hi"}, {"bob", ""}, {"bob", " \n\t "}})
        EXPECT_TRUE(service.sendMessage(to, text).isEmpty()) << to << "/" << text;
    EXPECT_TRUE(outbox().isEmpty());
    EXPECT_EQ(recorder.frames.size(), before);
    EXPECT_TRUE(sentData("message").isEmpty());
}

TEST_F(Outbox, ReplyAndForwardingFieldsAreTrimmedAndOnlySentWhenComplete)
{
    signIn();
    struct Case {
        const char *name;
        MessageSendOptions options;
        // An invalid QVariant is also what a map returns for a missing key, so one comparison
        // covers both "has this value" and "is absent".
        QVariant replyTo;  // invalid: absent
        QVariant forwardedFrom;
        QVariant forwardComment;
    };
    // The padding must be trimmed and the unknown key "extra" dropped, so the expected reply holds
    // just id, from and text.
    const QVariantMap fullReply{{"id", " 1 "}, {"from", " bob "}, {"text", " quoted "}, {"extra", "x"}};
    const Case cases[] = {
        {"full reply", {fullReply, {}, {}}, QVariantMap{{"id", "1"}, {"from", "bob"}, {"text", "quoted"}}, {}, {}},
        {"blank quoted text", {QVariantMap{{"id", "1"}, {"from", "bob"}, {"text", "  "}}, {}, {}}, {}, {}, {}},
        {"no id", {QVariantMap{{"from", "bob"}, {"text", "q"}}, {}, {}}, {}, {}, {}},
        {"forwarded", {std::nullopt, " carol ", " look "}, {}, "carol", "look"},
        {"blank forwarding", {std::nullopt, "  ", " "}, {}, {}, {}},
    };
    // Nothing is acknowledged inside the loop, so the entries pile up and the last one belongs to
    // the current case. An incomplete reply costs only the reply: the message itself still goes
    // out.
    for (const Case &c : cases) {
        service.sendMessage("bob", "text", c.options);
        const QJsonObject sent = harness.channel()->lastSent("message");
        const QVariantMap entry = outbox().last();
        EXPECT_EQ(sent.contains("replyTo"), c.replyTo.isValid()) << c.name;
        EXPECT_EQ(entry.value("replyTo"), c.replyTo) << c.name;
        EXPECT_EQ(entry.value("forwardedFrom"), c.forwardedFrom) << c.name;
        EXPECT_EQ(entry.value("forwardComment"), c.forwardComment) << c.name;
        EXPECT_EQ(sent.contains("forwardedFrom"), c.forwardedFrom.isValid()) << c.name;
    }
}

// --- encryption-active peers ---

TEST_F(Outbox, ATextToAnEncryptionActivePeerNeverTravelsInTheClear)
{
    // Encryption must be on before the sign-in, because the key bundle is published as part of it.
    enableE2eeWith("bob");
    signInWithE2ee();
    ASSERT_TRUE(service.isE2eeActiveWith(" bob "));

    // The id comes back before the peer's keys are known. The entry is "sending" while the bundle
    // request is open, and the refusal below turns it into "failed".
    const QString id = service.sendMessage("bob", "совершенно секретно");
    ASSERT_FALSE(id.isEmpty());
    // The peer has no keys on the server: the send fails and the entry waits for the next flush.
    answerBundleRequest("bob", false);
    ASSERT_TRUE(waitUntil([&] { return recorder.count("outbox_failed") == 1; }));
    ASSERT_EQ(outbox().size(), 1);
    const QVariantMap entry = outbox().first();
    EXPECT_TRUE(isTrue(entry.value("requiresE2ee")));
    EXPECT_TRUE(isTrue(entry.value("e2ee")));
    EXPECT_EQ(entry.value("status").toString(), "failed");
    // The joined list checks order and completeness at once: an "outbox_queued" in between would
    // fail it.
    EXPECT_EQ(recorder.types().filter("outbox_").join(","), "outbox_sending,outbox_failed");
    EXPECT_EQ(recorder.lastData("outbox_failed").value("reason").toString(),
              "Контакт ещё не готов к защищённой переписке");
    EXPECT_TRUE(sentData("message").isEmpty());
    EXPECT_TRUE(sentData("e2ee_message").isEmpty());
    // The search covers the raw text of the frames on every channel, so a leak in a frame of some
    // other type would be found as well.
    EXPECT_FALSE(anySentTextContains("совершенно секретно"));
}

TEST_F(Outbox, ATextToAnEncryptionActivePeerWhileDisconnectedWaitsQueued)
{
    enableE2eeWith("bob");
    // The bundle publication of this first sign-in stays unanswered, as the connection is dropped
    // right away.
    signIn();
    drop();
    service.sendMessage("bob", "wait for me");
    ASSERT_EQ(outbox().size(), 1);
    EXPECT_EQ(outbox().first().value("status").toString(), "queued");
    EXPECT_TRUE(isTrue(outbox().first().value("requiresE2ee")));
    // One event, where a plain message gives two: no plain send is attempted that could fail and
    // queue it again.
    EXPECT_EQ(recorder.count("outbox_queued"), 1);
    EXPECT_FALSE(anySentTextContains("wait for me"));

    // The flush after the next sign-in takes it up as an encrypted send, never as plain text.
    reconnect();
    // Sent frames are counted over all channels, so the publication of the first sign-in is number
    // one and the wait must be for the second. Waiting for one would return at once and answer too
    // early.
    acceptBundlePublication(2);
    // The default of one request fits here, since no bundle was requested while the connection was
    // down.
    answerBundleRequest("bob", false);
    ASSERT_TRUE(waitUntil([&] { return outbox().first().value("status").toString() == "failed"; }));
    EXPECT_FALSE(anySentTextContains("wait for me"));
}

TEST_F(Outbox, WithoutASignedInUserNothingGoesInTheClearToAnEncryptionActivePeer)
{
    enableE2eeWith("bob");
    signIn();
    // After the disconnect the test only connects and does not log in, which gives an open
    // connection without a user.
    runTask(service.disconnect());
    ASSERT_TRUE(harness.connect());
    // The peer was accepted for alice, and still counts as encryption-active although nobody is
    // signed in now. The refusal below depends on this.
    ASSERT_TRUE(service.isE2eeActiveWith("bob"));

    // An empty id tells the caller that the message was refused. Nothing is kept for later either.
    EXPECT_TRUE(service.sendMessage("bob", "no user").isEmpty());
    EXPECT_FALSE(anySentTextContains("no user"));
    // Other peers get plain messages as before, with an empty sender.
    EXPECT_FALSE(service.sendMessage("carol", "plain").isEmpty());
    EXPECT_EQ(harness.channel()->lastSent("message").value("text").toString(), "plain");
    EXPECT_EQ(harness.channel()->lastSent("message").value("from").toString(), "");
    // outbox() reads the entries of alice, but here no user is signed in, so the fake store's own
    // container is checked.
    EXPECT_TRUE(harness.localStore.outbox.isEmpty());
}

// --- media and voice ---

TEST_F(Outbox, VoiceTextsShowMinutesAndTwoDigitSeconds)
{
    // Milliseconds are cut to whole seconds, not rounded: 59'999 gives 59 and "0:59". Minutes are
    // not split into hours: 3'725'000 is 3725 seconds, or 62 times 60 plus 5, hence "62:05".
    const std::pair<qint64, const char *> cases[] = {
        {65'000, "1:05"}, {5'000, "0:05"}, {999, "0:00"}, {59'999, "0:59"}, {600'000, "10:00"}, {3'725'000, "62:05"}};
    for (const auto &[ms, tail] : cases)
        EXPECT_EQ(SocketService::voiceMessageText(ms), QStringLiteral("🎙️ Голосовое сообщение · ") + tail) << ms;
}

TEST_F(Outbox, MediaWithAMissingPieceIsNotSent)
{
    signIn();
    // A valid attachment with padded fields and an upper-case type. The cases below each spoil one
    // thing in it, and at the end it is sent unchanged to show that the padding and the case were
    // not the obstacle.
    const OutgoingMedia good{" m1 ", " photo.png ", 10, " image/png ", " IMAGE ", "", std::nullopt};
    struct Case {
        const char *name;
        QString to;
        OutgoingMedia media;
    };
    // Works on a copy, so that the changes of one case do not reach the next.
    auto with = [&](auto change) {
        OutgoingMedia m = good;
        change(m);
        return m;
    };
    const Case cases[] = {
        {"no recipient", " ", good},
        {"no media id", "bob", with([](OutgoingMedia &m) { m.mediaId = " "; })},
        {"no file name", "bob", with([](OutgoingMedia &m) { m.fileName = ""; })},
        {"zero size", "bob", with([](OutgoingMedia &m) { m.fileSize = 0; })},
        {"voice is not media", "bob", with([](OutgoingMedia &m) { m.messageType = "voice"; })},
        {"unknown type", "bob", with([](OutgoingMedia &m) { m.messageType = "sticker"; })},
    };
    for (const Case &c : cases)
        service.sendMediaMessage(c.to, c.media);
    const OutgoingVoice voice{1000, "v1", "voice.m4a", 10, "audio/mp4", std::nullopt};
    // The same checks for voice: a zero duration, a blank media id, a zero size and a blank
    // recipient each stop the send.
    service.sendVoiceMessage("bob", {0, "v1", "voice.m4a", 10, "audio/mp4", std::nullopt});
    service.sendVoiceMessage("bob", {1000, " ", "voice.m4a", 10, "audio/mp4", std::nullopt});
    service.sendVoiceMessage("bob", {1000, "v1", "voice.m4a", 0, "audio/mp4", std::nullopt});
    service.sendVoiceMessage(" ", voice);
    EXPECT_TRUE(sentData("media_message").isEmpty());
    EXPECT_TRUE(sentData("message").isEmpty());
    EXPECT_TRUE(outbox().isEmpty());

    service.sendMediaMessage("bob", good);
    const QJsonObject sent = harness.channel()->lastSent("media_message");
    // The exact key list shows that neither "from" nor local fields travel with media, and that no
    // key material is added to a plain attachment.
    EXPECT_EQ(keysOf(sent), sorted({"id", "to", "text", "time", "messageType", "mediaId", "fileName", "fileSize", "mimeType"}));
    EXPECT_EQ(sent.value("messageType").toString(), "image");
    EXPECT_EQ(sent.value("mediaId").toString(), "m1");
    EXPECT_EQ(sent.value("fileName").toString(), "photo.png");
    EXPECT_EQ(sent.value("mimeType").toString(), "image/png");
    // The caption was empty, so this default text takes its place.
    EXPECT_EQ(sent.value("text").toString(), "📎 Вложение");
    EXPECT_EQ(sent.value("fileSize").toInteger(), 10);
    // Sent once while connected: not stored, no event.
    EXPECT_TRUE(outbox().isEmpty());
    EXPECT_EQ(recorder.count("outbox_sending"), 0);

    // Voice has no frame type of its own: it goes out as "message", told apart by "messageType".
    // The text is built from the duration, 65'000 ms giving "1:05".
    service.sendVoiceMessage("bob", {65'000, " v2 ", "voice.m4a", 20, "audio/mp4", std::nullopt});
    const QJsonObject voiceSent = harness.channel()->lastSent("message");
    EXPECT_EQ(voiceSent.value("messageType").toString(), "voice");
    EXPECT_EQ(voiceSent.value("mediaId").toString(), "v2");
    EXPECT_EQ(voiceSent.value("voiceDurationMs").toInteger(), 65'000);
    EXPECT_EQ(voiceSent.value("voiceMimeType").toString(), "audio/mp4");
    EXPECT_EQ(voiceSent.value("text").toString(), "🎙️ Голосовое сообщение · 1:05");
    EXPECT_FALSE(voiceSent.contains("from"));
}

TEST_F(Outbox, MediaAndVoiceSentWhileDisconnectedWaitInTheOutboxAndGoWithTheFlush)
{
    signIn();
    drop();
    service.sendMediaMessage("bob", {"m1", "a.pdf", 5, "application/pdf", "file", "caption", std::nullopt});
    service.sendVoiceMessage("bob", {3000, "v1", "voice.m4a", 7, "audio/mp4", std::nullopt});
    // Copied before the reconnection, because the ids are needed later to match the resent frames
    // and to acknowledge them.
    const QList<QVariantMap> entries = outbox();
    ASSERT_EQ(entries.size(), 2);
    for (const QVariantMap &entry : entries) {
        EXPECT_EQ(entry.value("status").toString(), "queued");
        EXPECT_EQ(entry.value("from").toString(), "alice");
        EXPECT_TRUE(isTrue(entry.value("isMe")));
    }
    // One event for each of the two, unlike a plain text sent offline, which raises
    // "outbox_queued" twice.
    EXPECT_EQ(recorder.count("outbox_queued"), 2);

    reconnect();
    // Only the new channel is looked at, so the frames found here come from the flush.
    const QStringList types = harness.channel()->sentTypes();
    ASSERT_TRUE(types.contains("media_message"));
    ASSERT_TRUE(types.contains("message"));
    EXPECT_LT(types.indexOf("media_message"), types.indexOf("message"));  // stored order
    const QJsonObject media = harness.channel()->lastSent("media_message");
    EXPECT_EQ(media.value("mediaId").toString(), "m1");
    EXPECT_EQ(media.value("text").toString(), "caption");
    // The entry keeps its id when it is sent again; "message_sent" finds the entry to remove by
    // that id.
    EXPECT_EQ(media.value("id").toString(), entries.at(0).value("id").toString());
    for (const char *key : {"from", "isMe", "status"})
        EXPECT_FALSE(media.contains(key)) << key;
    const QJsonObject voice = harness.channel()->lastSent("message");
    EXPECT_EQ(voice.value("messageType").toString(), "voice");
    EXPECT_EQ(voice.value("id").toString(), entries.at(1).value("id").toString());

    // The server's acknowledgements empty the outbox.
    for (const QVariantMap &entry : entries)
        receive("message_sent", {{"id", entry.value("id")}, {"e2ee", false}});
    EXPECT_TRUE(outbox().isEmpty());
}

TEST_F(Outbox, EncryptedMediaNeedsItsKeyMaterialAndNeverGoesPlain)
{
    enableE2eeWith("bob");
    signInWithE2ee();
    // With an encryption-active peer, media without key material is refused outright. It leaves a
    // log line but no outbox entry, so no later flush can pick it up.
    service.sendMediaMessage("bob", {"m1", "a.png", 5, "image/png", "image", "", std::nullopt});
    service.sendVoiceMessage("bob", {2000, "v1", "voice.m4a", 7, "audio/mp4", std::nullopt});
    EXPECT_TRUE(log.contains("🔒 E2EE: незашифрованное вложение заблокировано"));
    EXPECT_TRUE(log.contains("🔒 E2EE: незашифрованное голосовое заблокировано"));
    EXPECT_TRUE(outbox().isEmpty());

    const QVariantMap keys{{"v", 1}, {"key", "AAAA"}, {"nonce", "BBBB"}};
    // The same attachment with its keys is accepted. The keys are stored in the entry, since a
    // later flush needs them to build the encrypted message.
    service.sendMediaMessage("bob", {"m1", "a.png", 5, "image/png", "image", "", keys});
    ASSERT_EQ(outbox().size(), 1);
    const QVariantMap entry = outbox().first();
    EXPECT_EQ(entry.value("e2eeMedia").toMap(), keys);
    EXPECT_EQ(entry.value("from").toString(), "alice");
    EXPECT_TRUE(isTrue(entry.value("requiresE2ee")));
    EXPECT_EQ(recorder.lastData("outbox_sending").value("status").toString(), "sending");
    answerBundleRequest("bob", false);
    ASSERT_TRUE(waitUntil([&] { return recorder.count("outbox_failed") == 1; }));
    EXPECT_TRUE(sentData("media_message").isEmpty());
    // The peer's bundle was refused, so the media key must not appear in any frame sent.
    EXPECT_FALSE(anySentTextContains("AAAA"));
}

// --- answers ---

TEST_F(Outbox, MessageSentClearsTheEntryRaisesOutboxSentAndStripsLocalKeys)
{
    signIn();
    const QString id = service.sendMessage("bob", "hi");
    // Drops the events of the sign-in and of the send, so that the list of types below holds only
    // what the answer causes.
    recorder.frames.clear();
    // The answer also carries "localMediaPath" and "status", which belong to the client's own
    // records. They are removed before handlers see the data, so a server cannot set them.
    receive("message_sent", {{"id", id},
                             {"from", "alice"},
                             {"to", "bob"},
                             {"text", "hi"},
                             {"e2ee", false},
                             {"localMediaPath", "/etc/passwd"},
                             {"status", "read"}});
    EXPECT_TRUE(outbox().isEmpty());
    // "outbox_sent" comes first, followed by the server's own event. Both carry the cleaned data.
    EXPECT_EQ(recorder.types(), QStringList({"outbox_sent", "message_sent"}));
    for (const QString type : {"outbox_sent", "message_sent"}) {
        const QVariantMap data = recorder.lastData(type);
        EXPECT_EQ(data.value("id").toString(), id) << type.toStdString();
        EXPECT_FALSE(data.contains("localMediaPath")) << type.toStdString();
        EXPECT_FALSE(data.contains("status")) << type.toStdString();
    }
}

TEST_F(Outbox, AnEncryptedMessageSentReachesTheHandlersAsTheReadableOutboxRecord)
{
    signIn();
    // The entry is put into the store by hand, so the test needs neither key exchange nor an
    // encrypted send.
    const QVariantMap stored{{"id", "777"},        {"from", "alice"},  {"to", "bob"},         {"text", "секрет"},
                             {"time", "t"},        {"messageType", "image"}, {"mediaId", "m9"}, {"fileName", "a.png"},
                             {"requiresE2ee", true}, {"e2ee", true},   {"status", "sending"}, {"isMe", true}};
    harness.localStore.saveOutboxMessage("alice", stored);
    // The answer names only the id and the encryption flag, so text and media fields must come
    // from the stored entry. That entry has to be read before it is removed. The padded id still
    // matches "777".
    receive("message_sent", {{"id", " 777 "}, {"e2ee", true}});
    for (const QString type : {"outbox_sent", "message_sent"}) {
        const QVariantMap data = recorder.lastData(type);
        EXPECT_EQ(data.value("text").toString(), "секрет");
        EXPECT_EQ(data.value("from").toString(), "alice");
        EXPECT_EQ(data.value("mediaId").toString(), "m9");
        EXPECT_EQ(data.value("fileName").toString(), "a.png");
        // The bookkeeping fields of the outbox are left out of the readable record.
        EXPECT_FALSE(data.contains("requiresE2ee"));
        EXPECT_FALSE(data.contains("status"));
    }
    EXPECT_TRUE(outbox().isEmpty());
}

TEST_F(Outbox, MessageSentWithoutIdOrUserChangesNothingButIsDispatched)
{
    signIn();
    service.sendMessage("bob", "hi");
    // A blank id matches no entry, so the pending message stays and no "outbox_sent" is raised.
    // The frame itself still reaches the handlers.
    receive("message_sent", {{"id", "  "}});
    EXPECT_EQ(outbox().size(), 1);
    EXPECT_EQ(recorder.count("outbox_sent"), 0);
    EXPECT_EQ(recorder.count("message_sent"), 1);
}

TEST_F(Outbox, AnEncryptionErrorMarksTheEntryFailedAndIsConsumed)
{
    signIn();
    harness.localStore.saveOutboxMessage(
        "alice", {{"id", "5"}, {"to", "bob"}, {"text", "x"}, {"requiresE2ee", true}, {"status", "sending"}});
    receive("e2ee_message_error", {{"id", "5"}, {"reason", "нет ключей"}});
    // Handlers do not see the server's frame; they get "outbox_failed" in its place.
    EXPECT_EQ(recorder.count("e2ee_message_error"), 0);
    ASSERT_EQ(recorder.count("outbox_failed"), 1);
    // The event is the stored entry with the new status and the reason added, so handlers still
    // have the text and the recipient.
    QVariantMap data = recorder.lastData("outbox_failed");
    EXPECT_EQ(data.value("text").toString(), "x");
    EXPECT_EQ(data.value("to").toString(), "bob");
    EXPECT_EQ(data.value("status").toString(), "failed");
    EXPECT_EQ(data.value("reason").toString(), "нет ключей");
    EXPECT_EQ(outbox().first().value("status").toString(), "failed");

    // Without a reason, and for an unknown id: the default text and only the id.
    receive("e2ee_message_error", {{"id", "6"}});
    data = recorder.lastData("outbox_failed");
    // Comparing the whole map shows that nothing else is filled in when no entry is stored under
    // the id.
    EXPECT_EQ(data, (QVariantMap{{"id", "6"}, {"status", "failed"}, {"reason", "Защищённое сообщение не отправлено"}}));

    // Without an id nothing happens, and the frame is still consumed.
    receive("e2ee_message_error", {{"reason", "x"}});
    // Still the two failures from above: the one for "5" and the one for "6".
    EXPECT_EQ(recorder.count("outbox_failed"), 2);
    EXPECT_EQ(recorder.count("e2ee_message_error"), 0);
}

// --- the flush ---

TEST_F(Outbox, TheFlushAfterASignInSendsEveryEntryAgainWithItsIdInStoredOrder)
{
    signIn();
    // This entry was sent on the old connection and is still "sending" when it drops. The flush
    // must take it up too, or a message whose answer was lost would stay there for good.
    const QString sending = service.sendMessage("bob", "no answer came");  // "sending", never acknowledged
    drop();
    const QString first = service.sendMessage("bob", "one");
    const QString second = service.sendMessage("carol", "two");
    // Saved directly, because sendMessage refuses a blank recipient and would never store such an
    // entry.
    harness.localStore.saveOutboxMessage("alice", {{"id", "no-recipient"}, {"text", "lost"}, {"status", "queued"}});
    // From here on the counts cover only the reconnection and its flush.
    recorder.frames.clear();

    reconnect();
    const QList<QJsonObject> resent = harness.channel()->sentFrames();
    QStringList ids;
    for (const QJsonObject &frame : resent) {
        if (frame.value("type").toString() != "message")
            continue;
        const QJsonObject data = frame.value("data").toObject();
        ids.append(data.value("id").toString());
        // The flush builds its frames from stored entries, so the local fields have to be taken
        // out; "from" is left out with them.
        for (const char *key : {"from", "isMe", "status"})
            EXPECT_FALSE(data.contains(key)) << key;
    }
    EXPECT_EQ(ids, QStringList({sending, first, second}));
    // Three events for four entries, as the one without a recipient is never attempted.
    EXPECT_EQ(recorder.count("outbox_sending"), 3);
    for (const QVariantMap &entry : outbox()) {
        if (entry.value("id").toString() != "no-recipient") {
            EXPECT_EQ(entry.value("status").toString(), "sending");
        }
    }
    // The entry without a recipient is skipped and stays.
    EXPECT_EQ(outbox().size(), 4);
    // The handlers see the sign-in after the flush.
    EXPECT_LT(recorder.types().indexOf("outbox_sending"), recorder.types().indexOf("login_success"));
}

TEST_F(Outbox, AFlushStopsAtAFailingPlainSendAndLeavesTheRestAsTheyWere)
{
    signIn();
    drop();
    const QString a = service.sendMessage("bob", "a");
    const QString b = service.sendMessage("bob", "b");
    const QString c = service.sendMessage("bob", "c");
    // A status other than "queued" makes it visible that the flush does not touch the entries
    // after the one that failed.
    harness.localStore.setOutboxStatus("alice", c, "failed");

    // The flush starts when the login answer arrives, and the new channel exists only after the
    // connect. The filter must therefore be set between the two, which is what this callback
    // allows.
    reconnect([&](FakeSocketChannel &channel) {
        // Rejects just the frame that contains the id of b; the login and the other messages pass.
        channel.sendFilter = [b](const QString &text) { return !text.contains(b); };
    });
    QStringList sentIds;
    for (const QJsonObject &data : sentData("message"))
        sentIds.append(data.value("id").toString());
    // c is not tried after b has failed, so later messages do not overtake an earlier one.
    EXPECT_EQ(sentIds, QStringList{a});
    const QList<QVariantMap> entries = outbox();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries.at(0).value("status").toString(), "sending");
    // b goes back to "queued" and is ready for the next flush.
    EXPECT_EQ(entries.at(1).value("status").toString(), "queued");
    EXPECT_EQ(entries.at(2).value("status").toString(), "failed");
    // One for each sign-in: the interrupted flush does not keep the second from completing.
    EXPECT_EQ(recorder.count("login_success"), 2);
}

TEST_F(Outbox, ADamagedEntryDoesNotBlockTheFlushNorTheSignIn)
{
    signIn();
    drop();
    const QString a = service.sendMessage("bob", "a");
    const QString b = service.sendMessage("bob", "b");
    const QString c = service.sendMessage("bob", "c");
    // Makes the fake store fail for b. This is a different fault from a failed send: the
    // connection still works, so the flush has no reason to stop.
    harness.localStore.brokenIds.insert(b);
    // Without this, the first sign-in would count as well and the number of "login_success" below
    // would be two.
    recorder.frames.clear();

    reconnect();
    QStringList sentIds;
    for (const QJsonObject &frame : harness.channel()->sentFrames()) {
        if (frame.value("type").toString() == "message")
            sentIds.append(frame.value("data").toObject().value("id").toString());
    }
    // The damaged entry is passed over and c still goes out, whereas a failing plain send ends the
    // flush.
    EXPECT_EQ(sentIds, QStringList({a, c}));
    EXPECT_TRUE(log.contains(QStringLiteral("❌ Ошибка исходящей очереди: ") + b));
    EXPECT_EQ(recorder.count("login_success"), 1);
    // The request for offline messages on the new channel shows that the steps of the sign-in went
    // on in spite of the damaged entry.
    EXPECT_EQ(harness.channel()->sentCount("get_offline_messages"), 1);
}
