// Attachments in the private chat: what each picker sends (type, MIME type, caption, limit, name),
// why a send is refused, saving to Downloads, the pictures a bubble can show, and the inline
// video's sources, temporary copy and shared player. The size line and the attachment names are
// the shared rules' (tests/screens/conversation/attachment_rules_test.cpp).
#include "core/server.h"
#include "features/media_store.h"
#include "screens/chat/chat_fixture.h"
#include "support/devserver_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

namespace quelto::test {
namespace {

using namespace std::chrono_literals;
using Kind = FilePickRequest::Kind;

// Runs the chat's attachment code against scripted host answers and a development media server. A
// test first queues what the picker, sheet or page will return, then runs the task, then reads
// what the host recorded and which media_message went out; an answer queued after the task starts
// would come too late for most of these flows. The helpers create source files in a temporary
// folder and read back the last message sent. Later tests follow pictures and inline videos from a
// message record to a cached or temporary file and on to the player.
class AttachmentsTest : public MediaServerChatFixture {
protected:

    // A file of `size` bytes (sparse beyond its first bytes).
    QString file(const QString &name, qint64 size = 100)
    {
        // Only the name on disk is altered: a blank name becomes "blank" and a slash becomes an
        // underscore, so no subfolder is implied. The name the picker reports travels separately
        // in PickedFile and keeps its odd characters.
        const QString safe = name.trimmed().isEmpty() ? QStringLiteral("blank") : QString(name).replace('/', '_');
        // The counter keeps equal names apart: asking for "a.txt" twice in one test gives 1_a.txt
        // and 2_a.txt.
        const QString path = dir.filePath(QString::number(++m_files) + "_" + safe);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // The minimum is taken in 64 bits before the narrowing to int, so a size above 1 GB never
        // reaches the array as a length.
        f.write(QByteArray(int(std::min<qint64>(size, 64)), 'x'));
        // Sets the exact length: a size of 300 gives 64 written bytes followed by 236 zero bytes.
        EXPECT_TRUE(f.resize(size));
        return path;
    }
    QVariantMap lastMedia() const { return jsonToMap(lastSent("media_message")); }
    QString downloadsFolder() const { return downloads.downloadsFolder(); }

