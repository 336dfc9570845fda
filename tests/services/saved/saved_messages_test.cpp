/*
 * Checks how a saved-messages service stores, copies, orders and removes items for each owner,
 * running it against a real box store in a temporary directory and an in-process server. A save
 * goes from the fixture through the service, which gets any media from a local path or by
 * download, copies it into the owner's folder and writes the item into the owner's list. Tests
 * then read back the list, the files on disk, the change counter and the signal. Time comes from a
 * manual clock, so ids, file names and save times can be predicted to the microsecond.
 */
#include <gtest/gtest.h>

#include "base/clock.h"
#include "core/server.h"
#include "features/media_store.h"
#include "platform/box/box.h"
#include "platform/box/box_store.h"
#include "platform/known_folders.h"
#include "services/media/media_await.h"
#include "services/media/media_cache_service.h"
#include "base/errors.h"
#include "services/media/media_transfer_service.h"
#include "services/saved/saved_messages_service.h"
#include "support/devserver_fixture.h"
#include "support/error_kind.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

using quelto::ErrorKind;
using quelto::FixedKnownFolders;
using quelto::ManualClock;
using quelto::MediaCacheService;
using quelto::MediaTransferService;
using quelto::SavedMessagesService;
using quelto::box::BoxStore;
using quelto::test::awaitTask;
using quelto::test::Running;

namespace {

// Both texts are compared word for word with what the service reports, so a change of wording
// there has to be made here as well.
const QString kNotSignedIn = QStringLiteral("Сначала войдите в аккаунт");
const QString kUnavailable = QStringLiteral("Вложение недоступно. Загрузите его и повторите сохранение.");

// A file that cannot be opened reads as empty, so comparing the result with non-empty bytes also
// proves that the file exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because ASSERT_TRUE can only be used in such a function; a failed open ends this
// helper, not the test that called it.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The QFile closes on return, which flushes the bytes before the service gets to look at the
    // file.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Keeps the list order, so a comparison with the result checks the order of the items too.
QStringList idsOf(const QList<QVariantMap> &items)
{
    QStringList ids;
    for (const QVariantMap &item : items)
        ids.append(item.value("id").toString());
    return ids;
}

// An item without text contributes an empty string rather than being skipped, so positions still
// match those in the list.
QStringList textsOf(const QList<QVariantMap> &items)
{
    QStringList texts;
    for (const QVariantMap &item : items)
        texts.append(item.value("text").toString());
    return texts;
}

// Members are built in the order they are declared and destroyed in reverse. The service holds on
// to the store, the cache, the folders and the clock, so all of these must be declared before it,
// and the directory they live in comes first.
class SavedMessagesTest : public ::testing::Test {
protected:
    SavedMessagesTest()
        : folders(dir.path()), transfer(folders, clock), cache(transfer, folders, clock),
          boxes(std::make_unique<BoxStore>(QDir(dir.path()).filePath(QStringLiteral("boxes")))),
          service(std::make_unique<SavedMessagesService>(*boxes, cache, folders, clock)),
          changes(service.get(), &SavedMessagesService::changesChanged)
    {
        QDir().mkpath(boxes->folder());
        // The token is issued to anna, so downloads run under her name whatever owner a test saves
        // for; media must therefore list her among its readers.
        const QString token = dev.server().state<devserver::MediaTokens>().issue(QStringLiteral("anna"));
        transfer.configure(dev.server().mediaPort(), token, dev.url());
    }

    // Puts a media file on the stand-in server and returns its id.
    QString putOnServer(const QString &id, const QByteArray &bytes)
    {
        // Goes straight into the server's state without an upload, so a test can pick the media id
        // itself.
        devserver::StoredMedia media;
        media.bytes = bytes;
        media.owner = QStringLiteral("boris");
        media.readers.insert(QStringLiteral("anna"));  // a message of Boris's brought it to Anna
        dev.server().state<devserver::MediaStore>().byId.insert(id, media);
        return id;
    }

