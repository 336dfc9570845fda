// The voice note controller on a fake recorder and player, configured as each kind of conversation
// configures it: when a finished recording is handed to the send, what becomes of one that was not
// sent, a recorder failing on its stop, closing during a recording, a second tap on a playing note,
// the last tap winning; and, for the players with rates and seeking, the shared rate, seeking and
// the waveform's bars.
#include "base/clock.h"
#include "base/errors.h"
#include "platform/known_folders.h"
#include "screens/conversation/conversation_state.h"
#include "screens/conversation/voice_note_controller_state.h"
#include "services/media/media_cache_service.h"
#include "services/media/media_transfer_service.h"
#include "support/await_task.h"
#include "support/fake_media.h"
#include "support/fake_screen_host.h"
#include "support/voice_note_test_access.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace quelto::test {
namespace {

using namespace std::chrono_literals;

// An open conversation that is shown while its host is.
class TestConversation final : public ConversationState {
public:
    explicit TestConversation(ScreenHost &host) : ConversationState(host, nullptr) { m_opened = true; }
};

// The two kinds as the private and the group chat set them up (their texts marked by kind).
enum class Kind { privateChat, groupChat };

const char *kindName(Kind kind) { return kind == Kind::privateChat ? "private" : "group"; }

// Each test calls make() for a kind and then drives the controller through record(), runFor() and
// finishRecording(), or through togglePlayback(). What the controller did is read back from sent,
// the host's snack bars and the fake player. make() does not reset sendSucceeds, sendError, player
// or recorders.prepare, so a loop over both kinds carries these into the next round unless the
// test sets them itself.
class VoiceNoteControllerTest : public ::testing::Test {
protected:
    void make(Kind kind)
    {
        // runFor() reads this to pick its way of passing time, so it has to match the policy built
        // below.
        m_kind = kind;
        // The old controller goes before the lists are cleared, so anything its end still reports
        // is wiped along with the rest of the last round.
        voice.reset();
        host.snackBars.clear();
        sent.clear();
        VoiceNotePolicy policy;
        policy.messageId = [](const QVariantMap &record) { return record.value("id").toString().trimmed(); };
        // The lambda is no coroutine itself. It hands on the task of the member send(), whose
        // frame holds its own path and length.
        policy.send = [this](QString path, qint64 durationMs) { return send(std::move(path), durationMs); };
        policy.sendFailed = [](const QString &error) { return SnackBarRequest::error("send failed: " + error); };
        policy.playbackFailed = [](const QString &error) { return SnackBarRequest::error("playback failed: " + error); };
        policy.maxBytes = 20LL * 1024 * 1024;
        if (kind == Kind::privateChat) {
            policy.filePrefix = "voice_";
            // The private kind compares this with its own counter, which runFor() sets directly:
            // 649 ms is dropped and 650 ms is sent.
            policy.shortest = 650ms;
            // The counter is set by the test; its own steps would come far too late to count.
            policy.counterStep = std::chrono::hours(1);
            policy.longest = 300'000ms;
            policy.playback = VoiceNotePolicy::Playback::pauseAndResume;
            policy.noMicrophone = "private: no microphone";
        } else {
            policy.recorder = VoiceRecorderSettings{.channels = 2, .sampleRate = 44100, .bitrate = 96000};
            policy.filePrefix = "velmora_group_voice_";
            policy.shortest = 300ms;
            policy.shortestBySamples = true;
            policy.recordingUntilStopped = true;
            // A recording that was not sent keeps its file and offers a retry, while the private
            // kind, without this flag, deletes it.
            policy.retriesUnsent = true;
            policy.sendsExistingFilesOnly = true;
            // A recorder that fails on its stop is reported even for a recording under the 300 ms
            // limit.
            policy.toldEveryFailedStop = true;
            policy.playback = VoiceNotePolicy::Playback::stopOnSecondTap;
            policy.noMicrophone = "group: no microphone";
            policy.notSent = "group: not sent";
            policy.damaged = "group: damaged";
            policy.unavailable = "group: unavailable";
        }
        VoiceNoteServices services{
            .makeRecorder = recorders.factory(),
            .makePlayer =
                [this] {
                    // The controller owns the player. The fixture keeps a bare pointer to steer
                    // it, good only while the controller holds that player, so tests must not use
                    // it after release() or the next make().
                    auto made = std::make_unique<FakeAudioPlayer>();
                    player = made.get();
                    return std::unique_ptr<AudioPlayer>(std::move(made));
                },
            .cache = [this]() -> MediaCacheService & { return cache; },
            .folders = [this]() -> KnownFolders & { return folders; },
            .clock = clock,
        };
        voice = std::make_unique<VoiceNoteController>(owner, host, std::move(services), std::move(policy));
    }

