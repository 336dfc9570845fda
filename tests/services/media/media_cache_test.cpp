/*
 * Tests how media of chat messages gets its file name, is found, downloaded, decrypted and kept in
 * the cache folder. The naming and lookup tests feed hand-made message maps to the service, mostly
 * through its static functions. The fixture tests run a development server in the same process,
 * upload bytes to it and cache them back; they judge the result by the returned map, the files in
 * the cache folder and the server's count of downloads. Other servers stand in where a body must
 * be held back or must not end. A transfer service has to be configured with port, token and
 * address before it can fetch anything.
 */
#include <gtest/gtest.h>

#include "base/clock.h"
#include "core/server.h"
#include "features/media_store.h"
#include "platform/known_folders.h"
#include "services/media/media_await.h"
#include "services/media/media_cache_service.h"
#include "base/errors.h"
#include "services/media/media_transfer_service.h"
#include "support/devserver_fixture.h"
#include "support/endless_http_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>

using quelto::ErrorKind;
using quelto::FixedKnownFolders;
using quelto::ManualClock;
using quelto::MediaCacheService;
using quelto::MediaTransferService;
using quelto::test::awaitTask;
using quelto::test::waitUntil;
using quelto::test::Running;

namespace {

// Makes test content that repeats from run to run: the same seed gives the same bytes. Each byte
// takes the low 8 bits of one generated number, so the array can start uninitialised.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = static_cast<char>(generator.generate() & 0xff);
    return bytes;
}

// A missing file and an empty one both give an empty array, so a comparison with non-empty content
// also proves that the file exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates missing parent folders and replaces any earlier content. The file is closed when the
// function returns, so the bytes can be read at once by the code under test.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Leaves only this helper; the calling test goes on, with the failure recorded.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Has the shape of encryption data but carries no key, so it serves tests of names, lookups and
// limits, where nothing is decrypted.
const QVariantMap someMetadata{{"version", 1}, {"algorithm", "AES-256-GCM"}};

// An id comes from the message and ends up in a file name, so it must not be able to name another
// folder. A run of characters other than ASCII letters, digits, dot and hyphen becomes one
// underscore.
TEST(MediaCacheNames, HostileIdsStayOneNameInsideTheFolder)
{
    struct Case {
        // A QVariant, because an id may also arrive as a number: 12345 has to give the same name
        // as its text would.
        QVariant mediaId;
        const char *expected;  // safe id + extension (".bin": no file name, MIME or type given)
    };
    const Case cases[] = {
        {"abc123", "abc123.bin"},
        {"a/b c", "a_b_c.bin"},
        {"a / \\ b", "a_b.bin"},
        {"../../etc/passwd", ".._.._etc_passwd.bin"},
        {"..", "...bin"},
        {".", "..bin"},
        {"/", "_.bin"},
        {"\\\\server\\share\\x", "_server_share_x.bin"},
        {"C:\\Windows\\win.ini", "C_Windows_win.ini.bin"},
        {"a%2Fb", "a_2Fb.bin"},
        {"фото", "_.bin"},
        {QString::fromUtf8("a\0b\nc", 5), "a_b_c.bin"},
        {"id\twith\rcontrols", "id_with_controls.bin"},
        {"__a__b__", "_a_b_.bin"},
        {"-.-_", "-.-_.bin"},
        {"  padded  ", "padded.bin"},
        {12345, "12345.bin"},
    };
    // The services are built from the objects declared before them. Locals are destroyed in
    // reverse, so the cache goes first and the folder on disk last.
    QTemporaryDir dir;
    FixedKnownFolders folders(dir.path());
    ManualClock clock;
    MediaTransferService transfer(folders, clock);
    MediaCacheService cache(transfer, folders, clock);
    const QString folder = cache.cacheFolder();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mediaId.toString().toStdString());
        const QVariantMap message{{"mediaId", c.mediaId}};
        // The second argument is the time used when a message has no id. None of these ids is
        // blank, so the 1 must not turn up in a name.
        EXPECT_EQ(MediaCacheService::cacheFileName(message, 1), QString::fromUtf8(c.expected));
        const QString path = cache.cacheFilePath(message);
        // A separator left in the name would move the parent to a subfolder or out of the cache
        // folder, which this comparison of parents would show.
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(folder).absoluteFilePath());
        EXPECT_EQ(QFileInfo(path).fileName(), QString::fromUtf8(c.expected));
    }
    EXPECT_EQ(folder, QDir(folders.applicationSupport()).filePath(QStringLiteral("velmora_media_cache")));
    // Nothing has been cached in this test, yet the folder must exist, so writers can count on it.
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

// The three sources in turn: a blank mediaId passes to the trimmed message id, and an empty id
// passes to the time given as the second argument.
TEST(MediaCacheNames, IdFallsBackToTheMessageIdThenTheClock)
{
    EXPECT_EQ(MediaCacheService::cacheFileName({{"mediaId", "  "}, {"id", " 1734000000000000 "}}, 7),
              QStringLiteral("1734000000000000.bin"));
    EXPECT_EQ(MediaCacheService::cacheFileName({{"id", ""}}, 1700000000000001), QStringLiteral("1700000000000001.bin"));
    // The mark ".e2ee-clear" goes between id and extension. existingLocalPath later recognises a
    // decrypted copy by it, so the two must agree on the spelling.
    EXPECT_EQ(MediaCacheService::cacheFileName({{"mediaId", "x"}, {"e2eeMedia", someMetadata}, {"fileName", "P.JPEG"}}, 0),
              QStringLiteral("x.e2ee-clear.jpeg"));
    // An empty encryption map is no encryption.
    EXPECT_EQ(MediaCacheService::cacheFileName({{"mediaId", "x"}, {"e2eeMedia", QVariantMap()}}, 0),
              QStringLiteral("x.bin"));
}

