// What group media are sent and shown as: the pickers' table, lengths and the video test; picking,
// saving an attachment and opening a picture. Sizes and names are the shared rules'.
#include "group_media_fixture.h"

#include "screens/group_chat/group_chat_media_rules.h"
#include "screens/conversation/inline_video_state.h"

#include <QFileInfo>
#include <QProcess>

using namespace quelto;
using namespace quelto::test;

TEST(GroupMediaRules, LengthsAndTheVideoTest)
{
    // Lengths are milliseconds, rounded to the nearest second with halves going up: 1499 gives
    // 0:01, 1500 gives 0:02 and the string "2500" gives 0:03. Minutes do not roll over into hours,
    // so 3600000 is 60:00. An absent or negative value reads 0:00, and 999999999, which would be
    // over 16000 minutes, is held at 1440:00.
    const QList<std::pair<QVariant, QString>> lengths{
        {65000, "1:05"}, {0, "0:00"}, {QVariant(), "0:00"}, {3600000, "60:00"}, {1499, "0:01"},
        {1500, "0:02"},  {-4000, "0:00"}, {999999999, "1440:00"}, {QString("2500"), "0:03"},
    };
    for (const auto &[value, text] : lengths)
        EXPECT_EQ(group::durationText(value), text) << value.toString().toStdString();

    // A message sent as "file" still counts as a video when its name's ending or its MIME type
    // says so, in any letter case and with blanks around the type ignored.
    EXPECT_TRUE(group::isVideoAttachment({{"messageType", "file"}, {"fileName", "HOLIDAY.MKV"}}));
    EXPECT_TRUE(group::isVideoAttachment({{"messageType", "file"}, {"mimeType", " Video/x-matroska "}}));
    EXPECT_TRUE(group::isVideoAttachment({{"messageType", " Video "}}));
    // Only the last ending counts: "mkv" in front of ".txt" does not make a video.
    EXPECT_FALSE(group::isVideoAttachment({{"messageType", "file"}, {"fileName", "mkv.txt"}}));
}

namespace {

using GroupMedia = GroupMediaFixture;

}  // namespace

// Calls pickFor directly, so nothing is shown or sent, and the paths in the table are plain
// strings that need not exist on disk.
TEST_F(GroupMedia, PickersChooseTypeLimitMimeAndText)
{
    using Kind = FilePickRequest::Kind;
    openMedia();
    struct Case {
        const char *name;
        Kind picker;
        PickedFile picked;
        QString fileName, type, mime, text;
        qint64 limit;
    };
    // The photo and video pickers take the name from the path, with backslashes as separators too:
    // the first row gives IMG.PNG, not other.jpg. The any-file picker takes the trimmed reported
    // name, so "/f/x" with a blank name becomes file.bin, not x. An unknown ending falls back to
    // image/jpeg, video/mp4 or application/octet-stream, depending on the picker. The limits are
    // 100 MiB for images, 1 GiB for videos and 512 MiB for files, so a .mov from the any-file
    // picker gets the video limit.
    const QList<Case> cases{
        {"photo", Kind::Image, {"C:\\Users\\a\\IMG.PNG", "other.jpg"}, "IMG.PNG", "image", "image/png", "📷 Фото", 104857600},
        {"photo without a known ending", Kind::Image, {"/p/shot.heic", "shot.heic"}, "shot.heic", "image", "image/jpeg",
         "📷 Фото", 104857600},
        {"video", Kind::Video, {"/v/clip.webm", "clip.webm"}, "clip.webm", "video", "video/webm", "🎥 Видео", 1073741824},
        {"video without a known ending", Kind::Video, {"/v/clip.avi", "clip.avi"}, "clip.avi", "video", "video/mp4",
         "🎥 Видео", 1073741824},
        {"a .mov file goes as video", Kind::AnyFile, {"/f/film.mov", " film.mov "}, "film.mov", "video", "video/quicktime",
         "🎥 Видео", 1073741824},
        {"a voice file", Kind::AnyFile, {"/f/a.m4a", "a.m4a"}, "a.m4a", "file", "audio/mp4", "📎 a.m4a", 536870912},
        {"a document", Kind::AnyFile, {"/f/report.pdf", "report.pdf"}, "report.pdf", "file", "application/pdf",
         "📎 report.pdf", 536870912},
        {"an unknown file", Kind::AnyFile, {"/f/data.xyz", "data.xyz"}, "data.xyz", "file", "application/octet-stream",
         "📎 data.xyz", 536870912},
        {"no name", Kind::AnyFile, {"/f/x", "  "}, "file.bin", "file", "application/octet-stream", "📎 file.bin", 536870912},
    };
    for (const Case &c : cases) {
        // The checks below go on after a failure, so the trace is what tells which row it came
        // from.
        SCOPED_TRACE(c.name);
        const AttachmentPick pick = state->attachments().pickFor(c.picker, c.picked, c.picked.path);
        EXPECT_EQ(pick.fileName, c.fileName);
        EXPECT_EQ(pick.messageType, c.type);
        EXPECT_EQ(pick.mimeType, c.mime);
        EXPECT_EQ(pick.text, c.text);
        EXPECT_EQ(pick.maxBytes, c.limit);
    }
}