    // Removes its files when the fixture is destroyed, so paths from file() are valid only within
    // one test.
    QTemporaryDir dir;

private:
    int m_files = 0;
};

// The generic file picker takes the type from the ending, so clip.MOV goes out as a video. The
// image and video pickers fix the type themselves and fall back to image/jpeg or video/mp4 for
// endings such as bmp and mkv.
TEST_F(AttachmentsTest, EachPickerSendsItsKindWithItsTypeCaptionAndName)
{
    struct Case {
        Kind kind;
        QString picked;
        QString type;
        QString mime;
        QString caption;
        // Differs from the caption when the name has reserved characters: "a<b>:c?.txt" stays
        // whole in the caption but is sent as "a_b__c_.txt".
        QString uploadedName;
    };
    // Read once before any send, so the row with the blank name matches only if the harness clock
    // still shows the same millisecond when that file is named.
    const QString stamp = QString::number(harness.clock.nowMillis());
    const QList<Case> cases = {
        {Kind::AnyFile, "clip.MOV", "video", "video/quicktime", "🎥 Видео", "clip.MOV"},
        {Kind::AnyFile, "report.pdf", "file", "application/pdf", "📎 report.pdf", "report.pdf"},
        {Kind::AnyFile, "", "file", "application/octet-stream", "📎 file.bin", "file.bin"},
        {Kind::AnyFile, "a<b>:c?.txt", "file", "text/plain", "📎 a<b>:c?.txt", "a_b__c_.txt"},
        {Kind::Image, "scan.bmp", "image", "image/jpeg", "📷 Фото", "scan.bmp"},
        {Kind::Image, "pic.PNG", "image", "image/png", "📷 Фото", "pic.PNG"},
        {Kind::Image, "   ", "image", "image/jpeg", "📷 Фото", "velmora_" + stamp + ".bin"},
        {Kind::Video, "movie.mkv", "video", "video/mp4", "🎥 Видео", "movie.mkv"},
        {Kind::Video, "clip.webm", "video", "video/webm", "🎥 Видео", "clip.webm"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.picked.toStdString());
        open();
        // Drops the messages of the previous case, so the count of one below belongs to this send
        // alone.
        clearSent();
        host.fileAnswers.script(PickedFile{file(c.picked), c.picked});
        // The list of picks grows across the cases, so the check compares with the count before
        // the task instead of a fixed number.
        const int before = int(host.filePicks.size());
        runTask(c.kind == Kind::Image   ? state->attachments().pickImage()
                : c.kind == Kind::Video ? state->attachments().pickVideo()
                                        : state->attachments().pickFile(),
                30000);
        ASSERT_EQ(host.filePicks.size(), before + 1);
        EXPECT_EQ(host.filePicks.last().kind, c.kind);
        // Stops here if nothing was sent, since the checks below read the last message; the snack
        // bar text then shows the reason for the refusal.
        ASSERT_EQ(sentCount("media_message"), 1) << host.lastSnackBarText().toStdString();
        const QVariantMap sent = lastMedia();
        EXPECT_EQ(sent.value("messageType").toString(), c.type);
        EXPECT_EQ(sent.value("mimeType").toString(), c.mime);
        EXPECT_EQ(sent.value("text").toString(), c.caption);
        EXPECT_EQ(sent.value("fileName").toString(), c.uploadedName);
        // An unknown id yields a default record, so an upload that never reached the server shows
        // up as a wrong type in the next check.
        const auto stored = dev.server().state<devserver::MediaStore>().byId.value(sent.value("mediaId").toString());
        EXPECT_EQ(stored.messageType, c.type);
        EXPECT_FALSE(state->isSendingMedia());
    }
}

TEST_F(AttachmentsTest, EachKindStopsAtItsOwnLimit)
{
    // Each file is one byte over its kind's limit (sparse: nothing that large is written or sent).
    struct Case {
        Kind kind;
        QString name;
        qint64 size;
        QString megabytes;
    };
    const QList<Case> cases = {
        {Kind::Image, "big.jpg", 20LL * 1024 * 1024 + 1, "20"},
        {Kind::Video, "big.mp4", 1024LL * 1024 * 1024 + 1, "1024"},
        {Kind::AnyFile, "big.MOV", 1024LL * 1024 * 1024 + 1, "1024"},
        {Kind::AnyFile, "big.zip", 512LL * 1024 * 1024 + 1, "512"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        open();
        host.fileAnswers.script(PickedFile{file(c.name, c.size), c.name});
        runTask(c.kind == Kind::Image   ? state->attachments().pickImage()
                : c.kind == Kind::Video ? state->attachments().pickVideo()
                                        : state->attachments().pickFile(),
                30000);
        EXPECT_EQ(host.lastSnackBarText(), "Не удалось отправить файл: Файл слишком большой. Максимум " + c.megabytes + " МБ");
        EXPECT_EQ(sentCount("media_message"), 0);
        EXPECT_FALSE(state->isSendingMedia());
    }
    // Checked once after all cases: the size must be tested before the upload begins, not when the
    // server answers.
    EXPECT_EQ(dev.server().state<devserver::MediaStore>().uploadsReceived, 0);
}

// The steps build on each other: the snack bars and sent messages are never cleared, so the final
// count of zero covers every attempt.
TEST_F(AttachmentsTest, ASendIsRefusedWithoutPathServerOrConnection)
{
    open();
    // A path of two spaces counts as no path, even though the name is usable.
    host.fileAnswers.script(PickedFile{"  ", "photo.jpg"});
    runTask(state->attachments().pickImage());
    EXPECT_EQ(host.lastSnackBarText(), "Не удалось получить путь к фото");
    host.fileAnswers.script(std::nullopt);  // cancelled: nothing at all
    runTask(state->attachments().pickVideo());
    // Still the one message from the blank path; cancelling adds none.
    EXPECT_EQ(host.snackBars.size(), 1);

    harness.mediaTransfer->clear();
    // The path is valid from here on, so the refusal can only come from the state of the transfer
    // or the connection.
    host.fileAnswers.script(PickedFile{file("a.txt"), "a.txt"});
    runTask(state->attachments().pickFile());
    EXPECT_EQ(host.lastSnackBarText(), "Медиа-сервер не готов. Перезайдите в аккаунт.");

    // The media transfer is still cleared at this point, so getting the connection message shows
    // that the connection is checked before the media server.
    harness.channel()->end();
    host.fileAnswers.script(PickedFile{file("a.txt"), "a.txt"});
    runTask(state->attachments().pickFile());
    EXPECT_EQ(host.lastSnackBarText(), "Нет соединения с сервером");
    EXPECT_EQ(sentCount("media_message"), 0);
}

TEST_F(AttachmentsTest, TheSheetOpensOnlyWhenIdleAndTheSentFileTakesTheReply)
{
    const QVariantMap quoted = message("q1", kPeer, kMe, "пришли файл");
    openWith({quoted});
    // Set by hand to stand for a send in progress. No sheet answer is queued, because the menu
    // must return without opening one.
    state->setIsSendingMedia(true);
    runTask(state->attachments().showAttachmentMenu());
    EXPECT_TRUE(host.actionSheets.isEmpty());
    state->setIsSendingMedia(false);

    state->startReply(quoted);
    // Picks the third row by its id, not by its title; the file answer below then serves the
    // picker that this choice opens.
    host.actionAnswers.script(QStringLiteral("file"));
    host.fileAnswers.script(PickedFile{file("notes.txt"), "notes.txt"});
    runTask(state->attachments().showAttachmentMenu());
    ASSERT_EQ(host.actionSheets.size(), 1);
    QStringList rows;
    for (const SheetAction &action : host.actionSheets.last().actions)
        rows << action.title;
    EXPECT_EQ(rows, (QStringList{"Фото", "Видео", "Файл"}));
    // The picker opens a moment after the sheet closed.
    EXPECT_TRUE(host.filePicks.isEmpty());
    // The menu task has already finished, so the delayed pick and the upload have to be waited for
    // here.
    ASSERT_TRUE(waitUntil([&] { return sentCount("media_message") == 1; }, 30000));
    EXPECT_EQ(lastMedia().value("replyTo").toMap().value("id").toString(), "q1");
    // The reply is used up by the send, so the next message won't quote q1 again.
    EXPECT_FALSE(state->replyingTo().has_value());
}

// The first record has a local file to copy, while the second has neither a path, a media id nor
// embedded data.
TEST_F(AttachmentsTest, SavingWritesTheBytesToDownloadsOrSaysTheAttachmentIsDamaged)
{
    open();
    const QString path = file("contract.pdf", 300);
    QFile original(path);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    // Read before saving, so the comparison uses the source's bytes rather than a second look at
    // the copy.
    const QByteArray bytes = original.readAll();
    runTask(state->attachments().saveAttachment(
        {{"id", "f1"}, {"messageType", "file"}, {"fileName", "con:tract.pdf"}, {"localMediaPath", path}}));
    // The colon in the message's file name becomes an underscore in Downloads.
    const QString saved = QDir(downloadsFolder()).filePath("con_tract.pdf");
    EXPECT_EQ(host.lastSnackBarText(), "Сохранено в Quelto: " + saved);
    QFile copy(saved);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), bytes);

