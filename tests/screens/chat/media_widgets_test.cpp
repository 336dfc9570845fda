// The media of the private chat on screen: the recording composer, the voice player, pictures
// (shown and broken), file cards, the video row, the full-screen picture and video page;
// each screenshot is checked for what it must show, and the pointer reaches the state.
#include "screens/chat/chat_fixture.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QSlider>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "screens/chat/chat_screen.h"
#include "screens/chat/chat_screen_view.h"
#include "screens/chat/private_chat_media.h"
#include "screens/chat/private_image_viewer.h"
#include "screens/chat/private_video_page.h"
#include "screens/conversation/animated_values.h"
#include "screens/conversation/chat_composer.h"
#include "screens/conversation/inline_video_state.h"
#include "screens/conversation/message_list_view.h"
#include "screens/conversation/voice_recording_bar.h"
#include "support/endless_http_server.h"
#include "support/picture_fixtures.h"
#include "support/screenshot.h"
#include "theme/velmora_palette.h"

namespace quelto::test {
namespace {

bool near(const QColor &a, const QColor &b, int tolerance = 40)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

class MediaWidgetsTest : public SignedInChatFixture {
protected:
    ChatScreen &show(const QList<QVariantMap> &stored)
    {
        openWith(stored);
        screen = std::make_unique<ChatScreen>(*state, environment(), host, true);
        screen->resize(720, 1100);
        screen->show();
        list()->ensureLayout();
        return *screen;
    }
    MessageListView *list() const { return screen->view()->list(); }
    void TearDown() override
    {
        screen.reset();
        SignedInChatFixture::TearDown();
    }
    // The screenshot of the list and where the message's media body sits in it.
    QImage shot(const QString &name) { return QImage(saveScreenshot(screen.get(), name)); }
    QRect bodyOf(const QString &id)
    {
        list()->ensureLayout();
        const std::optional<QRect> row = list()->rowRect(id);
        const BubbleLayout *layout = list()->layoutOf(id);
        if (!row || !layout)
            return {};
        return layout->bodyRect.translated(row->topLeft()).translated(list()->viewport()->mapTo(screen.get(), QPoint(0, 0)));
    }
    QColor pixel(const QImage &image, const QPoint &at) const
    {
        const qreal ratio = image.devicePixelRatio();
        return image.pixelColor(int(at.x() * ratio), int(at.y() * ratio));
    }
    void click(const QPoint &inScreen)
    {
        const QPoint at = list()->viewport()->mapFrom(screen.get(), inScreen);
        QTest::mousePress(list()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(list()->viewport(), Qt::LeftButton, {}, at);
    }
    QString picture(const QString &name, const QColor &colour, QSize size = {400, 300})
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path));
        return path;
    }
    PictureCache::Shown::Status pictureStatus(const QString &id, const QString &path, const QSize &box,
                                              const QByteArray &bytes = {})
    {
        return screen->media()->pictures().picture(id, path, bytes, box, PictureCache::Mode::cover).status;
    }
    QVariantMap media(const QString &id, const QString &type, const QVariantMap &extra)
    {
        QVariantMap record = message(id, kPeer, kMe, "", "2026-12-01T10:00:00.000");
        record.insert("messageType", type);
        for (auto it = extra.begin(); it != extra.end(); ++it)
            record.insert(it.key(), it.value());
        return record;
    }

    QTemporaryDir dir;
    std::unique_ptr<ChatScreen> screen;
};

TEST_F(MediaWidgetsTest, TheRecordingComposerTakesTheInputBarsPlace)
{
    show({});
    ChatComposer *composer = screen->view()->composer();
    EXPECT_TRUE(composer->inputBar()->isVisible());
    QTest::mouseClick(composer->recordButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return state->voice().isRecording(); }));
    VoiceRecordingBar *bar = composer->recordingBar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_FALSE(composer->inputBar()->isVisible());
    ChatScreenStateTestAccess::setRecordingDuration(*state, std::chrono::milliseconds(65000));
    state->setShowComposerEmoji(false);  // any change renders
    state->setShowComposerEmoji(true);
    EXPECT_EQ(bar->elapsedText(), "1:05");
    EXPECT_FALSE(screen->view()->isEmojiPanelShown());

    const QImage image = shot("media_recording_composer");
    ASSERT_FALSE(image.isNull());
    const QPoint origin = bar->mapTo(screen.get(), QPoint(0, 0));
    EXPECT_TRUE(near(pixel(image, origin + QPoint(19, bar->height() / 2)), QColor(VelmoraPalette::kError)));
    const QPoint send = bar->sendButton()->mapTo(screen.get(), bar->sendButton()->rect().center() + QPoint(-14, 0));
    EXPECT_TRUE(near(pixel(image, send), QColor(VelmoraPalette::kAccent)));
    // Gold bars move across the strip.
    int gold = 0;
    for (int x = origin.x() + 90; x < bar->cancelButton()->mapTo(screen.get(), QPoint(0, 0)).x() - 12; ++x)
        for (int y = origin.y() + 10; y < origin.y() + bar->height() - 10; ++y)
            gold += near(pixel(image, QPoint(x, y)), QColor(VelmoraPalette::kAccent), 30) ? 1 : 0;
    EXPECT_GT(gold, 100);

    QTest::mouseClick(bar->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !state->voice().isRecording(); }));
    EXPECT_TRUE(composer->inputBar()->isVisible());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(sentCount("message"), 0);
}