    // The file goes into a folder of its own, apart from the service's media folder, so a test can
    // tell the source from the saved copy. Using the same name twice overwrites the first file.
    QString localFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = QDir(dir.path()).filePath(QStringLiteral("elsewhere/") + name);
        writeFile(path, bytes);
        return path;
    }

    // Waits for the save to end and returns an empty string on success or the error text on
    // failure. Comparing with QString() thus prints the actual error when a save fails
    // unexpectedly. Leaving out the origin makes the message a note.
    QString save(const QString &owner, const QVariantMap &message, const QString &origin = {})
    {
        const auto outcome = awaitTask(service->save(owner, message, origin));
        return outcome.ok() ? QString() : outcome.errorText();
    }

    // A folder that was never created also gives an empty list, so an empty result means that no
    // copy is there, not that the folder exists.
    QStringList savedMediaFiles(const QString &owner) const
    {
        return QDir(service->mediaFolder(owner)).entryList(QDir::Files, QDir::Name);
    }

    QTemporaryDir dir;
    FixedKnownFolders folders;
    // Stands still until a test moves it. Item ids are its microseconds, as in 1700000123456789,
    // and copied media files are named after them.
    ManualClock clock;
    quelto::test::InProcessDevServer dev;
    MediaTransferService transfer;
    MediaCacheService cache;
    // The store and the service are held by pointer so that a test can destroy and rebuild them
    // over the same folder, as after a restart.
    std::unique_ptr<BoxStore> boxes;
    std::unique_ptr<SavedMessagesService> service;
    // Listens to the service made in the constructor only; a service created later in a test is
    // not recorded here.
    QSignalSpy changes;
};

