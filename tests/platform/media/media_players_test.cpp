// The recorder and the players on real media, headless: GStreamer's test sources stand in for the
// microphone, and the players run without a sound card.
#include "platform/media/audio_player.h"
#include "platform/media/gst/gst_voice_recorder.h"
#include "platform/media/video_player.h"

#include "support/await_task.h"
#include "support/gst_test_pipeline.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <gtest/gtest.h>

namespace quelto {
namespace {

using test::runTask;
using test::waitUntil;

struct AudioFacts {
    QString caps;  // media type of the first audio stream
    int mpegVersion = 0;
    int sampleRate = 0;
    int channels = 0;
    qint64 durationMs = 0;
};

// What GStreamer's discoverer reads from a file, independent of how it was written.
AudioFacts discoverAudio(const QString &path)
{
    gst_init(nullptr, nullptr);
    AudioFacts facts;
    GError *error = nullptr;
    GstDiscoverer *discoverer = gst_discoverer_new(10 * GST_SECOND, &error);
    if (!discoverer) {
        g_clear_error(&error);
        return facts;
    }
    const QByteArray uri = QUrl::fromLocalFile(path).toEncoded();
    GstDiscovererInfo *info = gst_discoverer_discover_uri(discoverer, uri.constData(), &error);
    g_clear_error(&error);
    if (info) {
        facts.durationMs = qint64(gst_discoverer_info_get_duration(info) / GST_MSECOND);
        GList *streams = gst_discoverer_info_get_audio_streams(info);
        if (streams) {
            auto *audio = GST_DISCOVERER_AUDIO_INFO(streams->data);
            facts.sampleRate = int(gst_discoverer_audio_info_get_sample_rate(audio));
            facts.channels = int(gst_discoverer_audio_info_get_channels(audio));
            GstCaps *caps = gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(audio));
            if (caps) {
                const GstStructure *s = gst_caps_get_structure(caps, 0);
                facts.caps = QString::fromUtf8(gst_structure_get_name(s));
                gst_structure_get_int(s, "mpegversion", &facts.mpegVersion);
                gst_caps_unref(caps);
            }
        }
        gst_discoverer_stream_info_list_free(streams);
        gst_discoverer_info_unref(info);
    }
    g_object_unref(discoverer);
    return facts;
}

bool runPipeline(const QString &description) { return test::runTestPipeline(description); }

QString makeVoiceClip(const QString &path)
{
    // 44 buffers of 1024 samples at 44.1 kHz: about one second.
    const bool ok = runPipeline(QStringLiteral("audiotestsrc num-buffers=44 samplesperbuffer=1024 ! "
                                               "audio/x-raw,rate=44100,channels=1 ! voaacenc ! mp4mux ! "
                                               "filesink location=\"%1\"").arg(path));
    return ok ? path : QString();
}

struct RecorderCase {
    const char *name;
    VoiceRecorderSettings settings;
};

void PrintTo(const RecorderCase &c, std::ostream *os)
{
    *os << c.name;
}

class GstVoiceRecorderTest : public ::testing::TestWithParam<RecorderCase> {};

TEST_P(GstVoiceRecorderTest, RecordsAboutOneSecondOfAacWithTheGivenSettings)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("voice_1.m4a"));
    VoiceRecorderSettings settings = GetParam().settings;
    settings.testSource = true;
    auto recorder = createGstVoiceRecorder(settings);
    EXPECT_TRUE(runTask(recorder->hasPermission()));
    runTask(recorder->start(path));
    EXPECT_TRUE(recorder->isRecording());
    // The recording's length is what is under test: a second of samples is let in, however long
    // a loaded machine takes to deliver them.
    ASSERT_TRUE(waitUntil([&] { return recorder->recordedDurationMs() >= 1000; }));
    EXPECT_EQ(runTask(recorder->stop()), path);
    EXPECT_FALSE(recorder->isRecording());

    const AudioFacts facts = discoverAudio(path);
    EXPECT_EQ(facts.caps, QStringLiteral("audio/mpeg"));
    EXPECT_EQ(facts.mpegVersion, 4);
    EXPECT_EQ(facts.sampleRate, settings.sampleRate);
    EXPECT_EQ(facts.channels, settings.channels);
    // The length the recorder tells is the one the file plays for (give or take an AAC frame).
    EXPECT_NEAR(double(recorder->recordedDurationMs()), double(facts.durationMs), 60.0);
    // The recording is its owner's alone.
    EXPECT_EQ(QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
              QFile::ReadOwner | QFile::WriteOwner);
}