TEST_F(MediaWidgetsTest, TheVoicePlayerFillsItsWaveformAndTakesTapsAndDrags)
{
    const QString file = dir.filePath("v.m4a");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("voice");
    f.close();
    const QVariantMap note = media("v1", "voice", {{"localMediaPath", file}, {"voiceDurationMs", 10000}});
    show({note});
    const QRect body = bodyOf("v1");
    ASSERT_TRUE(body.isValid());
    EXPECT_EQ(body.size(), QSize(PrivateChatMedia::kVoiceWidth, PrivateChatMedia::kVoiceHeight));

    // A tap on the button plays it; the player reports half of it played.
    click(body.topLeft() + QPoint(23, 25));
    ASSERT_TRUE(waitUntil([&] { return state->voice().isPlaying(); }));
    audioPlayer->reportDuration(10000);
    audioPlayer->reportPosition(5000);
    // The played bars take their colour over a short motion: shoot once it has settled.
    list()->viewport()->repaint();
    ASSERT_TRUE(waitUntil([&] {
        const AnimatedValues *wave = screen->media()->waveMotion("v1");
        return wave && !wave->isRunning() && wave->value(0) == 1.0;
    }));
    const QImage image = shot("media_voice_player");
    const QRect wave = PrivateChatMedia::waveRect(body.size()).translated(body.topLeft());
    const QColor gold(VelmoraPalette::kAccent);
    // Bars in the first half are full gold, in the second half faint: compare the strongest pixel
    // of each half's middle line.
    const auto strongest = [&](int from, int to) {
        int best = 0;
        for (int x = from; x < to; ++x)
            best = std::max(best, pixel(image, QPoint(x, wave.center().y())).red());
        return best;
    };
    EXPECT_GT(strongest(wave.left(), wave.left() + wave.width() / 2 - 4), gold.red() - 20);
    EXPECT_LT(strongest(wave.left() + wave.width() / 2 + 8, wave.right()), gold.red() - 40);

    // A drag along the waveform seeks as it goes, clamped at the edges.
    const QPoint start = list()->viewport()->mapFrom(screen.get(), QPoint(wave.left() + wave.width() / 4, wave.center().y()));
    QTest::mousePress(list()->viewport(), Qt::LeftButton, {}, start);
    QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(wave.width() * 2, 0)), QPointF(), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(list()->viewport(), &move);
    QTest::mouseRelease(list()->viewport(), Qt::LeftButton, {}, start + QPoint(wave.width() * 2, 0));
    ASSERT_EQ(audioPlayer->seeks.size(), 2);
    EXPECT_NEAR(double(audioPlayer->seeks[0]), 2500.0, 300.0);
    EXPECT_EQ(audioPlayer->seeks[1], 10000);
    EXPECT_TRUE(state->voice().isPlaying());  // a drag is not a tap on the button

    // The rate chip cycles.
    const QRect chip(wave.right() - 38, wave.bottom() + 4, 38, 18);
    click(chip.center());
    EXPECT_DOUBLE_EQ(state->voice().playbackRate(), 1.5);
    EXPECT_DOUBLE_EQ(audioPlayer->rate(), 1.5);
}