// Covers the three steps for choosing an extension: a usable suffix of the file name, then the
// MIME type, then the kind of message, with ".bin" when none of them helps.
TEST(MediaCacheNames, ExtensionComesFromTheNameThenTheMimeTypeThenTheKind)
{
    struct Case {
        QVariantMap message;
        const char *extension;
    };
    // A suffix of eight letters is kept, while one of nine is passed over, as are an empty one and
    // one with a hyphen. The MIME type audio/mp4 doesn't settle the matter alone: with a voice
    // message it gives .m4a, with a video .mp4. Upper case makes no difference in any of the three
    // fields.
    const Case cases[] = {
        {{{"fileName", "Photo.JPEG"}}, ".jpeg"},
        {{{"fileName", " report.final.PDF "}}, ".pdf"},
        {{{"fileName", "archive.abcdefgh"}}, ".abcdefgh"},
        {{{"fileName", "archive.abcdefghi"}, {"mimeType", "application/pdf"}}, ".pdf"},
        {{{"fileName", "trailing."}, {"mimeType", "image/png"}}, ".png"},
        {{{"fileName", "weird.j-g"}, {"messageType", "image"}}, ".jpg"},
        {{{"fileName", "noext"}, {"mimeType", "image/webp"}}, ".webp"},
        {{{"fileName", "../../x.sh/"}, {"messageType", "file"}}, ".bin"},
        {{{"mimeType", "IMAGE/JPEG"}}, ".jpg"},
        {{{"mimeType", "image/gif"}}, ".gif"},
        {{{"mimeType", "audio/wav"}}, ".wav"},
        {{{"mimeType", "audio/ogg"}}, ".ogg"},
        {{{"mimeType", "video/webm"}}, ".webm"},
        {{{"mimeType", "video/quicktime"}}, ".mov"},
        {{{"voiceMimeType", "audio/mp4"}, {"messageType", "voice"}}, ".m4a"},
        {{{"mimeType", "audio/mp4"}, {"messageType", "video"}}, ".mp4"},
        {{{"mimeType", "audio/mpeg"}}, ".mp3"},
        {{{"mimeType", "text/plain"}}, ".txt"},
        // An empty mimeType does not fall back to voiceMimeType.
        {{{"mimeType", ""}, {"voiceMimeType", "audio/ogg"}, {"messageType", "voice"}}, ".m4a"},
        {{{"messageType", "Image"}}, ".jpg"},
        {{{"messageType", "video"}}, ".mp4"},
        {{{"messageType", "voice"}}, ".m4a"},
        {{{"messageType", "file"}}, ".bin"},
        {{}, ".bin"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(MediaCacheService::extensionFor(c.message), QString::fromUtf8(c.extension));
    }
}

// Message fields may be blank, padded or of the wrong type, and the lookups have to turn such
// values into "none" rather than hand them on.
TEST(MediaCacheLookups, RecordsAreReadAsTheyAreStored)
{
    EXPECT_EQ(MediaCacheService::mediaId({{"mediaId", " m1 "}}).value_or(""), QStringLiteral("m1"));
    EXPECT_FALSE(MediaCacheService::mediaId({{"mediaId", "   "}}).has_value());
    EXPECT_FALSE(MediaCacheService::hasRemoteMedia({}));
    // A blank mediaData doesn't hide voiceData, whereas in the next line, where both hold
    // something, mediaData wins.
    EXPECT_EQ(MediaCacheService::embeddedData({{"mediaData", " "}, {"voiceData", " QUJD "}}), QStringLiteral("QUJD"));
    EXPECT_EQ(MediaCacheService::embeddedData({{"mediaData", "QQ=="}, {"voiceData", "QUJD"}}), QStringLiteral("QQ=="));
    EXPECT_FALSE(MediaCacheService::hasEmbeddedData({{"mediaData", ""}}));
    // Encryption data has to be a map; a text in its place counts as no metadata at all.
    EXPECT_FALSE(MediaCacheService::e2eeMediaMetadata({{"e2eeMedia", "text"}}).has_value());
    EXPECT_EQ(MediaCacheService::e2eeMediaMetadata({{"e2eeMedia", someMetadata}}).value_or(QVariantMap()), someMetadata);
    // The URL-safe alphabet without padding and, in the next line, the standard one with it must
    // give the same bytes. The characters _, - and 8 stand for 63, 62 and 60, whose bits join to
    // 0xff 0xef with two bits left over. The fallback "?" differs from the result, so a failed
    // decode can't pass.
    EXPECT_EQ(MediaCacheService::decodeBase64(QStringLiteral("_-8")).value_or("?"), QByteArray("\xff\xef", 2));
    EXPECT_EQ(MediaCacheService::decodeBase64(QStringLiteral("/+8=")).value_or("?"), QByteArray("\xff\xef", 2));
    EXPECT_FALSE(MediaCacheService::decodeBase64(QStringLiteral("no spaces allowed")).has_value());
    // Four characters are a valid length for base64, so the refusal has to come from the
    // characters themselves.
    EXPECT_FALSE(MediaCacheService::decodeBase64(QStringLiteral("ÿÿÿÿ")).has_value());
}

// Gives each test its own temporary folder, server and pair of services. The user is bob, and
// downloads are counted by the server from zero.
class MediaCacheTest : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration, so the folder path, clock and
    // server exist before the services that use them. Moving a member below can break this.
    MediaCacheTest() : folders(dir.path()), transfer(folders, clock), cache(transfer, folders, clock)
    {
        // The token must be issued by the same server that the service is then configured for,
        // because the server holds the list of tokens.
        token = dev.server().state<devserver::MediaTokens>().issue(QStringLiteral("bob"));
        transfer.configure(dev.server().mediaPort(), token, dev.url());
    }
    // Gives a reference to the state of the running server, so a test can read its counters and
    // also change stored bytes.
    devserver::MediaStore &store() { return dev.server().state<devserver::MediaStore>(); }
    // Uploads the bytes unencrypted as bob and returns the id the server gave them, or an empty
    // string after a recorded failure. The upload file lies outside the cache folder and so
    // doesn't show in cacheEntries(). It is overwritten by each call, which is fine because the
    // previous upload has ended by then.
    QString putOnServer(const QByteArray &bytes)
    {
        const QString path = QDir(dir.path()).filePath(QStringLiteral("upload.bin"));
        writeFile(path, bytes);
        const auto outcome = awaitTask(transfer.uploadFile(QStringLiteral("f"), 1 << 30, QStringLiteral("file"),
                                                           QStringLiteral("application/octet-stream"), path));
        EXPECT_TRUE(outcome.ok()) << outcome.errorText().toStdString();
        return outcome.value ? outcome.value->mediaId : QString();
    }
    // Hidden files are listed too, so an empty result shows that no partial or temporary file
    // stayed behind either. Sorting by name makes comparisons with a fixed list stable.
    QStringList cacheEntries() const
    {
        return QDir(cache.cacheFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    // Declared first and so destroyed last: the folder is deleted after the services and the
    // server have gone.
    QTemporaryDir dir;
    FixedKnownFolders folders;
    ManualClock clock;
    quelto::test::InProcessDevServer dev;
    MediaTransferService transfer;
    MediaCacheService cache;
    QString token;
};

// Goes through the conditions a path in localMediaPath must meet before it is used in place of a
// download.
TEST_F(MediaCacheTest, UsableLocalFileMustExistHaveContentAndBeClearForEncryptedMedia)
{
    const QString good = QDir(dir.path()).filePath(QStringLiteral("a.jpg"));
    const QString clear = QDir(dir.path()).filePath(QStringLiteral("a.e2ee-clear.jpg"));
    const QString empty = QDir(dir.path()).filePath(QStringLiteral("empty.jpg"));
    writeFile(good, "data");
    writeFile(clear, "data");
    writeFile(empty, "");
    // The padded path is accepted and comes back trimmed.
    EXPECT_EQ(MediaCacheService::existingLocalPath({{"localMediaPath", " " + good + " "}}).value_or(""), good);
    // A file of zero length, a path that doesn't exist and a folder are each treated as if no path
    // had been given.
    EXPECT_FALSE(MediaCacheService::existingLocalPath({{"localMediaPath", empty}}).has_value());
    EXPECT_FALSE(MediaCacheService::existingLocalPath({{"localMediaPath", good + "x"}}).has_value());
    EXPECT_FALSE(MediaCacheService::existingLocalPath({{"localMediaPath", dir.path()}}).has_value());
    // An encrypted message's file counts only as its decrypted copy.
    EXPECT_FALSE(MediaCacheService::existingLocalPath({{"localMediaPath", good}, {"e2eeMedia", someMetadata}}).has_value());
    // Both files hold the same bytes, so the ".e2ee-clear" in the name is what makes this one
    // acceptable and the plain one not.
    EXPECT_EQ(MediaCacheService::existingLocalPath({{"localMediaPath", clear}, {"e2eeMedia", someMetadata}}).value_or(""),
              clear);
}

// Follows media carried inside a message as base64: it is written to a cache file, and the
// returned map has the path in place of the data.
TEST_F(MediaCacheTest, EmbeddedMediaMovesIntoTheCache)
{
    const QByteArray audio = randomBytes(3000, 1);
    const QVariantMap message{{"id", "m1"}, {"messageType", "voice"}, {"voiceMimeType", "audio/mp4"},
                              {"voiceData", QString::fromLatin1(audio.toBase64())}, {"text", "🎙️"}};
    const auto outcome = awaitTask(cache.cacheEmbeddedMedia(message));
    ASSERT_TRUE(outcome.ok()) << outcome.errorText().toStdString();
    const QVariantMap &result = *outcome.value;
    const QString path = result.value("localMediaPath").toString();
    // Without a mediaId the message id names the file, and the voice type with audio/mp4 gives
    // .m4a.
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("m1.m4a"));
    EXPECT_EQ(readFile(path), audio);
    EXPECT_FALSE(result.contains("voiceData"));
    EXPECT_FALSE(result.contains("mediaData"));
    EXPECT_EQ(result.value("text"), message.value("text"));
    EXPECT_TRUE(message.contains("voiceData"));  // the caller's map is untouched

    // A cache file that is already there is reused as it is.
    writeFile(path, "kept");
    // The file now holds other bytes than the message. Had the data been decoded and written
    // again, "kept" would be gone.
    const auto again = awaitTask(cache.cacheEmbeddedMedia(message));
    EXPECT_EQ(again.value->value("localMediaPath").toString(), path);
    EXPECT_EQ(readFile(path), QByteArray("kept"));

    // A usable local file wins over the embedded data; the embedded copy is still dropped.
    const QString local = QDir(dir.path()).filePath(QStringLiteral("mine.m4a"));
    writeFile(local, "local");
    QVariantMap withLocal = message;
    withLocal["localMediaPath"] = local;
    withLocal["mediaData"] = "QUJD";
    // This map holds a local path and both kinds of embedded data, so the result shows which of
    // them is preferred.
    const auto kept = awaitTask(cache.cacheEmbeddedMedia(withLocal));
    EXPECT_EQ(kept.value->value("localMediaPath").toString(), local);
    EXPECT_FALSE(kept.value->contains("mediaData"));
}

// Two different outcomes: a message without media comes back unchanged and without error, while
// data that can't be decoded ends in a format error.
TEST_F(MediaCacheTest, EmbeddedMediaThatIsNothingOrBrokenIsNotCached)
{
    const QVariantMap nothing{{"id", "n1"}, {"text", "hi"}};
    EXPECT_EQ(*awaitTask(cache.cacheEmbeddedMedia(nothing)).value, nothing);

    // Apart from the forbidden characters of the first, the texts break the rules on length and
    // padding: padding after a complete group, padding in the middle, and lengths of 1 and 5. A
    // single left-over character carries 6 bits and can't make a byte.
    for (const char *broken : {"not base64!", "QUJD====", "QU=JD", "A", "QUJDA"}) {
        SCOPED_TRACE(broken);
        const auto outcome = awaitTask(cache.cacheEmbeddedMedia({{"id", "n3"}, {"mediaData", broken}}));
        ASSERT_TRUE(outcome.mediaError());
        EXPECT_EQ(outcome.mediaError()->kind(), ErrorKind::format);
    }
    // Decoding must succeed before a file is created; otherwise a broken message would leave an
    // empty file under its name.
    EXPECT_TRUE(cacheEntries().isEmpty());
}

// The usual course of a download, checked by the server's counter: a lookup finds nothing, the
// first call fetches, and later calls are served from disk.
TEST_F(MediaCacheTest, RemoteMediaIsDownloadedOnceAndThenFoundInTheCache)
{
    const QByteArray bytes = randomBytes(50000, 2);
    const QString id = putOnServer(bytes);
    const QVariantMap message{{"id", "msg"}, {"mediaId", id}, {"fileName", "clip.mp4"}, {"messageType", "video"}};
    // Two levels of optional: the outer one is the value of the finished task, the inner one the
    // path, which is missing here. A cache miss is thus no error.
    EXPECT_FALSE(awaitTask(cache.findCachedRemotePath(message)).value->has_value());

    const auto outcome = awaitTask(cache.cacheRemoteMedia(message));
    ASSERT_TRUE(outcome.ok()) << outcome.errorText().toStdString();
    const QString path = outcome.value->value("localMediaPath").toString();
    EXPECT_EQ(path, cache.cacheFilePath(message));
    EXPECT_EQ(readFile(path), bytes);
    // One file and no other, so the name used while downloading is gone once the file is complete.
    EXPECT_EQ(cacheEntries(), QStringList{QFileInfo(path).fileName()});
    EXPECT_EQ(awaitTask(cache.findCachedRemotePath(message)).value->value_or(""), path);

    ASSERT_TRUE(awaitTask(cache.cacheRemoteMedia(message)).ok());
    EXPECT_EQ(store().downloadsReceived, 1);
}

// Shows how many bytes a download may bring. An announced size is the limit, and without a usable
// one the kind of message sets it.
TEST(MediaCacheLookups, ADownloadIsBoundByTheAnnouncedSizeElseByItsType)
{
    constexpr qint64 mib = 1024 * 1024;
    // Encrypted media is 16 bytes longer than its content, so an announced 100 allows 116. Zero, a
    // negative number and text that is no number count as not announced, which gives 1024 MiB for
    // a video and 20 MiB for a voice message. A size sent as the text "2048" is accepted.
    const struct {
        const char *name;
        QVariantMap message;
        qint64 limit;
    } cases[] = {
        {"announced size", {{"messageType", "image"}, {"fileSize", 100}}, 100},
        {"announced size as text", {{"messageType", "file"}, {"fileSize", "2048"}}, 2048},
        {"encrypted: the tag on top", {{"fileSize", 100}, {"e2eeMedia", someMetadata}}, 116},
        {"image without a size", {{"messageType", " Image "}}, 100 * mib},
        {"video with size 0", {{"messageType", "video"}, {"fileSize", 0}}, 1024 * mib},
        {"voice with a negative size", {{"messageType", "voice"}, {"fileSize", -5}}, 20 * mib},
        {"file with a size that is no number", {{"messageType", "file"}, {"fileSize", "big"}}, 512 * mib},
        {"no type", {}, 512 * mib},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MediaCacheService::downloadLimit(c.message), c.limit) << c.name;
}

// The server holds 200000 bytes, but the message promises 100. The download has to end with an
// error and must not keep the first part as if it were the picture.
TEST_F(MediaCacheTest, MediaLongerThanItsMessageAnnouncedIsNotCached)
{
    const QByteArray bytes = randomBytes(200000, 21);
    const QString id = putOnServer(bytes);
    const QVariantMap announced{{"id", "g1"}, {"mediaId", id}, {"fileName", "picture.png"}, {"messageType", "image"},
                                {"fileSize", 100}};
    const auto outcome = awaitTask(cache.cacheRemoteMedia(announced));
    ASSERT_TRUE(outcome.mediaError());
    EXPECT_EQ(outcome.mediaError()->kind(), ErrorKind::format);
    EXPECT_TRUE(cacheEntries().isEmpty()) << cacheEntries().join(", ").toStdString();

    // The same media announced at its real size arrives whole.
    QVariantMap honest = announced;
    // Id and file name are unchanged, so this also shows that the earlier failure isn't remembered
    // for the file.
    honest["fileSize"] = qint64(bytes.size());
    const auto whole = awaitTask(cache.cacheRemoteMedia(honest));
    ASSERT_TRUE(whole.ok()) << whole.errorText().toStdString();
    EXPECT_EQ(readFile(whole.value->value("localMediaPath").toString()), bytes);
}

// The announced size is 2 to the power of 40 bytes, or 1 TiB, while a file without a size is
// allowed 512 MiB. Such a message is refused before any request goes out.
TEST_F(MediaCacheTest, ASizeNoMessageOfItsKindCanHaveFetchesNothingAndDropsWhatWasLeft)
{
    const QString id = putOnServer(randomBytes(4096, 7));
    const QVariantMap impossible{{"id", "t1"}, {"mediaId", id}, {"fileName", "huge.bin"}, {"messageType", "file"},
                                 {"fileSize", qint64(1) << 40}};
    // What an earlier attempt left of it, which used to be fetched again at every start.
    const QString part = cache.cacheFilePath(impossible) + ".part";
    // The partial file sits beside the final path, with ".part" added to the name. Even a refused
    // message has to clear it away.
    writeFile(part, randomBytes(1000, 8));
    const auto outcome = awaitTask(cache.cacheRemoteMedia(impossible));
    ASSERT_TRUE(outcome.mediaError());
    EXPECT_EQ(outcome.mediaError()->kind(), ErrorKind::format);
    EXPECT_FALSE(QFileInfo::exists(part));
    EXPECT_TRUE(cacheEntries().isEmpty()) << cacheEntries().join(", ").toStdString();
    // Zero requests separates this from the case of a body that is too long, which is found out
    // during the download.
    EXPECT_EQ(store().downloadsReceived, 0);
}

// Both messages have the same mediaId and file name and so the same cache path, but differ in id
// and text. The download may be shared; the returned maps may not.
TEST_F(MediaCacheTest, ConcurrentCallersShareOneDownloadAndEachGetsItsOwnRecord)
{
    const QByteArray bytes = randomBytes(80000, 3);
    const QString id = putOnServer(bytes);
    const QVariantMap first{{"id", "a"}, {"mediaId", id}, {"fileName", "x.png"}, {"text", "first"}};
    const QVariantMap second{{"id", "b"}, {"mediaId", id}, {"fileName", "x.png"}, {"text", "forwarded copy"}};
    Running<QVariantMap> one(cache.cacheRemoteMedia(first));
    // Tasks of QCoro start running when they are created, so the first call is already waiting for
    // the server when this one begins. Awaiting the first before creating the second would test
    // the cache instead.
    Running<QVariantMap> two(cache.cacheRemoteMedia(second));
    ASSERT_TRUE(one.wait().ok()) << one.outcome().errorText().toStdString();
    ASSERT_TRUE(two.wait().ok()) << two.outcome().errorText().toStdString();
    EXPECT_EQ(store().downloadsReceived, 1);
    EXPECT_EQ(one.outcome().value->value("id").toString(), QStringLiteral("a"));
    EXPECT_EQ(two.outcome().value->value("id").toString(), QStringLiteral("b"));
    EXPECT_EQ(two.outcome().value->value("text").toString(), QStringLiteral("forwarded copy"));
    EXPECT_EQ(one.outcome().value->value("localMediaPath"), two.outcome().value->value("localMediaPath"));
    EXPECT_EQ(readFile(one.outcome().value->value("localMediaPath").toString()), bytes);

    // After both finished, a new call finds the file and downloads nothing.
    ASSERT_TRUE(awaitTask(cache.cacheRemoteMedia(second)).ok());
    EXPECT_EQ(store().downloadsReceived, 1);

    // A shared failure reaches both callers.
    const QVariantMap missing{{"mediaId", "gone"}};
    Running<QVariantMap> three(cache.cacheRemoteMedia(missing));
    Running<QVariantMap> four(cache.cacheRemoteMedia(missing));
    EXPECT_EQ(three.wait().errorText(), QStringLiteral("media not found"));
    EXPECT_EQ(four.wait().errorText(), QStringLiteral("media not found"));
    // The counter goes from 1 to 2: the two callers that failed made one request between them, and
    // a request for unknown media is counted too.
    EXPECT_EQ(store().downloadsReceived, 2);
}

// The whole road: one client uploads an encrypted file, the other caches and opens it.
TEST_F(MediaCacheTest, EncryptedFileGoesFromOneClientToTheOtherAndOpensFromTheCache)
{
    QTemporaryDir aliceDir;
    FixedKnownFolders aliceFolders(aliceDir.path());
    // Alice gets a service and folder of her own, so the clear file can reach Bob's cache only by
    // way of the server.
    MediaTransferService alice(aliceFolders, clock);
    alice.configure(dev.server().mediaPort(), dev.server().state<devserver::MediaTokens>().issue(QStringLiteral("alice")),
                    dev.url());
    const QByteArray picture = randomBytes(700 * 1024, 4);
    const QString source = QDir(aliceDir.path()).filePath(QStringLiteral("holiday.jpg"));
    writeFile(source, picture);
    // The last argument asks for encryption. The result then carries e2eeMedia, which has to
    // travel in the message because Bob can't decrypt without it.
    const auto sent = awaitTask(alice.uploadFile(QStringLiteral("holiday.jpg"), 20971520, QStringLiteral("image"),
                                                 QStringLiteral("image/jpeg"), source, true));
    ASSERT_TRUE(sent.ok()) << sent.errorText().toStdString();
    // The encrypted message that carries it to Bob lets him fetch it.
    dev.server().state<devserver::MediaStore>().grantAllOf(QStringLiteral("alice"), QStringLiteral("bob"));

    // The record as it reaches the peer inside an encrypted message.
    const QVariantMap record{{"id", "1734000000000000"}, {"from", "alice"}, {"to", "bob"},
                             {"messageType", "image"},   {"mediaId", sent.value->mediaId},
                             {"fileName", "holiday.jpg"}, {"mimeType", "image/jpeg"},
                             {"fileSize", sent.value->size}, {"e2eeMedia", *sent.value->e2eeMedia}};
    // One call does the whole chain: download, check and decrypt, store the clear copy, and read
    // it back.
    const auto opened = awaitTask(cache.readBytes(record));
    ASSERT_TRUE(opened.ok());
    ASSERT_TRUE(opened.value->has_value());
    EXPECT_EQ(**opened.value, picture);

    const QString clearPath = cache.cacheFilePath(record);
    EXPECT_TRUE(clearPath.endsWith(QStringLiteral(".e2ee-clear.jpg")));
    EXPECT_EQ(cacheEntries(), QStringList{QFileInfo(clearPath).fileName()});  // no ".e2ee" left behind
    // The decrypted copy and its folder are the owner's only.
    EXPECT_EQ(QFileInfo(clearPath).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
              QFile::ReadOwner | QFile::WriteOwner);
    // The User flags describe the rights of the running process and can be set beside the Owner
    // flags, so they are masked out before comparing. The folder also needs the execute right,
    // without which its files can't be reached.
    EXPECT_EQ(QFileInfo(cache.cacheFolder()).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Caching the same record again must return the clear copy with a path that existingLocalPath
    // accepts, and the counter below must stay at 1.
    EXPECT_EQ(MediaCacheService::existingLocalPath(
                  awaitTask(cache.cacheRemoteMedia(record)).value.value_or(QVariantMap()))
                  .value_or(""),
              clearPath);
    EXPECT_EQ(store().downloadsReceived, 1);
}

// Changes the encrypted bytes on the server after a proper upload and expects the authentication
// of the cipher to notice.
TEST_F(MediaCacheTest, ATamperedEncryptedDownloadLeavesNothingBehind)
{
    const QString source = QDir(dir.path()).filePath(QStringLiteral("doc.pdf"));
    writeFile(source, randomBytes(4000, 5));
    const auto sent = awaitTask(transfer.uploadFile(QStringLiteral("doc.pdf"), 1 << 20, QStringLiteral("file"),
                                                    QStringLiteral("application/pdf"), source, true));
    ASSERT_TRUE(sent.ok());
    // Taken by reference, so that the change below alters what the server sends. Flipping one bit
    // leaves the length as it was, and a size check therefore can't be what catches it.
    QByteArray &blob = store().byId[sent.value->mediaId].bytes;
    blob[100] = static_cast<char>(blob[100] ^ 0x20);

    const QVariantMap record{{"mediaId", sent.value->mediaId}, {"fileName", "doc.pdf"},
                             {"e2eeMedia", *sent.value->e2eeMedia}};
    const auto outcome = awaitTask(cache.cacheRemoteMedia(record));
    ASSERT_TRUE(outcome.mediaError());
    EXPECT_EQ(outcome.mediaError()->kind(), ErrorKind::authentication);
    EXPECT_TRUE(cacheEntries().isEmpty());
    // Reading the bytes gives none rather than unauthenticated content.
    const auto bytes = awaitTask(cache.readBytes(record));
    // readBytes reports the failure as "no bytes" and not as an error, unlike cacheRemoteMedia
    // above, so callers of it have to test for an empty optional.
    ASSERT_TRUE(bytes.ok());
    EXPECT_FALSE(bytes.value->has_value());
}

// Goes through the sources in order of preference, with the download counter showing when the
// server was asked.
TEST_F(MediaCacheTest, ReadingBytesTakesTheFirstSourceThatWorks)
{
    const QByteArray remote = randomBytes(1000, 6);
    const QString id = putOnServer(remote);

    // Local file first.
    const QString local = QDir(dir.path()).filePath(QStringLiteral("l.bin"));
    writeFile(local, "local bytes");
    // The mediaId is valid and could be fetched, so the count of 0 proves that the local file was
    // taken first.
    EXPECT_EQ(awaitTask(cache.readBytes({{"localMediaPath", local}, {"mediaId", id}})).value->value_or(""),
              QByteArray("local bytes"));
    EXPECT_EQ(store().downloadsReceived, 0);

    // Then the server.
    EXPECT_EQ(awaitTask(cache.readBytes({{"mediaId", id}})).value->value_or(""), remote);
    EXPECT_EQ(store().downloadsReceived, 1);
    // Embedded data beside a media id is written out instead of downloading.
    EXPECT_EQ(awaitTask(cache.readBytes({{"mediaId", "other"}, {"mediaData", "QUJD"}})).value->value_or(""),
              QByteArray("ABC"));
    EXPECT_EQ(store().downloadsReceived, 1);

    // A failing download gives none.
    EXPECT_FALSE(awaitTask(cache.readBytes({{"mediaId", "unknown"}})).value->has_value());

    // Embedded data last, decoded without touching the cache.
    EXPECT_EQ(awaitTask(cache.readBytes({{"mediaData", "QUJD"}})).value->value_or(""), QByteArray("ABC"));
    // Data that can't be decoded gives none here, whereas cacheEmbeddedMedia ends with a format
    // error for it.
    EXPECT_FALSE(awaitTask(cache.readBytes({{"mediaData", "%%%"}})).value->has_value());
    EXPECT_FALSE(awaitTask(cache.readBytes({{"text", "no media"}})).value->has_value());

    // The synchronous read never downloads.
    const int downloads = store().downloadsReceived;
    // Being static, this function has no transfer service to fetch with. The counter was read anew
    // just before, because the failed request above raised it.
    EXPECT_FALSE(MediaCacheService::readBytesSync({{"mediaId", "never-fetched"}}).has_value());
    EXPECT_EQ(MediaCacheService::readBytesSync({{"localMediaPath", local}}).value_or(""), QByteArray("local bytes"));
    EXPECT_EQ(MediaCacheService::readBytesSync({{"voiceData", "QUJD"}}).value_or(""), QByteArray("ABC"));
    EXPECT_FALSE(MediaCacheService::readBytesSync({{"voiceData", "%%%"}}).has_value());
    EXPECT_EQ(store().downloadsReceived, downloads);
}

// Without a configuration the error of the transfer service must reach the caller with its text
// unchanged, as that is a message meant for the user.
TEST_F(MediaCacheTest, NotConfiguredIsPassedOnWithoutTouchingTheCache)
{
    transfer.clear();
    const QVariantMap record{{"mediaId", "m"}};
    EXPECT_EQ(awaitTask(cache.cacheRemoteMedia(record)).errorText(),
              QStringLiteral("Медиа-сервер не готов. Перезайдите в аккаунт."));
    EXPECT_FALSE(cache.remoteUrl(record).has_value());
    EXPECT_TRUE(cacheEntries().isEmpty());

    transfer.configure(dev.server().mediaPort(), token, dev.url());
    // Configuring again is enough to make the same cache service usable. The address is made of
    // the media port and the media id.
    EXPECT_EQ(cache.remoteUrl(record).value_or(""),
              QStringLiteral("http://127.0.0.1:%1/media/m").arg(dev.server().mediaPort()));
    // The message id isn't used as a substitute here, although it is for file names.
    EXPECT_FALSE(cache.remoteUrl({{"id", "x"}}).has_value());
}

// A page may close, and its media services go with it, while a download it asked for is still
// running: when the download ends, neither service is touched (under the sanitizers a touch is a
// use after free), the file still lands, and a caller that waited for it hears that the service
// is gone.
TEST(MediaCacheLifetime, ADownloadThatEndsAfterItsServicesAreGoneTouchesNeitherOfThem)
{
    QTemporaryDir dir;
    FixedKnownFolders folders(dir.path());
    ManualClock clock;
    // A media server that takes requests and answers them only when the test says so.
    QTcpServer held;
    // No port is given, so the system picks a free one and parallel test runs don't collide.
    ASSERT_TRUE(held.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> requests;
    // Keeps the connections open without answering, which holds the download at a point the test
    // can choose.
    QObject::connect(&held, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = held.nextPendingConnection())
            requests.append(socket);
    });
    auto transfer = std::make_unique<MediaTransferService>(folders, clock);
    transfer->configure(held.serverPort(), QStringLiteral("token"),
                        QStringLiteral("ws://127.0.0.1:%1/ws").arg(held.serverPort()));
    auto cache = std::make_unique<MediaCacheService>(*transfer, folders, clock);
    const QVariantMap message{{"id", "m1"}, {"mediaId", "held"}, {"fileName", "a.png"}};
    const QString target = cache->cacheFilePath(message);
    // The first call starts the request and the second joins it. Their order decides the outcome
    // checked at the end, where only the second loses its result.
    Running<QVariantMap> downloading(cache->cacheRemoteMedia(message));
    Running<QVariantMap> waiting(cache->cacheRemoteMedia(message));
    ASSERT_TRUE(quelto::test::waitUntil([&] { return !requests.isEmpty(); }));

    // The cache was built on the transfer service, so it is taken down first. Both go while the
    // request is still open.
    cache.reset();
    transfer.reset();
    // The announced length of 5 matches the body "hello", so the download counts as complete when
    // the connection closes.
    requests.first()->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 5\r\n"
                            "Connection: close\r\n\r\nhello");
    requests.first()->disconnectFromHost();

    // The caller that started the download still gets its path, and the waiting one ends with a
    // state error instead of hanging.
    ASSERT_TRUE(downloading.wait().ok()) << downloading.outcome().errorText().toStdString();
    EXPECT_EQ(downloading.outcome().value->value("localMediaPath").toString(), target);
    EXPECT_EQ(readFile(target), QByteArray("hello"));
    ASSERT_TRUE(waiting.wait().mediaError());
    EXPECT_EQ(waiting.outcome().mediaError()->kind(), ErrorKind::state);
}

}  // namespace