// A repeated save succeeds but writes nothing: the counter stays at 1 and no second signal is
// sent.
TEST_F(SavedMessagesTest, AMessageIsStoredOncePerOrigin)
{
    const QVariantMap message{{"id", "1700000000000001"}, {"from", "boris"}, {"text", "привет"}, {"messageType", "text"}};
    EXPECT_EQ(save("anna", message, "boris"), QString());
    // Moving the clock would give the second save a different id, so it must be the source key
    // that recognises the duplicate.
    clock.advanceMillis(5);
    EXPECT_EQ(save("anna", message, "boris"), QString());
    EXPECT_EQ(service->items("anna").size(), 1);
    EXPECT_EQ(service->changes(), 1);
    EXPECT_EQ(changes.count(), 1);

    // The same message forwarded into a group is another origin: a second item, in front.
    clock.advanceMillis(5);
    EXPECT_EQ(save("anna", message, "Группа: Команда"), QString());
    const QList<QVariantMap> items = service->items("anna");
    ASSERT_EQ(items.size(), 2);
    // The key is a compact JSON array of origin and message id. The newest item comes first, so
    // the group copy is at index 0.
    EXPECT_EQ(items[0].value("sourceKey").toString(), QStringLiteral(R"(["Группа: Команда","1700000000000001"])"));
    EXPECT_EQ(items[1].value("sourceKey").toString(), QStringLiteral(R"(["boris","1700000000000001"])"));
    EXPECT_EQ(items[0].value("origin").toString(), QStringLiteral("Группа: Команда"));
    EXPECT_EQ(service->changes(), 2);
    EXPECT_EQ(changes.count(), 2);
    // The signal carries the counter's new value as its first argument.
    EXPECT_EQ(changes.last().at(0).toInt(), 2);

    // The origin is part of the key exactly as given; quotes and backslashes stay one JSON text.
    EXPECT_EQ(SavedMessagesService::sourceKeyFor(R"(a"b\c)", "7"), QStringLiteral(R"(["a\"b\\c","7"])"));
}

TEST_F(SavedMessagesTest, ItemHoldsTheMessageFieldsInTextForm)
{
    // The whole number becomes the item id, and its last six digits, 456789, become the fraction
    // of the save time.
    clock.setMicros(1'700'000'123'456'789);
    const QString photo = localFile("cat.png", "png bytes");
    // The id is a number here but appears as quoted text in the source key. The fields "to" and
    // "reactions" are given so that the comparison below can show they are not stored.
    const QVariantMap message{{"id", 1700000000000002LL}, {"from", "boris"},       {"to", "anna"},
                              {"text", "смотри"},         {"messageType", "image"}, {"fileName", "cat.png"},
                              {"mimeType", "image/png"},  {"localMediaPath", photo}, {"reactions", QVariantMap{{"👍", 1}}}};
    ASSERT_EQ(save("anna", message, "boris"), QString());

    const QList<QVariantMap> items = service->items("anna");
    ASSERT_EQ(items.size(), 1);
    const QVariantMap item = items[0];
    const QString id = QStringLiteral("1700000123456789");
    const QString mediaPath = QDir(service->mediaFolder("anna")).filePath(id + ".png");
    // Maps are compared whole, so an extra field fails the test just as a missing one does. The
    // save time is copied from the item itself and is checked separately further down.
    const QVariantMap expected{{"id", id},
                               {"sourceKey", R"(["boris","1700000000000002"])"},
                               {"origin", "boris"},
                               {"from", "boris"},
                               {"text", "смотри"},
                               {"messageType", "image"},
                               {"fileName", "cat.png"},
                               {"mimeType", "image/png"},
                               {"savedAt", item.value("savedAt")},
                               {"localMediaPath", mediaPath}};
    EXPECT_EQ(item, expected);
    EXPECT_EQ(readFile(mediaPath), QByteArray("png bytes"));
    EXPECT_EQ(QFileInfo(service->mediaFolder("anna")).absolutePath(),
              QDir(folders.applicationSupport()).filePath(QStringLiteral("velmora_saved_media")));

    // Local time of saving, to the microsecond, without a zone.
    const QString savedAt = item.value("savedAt").toString();
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}$)").match(savedAt).hasMatch()) << savedAt.toStdString();
    EXPECT_TRUE(savedAt.endsWith(QStringLiteral(".456789")));
    // The first 23 characters reach to the milliseconds, as in 2023-11-14T22:15:23.456. Both sides
    // are read as local time, so the check holds in whatever zone the test runs.
    EXPECT_EQ(QDateTime::fromString(savedAt.left(23), Qt::ISODateWithMs),
              QDateTime::fromMSecsSinceEpoch(1'700'000'123'456LL, Qt::LocalTime));
}

// A missing or null sender becomes the owner and a missing or empty type becomes "text". The voice
// MIME type is used only when there is no general one: with audio/mp4 and audio/aac both given,
// audio/aac wins. A numeric sender 42 is stored as "42".
TEST_F(SavedMessagesTest, MissingFieldsGetTheirDefaults)
{
    struct Case {
        QVariantMap message;
        QString from;
        QString messageType;
        QString mimeType;
    };
    const QString voice = localFile("v.m4a", "voice");
    const Case cases[] = {
        {{{"text", "заметка"}}, "anna", "text", ""},
        {{{"text", "x"}, {"from", QVariant()}, {"messageType", ""}}, "anna", "text", ""},
        {{{"messageType", "voice"}, {"voiceMimeType", "audio/mp4"}, {"localMediaPath", voice}}, "anna", "voice", "audio/mp4"},
        {{{"messageType", "voice"}, {"voiceMimeType", "audio/mp4"}, {"mimeType", "audio/aac"}, {"localMediaPath", voice}},
         "anna", "voice", "audio/aac"},
        {{{"messageType", "file"}, {"from", 42}, {"localMediaPath", voice}}, "42", "file", ""},
    };
    for (const Case &c : cases) {
        clock.advanceMillis(1);
        ASSERT_EQ(save("anna", c.message), QString());
        // New items go to the front, so index 0 is the one just saved.
        const QVariantMap item = service->items("anna").value(0);
        SCOPED_TRACE(QJsonDocument::fromVariant(c.message).toJson().toStdString());
        EXPECT_EQ(item.value("from").toString(), c.from);
        EXPECT_EQ(item.value("messageType").toString(), c.messageType);
        EXPECT_EQ(item.value("mimeType").toString(), c.mimeType);
        EXPECT_EQ(item.value("text").toString(), c.message.value("text").toString());
        EXPECT_EQ(item.value("fileName").toString(), QString());
        EXPECT_EQ(item.value("origin").toString(), QString());
        // The path key is absent altogether for text items, not present with an empty value.
        EXPECT_EQ(item.contains("localMediaPath"), SavedMessagesService::isMediaType(c.messageType));
    }
}