TEST_F(MediaWidgetsTest, PlayedBarsAndTheVideosPlayMarkGlideIntoTheirNewLook)
{
    const QString voice = dir.filePath("v.m4a");
    const QString clip = dir.filePath("clip.mp4");
    for (const QString &path : {voice, clip}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("media");
    }
    prepareVideoPlayer = [](FakeVideoPlayer &player) {
        player.aspect = 4.0 / 3.0;
        player.length = 2000;
    };
    show({media("v1", "voice", {{"localMediaPath", voice}, {"voiceDurationMs", 10000}}),
          media("c1", "video", {{"localMediaPath", clip}, {"fileName", "clip.mp4"}, {"time", "2026-12-01T10:01:00.000"}})});
    ASSERT_TRUE(waitUntil([&] { return videoPlayers.size() == 1 && videoPlayers.first()->isOpen(); }));
    ASSERT_TRUE(waitUntil([&] { return bodyOf("c1").height() > PrivateChatMedia::kVideoTile.height(); }));
    list()->viewport()->repaint();
    PrivateChatMedia *bodies = screen->media();
    const AnimatedValues *wave = bodies->waveMotion("v1");
    const AnimatedValues *mark = bodies->playMarkMotion("c1");
    ASSERT_NE(wave, nullptr);
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->value(), 1.0);  // paused: the mark is fully there from the first paint
    QSignalSpy repaints(bodies, &PrivateChatMedia::repaintRequested);

    // Half played: the first half of the bars turns to the played colour over 90 ms, eased.
    runTask(state->voice().togglePlayback(media("v1", "voice", {{"localMediaPath", voice}, {"voiceDurationMs", 10000}})));
    audioPlayer->reportDuration(10000);
    audioPlayer->reportPosition(5000);
    list()->viewport()->repaint();
    EXPECT_EQ(wave->duration(), PrivateChatMedia::kWaveMotion);
    ASSERT_TRUE(wave->isRunning());
    EXPECT_EQ(wave->value(0), 0.0);
    EXPECT_GE(repaints.count(), 1);
    ASSERT_TRUE(waitUntil([&] { return !wave->isRunning(); }));
    for (int i = 0; i < VoiceNoteController::kBars; ++i)
        EXPECT_EQ(wave->value(i), i < VoiceNoteController::kBars / 2 ? 1.0 : 0.0) << i;

    // Playing: the play mark fades out over 150 ms.
    repaints.clear();
    const QRect card = bodyOf("c1");
    click(card.topLeft() + QPoint(card.width() / 2, (card.height() - PrivateChatMedia::kVideoBar) / 2));
    ASSERT_TRUE(videoPlayers.first()->isPlaying());
    list()->viewport()->repaint();
    EXPECT_EQ(mark->duration(), PrivateChatMedia::kPlayMarkFade);
    ASSERT_TRUE(mark->isRunning());
    EXPECT_EQ(mark->value(), 1.0);
    EXPECT_GE(repaints.count(), 1);
    ASSERT_TRUE(waitUntil([&] { return !mark->isRunning(); }));
    EXPECT_EQ(mark->value(), 0.0);
}

TEST_F(MediaWidgetsTest, PicturesShowCroppedLoadingOrBroken)
{
    const QString red = picture("red.png", Qt::red, {1200, 900});
    const QString broken = dir.filePath("broken.jpg");
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is no picture");
    f.close();
    const QVariantMap shown = media("p1", "image", {{"localMediaPath", red}, {"fileName", "red.png"}});
    const QVariantMap damaged = media("p2", "image", {{"localMediaPath", broken}, {"time", "2026-12-01T10:01:00.000"}});
    show({shown, damaged});

    const QRect picture = bodyOf("p1");
    EXPECT_EQ(picture.size(), QSize(PrivateChatMedia::kPictureMaxWidth, 255));
    const QRect broke = bodyOf("p2");
    EXPECT_EQ(broke.size(), PrivateChatMedia::kPictureBox);
    // Decoded on a worker: shown once that is done.
    ASSERT_TRUE(waitUntil([&] { return pictureStatus("p1", red, picture.size()) == PictureCache::Shown::Status::ready; }));
    const QImage image = shot("media_pictures");
    EXPECT_TRUE(near(pixel(image, picture.center()), Qt::red, 10));
    EXPECT_TRUE(near(pixel(image, picture.topLeft() + QPoint(20, picture.height() - 20)), Qt::red, 10));
    // The download button in the top-right corner is not red.
    EXPECT_FALSE(near(pixel(image, picture.topRight() + QPoint(-22, 22)), Qt::red, 60));
    // The broken box shows its grey icon, nothing of a picture.
    EXPECT_FALSE(near(pixel(image, broke.center() + QPoint(0, 30)), Qt::red, 60));
    int icon = 0;
    for (int x = broke.center().x() - 20; x <= broke.center().x() + 20; ++x)
        for (int y = broke.center().y() - 20; y <= broke.center().y() + 20; ++y)
            icon += near(pixel(image, QPoint(x, y)), QColor(VelmoraPalette::kSecondaryText), 30) ? 1 : 0;
    EXPECT_GT(icon, 20);

    // A tap on the picture opens it full screen.
    click(picture.center());
    ASSERT_TRUE(waitUntil([&] { return host.pushedPageNames().contains("private_image"); }));

}