    runTask(state->attachments().saveAttachment({{"id", "f2"}, {"messageType", "file"}, {"fileName", "gone.pdf"}}));
    EXPECT_EQ(host.lastSnackBarText(), "Вложение повреждено");
    // A failed save must not leave an empty file under the attachment's name.
    EXPECT_FALSE(QFileInfo::exists(QDir(downloadsFolder()).filePath("gone.pdf")));
}

TEST_F(AttachmentsTest, APictureWithoutALocalCopyIsFetchedThroughTheCacheOrShownBroken)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString source = dir.filePath("pic.png");
    ASSERT_TRUE(image.save(source));
    // Uploaded directly, without a chat message, so the server knows the picture while the record
    // below carries only its id and no local path.
    const VelmoraMediaUpload upload =
        runTask(harness.mediaTransfer->uploadFile("pic.png", 1 << 20, "image", "image/png", source), 30000);
    const QVariantMap remote{{"id", "p1"}, {"messageType", "image"}, {"mediaId", upload.mediaId}, {"fileName", "pic.png"}};
    const QVariantMap missing{{"id", "p2"}, {"messageType", "image"}, {"mediaId", "no-such-media"}};
    const QVariantMap none{{"id", "p3"}, {"messageType", "image"}};
    openWith({remote, missing, none});

