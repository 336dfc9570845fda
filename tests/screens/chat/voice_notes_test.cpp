// Voice notes in the private chat on a fake recorder and player: when a recording is sent or
// dropped, the counter's automatic send, the start racing a second tap or the screen closing, the
// recording's file, and the bubble's player (play and pause, an unplayable note, the last tap
// wins over a slow download). The controller's own cases are in screens/conversation.
#include "core/server.h"
#include "features/media_store.h"
#include "platform/media/audio_player.h"
#include "platform/media/capture_sources.h"
#include "platform/media/voice_recorder.h"
#include "screens/chat/chat_fixture.h"
#include "services/connection/message_record.h"
#include "support/devserver_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace quelto::test {
namespace {

using namespace std::chrono_literals;

// The chat of alice with bob, with a media server to upload to.
class VoiceNotesTest : public MediaServerChatFixture {
protected:

    // A recording under way (the fake's file exists).
    FakeVoiceRecorder &record()
    {
        (void)state->voice().toggleRecording();
        // The tap's task is dropped, so the start is awaited by polling. The check is an EXPECT
        // because a function that returns a value cannot use ASSERT.
        EXPECT_TRUE(waitUntil([&] { return state->voice().isRecording(); }));
        return *recorders.last;
    }
    QString voiceFolder() const { return QDir(harness.knownFolders->cache()).filePath("voice"); }
    // QDir gives an empty list for a folder that does not exist, so comparing with QStringList()
    // also holds when no recording ever made the folder.
    QStringList leftInVoiceFolder() const { return QDir(voiceFolder()).entryList(QDir::Files); }
    QVariantMap lastVoice() const
    {
        return jsonToMap(lastSent("message"));
    }
    // A voice message whose file is on this device.
    QVariantMap localVoice(const QString &id, qint64 durationMs = 4000)
    {
        // The id is part of the file name, so notes with different ids in one test have different
        // paths and can be told apart in the fake player's list.
        const QString path = files.filePath(id + ".m4a");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("voice bytes of " + id.toUtf8());
        QVariantMap record = message(id, kPeer, kMe, "🎙️");
        record.insert("messageType", "voice");
        // With this path the note plays straight from the device; a note without it, like the slow
        // one in the last test, has to be fetched by its mediaId.
        record.insert("localMediaPath", path);
        record.insert("voiceDurationMs", durationMs);
        return record;
    }