// Compares the limit for media the user asked for with the one for media fetched without being
// asked, where a cap applies on top.
TEST(MediaCacheLookups, ADownloadNobodyAskedForIsBoundByTheCapToo)
{
    FixedKnownFolders folders(QDir::tempPath());
    ManualClock clock;
    MediaTransferService transfer(folders, clock);
    // A cap of 1000 bytes keeps the numbers in the table small; none of the messages is
    // downloaded.
    const MediaCacheService cache(transfer, folders, clock, quelto::MediaCacheLimits{.unaskedDownloadCap = 1000});
    // Unasked, the limit is the smaller of the usual limit and the cap, plus 16 bytes when
    // encrypted: 1000 + 16 = 1016. Only a message that announces more than the cap waits to be
    // asked for; exactly 1000 doesn't, and a video without a size doesn't either, as its length
    // isn't known beforehand.
    const struct {
        const char *name;
        QVariantMap message;
        qint64 asked;
        qint64 unasked;
        bool waitsToBeAsked;
    } cases[] = {
        {"announced below the cap", {{"messageType", "video"}, {"fileSize", 100}}, 100, 100, false},
        {"announced at the cap", {{"messageType", "video"}, {"fileSize", 1000}}, 1000, 1000, false},
        {"announced above the cap", {{"messageType", "video"}, {"fileSize", 5000}}, 5000, 1000, true},
        {"a video announcing nothing", {{"messageType", "video"}}, 1024LL * 1024 * 1024, 1000, false},
        {"encrypted: the tag on top of the cap", {{"messageType", "image"}, {"e2eeMedia", someMetadata}},
         100LL * 1024 * 1024 + 16, 1016, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cache.downloadLimit(c.message, quelto::MediaFetch::asked), c.asked);
        EXPECT_EQ(cache.downloadLimit(c.message, quelto::MediaFetch::unasked), c.unasked);
        EXPECT_EQ(cache.waitsToBeAsked(c.message), c.waitsToBeAsked);
    }
}