    // With no id there is nothing to fetch, so the answer is final at once; the two records with
    // an id start out as loading.
    EXPECT_EQ(state->media().picture(none).status, MediaPicture::Status::unavailable);
    EXPECT_EQ(state->media().picture(remote).status, MediaPicture::Status::loading);
    EXPECT_EQ(state->media().picture(missing).status, MediaPicture::Status::loading);
    // Asks repeatedly, because the result arrives through later calls to picture(). One fetch
    // failing must not keep the other from becoming ready.
    ASSERT_TRUE(waitUntil([&] {
        return state->media().picture(remote).status == MediaPicture::Status::ready
            && state->media().picture(missing).status == MediaPicture::Status::failed;
    }, 30000));
    // PNG is lossless, so the pixel must be exactly red; this proves that the cached file holds
    // the uploaded picture.
    EXPECT_EQ(QImage(state->media().picture(remote).path).pixelColor(5, 5), QColor(Qt::red));
    EXPECT_TRUE(state->media().picture(remote).path.startsWith(mediaCache.cacheFolder()));
}

TEST_F(AttachmentsTest, TheFullScreenPictureOpensFromTheCacheOrSaysItIsDamaged)
{
    // Filler bytes rather than a real JPEG, which is enough because only the path is compared.
    const QString path = file("shot.jpg", 200);
    const QVariantMap local{{"id", "i1"}, {"messageType", "image"}, {"localMediaPath", path}};
    const QVariantMap gone{{"id", "i2"}, {"messageType", "image"}, {"fileName", "x.jpg"}};
    openWith({local, gone});
    QVariantMap shown;
    // Stands in for the real viewer page and keeps the record it was given, so the test can see
    // which file would be shown.
    state->media().setPages({.imageViewer = [&](QVariantMap record, std::function<void()>) {
        shown = record;
        return PageRequest{};
    }, .videoPage = {}});
    // Queued first so that the pushed page closes and the task can finish.
    host.pageResults.script(QVariant());
    runTask(state->media().openPicture(local));
    ASSERT_EQ(host.pushedPageNames(), QStringList{"private_image"});
    EXPECT_EQ(shown.value("localMediaPath").toString(), path);
    runTask(state->media().openPicture(gone));
    EXPECT_EQ(host.lastSnackBarText(), "Фото повреждено");
    // Still the one page from the first picture: the damaged one gives a message instead of
    // opening an empty viewer.
    EXPECT_EQ(host.pushedPages.size(), 1);
}