TEST_F(MediaWidgetsTest, APictureTooLargeIsRefusedFromItsHeaderAsAFileOrInlineAndNeverDecoded)
{
    // 50 000 × 50 000 pixels in a kilobyte or so, once as a file and once inside the record.
    const QByteArray bomb = announcedPng(50'000, 50'000, 4, 8, 6);
    const QString bombPath = dir.filePath("bomb.png");
    QFile f(bombPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bomb);
    f.close();
    const QString red = picture("red.png", Qt::red, {1200, 900});
    const QList<QVariantMap> stored{
        media("b1", "image", {{"localMediaPath", bombPath}, {"fileName", "bomb.png"}}),
        media("b2", "image",
              {{"mediaData", QString::fromLatin1(bomb.toBase64())}, {"fileName", "bomb.png"}, {"time", "2026-12-01T10:01:00.000"}}),
        media("p1", "image", {{"localMediaPath", red}, {"fileName", "red.png"}, {"time", "2026-12-01T10:02:00.000"}}),
    };
    const PictureDecodeCounts before = pictureDecodeCounts();
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE(opening);
        screen.reset();
        show(stored);
        // The ordinary picture is decoded on a worker, scaled to its box; the bombs never are.
        const QRect shown = bodyOf("p1");
        EXPECT_EQ(shown.size(), QSize(PrivateChatMedia::kPictureMaxWidth, 255));
        ASSERT_TRUE(waitUntil([&] { return pictureStatus("p1", red, shown.size()) == PictureCache::Shown::Status::ready; }));
        const PictureCache &pictures = screen->media()->pictures();
        EXPECT_EQ(pictures.refusals(), 2);
        EXPECT_EQ(pictures.decodes(), 1);
        EXPECT_EQ(pictureDecodeCounts().total - before.total, opening);
        EXPECT_EQ(pictureDecodeCounts().onUiThread, before.onUiThread);

        const QImage image = shot("media_picture_refused");
        EXPECT_TRUE(near(pixel(image, shown.center()), Qt::red, 10));
        for (const char *id : {"b1", "b2"}) {
            SCOPED_TRACE(id);
            const QRect refused = bodyOf(id);
            EXPECT_EQ(refused.size(), PrivateChatMedia::kPictureBox);
            EXPECT_EQ(pictureStatus(id, QString(), refused.size()), PictureCache::Shown::Status::tooLarge);
            // The placeholder's icon and its one line of reason, in the muted colour.
            int muted = 0;
            for (int x = refused.left() + 10; x < refused.right() - 10; ++x)
                for (int y = refused.center().y() + 4; y < refused.bottom() - 8; ++y)
                    muted += near(pixel(image, QPoint(x, y)), QColor(VelmoraPalette::kSecondaryText), 40) ? 1 : 0;
            EXPECT_GT(muted, 30) << "the reason is written under the icon";
            // A tap does not open it.
            click(refused.center());
            EXPECT_FALSE(host.pushedPageNames().contains("private_image"));
        }
    }
    EXPECT_EQ(state->chatText("photoTooLarge"), "Фото слишком большое");
}