// Without an origin there is nothing to recognise a duplicate by: the source key is the item's own
// id, so three equal notes make three items and three changes.
TEST_F(SavedMessagesTest, NotesAreStoredEveryTimeWithTheirOwnKeys)
{
    // The clock does not move: the ids must still differ.
    const QVariantMap note{{"text", "купить хлеб"}, {"messageType", "text"}};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(save("anna", note), QString());
    const QList<QVariantMap> items = service->items("anna");
    ASSERT_EQ(items.size(), 3);
    QSet<QString> ids;
    for (const QVariantMap &item : items) {
        EXPECT_EQ(item.value("sourceKey"), item.value("id"));
        EXPECT_EQ(item.value("from").toString(), QStringLiteral("anna"));
        ids.insert(item.value("id").toString());
    }
    EXPECT_EQ(ids.size(), 3);
    EXPECT_EQ(service->changes(), 3);

    // Removing one of them leaves the other two.
    ASSERT_TRUE(awaitTask(service->remove("anna", items[1].value("id").toString())).ok());
    // The remaining two keep their relative order.
    EXPECT_EQ(idsOf(service->items("anna")), (QStringList{items[0].value("id").toString(), items[2].value("id").toString()}));
}

// Saves are queued, and each one reads and writes the list only after the one before it has ended.
TEST_F(SavedMessagesTest, BackToBackSavesRunInCallOrderAndKeepBoth)
{
    // The first save waits for a download; the second would otherwise write its list first and
    // then be overwritten by the first.
    putOnServer("clip-1", QByteArray(200000, 'v'));
    const QVariantMap video{{"id", "m1"}, {"mediaId", "clip-1"}, {"messageType", "video"}, {"fileName", "clip.mp4"}};
    const QVariantMap text{{"id", "m2"}, {"text", "после видео"}, {"messageType", "text"}};

    // Collects the type of the newest item at each change. If the text save had overtaken the
    // download, the result would start with "text".
    QStringList finished;
    Running<void> first(service->save("anna", video, "boris"));
    clock.advanceMillis(1);
    Running<void> second(service->save("anna", text, "boris"));
    // The first save still has its download to do and the second waits behind it, although it
    // needs no media itself.
    EXPECT_FALSE(first.finished());
    EXPECT_FALSE(second.finished());
    QObject::connect(service.get(), &SavedMessagesService::changesChanged,
                     [&] { finished.append(service->items("anna").value(0).value("messageType").toString()); });

    ASSERT_TRUE(first.wait().ok()) << first.outcome().errorText().toStdString();
    ASSERT_TRUE(second.wait().ok()) << second.outcome().errorText().toStdString();
    EXPECT_EQ(finished, (QStringList{"video", "text"}));
    const QList<QVariantMap> items = service->items("anna");
    // The video message has no text, hence the empty string in second place.
    EXPECT_EQ(textsOf(items), (QStringList{"после видео", ""}));
    EXPECT_EQ(readFile(items[1].value("localMediaPath").toString()), QByteArray(200000, 'v'));
    EXPECT_EQ(service->changes(), 2);
}