// A local path wins over a media id, as the first case has both. Embedded data is written to a
// temporary file, and a record with no source gets an error.
TEST_F(AttachmentsTest, TheInlineVideoPlaysItsFirstUsableSource)
{
    const QString local = file("local.mp4", 500);
    const QString source = file("server.webm", 800);
    const VelmoraMediaUpload upload =
        runTask(harness.mediaTransfer->uploadFile("server.webm", 1 << 20, "video", "video/webm", source), 30000);
    const QString embedded = QString::fromLatin1(QByteArray("embedded video").toBase64());
    struct Case {
        const char *name;
        QVariantMap record;
        // Left empty for cases that must fail, which skips the player checks.
        std::function<bool(const QString &)> opened;  // the player's file, when it opened one
        // Empty means no error is expected, and "*" accepts any text that isn't empty.
        QString error;
    };
    const QString temporary = harness.knownFolders->temporary();
    const auto tempCopy = [&](const QString &extension) {
        // The ending is captured by value because the returned check outlives the call that
        // received it. The clock is read when the check runs, so it must not have moved since the
        // copy was named.
        return [&, extension](const QString &path) {
            return QFileInfo(path).absolutePath() == QFileInfo(temporary).absoluteFilePath()
                && QFileInfo(path).fileName() == "velmora_private_video_" + QString::number(harness.clock.nowMicros()) + extension;
        };
    };
    // The ending is lowered and kept only if it looks plain: Clip.WEBM gives .webm. A missing
    // ending, one with a slash as in "a.b/../../x", or a long one such as "mpeg4video" gives .mp4,
    // so a sender's file name can't steer the temporary path.
    const QList<Case> cases = {
        {"local file", {{"messageType", "video"}, {"localMediaPath", local}, {"mediaId", upload.mediaId}},
         [&](const QString &p) { return p == local; }, ""},
        {"server media, cached first", {{"messageType", "video"}, {"mediaId", upload.mediaId}, {"fileName", "server.webm"}},
         [&](const QString &p) { return p.startsWith(mediaCache.cacheFolder()); }, ""},
        {"server media that is gone", {{"messageType", "video"}, {"mediaId", "gone"}}, {}, "*"},
        {"embedded, upper-case ending", {{"messageType", "video"}, {"mediaData", embedded}, {"fileName", "Clip.WEBM"}},
         tempCopy(".webm"), ""},
        {"embedded, no dot", {{"messageType", "video"}, {"mediaData", embedded}, {"fileName", "clip"}}, tempCopy(".mp4"), ""},
        {"embedded, path in the ending", {{"messageType", "video"}, {"mediaData", embedded}, {"fileName", "a.b/../../x"}},
         tempCopy(".mp4"), ""},
        {"no source at all", {{"messageType", "video"}, {"fileName", "x.mp4"}}, {}, "Видео недоступно"},
        {"embedded, long ending", {{"messageType", "video"}, {"mediaData", embedded}, {"fileName", "a.mpeg4video"}},
         tempCopy(".mp4"), ""},
    };
    int id = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap record = c.record;
        // A new id for each case, since the inline state is kept per message and a repeated id
        // could return the previous video.
        record.insert("id", "v" + QString::number(++id));
        openWith({record});
        // Cleared before the video is requested, so the single player expected below is the one
        // this case made.
        videoPlayers.clear();
        InlineVideoState *video = state->media().inlineVideo(record);
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(state->media().inlineVideo(record), video);  // one per message
        // Either outcome ends the wait, so a case that fails unexpectedly reports its error
        // instead of running out the time.
        ASSERT_TRUE(waitUntil([&] { return video->isPrepared() || video->error(); }, 30000));
        EXPECT_FALSE(video->loading());
        if (c.error == "*")
            EXPECT_FALSE(video->error().value_or(QString()).isEmpty());
        else
            EXPECT_EQ(video->error().value_or(QString()), c.error);
        if (c.opened) {
            ASSERT_EQ(videoPlayers.size(), 1);
            // If the player opened nothing, value(0) gives an empty URL and the check fails
            // without reading past the list.
            const QString path = videoPlayers.first()->opened.value(0).toLocalFile();
            EXPECT_TRUE(c.opened(path)) << path.toStdString();
            EXPECT_TRUE(QFileInfo::exists(path));
        }
    }
}