TEST_F(MediaWidgetsTest, APictureBeingFetchedShowsItsLoadingBoxUntilTheDownloadEnds)
{
    // A media server that takes the request and answers only when the test says so: the picture
    // stays in its loading state for the screenshot, and the download ends before the fixture does.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QPointer<QTcpSocket> request;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] { request = server.nextPendingConnection(); });
    harness.mediaTransfer->configure(server.serverPort(), "token", "ws://127.0.0.1:" + QString::number(server.serverPort()));
    ASSERT_TRUE(harness.mediaTransfer->isReady());
    const QVariantMap remote = media("p1", "image", {{"mediaId", "m-held"}, {"fileName", "held.jpg"}});
    show({remote});
    ASSERT_TRUE(waitUntil([&] { return request && request->bytesAvailable() > 0; }));
    EXPECT_EQ(state->media().picture(remote).status, MediaPicture::Status::loading);

    const QRect box = bodyOf("p1");
    EXPECT_EQ(box.size(), PrivateChatMedia::kPictureBox);
    const QImage image = shot("media_picture_loading");
    // The gold spinner arc around the middle of the box, and no broken-picture icon in its middle.
    int gold = 0;
    for (int x = box.center().x() - 16; x <= box.center().x() + 16; ++x)
        for (int y = box.center().y() - 16; y <= box.center().y() + 16; ++y)
            gold += near(pixel(image, QPoint(x, y)), QColor(VelmoraPalette::kAccent), 40) ? 1 : 0;
    EXPECT_GT(gold, 40);
    EXPECT_FALSE(near(pixel(image, box.center()), QColor(VelmoraPalette::kAccent), 40));
    EXPECT_FALSE(near(pixel(image, box.center()), QColor(VelmoraPalette::kSecondaryText), 20));
    // The box itself is drawn as a darker well inside the bubble.
    const QColor well = pixel(image, QPoint(box.left() + 16, box.center().y()));
    const QColor bubble = pixel(image, QPoint(box.left() - 6, box.center().y()));
    EXPECT_LT(well.lightness(), bubble.lightness());
    EXPECT_GT(std::abs(well.red() - bubble.red()) + std::abs(well.green() - bubble.green()) + std::abs(well.blue() - bubble.blue()), 12);
    EXPECT_GT(well.blue(), 10) << "a wash over the bubble, not a black box";

    // The server refuses now: the picture turns broken and nothing is left running.
    request->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    request->disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] { return state->media().picture(remote).status == MediaPicture::Status::failed; }, 15000));
}