    // Stands in for a conversation's send. The parameters are taken by value because a coroutine's
    // frame copies values, while a reference could outlive what it points to.
    QCoro::Task<bool> send(QString path, qint64 durationMs)
    {
        // Logged before the outcome is decided, so a refused or failing send counts too. Whether
        // the file exists has to be noted now, since the controller may delete it once this
        // returns.
        sent.append({path, durationMs, QFileInfo::exists(path)});
        // An error text outranks sendSucceeds. The throw reaches the user through the policy's
        // sendFailed text, whereas a plain false carries no reason.
        if (!sendError.isEmpty())
            throw QueltoError(sendError);
        co_return sendSucceeds;
    }

    // A recording under way (the fake's file exists).
    QString record()
    {
        // Runs the start to its end, so the path is known on return. If no recording began, the
        // expectation fails and the path comes back empty.
        runTask(voice->toggleRecording());
        EXPECT_TRUE(voice->isRecording());
        return voice->recordingPath().value_or(QString());
    }
    // The recording has run this long, as its kind measures it.
    void runFor(std::chrono::milliseconds length)
    {
        // The private counter steps once an hour here, so its value is written directly. The
        // group's length follows the clock, so the clock is moved instead. Call this between
        // record() and finishRecording().
        if (m_kind == Kind::privateChat)
            VoiceNoteControllerTestAccess::setRecordingDuration(*voice, length);
        else
            clock.advanceMillis(length.count());
    }
    // A folder that does not exist also lists as empty, so the check holds whether or not the
    // controller ever created it.
    QStringList leftInVoiceFolder() const { return QDir(voice->folder()).entryList(QDir::Files); }

    // A voice message whose file is on this device.
    QVariantMap localVoice(const QString &id, qint64 durationMs = 4000)
    {
        // The file is real and named after the id, so a note can be played without a download, and
        // asking twice for one id overwrites the same file.
        const QString path = files.filePath(id + ".m4a");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("voice bytes of " + id.toUtf8());
        return QVariantMap{{"id", id}, {"messageType", "voice"}, {"localMediaPath", path}, {"voiceDurationMs", durationMs}};
    }

    // One call of send(), with the state of the file at that moment rather than at the time of the
    // check.
    struct Sent {
        QString path;
        qint64 durationMs;
        bool fileThere;
    };