// All four operations are started before the first is waited for, so the valid save sits in the
// queue behind two that fail and must still go through.
TEST_F(SavedMessagesTest, AFailureEndsOnlyItsOwnOperation)
{
    Running<void> blank(service->save("  ", {{"text", "x"}}));
    Running<void> unavailable(service->save("anna", {{"id", "v1"}, {"messageType", "voice"}}, "boris"));
    Running<void> fine(service->save("anna", {{"id", "t1"}, {"text", "ok"}}, "boris"));
    Running<void> blankRemoval(service->remove("", "1"));

    EXPECT_EQ(blank.wait().errorText(), kNotSignedIn);
    EXPECT_EQ(unavailable.wait().errorText(), kUnavailable);
    ASSERT_TRUE(fine.wait().ok()) << fine.outcome().errorText().toStdString();
    EXPECT_EQ(blankRemoval.wait().errorText(), kNotSignedIn);
    EXPECT_EQ(textsOf(service->items("anna")), QStringList{"ok"});
    // Only the valid save counts as a change; neither the rejected saves nor the rejected removal
    // does.
    EXPECT_EQ(service->changes(), 1);
    // A blank owner is turned down before anything is written, so the box gets no entry under an
    // empty or whitespace key.
    EXPECT_FALSE(boxes->box(SavedMessagesService::kBoxName)->contains(QString()));
    EXPECT_FALSE(boxes->box(SavedMessagesService::kBoxName)->contains(QStringLiteral("  ")));

    // The state errors are of their own kind, for callers that tell them apart.
    const auto outcome = awaitTask(service->save("", {{"text", "x"}}));
    ASSERT_TRUE(outcome.error);
    // The task keeps its failure as an exception pointer, so it is thrown again here to look at
    // its kind.
    EXPECT_THROW_KIND(std::rethrow_exception(outcome.error), ErrorKind::state);
}

// A media message needs a non-empty, readable local file or a media id that is not blank.
// Otherwise the save fails before an item, a change or a copied file comes about.
TEST_F(SavedMessagesTest, MediaThatCannotBeMadeLocalIsNotSaved)
{
    const QString empty = localFile("empty.m4a", QByteArray());
    const QString encrypted = localFile("x.e2ee", "ciphertext");
    const QVariantMap cases[] = {
        // Neither a local file nor anything to download.
        {{"id", "v1"}, {"messageType", "voice"}, {"voiceMimeType", "audio/mp4"}},
        {{"id", "v2"}, {"messageType", "voice"}, {"localMediaPath", QDir(dir.path()).filePath("gone.m4a")}},
        {{"id", "v3"}, {"messageType", "voice"}, {"localMediaPath", empty}},
        {{"id", "v4"}, {"messageType", "image"}, {"mediaId", "  "}},
        // An encrypted file is never taken for its clear content.
        {{"id", "v5"}, {"messageType", "file"}, {"localMediaPath", encrypted}, {"e2eeMedia", QVariantMap{{"v", 1}}}},
    };
    for (const QVariantMap &message : cases) {
        SCOPED_TRACE(message.value("id").toString().toStdString());
        EXPECT_EQ(save("anna", message, "boris"), kUnavailable);
    }
    EXPECT_TRUE(service->items("anna").isEmpty());
    EXPECT_EQ(service->changes(), 0);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(savedMediaFiles("anna").isEmpty());
}

// When a download is attempted and fails, the caller gets the media error itself, here of kind
// http, and not the general text about an unavailable attachment.
TEST_F(SavedMessagesTest, DownloadFailuresArePassedOn)
{
    const QVariantMap missing{{"id", "m1"}, {"mediaId", "no-such-media"}, {"messageType", "image"}};
    const auto outcome = awaitTask(service->save("anna", missing, "boris"));
    ASSERT_TRUE(outcome.mediaError().has_value()) << outcome.errorText().toStdString();
    EXPECT_EQ(outcome.mediaError()->kind(), ErrorKind::http);

    // Drops the connection settings made in the constructor, so the next save fails even though
    // its media is on the server.
    transfer.clear();
    putOnServer("photo-1", "jpeg");
    const auto offline = awaitTask(service->save("anna", {{"id", "m2"}, {"mediaId", "photo-1"}, {"messageType", "image"}}));
    EXPECT_TRUE(offline.mediaError().has_value()) << offline.errorText().toStdString();

    EXPECT_TRUE(service->items("anna").isEmpty());
    EXPECT_EQ(service->changes(), 0);
    EXPECT_TRUE(savedMediaFiles("anna").isEmpty());
}