TEST_F(MediaWidgetsTest, AVideoNobodyAskedForIsCutAtTheCapAndALargerOneWaitsForTheUsersTap)
{
    EndlessHttpServer endless;
    endless.refusedPath = "announced-large";
    harness.mediaTransfer->configure(endless.port(), "token", "ws://127.0.0.1:" + QString::number(endless.port()));
    const QVariantMap endlessVideo = media("v1", "video", {{"mediaId", "endless-body"}, {"fileName", "clip.mp4"}});
    const qint64 cap = mediaCache.limits().unaskedDownloadCap;
    const QVariantMap large = media("v2", "video",
                                    {{"mediaId", "announced-large"}, {"fileName", "long.mp4"}, {"fileSize", 3 * cap},
                                     {"time", "2026-12-01T10:01:00.000"}});
    show({endlessVideo, large});
    InlineVideoState *cut = state->media().inlineVideo(endlessVideo);
    InlineVideoState *waiting = state->media().inlineVideo(large);
    ASSERT_NE(cut, nullptr);
    ASSERT_NE(waiting, nullptr);

    // The endless body is cut once the cap is reached; its bubble says the video is unavailable
    // and the cache keeps nothing of it.
    ASSERT_TRUE(waitUntil([&] { return cut->error().has_value(); }, kLiveWaitMs));
    EXPECT_FALSE(cut->isPrepared());
    ASSERT_TRUE(waitUntil([&] { return endless.hungUp == 1; }));
    EXPECT_LT(endless.sent, cap + 32 * 1024 * 1024);
    EXPECT_TRUE(QDir(mediaCache.cacheFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    // The one announcing more than the cap was not fetched: it waits, neither loading nor failed.
    EXPECT_EQ(endless.connections, 1);
    EXPECT_FALSE(waiting->loading());
    EXPECT_FALSE(waiting->error().has_value());

    // The user's tap on it is the user's own download: it goes to the server.
    click(bodyOf("v2").center());
    ASSERT_TRUE(waitUntil([&] { return endless.connections == 2; }));
    ASSERT_TRUE(waitUntil([&] { return waiting->error().has_value(); }));
}

TEST_F(MediaWidgetsTest, MediaJustReceivedTakeTheirSizesOnceKnownAndTheNewestStaysInView)
{
    // A landscape and a portrait video whose players tell their shape only once open, and a
    // picture the media server hands over only when the test says so: every row is measured
    // again when its media's size becomes known, while nothing else about the message changes.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QPointer<QTcpSocket> request;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] { request = server.nextPendingConnection(); });
    harness.mediaTransfer->configure(server.serverPort(), "token", "ws://127.0.0.1:" + QString::number(server.serverPort()));
    struct Shape {
        const char *id;
        const char *file;
        double aspect;
        QColor colour;
    };
    const Shape shapes[] = {{"land", "land.mp4", 16.0 / 9.0, QColor(20, 200, 60)}, {"port", "port.mp4", 9.0 / 16.0, QColor(200, 40, 200)}};
    QList<QVariantMap> stored;
    int minute = 0;
    for (const Shape &shape : shapes) {
        QFile f(dir.filePath(shape.file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("video");
        f.close();
        stored.append(media(shape.id, "video", {{"localMediaPath", f.fileName()}, {"fileName", shape.file},
                                                {"time", QStringLiteral("2026-12-01T10:%1:00.000").arg(minute++, 2, 10, QChar('0'))}}));
    }
    stored.append(media("pic", "image", {{"mediaId", "m-held"}, {"fileName", "held.png"}, {"time", "2026-12-01T10:05:00.000"}}));
    openWith(stored);
    screen = std::make_unique<ChatScreen>(*state, environment(), host, true);
    screen->resize(1280, 720);
    screen->show();
    list()->ensureLayout();

    ASSERT_TRUE(waitUntil([&] { return videoPlayers.size() == 2 && videoPlayers[0]->isOpen() && videoPlayers[1]->isOpen(); }));
    ASSERT_TRUE(waitUntil([&] { return request && request->bytesAvailable() > 0; }));
    list()->ensureLayout();
    // The players have told no shape yet: the cards stand at 16:9.
    for (FakeVideoPlayer *player : std::as_const(videoPlayers)) {
        const bool portrait = player->opened.first().fileName() == "port.mp4";
        const Shape &shape = shapes[portrait ? 1 : 0];
        player->aspect = shape.aspect;
        player->length = 2000;
        player->frame = QImage(shape.aspect > 1 ? QSize(320, 180) : QSize(180, 320), QImage::Format_RGB32);
        player->frame.fill(shape.colour);
        Q_EMIT player->changed();
    }
    QImage picture(800, 600, QImage::Format_RGB32);
    picture.fill(QColor(40, 80, 230));
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    request->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + QByteArray::number(png.size())
                   + "\r\nConnection: close\r\n\r\n" + png);
    request->disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] { return state->media().picture(shown("pic")).status == MediaPicture::Status::ready; }, 15000));
    ASSERT_TRUE(waitUntil([&] { return bodyOf("pic").size() == QSize(PrivateChatMedia::kPictureMaxWidth, 255); }))
        << "the picture keeps its loading box: " << bodyOf("pic").width() << "x" << bodyOf("pic").height();
    // Decoded on a worker at its new size: shown once that is done.
    const MediaPicture held = state->media().picture(shown("pic"));
    ASSERT_TRUE(waitUntil([&] {
        return pictureStatus("pic", held.path, bodyOf("pic").size(), held.bytes) == PictureCache::Shown::Status::ready;
    }));

    const int pane = list()->viewport()->height();
    // At the newest message: the picture's row is wholly in view, drawn as the picture.
    const std::optional<QRect> newest = list()->rowRect("pic");
    ASSERT_TRUE(newest.has_value());
    EXPECT_GE(newest->top(), 0);
    EXPECT_LE(newest->bottom(), pane);
    const QImage image = shot("media_received_1280");
    const QRect pictureBody = bodyOf("pic");
    EXPECT_TRUE(near(pixel(image, pictureBody.center()), QColor(40, 80, 230), 10));
    EXPECT_TRUE(near(pixel(image, pictureBody.bottomLeft() + QPoint(24, -24)), QColor(40, 80, 230), 10)) << "the picture is cut";

    // Up at the videos: each card takes its video's shape; the portrait one fits the pane with
    // its bubble, upright, no sliver and no card taller than the list.
    list()->setOffset(list()->maxOffset());
    list()->ensureLayout();
    const QRect land = bodyOf("land");
    ASSERT_FALSE(land.isEmpty());
    EXPECT_GE(land.width(), PrivateChatMedia::kVideoMinWidth);
    EXPECT_LE(land.width(), PrivateChatMedia::kVideoMaxWidth);
    EXPECT_NEAR(double(land.width()) / (land.height() - PrivateChatMedia::kVideoBar), 16.0 / 9.0, 0.03);
    const QRect port = bodyOf("port");
    ASSERT_FALSE(port.isEmpty());
    EXPECT_GT(port.height() - PrivateChatMedia::kVideoBar, port.width()) << "a portrait video is shown upright";
    EXPECT_LE(list()->rowRect("port")->height(), pane) << "the portrait card's row is taller than the list";
    const QImage oldest = shot("media_received_landscape_1280");
    EXPECT_TRUE(near(pixel(oldest, land.topLeft() + QPoint(20, 20)), shapes[0].colour, 20)) << "the landscape picture";
    list()->setOffset(list()->maxOffset() - list()->rowRect("port")->top());
    list()->ensureLayout();
    const QImage upright = shot("media_received_portrait_1280");
    const QRect shownPort = bodyOf("port");
    EXPECT_TRUE(near(pixel(upright, shownPort.topLeft() + QPoint(shownPort.width() / 2, 20)), shapes[1].colour, 20))
        << "the portrait picture fills the card's middle";
}