    QTemporaryDir root;
    // Notes to play live apart from the folders under root, so they cannot turn up in
    // leftInVoiceFolder().
    QTemporaryDir files;
    FixedKnownFolders folders{root.path()};
    // Time moves when a test advances it, and the transfer, the cache and the controller share
    // this one clock.
    ManualClock clock;
    MediaTransferService transfer{folders, clock};
    MediaCacheService cache{transfer, folders, clock};
    FakeScreenHost host;
    TestConversation owner{host};
    FakeVoiceRecorders recorders;
    FakeAudioPlayer *player = nullptr;
    QList<Sent> sent;
    bool sendSucceeds = true;
    QString sendError;
    // Declared after the host, owner, cache, folders and clock it refers to, so it is destroyed
    // while they still exist.
    std::unique_ptr<VoiceNoteController> voice;

private:
    Kind m_kind = Kind::privateChat;
};

const QList<Kind> kKinds{Kind::privateChat, Kind::groupChat};

TEST_F(VoiceNoteControllerTest, ARecordingIsHandedToTheSendFromItsKindsShortestLengthOn)
{
    struct Case {
        Kind kind;
        std::chrono::milliseconds length;
        bool sent;
    };
    // Each kind is tried one millisecond under its limit and exactly on it, which shows that the
    // limit itself is long enough.
    const QList<Case> cases{
        {Kind::privateChat, 649ms, false}, {Kind::privateChat, 650ms, true},
        {Kind::groupChat, 299ms, false},   {Kind::groupChat, 300ms, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(kindName(c.kind)) + " " + std::to_string(c.length.count()));
        make(c.kind);
        const QString path = record();
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith(voice->policy().filePrefix));
        // The path of a file's info is its directory. Passing the folder through QFileInfo as well
        // makes both sides absolute before they are compared.
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(voice->folder()).absoluteFilePath());
        EXPECT_EQ(recorders.last->settings.channels, voice->policy().recorder.channels);
        runFor(c.length);
        // True asks for the recording to be sent, false would cancel it. A too short recording
        // ends without a send even with true.
        runTask(voice->finishRecording(true));
        EXPECT_FALSE(voice->isRecording());
        // A fatal check, because sent[0] is read right after it.
        ASSERT_EQ(sent.size(), c.sent ? 1 : 0);
        if (c.sent) {
            EXPECT_EQ(sent[0].path, path);
            EXPECT_EQ(sent[0].durationMs, c.length.count());
            // The file has to be there during the send and gone after it, so deleting comes
            // strictly after the send has finished.
            EXPECT_TRUE(sent[0].fileThere);
        }
        // Sent or too short, the recording does not stay.
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_EQ(leftInVoiceFolder(), QStringList());
    }
}

TEST_F(VoiceNoteControllerTest, ARecordingNotSentIsDeletedOrKeptWithARetry)
{
    for (const Kind kind : kKinds) {
        SCOPED_TRACE(kindName(kind));
        make(kind);
        // The send answers false without an error, which is a different path from the throw that
        // sendError causes.
        sendSucceeds = false;
        const QString path = record();
        runFor(1000ms);
        runTask(voice->finishRecording(true));
        ASSERT_EQ(sent.size(), 1);
        const bool retries = kind == Kind::groupChat;
        EXPECT_EQ(QFileInfo::exists(path), retries);
        if (!retries) {
            EXPECT_TRUE(host.snackBars.isEmpty()) << "the send tells its own reasons";
            continue;
        }
        ASSERT_EQ(host.snackBars.size(), 1);
        // A copy, since running the action may change the list of snack bars and leave a reference
        // into it dangling.
        const SnackBarRequest retry = host.snackBars.last();
        EXPECT_EQ(retry.text, "group: not sent");
        EXPECT_EQ(retry.actionLabel, "Повторить");
        EXPECT_EQ(retry.durationMs, 8000);
        sendSucceeds = true;
        // The action returns no task to wait for, so the second send and the deletion of the file
        // are polled for.
        retry.onAction();
        ASSERT_TRUE(waitUntil([&] { return sent.size() == 2 && !QFileInfo::exists(path); }));
        // The retry passes on the length measured when the recording stopped, 1000 ms, and sends
        // the same file.
        EXPECT_EQ(sent[1].durationMs, 1000);
    }
    sendSucceeds = true;
}

TEST_F(VoiceNoteControllerTest, ASendThatFailsIsToldWithTheKindsText)
{
    for (const Kind kind : kKinds) {
        SCOPED_TRACE(kindName(kind));
        make(kind);
        sendError = "сеть";
        const QString path = record();
        runFor(1000ms);
        runTask(voice->finishRecording(true));
        EXPECT_EQ(host.lastSnackBarText(), "send failed: сеть");
        // A thrown failure treats the file like a refused send does: the group keeps it for a
        // retry, the private chat deletes it.
        EXPECT_EQ(QFileInfo::exists(path), kind == Kind::groupChat);
        // Clears the file the group kept. For the private kind it is already gone and the call
        // just returns false.
        QFile::remove(path);
    }
    sendError.clear();
}

