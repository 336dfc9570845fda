/*
 * Checks the language service and its text table: which code is current, which text a key gives,
 * and what happens when the preferences file or the table is unusable. The fixture gives each test
 * its own temporary folder and a platform language that can be changed while a service is running.
 * Services are built over one shared table, and their coroutines are driven to the end by the
 * finish helpers, so the checks after them see the completed result. Several tests open the
 * preferences file directly or through a second store to see what is really on disk.
 */
#include "base/detach.h"
#include "services/language/app_language.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <functional>
#include <vector>

#include "platform/preferences_store.h"
#include "support/wait_until.h"

using namespace quelto;

namespace {

// Runs a coroutine of the service to its end (they finish without waiting on anything).
template<typename T>
T finish(QCoro::Task<T> task)
{
    // Empty means still running; the waiter fills it when the task ends, and that is what the wait
    // below looks for.
    std::optional<T> out;
    // Task and target are parameters rather than captures, because a coroutine keeps its
    // parameters in its own frame while captures live in the lambda object.
    auto waiter = [](QCoro::Task<T> t, std::optional<T> &into) -> QCoro::Task<void> { into = co_await std::move(t); };
    detach(waiter(std::move(task), out));
    EXPECT_TRUE(quelto::test::waitUntil([&] { return out.has_value(); }));
    // After a timeout the failure is already recorded, and a default value lets the test carry on.
    return out.value_or(T{});
}

void finish(QCoro::Task<void> task)
{
    // A void task has no value to look for, so a flag set after the await marks its end.
    bool done = false;
    auto waiter = [](QCoro::Task<void> t, bool &flag) -> QCoro::Task<void> {
        co_await std::move(t);
        flag = true;
    };
    detach(waiter(std::move(task), done));
    EXPECT_TRUE(quelto::test::waitUntil([&] { return done; }));
}

const TextTable &builtInTable()
{
    // Loaded on the first call and shared by the later ones, so a load error is reported in
    // whichever test asks first.
    static const TextTable table = [] {
        QString error;
        TextTable t = TextTable::fromFile(TextTable::kResourcePath, &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return t;
    }();
    return table;
}

// A service over a fresh preferences file and a chosen platform language.
class AppLanguageTest : public ::testing::Test {
protected:
    QString prefsPath() const { return dir.filePath("preferences.json"); }
    std::unique_ptr<AppLanguageService> service(PreferencesStore &prefs)
    {
        // The lambda reads the fixture's member at each call, so a test can change the platform
        // language under a living service. The service must therefore not outlive the fixture.
        return std::make_unique<AppLanguageService>(prefs, builtInTable(), [this] { return platform; });
    }

    QTemporaryDir dir;
    QString platform = QStringLiteral("en");
};

TEST(AppLanguageList, HasTheFourteenChoicesInOrder)
{
    QStringList codes;
    for (const AppLanguage &language : AppLanguage::all())
        codes.append(language.code);
    // Comparing the whole list catches a reordered, missing or added code alike.
    EXPECT_EQ(codes, (QStringList{"system", "ru", "uk", "en", "de", "fr", "es", "pt", "pl", "tr", "ar", "hi", "zh", "ja"}));
    EXPECT_EQ(AppLanguage::find("system")->nativeName, "Язык устройства");
    EXPECT_EQ(AppLanguage::find("system")->flag, "🌐");
    EXPECT_EQ(AppLanguage::find("uk")->flag, "🇺🇦");
    EXPECT_EQ(AppLanguage::find("ar")->nativeName, "العربية");
    EXPECT_EQ(AppLanguage::find("ja")->nativeName, "日本語");
    EXPECT_EQ(AppLanguage::find("it"), nullptr);
}

TEST_F(AppLanguageTest, InitializeTakesTheStoredCodeWhenItIsOneOfTheList)
{
    struct Case {
        std::optional<QString> stored;
        QString expected;
    };
    // Codes must match exactly: "DE" and " de" are neither case-folded nor trimmed, and both end
    // as "system". An absent value and an empty one are separate cases with the same outcome.
    const std::vector<Case> cases = {
        {std::nullopt, "system"}, {"de", "de"}, {"ru", "ru"},     {"system", "system"},
        {"it", "system"},         {"", "system"}, {"DE", "system"}, {" de", "system"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.value_or("(absent)").toStdString());
        PreferencesStore prefs(prefsPath());
        // All cases share one file, so the code stored by the previous case has to go first.
        prefs.clear();
        if (c.stored)
            prefs.setString(AppLanguageService::kPreferenceKey, *c.stored);
        auto language = service(prefs);
        finish(language->initialize());
        EXPECT_EQ(language->language(), c.expected);
        // Also holds for rejected codes: a stored "it" gives "system" as the language, yet "it"
        // stays in the preferences.
        EXPECT_EQ(prefs.getString(AppLanguageService::kPreferenceKey), c.stored) << "initialising writes nothing";
    }
}

TEST_F(AppLanguageTest, LookupFallsBackToEnglishThenToTheKey)
{
    PreferencesStore prefs(prefsPath());
    auto language = service(prefs);
    struct Case {
        QString language;
        QString platform;
        QString key;
        QString expected;
    };
    // The order is the chosen language, then English, then the key itself. For "system" with
    // platform "it" there is no table to start from, so "settings" gives the English "SETTINGS",
    // while "noSuchKey" is in no table and comes back unchanged.
    const std::vector<Case> cases = {
        {"de", "en", "login", "Anmelden"},
        {"de", "en", "settings", "SETTINGS"},  // de carries only the sign-in keys
        {"ru", "en", "settings", "НАСТРОЙКИ"},
        {"uk", "en", "login", "Вхід"},
        {"ja", "en", "welcome", "ようこそ"},
        {"system", "it", "login", "Sign in"},  // no Italian table: English
        {"system", "it", "settings", "SETTINGS"},
        {"system", "de", "login", "Anmelden"},  // "system" follows the platform
        {"system", "ru", "typing", "печатает…"},
        {"ru", "en", "noSuchKey", "noSuchKey"},
        {"system", "it", "noSuchKey", "noSuchKey"},
        {"ar", "en", "noSuchKey", "noSuchKey"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.language + "/" + c.platform + "/" + c.key).toStdString());
        // Set before selecting. Consecutive "system" cases change only the platform, from "it" to
        // "de" to "ru", so they pass only if it is read afresh although the selected code stays
        // the same.
        platform = c.platform;
        finish(language->select(c.language));
        EXPECT_EQ(language->text(c.key), c.expected);
    }
}

TEST_F(AppLanguageTest, SelectStoresKnownCodesAndIgnoresOthers)
{
    PreferencesStore prefs(prefsPath());
    auto language = service(prefs);
    finish(language->initialize());
    // Attached after initialising, so the count covers the selections alone.
    QSignalSpy changes(language.get(), &AppLanguageService::languageChanged);

    EXPECT_TRUE(finish(language->select("uk")));
    EXPECT_EQ(language->language(), "uk");
    EXPECT_EQ(changes.count(), 1);
    // Selecting the current code again still counts as success; the return value tells whether the
    // code is known, not whether something changed.
    EXPECT_TRUE(finish(language->select("uk")));
    EXPECT_EQ(changes.count(), 1) << "no change, no notice";

    EXPECT_FALSE(finish(language->select("xx")));
    EXPECT_FALSE(finish(language->select("")));
    EXPECT_EQ(language->language(), "uk");
    EXPECT_EQ(changes.count(), 1);

    // A second store on the same path has to load the file, which shows that the choice reached
    // the disk and not just the first store's memory.
    PreferencesStore reread(prefsPath());
    EXPECT_EQ(reread.getString(AppLanguageService::kPreferenceKey), "uk");
}

TEST_F(AppLanguageTest, LocaleIsNoneForSystemAndTheCodeOtherwise)
{
    PreferencesStore prefs(prefsPath());
    auto language = service(prefs);
    // No initialize() has run here: a new service already behaves as "system".
    EXPECT_FALSE(language->locale().has_value());
    finish(language->select("de"));
    ASSERT_TRUE(language->locale().has_value());
    EXPECT_EQ(language->locale()->language(), QLocale::German);
    finish(language->select("system"));
    EXPECT_FALSE(language->locale().has_value());
    // Under "system" the direction is that of the platform language, "en" in this fixture.
    EXPECT_FALSE(language->isRightToLeft());
    finish(language->select("ar"));
    EXPECT_TRUE(language->isRightToLeft());
}

// Parameters are applied in the order given. With a = "{b}" and b = "x", "{a} {a} {b}" first
// becomes "{b} {b} {b}" and then "x x x"; in the opposite order the inserted "{b}" would remain. A
// placeholder without a parameter stays in the text.
TEST_F(AppLanguageTest, PlaceholdersAreFilledOneParameterAfterTheOther)
{
    PreferencesStore prefs(prefsPath());
    auto language = service(prefs);
    finish(language->select("ru"));
    EXPECT_EQ(language->text("lastSeenDate", {{"date", "12.03"}, {"time", "10:15"}}), "был(а) в сети 12.03 в 10:15");
    EXPECT_EQ(language->text("chatDeleted", {{"user", "bob"}}), "Чат с bob удалён");
    // Every occurrence is replaced; a value that looks like a placeholder is replaced later too.
    EXPECT_EQ(fillPlaceholders("{a} {a} {b}", {{"a", "{b}"}, {"b", "x"}}), "x x x");
    EXPECT_EQ(fillPlaceholders("{a}", {}), "{a}");
}

TEST_F(AppLanguageTest, ADamagedPreferencesFileIsKeptAsideAndTheDeviceLanguageServes)
{
    QFile file(prefsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // JSON cut off before the value, as an interrupted write could leave it.
    const QByteArray garbage = "{\"values\": {\"app_language_code\": ";
    file.write(garbage);
    // Closing flushes the buffered bytes, so the store below reads all of them.
    file.close();
    PreferencesStore prefs(prefsPath());
    auto language = service(prefs);
    finish(language->initialize());
    EXPECT_EQ(language->language(), QString("system"));
    QFile kept(prefs.damagedCopy());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The copy must match byte for byte, so nothing the user had is lost in the fallback.
    EXPECT_EQ(kept.readAll(), garbage);
}

TEST_F(AppLanguageTest, APreferencesFileThatCannotBeOpenedLeavesTheDefaultLanguageAndTheFileAsItWas)
{
    struct Case {
        const char *name;
        std::function<bool(const QString &)> make;
    };
    const std::vector<Case> cases = {
        {"a folder in its place", [](const QString &path) { return QDir().mkpath(path); }},
        {"a link round in a loop", [](const QString &path) { return QFile::link(path, path); }},
        {"a link to nothing", [](const QString &path) { return QFile::link(path + ".gone", path); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left: remove() takes away a link but not a folder, and the
        // next line handles the folder.
        QFile::remove(prefsPath());
        QDir(prefsPath()).removeRecursively();
        ASSERT_TRUE(c.make(prefsPath()));
        PreferencesStore prefs(prefsPath());
        EXPECT_TRUE(prefs.isUnreadable());
        auto language = service(prefs);
        bool failed = false;
        // This lambda captures by reference, so it has to stay alive until its coroutine ends; a
        // named local does that, as finish() waits before returning.
        auto attempt = [&]() -> QCoro::Task<void> {
            try {
                co_await language->initialize();
            } catch (const QueltoError &) {
                failed = true;
            }
        };
        finish(attempt());
        EXPECT_FALSE(failed);
        EXPECT_EQ(language->language(), "system");
        // The problem is not thrown by initialize() but kept by the store for the caller to fetch,
        // and it names the path concerned.
        const std::optional<QString> told = prefs.takeLoadProblem();
        ASSERT_TRUE(told.has_value());
        EXPECT_TRUE(told->contains(prefsPath())) << told->toStdString();
        // A folder or link still at the path shows that no regular file was written over it.
        EXPECT_TRUE(QFileInfo(prefsPath()).isDir() || QFileInfo(prefsPath()).isSymLink());
    }
}

TEST_F(AppLanguageTest, AMissingTextTableStopsInitialisation)
{
    PreferencesStore prefs(prefsPath());
    // An empty table stands in for one that failed to load. Unlike an unreadable preferences file,
    // this makes initialize() throw a storage error.
    AppLanguageService language(prefs, TextTable(), [] { return QStringLiteral("en"); });
    bool failed = false;
    auto attempt = [&]() -> QCoro::Task<void> {
        try {
            co_await language.initialize();
        } catch (const QueltoError &caught) {
            if (caught.kind() != ErrorKind::storage)
                throw;
            failed = true;
        }
    };
    finish(attempt());
    EXPECT_TRUE(failed);
    // With no table at all, lookup still ends at its last step and returns the key.
    EXPECT_EQ(language.text("login"), "login");
}

TEST(TextTableFormat, RejectsWhatIsNotATableOfTexts)
{
    // The cases go one level deeper each time: the syntax, the root, a language, a single text. A
    // fault at any of these levels must give an empty table together with an error message.
    const std::vector<std::pair<const char *, QByteArray>> cases = {
        {"not json", "nope"},
        {"an array", "[]"},
        {"a language that is not an object", R"({"en": "x"})"},
        {"a text that is not a string", R"({"en": {"a": 1}})"},
    };
    for (const auto &[name, json] : cases) {
        QString error;
        const TextTable table = TextTable::fromJson(json, &error);
        EXPECT_TRUE(table.isEmpty()) << name;
        EXPECT_FALSE(error.isEmpty()) << name;
    }
}

}  // namespace