TEST_F(MediaWidgetsTest, AFileCardShowsItsNameAndSizeAndSavesOnATap)
{
    const QString path = dir.filePath("report.pdf");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1536, 'p'));
    f.close();
    show({media("f1", "file", {{"localMediaPath", path}, {"fileName", "report.pdf"}, {"fileSize", 1536}})});
    const QRect card = bodyOf("f1");
    EXPECT_EQ(card.height(), PrivateChatMedia::kFileHeight);
    EXPECT_GE(card.width(), PrivateChatMedia::kFileMinWidth);
    EXPECT_LE(card.width(), PrivateChatMedia::kFileMaxWidth);
    const QImage image = shot("media_file_card");
    EXPECT_TRUE(near(pixel(image, card.topLeft() + QPoint(30, card.height() / 2 - 12)), QColor(VelmoraPalette::kAccent), 30));
    click(card.center());
    ASSERT_TRUE(waitUntil([&] { return host.lastSnackBarText().startsWith("Сохранено в Quelto: "); }));
    EXPECT_TRUE(QFile::exists(QDir(downloads.downloadsFolder()).filePath("report.pdf")));
}

TEST_F(MediaWidgetsTest, TheVideoRowPreparesWhenLaidOutAndPlaysOnATap)
{
    const QString path = dir.filePath("clip.mp4");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("video");
    f.close();
    QImage frame(320, 240, QImage::Format_RGB32);
    frame.fill(Qt::green);
    prepareVideoPlayer = [&](FakeVideoPlayer &player) {
        player.aspect = 4.0 / 3.0;
        player.length = 2000;
        player.frame = frame;
    };
    show({media("v1", "video", {{"localMediaPath", path}, {"fileName", "clip.mp4"}})});
    ASSERT_TRUE(waitUntil([&] { return videoPlayers.size() == 1 && videoPlayers.first()->isOpen(); }));
    ASSERT_TRUE(waitUntil([&] { return bodyOf("v1").height() > PrivateChatMedia::kVideoTile.height(); }));
    const QRect card = bodyOf("v1");
    const int videoHeight = card.height() - PrivateChatMedia::kVideoBar;
    EXPECT_NEAR(double(card.width()) / videoHeight, 4.0 / 3.0, 0.02);
    const QImage image = shot("media_video_row");
    EXPECT_TRUE(near(pixel(image, card.topLeft() + QPoint(20, 20)), Qt::green, 10));
    // Paused: the play mark sits in the middle.
    EXPECT_FALSE(near(pixel(image, card.topLeft() + QPoint(card.width() / 2, videoHeight / 2)), Qt::green, 60));
    click(card.topLeft() + QPoint(card.width() / 2, videoHeight / 2));
    EXPECT_TRUE(videoPlayers.first()->isPlaying());
    // The full-screen button opens the page over the same player.
    click(card.topLeft() + QPoint(card.width() - 38 - 36 + 16, card.height() - 22));
    ASSERT_TRUE(waitUntil([&] { return host.pushedPageNames().contains("private_video"); }));
    std::unique_ptr<QWidget> page(host.pushedPages.last().build());
    auto *videoPage = qobject_cast<PrivateVideoPage *>(page.get());
    ASSERT_NE(videoPage, nullptr);
    videoPage->resize(800, 600);
    EXPECT_EQ(videoPage->playMarkMotion().value(), 0.0);  // opened while playing: no mark
    videoPage->toggle();
    EXPECT_FALSE(videoPlayers.first()->isPlaying());
    // Paused: the 68 px mark fades in over 150 ms.
    EXPECT_EQ(videoPage->playMarkMotion().duration(), PrivateVideoPage::kPlayMarkFade);
    EXPECT_TRUE(videoPage->playMarkMotion().isRunning());
    ASSERT_TRUE(waitUntil([&] { return !videoPage->playMarkMotion().isRunning(); }));
    EXPECT_EQ(videoPage->playMarkMotion().value(), 1.0);
    const QImage full(saveScreenshot(videoPage, "media_video_page"));
    const QRect video = videoPage->videoRect();
    EXPECT_NEAR(double(video.width()) / video.height(), 4.0 / 3.0, 0.02);
    EXPECT_TRUE(near(pixel(full, video.topLeft() + QPoint(10, 10)), Qt::green, 10));
    EXPECT_TRUE(near(pixel(full, QPoint(4, video.center().y())), Qt::black, 10));
    page.reset();
    EXPECT_EQ(videoPlayersDestroyed, 0);  // the row keeps it
}