TEST_F(VoiceNoteControllerTest, ARecorderThatFailsOnItsStopIsToldAsItsKindTells)
{
    // The private kind reports a failed stop when the recording would otherwise have been sent:
    // 1000 ms with send is told, while a cancel or 100 ms, under its 650 ms limit, stays silent.
    struct Case {
        Kind kind;
        bool send;
        std::chrono::milliseconds length;
        bool told;
    };
    const QList<Case> cases{
        {Kind::privateChat, true, 1000ms, true},
        {Kind::privateChat, false, 1000ms, false},
        {Kind::privateChat, true, 100ms, false},
        // The group tells every failed stop, also of a recording too short to send.
        {Kind::groupChat, true, 1000ms, true},
        {Kind::groupChat, true, 100ms, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(kindName(c.kind)) + (c.send ? " send " : " cancel ") + std::to_string(c.length.count()));
        make(c.kind);
        const QString path = record();
        // The length is set before the stop fails, because the private kind weighs it when
        // deciding whether to tell the failure.
        runFor(c.length);
        // As the real recorder does, the failed recording goes with the failure.
        recorders.last->stopError = "поток прервался";
        QFile::remove(path);
        runTask(voice->finishRecording(c.send));
        EXPECT_FALSE(voice->isRecording());
        EXPECT_TRUE(sent.isEmpty());
        // An empty text stands for no snack bar at all, as make() cleared the list at the start of
        // the round.
        EXPECT_EQ(host.lastSnackBarText(), c.told ? "send failed: поток прервался" : "");
    }
}

TEST_F(VoiceNoteControllerTest, NoMicrophoneIsToldWithTheKindsText)
{
    for (const Kind kind : kKinds) {
        SCOPED_TRACE(kindName(kind));
        // Set before make() and the tap, so the recorder has no permission from the moment it is
        // handed out.
        recorders.prepare = [](FakeVoiceRecorder &recorder) { recorder.permission = false; };
        make(kind);
        runTask(voice->toggleRecording());
        EXPECT_FALSE(voice->isRecording());
        // A refused start must also leave the starting state, not just fail to reach the recording
        // one.
        EXPECT_FALSE(voice->isStartingRecording());
        EXPECT_EQ(host.lastSnackBarText(), kind == Kind::privateChat ? "private: no microphone" : "group: no microphone");
        EXPECT_EQ(leftInVoiceFolder(), QStringList());
    }
    recorders.prepare = {};
}

TEST_F(VoiceNoteControllerTest, ClosingDuringARecordingDeletesThePartialFileAndStopsThePlayer)
{
    for (const Kind kind : kKinds) {
        SCOPED_TRACE(kindName(kind));
        make(kind);
        const QVariantMap note = localVoice("n");
        // Playing first makes the player exist, so closing has both a player to stop and a
        // recording to drop.
        runTask(voice->togglePlayback(note));
        ASSERT_NE(player, nullptr);
        // Follows the latest state reported, so a change away from Stopped after the stop would
        // turn it false again.
        bool stopped = false;
        QObject::connect(player, &AudioPlayer::stateChanged,
                         [&](AudioPlayer::State state) { stopped = state == AudioPlayer::State::Stopped; });
        const QString path = record();
        ASSERT_TRUE(QFileInfo::exists(path));
        // Recording and player are let go before this returns, but the partial file may disappear
        // a little later, hence the polling below.
        voice->release();
        EXPECT_TRUE(stopped);
        EXPECT_FALSE(voice->isRecording());
        EXPECT_EQ(voice->player(), nullptr);
        ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(path); }));
        EXPECT_TRUE(sent.isEmpty());
        // Nothing is made again once closed.
        player = nullptr;
        // The player factory writes to player, so the pointer staying null proves that a tap after
        // closing makes no new one.
        runTask(voice->togglePlayback(note));
        runTask(voice->toggleRecording());
        EXPECT_EQ(player, nullptr);
        EXPECT_FALSE(voice->isRecording());
    }
}