INSTANTIATE_TEST_SUITE_P(Settings, GstVoiceRecorderTest,
                         ::testing::Values(RecorderCase{"PrivateMono", {1, 44100, 64000, true}},
                                           RecorderCase{"GroupStereo", {2, 44100, 96000, true}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(GstVoiceRecorder, StopWithoutStartReportsNoFileAndAFailedStartLeavesNothingRunning)
{
    auto recorder = createGstVoiceRecorder({1, 44100, 64000, true});
    EXPECT_TRUE(runTask(recorder->stop()).isEmpty());

    // A folder that does not exist: the file sink cannot open, the start fails with a text.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("missing/voice.m4a"));
    EXPECT_THROW(runTask(recorder->start(path)), std::exception);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_TRUE(runTask(recorder->stop()).isEmpty());
    // …and the recorder still records afterwards.
    const QString good = dir.filePath(QStringLiteral("voice.m4a"));
    runTask(recorder->start(good));
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_EQ(runTask(recorder->stop()), good);
}

TEST(GstVoiceRecorder, ARecordingThatFailsLeavesNoFileBehind)
{
    struct Case {
        const char *name;
        const char *source;  // the capture element
    };
    // fakesrc sends buffers that are no audio: the pipeline fails once it runs.
    for (const Case &c : {Case{"source that does not exist", "quelto-no-such-source"}, Case{"source that sends no audio", "fakesrc"}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("voice.m4a"));
        VoiceRecorderSettings settings{1, 44100, 64000, true};
        settings.sourceElement = QString::fromLatin1(c.source);
        auto recorder = createGstVoiceRecorder(settings);
        bool failed = false;
        try {
            runTask(recorder->start(path));
            // A start that got through fails at the latest when the file is finished.
            runTask(recorder->stop());
        } catch (const std::exception &) {
            failed = true;
        }
        EXPECT_TRUE(failed);
        EXPECT_FALSE(recorder->isRecording());
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList());
    }
}

TEST(QtAudioPlayer, PlaysAFileToItsEndReportingPositionLengthAndRate)
{
    QTemporaryDir dir;
    const QString path = makeVoiceClip(dir.filePath(QStringLiteral("clip.m4a")));
    ASSERT_FALSE(path.isEmpty());
    auto player = standardAudioPlayerFactory()();
    QSignalSpy finished(player.get(), &AudioPlayer::finished);
    QSignalSpy positions(player.get(), &AudioPlayer::positionChanged);
    player->setRate(1.5);
    runTask(player->play(path));
    EXPECT_DOUBLE_EQ(player->rate(), 1.5);
    EXPECT_TRUE(waitUntil([&] { return player->duration() > 0; }));
    EXPECT_NEAR(double(player->duration()), 1000.0, 250.0);
    EXPECT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_GT(positions.count(), 0);
    EXPECT_EQ(player->state(), AudioPlayer::State::Stopped);
}

TEST(QtAudioPlayer, AFileThatIsNotAudioFailsToPlay)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("noise.m4a")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    auto player = standardAudioPlayerFactory()();
    EXPECT_THROW(runTask(player->play(file.fileName())), std::exception);
}

TEST(GstVideoPlayer, PlaysAClipReportingItsShapeAndStartsOverAfterTheEnd)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.webm"));
    ASSERT_TRUE(runPipeline(QStringLiteral("videotestsrc num-buffers=60 ! "
                                           "video/x-raw,width=320,height=240,framerate=30/1 ! vp8enc ! "
                                           "webmmux ! filesink location=\"%1\"").arg(path)));
    auto player = standardVideoPlayerFactory()();
    QSignalSpy finished(player.get(), &VideoPlayer::finished);
    runTask(player->open(QUrl::fromLocalFile(path)));
    EXPECT_TRUE(player->isOpen());
    player->play();
    EXPECT_TRUE(waitUntil([&] { return !player->currentFrame().isNull(); }));
    EXPECT_NEAR(player->aspectRatio(), 4.0 / 3.0, 0.01);
    EXPECT_EQ(player->currentFrame().width, 320);
    EXPECT_EQ(player->currentFrame().height, 240);
    EXPECT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_NEAR(double(player->duration()), 2000.0, 200.0);
    EXPECT_FALSE(player->isPlaying());

    player->play();
    EXPECT_TRUE(waitUntil([&] { return player->isPlaying(); }));
    EXPECT_TRUE(waitUntil([&] { return finished.count() == 2; }));

    // A player let go gives its whole pipeline back: finalised, not merely unreferenced by us.
    player.reset();
    EXPECT_TRUE(waitUntil([] { return videoPipelineCount() == 0; })) << videoPipelineCount() << " pipelines never finalised";
}

}  // namespace
}  // namespace quelto
