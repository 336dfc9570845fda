// The keychain store against the real Secret Service (gnome-keyring in a private D-Bus session, as
// scripts/test runs it), including the chunked form that the Windows Credential Manager needs.
#include "platform/keychain_secret_store.h"

#include "support/await_task.h"
#include "support/error_kind.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

using quelto::ErrorKind;
using quelto::QueltoError;
using quelto::KeychainSecretStore;

namespace {

// A service name of its own for every test, so runs never see each other's entries.
QString freshService()
{
    // A random 64-bit number in hexadecimal, padded with zeros to 16 digits.
    return QStringLiteral("quelto-test-%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QChar(u'0'));
}

// Runs the store's task to its end, as the two helpers below do. No entry gives nullopt, and a
// failure of the store comes out as the exception it threw.
std::optional<QString> read(KeychainSecretStore &store, const QString &key)
{
    return quelto::test::runTask(store.read(key));
}

void write(KeychainSecretStore &store, const QString &key, const QString &value)
{
    quelto::test::runTask(store.write(key, value));
}

void remove(KeychainSecretStore &store, const QString &key)
{
    quelto::test::runTask(store.remove(key));
}

// Plain ASCII, so characters and UTF-8 bytes are equal in number. The letters repeat after 26, not
// 16, so neighbouring chunks of 16 differ and a swap of them would show.
QString textOfBytes(int bytes)
{
    QString out;
    for (int i = 0; i < bytes; ++i)
        out += QChar(u'a' + i % 26);
    return out;
}

}  // namespace

TEST(KeychainSecretStore, ValuesRoundTripThroughTheKeychain)
{
    KeychainSecretStore store(freshService());
    const QString key = QStringLiteral("velmora.login_password.v1");
    EXPECT_EQ(read(store, key), std::nullopt);
    remove(store, key);  // removing nothing succeeds

    // The values go to the same key one after the other, so each write also has to replace the one
    // before.
    for (const QString &value : {QString("secret"), QString::fromUtf8("пароль 🔑 with spaces"), textOfBytes(10000)}) {
        write(store, key, value);
        EXPECT_EQ(read(store, key), value);
    }
    KeychainSecretStore other(freshService());
    EXPECT_EQ(read(other, key), std::nullopt);  // services are separate

    remove(store, key);
    EXPECT_EQ(read(store, key), std::nullopt);
}

TEST(KeychainSecretStore, ChunkedValuesAreWholeForCallers)
{
    const QString service = freshService();
    KeychainSecretStore store(service, 16);
    const QString cyrillic = QString(20, QChar(0x0436));  // 40 UTF-8 bytes; chunks split characters
    struct SizeCase {
        const char *name;
        QString value;
    };
    // The sizes lie around the limit of 16 bytes: 15 and a format byte just fit, 16 and a format
    // byte do not, 32 is 16 + 16, and 33 leaves a last chunk of one byte. Sharing one key, the
    // cases also switch between single and chunked entries.
    const SizeCase cases[] = {
        {"empty", QString()},
        {"fits with its format byte", textOfBytes(15)},
        {"one byte too many for one entry", textOfBytes(16)},
        {"exactly two chunks", textOfBytes(32)},
        {"a short last chunk", textOfBytes(33)},
        {"characters across chunks", cyrillic},
        {"many chunks", textOfBytes(2000)},
    };
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(c.name);
        write(store, "key", c.value);
        EXPECT_EQ(read(store, "key"), c.value);
    }
    remove(store, "key");
    EXPECT_EQ(read(store, "key"), std::nullopt);
}

TEST(KeychainSecretStore, ReplacedAndRemovedChunksLeaveNothingBehind)
{
    const QString service = freshService();
    KeychainSecretStore store(service, 16);
    // Shares the service name with the store above, so both work on the same keychain entries.
    KeychainSecretStore raw(service, 0);  // sees the entries as they are stored

    write(store, "key", textOfBytes(80));  // generation 1, five chunks
    // Finding the five chunks first proves that chunkKey() gives the names really used; without it
    // the checks for missing entries below would pass on wrong names too.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(read(raw, KeychainSecretStore::chunkKey("key", 1, i)).has_value()) << i;
    write(store, "key", textOfBytes(40));  // generation 2, three chunks
    EXPECT_EQ(read(store, "key"), textOfBytes(40));
    // Looks for the five old chunks, although the new value needs just three (16 + 16 + 8).
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(read(raw, KeychainSecretStore::chunkKey("key", 1, i)), std::nullopt) << i;
    write(store, "key", "short");
    EXPECT_EQ(read(store, "key"), QString("short"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(read(raw, KeychainSecretStore::chunkKey("key", 2, i)), std::nullopt) << i;

    write(store, "key", textOfBytes(40));
    remove(store, "key");
    // The entry under the plain key has to go along with the chunks.
    EXPECT_EQ(read(raw, "key"), std::nullopt);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(read(raw, KeychainSecretStore::chunkKey("key", 1, i)), std::nullopt) << i;
}

TEST(KeychainSecretStore, AMissingChunkIsAnErrorNotAShortValue)
{
    const QString service = freshService();
    KeychainSecretStore store(service, 16);
    KeychainSecretStore raw(service, 0);
    write(store, "key", textOfBytes(40));
    // Takes out the middle one of three chunks. Joining what is left would give 24 of the 40
    // bytes, which a caller could not tell from a real value.
    remove(raw, KeychainSecretStore::chunkKey("key", 1, 1));
    EXPECT_THROW_KIND(read(store, "key"), ErrorKind::secretStore);
    // A new value still replaces the damaged one.
    write(store, "key", textOfBytes(50));
    EXPECT_EQ(read(store, "key"), textOfBytes(50));
    remove(store, "key");
}

// Run as a child with no reachable D-Bus session: reports how a write ended.
TEST(KeychainSecretStoreChild, DISABLED_WriteWithoutAKeychain)
{
    // Does not decide by itself whether the write should fail: it prints one result line either
    // way, and the parent test looks for the failed one.
    KeychainSecretStore store(QStringLiteral("quelto-test-no-keychain"));
    try {
        write(store, "key", "secret");
        std::printf("result: written\n");
    } catch (const QueltoError &error) {
        EXPECT_EQ(error.kind(), ErrorKind::secretStore);
        std::printf("result: failed %s\n", error.what());
    }
    // Output into a pipe is buffered in blocks, so the line is pushed out here.
    std::fflush(stdout);
}

// Starts this same program again with an environment in which the bus address leads nowhere, then
// searches the child's home for anything it wrote.
TEST(KeychainSecretStore, WithoutAKeychainWritesFailAndNothingIsKeptInAFile)
{
    QTemporaryDir home;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-bus"));
    // The home and both XDG folders point into the temporary folder, so a fallback file placed by
    // these variables would land where the search below finds it.
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    child.setProcessEnvironment(environment);
    // The filter names the child test alone, so this test does not start itself again; the second
    // flag is needed because the DISABLED_ prefix would otherwise keep the child from running.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=KeychainSecretStoreChild.DISABLED_WriteWithoutAKeychain", "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAllStandardOutput();
    EXPECT_TRUE(output.contains("result: failed")) << output.toStdString() << child.readAllStandardError().toStdString();
    QStringList files;
    // Hidden files and subfolders are included, as settings are often kept there; a file that
    // turns up is shown by its path.
    for (QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        files << it.next();
    EXPECT_EQ(files, QStringList());
}
