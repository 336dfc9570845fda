/*
 * Checks a store of typed settings kept in one JSON file: what survives a restart, and what
 * happens when the file is damaged, foreign, unreadable or impossible to write. Tests that need a
 * bad file create it before they construct PreferencesStore, because the constructor loads the
 * file and the later checks depend on what it found. Damaged content is set aside under a
 * prefs.json.damaged-* name and changes go on, while a path that cannot be read makes the store
 * refuse changes. Calling reload() after a change shows that it reached the disk and not just
 * memory.
 */
#include "platform/preferences_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

#include <unistd.h>

using quelto::PreferencesStore;

TEST(PreferencesStore, EveryTypeSurvivesARestart)
{
    QTemporaryDir dir;
    // The folder "nested" does not exist yet, so the first write has to create it along with the
    // file.
    const QString path = dir.filePath("nested/prefs.json");
    {
        // This store is destroyed at the end of the block, so the values read below can only come
        // from the file.
        PreferencesStore store(path);
        // 0xFFFFFFFF is 4294967295, above the signed 32-bit maximum of 2147483647, so a 32-bit
        // integer on the way would change it.
        ASSERT_TRUE(store.setInt("text_color", 0xFFFFFFFFLL));
        ASSERT_TRUE(store.setInt("big", 9007199254740993LL));  // not representable as a double
        ASSERT_TRUE(store.setDouble("opacity", 1.0));          // a whole real stays a real
        ASSERT_TRUE(store.setBool("flag", false));
        ASSERT_TRUE(store.setString("name", "Анна 👋"));
        ASSERT_TRUE(store.setStringList("list", {"a", "", "b"}));
    }
    PreferencesStore reopened(path);
    EXPECT_TRUE(reopened.loadError().isEmpty());
    EXPECT_EQ(reopened.getInt("text_color"), 0xFFFFFFFFLL);
    // Passing through a double would give 9007199254740992, one less, so the number has to stay an
    // integer in the file and in the parser.
    EXPECT_EQ(reopened.getInt("big"), 9007199254740993LL);
    EXPECT_EQ(reopened.getDouble("opacity"), 1.0);
    EXPECT_EQ(reopened.getInt("opacity"), std::nullopt);  // typed: a real is not an integer
    EXPECT_EQ(reopened.getBool("flag"), false);
    EXPECT_EQ(reopened.getString("name"), QString("Анна 👋"));
    EXPECT_EQ(reopened.getStringList("list"), QStringList({"a", "", "b"}));
    EXPECT_EQ(reopened.getString("missing"), std::nullopt);

    ASSERT_TRUE(reopened.remove("flag"));
    // Reading the file again proves that the removal was saved; without it the check would see
    // only the store's memory.
    reopened.reload();
    EXPECT_FALSE(reopened.contains("flag"));
    // Settings are private to their owner: mode 0600 passes, while 0640 would fail on ReadGroup.
    EXPECT_EQ(QFile(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}

TEST(PreferencesStore, ADamagedFileIsKeptAsideAndTheDefaultsServe)
{
    // "[1, 2]" is valid JSON but not an object. The last sample needs its length spelled out,
    // since a zero byte comes first and would end a C string: 2 bytes and the 12 characters of
    // {"version":1 make 14.
    const QByteArray damaged[] = {"{ not json", "[1, 2]", QByteArray("\x00\xff{\"version\":1", 14)};
    for (const QByteArray &bytes : damaged) {
        SCOPED_TRACE(bytes.toStdString());
        QTemporaryDir dir;
        const QString path = dir.filePath("prefs.json");
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        PreferencesStore store(path);
        EXPECT_TRUE(store.loadError().isEmpty());  // nothing stops those who start with the defaults
        EXPECT_TRUE(store.keys().isEmpty());
        // The damaged file was moved, not copied, so nothing stands at the path until the first
        // change writes a new file.
        EXPECT_FALSE(QFile::exists(path));
        const QStringList aside = QDir(dir.path()).entryList({"prefs.json.damaged-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(store.damagedCopy(), dir.filePath(aside.first()));
        QFile copy(store.damagedCopy());
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), bytes);

        ASSERT_TRUE(store.setBool("k", true));
        store.reload();
        EXPECT_EQ(store.getBool("k"), true);
        // damagedCopy() speaks of the latest load only: the reload found a good file, so it is
        // empty, though the copy itself stays in the folder.
        EXPECT_TRUE(store.damagedCopy().isEmpty());
        EXPECT_EQ(QDir(dir.path()).entryList({"prefs.json.damaged-*"}, QDir::Files), aside);
    }
}

TEST(PreferencesStore, AFailedWriteChangesNothing)
{
    QTemporaryDir dir;
    // An ordinary file where a folder is needed stops the write even for root, which permission
    // bits would not.
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    PreferencesStore store(dir.filePath("file/prefs.json"));  // parent is a file: cannot be written
    EXPECT_FALSE(store.setString("k", "v"));
    // A value that could not be saved must not be served from memory either, or it would vanish at
    // the next start.
    EXPECT_FALSE(store.contains("k"));
    EXPECT_FALSE(store.setDouble("nan", std::nan("")));
}

TEST(PreferencesStore, JsonOfAnotherShapeIsKeptAsideAndUnreadableEntriesAreCopiedAside)
{
    // A wrong outer shape (version not the number 1, or values not an object) moves the whole file
    // aside. A bad entry costs only itself: in the last case "b" is dropped because 1 is not a
    // string, while "a" and "c" are read and the file stays in place.
    const struct {
        const char *name;
        QByteArray bytes;
        QStringList keys;  // what the store reads
        bool moved;        // the file is moved aside (the defaults serve), else copied aside
    } cases[] = {
        {"another program's object", R"({"theme":"dark","size":3})", {}, true},
        {"a newer format", R"({"version":2,"values":{"a":{"type":"bool","value":true}}})", {}, true},
        {"no version", R"({"values":{"a":{"type":"bool","value":true}}})", {}, true},
        {"the version as text", R"({"version":"1","values":{}})", {}, true},
        {"values not an object", R"({"version":1,"values":[]})", {}, true},
        {"an entry of an unknown type",
         R"({"version":1,"values":{"a":{"type":"bool","value":true},"b":{"type":"colour","value":"red"}}})", {"a"}, false},
        {"an entry whose value does not fit its type",
         R"({"version":1,"values":{"a":{"type":"int","value":7},"b":{"type":"string_list","value":["x",1]},)"
         R"("c":{"type":"string","value":"ok"}}})",
         {"c"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("prefs.json");
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.bytes);
        }
        PreferencesStore store(path);
        EXPECT_EQ(store.keys(), c.keys);
        EXPECT_EQ(QFile::exists(path), !c.moved);
        const QStringList aside = QDir(dir.path()).entryList({"prefs.json.damaged-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(store.damagedCopy(), dir.filePath(aside.first()));
        QFile copy(store.damagedCopy());
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), c.bytes);

        // The first change writes this store's format, and the copy stays as it was.
        ASSERT_TRUE(store.setBool("k", true));
        store.reload();
        EXPECT_EQ(store.getBool("k"), true);
        // Readable entries outlive the rewrite: in the last case "a" and "c" are joined by "k",
        // which makes 3.
        EXPECT_EQ(store.keys().size(), c.keys.size() + 1);
        EXPECT_TRUE(store.damagedCopy().isEmpty());
        EXPECT_EQ(QDir(dir.path()).entryList({"prefs.json.damaged-*"}, QDir::Files), aside);
    }

    // The store's own file is never set aside.
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs.json");
    {
        PreferencesStore store(path);
        ASSERT_TRUE(store.setStringList("l", {}));
        ASSERT_TRUE(store.setInt("i", -1));
    }
    PreferencesStore reopened(path);
    // The keys come sorted, not in the order of setting: "l" was set first.
    EXPECT_EQ(reopened.keys(), QStringList({"i", "l"}));
    EXPECT_TRUE(reopened.damagedCopy().isEmpty());
}

TEST(PreferencesStore, AFileThatCannotBeReadIsLeftAsItIsAndNothingIsWritten)
{
    struct Case {
        const char *name;
        // Puts the obstacle at the path and returns false if it could not, so that a failed setup
        // is not taken for a result.
        std::function<bool(const QString &path)> make;
    };
    // QFile::exists() follows links and is false for both the loop and the dangling link, so a
    // store relying on it alone would take them for a first start and write over them.
    QList<Case> cases{{"a folder in its place", [](const QString &path) { return QDir().mkpath(path + "/inside"); }},
                      {"a link round in a loop", [](const QString &path) { return QFile::link(path, path); }},
                      {"a link to nothing", [](const QString &path) { return QFile::link(path + ".gone", path); }}};
    if (::geteuid() != 0)  // the owner's permissions do not hold back root
        cases.append({"no permission to read it", [](const QString &path) {
                          // The content is a valid empty store, so only the missing permission can
                          // make the load fail.
                          QFile file(path);
                          return file.open(QIODevice::WriteOnly) && file.write("{\"version\": 1, \"values\": {}}") > 0 &&
                                 file.setPermissions(QFileDevice::Permissions{});
                      }});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("prefs.json");
        ASSERT_TRUE(c.make(path));
        PreferencesStore store(path);
        EXPECT_TRUE(store.isUnreadable());
        // A damaged file leaves loadError() empty because the defaults can serve; here it is set,
        // and changes are refused.
        EXPECT_FALSE(store.loadError().isEmpty());
        EXPECT_FALSE(store.setString("language", "en"));  // refused: the file stays as it was
        EXPECT_FALSE(store.remove("language"));
        EXPECT_TRUE(QDir(dir.path()).entryList({"prefs.json.damaged-*"}, QDir::AllEntries).isEmpty());
        EXPECT_TRUE(store.damagedCopy().isEmpty());
        const std::optional<QString> told = store.takeLoadProblem();
        ASSERT_TRUE(told.has_value());
        EXPECT_TRUE(told->contains("Не удалось прочитать файл настроек")) << told->toStdString();
        EXPECT_FALSE(store.takeLoadProblem().has_value());  // once
    }
}

TEST(PreferencesStore, ADamagedFileKeptAsideIsToldOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{ not json");
    // The file object lives on to the end of the test, so it is closed here to have the bytes on
    // disk before the store loads them.
    file.close();
    PreferencesStore store(path);
    ASSERT_FALSE(store.damagedCopy().isEmpty());
    const std::optional<QString> told = store.takeLoadProblem();
    ASSERT_TRUE(told.has_value());
    // The message names the copy, so the user can find the old settings; taking the message does
    // not clear damagedCopy().
    EXPECT_TRUE(told->contains(store.damagedCopy())) << told->toStdString();
    EXPECT_FALSE(store.takeLoadProblem().has_value());
    EXPECT_TRUE(store.setString("language", "en"));  // a damaged file does not stop changes
}
