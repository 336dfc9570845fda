// A saved card's attachment on fake players and a fake host: the play, pause and resume steps of
// voice notes and videos, the end of playback, failures, exporting and what the card reads from
// the item.
#include "screens/saved_messages/saved_attachment_state.h"

#include "platform/known_folders.h"
#include "services/media/velmora_download_service.h"
#include "base/clock.h"
#include "support/await_task.h"
#include "support/fake_media.h"
#include "support/fake_screen_host.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace quelto;
using namespace quelto::test;

namespace {

// Builds attachments on fake players that the tests can steer. The factories capture this fixture
// and the players report into its fields, so it must outlive the attachments; each test declares
// the attachment after it. The audio and video pointers own nothing: they are null until a factory
// runs and dangle once the player is destroyed.
struct AttachmentFixture {
    AttachmentFixture()
    {
        folders.setDownloads(dir.filePath(QStringLiteral("downloads")));
        QDir().mkpath(folders.downloads());
    }

    QString writeFile(const QString &name, const QByteArray &bytes = "media bytes")
    {
        const QString path = dir.filePath(name);
        // The local QFile closes as the function returns, which flushes the bytes before a caller
        // uses the path.
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }

    std::unique_ptr<SavedAttachmentState> attachment(QVariantMap item)
    {
        SavedMediaEnvironment media;
        media.audioPlayers = [this] {
            ++audioMade;
            auto player = std::make_unique<FakeAudioPlayer>();
            // Copied when the player is made, so a test must set holdLoads before the first press.
            player->holdLoads = holdLoads;
            audio = player.get();
            return std::unique_ptr<AudioPlayer>(std::move(player));
        };
        media.videoPlayers = [this] {
            auto player = std::make_unique<FakeVideoPlayer>();
            // Closes the screen in the middle of a press: the factory runs during play(), so the
            // host is no longer shown by the time play() gets its player.
            if (closeOnVideoMade)
                host.shown = false;
            player->openError = videoOpenError;
            player->length = 5000;
            player->aspect = 2.0;
            // The count lives in the fixture because the video pointer cannot be asked anything
            // once its player is gone.
            player->destroyed = &videoDestroyed;
            video = player.get();
            return std::unique_ptr<VideoPlayer>(std::move(player));
        };
        media.downloads = &downloads;
        return std::make_unique<SavedAttachmentState>(std::move(item), host, media);
    }

    // Members are built in the order written: folders needs the path of dir, and downloads takes
    // folders and clock, so these must stay above what uses them.
    QTemporaryDir dir;
    FixedKnownFolders folders{dir.path()};
    ManualClock clock;
    VelmoraDownloadService downloads{folders, clock};
    FakeScreenHost host;
    FakeAudioPlayer *audio = nullptr;
    FakeVideoPlayer *video = nullptr;
    int audioMade = 0;
    int videoDestroyed = 0;
    bool holdLoads = false;
    bool closeOnVideoMade = false;
    QString videoOpenError;
};

}  // namespace

TEST(SavedAttachment, WhatTheCardReadsFromTheItem)
{
    struct Case {
        QVariantMap item;
        QString type, name, label;
        bool playable;
    };
    // Nothing is played, so the /s/ paths need no files behind them. A missing or empty fileName
    // falls back to the last part of the path, so /s/p.jpg gives p.jpg; a voice note keeps that
    // name but is labelled with a fixed text. An item without a messageType counts as a file.
    const QList<Case> cases{
        {{{"messageType", "voice"}, {"localMediaPath", "/s/v1.m4a"}}, "voice", "v1.m4a", "Голосовое сообщение", true},
        {{{"messageType", "video"}, {"localMediaPath", "/s/a.mp4"}, {"fileName", "Отпуск.mp4"}}, "video", "Отпуск.mp4",
         "Отпуск.mp4", true},
        {{{"messageType", "image"}, {"localMediaPath", "/s/p.jpg"}, {"fileName", ""}}, "image", "p.jpg", "p.jpg", false},
        {{{"localMediaPath", "/s/doc.pdf"}}, "file", "doc.pdf", "doc.pdf", false},
    };
    AttachmentFixture f;
    for (const Case &c : cases) {
        auto a = f.attachment(c.item);
        EXPECT_EQ(a->type(), c.type);
        EXPECT_EQ(a->attachmentName(), c.name);
        EXPECT_EQ(a->label(), c.label);
        EXPECT_EQ(a->playable(), c.playable) << c.type.toStdString();
    }
}

