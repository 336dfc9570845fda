/*
 * Tests the media transfer service over real local connections in two settings. One fixture
 * uploads to and downloads from the in-process dev server and then reads that server's store to
 * check bytes, ranges and request counts. The other points the same service at a scripted server
 * that answers wrongly, cuts connections or redirects. Downloads gather in a ".part" file beside
 * the target, so many cases prepare or inspect that file to steer resuming. The service has to be
 * configured before a transfer, which both fixtures do in their constructors.
 */
#include <algorithm>
#include <gtest/gtest.h>

#include "base/clock.h"
#include "core/server.h"
#include "features/media_store.h"
#include "platform/known_folders.h"
#include "services/crypto/e2ee_media_cipher.h"
#include "services/media/media_await.h"
#include "base/errors.h"
#include "services/media/media_http_fakes.h"
#include "services/media/media_transfer_service.h"
#include "support/devserver_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>

using quelto::ErrorKind;
using quelto::FixedKnownFolders;
using quelto::ManualClock;
using quelto::MediaTransferService;
using quelto::VelmoraMediaUpload;
using quelto::test::awaitTask;
using quelto::test::Running;
using quelto::test::ScriptedHttpServer;
using quelto::test::SeenRequest;
using Status = QHttpServerResponder::StatusCode;

namespace {

// Upload and download are both expected to fail with these exact words while the service has no
// address or token.
const QString notReady = QStringLiteral("Медиа-сервер не готов. Перезайдите в аккаунт.");

// The same seed gives the same bytes, so a failure can be repeated. Varied content matters for the
// resume tests: a chunk appended at the wrong offset changes the result, while a constant fill
// would hide it. The buffer may start uninitialized because the loop writes each byte of it.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = static_cast<char>(generator.generate() & 0xff);
    return bytes;
}

// A file that can't be opened reads as empty, so comparing the result with non-empty bytes also
// proves that the file exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the service against the in-process dev server with a token issued for "alice", the name the
// server then records as the owner of what is uploaded. Tests that need a refusal or an
// unconfigured service call configure or clear again themselves.
class MediaTransferTest : public ::testing::Test {
protected:
    MediaTransferTest() : folders(dir.path()), transfer(folders, clock)
    {
        token = dev.server().state<devserver::MediaTokens>().issue(QStringLiteral("alice"));
        transfer.configure(dev.server().mediaPort(), token, dev.url());
    }