// The message announces no size, so nothing can be refused beforehand and the cap has to act while
// the bytes arrive.
TEST_F(MediaCacheTest, AnEndlessBodyNobodyAskedForIsCutAtTheCapAndLeavesNothing)
{
    quelto::test::EndlessHttpServer endless;
    MediaTransferService endlessTransfer(folders, clock);
    endlessTransfer.configure(endless.port(), "token", "ws://127.0.0.1:" + QString::number(endless.port()));
    constexpr qint64 cap = 1024 * 1024;
    // Uses the same folders as the fixture's own cache, so cacheEntries() below also sees what
    // this service writes.
    MediaCacheService capped(endlessTransfer, folders, clock, quelto::MediaCacheLimits{.unaskedDownloadCap = cap});
    const QVariantMap video{{"id", "v1"}, {"mediaId", "endless"}, {"fileName", "clip.mp4"}, {"messageType", "video"}};

    const auto outcome = awaitTask(capped.cacheRemoteMedia(video, quelto::MediaFetch::unasked));
    ASSERT_TRUE(outcome.mediaError()) << "the download ended by itself";
    EXPECT_EQ(outcome.mediaError()->kind(), ErrorKind::format);
    // The client hung up: the body stopped, with no more sent than the cap and what the sockets
    // held on their way.
    ASSERT_TRUE(waitUntil([&] { return endless.hungUp == 1; }));
    EXPECT_LT(endless.sent, cap + 32 * 1024 * 1024);
    EXPECT_TRUE(cacheEntries().isEmpty()) << cacheEntries().join(", ").toStdString();
}