TEST(SavedAttachment, VoicePlaysPausesResumesAndTheEndResetsTheButton)
{
    AttachmentFixture f;
    const QString path = f.writeFile("v.m4a");
    auto a = f.attachment({{"id", "1"}, {"messageType", "voice"}, {"localMediaPath", path}});
    EXPECT_EQ(f.audioMade, 0) << "no player before the first press";

    struct Step {
        const char *what;
        bool playing;
        AudioPlayer::State state;
        int plays;
    };
    // The last number is the running total of started files. It stays at 1 through the third
    // press, which tells a resume from a fresh start: starting again would append the path and
    // make it 2.
    const QList<Step> steps{
        {"first press plays from the start", true, AudioPlayer::State::Playing, 1},
        {"second press pauses", false, AudioPlayer::State::Paused, 1},
        {"third press resumes where it paused", true, AudioPlayer::State::Playing, 1},
    };
    for (const Step &step : steps) {
        runTask(a->play());
        EXPECT_EQ(a->playing(), step.playing) << step.what;
        EXPECT_EQ(a->showsPause(), step.playing) << step.what;
        EXPECT_EQ(f.audio->state(), step.state) << step.what;
        EXPECT_EQ(f.audio->played.size(), step.plays) << step.what;
        EXPECT_FALSE(a->busy());
    }
    // After the end the next press must start the file afresh, so the path is listed twice, while
    // audioMade stays 1 because the player is reused.
    f.audio->reachEnd();
    EXPECT_FALSE(a->playing()) << "the end of playback shows play again";
    runTask(a->play());
    EXPECT_EQ(f.audio->played, (QStringList{path, path})) << "after the end it plays from the start";
    EXPECT_EQ(f.audioMade, 1) << "one player for the card";
    EXPECT_TRUE(f.host.snackBars.isEmpty());

    // The card leaving the list stops what it plays.
    FakeAudioPlayer *player = f.audio;
    // The spy keeps its own record, so it can still be read once the player is gone. The single
    // signal expected is the change from playing to stopped.
    QSignalSpy stopped(player, &AudioPlayer::stateChanged);
    a.reset();
    EXPECT_EQ(stopped.size(), 1);
}

TEST(SavedAttachment, APressWhileOneRunsIsIgnored)
{
    AttachmentFixture f;
    f.holdLoads = true;
    auto a = f.attachment({{"messageType", "voice"}, {"localMediaPath", f.writeFile("v.m4a")}});
    // Left unfinished on purpose: the held load keeps this press running while the second one
    // arrives.
    QCoro::Task<void> first = a->play();
    ASSERT_TRUE(waitUntil([&] { return f.audio && f.audio->heldLoads.size() == 1; }));
    EXPECT_TRUE(a->busy());
    // This press must finish although the first still waits, and it adds no second entry to
    // played.
    runTask(a->play());
    EXPECT_EQ(f.audio->played.size(), 1);
    f.audio->heldLoads.first()->complete();
    ASSERT_TRUE(waitUntil([&] { return first.isReady(); }));
    EXPECT_FALSE(a->busy());
    EXPECT_TRUE(a->playing());
}