    // Creates the parent folders and truncates, so a name can be used again within a test. The
    // file is closed, and so flushed, when the function returns, before the caller can hand the
    // path to an upload.
    QString writeInput(const QString &name, const QByteArray &bytes)
    {
        const QString path = QDir(dir.path()).filePath(QStringLiteral("in/") + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }
    // Only builds the path and creates no folder. A test that downloads here straight away
    // therefore also relies on the service to create the missing folders; a test that plants a
    // file first has to call mkpath itself.
    QString target(const QString &name) const { return QDir(dir.path()).filePath(QStringLiteral("out/") + name); }
    devserver::MediaStore &store() { return dev.server().state<devserver::MediaStore>(); }

    // The default bound of 1 << 30 bytes is 1 GiB, far above the inputs used here, so the client's
    // own size check stays out of the way unless a test passes a smaller limit.
    quelto::test::Outcome<VelmoraMediaUpload> upload(const QString &path, qint64 maxBytes = 1 << 30,
                                                     bool encrypt = false, const QString &name = QStringLiteral("photo.jpg"))
    {
        return awaitTask(transfer.uploadFile(name, maxBytes, QStringLiteral("image"), QStringLiteral("image/jpeg"), path,
                                             encrypt));
    }
    // Puts bytes on the server as if uploaded, and returns their media id.
    QString putOnServer(const QByteArray &bytes)
    {
        // Uses the service's own upload, so the service must be configured with a token the server
        // accepts at this moment. A failed upload is recorded as a test failure and gives an empty
        // id, but doesn't stop the calling test.
        const auto outcome = upload(writeInput(QStringLiteral("seed.bin"), bytes));
        EXPECT_TRUE(outcome.ok()) << outcome.errorText().toStdString();
        return outcome.value ? outcome.value->mediaId : QString();
    }
    quelto::test::Outcome<void> download(const QString &id, const QString &path)
    {
        return awaitTask(transfer.downloadToFile(id, path));
    }

    // The order of these members matters. The folders are built from the directory's path, and the
    // service is given the folders and the clock, so those come first. Destruction runs the other
    // way: the service goes before the server it talks to and before the directory its files are
    // in.
    QTemporaryDir dir;
    FixedKnownFolders folders;
    ManualClock clock;
    quelto::test::InProcessDevServer dev;
    MediaTransferService transfer;
    QString token;
};

TEST(MediaTransferConfig, BaseAddressFollowsTheSocketAddress)
{
    FixedKnownFolders folders;
    ManualClock clock;
    MediaTransferService transfer(folders, clock);
    struct Case {
        const char *socket;
        const char *token;
        const char *base;  // empty: not ready
    };
    // The host comes from the socket address, while its port and path are dropped. With wss the
    // result is https without a port, so 8443 disappears; with ws it is http with the media port,
    // so 8765 becomes 8081. Scheme case and outer blanks don't matter. An address without a host,
    // or a token of blanks only, leaves the service not ready.
    const Case cases[] = {
        {"wss://chat.example.org:8443/ws", "t", "https://chat.example.org"},
        {"WSS://chat.example.org/ws", "t", "https://chat.example.org"},
        {"ws://10.0.0.5:8765/ws", "t", "http://10.0.0.5:8081"},
        {"  ws://127.0.0.1:8765/ws  ", "  t  ", "http://127.0.0.1:8081"},
        {"not a uri", "t", ""},
        {"ws:///nohost", "t", ""},
        {"", "t", ""},
        {"ws://127.0.0.1:8765/ws", "   ", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.socket);
        transfer.configure(8081, QString::fromUtf8(c.token), QString::fromUtf8(c.socket));
        EXPECT_EQ(transfer.isReady(), c.base[0] != '\0');
        EXPECT_EQ(transfer.baseUri().value_or(QUrl()).toString(), QString::fromUtf8(c.base));
        // The same header is expected for the row with the token "  t  ", so the token has to be
        // trimmed before it is used.
        if (transfer.isReady())
            EXPECT_EQ(transfer.authHeaders(), (QMap<QString, QString>{{"Authorization", "Bearer t"}}));
        else
            EXPECT_TRUE(transfer.authHeaders().isEmpty());
    }

    // Signing out forgets both; a later sign-in configures again.
    transfer.configure(8081, QStringLiteral("t"), QStringLiteral("ws://127.0.0.1/ws"));
    transfer.clear();
    EXPECT_FALSE(transfer.isReady());
    EXPECT_TRUE(transfer.authHeaders().isEmpty());
    EXPECT_FALSE(transfer.mediaUrl(QStringLiteral("abc")).has_value());
}

TEST(MediaTransferConfig, MediaIdIsOnePathSegmentAndQueriesAreFormEncoded)
{
    FixedKnownFolders folders;
    ManualClock clock;
    MediaTransferService transfer(folders, clock);
    transfer.configure(8081, QStringLiteral("t"), QStringLiteral("ws://127.0.0.1:8765/ws"));
    // The outer blanks are trimmed, then the rest is percent-encoded as a single segment: "/"
    // becomes %2F, the inner space %20 and "%" itself %25. An unencoded slash would split the id
    // into two path segments and address something else.
    EXPECT_EQ(transfer.mediaUrl(QStringLiteral(" a/b c%d ")).value_or(QString()),
              QStringLiteral("http://127.0.0.1:8081/media/a%2Fb%20c%25d"));
    EXPECT_FALSE(transfer.mediaUri(QStringLiteral("   ")).has_value());
    // Form encoding differs from the path encoding above: a space becomes "+", so a real plus has
    // to become %2B. "é" is encoded as its two UTF-8 bytes, %C3%A9.
    EXPECT_EQ(MediaTransferService::formEncode({{"fileName", "a b+c&d=é.jpg"}, {"mimeType", "image/jpeg"}}),
              QStringLiteral("fileName=a+b%2Bc%26d%3D%C3%A9.jpg&mimeType=image%2Fjpeg"));
}

TEST_F(MediaTransferTest, UploadsTheRawFileAndDownloadsItBack)
{
    const QByteArray bytes = randomBytes(300 * 1024, 1);
    // A name chosen to break careless query building: a raw "&" would end the field early, a raw
    // "+" would be read back as a space, and the Cyrillic letters need UTF-8.
    const QString name = QStringLiteral("мой снимок + ещё & всё.jpg");
    const auto outcome = upload(writeInput(QStringLiteral("a.jpg"), bytes), 1 << 30, false, name);
    ASSERT_TRUE(outcome.ok()) << outcome.errorText().toStdString();
    const VelmoraMediaUpload &result = *outcome.value;
    EXPECT_FALSE(result.mediaId.isEmpty());
    EXPECT_EQ(result.fileName, name);
    EXPECT_EQ(result.size, bytes.size());
    EXPECT_EQ(result.mimeType, QStringLiteral("image/jpeg"));
    EXPECT_FALSE(result.e2eeMedia.has_value());

    const devserver::StoredMedia stored = store().byId.value(result.mediaId);
    EXPECT_EQ(stored.bytes, bytes);
    EXPECT_EQ(stored.fileName, name);
    EXPECT_EQ(stored.mimeType, QStringLiteral("image/jpeg"));
    EXPECT_EQ(stored.messageType, QStringLiteral("image"));
    EXPECT_EQ(stored.owner, QStringLiteral("alice"));

    const QString path = target(QStringLiteral("deep/folder/a.jpg"));
    const auto fetched = download(result.mediaId, path);
    ASSERT_TRUE(fetched.ok()) << fetched.errorText().toStdString();
    EXPECT_EQ(readFile(path), bytes);
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".part")));
    // One entry, and an empty one: a download with no partial file makes a single request and
    // sends no range.
    EXPECT_EQ(store().downloadRanges, QList<QByteArray>{QByteArray()});
}

