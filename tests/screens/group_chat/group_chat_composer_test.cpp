// The group composer: its main button and Enter, typing notices, the text send with its reply,
// emoji insertion, the media send, voice recording and playback.
#include "group_media_fixture.h"

#include "screens/group_chat/group_chat_media_rules.h"

#include <QFileInfo>

using namespace quelto;
using namespace quelto::test;

namespace {

using GroupComposer = GroupMediaFixture;

// The record has no localMediaPath, so playing it for the first time has to fetch the media by its
// mediaId. The time is fixed; a test that needs two of these in order overrides it.
QVariantMap voiceRecord(const QString &id, const QString &mediaId)
{
    return QVariantMap{{"id", id}, {"groupId", "g1"}, {"from", "bob"}, {"text", "🎙️ Голосовое сообщение"},
                       {"time", "2026-12-01T10:00:00.000"}, {"messageType", "voice"}, {"mediaId", mediaId},
                       {"fileName", "v.m4a"}, {"mimeType", "audio/mp4"}, {"voiceDurationMs", 1200}};
}

}  // namespace

TEST_F(GroupComposer, MainButtonFollowsTheFirstStateThatHolds)
{
    openMedia();
    struct Case {
        const char *name;
        QString text;
        bool sending;
        GroupMainButton role;
        QString tooltip;
    };
    // The rows run in order on one state. Blanks count as no text, so "  \n " still offers
    // recording, and the last row shows that a running send outranks text while the tooltip stays
    // that of sending.
    const QList<Case> cases{
        {"empty", "", false, GroupMainButton::record, "Голосовое сообщение"},
        {"blanks only", "  \n ", false, GroupMainButton::record, "Голосовое сообщение"},
        {"text", "hi", false, GroupMainButton::send, "Отправить сообщение"},
        {"text while sending", "hi", true, GroupMainButton::sending, "Отправить сообщение"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The controller holds the text and the handler is told of the edit separately, because no
        // text field is involved that would link the two.
        state->messageController().setText(c.text);
        state->handleGroupTextChanged(c.text);
        state->setSending(c.sending);
        EXPECT_EQ(state->mainButton(), c.role);
        EXPECT_EQ(state->mainButtonTooltip(), c.tooltip);
    }
}

TEST_F(GroupComposer, EnterSendsTheTrimmedTextOnceAndNothingWhileSendingOrBlank)
{
    openMedia();
    state->messageController().setText("   ");
    // Three blanks trim to nothing, so no frame goes out. The zero count here also makes the exact
    // count of 1 further down belong to "  hello  ".
    state->onComposerEnter();
    EXPECT_EQ(sentCount("group_message"), 0);

    state->messageController().setText("  hello  ");
    state->handleGroupTextChanged("  hello  ");
    state->onComposerEnter();
    ASSERT_EQ(sentCount("group_message"), 1);
    EXPECT_EQ(lastSent("group_message").value("text").toString(), "hello");
    EXPECT_TRUE(state->messageController().text().isEmpty());
    // No echo is delivered in this test, so the send stays in flight. The second Enter below
    // depends on that to be refused.
    EXPECT_TRUE(state->sending());
    EXPECT_FALSE(state->hasText());

    state->messageController().setText("second");
    state->onComposerEnter();
    EXPECT_EQ(sentCount("group_message"), 1) << "a send is in flight";
    // A refused Enter leaves the draft in the field, so what the user typed during a send is not
    // lost.
    EXPECT_EQ(state->messageController().text(), "second");
}

TEST_F(GroupComposer, TypingIsAnnouncedOncePerBurstAndRevoked1600msAfterTheLastEdit)
{
    openMedia();
    state->handleGroupTextChanged("a");
    state->handleGroupTextChanged("ab");
    // "a" opens the burst and announces; "ab" falls into the same burst and adds no frame.
    EXPECT_EQ(sentCount("group_typing"), 1);
    EXPECT_TRUE(lastSent("group_typing").value("isTyping").toBool());
    // There is no further edit, so the second frame can come from nothing but the expiry of the
    // burst. It carries isTyping false.
    ASSERT_TRUE(waitUntil([&] { return sentCount("group_typing") == 2; }));
    EXPECT_FALSE(lastSent("group_typing").value("isTyping").toBool());
    EXPECT_FALSE(state->typing().isTyping());

    // Blank text revokes at once; blanks never announce.
    state->handleGroupTextChanged("x");
    state->handleGroupTextChanged(" ");
    // Two frames came from the first burst; "x" announces again as the third and the blank text
    // revokes as the fourth, without waiting for the expiry.
    EXPECT_EQ(sentCount("group_typing"), 4);
    state->handleGroupTextChanged("  ");
    // Typing is already revoked by now, so another blank edit has nothing to take back and the
    // count stays at 4.
    EXPECT_EQ(sentCount("group_typing"), 4);
}

TEST_F(GroupComposer, OfflineKeepsTextAndReplyAndADropUnblocksTheComposer)
{
    openMedia({message("m1", "bob", "question")});
    state->startReply(state->messages().at(0));
    state->messageController().setText("answer");
    harness.channel()->end();
    // Ending the channel is not enough: the service has to have noticed the loss, or sendMessage
    // could still take the connected path.
    ASSERT_TRUE(waitUntil([&] { return !harness.service().isConnected(); }));
    state->sendMessage();
    EXPECT_EQ(host.lastSnackBarText(), "Нет соединения с сервером");
    // A send refused for lack of a connection must change nothing in the composer, so that the
    // user can repeat it with the same text and the same reply.
    EXPECT_EQ(state->messageController().text(), "answer");
    ASSERT_TRUE(state->replyToMessage());
    EXPECT_EQ(sentCount("group_message"), 0);

    // A send whose echo can no longer come does not block the composer.
    state->setSending(true);
    // The sending flag normally falls when the echo arrives. With the connection lost it would
    // stay up for good, so the disconnected frame has to clear it.
    frame("disconnected", {{"reason", "lost"}});
    EXPECT_FALSE(state->sending());
}

TEST_F(GroupComposer, AReplyCarriesItsSnapshotUnlessTheQuotedTextIsEmpty)
{
    // This text is blank but not empty, which checks that the quote is judged after trimming.
    QVariantMap silent = message("m2", "bob", "  ");
    openMedia({message("m1", "bob", " question "), silent});
    state->startReply(state->messages().at(0));
    state->messageController().setText("yes");
    state->sendMessage();
    const QJsonObject quoted = lastSent("group_message").value("replyTo").toObject();
    EXPECT_EQ(quoted.value("id").toString(), "m1");
    EXPECT_EQ(quoted.value("from").toString(), "bob");
    // The quote is a trimmed copy of the message's text: " question " travels as "question".
    EXPECT_EQ(quoted.value("text").toString(), "question");
    EXPECT_FALSE(state->replyToMessage());

    // The own message coming back ends the first send; without it the second sendMessage would be
    // refused. Its time is an hour after the others, so the message at index 1 is still m2.
    frame("group_message", message("m3", kMe, "yes", "2026-12-01T11:00:00.000"));
    ASSERT_FALSE(state->sending());
    state->startReply(state->messages().at(1));
    state->messageController().setText("to silence");
    state->sendMessage();
    // The key is left out altogether instead of being sent with an empty quote.
    EXPECT_FALSE(lastSent("group_message").contains("replyTo"));
    EXPECT_FALSE(state->replyToMessage()) << "the reply bar goes all the same";
}

TEST_F(GroupComposer, EmojiGoesAtTheSelectionsBaseWithTheCaretAfterIt)
{
    openMedia();
    struct Case {
        const char *name;
        QString text;
        int start, end;
        QString expected;
        int caret;
    };
    // Positions count UTF-16 units and this emoji takes two. "ab" plus the emoji puts the caret at
    // 4; with the selection 1 to 3 the emoji goes in at 1, the caret lands at 1 + 2 = 3, and "bc"
    // stays.
    const QList<Case> cases{
        {"no selection: the end", "ab", -1, -1, "ab😀", 4},
        {"caret inside", "abcd", 2, 2, "ab😀cd", 4},
        {"a selection keeps its text", "abcd", 1, 3, "a😀bcd", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Text and selection are cleared first, so the caret left by one case cannot decide where
        // the next one inserts.
        state->messageController().setText(QString());
        state->messageController().setSelection(-1, -1);
        state->messageController().setText(c.text);
        state->messageController().setSelection(c.start, c.end);
        state->insertEmoji(QStringLiteral("😀"));
        EXPECT_EQ(state->messageController().text(), c.expected);
        EXPECT_EQ(state->messageController().selectionStart(), c.caret);
        EXPECT_EQ(state->messageController().selectionEnd(), c.caret);
        EXPECT_TRUE(state->hasText());
    }
    EXPECT_EQ(group::composerEmoji().size(), 9);
    EXPECT_EQ(group::composerEmoji().at(3), QStringLiteral("❤️"));
}

TEST_F(GroupComposer, MediaSendUploadsUnencryptedUnderASafeNameAndWaitsForTheEcho)
{
    openMedia();
    state->messageController().setText("kept");
    state->handleGroupTextChanged("kept");
    const QString path = writeFile("a.png", "png bytes");
    // The name to send under and the file on disk are separate arguments: the file is a.png, while
    // "a:b?.png" is cleaned by turning the colon and the question mark into underscores.
    const bool sent = runTask(state->sendGroupMediaFile("a:b?.png", group::kImageLimit, "image", "image/png", path, "📷 Фото"));
    ASSERT_TRUE(sent);
    const QJsonObject data = lastSent("group_message");
    EXPECT_EQ(data.value("messageType").toString(), "image");
    EXPECT_EQ(data.value("fileName").toString(), "a_b_.png");
    // Nine is the length of "png bytes", so the size announced is that of the plain file.
    EXPECT_EQ(data.value("fileSize").toInteger(), 9);
    EXPECT_FALSE(data.contains("voiceDurationMs"));
    // The lookup uses the mediaId from the frame, so it also proves that the message points at the
    // upload the server really holds.
    const auto stored = dev.server().state<devserver::MediaStore>().byId.value(data.value("mediaId").toString());
    EXPECT_EQ(stored.bytes, "png bytes") << "group media are never encrypted";
    // A true result means the upload and the message went out. The flag stays up after that, since
    // the echo is what ends a send.
    EXPECT_TRUE(state->sending());
    EXPECT_EQ(state->messageController().text(), "kept") << "the composer's text is not sent with media";
    EXPECT_EQ(state->mainButton(), GroupMainButton::sending);

    // A refused upload ends the send at once with the service's reason.
    state->setSending(false);
    // 2048 bytes against the limit of 1024 passed in the next call, so the size is what gets the
    // file refused.
    const QString big = writeFile("big.bin", QByteArray(2048, 'x'));
    EXPECT_FALSE(runTask(state->sendGroupMediaFile("big.bin", 1024, "file", "application/octet-stream", big, "📎 big.bin")));
    // No message went out, so no echo will ever clear the flag; the failing send has to do it
    // itself.
    EXPECT_FALSE(state->sending());
    EXPECT_TRUE(host.lastSnackBarText().startsWith("Не удалось отправить файл: Файл слишком большой"));
}

TEST_F(GroupComposer, RecordingsUnder300msAreDroppedAndFromThereSentWithTheirLength)
{
    openMedia();
    struct Case {
        qint64 lengthMs;
        bool sent;
    };
    // The two lengths sit on either side of the limit, which is inclusive: 250 ms is dropped and
    // exactly 300 ms is sent.
    for (const Case &c : {Case{250, false}, Case{300, true}}) {
        SCOPED_TRACE(c.lengthMs);
        const int before = sentCount("group_message");
        runTask(state->voice().toggleRecording());
        ASSERT_TRUE(state->voice().isRecording());
        EXPECT_EQ(recorders.last->settings.channels, 2);
        EXPECT_EQ(recorders.last->settings.bitrate, 96000);
        // The path is read while the recording runs, because the file is gone by the time the test
        // checks for it.
        const QString path = recorders.last->startedPaths.last();
        // In the user's own cache folder, which nobody else may enter, not the shared temporary one.
        const QFileInfo folder(QDir(harness.knownFolders->cache()).filePath("voice"));
        EXPECT_EQ(QFileInfo(path).absolutePath(), folder.absoluteFilePath());
        // Qt reports the current user's rights in the User bits besides the owner's, so those are
        // masked out. What remains must be the owner's three bits, with none for group or others.
        EXPECT_EQ(folder.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The length is measured on the harness clock, so no real time passes and voiceDurationMs
        // comes out as exactly 300.
        harness.clock.advanceMillis(c.lengthMs);
        runTask(state->voice().toggleRecording());
        EXPECT_FALSE(state->voice().isRecording());
        EXPECT_EQ(sentCount("group_message"), before + (c.sent ? 1 : 0));
        EXPECT_FALSE(QFileInfo::exists(path)) << "short ones are deleted, sent ones after the send";
        if (c.sent) {
            const QJsonObject data = lastSent("group_message");
            EXPECT_EQ(data.value("voiceDurationMs").toInteger(), 300);
            EXPECT_EQ(data.value("messageType").toString(), "voice");
            EXPECT_EQ(data.value("mimeType").toString(), "audio/mp4");
            EXPECT_EQ(data.value("text").toString(), "🎙️ Голосовое сообщение");
            frame("group_message", QVariantMap{{"id", data.value("id").toString()}, {"groupId", kGroupId}, {"from", kMe},
                                               {"text", "v"}, {"time", "2026-12-01T10:00:00.000"}});
        }
    }
}

TEST_F(GroupComposer, AFailedVoiceSendKeepsTheFileAndOffersToSendItAgainWhileThePageIsOpen)
{
    openMedia();
    // A note recorded while the media server goes away between its start and its end.
    const auto recordAFailedNote = [this] {
        runTask(state->voice().toggleRecording());
        const QString path = recorders.last->startedPaths.last();
        // 1000 ms is well over the 300 ms minimum, so the note is not dropped as too short and
        // what fails is the sending.
        harness.clock.advanceMillis(1000);
        // This has to come after the start: with no media server configured, recording would not
        // begin at all.
        harness.mediaTransfer->clear();
        runTask(state->voice().toggleRecording());
        return path;
    };
    const QString path = recordAFailedNote();
    EXPECT_EQ(sentCount("group_message"), 0);
    ASSERT_TRUE(QFileInfo::exists(path));
    ASSERT_FALSE(host.snackBars.isEmpty());
    // A copy, so that snack bars added to the host's list later cannot affect the request whose
    // action is called below.
    const SnackBarRequest retry = host.snackBars.last();
    EXPECT_EQ(retry.actionLabel, "Повторить");

    // The media server comes back with a newly issued token before the action runs; otherwise the
    // retry would fail like the first attempt.
    harness.mediaTransfer->configure(dev.server().mediaPort(), dev.server().state<devserver::MediaTokens>().issue(kMe), dev.url());
    retry.onAction();
    // The action does not hand back a task to run, so its effects are polled for: first the
    // message, then the deletion of the file that follows the send.
    ASSERT_TRUE(waitUntil([&] { return sentCount("group_message") == 1; }));
    EXPECT_EQ(lastSent("group_message").value("voiceDurationMs").toInteger(), 1000);
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(path); }));
}