TEST_F(VoiceNoteControllerTest, ASecondTapOnThePlayingNotePausesOrStopsByKind)
{
    for (const Kind kind : kKinds) {
        SCOPED_TRACE(kindName(kind));
        make(kind);
        const QVariantMap note = localVoice("v1");
        runTask(voice->togglePlayback(note));
        ASSERT_NE(player, nullptr);
        EXPECT_EQ(player->played, QStringList{note.value("localMediaPath").toString()});
        EXPECT_EQ(voice->playingId(), "v1");

        runTask(voice->togglePlayback(note));
        if (kind == Kind::privateChat) {
            // Pausing keeps hold of the note: playingId() stays v1 while isPlaying() turns false.
            // The two answer different questions, and a third tap resumes from this state.
            EXPECT_EQ(player->state(), AudioPlayer::State::Paused);
            EXPECT_FALSE(voice->isPlaying());
            EXPECT_EQ(voice->playingId(), "v1");
            runTask(voice->togglePlayback(note));
            EXPECT_TRUE(voice->isPlaying());
        } else {
            EXPECT_EQ(player->state(), AudioPlayer::State::Stopped);
            // Stopping lets go of the note, so the next tap plays it anew and the player's list of
            // played files grows to two.
            EXPECT_EQ(voice->playingId(), std::nullopt);
            runTask(voice->togglePlayback(note));
            EXPECT_EQ(player->played.size(), 2);
        }
        EXPECT_EQ(voice->playingId(), "v1");
        // The end of playback lets go of the note in both.
        player->reachEnd();
        EXPECT_EQ(voice->playingId(), std::nullopt);
        EXPECT_FALSE(voice->isPlaying());
        // The position returns to zero as well, so the finished note does not keep showing its
        // end.
        EXPECT_EQ(voice->position(), 0ms);
    }
}

TEST_F(VoiceNoteControllerTest, TheLastTapWinsNotTheSlowestLoad)
{
    for (const Kind kind : kKinds) {
        SCOPED_TRACE(kindName(kind));
        make(kind);
        const QVariantMap slow = localVoice("slow");
        const QVariantMap fast = localVoice("fast");
        // A first note brings the player into being, since holdLoads can be set only on an
        // existing one.
        runTask(voice->togglePlayback(localVoice("first")));
        ASSERT_NE(player, nullptr);
        player->holdLoads = true;
        // The tasks start running when called, not when awaited, so both loads are requested here
        // in the order of the taps: index 0 is slow, index 1 is fast.
        QCoro::Task<void> slowTap = voice->togglePlayback(slow);
        QCoro::Task<void> fastTap = voice->togglePlayback(fast);
        ASSERT_EQ(player->heldLoads.size(), 2);
        player->heldLoads[1]->complete();
        runTask(std::move(fastTap));
        EXPECT_EQ(voice->playingId(), "fast");
        // The slower load ends later and must not take over.
        player->heldLoads[0]->complete();
        runTask(std::move(slowTap));
        EXPECT_EQ(voice->playingId(), "fast");
        // Checks the player too, not just the marked id: the late load must not replace the file
        // that is playing.
        EXPECT_EQ(player->loaded(), fast.value("localMediaPath").toString());
    }
}