TEST_F(MediaTransferTest, RefusesFilesBeforeSendingAnything)
{
    struct Case {
        const char *name;
        qsizetype size;  // -1: no file
        qint64 maxBytes;
        QString error;  // empty: accepted
    };
    // The limit itself is allowed, so 1000 bytes pass a limit of 1000 and 1001 don't. The message
    // gives the limit in whole units of 1048576 bytes, rounded to the nearest: 1000 gives 0,
    // 20971520 gives 20, and 1572864, which is 1.5, gives 2.
    const Case cases[] = {
        {"missing", -1, 1000, QStringLiteral("Файл не найден")},
        {"empty", 0, 1000, QStringLiteral("Файл пустой")},
        {"exactly the limit", 1000, 1000, {}},
        {"one byte over", 1001, 1000, QStringLiteral("Файл слишком большой. Максимум 0 МБ")},
        {"over 20 MiB", 20971521, 20971520, QStringLiteral("Файл слишком большой. Максимум 20 МБ")},
        {"over 1.5 MiB rounds up", 1572865, 1572864, QStringLiteral("Файл слишком большой. Максимум 2 МБ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString path = QDir(dir.path()).filePath(QStringLiteral("in/none"));
        // The row with size -1 keeps the path "in/none", which nothing creates. For the others
        // writeInput makes the folder and empties the file, so each resize starts from zero and
        // not from the size of the previous row.
        if (c.size >= 0) {
            path = writeInput(QStringLiteral("sized"), {});
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            file.resize(c.size);  // sparse: quick even for large sizes
        }
        // The store lives through all the rows, so the count is compared with its value before the
        // row. An unchanged count proves that the refusal happened before any upload reached the
        // server.
        const int before = store().uploadsReceived;
        const auto outcome = upload(path, c.maxBytes);
        if (c.error.isEmpty()) {
            EXPECT_TRUE(outcome.ok()) << outcome.errorText().toStdString();
            EXPECT_EQ(store().uploadsReceived, before + 1);
        } else {
            EXPECT_EQ(outcome.errorText(), c.error);
            EXPECT_EQ(outcome.mediaError()->kind(), ErrorKind::file);
            // The path is carried in the detail, since the message shown to the user doesn't name
            // the file.
            EXPECT_EQ(outcome.mediaError()->detail(), path);
            EXPECT_EQ(store().uploadsReceived, before);
        }
    }
}

// Follows one encrypted upload through its three places: the result returned to the caller keeps
// the real name, type and size, the server gets neutral ones, and the temporary folder ends up
// empty. Then the stored bytes are downloaded and decrypted to show that the returned key material
// is enough.
TEST_F(MediaTransferTest, EncryptedUploadHidesNameTypeAndContentAndLeavesNoCopy)
{
    const QByteArray bytes = randomBytes(5000, 2);
    const auto outcome = awaitTask(transfer.uploadFile(QStringLiteral("secret plan.pdf"), 1 << 20, QStringLiteral("file"),
                                                       QStringLiteral("application/pdf"),
                                                       writeInput(QStringLiteral("plan.pdf"), bytes), true));
    ASSERT_TRUE(outcome.ok()) << outcome.errorText().toStdString();
    const VelmoraMediaUpload &result = *outcome.value;
    EXPECT_EQ(result.fileName, QStringLiteral("secret plan.pdf"));
    EXPECT_EQ(result.mimeType, QStringLiteral("application/pdf"));
    EXPECT_EQ(result.size, 5000);
    ASSERT_TRUE(result.e2eeMedia.has_value());
    EXPECT_EQ(result.e2eeMedia->value("plaintextSize").toLongLong(), 5000);

    const devserver::StoredMedia stored = store().byId.value(result.mediaId);
    // Name and type are replaced by neutral values, but the message type "file" is still sent as
    // given.
    EXPECT_EQ(stored.fileName, QStringLiteral("protected.bin"));
    EXPECT_EQ(stored.mimeType, QStringLiteral("application/octet-stream"));
    EXPECT_EQ(stored.messageType, QStringLiteral("file"));
    // Encryption adds 16 bytes to the 5000 of the input, so the server holds 5016 while the result
    // above reports the plain size.
    EXPECT_EQ(stored.bytes.size(), 5016);
    // The first 64 bytes are random, so finding them in the stored data by chance is practically
    // impossible; a match would mean that plain content was sent.
    EXPECT_FALSE(stored.bytes.contains(bytes.left(64)));

    // The encrypted copy and its private folder are gone.
    EXPECT_TRUE(QDir(folders.temporary()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());

    // What the server holds decrypts with the returned key material.
    const QString encrypted = target(QStringLiteral("blob"));
    ASSERT_TRUE(download(result.mediaId, encrypted).ok());
    const QString clear = target(QStringLiteral("clear.pdf"));
    ASSERT_TRUE(awaitTask(quelto::E2eeMediaCipher::decryptFile(*result.e2eeMedia, encrypted, clear)).ok());
    EXPECT_EQ(readFile(clear), bytes);
}

TEST_F(MediaTransferTest, FailedUploadStillRemovesTheEncryptedCopy)
{
    // The local checks pass and the refusal comes from the server, as the http kind below
    // confirms. That makes the removal of the encrypted copy depend on the error path and not on a
    // successful end.
    transfer.configure(dev.server().mediaPort(), QStringLiteral("wrong"), dev.url());
    const auto outcome = upload(writeInput(QStringLiteral("x"), "data"), 1000, true);
    EXPECT_EQ(outcome.mediaError()->kind(), ErrorKind::http);
    EXPECT_TRUE(QDir(folders.temporary()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST_F(MediaTransferTest, WrongTokenIsRefusedBothWays)
{
    // The seed has to be uploaded before the token is replaced, or this upload would be refused as
    // well.
    const QString id = putOnServer("hello");
    transfer.configure(dev.server().mediaPort(), QStringLiteral("not-the-token"), dev.url());

    const auto up = upload(writeInput(QStringLiteral("y"), "data"));
    ASSERT_TRUE(up.mediaError());
    EXPECT_EQ(up.mediaError()->kind(), ErrorKind::http);
    EXPECT_EQ(up.mediaError()->httpStatus(), 401);
    EXPECT_EQ(up.errorText(), QStringLiteral("unauthorized"));

    const QString path = target(QStringLiteral("h.txt"));
    const auto down = download(id, path);
    ASSERT_TRUE(down.mediaError());
    EXPECT_EQ(down.mediaError()->httpStatus(), 401);
    EXPECT_EQ(down.errorText(), QStringLiteral("unauthorized"));
    // The body of the 401 answer becomes the error text and must not end up as the content of the
    // target file.
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(MediaTransferTest, ServerLimitAndUnknownIdAreReportedInTheServersWords)
{
    // Sets the server's own limit. The client's bound stays at 1 GiB, so the 11 bytes are really
    // sent and the 413 with its text comes from the server.
    store().maxUploadBytes = 10;
    const auto up = upload(writeInput(QStringLiteral("big"), QByteArray(11, 'x')));
    EXPECT_EQ(up.mediaError()->httpStatus(), 413);
    EXPECT_EQ(up.errorText(), QStringLiteral("file is too large (limit 10 bytes)"));

    const auto down = download(QStringLiteral("no-such-id"), target(QStringLiteral("n")));
    EXPECT_EQ(down.mediaError()->httpStatus(), 404);
    EXPECT_EQ(down.errorText(), QStringLiteral("media not found"));
}

TEST_F(MediaTransferTest, NotConfiguredRefusesEverything)
{
    transfer.clear();
    EXPECT_EQ(upload(writeInput(QStringLiteral("z"), "d")).errorText(), notReady);
    const auto down = download(QStringLiteral("id"), target(QStringLiteral("z")));
    EXPECT_EQ(down.errorText(), notReady);
    EXPECT_EQ(down.mediaError()->kind(), ErrorKind::state);
    // Neither refused call reached the server; the check for a configured service comes before any
    // request.
    EXPECT_EQ(store().uploadsReceived, 0);

    // The service has to be ready again here, otherwise the blank id would be answered with the
    // not-ready error and the argument check wouldn't be reached.
    transfer.configure(dev.server().mediaPort(), token, dev.url());
    const auto blank = download(QStringLiteral("  "), target(QStringLiteral("z")));
    EXPECT_EQ(blank.errorText(), QStringLiteral("Некорректный mediaId"));
    EXPECT_EQ(blank.mediaError()->kind(), ErrorKind::argument);
}

// Cuts downloads at known points and checks both sides: the partial file must hold exactly the
// bytes that arrived, and the next request must ask for the rest from that offset. The target
// appears only once a download is complete.
TEST_F(MediaTransferTest, ResumesAfterACutConnection)
{
    const QByteArray bytes = randomBytes(200 * 1024, 3);
    const QString id = putOnServer(bytes);
    const QString path = target(QStringLiteral("v.mp4"));

    // The cut applies to one download only: the second call below succeeds without a reset. The
    // first 1000 bytes, offsets 0 to 999, stay in the partial file, so the next request starts at
    // 1000.
    store().cutNextDownloadAfter = 1000;
    const auto first = download(id, path);
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.mediaError()->kind(), ErrorKind::network);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(readFile(path + QStringLiteral(".part")), bytes.left(1000));

    const auto second = download(id, path);
    ASSERT_TRUE(second.ok()) << second.errorText().toStdString();
    EXPECT_EQ(readFile(path), bytes);
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".part")));
    // Qt sends a request once more by itself when a kept-alive connection turns out closed before
    // any answer (the server cuts connections here), so a repeat of the same range is not a resume.
    QList<QByteArray> firstRanges = store().downloadRanges;
    // std::unique drops only neighbouring repeats, so a later return to an earlier range would
    // still show up in the list and fail the comparison.
    firstRanges.erase(std::unique(firstRanges.begin(), firstRanges.end()), firstRanges.end());
    EXPECT_EQ(firstRanges, (QList<QByteArray>{QByteArray(), QByteArray("bytes=1000-")}));

    // A cut in the resumed part resumes again from where that one stopped.
    const qsizetype earlierRequests = store().downloadRanges.size();
    QFile::remove(path);
    store().cutNextDownloadAfter = 500;
    ASSERT_FALSE(download(id, path).ok());
    // The cut counts the bytes of the answer, not of the file. The partial file holds 500, the
    // resumed answer adds 700, so the last request has to start at 1200.
    store().cutNextDownloadAfter = 700;
    {
        QFile part(path + QStringLiteral(".part"));
        ASSERT_EQ(part.size(), 500);
    }
    ASSERT_FALSE(download(id, path).ok());
    ASSERT_TRUE(download(id, path).ok());
    EXPECT_EQ(readFile(path), bytes);
    QList<QByteArray> ranges = store().downloadRanges.mid(earlierRequests);
    ranges.erase(std::unique(ranges.begin(), ranges.end()), ranges.end());
    EXPECT_EQ(ranges, (QList<QByteArray>{QByteArray(), QByteArray("bytes=500-"), QByteArray("bytes=1200-")}));
}

TEST_F(MediaTransferTest, APartialFileThatIsAlreadyWholeIsTakenAsIs)
{
    const QByteArray bytes = randomBytes(4096, 4);
    const QString id = putOnServer(bytes);
    const QString path = target(QStringLiteral("whole.bin"));
    // No download has run for this path yet, so the folder for the planted partial file must be
    // made here.
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        QFile part(path + QStringLiteral(".part"));
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        part.write(bytes);
    }
    const auto outcome = download(id, path);
    ASSERT_TRUE(outcome.ok()) << outcome.errorText().toStdString();
    EXPECT_EQ(readFile(path), bytes);
    // The range starts just past the last byte, which is at 4095, so the server has nothing left
    // to send. A single entry shows that the partial file was accepted without fetching the
    // content a second time.
    EXPECT_EQ(store().downloadRanges, QList<QByteArray>{QByteArray("bytes=4096-")});
}

// A partial file of 1500 bytes can't be the start of a media of 1000. The service first asks from
// 1500 as usual, then has to drop the file and ask again without a range, which gives the two
// entries checked at the end.
TEST_F(MediaTransferTest, APartialFileLongerThanTheMediaStartsOver)
{
    const QByteArray bytes = randomBytes(1000, 5);
    const QString id = putOnServer(bytes);
    const QString path = target(QStringLiteral("long.bin"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        QFile part(path + QStringLiteral(".part"));
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        part.write(QByteArray(1500, 'z'));
    }
    ASSERT_TRUE(download(id, path).ok());
    EXPECT_EQ(readFile(path), bytes);
    EXPECT_EQ(store().downloadRanges, (QList<QByteArray>{QByteArray("bytes=1500-"), QByteArray()}));
}

TEST_F(MediaTransferTest, ACompletedDownloadReplacesTheTarget)
{
    const QByteArray bytes = randomBytes(100, 6);
    const QString id = putOnServer(bytes);
    const QString path = target(QStringLiteral("r.bin"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // This is written to the target itself, not to the partial file. QFile::rename doesn't
        // overwrite an existing file, so finishing a download has to deal with the old target
        // explicitly.
        old.write("old content that is longer than nothing");
    }
    ASSERT_TRUE(download(id, path).ok());
    EXPECT_EQ(readFile(path), bytes);
}

// Two calls for the same id and path share one transfer. Writing to the same partial file from two
// requests would mix their bytes, so the second caller waits for the result of the first, whether
// that is a file or an error.
TEST_F(MediaTransferTest, ConcurrentDownloadsOfOneTargetShareOneRequest)
{
    const QByteArray bytes = randomBytes(64 * 1024, 7);
    const QString id = putOnServer(bytes);
    const QString path = target(QStringLiteral("c.bin"));
    // Both calls are made before either is waited for, so the second one arrives while the first
    // is still under way.
    Running<void> first(transfer.downloadToFile(id, path));
    Running<void> second(transfer.downloadToFile(id, path));
    ASSERT_TRUE(first.wait().ok()) << first.outcome().errorText().toStdString();
    ASSERT_TRUE(second.wait().ok()) << second.outcome().errorText().toStdString();
    EXPECT_EQ(readFile(path), bytes);
    EXPECT_EQ(store().downloadsReceived, 1);

    // Shared failures reach every caller.
    Running<void> a(transfer.downloadToFile(QStringLiteral("unknown"), target(QStringLiteral("u"))));
    Running<void> b(transfer.downloadToFile(QStringLiteral("unknown"), target(QStringLiteral("u"))));
    EXPECT_EQ(a.wait().errorText(), QStringLiteral("media not found"));
    EXPECT_EQ(b.wait().errorText(), QStringLiteral("media not found"));
    // One request for the successful pair above and one for the failed pair: the counter also
    // covers downloads that end in an error.
    EXPECT_EQ(store().downloadsReceived, 2);
}

TEST_F(MediaTransferTest, TheTokenIsNeverLogged)
{
    // A Qt message handler is a plain function pointer, so the lambda can't capture anything and
    // needs a static list. Being static, the list survives a repeated run of the test in one
    // process and has to be cleared first.
    static QStringList messages;
    messages.clear();
    const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        messages << text;
    });
    const QString id = putOnServer("abc");
    download(id, target(QStringLiteral("l")));
    transfer.configure(dev.server().mediaPort(), token, QStringLiteral("ws://127.0.0.1:1/ws"));
    download(id, target(QStringLiteral("l2")));  // connection refused
    // The old handler is put back before the list is walked, so no new message can be appended
    // during the loop.
    qInstallMessageHandler(previous);
    for (const QString &message : messages)
        EXPECT_FALSE(message.contains(token)) << message.toStdString();
}

// Answers the stand-in server never gives.
class MediaTransferOddServerTest : public ::testing::Test {
protected:
    // Only the host and the scheme of this socket address are used. Its port 9 is dropped, and
    // requests go to the scripted server's port over http.
    MediaTransferOddServerTest() : folders(dir.path()), transfer(folders, clock)
    {
        transfer.configure(server.port(), QStringLiteral("tok"), QStringLiteral("ws://127.0.0.1:9/ws"));
    }
    // The name is fixed and opening for writing truncates, so a second call replaces the input of
    // the first.
    QString input(const QByteArray &bytes)
    {
        const QString path = QDir(dir.path()).filePath(QStringLiteral("input.bin"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // The same path for each transfer in a test. Tests that loop over downloads and leave files
    // behind have to remove the target and its partial file between rows.
    QString target() const { return QDir(dir.path()).filePath(QStringLiteral("out/t.bin")); }

    // As in the first fixture, the service is declared last, so it is destroyed before the server,
    // the clock and the folders.
    QTemporaryDir dir;
    FixedKnownFolders folders;
    ManualClock clock;
    ScriptedHttpServer server;
    MediaTransferService transfer;
};

TEST_F(MediaTransferOddServerTest, UploadAnswersAreReadAsSpecified)
{
    struct Case {
        const char *name;
        Status status;
        QByteArray contentType;
        QByteArray body;
        QString error;  // empty: success with media id "m-1"
    };
    // For a failed status the "error" field of a JSON body is used, also when it is a number, so
    // 42 becomes "42". A null field or a body that isn't JSON gives the general text with the
    // status code. A success needs a JSON object with a media id that isn't blank, and 201 counts
    // as success like 200. The "*" row checks only the kind of the error, not its text.
    const Case cases[] = {
        {"413 with an error text", Status::PayloadTooLarge, "application/json", R"({"error":"Слишком большой файл"})",
         QStringLiteral("Слишком большой файл")},
        {"500 with an HTML page", Status::InternalServerError, "text/html", "<html><body>oops</body></html>",
         QStringLiteral("Ошибка загрузки файла (500)")},
        {"403 with a null error", Status::Forbidden, "application/json", R"({"error":null})",
         QStringLiteral("Ошибка загрузки файла (403)")},
        {"400 with a numeric error", Status::BadRequest, "application/json", R"({"error":42})", QStringLiteral("42")},
        {"200 that is not JSON", Status::Ok, "text/plain", "ok", QStringLiteral("*")},
        {"200 with a JSON array", Status::Ok, "application/json", "[1,2]",
         QStringLiteral("Некорректный ответ медиа-сервера")},
        {"200 without a media id", Status::Ok, "application/json", R"({"size":3})",
         QStringLiteral("Медиа-сервер не вернул mediaId")},
        {"200 with a blank media id", Status::Ok, "application/json", R"({"mediaId":"  "})",
         QStringLiteral("Медиа-сервер не вернул mediaId")},
        {"201 with a padded media id", Status::Created, "application/json", R"({"mediaId":" m-1 "})", {}},
    };
    const QString path = input("payload");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.script = [&c](const SeenRequest &, QHttpServerResponder &responder) {
            responder.write(c.body, c.contentType, c.status);
        };
        const auto outcome = awaitTask(transfer.uploadFile(QStringLiteral("a b.txt"), 1000, QStringLiteral("file"),
                                                           QStringLiteral(" text/plain "), path));
        if (c.error.isEmpty()) {
            ASSERT_TRUE(outcome.ok()) << outcome.errorText().toStdString();
            EXPECT_EQ(outcome.value->mediaId, QStringLiteral("m-1"));
        } else if (c.error == QStringLiteral("*")) {
            ASSERT_TRUE(outcome.mediaError());
            EXPECT_EQ(outcome.mediaError()->kind(), ErrorKind::format);
        } else {
            EXPECT_EQ(outcome.errorText(), c.error);
        }
    }
    // What the server saw of the last upload: the raw file, the headers and the query.
    const SeenRequest &seen = server.requests.last();
    EXPECT_EQ(seen.method, QByteArray("POST"));
    // SeenRequest keeps the path without the query, so only the endpoint is compared here.
    EXPECT_EQ(seen.path, QStringLiteral("/media/upload"));
    EXPECT_EQ(seen.body, QByteArray("payload"));
    EXPECT_EQ(seen.header("authorization"), QByteArray("Bearer tok"));
    // The type was passed with blanks around it and must arrive trimmed.
    EXPECT_EQ(seen.header("content-type"), QByteArray("text/plain"));
    // "payload" is 7 bytes long; the length is announced, so the server knows how much to expect.
    EXPECT_EQ(seen.header("content-length"), QByteArray("7"));
}

TEST_F(MediaTransferOddServerTest, AFullAnswerToARangeRequestRewritesThePartialFile)
{
    const QByteArray bytes = randomBytes(3000, 8);
    // Ignores the range and sends the whole content with 200, as HTTP allows a server to do.
    server.script = [&bytes](const SeenRequest &, QHttpServerResponder &responder) {
        responder.write(bytes, "application/octet-stream", Status::Ok);
    };
    QDir().mkpath(QFileInfo(target()).absolutePath());
    {
        QFile part(target() + QStringLiteral(".part"));
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        part.write(QByteArray(1000, 'q'));
    }
    ASSERT_TRUE(awaitTask(transfer.downloadToFile(QStringLiteral("m"), target())).ok());
    // Appending would give 4000 bytes that begin with 1000 times "q". A 200 answer therefore has
    // to truncate the partial file, and the single request shows that its body is used directly
    // instead of being fetched again.
    EXPECT_EQ(readFile(target()), bytes);
    EXPECT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests[0].header("range"), QByteArray("bytes=1000-"));
}

TEST_F(MediaTransferOddServerTest, ARangeThatDoesNotContinueThePartialFileIsNotAppended)
{
    const QByteArray bytes = randomBytes(3000, 9);
    // Answers a range request with bytes from the wrong place; a request without one gets all.
    server.script = [&bytes](const SeenRequest &seen, QHttpServerResponder &responder) {
        if (seen.hasHeader("range")) {
            // The sizes are chosen to look right: 1000 bytes already there plus these 2000 make
            // exactly the stated total of 3000. A check of the final size alone would accept the
            // damaged file; only comparing the start in Content-Range, 0, with the requested 1000
            // reveals it.
            responder.write(bytes.mid(0, 2000),
                            {{"Content-Type", "application/octet-stream"}, {"Content-Range", "bytes 0-1999/3000"}},
                            Status::PartialContent);
        } else {
            responder.write(bytes, "application/octet-stream", Status::Ok);
        }
    };
    QDir().mkpath(QFileInfo(target()).absolutePath());
    {
        QFile part(target() + QStringLiteral(".part"));
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        part.write(bytes.left(1000));
    }
    const auto outcome = awaitTask(transfer.downloadToFile(QStringLiteral("m"), target()));
    ASSERT_TRUE(outcome.ok()) << outcome.errorText().toStdString();
    EXPECT_EQ(readFile(target()), bytes);
    // The first request asked for the range. The second, sent without one, fetched the whole
    // content after the mismatch.
    ASSERT_EQ(server.requests.size(), 2);
    EXPECT_FALSE(server.requests[1].hasHeader("range"));
}

TEST_F(MediaTransferOddServerTest, AnAnswerShorterThanTheStatedTotalStaysPartial)
{
    const QByteArray bytes = randomBytes(3000, 10);
    server.script = [&bytes](const SeenRequest &, QHttpServerResponder &responder) {
        // This range does continue the partial file, but stops early: 1000 bytes there and 1000
        // sent make 2000 of the stated 3000.
        responder.write(bytes.mid(1000, 1000),
                        {{"Content-Type", "application/octet-stream"}, {"Content-Range", "bytes 1000-1999/3000"}},
                        Status::PartialContent);
    };
    QDir().mkpath(QFileInfo(target()).absolutePath());
    {
        QFile part(target() + QStringLiteral(".part"));
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        part.write(bytes.left(1000));
    }
    const auto outcome = awaitTask(transfer.downloadToFile(QStringLiteral("m"), target()));
    EXPECT_EQ(outcome.errorText(), QStringLiteral("Размер скачанного файла не совпадает"));
    EXPECT_FALSE(QFileInfo::exists(target()));
    // The added bytes are correct as far as they go, so they are kept and a later download can
    // continue from 2000.
    EXPECT_EQ(readFile(target() + QStringLiteral(".part")), bytes.left(2000));
}

// However the cut falls, what arrived stays in the partial file and the error says the transfer
// broke. Qt reports a cut in the middle of a body sometimes as an error and sometimes as a normal
// end of the answer, depending on which it notices first; both must read the same.
TEST_F(MediaTransferOddServerTest, ACutConnectionIsANetworkErrorAndKeepsWhatArrived)
{
    // Large enough to reach the client in several reads, where Qt's two ways of ending the
    // reply compete; a short body arrives together with the close and is always an error.
    constexpr qsizetype kib = 1024;
    const QByteArray bytes = randomBytes(256 * kib, 12);
    struct Case {
        const char *name;
        qsizetype partBefore;  // bytes already in the partial file
        qsizetype sent;        // body bytes sent before the server closes; -1: no answer at all
    };
    // What decides is whether the announced bytes all arrived, not that the connection closed.
    // Rows whose two sizes add up to 256 KiB, such as 64 and 192, must succeed in spite of the
    // close. With 64 and 64 the partial file must hold 128 KiB afterwards. A sent size of 0 still
    // delivers the headers, while -1 closes without a single byte.
    const Case cases[] = {
        {"before any answer", 0, -1},
        {"right after the headers", 0, 0},
        {"in the body", 0, 100 * kib},
        {"in the body of a continued range", 64 * kib, 64 * kib},
        {"at the exact end", 0, 256 * kib},
        {"at the exact end of a continued range", 64 * kib, 192 * kib},
    };
    const QString part = target() + QStringLiteral(".part");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one target. A partial file left by the row before would turn the next
        // download into a range request and change the case.
        QFile::remove(target());
        QFile::remove(part);
        if (c.partBefore > 0) {
            QDir().mkpath(QFileInfo(part).absolutePath());
            QFile file(part);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes.left(c.partBefore));
        }
        server.script = [&bytes, &c](const SeenRequest &, QHttpServerResponder &responder) {
            if (c.sent >= 0) {
                const qsizetype start = c.partBefore;
                responder.writeStatusLine(start > 0 ? Status::PartialContent : Status::Ok);
                responder.writeHeader("Content-Type", "application/octet-stream");
                // Announces everything that remains, even if fewer bytes follow. This difference
                // is what lets the client recognize the cut.
                responder.writeHeader("Content-Length", QByteArray::number(bytes.size() - start));
                // The last position in Content-Range is inclusive, hence the size minus one. For a
                // start of 64 KiB the header reads "bytes 65536-262143/262144".
                if (start > 0)
                    responder.writeHeader("Content-Range", "bytes " + QByteArray::number(start) + "-" +
                                                               QByteArray::number(bytes.size() - 1) + "/" +
                                                               QByteArray::number(bytes.size()));
                responder.writeBody(bytes.constData() + start, c.sent);
            }
            // disconnectFromHost lets pending data go out before it closes, so the client gets all
            // the bytes written above and only then sees the end.
            responder.socket()->flush();
            responder.socket()->disconnectFromHost();
        };
        const auto outcome = awaitTask(transfer.downloadToFile(QStringLiteral("m"), target()));
        // For the row without an answer the sum is -1, which can't match the size, so it takes the
        // error branch like the other cuts.
        if (c.partBefore + c.sent == bytes.size()) {
            ASSERT_TRUE(outcome.ok()) << outcome.errorText().toStdString();
            EXPECT_EQ(readFile(target()), bytes);
            EXPECT_FALSE(QFileInfo::exists(part));
        } else {
            ASSERT_TRUE(outcome.mediaError());
            EXPECT_EQ(outcome.mediaError()->kind(), ErrorKind::network) << outcome.errorText().toStdString();
            EXPECT_FALSE(QFileInfo::exists(target()));
            // qMax turns the -1 into 0 bytes sent. Where nothing arrived the expected content is
            // empty, and readFile gives the same for an empty and for a missing partial file.
            EXPECT_EQ(readFile(part), bytes.left(c.partBefore + qMax<qsizetype>(c.sent, 0)));
        }
    }

    // The answer to an upload cut in its body is a broken transfer too, not a malformed answer.
    const QByteArray answer = R"({"mediaId":"m-1"})";
    server.script = [&answer](const SeenRequest &, QHttpServerResponder &responder) {
        responder.writeStatusLine(Status::Ok);
        responder.writeHeader("Content-Type", "application/json");
        responder.writeHeader("Content-Length", QByteArray::number(answer.size()));
        // Sends 5 of the 17 announced bytes. The fragment isn't valid JSON either, so the broken
        // transfer has to be noticed before the body is parsed, or the error would be of the
        // format kind.
        responder.writeBody(answer.constData(), 5);
        responder.socket()->flush();
        responder.socket()->disconnectFromHost();
    };
    const auto up = awaitTask(transfer.uploadFile(QStringLiteral("n"), 100, QStringLiteral("file"), QString(), input("x")));
    ASSERT_TRUE(up.mediaError());
    EXPECT_EQ(up.mediaError()->kind(), ErrorKind::network) << up.errorText().toStdString();
}

// A file may not grow past the bound its caller gives, whatever the server announces or sends:
// the download fails as soon as that is known, and nothing of it stays to be resumed.
TEST_F(MediaTransferOddServerTest, ADownloadStopsAtItsBoundAndLeavesNoPartialFile)
{
    constexpr qsizetype kib = 1024;
    const QByteArray bytes = randomBytes(256 * kib, 13);
    struct Case {
        const char *name;
        qint64 bound;
        qsizetype partBefore;  // bytes already in the partial file
        bool announceLength;   // Content-Length (and Content-Range for a range) in the head
        bool completes;
    };
    // A size equal to the bound is allowed. In the first and third rows the head already tells the
    // total, 256 KiB against 100 bytes or 10 KiB; in the second only counting the received bytes
    // can show it. The fourth row has a partial file of 300 KiB, more than the bound, which must
    // be thrown away before a fresh download of 256 KiB fits exactly.
    const Case cases[] = {
        {"a length announced past the bound", 100, 0, true, false},
        {"a body without a length that runs past the bound", 1000, 0, false, false},
        {"a continued range whose total is past the bound", 10 * kib, 4 * kib, true, false},
        {"a partial file already past the bound starts over and fits", 256 * kib, 300 * kib, true, true},
        {"a file exactly as long as the bound", 256 * kib, 0, true, true},
        {"a body without a length that fits the bound", 256 * kib, 0, false, true},
    };
    const QString part = target() + QStringLiteral(".part");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(target());
        QFile::remove(part);
        if (c.partBefore > 0) {
            QDir().mkpath(QFileInfo(part).absolutePath());
            QFile file(part);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // Filler that doesn't match the media, so a download that wrongly kept any of it would
            // fail the content comparison.
            file.write(QByteArray(c.partBefore, 'p'));
        }
        // The requests of earlier rows are dropped, so the check of the last request below
        // concerns this row.
        server.requests.clear();
        server.script = [&bytes](const SeenRequest &seen, QHttpServerResponder &responder) {
            qsizetype start = 0;
            const QByteArray range = seen.header("range");
            // Takes the digits between "bytes=" and the dash. In "bytes=4096-" the dash is at
            // index 10, so 4 characters are read from index 6.
            if (range.startsWith("bytes="))
                start = range.mid(6, range.indexOf('-') - 6).toLongLong();
            // A start at or past the end falls back to the whole content with 200; this server
            // doesn't refuse such a range.
            start = start < bytes.size() ? start : 0;
            responder.writeStatusLine(start > 0 ? Status::PartialContent : Status::Ok);
            responder.writeHeader("Content-Type", "application/octet-stream");
            responder.writeHeader("Content-Length", QByteArray::number(bytes.size() - start));
            if (start > 0)
                responder.writeHeader("Content-Range", "bytes " + QByteArray::number(start) + "-" +
                                                           QByteArray::number(bytes.size() - 1) + "/" +
                                                           QByteArray::number(bytes.size()));
            responder.writeBody(bytes.constData() + start, bytes.size() - start);
        };
        // Replaces the script set above. Both rows that take this path begin without a partial
        // file, so the range can be ignored.
        if (!c.announceLength) {
            // A close-delimited body: the head says nothing of its length.
            server.script = [&bytes](const SeenRequest &, QHttpServerResponder &responder) {
                responder.writeStatusLine(Status::Ok);
                responder.writeHeader("Content-Type", "application/octet-stream");
                responder.writeHeader("Connection", "close");
                // The body is written straight to the socket here, so the blank line that ends the
                // headers has to be written by hand.
                responder.socket()->write("\r\n");
                responder.socket()->write(bytes);
                responder.socket()->flush();
                responder.socket()->disconnectFromHost();
            };
        }
        const auto outcome = awaitTask(transfer.downloadToFile(QStringLiteral("m"), target(), c.bound));
        if (c.completes) {
            ASSERT_TRUE(outcome.ok()) << outcome.errorText().toStdString();
            EXPECT_EQ(readFile(target()), bytes);
            // Also holds for the row with the oversized partial file: its final request had to ask
            // for the whole content.
            EXPECT_FALSE(server.requests.last().hasHeader("range"));
        } else {
            ASSERT_TRUE(outcome.mediaError());
            EXPECT_EQ(outcome.mediaError()->kind(), ErrorKind::format);
            EXPECT_EQ(outcome.errorText(), QStringLiteral("Файл больше заявленного размера"));
            EXPECT_FALSE(QFileInfo::exists(target()));
        }
        // Success and a broken bound both end without a partial file. This differs from a cut
        // connection, where the file is kept: resuming a file that is too long could never
        // succeed.
        EXPECT_FALSE(QFileInfo::exists(part));
    }
}