TEST_F(SavedMessagesTest, ServerMediaIsDownloadedAndCopied)
{
    putOnServer("photo-7", "jpeg bytes");
    clock.setMicros(1'700'000'000'000'777);
    // The message has no file name; its MIME type is what points to the .jpg ending expected
    // below.
    const QVariantMap message{{"id", "m7"}, {"mediaId", "photo-7"}, {"messageType", "image"}, {"mimeType", "image/jpeg"}};
    ASSERT_EQ(save("anna", message, "boris"), QString());
    const QVariantMap item = service->items("anna").value(0);
    EXPECT_EQ(item.value("localMediaPath").toString(),
              QDir(service->mediaFolder("anna")).filePath(QStringLiteral("1700000000000777.jpg")));
    EXPECT_EQ(readFile(item.value("localMediaPath").toString()), QByteArray("jpeg bytes"));
    // The cache keeps its own file; the saved copy outlives it.
    const QString cached = cache.cacheFilePath(message);
    EXPECT_EQ(readFile(cached), QByteArray("jpeg bytes"));
    ASSERT_TRUE(QFile::remove(cached));
    EXPECT_EQ(readFile(item.value("localMediaPath").toString()), QByteArray("jpeg bytes"));
}

// The part after the last dot is kept with its case if it has at most eight characters: "abcdefgh"
// passes, "abcdefghi" does not. No dot, nothing after the dot, Cyrillic letters or an underscore
// give ".bin".
TEST_F(SavedMessagesTest, CopiesAreNamedAfterTheItemWithTheCachedFilesExtension)
{
    struct Case {
        const char *cachedName;
        QVariantMap extra;
        const char *extension;
    };
    // The first case carries encryption data and is accepted under a name with "e2ee-clear",
    // whereas a file named x.e2ee with the same data is refused in the test of media that cannot
    // be made local.
    const Case cases[] = {
        {"m.e2ee-clear.jpg", {{"e2eeMedia", QVariantMap{{"v", 1}}}}, ".jpg"},
        {"plain", {}, ".bin"},
        {"Photo.JPEG", {}, ".JPEG"},
        {"archive.tar.gz", {}, ".gz"},
        {"long.abcdefgh", {}, ".abcdefgh"},
        {"longer.abcdefghi", {}, ".bin"},
        {"dot.", {}, ".bin"},
        {"кириллица.фото", {}, ".bin"},
        {"mixed.m4a_", {}, ".bin"},
    };
    qint64 micros = 1'700'000'000'000'000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cachedName);
        // Each case gets its own microsecond and so its own id. The first copy is named
        // 1700000000000001.jpg.
        clock.setMicros(++micros);
        const QString path = localFile(QString::fromUtf8(c.cachedName), "bytes");
        QVariantMap message{{"messageType", "file"}, {"localMediaPath", path}};
        message.insert(c.extra);
        ASSERT_EQ(save("anna", message), QString());
        const QString expected = QString::number(micros) + QString::fromUtf8(c.extension);
        EXPECT_EQ(QFileInfo(service->items("anna").value(0).value("localMediaPath").toString()).fileName(), expected);
        EXPECT_EQ(SavedMessagesService::mediaExtension(path), QString::fromUtf8(c.extension));
    }
    // The extension is taken from the file name, never from a folder.
    EXPECT_EQ(SavedMessagesService::mediaExtension("/cache.dir/plain"), QStringLiteral(".bin"));
}