TEST_F(VoiceNoteControllerTest, AnUnplayableNoteIsToldWithTheKindsText)
{
    for (const Kind kind : kKinds) {
        SCOPED_TRACE(kindName(kind));
        make(kind);
        // Played first, so the player exists to be told which path is unplayable, and so the group
        // has an earlier note whose mark can remain.
        const QVariantMap first = localVoice("v0");
        const QVariantMap note = localVoice("v1");
        runTask(voice->togglePlayback(first));
        player->unplayable.insert(note.value("localMediaPath").toString());
        runTask(voice->togglePlayback(note));
        EXPECT_FALSE(voice->isPlaying());
        EXPECT_EQ(host.lastSnackBarText(), "playback failed: unplayable");
        // The private player marks the note before it plays and keeps the mark; the group's
        // marks a note only once it plays.
        EXPECT_EQ(voice->playingId(), kind == Kind::privateChat ? "v1" : "v0");
    }
}

// One rate is shared by all chips and steps 1, 1.5, 2 and back to 1, whichever note is tapped. The
// player takes it at once if the tapped note is the loaded one, and otherwise when a note is next
// loaded.
TEST_F(VoiceNoteControllerTest, OneRateForEveryNoteAppliedToTheLoadedOneAtOnce)
{
    make(Kind::privateChat);
    const QVariantMap a = localVoice("a");
    const QVariantMap b = localVoice("b");
    runTask(voice->togglePlayback(a));
    struct Step {
        const QVariantMap *tapped;
        double rate;
        // A whole rate of one is written without decimals, as 1x, while two keeps its decimal, as
        // 2.0x.
        QString label;
        double playerRate;
    };
    // Tapping b's chip changes every chip but not a's speed; tapping a's applies at once.
    const QList<Step> steps = {
        {&b, 1.5, "1.5x", 1.0},
        {&a, 2.0, "2.0x", 2.0},
        {&b, 1.0, "1x", 2.0},
        {&a, 1.5, "1.5x", 1.5},
    };
    for (const Step &step : steps) {
        voice->cyclePlaybackRate(*step.tapped);
        EXPECT_DOUBLE_EQ(voice->playbackRate(), step.rate);
        EXPECT_EQ(voice->playerView(a).rateText, step.label);
        EXPECT_EQ(voice->playerView(b).rateText, step.label);
        EXPECT_DOUBLE_EQ(player->rate(), step.playerRate);
    }
    voice->cyclePlaybackRate(b);  // 2.0, while a plays at 1.5
    // Loading b picks up the shared 2.0, although its chip was tapped while a was still playing at
    // 1.5.
    runTask(voice->togglePlayback(b));
    EXPECT_DOUBLE_EQ(player->rate(), 2.0);
}