TEST_F(MediaTransferOddServerTest, DownloadErrorsCarryTheBodyOrTheStatus)
{
    struct Case {
        Status status;
        QByteArray body;
        QString error;
    };
    // A download error uses the plain text of the body. If that is blank, the general text with
    // the status code takes its place. 204 is a success status in HTTP but brings no file, so it
    // has to be reported as an error and must not leave an empty target.
    const Case cases[] = {
        {Status::Forbidden, "Доступ запрещён", QStringLiteral("Доступ запрещён")},
        {Status::InternalServerError, "   \n", QStringLiteral("Ошибка скачивания (500)")},
        {Status::NoContent, "", QStringLiteral("Ошибка скачивания (204)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        server.script = [&c](const SeenRequest &, QHttpServerResponder &responder) {
            responder.write(c.body, "text/plain", c.status);
        };
        const auto outcome = awaitTask(transfer.downloadToFile(QStringLiteral("m"), target()));
        EXPECT_EQ(outcome.errorText(), c.error);
        EXPECT_EQ(outcome.mediaError()->httpStatus(), static_cast<int>(c.status));
        EXPECT_FALSE(QFileInfo::exists(target()));
    }
}

TEST_F(MediaTransferOddServerTest, TheTokenDoesNotFollowARedirectElsewhere)
{
    // A second server on a port of its own, which makes it a different origin from the one the
    // token was configured for.
    ScriptedHttpServer elsewhere;
    elsewhere.script = [](const SeenRequest &, QHttpServerResponder &responder) {
        responder.write(QByteArray("stolen"), "text/plain", Status::Ok);
    };
    const QByteArray location = "http://127.0.0.1:" + QByteArray::number(elsewhere.port()) + "/media/m";
    server.script = [&location](const SeenRequest &, QHttpServerResponder &responder) {
        responder.write(QByteArray(), {{"Location", location}}, Status::Found);
    };
    const auto outcome = awaitTask(transfer.downloadToFile(QStringLiteral("m"), target()));
    // The test leaves open whether the redirect is followed. It requires that the transfer fails,
    // that no target appears, and that any request reaching the second server comes without the
    // authorization header.
    EXPECT_FALSE(outcome.ok());
    EXPECT_FALSE(QFileInfo::exists(target()));
    for (const SeenRequest &seen : elsewhere.requests)
        EXPECT_FALSE(seen.hasHeader("authorization"));

    // The same rule for uploads, which carry the token in the same header. The list of the second
    // server still includes what the download may have caused.
    const auto up = awaitTask(transfer.uploadFile(QStringLiteral("n"), 100, QStringLiteral("file"), QString(), input("x")));
    EXPECT_FALSE(up.ok());
    for (const SeenRequest &seen : elsewhere.requests)
        EXPECT_FALSE(seen.hasHeader("authorization"));
}

TEST_F(MediaTransferOddServerTest, ARefusedConnectionIsANetworkError)
{
    // The temporary server is destroyed when the lambda returns. Its port was just in use and has
    // no listener any more, so connecting to it is refused.
    const quint16 closedPort = [] {
        ScriptedHttpServer temporary;
        return temporary.port();
    }();
    // Points the service away from the fixture's own server, which keeps running but isn't used in
    // this test.
    transfer.configure(closedPort, QStringLiteral("tok"), QStringLiteral("ws://127.0.0.1:9/ws"));
    const auto down = awaitTask(transfer.downloadToFile(QStringLiteral("m"), target()));
    ASSERT_TRUE(down.mediaError());
    EXPECT_EQ(down.mediaError()->kind(), ErrorKind::network);
    const auto up = awaitTask(transfer.uploadFile(QStringLiteral("n"), 100, QStringLiteral("file"), QString(), input("x")));
    ASSERT_TRUE(up.mediaError());
    EXPECT_EQ(up.mediaError()->kind(), ErrorKind::network);
}

}  // namespace