    // GoogleTest builds a new fixture for each test, so this folder starts empty and is removed
    // with its files when the test ends.
    QTemporaryDir files;
};

// Each round records with the fake, sets the counter by hand, finishes, and then compares four
// things with the case: messages sent, the snack bar, uploads the server received, and what is
// left on disk.
TEST_F(VoiceNotesTest, AFinishedRecordingIsSentOnlyWhenLongSmallAndOnlineEnough)
{
    struct Case {
        const char *name;
        // The length put into the counter, not time waited for; a sent message must carry this
        // same number.
        std::chrono::milliseconds counted;
        bool send;
        bool online;
        qint64 bytes;
        bool sent;
        // Empty means that no notice is expected: a cancel and a too short recording both end
        // silently.
        QString snack;
    };
    // 20 * 1024 * 1024 = 20,971,520 bytes. A file of this size is still sent; one of 20,971,521
    // bytes is refused with a notice.
    const qint64 limit = 20LL * 1024 * 1024;
    const QList<Case> cases = {
        {"cancel", 5000ms, false, true, 1000, false, ""},
        {"649 ms", 649ms, true, true, 1000, false, ""},
        {"650 ms", 650ms, true, true, 1000, true, ""},
        {"exactly 20 MiB", 2000ms, true, true, limit, true, ""},
        {"20 MiB and a byte", 2000ms, true, true, limit + 1, false, "Голосовое слишком большое"},
        {"offline", 2000ms, true, false, 1000, false, "Голосовое не отправлено: нет связи"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open();
        // Set before record(), because the recorder must know its file size when it starts. The
        // lambda refers to this round's case, and the next round replaces it.
        recorders.prepare = [&](FakeVoiceRecorder &recorder) { recorder.fileBytes = c.bytes; };
        // Forgets what was sent and shown so far, so the counts and the last notice below belong
        // to this round alone.
        clearSent();
        host.snackBars.clear();
        record();
        // Read while recording is under way, since the path is needed after the end to check that
        // the file is gone. Without a path the empty string fails the ASSERT below.
        const QString path = state->voice().recordingPath().value_or(QString());
        ASSERT_TRUE(QFileInfo::exists(path));
        ChatScreenStateTestAccess::setRecordingDuration(*state, c.counted);
        // The connection ends after the recording has begun: a start without one is refused, as
        // AStartThatCannotRecordSaysWhy checks, and the sending would not be reached.
        if (!c.online)
            harness.channel()->end();
        // The server's count runs on from round to round, so the check below compares with the
        // value before this ending.
        const int uploads = dev.server().state<devserver::MediaStore>().uploadsReceived;
        runTask(state->voice().finishRecording(c.send), 30000);

        EXPECT_FALSE(state->voice().isRecording());
        EXPECT_EQ(sentCount("message"), c.sent ? 1 : 0);
        EXPECT_EQ(host.lastSnackBarText(), c.snack);
        // A refused recording must not reach the server at all, so uploads rise by one just when a
        // message goes out.
        EXPECT_EQ(dev.server().state<devserver::MediaStore>().uploadsReceived, uploads + (c.sent ? 1 : 0));
        if (c.sent) {
            const QVariantMap voice = lastVoice();
            EXPECT_EQ(voice.value("messageType").toString(), "voice");
            EXPECT_EQ(voice.value("voiceDurationMs").toLongLong(), c.counted.count());
            // Follows the message's mediaId to the server's store, which proves that the message
            // points at the bytes uploaded for it and not merely that some upload took place.
            const auto stored = dev.server().state<devserver::MediaStore>().byId.value(voice.value("mediaId").toString());
            EXPECT_EQ(stored.bytes.size(), c.bytes);
            EXPECT_EQ(stored.mimeType, "audio/mp4");
            EXPECT_EQ(voice.value("fileName").toString(), QFileInfo(path).fileName());
        }
        // Whatever the ending, the recording is not kept.
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_EQ(leftInVoiceFolder(), QStringList());
    }
}

// Five minutes are 300,000 ms, or 1,200 ticks of 250 ms. With a tick every millisecond the test
// needs little more than a second of real time, and nobody calls finishRecording.
TEST_F(VoiceNotesTest, ARecordingLeftRunningIsSentAtFiveMinutes)
{
    // Each tick counts 250 ms however short it is.
    rows.reset();
    ChatScreenTimings timings = shortChatTimings();
    timings.voiceTick = 1ms;
    // The rows refer to the state, so they were dropped above before it is replaced, and they are
    // made anew on the new one.
    state = std::make_unique<ChatScreenState>(kPeer, environment(), host, timings);
    rows = std::make_unique<PrivateChatRows>(*state, listModel);
    state->open();
    std::chrono::milliseconds lastShown{0};
    // Noted only while recording, so a change reported after the end cannot overwrite the last
    // length shown.
    QObject::connect(state.get(), &ChatScreenState::changed, [&] {
        if (state->voice().isRecording())
            lastShown = state->voice().recordingDuration();
    });
    record();
    ASSERT_TRUE(waitUntil([&] { return sentCount("message") == 1; }, 60000));
    EXPECT_FALSE(state->voice().isRecording());
    EXPECT_EQ(lastVoice().value("voiceDurationMs").toLongLong(), 300000);
    // The counter was seen climbing to within a second of the limit, so the note was not sent
    // early with a made-up length.
    EXPECT_GE(lastShown, 299000ms);
    EXPECT_EQ(recorders.last->stopCount, 1);
}

TEST_F(VoiceNotesTest, TheReplyTargetGoesWithASentNoteAndStaysAfterACancel)
{
    const QVariantMap quoted = message("q1", kPeer, kMe, "вопрос");
    // The cancel comes first, then the send, each in a chat opened again with the quoted message.
    for (const bool send : {false, true}) {
        SCOPED_TRACE(send ? "send" : "cancel");
        openWith({quoted});
        state->startReply(quoted);
        record();
        // One second is above the 650 ms minimum; a shorter note would be dropped and the send
        // round would have no message to look at.
        ChatScreenStateTestAccess::setRecordingDuration(*state, 1000ms);
        clearSent();
        runTask(state->voice().finishRecording(send), 30000);
        // A cancel keeps the reply target for the next message, while a sent note uses it up.
        EXPECT_EQ(state->replyingTo().has_value(), !send);
        if (send) {
            const QVariantMap reply = lastVoice().value("replyTo").toMap();
            EXPECT_EQ(reply.value("id").toString(), "q1");
            EXPECT_EQ(reply.value("text").toString(), "вопрос");
        } else {
            EXPECT_EQ(sentCount("message"), 0);
        }
    }
}

// The fake holds its start until releaseStart(), so whatever happens in between is certain to fall
// inside the start. Once released, the start must notice that it is unwanted, stop the recorder
// and delete the file.
TEST_F(VoiceNotesTest, AStartThatIsNoLongerWantedUndoesItself)
{
    struct Case {
        const char *name;
        std::function<void()> meanwhile;
    };
    const QList<Case> cases = {
        // A second tap while the recorder is still starting cancels the start.
        {"second tap", [&] { (void)state->voice().toggleRecording(); }},
        {"screen closed", [&] { host.shown = false; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The round that closes the screen leaves this false, so each round sets it again before
        // opening.
        host.shown = true;
        open();
        recorders.prepare = [](FakeVoiceRecorder &recorder) { recorder.holdStart = true; };
        (void)state->voice().toggleRecording();
        ASSERT_TRUE(waitUntil([&] { return recorders.last && recorders.last->heldStart; }));
        FakeVoiceRecorder &recorder = *recorders.last;
        EXPECT_TRUE(state->voice().isStartingRecording());
        c.meanwhile();
        recorder.releaseStart();
        // The controller may leave its starting state before the recorder has been stopped, so the
        // two are awaited one after the other.
        ASSERT_TRUE(waitUntil([&] { return !state->voice().isStartingRecording(); }));
        EXPECT_FALSE(state->voice().isRecording());
        ASSERT_TRUE(waitUntil([&] { return recorder.stopCount == 1; }));
        // value(0) gives an empty path if the fake noted none; the folder check that follows
        // covers a file left under another name.
        EXPECT_FALSE(QFileInfo::exists(recorder.startedPaths.value(0)));
        EXPECT_EQ(leftInVoiceFolder(), QStringList());
    }
    host.shown = true;
}

TEST_F(VoiceNotesTest, ClosingTheScreenWhileRecordingDeletesThePartialFile)
{
    open();
    record();
    // Kept as a copy, because the file has to be looked for after the state is disposed.
    const QString path = *state->voice().recordingPath();
    ASSERT_TRUE(QFileInfo::exists(path));
    // The folder is the user's alone.
    EXPECT_EQ(QFileInfo(voiceFolder()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0);
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith("voice_"));
    EXPECT_TRUE(path.endsWith(".m4a"));
    state->dispose();
    // The file goes once the recorder has stopped (the recorder goes with it).
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(path); }));
    // Closing the screen counts as a cancel: what was recorded so far is not sent.
    EXPECT_EQ(sentCount("message"), 0);
    EXPECT_EQ(leftInVoiceFolder(), QStringList());
}

// Each case makes the start fail in another way. The notice must give the reason, neither the
// starting nor the recording state may remain, and no file may be left.
TEST_F(VoiceNotesTest, AStartThatCannotRecordSaysWhy)
{
    struct Case {
        const char *name;
        std::function<void(FakeVoiceRecorder &)> prepare;
        bool online;
        // When the recorder itself fails, its error text follows the fixed words after the colon.
        QString snack;
    };
    const QList<Case> cases = {
        {"no microphone", [](FakeVoiceRecorder &r) { r.permission = false; }, true, "Нужен доступ к микрофону"},
        {"recorder fails", [](FakeVoiceRecorder &r) { r.startError = "нет устройства"; }, true,
         "Не удалось начать запись: нет устройства"},
        // The file it had begun does not stay behind.
        {"recorder fails after making its file", [](FakeVoiceRecorder &r) { r.startErrorAfterFile = "поток прервался"; }, true,
         "Не удалось начать запись: поток прервался"},
        {"offline", {}, false, "Нет подключения к серверу"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open();
        recorders.prepare = c.prepare;
        if (!c.online)
            harness.channel()->end();
        // Here the task is awaited to its end, unlike in record(): there is no recording state to
        // wait for when the start fails.
        runTask(state->voice().toggleRecording());
        EXPECT_FALSE(state->voice().isRecording());
        EXPECT_FALSE(state->voice().isStartingRecording());
        EXPECT_EQ(host.lastSnackBarText(), c.snack);
        EXPECT_EQ(leftInVoiceFolder(), QStringList());
    }
}

// The switch for virtual sources for the length of one test.
struct VirtualCapture {
    // The variable holds for the whole process, so the object must exist before a recorder is
    // started. The destructor also runs when a failed ASSERT leaves the test, so later tests do
    // not inherit the switch.
    VirtualCapture() { qputenv(kMediaSourceVariable, "test"); }
    ~VirtualCapture() { qunsetenv(kMediaSourceVariable); }
};

TEST_F(VoiceNotesTest, ARecordingIsSentStoredAndShownAsLongAsItRecorded)
{
    // The real recorder on its virtual source, chosen by the one switch for every capture.
    VirtualCapture virtualSources;
    rows.reset();
    ChatEnvironment env = environment();
    // Only the recorder factory is replaced; the rest of the environment is the fixture's.
    env.voiceRecorders = standardVoiceRecorderFactory();
    state = std::make_unique<ChatScreenState>(kPeer, env, host, shortChatTimings());
    rows = std::make_unique<PrivateChatRows>(*state, listModel);
    state->open();
    (void)state->voice().toggleRecording();
    ASSERT_TRUE(waitUntil([&] { return state->voice().isRecording(); }, kLiveWaitMs)) << host.lastSnackBarText().toStdString();
    const QString path = state->voice().recordingPath().value_or(QString());
    EXPECT_TRUE(path.startsWith(voiceFolder() + "/"));
    // The User flags speak of whoever runs the test and are masked out. What remains must be
    // exactly the owner's read, write and enter rights, with none for group or others.
    EXPECT_EQ(QFileInfo(voiceFolder()).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser), QFile::ReadOwner | QFile::WriteOwner);
    ASSERT_NE(state->voice().recorder(), nullptr);
    // Waits for sound actually recorded, not for time passed, so a slow machine still yields three
    // seconds.
    ASSERT_TRUE(waitUntil([&] { return state->voice().recorder()->recordedDurationMs() >= 3000; }, kLiveWaitMs));
    // The counter's ticks may run late or early; the samples tell how long the note is.
    ChatScreenStateTestAccess::setRecordingDuration(*state, 19000ms);
    // The counter now says 19,000 ms although about three seconds were recorded. Had that number
    // been sent, the length of the stored file would miss it by far more than the 100 ms allowed
    // below.
    runTask(state->voice().finishRecording(true), kLiveWaitMs);

    ASSERT_EQ(sentCount("message"), 1) << host.lastSnackBarText().toStdString();
    const QVariantMap voice = lastVoice();
    const qint64 sentMs = voice.value("voiceDurationMs").toLongLong();
    // At least the three seconds waited for; a loaded machine may let the recorder run on a little
    // before it hears the stop, and the note is then as long as what it recorded.
    EXPECT_GE(sentMs, 3000);
    const QString length = VoiceNoteController::formatDuration(std::chrono::milliseconds(sentMs));
    EXPECT_EQ(state->voice().playerView(voice).timeText, "0:00 / " + length);
    // What the server stores plays for the same length.
    const auto stored = dev.server().state<devserver::MediaStore>().byId.value(voice.value("mediaId").toString());
    const QString copy = files.filePath("stored.m4a");
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(stored.bytes);
    // Closed before playing, so that all bytes are on disk when the player opens the copy.
    file.close();
    auto player = standardAudioPlayerFactory()();
    runTask(player->play(copy));
    // The length is not known as soon as play() returns; it stays at zero until the player has
    // found it.
    ASSERT_TRUE(waitUntil([&] { return player->duration() > 0; }));
    EXPECT_NEAR(double(player->duration()), double(sentMs), 100.0);
    player->stop();
    EXPECT_EQ(leftInVoiceFolder(), QStringList());
}

TEST_F(VoiceNotesTest, PlayPauseResumeAndTheEndOfPlayback)
{
    const QVariantMap note = localVoice("v1", 4000);
    openWith({note});
    runTask(state->voice().togglePlayback(note));
    ASSERT_NE(audioPlayer, nullptr);
    EXPECT_EQ(audioPlayer->played, QStringList{note.value("localMediaPath").toString()});
    EXPECT_EQ(state->voice().playingId(), "v1");
    EXPECT_TRUE(state->voice().isPlaying());
    // The player has reported no length yet, so 0:04 comes from the message's own voiceDurationMs
    // of 4000.
    EXPECT_EQ(state->voice().playerView(note).timeText, "0:00 / 0:04");

    runTask(state->voice().togglePlayback(note));
    EXPECT_EQ(audioPlayer->state(), AudioPlayer::State::Paused);
    EXPECT_FALSE(state->voice().isPlaying());
    runTask(state->voice().togglePlayback(note));
    EXPECT_TRUE(state->voice().isPlaying());

    audioPlayer->reportDuration(4200);
    audioPlayer->reportPosition(2100);
    // 2100 / 4200 = 0.5: the length reported by the player has replaced the message's 4000 ms,
    // which would give 0.525.
    EXPECT_DOUBLE_EQ(state->voice().playerView(note).progress, 0.5);
    EXPECT_EQ(state->voice().playerView(note).timeText, "0:02 / 0:04");
    audioPlayer->reachEnd();
    // Reaching the end lets go of the note and returns the position to zero, so the next tap
    // starts from the beginning.
    EXPECT_EQ(state->voice().playingId(), std::nullopt);
    EXPECT_EQ(state->voice().position(), 0ms);
    EXPECT_FALSE(state->voice().isPlaying());
}

TEST_F(VoiceNotesTest, AnUnplayableNoteShowsTheRedNotice)
{
    const QVariantMap first = localVoice("v0");
    const QVariantMap note = localVoice("v1");
    openWith({first, note});
    // Playing a good note first brings the fake player into being, so it can then be told which
    // path to refuse.
    runTask(state->voice().togglePlayback(first));
    ASSERT_NE(audioPlayer, nullptr);
    audioPlayer->unplayable.insert(note.value("localMediaPath").toString());
    runTask(state->voice().togglePlayback(note));
    EXPECT_FALSE(state->voice().isPlaying());
    // The failed note stays the current one although nothing plays.
    EXPECT_EQ(state->voice().playingId(), "v1");
    EXPECT_EQ(host.lastSnackBarText(), "Не удалось воспроизвести голосовое");
    EXPECT_EQ(host.snackBars.last().durationMs, 4000);
}

TEST_F(VoiceNotesTest, TheLastTapWinsNotTheSlowestLoad)
{
    // The first note must come from the server (a slow load), the second is on the device.
    QTemporaryDir dir;
    const QString source = dir.filePath("remote.m4a");
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(64 * 1024, 'r'));
    file.close();
    const VelmoraMediaUpload upload =
        runTask(harness.mediaTransfer->uploadFile("remote.m4a", 1 << 20, "voice", "audio/mp4", source), 30000);
    QVariantMap slow = message("slow", kPeer, kMe, "🎙️");
    slow.insert("messageType", "voice");
    slow.insert("mediaId", upload.mediaId);
    slow.insert("fileName", "remote.m4a");
    const QVariantMap fast = localVoice("fast");
    openWith({slow, fast});

    (void)state->voice().togglePlayback(slow);
    // The slow tap's task was not awaited, so this second tap comes while the first note may still
    // be loading.
    runTask(state->voice().togglePlayback(fast));
    EXPECT_EQ(state->voice().playingId(), "fast");
    // The slow load ends later (it shares this download) and must not take over.
    runTask(mediaCache.cacheRemoteMedia(slow), 30000);
    // Lets whatever waited for the download run now, so a late takeover would show in the checks
    // below.
    QCoreApplication::processEvents();
    EXPECT_EQ(state->voice().playingId(), "fast");
    // One path in the list means the slow note was not even handed to the player, not just that it
    // was replaced.
    EXPECT_EQ(audioPlayer->played, QStringList{fast.value("localMediaPath").toString()});
}

}  // namespace
}  // namespace quelto::test