TEST_F(GroupMedia, APickedMovGoesAsVideoAndACancelledPickerSendsNothing)
{
    openMedia();
    const QString path = writeFile("holiday.mov", "mov bytes");
    // The answer has to be scripted before the task runs, because the picker takes it during the
    // run.
    host.fileAnswers.script(PickedFile{path, "holiday.mov"});
    runTask(state->attachments().pickFile());
    ASSERT_EQ(sentCount("group_message"), 1);
    const QJsonObject data = lastSent("group_message");
    EXPECT_EQ(data.value("messageType").toString(), "video");
    EXPECT_EQ(data.value("mimeType").toString(), "video/quicktime");
    EXPECT_EQ(data.value("text").toString(), "🎥 Видео");
    // The picker was asked for any file, so "video" above was decided from the name and not from
    // the kind of picker.
    EXPECT_EQ(host.filePicks.last().kind, FilePickRequest::Kind::AnyFile);

    // An echo of the message is what ends sending, and none is fed here. The flag is cleared by
    // hand so that the two picks below are judged by their answers alone.
    state->setSending(false);
    host.fileAnswers.script(std::nullopt);
    runTask(state->attachments().pickImage());
    // A blank path is not a cancelled picker: the user did choose something, so a notice has to
    // say why nothing is sent.
    host.fileAnswers.script(PickedFile{" ", "x.bin"});
    runTask(state->attachments().pickFile());
    EXPECT_EQ(host.lastSnackBarText(), "Не удалось получить путь к файлу");
    // Still the one message from the .mov: neither the cancelled pick nor the blank path added
    // another.
    EXPECT_EQ(sentCount("group_message"), 1);
}