// Owner names are compared exactly: "Anna" and "anna" are two owners, and " anna" with its leading
// space is not trimmed to match either.
TEST_F(SavedMessagesTest, EachOwnerHasAListAndAMediaFolderOfTheirOwn)
{
    const QString voice = localFile("v.ogg", "ogg");
    ASSERT_EQ(save("anna", {{"id", "1"}, {"text", "для анны"}}), QString());
    ASSERT_EQ(save("Anna", {{"id", "1"}, {"text", "для Anna"}}), QString());
    ASSERT_EQ(save("Пётр", {{"id", "2"}, {"messageType", "voice"}, {"localMediaPath", voice}}), QString());
    EXPECT_EQ(textsOf(service->items("anna")), QStringList{"для анны"});
    EXPECT_EQ(textsOf(service->items("Anna")), QStringList{"для Anna"});
    EXPECT_TRUE(service->items(" anna").isEmpty());
    EXPECT_EQ(savedMediaFiles("Пётр").size(), 1);
    EXPECT_TRUE(savedMediaFiles("anna").isEmpty());

    struct Case {
        const char *owner;
        const char *folder;
    };
    // The folder name is the URL-safe Base64 form of the owner's UTF-8 bytes. "Пётр" takes 8
    // bytes, which encode to 12 characters including one "=", and 11 remain.
    const Case cases[] = {
        {"a", "YQ"},                  // padding removed
        {"anna", "YW5uYQ"},
        {">>>", "Pj4-"},              // "+" becomes "-"
        {"ÿÿÿ", "w7_Dv8O_"},          // "/" becomes "_"
        {"../x", "Li4veA"},           // never a path
        {"Пётр", "0J_RkdGC0YA"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SavedMessagesService::ownerFolderName(QString::fromUtf8(c.owner)), QString::fromLatin1(c.folder)) << c.owner;
}

// Every removal here writes the list and raises the counter, whether or not it found an item: two
// saves and three removals make five changes.
TEST_F(SavedMessagesTest, RemovalDropsTheItemButNotItsMediaAndAlwaysCounts)
{
    const QString photo = localFile("p.jpg", "jpg");
    ASSERT_EQ(save("anna", {{"id", "a"}, {"messageType", "image"}, {"localMediaPath", photo}}, "boris"), QString());
    clock.advanceMillis(1);
    ASSERT_EQ(save("anna", {{"id", "b"}, {"text", "второе"}}, "boris"), QString());
    const QList<QVariantMap> before = service->items("anna");
    // The image was saved first and so sits at index 1, behind the newer text.
    const QString media = before[1].value("localMediaPath").toString();

    ASSERT_TRUE(awaitTask(service->remove("anna", before[1].value("id").toString())).ok());
    EXPECT_EQ(textsOf(service->items("anna")), QStringList{"второе"});
    EXPECT_TRUE(QFileInfo::exists(media));
    EXPECT_EQ(service->changes(), 3);

    // An id that is not there still writes the list and counts a change.
    ASSERT_TRUE(awaitTask(service->remove("anna", "no-such-id")).ok());
    EXPECT_EQ(service->items("anna").size(), 1);
    EXPECT_EQ(service->changes(), 4);
    ASSERT_TRUE(awaitTask(service->remove("boris", "1")).ok());
    // Removing from an owner who never had a list leaves an empty list stored under that name, not
    // a missing entry.
    EXPECT_EQ(boxes->box(SavedMessagesService::kBoxName)->get(QStringLiteral("boris")), QVariant(QVariantList()));
    EXPECT_EQ(service->changes(), 5);
    EXPECT_EQ(changes.count(), 5);

    // Once removed, the message can be saved again from the same origin.
    ASSERT_EQ(save("anna", {{"id", "a"}, {"text", "снова"}}, "boris"), QString());
    // Duplicates are looked for in the current list only; the removed item leaves no trace that
    // would block a new save.
    EXPECT_EQ(service->items("anna").size(), 2);
}

TEST_F(SavedMessagesTest, ItemsSurviveARestart)
{
    const QString photo = localFile("p.png", "png");
    ASSERT_EQ(save("anna", {{"id", "a"}, {"messageType", "image"}, {"localMediaPath", photo}}, "boris"), QString());
    clock.advanceMillis(1);
    ASSERT_EQ(save("anna", {{"text", "заметка"}}), QString());
    const QList<QVariantMap> before = service->items("anna");

    // The service refers to the store, so it has to go before the store is replaced.
    service.reset();
    boxes = std::make_unique<BoxStore>(QDir(dir.path()).filePath(QStringLiteral("boxes")));
    service = std::make_unique<SavedMessagesService>(*boxes, cache, folders, clock);
    // Equality covers ids, save times, media paths and order, all read back from disk by the new
    // store.
    EXPECT_EQ(service->items("anna"), before);
    // The same message is still known as saved.
    ASSERT_EQ(save("anna", {{"id", "a"}, {"messageType", "image"}, {"localMediaPath", photo}}, "boris"), QString());
    // Saving the image again adds nothing, since its source key was restored along with the item.
    EXPECT_EQ(service->items("anna").size(), 2);
}

// The test writes into the same box that the service uses, to put values there that the service
// itself would not produce.
TEST_F(SavedMessagesTest, StoredValuesOfTheWrongKindReadAsNothing)
{
    quelto::box::Box &box = boxes->open(SavedMessagesService::kBoxName);
    ASSERT_TRUE(awaitTask(box.put(QStringLiteral("text"), QStringLiteral("not a list"))).ok());
    ASSERT_TRUE(awaitTask(box.put(QStringLiteral("names"), QStringList{"a", "b"})).ok());
    const QVariantMap item{{"id", "1"}, {"text", "kept"}};
    // Of these five elements only the map counts as an item; the number, the string, the null and
    // the nested list are ignored.
    ASSERT_TRUE(awaitTask(box.put(QStringLiteral("mixed"), QVariantList{1, "x", item, QVariant(), QVariantList{}})).ok());
    EXPECT_TRUE(service->items("text").isEmpty());
    EXPECT_TRUE(service->items("names").isEmpty());
    EXPECT_TRUE(service->items("nobody").isEmpty());
    EXPECT_EQ(service->items("mixed"), QList<QVariantMap>{item});

    // Saving over such a list keeps its items and drops the rest.
    ASSERT_EQ(save("mixed", {{"text", "new"}}), QString());
    // The new note goes in front of the one item that was kept.
    EXPECT_EQ(textsOf(service->items("mixed")), (QStringList{"new", "kept"}));
}

TEST_F(SavedMessagesTest, AnOwnerNameTooLongToStoreIsRefusedWithNothingLeftBehind)
{
    // A box key holds at most 255 UTF-8 bytes.
    const QString owner(300, QLatin1Char('o'));
    // The name is 300 ASCII letters, one byte each in UTF-8, and so 45 bytes over the limit.
    const auto note = awaitTask(service->save(owner, {{"text", "x"}}));
    EXPECT_FALSE(note.ok());
    const QString photo = localFile("p.jpg", "jpg");
    const auto media = awaitTask(service->save(owner, {{"id", "a"}, {"messageType", "image"}, {"localMediaPath", photo}}));
    EXPECT_FALSE(media.ok());
    // A media save involves a file as well as the list, so the refusal must not leave a copied
    // file without an item.
    EXPECT_TRUE(savedMediaFiles(owner).isEmpty());
    EXPECT_TRUE(service->items(owner).isEmpty());
    EXPECT_EQ(service->changes(), 0);
    // The chain is not stuck.
    ASSERT_EQ(save("anna", {{"text", "дальше"}}), QString());
}

}  // namespace