TEST_F(GroupComposer, AVoiceNoteThatFailedToSendGoesWhenThePageCloses)
{
    openMedia();
    runTask(state->voice().toggleRecording());
    const QString path = recorders.last->startedPaths.last();
    harness.clock.advanceMillis(1000);
    harness.mediaTransfer->clear();
    runTask(state->voice().toggleRecording());
    ASSERT_TRUE(QFileInfo::exists(path));  // kept for its retry while the page is open
    state.reset();                         // the page closes
    // There is no wait here, so the file has to be removed by the time the state's destructor
    // returns.
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(GroupComposer, NoRecordingStartsWithoutAWayToSendIt)
{
    openMedia();
    harness.mediaTransfer->clear();
    runTask(state->voice().toggleRecording());
    EXPECT_EQ(host.lastSnackBarText(), "Медиа-сервер не готов. Перезайдите в аккаунт.");
    // The media server is still cleared at this point, so both conditions now fail. The message
    // expected next shows that the missing connection is reported first.
    harness.channel()->end();
    ASSERT_TRUE(waitUntil([&] { return !harness.service().isConnected(); }));
    runTask(state->voice().toggleRecording());
    EXPECT_EQ(host.lastSnackBarText(), "Нет соединения с сервером");
    // No recorder was even made, which is stricter than finding no recording in progress.
    EXPECT_EQ(recorders.made, 0);
    EXPECT_FALSE(state->voice().isRecording());
}

TEST_F(GroupComposer, VoicePlaybackFetchesOnceSwitchesAndStopsOnTheSecondPress)
{
    const QString first = putOnServer("voice one", "v.m4a");
    const QString second = putOnServer("voice two", "v.m4a", "bob");
    QVariantMap m2 = voiceRecord("v2", second);
    // A minute after v1, so that v1 is the message at index 0 and v2 the one at index 1.
    m2.insert("time", "2026-12-01T10:01:00.000");
    openMedia({voiceRecord("v1", first), m2});
    runTask(state->voice().togglePlayback(state->messages().at(0)));
    EXPECT_EQ(state->voice().playingId(), "v1");
    ASSERT_EQ(audioPlayer->played.size(), 1);
    // The fetched file's path is written back into the message, and that same path is what the
    // player received.
    EXPECT_EQ(state->messages().at(0).value("localMediaPath").toString(), audioPlayer->played.at(0));

    runTask(state->voice().togglePlayback(state->messages().at(1)));
    EXPECT_EQ(state->voice().playingId(), "v2");
    runTask(state->voice().togglePlayback(state->messages().at(1)));
    EXPECT_FALSE(state->voice().playingId());

    runTask(state->voice().togglePlayback(state->messages().at(0)));
    // The plays are v1, v2 and v1 again. The second press on v2 stopped it and started nothing, so
    // it adds no entry.
    EXPECT_EQ(audioPlayer->played.size(), 3);
    EXPECT_EQ(audioPlayer->played.at(2), audioPlayer->played.at(0)) << "the cached file plays again";
    // Reaching the end must clear playingId just as a second press does, or the note would go on
    // being shown as playing.
    audioPlayer->reachEnd();
    ASSERT_TRUE(waitUntil([&] { return !state->voice().playingId(); }));

    runTask(state->voice().togglePlayback(QVariantMap{{"id", " "}}));
    EXPECT_EQ(host.lastSnackBarText(), "Голосовое сообщение повреждено");
    // This record is well formed but its media is not on the server, so it fails at the fetch. The
    // reason after the prefix is left open.
    runTask(state->voice().togglePlayback(voiceRecord("v9", "missing")));
    EXPECT_TRUE(host.lastSnackBarText().startsWith("Не удалось воспроизвести голосовое: ")) << host.lastSnackBarText().toStdString();
}