// The cap limits what is fetched unasked and must not stand in the way of the user. The content is
// three times the cap, 786432 bytes against 262144.
TEST_F(MediaCacheTest, TheUsersOwnDownloadOfALargeFileGoesPastTheCap)
{
    constexpr qint64 cap = 256 * 1024;
    MediaCacheService capped(transfer, folders, clock, quelto::MediaCacheLimits{.unaskedDownloadCap = cap});
    const QByteArray bytes = randomBytes(3 * cap, 31);
    const QString id = putOnServer(bytes);
    const QVariantMap announced{{"id", "l1"}, {"mediaId", id}, {"fileName", "long.mp4"}, {"messageType", "video"},
                                {"fileSize", qint64(bytes.size())}};

    // Announced above the cap: nothing is fetched unasked, not even asked for.
    const auto refused = awaitTask(capped.cacheRemoteMedia(announced, quelto::MediaFetch::unasked));
    ASSERT_TRUE(refused.mediaError());
    // The kind is state and not format: the media is in order and just has to be asked for, so a
    // caller can tell this from a broken download.
    EXPECT_EQ(refused.mediaError()->kind(), ErrorKind::state);
    EXPECT_EQ(store().downloadsReceived, 0);
    // Leaving out the second argument means that the user asked, so the cap doesn't apply.
    const auto asked = awaitTask(capped.cacheRemoteMedia(announced));
    ASSERT_TRUE(asked.ok()) << asked.errorText().toStdString();
    EXPECT_EQ(readFile(asked.value->value("localMediaPath").toString()), bytes);
    // Once it is in the cache, it is found for a bubble too.
    EXPECT_TRUE(awaitTask(capped.cacheRemoteMedia(announced, quelto::MediaFetch::unasked)).ok());
    EXPECT_EQ(store().downloadsReceived, 1);

    // Announcing nothing: the bubble's download is cut at the cap, and the user's, asked for
    // while that one runs, takes over and brings the whole file.
    const QVariantMap silent{{"id", "l2"}, {"mediaId", putOnServer(bytes)}, {"fileName", "quiet.mp4"}, {"messageType", "video"}};
    Running<QVariantMap> bubble(capped.cacheRemoteMedia(silent, quelto::MediaFetch::unasked));
    // Started while the capped download of the same file runs. Simply sharing it, as equal callers
    // do, would give the user its failure, so this call must end up with a download under its own
    // higher limit.
    Running<QVariantMap> user(capped.cacheRemoteMedia(silent));
    EXPECT_TRUE(bubble.wait().mediaError());
    ASSERT_TRUE(user.wait().ok()) << user.outcome().errorText().toStdString();
    EXPECT_EQ(readFile(user.outcome().value->value("localMediaPath").toString()), bytes);
}