TEST_F(VoiceNoteControllerTest, SeekingBeforeAndAfterTheNoteIsLoaded)
{
    // The stated length comes from the message, the reported one from the player, and 0 means
    // unknown in both. An empty seek means that the player must not be asked to jump.
    struct Case {
        const char *name;
        qint64 stated;
        bool loadFirst;
        qint64 reported;
        double fraction;
        std::optional<qint64> seek;
    };
    // The target is the fraction, held between 0 and 1, of the known length: 0.25 of the reported
    // 8000 is 2000, not 2500 of the stated 10000, and 1.7 ends at 8000. Without a length the note
    // just plays.
    const QList<Case> cases = {
        {"not loaded: loads, then jumps", 10000, false, 0, 0.5, 5000},
        {"the player's length wins", 10000, true, 8000, 0.25, 2000},
        {"beyond the right edge", 10000, true, 8000, 1.7, 8000},
        {"beyond the left edge", 10000, true, 0, -0.4, 0},
        {"no length known", 0, false, 0, 0.5, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make(Kind::privateChat);
        // Forgets the last round's player, so the check after the seek proves that this round made
        // its own.
        player = nullptr;
        const QVariantMap note = localVoice("n", c.stated);
        if (c.loadFirst) {
            runTask(voice->togglePlayback(note));
            if (c.reported)
                player->reportDuration(c.reported);
        }
        runTask(voice->seek(note, c.fraction));
        ASSERT_NE(player, nullptr);
        EXPECT_EQ(voice->playingId(), "n");
        // Seeking starts a note that is not loaded and does not restart one that is, so there is
        // one play in each case.
        EXPECT_EQ(player->played.size(), 1);
        EXPECT_EQ(player->seeks, c.seek ? QList<qint64>{*c.seek} : QList<qint64>{});
    }
}

TEST(VoiceNoteReadings, WaveformBarsAreFixedPerMessageAndWithinTheirRange)
{
    // FNV-1a, not a per-run string hash: the same pattern in every run of the program.
    EXPECT_EQ(VoiceNoteController::waveformSeed("a"), 0xe40c292cu & 0x7fffffffu);
    // The top bit is cleared, which keeps the seed within 31 bits: 0xbf9cf968 becomes 0x3f9cf968.
    EXPECT_EQ(VoiceNoteController::waveformSeed("foobar"), 0xbf9cf968u & 0x7fffffffu);
    for (const QString id : {"1765000000000000", "legacy:anna:bob:x", "ü", ""}) {
        const quint32 seed = VoiceNoteController::waveformSeed(id);
        EXPECT_EQ(seed, VoiceNoteController::waveformSeed(QString(id)));
        QSet<int> heights;
        for (int i = 0; i < VoiceNoteController::kBars; ++i) {
            const int h = VoiceNoteController::barHeight(seed, i);
            // A height is 7 plus a remainder of 25, so it runs from 7 to 31.
            EXPECT_GE(h, 7);
            EXPECT_LE(h, 31);
            heights.insert(h);
        }
        EXPECT_GT(heights.size(), 5) << id.toStdString();  // a pattern, not a flat line
    }
    EXPECT_EQ(VoiceNoteController::barHeight(0, 0), 7);
    // With seed 0, bar 1 gives 31 + 7 = 38, whose remainder is 13, so the bar is 20 high.
    EXPECT_EQ(VoiceNoteController::barHeight(0, 1), 7 + 38 % 25);
    // The sum is 2147493307, beyond a 32-bit int, so it has to be formed in 64 bits. Its remainder
    // is 7 and the height 14.
    EXPECT_EQ(VoiceNoteController::barHeight(0x7fffffff, 35), 7 + int((31LL * 35 + 0x7fffffff + 7LL * 35 * 35) % 25));
}

TEST(VoiceNoteReadings, DurationsAsTheBubbleReadsAndWritesThem)
{
    struct Case {
        std::chrono::milliseconds duration;
        const char *text;
    };
    // Parts of a second are dropped, minutes run on past the hour (3725 s is 62:05), negative
    // lengths read as zero and very long ones stop at 5999:59.
    for (const Case &c : QList<Case>{{0ms, "0:00"}, {999ms, "0:00"}, {65000ms, "1:05"}, {3725000ms, "62:05"},
                                     {-5000ms, "0:00"}, {400000000ms, "5999:59"}})
        EXPECT_EQ(VoiceNoteController::formatDuration(c.duration), c.text) << c.duration.count();
    struct Stated {
        QVariant value;
        qint64 ms;
    };
    // Fractions are cut off and a text counts only if all of it is a number. Anything else, a bool
    // included, gives 0, the value seeking treats as no known length.
    for (const Stated &c : QList<Stated>{{QVariant(4500), 4500}, {QVariant(4500.9), 4500}, {QVariant("3250"), 3250},
                                         {QVariant("3.5 s"), 0}, {QVariant(true), 0}, {QVariant(), 0}})
        EXPECT_EQ(VoiceNoteController::statedDurationMs({{"voiceDurationMs", c.value}}), c.ms) << c.value.toString().toStdString();
    // Both kinds of separator are split on every platform, so a Windows path gives its file name
    // elsewhere too.
    EXPECT_EQ(VoiceNoteController::fileName("C:\\Temp\\velmora_voice\\voice_1.m4a"), "voice_1.m4a");
    EXPECT_EQ(VoiceNoteController::fileName("/tmp/velmora_voice/voice_2.m4a"), "voice_2.m4a");
}

}  // namespace
}  // namespace quelto::test