TEST_F(MediaWidgetsTest, TheFullScreenPictureFitsZoomsAndOffersDownload)
{
    QImage image(300, 600, QImage::Format_RGB32);
    image.fill(Qt::blue);
    int downloads = 0;
    PrivateImageViewer viewer(image, [&] { ++downloads; }, "Скачать", "Закрыть");
    viewer.resize(800, 600);
    const QImage shotImage(saveScreenshot(&viewer, "media_image_viewer"));
    EXPECT_EQ(viewer.pictureRect().toRect(), QRect(250, 0, 300, 600));
    EXPECT_TRUE(near(pixel(shotImage, QPoint(400, 300)), Qt::blue, 10));
    EXPECT_TRUE(near(pixel(shotImage, QPoint(100, 300)), Qt::black, 25));
    viewer.setZoom(9);
    EXPECT_DOUBLE_EQ(viewer.zoom(), PrivateImageViewer::kMaxZoom);
    viewer.setZoom(0.2);
    EXPECT_DOUBLE_EQ(viewer.zoom(), 1.0);
    QTest::mouseClick(viewer.downloadButton(), Qt::LeftButton);
    EXPECT_EQ(downloads, 1);
    EXPECT_EQ(viewer.downloadButton()->toolTip(), "Скачать");
    EXPECT_EQ(viewer.closeButton()->toolTip(), "Закрыть");
}

}  // namespace
}  // namespace quelto::test

namespace quelto::test {

// Hovering a video bubble shows its forward pill with the label "Переслать" drawn in gold, read
// from the picture, as on every media bubble.
TEST_F(MediaWidgetsTest, TheForwardPillOfAVideoBubbleShowsItsLabel)
{
    const QString path = dir.filePath("clip.mp4");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("video");
    f.close();
    prepareVideoPlayer = [&](FakeVideoPlayer &player) {
        player.aspect = 4.0 / 3.0;
        player.length = 2000;
        player.frame = QImage(320, 240, QImage::Format_RGB32);
        player.frame.fill(Qt::darkBlue);
    };
    show({media("v1", "video", {{"localMediaPath", path}, {"fileName", "clip.mp4"}})});
    ASSERT_TRUE(waitUntil([&] { return videoPlayers.size() == 1 && videoPlayers.first()->isOpen(); }));
    ASSERT_TRUE(waitUntil([&] { return bodyOf("v1").height() > PrivateChatMedia::kVideoTile.height(); }));
    list()->setHoveredMessageId("v1");
    const BubbleLayout *layout = list()->layoutOf("v1");
    ASSERT_NE(layout, nullptr);
    ASSERT_TRUE(layout->offersMediaForward);
    spinFor(300);  // the hover's fade
    const QImage image = shot("media_video_forward_pill");
    const QRect label = layout->mediaForwardRect.adjusted(26, 2, -8, -2).translated(list()->rowRect("v1")->topLeft())
                            .translated(list()->viewport()->mapTo(screen.get(), QPoint(0, 0)));
    // Gold strokes on the pill's dark wash: both show where the label stands (a solid gold pill
    // would hide a gold label).
    int gold = 0, dark = 0;
    for (int y = label.top(); y <= label.bottom(); ++y)
        for (int x = label.left(); x <= label.right(); ++x) {
            const QColor at = pixel(image, {x, y});
            gold += near(at, QColor(VelmoraPalette::kAccent), 50);
            dark += at.value() < 110;
        }
    const int area = label.width() * label.height();
    EXPECT_GT(gold, 20) << "the label's gold strokes";
    EXPECT_GT(dark, area / 3) << "the wash behind the label is not gold";
}

}  // namespace quelto::test