TEST_F(GroupMedia, SavingWritesTheAttachmentUnderASafeNameIntoTheDownloadsFolder)
{
    const QString id = putOnServer("report bytes", "r.pdf");
    // The name tries to climb out of the folder. Its slash and its bar each become an underscore,
    // giving ".._re_port.pdf"; the dots may stay, since without a separator they no longer name a
    // parent folder.
    QVariantMap file{{"id", "f1"}, {"groupId", kGroupId}, {"from", "bob"}, {"time", "2026-12-01T10:00:00.000"},
                     {"messageType", "file"}, {"mediaId", id}, {"fileName", "../re|port.pdf"}, {"fileSize", 12}};
    openMedia({file});
    runTask(state->attachments().saveAttachment(state->messages().at(0)));
    ASSERT_TRUE(host.lastSnackBarText().startsWith("Сохранено в Quelto: ")) << host.lastSnackBarText().toStdString();
    // The notice ends with the full path of the saved copy, so cutting off the prefix gives the
    // file to look at.
    const QString saved = host.lastSnackBarText().mid(QStringLiteral("Сохранено в Quelto: ").size());
    EXPECT_EQ(QFileInfo(saved).fileName(), ".._re_port.pdf");
    // Both sides are made absolute, so a relative or differently written downloads folder does not
    // fail the comparison.
    EXPECT_EQ(QFileInfo(saved).absolutePath(), QFileInfo(downloads.downloadsFolder()).absoluteFilePath());
    QFile written(saved);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), "report bytes");

    // With neither a media id nor any other source there is nothing to fetch, and the save ends in
    // a notice.
    runTask(state->attachments().saveAttachment(QVariantMap{{"id", "x"}, {"messageType", "file"}}));
    EXPECT_EQ(host.lastSnackBarText(), "Вложение повреждено");
}

TEST_F(GroupMedia, APictureWithoutAnySourceCannotBeOpened)
{
    openMedia();
    // An id and a type alone: no media id, no path and no bytes.
    const QVariantMap nothing{{"id", "i1"}, {"messageType", "image"}};
    EXPECT_FALSE(state->media().hasPictureSource(nothing));
    runTask(state->media().openPicture(nothing));
    EXPECT_EQ(host.lastSnackBarText(), "Фото повреждено");
    EXPECT_TRUE(host.dialogs.isEmpty());

    // A media id alone counts as a source. "srv" was never put on the server, so the answer comes
    // from the record and not from a download.
    EXPECT_TRUE(state->media().hasPictureSource({{"id", "i2"}, {"messageType", "image"}, {"mediaId", "srv"}}));
}

namespace {

// The services hold references to the fixture, not copies, so a video state made with them must
// not outlive the test that made it.
InlineVideoState::Services videoServices(GroupMediaFixture &f, VideoPlayerFactory players)
{
    return InlineVideoState::Services{.cache = [&f]() -> MediaCacheService & { return f.mediaCache; },
                                      .folders = [&f]() -> KnownFolders & { return *f.harness.knownFolders; },
                                      .clock = f.harness.clock,
                                      .players = std::move(players)};
}

// A group video bubble's source, as the page makes it.
InlineVideoState::Source groupVideo(QByteArray embedded, QString fileName, QVariantMap record)
{
    // A local path and a remote address are left out on purpose: only the embedded bytes and the
    // record's media id remain for the state to choose between.
    return InlineVideoState::Source{.localPath = std::nullopt,
                                    .embeddedBytes = std::move(embedded),
                                    .remoteUrl = std::nullopt,
                                    .title = std::move(fileName),
                                    .sizeLabel = {},
                                    .record = std::move(record)};
}

// A short WebM clip made by GStreamer's own tools.
QByteArray webmClip(const QString &folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("clip.webm"));
    QProcess gst;
    // QProcess starts the program without a shell, so the "!" separators need no quoting.
    gst.start(QStringLiteral("gst-launch-1.0"),
              {QStringLiteral("-q"), QStringLiteral("videotestsrc"), QStringLiteral("num-buffers=15"), QStringLiteral("!"),
               QStringLiteral("video/x-raw,width=160,height=90"), QStringLiteral("!"), QStringLiteral("vp8enc"),
               QStringLiteral("!"), QStringLiteral("webmmux"), QStringLiteral("!"), QStringLiteral("filesink"),
               QStringLiteral("location=") + path});
    // The wait also fails when the program cannot be started, so a missing tool gives an empty
    // array, which the caller must check for.
    if (!gst.waitForFinished(60000) || gst.exitCode() != 0)
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

TEST_F(GroupMedia, AVideoWithAMediaIdAlwaysPlaysTheCachesCopy)
{
    const QString id = putOnServer("not really a video", "clip.mp4", "bob");
    // The record has a media id while the source below also carries embedded bytes, so the test
    // shows which of the two wins.
    QVariantMap record{{"id", "v1"}, {"messageType", "video"}, {"mediaId", id}, {"fileName", "clip.mp4"}};
    QList<QUrl> opened;
    InlineVideoState video(groupVideo("embedded too", "clip.mp4", record), InlineVideoPolicy::groupChat(),
                           videoServices(*this, [&opened] {
                               auto player = std::make_unique<FakeVideoPlayer>();
                               auto *raw = player.get();
                               // The video state owns the player once it is returned, so the
                               // opened addresses are copied out at each change. With the player
                               // itself as context, the connection ends when the player does.
                               QObject::connect(raw, &VideoPlayer::changed, raw, [raw, &opened] { opened = raw->opened; });
                               return player;
                           }));
    (void)video.prepare();
    // Preparing goes on after prepare() returns; the result can be read only once loading has
    // ended, whether in success or in error.
    ASSERT_TRUE(waitUntil([&] { return !video.loading(); }));
    ASSERT_FALSE(video.error()) << video.error()->toStdString();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened.at(0).toLocalFile().startsWith(mediaCache.cacheFolder()));
    EXPECT_FALSE(video.tempFile()) << "no copy of the embedded bytes is made";