TEST(SavedAttachment, VideoShowsItsFrameFromTheFirstPressAndStartsOverAfterTheEnd)
{
    AttachmentFixture f;
    const QString path = f.writeFile("clip.mp4");
    auto a = f.attachment({{"id", "2"}, {"messageType", "video"}, {"localMediaPath", path}});
    EXPECT_FALSE(a->hasVideoFrame()) << "no frame before the first press";

    runTask(a->play());
    ASSERT_NE(f.video, nullptr);
    EXPECT_EQ(f.video->opened, QList<QUrl>{QUrl::fromLocalFile(path)});
    EXPECT_TRUE(a->hasVideoFrame());
    EXPECT_EQ(f.video->playCount, 1);
    EXPECT_TRUE(a->playing()) << "the button follows the video";

    runTask(a->play());
    EXPECT_FALSE(f.video->isPlaying());
    EXPECT_FALSE(a->playing());

    runTask(a->play());
    f.video->reachEnd();
    EXPECT_FALSE(a->playing()) << "the end shows play";
    runTask(a->play());
    // The whole list is compared, so the earlier pause and resume must not have sought either: the
    // 0 comes from the press after the end alone.
    EXPECT_EQ(f.video->seeks, QList<qint64>{0}) << "a video at its end starts from the beginning";
    EXPECT_TRUE(f.video->isPlaying());
    EXPECT_EQ(f.video->opened.size(), 1) << "opened once";

    a.reset();
    EXPECT_EQ(f.videoDestroyed, 1) << "the player goes with the card";
}

TEST(SavedAttachment, PlayFailuresAreSaidOnceAndLeaveTheButtonUsable)
{
    struct Case {
        const char *what;
        QString type;
        bool fileExists;
        QString openError;
    };
    const QList<Case> cases{
        {"voice file missing", "voice", false, {}},
        {"video file missing", "video", false, {}},
        {"video player cannot open it", "video", true, "bad codec"},
    };
    for (const Case &c : cases) {
        // A fresh fixture for each case keeps its snack bars apart, so comparing the whole list
        // also catches a failure that is reported twice.
        AttachmentFixture f;
        f.videoOpenError = c.openError;
        const QString path = c.fileExists ? f.writeFile("x.bin") : f.dir.filePath("gone.bin");
        auto a = f.attachment({{"messageType", c.type}, {"localMediaPath", path}});
        runTask(a->play());
        EXPECT_EQ(f.host.snackBarTexts(), QStringList{"Не удалось открыть вложение"}) << c.what;
        EXPECT_EQ(f.host.snackBars.last().durationMs, 4000);
        EXPECT_FALSE(a->busy()) << c.what;
        EXPECT_FALSE(a->playing()) << c.what;
        EXPECT_FALSE(a->hasVideoFrame()) << c.what;
    }
}

TEST(SavedAttachment, AScreenClosedWhileTheVideoOpensKeepsNoPlayerAndSaysNothing)
{
    AttachmentFixture f;
    // videoOpenError stays empty, so the fake is given no open failure to report and the closed
    // screen is what the press has to react to.
    f.closeOnVideoMade = true;
    auto a = f.attachment({{"messageType", "video"}, {"localMediaPath", f.writeFile("c.mp4")}});
    runTask(a->play());
    // Counted while the attachment is still alive, so the drop happens in play() and not with the
    // card.
    EXPECT_EQ(f.videoDestroyed, 1) << "the opened player is dropped";
    EXPECT_FALSE(a->hasVideoFrame());
    EXPECT_TRUE(f.host.snackBars.isEmpty());
}

TEST(SavedAttachment, ExportWritesTheBytesUnderTheNameOrSaysItCouldNot)
{
    AttachmentFixture f;
    const QString path = f.writeFile("internal-123.bin", "PDF bytes");
    auto a = f.attachment({{"messageType", "file"}, {"localMediaPath", path}, {"fileName", "Счёт.pdf"}});
    runTask(a->download());
    const QString written = QDir(f.downloads.downloadsFolder()).filePath("Счёт.pdf");
    EXPECT_EQ(f.host.snackBarTexts(), QStringList{"Сохранено: " + written});
    QFile file(written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "PDF bytes");

    // With the source gone, the second export has no bytes to copy. The first message is still
    // listed, hence the check on the last one.
    QFile::remove(path);
    runTask(a->download());
    EXPECT_EQ(f.host.lastSnackBarText(), "Не удалось выгрузить файл");
    EXPECT_EQ(f.host.snackBars.last().durationMs, 4000);
}
