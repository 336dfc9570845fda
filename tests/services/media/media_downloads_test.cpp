/*
 * Tests how the download service names files, picks a folder and reports failure. The naming
 * checks call static functions with an explicit time, so they touch no disk. The others save real
 * bytes through a fixture whose folders lie in a temporary directory and whose clock moves only on
 * request, which makes time-based names exact. Each save is awaited before the file is read back.
 */
#include <gtest/gtest.h>

#include "base/clock.h"
#include "platform/known_folders.h"
#include "services/media/media_await.h"
#include "base/errors.h"
#include "services/media/velmora_download_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using quelto::ErrorKind;
using quelto::FixedKnownFolders;
using quelto::ManualClock;
using quelto::VelmoraDownloadService;
using quelto::test::awaitTask;

namespace {

// An unopenable file and an empty one both give an empty array, so the tests save non-empty
// contents to tell them apart.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class DownloadsTest : public ::testing::Test {
protected:
    // The clock counts microseconds while file names carry milliseconds, so this start appears in
    // names as 1700000000123.
    DownloadsTest() : folders(dir.path()), clock(1'700'000'000'123'000), downloads(folders, clock) {}

    // A failed save is recorded without stopping the test and yields an empty path, so use this
    // only where success is expected.
    QString save(const QByteArray &bytes, const QString &name)
    {
        const auto outcome = awaitTask(downloads.saveBytes(bytes, name));
        EXPECT_TRUE(outcome.ok()) << outcome.errorText().toStdString();
        return outcome.value.value_or(QString());
    }
    QString folder() const { return QDir(folders.downloads()).filePath(QStringLiteral("Quelto")); }

    // Declaration order matters: folders needs the directory's path, and downloads is built from
    // folders and clock.
    QTemporaryDir dir;
    FixedKnownFolders folders;
    ManualClock clock;
    VelmoraDownloadService downloads;
};

TEST(DownloadNames, UnsafeCharactersBecomeUnderscores)
{
    struct Case {
        QString name;
        const char *safe;
    };
    // The explicit length 14 keeps the embedded NUL and the x after it, which a plain literal
    // would cut off.
    const Case cases[] = {
        {"report: final?.pdf", "report_ final_.pdf"},
        {"a<b>c\"d|e*f.txt", "a_b_c_d_e_f.txt"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"..\\..\\boot.ini", ".._.._boot.ini"},
        {QString::fromUtf8("tab\there\nnul\0x", 14), "tab_here_nul_x"},
        {"  spaced out.jpg  ", "spaced out.jpg"},
        {"Привет 👋.png", "Привет 👋.png"},
        {"   ", "velmora_1700000000123.bin"},
        {"", "velmora_1700000000123.bin"},
        {".", "velmora_1700000000123.bin"},
        {"..", "velmora_1700000000123.bin"},
        {" ... ", "velmora_1700000000123.bin"},
        {".bashrc", ".bashrc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(VelmoraDownloadService::safeFileName(c.name, 1700000000123), QString::fromUtf8(c.safe));
    }
    // The suffix goes before the last dot only, and a leading dot does not start an extension.
    EXPECT_EQ(VelmoraDownloadService::withTimeSuffix("a.tar.gz", 5), QStringLiteral("a.tar_5.gz"));
    EXPECT_EQ(VelmoraDownloadService::withTimeSuffix(".bashrc", 5), QStringLiteral(".bashrc_5"));
    EXPECT_EQ(VelmoraDownloadService::withTimeSuffix("noext", 5), QStringLiteral("noext_5"));
}

TEST_F(DownloadsTest, SavesIntoTheProductFolderAndNeverOverwrites)
{
    const QString first = save("one", QStringLiteral("photo: 1?.jpg"));
    EXPECT_EQ(first, QDir(folder()).filePath(QStringLiteral("photo_ 1_.jpg")));
    EXPECT_EQ(readFile(first), QByteArray("one"));

    clock.advanceMillis(5);
    const QString second = save("two", QStringLiteral("photo: 1?.jpg"));
    // Of the two underscores, the first replaces the question mark and the second joins the time,
    // 123 + 5 = 128.
    EXPECT_EQ(second, QDir(folder()).filePath(QStringLiteral("photo_ 1__1700000000128.jpg")));
    EXPECT_EQ(readFile(first), QByteArray("one"));
    EXPECT_EQ(readFile(second), QByteArray("two"));

    EXPECT_EQ(save("x", QStringLiteral("   ")), QDir(folder()).filePath(QStringLiteral("velmora_1700000000128.bin")));
    save("a", QStringLiteral(".profile"));
    EXPECT_EQ(save("b", QStringLiteral(".profile")), QDir(folder()).filePath(QStringLiteral(".profile_1700000000128")));
}

TEST_F(DownloadsTest, HostileNamesStayInTheFolder)
{
    // Both ".." and "." reduce to the same time-based name while the clock stands still, so the
    // loop checks folder and contents, not exact names.
    for (const QString &name : {QStringLiteral("../escape.txt"), QStringLiteral(".."), QStringLiteral("."),
                                QStringLiteral("a/../../b"), QStringLiteral("/etc/passwd"), QStringLiteral("C:\\x")}) {
        SCOPED_TRACE(name.toStdString());
        const QString path = save("data", name);
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(folder()).absoluteFilePath());
        EXPECT_EQ(readFile(path), QByteArray("data"));
    }
    EXPECT_FALSE(QFileInfo::exists(QDir(folders.downloads()).filePath(QStringLiteral("escape.txt"))));
}

TEST_F(DownloadsTest, FallsBackToDocumentsAndFailsWithoutEither)
{
    folders.setDownloads(QString());
    const QString path = save("doc", QStringLiteral("n.txt"));
    EXPECT_EQ(path, QDir(QDir(folders.documents()).filePath(QStringLiteral("Quelto"))).filePath(QStringLiteral("n.txt")));

    folders.setDocuments(QString());
    // Called directly because save() would record the expected failure as a test error.
    const auto outcome = awaitTask(downloads.saveBytes("x", QStringLiteral("n.txt")));
    // Must be fatal, since the next line dereferences the error.
    ASSERT_TRUE(outcome.mediaError());
    EXPECT_EQ(outcome.mediaError()->kind(), ErrorKind::file);
}

}  // namespace