// Ownership moves in steps: the row holds the session, then the page shares it, then the row goes,
// and the file and player are released only after the page closes.
TEST_F(AttachmentsTest, TheTemporaryVideoLastsAsLongAsTheRowOrThePageHoldsIt)
{
    const QString embedded = QString::fromLatin1(QByteArray("embedded video").toBase64());
    const QVariantMap video{{"id", "v1"}, {"from", kPeer}, {"to", kMe}, {"time", "2026-12-01T10:00:00.000"},
                            {"messageType", "video"}, {"mediaData", embedded}, {"fileName", "clip.mov"}};
    openWith({video});
    InlineVideoState *row = state->media().inlineVideo(video);
    ASSERT_TRUE(waitUntil([&] { return row->isPrepared(); }));
    // Kept as a copy, because the path is checked after both the row and the session are gone.
    const QString temp = row->session()->tempFile();
    EXPECT_TRUE(temp.endsWith(".mov"));
    EXPECT_TRUE(QFileInfo::exists(temp));

    // The page holds the session; the message leaves the list while the page is open.
    std::shared_ptr<VideoSession> page;
    state->media().setPages({.imageViewer = {}, .videoPage = [&](std::shared_ptr<VideoSession> session, QString title, std::function<void()>) {
        page = session;
        EXPECT_EQ(title, "clip.mov");
        return PageRequest{};
    }});
    (void)state->media().openVideoFullScreen("v1");
    ASSERT_TRUE(page);
    // Confirms the deletion that the next line asks for.
    host.sheetAnswers.script(true);
    runTask(state->menus().deleteMessageForMe(video));
    ASSERT_EQ(state->messages().size(), 0);
    EXPECT_TRUE(QFileInfo::exists(temp));
    // No player was destroyed with the row, so the page still has the one the row was using.
    EXPECT_EQ(videoPlayersDestroyed, 0);
    // Playing on the page still works, and the player goes with the page.
    page->toggle();
    EXPECT_TRUE(page->player().isPlaying());
    // Gives up only the test's own reference; the open page keeps the session until its result
    // arrives.
    page.reset();
    EXPECT_TRUE(QFileInfo::exists(temp));  // the page is still open
    // Closes the page, which lets go of the last hold on the session; the wait below allows for
    // the cleanup to follow later.
    host.pageResults.answer(QVariant());
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(temp); }));
    EXPECT_EQ(videoPlayersDestroyed, 1);
}

TEST_F(AttachmentsTest, PlayingAfterTheEndStartsOverAndTheRatioDefaultsTo16By9)
{
    const QString local = file("a.mp4", 100);
    const QVariantMap record{{"id", "v1"}, {"messageType", "video"}, {"localMediaPath", local}};
    // Must be set before the video is requested, so the player already has its length when it is
    // prepared.
    prepareVideoPlayer = [](FakeVideoPlayer &player) { player.length = 2000; };
    openWith({record});
    InlineVideoState *video = state->media().inlineVideo(record);
    ASSERT_TRUE(waitUntil([&] { return video->isPrepared(); }));
    // The fake has reported no shape yet, so the session falls back to about 1.78.
    EXPECT_DOUBLE_EQ(video->session()->aspectRatio(), 16.0 / 9.0);
    // The cast is unchecked and relies on the fixture supplying fake players.
    auto &player = static_cast<FakeVideoPlayer &>(video->session()->player());
    video->toggle();
    EXPECT_TRUE(player.isPlaying());
    video->toggle();
    EXPECT_FALSE(player.isPlaying());
    video->toggle();
    // Playback stops at the end of the video, so the next toggle has to start it from the
    // beginning instead of resuming there.
    player.reachEnd();
    video->toggle();
    EXPECT_TRUE(player.isPlaying());
    // Exactly one seek, to zero: the earlier pause and resume kept their position, and only the
    // toggle after the end rewound.
    EXPECT_EQ(player.seeks, QList<qint64>{0});
    EXPECT_EQ(player.position(), 0);
    // Changed after the first reading to show that the session asks the player each time and
    // doesn't keep the default.
    player.aspect = 4.0 / 3.0;
    EXPECT_DOUBLE_EQ(video->session()->aspectRatio(), 4.0 / 3.0);
}

}  // namespace
}  // namespace quelto::test