    // Without any source the bubble shows why.
    InlineVideoState nothing(groupVideo({}, "x.mp4", {{"id", "v2"}}), InlineVideoPolicy::groupChat(), videoServices(*this, [] {
                                 return std::make_unique<FakeVideoPlayer>();
                             }));
    (void)nothing.prepare();
    ASSERT_TRUE(waitUntil([&] { return !nothing.loading(); }));
    EXPECT_EQ(nothing.error().value_or(QString()), "Видео недоступно");
}

TEST_F(GroupMedia, ClosingWhilePreparingReleasesThePlayerAndDeletesTheCopy)
{
    // These cases use the standard player instead of the fake one, so the bytes must be a clip it
    // can really decode.
    const QByteArray clip = webmClip(harness.folder.path());
    ASSERT_FALSE(clip.isEmpty()) << "gst-launch-1.0 with vp8enc and webmmux is needed";
    {
        // Prepared to the end: the copy lives as long as the player.
        auto video = std::make_unique<InlineVideoState>(groupVideo(clip, " Clip.WEBM ", {{"id", "v1"}}),
                                                        InlineVideoPolicy::groupChat(),
                                                        videoServices(*this, standardVideoPlayerFactory()));
        (void)video->prepare();
        ASSERT_TRUE(waitUntil([&] { return !video->loading(); }, 20000));
        ASSERT_FALSE(video->error()) << video->error()->toStdString();
        ASSERT_TRUE(video->tempFile());
        // The copy takes its ending from the title, trimmed and in lower case: " Clip.WEBM " gives
        // ".webm".
        EXPECT_TRUE(video->tempFile()->endsWith(".webm"));
        // The path is copied out first, because the state that holds it is destroyed on the next
        // line.
        const QString copy = *video->tempFile();
        video.reset();
        EXPECT_FALSE(QFileInfo::exists(copy));
    }
    auto video = std::make_unique<InlineVideoState>(groupVideo(clip, "clip.webm", {{"id", "v2"}}), InlineVideoPolicy::groupChat(),
                                                    videoServices(*this, standardVideoPlayerFactory()));
    (void)video->prepare();
    // No event loop has run since prepare(), so the copy was written within that call and the
    // state is destroyed below while still preparing.
    ASSERT_EQ(temporaryFiles().size(), 1) << "the copy is written before the player opens it";
    video.reset();
    // Here the deletion may come later than the destructor, so it is waited for; above, after a
    // finished preparation, it is expected at once.
    ASSERT_TRUE(waitUntil([&] { return temporaryFiles().isEmpty(); }, 20000));
}
