// The duplicate look-up of a long conversation while its index is still being built, a part per
// event-loop turn: every stored record that is the message is found, whether the index already
// covers it or not, whatever the stored values are, and whatever changes the conversation
// meanwhile; the index built so ends up answering as one built at once.
#include "storage_test_support.h"

#include "base/values.h"
#include "services/storage/storage_service.h"

#include <QCoreApplication>

#include <algorithm>
#include <functional>

using quelto::StorageService;
using quelto::test::runTask;
using quelto::test::StorageFixture;

namespace {

constexpr int kHistoryLength = 300;
constexpr qsizetype kIndexPart = 4;

QVariantMap historyRecord(int i)
{
    const bool mine = i % 3 == 0;
    return {{"id", QStringLiteral("m%1").arg(i)},
            {"from", mine ? "anna" : "boris"},
            {"to", mine ? "boris" : "anna"},
            {"text", QStringLiteral("text %1").arg(i)},
            {"time", QStringLiteral("2024-05-01T10:%1:%2").arg(i / 60 % 60, 2, 10, QChar('0')).arg(i % 60, 2, 10, QChar('0'))},
            {"status", "read"},
            {"isMe", mine}};
}

// Made by hand: QString::fromUtf8 drops a leading byte order mark.
QString withByteOrderMark(const char *text)
{
    return QChar(0xFEFF) + QString::fromUtf8(text);
}

// Records whose id, author, text or time are not plain texts, or only match once trimmed, as
// older versions and other paths may have stored them.
QList<QVariantMap> unusualRecords()
{
    return {
        {{"id", " spaced "}, {"from", "boris"}, {"text", "with blanks"}, {"time", "2024-06-01T08:00:00"}},
        {{"id", qlonglong(1734000000000123LL)}, {"from", "boris"}, {"text", "id as a number"}, {"time", "2024-06-01T08:00:01"}},
        {{"id", 2.5}, {"from", "boris"}, {"text", "id as a real"}, {"time", "2024-06-01T08:00:02"}},
        {{"id", "n1"}, {"from", "boris"}, {"text", "42"}, {"time", qlonglong(1717228803)}},
        {{"id", "n2"}, {"from", "b"}, {"text", true}},
        {{"id", QVariantMap{{"a", 1}}}, {"from", "boris"}, {"text", "id as a map"}, {"time", "2024-06-01T08:00:05"}},
        {{"from", "boris"}, {"text", "no id at all"}, {"time", "2024-06-01T08:00:06"}},
        {{"id", QString::fromUtf8("nbsp\u00a0")}, {"from", "boris"}, {"text", "id ending in a no-break space"},
         {"time", "2024-06-01T08:00:07"}},
        {{"id", QString::fromUtf8("ид-1")}, {"from", "борис"}, {"text", QString::fromUtf8("Привет 🙂 ещё раз")},
         {"time", "2024-06-01T08:00:08"}},
        {{"id", "bom"}, {"from", "boris"}, {"text", withByteOrderMark("with a byte order mark")},
         {"time", "2024-06-01T08:00:09"}},
        {{"id", "null-time"}, {"from", "boris"}, {"text", "time stored as null"}, {"time", QVariant()}},
    };
}

// Records that differ in their ids only: one message stored many times over.
constexpr int kRepeated = 40;
QList<QVariantMap> repeatedRecords()
{
    QList<QVariantMap> out;
    for (int i = 0; i < kRepeated; ++i)
        out.append({{"id", QStringLiteral("same-%1").arg(i)}, {"from", "boris"}, {"text", "said again and again"},
                    {"time", "2024-06-02T08:00:00"}});
    return out;
}

QStringList repeatedIds()
{
    QStringList out;
    for (const QVariantMap &record : repeatedRecords())
        out << record.value("id").toString();
    return out;
}

// A history of kHistoryLength ordinary records followed by the unusual ones, restarted so that no
// index is left, looked up once (which starts the index) with a part of kIndexPart records a turn.
class MessageLookUpTest : public StorageFixture {
protected:
    void storeHistory()
    {
        init();
        QList<QVariantMap> history;
        for (int i = 0; i < kHistoryLength; ++i)
            history.append(historyRecord(i));
        history.append(unusualRecords());
        history.append(repeatedRecords());
        StorageService::saveMessages("anna", "boris", history);
        restartWithParts();
    }
    void restartWithParts(qsizetype part = kIndexPart)
    {
        restart();
        StorageService::setMessageIndexPart(part);
    }
    // Lets event-loop turns go by, each running the part due, until the index covers `records`
    // records (or all of them).
    static void buildUpTo(qsizetype records)
    {
        const qsizetype target = std::min(records, StorageService::messageCount("anna", "boris"));
        for (int turn = 0; turn < 1'000'000 && StorageService::indexedMessageCount("anna", "boris") < target; ++turn)
            QCoreApplication::processEvents();
        ASSERT_GE(StorageService::indexedMessageCount("anna", "boris"), target);
    }
    static bool building()
    {
        const qsizetype covered = StorageService::indexedMessageCount("anna", "boris");
        return covered >= 0 && covered < StorageService::messageCount("anna", "boris");
    }
};

QStringList lookedUpIds(const QList<QVariantMap> &records)
{
    QStringList out;
    for (const QVariantMap &record : records)
        out << quelto::asText(record.value("id"));
    return out;
}

// Every record the look-up must find: the id trimmed, or the author, text and time, as texts.
QList<QVariantMap> matchingByFullDecode(const QList<QVariantMap> &all, const QString &id, const QString &from,
                                        const QString &text, const QString &time)
{
    QList<QVariantMap> out;
    for (const QVariantMap &record : all) {
        const bool byId = !id.trimmed().isEmpty() && quelto::trimmed(record.value("id")) == id.trimmed();
        const bool byContent = !(from.isEmpty() && text.isEmpty() && time.isEmpty())
            && quelto::asText(record.value("from")) == from && quelto::asText(record.value("text")) == text
            && quelto::asText(record.value("time")) == time;
        if (byId || byContent)
            out.append(record);
    }
    return out;
}

// What the look-up found that is the message (an index may name a few records more).
QList<QVariantMap> matchingFound(const QList<QVariantMap> &expected, const QString &id, const QString &from,
                                 const QString &text, const QString &time)
{
    QList<QVariantMap> out;
    for (const QVariantMap &record : StorageService::findMessages("anna", "boris", id, from, text, time))
        if (expected.contains(record))
            out.append(record);
    return out;
}

// Every stored record is found by its id and by its author, text and time, with every other
// record that is the same message; a message not stored finds nothing.
void expectEveryRecordFound()
{
    // Newest first, so that the look-ups (each taking a part of the index along) come to records
    // still left to the build.
    const QList<QVariantMap> all = StorageService::getMessages("anna", "boris");
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        const QVariantMap &stored = *it;
        const QString id = quelto::asText(stored.value("id"));
        const QString from = quelto::asText(stored.value("from"));
        const QString text = quelto::asText(stored.value("text"));
        const QString time = quelto::asText(stored.value("time"));
        SCOPED_TRACE(id.toStdString());
        if (!id.trimmed().isEmpty() && !id.startsWith(u'{')) {
            const QList<QVariantMap> expected = matchingByFullDecode(all, id, "", "", "");
            EXPECT_EQ(matchingFound(expected, id, "", "", ""), expected);
        }
        const QList<QVariantMap> expected = matchingByFullDecode(all, "", from, text, time);
        EXPECT_EQ(matchingFound(expected, "", from, text, time), expected);
    }
    EXPECT_TRUE(StorageService::findMessages("anna", "boris", "never-stored", "boris", "never said", "2030-01-01T00:00:00")
                    .isEmpty());
}

}  // namespace

TEST_F(MessageLookUpTest, DuplicatesByIdOrByContentAreFoundWhileTheIndexIsBuiltAsOnceItIsBuilt)
{
    storeHistory();
    struct Case {
        const char *name;
        QString id, from, text, time;
        QStringList found;
    };
    const Case cases[] = {
        {"an old id", "m3", "nobody", "other", "2030-01-01T00:00:00", {"m3"}},
        {"a recent id", "m298", "nobody", "other", "2030-01-01T00:00:00", {"m298"}},
        {"an old author, text and time", "new-1", "anna", "text 6", "2024-05-01T10:00:06", {"m6"}},
        {"a recent author, text and time", "new-2", "boris", "text 299", "2024-05-01T10:04:59", {"m299"}},
        {"by either, two records", "m10", "boris", "text 290", "2024-05-01T10:04:50", {"m10", "m290"}},
        {"the text of one record, the time of another", "", "boris", "text 290", "2024-05-01T10:04:51", {}},
        {"an id stored with blanks", "spaced", "", "", "", {" spaced "}},
        {"an id stored as a number", "1734000000000123", "", "", "", {"1734000000000123"}},
        {"an id stored as a real", "2.5", "", "", "", {"2.5"}},
        {"a time stored as a number", "", "boris", "42", "1717228803", {"n1"}},
        {"a text stored as a truth value", "", "b", "true", "", {"n2"}},
        {"a record without an id, by content", "", "boris", "no id at all", "2024-06-01T08:00:06", {""}},
        {"an id stored with a no-break space after it", "nbsp", "", "", "", {QString::fromUtf8("nbsp\u00a0")}},
        {"an id in Cyrillic", QString::fromUtf8("ид-1"), "", "", "", {QString::fromUtf8("ид-1")}},
        {"Cyrillic and an emoji, by content", "", QString::fromUtf8("борис"), QString::fromUtf8("Привет 🙂 ещё раз"),
         "2024-06-01T08:00:08", {QString::fromUtf8("ид-1")}},
        // A text's leading byte order mark is not read back (as Qt decodes UTF-8).
        {"a text stored with a byte order mark, by the text read back", "", "boris", "with a byte order mark",
         "2024-06-01T08:00:09", {"bom"}},
        {"a text stored with a byte order mark, by the text as written", "", "boris",
         withByteOrderMark("with a byte order mark"), "2024-06-01T08:00:09", {}},
        {"a time stored as null, by content", "", "boris", "time stored as null", "", {"null-time"}},
        {"one message stored many times, by content", "", "boris", "said again and again", "2024-06-02T08:00:00",
         repeatedIds()},
        {"one of them by id, the others by content", "same-7", "boris", "said again and again", "2024-06-02T08:00:00",
         repeatedIds()},
        {"a new message", "m-new", "boris", "text new", "2030-01-01T00:00:00", {}},
        {"a blank id and no content", "  ", "", "", "", {}},
    };
    const auto runCases = [&](const char *when) {
        SCOPED_TRACE(when);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(lookedUpIds(StorageService::findMessages("anna", "boris", c.id, c.from, c.text, c.time)), c.found);
        }
    };

    // The first look-ups: each takes a part of the index along, most records are not covered.
    runCases("from the first look-up on");
    ASSERT_TRUE(building());
    buildUpTo(kHistoryLength / 2);
    ASSERT_TRUE(building());
    runCases("half built");
    ASSERT_TRUE(building());
    buildUpTo(StorageService::messageCount("anna", "boris"));
    runCases("built in parts");
    restartWithParts(100'000);
    runCases("built at once");
    EXPECT_FALSE(building());

    // An id that the bytes cannot tell (a map's text) finishes the index at once and is found.
    restartWithParts();
    EXPECT_EQ(lookedUpIds(StorageService::findMessages("anna", "boris", "m3", "", "", "")), QStringList({"m3"}));
    ASSERT_TRUE(building());
    EXPECT_EQ(lookedUpIds(StorageService::findMessages("anna", "boris", R"({"a":1})", "", "", "")), QStringList({R"({"a":1})"}));
    EXPECT_FALSE(building());
}

TEST_F(MessageLookUpTest, ChangesWhileTheIndexIsBuiltAreFollowedWhereverTheyFall)
{
    using Change = StorageService::RecordChange;
    struct Case {
        const char *name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"appends", [] { StorageService::appendMessages("anna", "boris", {historyRecord(1000), historyRecord(1001)}); }},
        {"a covered record edited, an uncovered one, one appended",
         [] {
             QVariantMap covered = historyRecord(20);
             covered.insert("text", "edited early");
             QVariantMap uncovered = historyRecord(250);
             uncovered.insert("text", "edited late");
             StorageService::replaceMessages("anna", "boris", {covered, uncovered, historyRecord(1002)});
         }},
        {"inserted among the covered records", [] { StorageService::insertMessage("anna", "boris", historyRecord(1003), "m30"); }},
        {"inserted among the uncovered ones", [] { StorageService::insertMessage("anna", "boris", historyRecord(1004), "m280"); }},
        {"removed and changed on both sides",
         [] {
             for (const char *id : {"m40", "m260"})
                 StorageService::changeMessages("anna", "boris", id, [id](QVariantMap &m) {
                     return m.value("id") == id ? Change::remove : Change::keep;
                 });
             StorageService::changeMessages("anna", "boris", "m41", [](QVariantMap &m) {
                 if (m.value("id") != "m41")
                     return Change::keep;
                 m.insert("text", "changed");
                 return Change::changed;
             });
         }},
        {"every fifth removed",
         [] {
             StorageService::removeMessagesWhere("anna", "boris", [](const QVariantMap &m) {
                 return m.value("id").toString().mid(1).toInt() % 5 == 0;
             });
         }},
        {"the history written whole",
         [] {
             QList<QVariantMap> all = StorageService::getMessages("anna", "boris");
             all.remove(10, 20);
             StorageService::saveMessages("anna", "boris", all);
         }},
        {"the conversation removed, then started again",
         [] {
             runTask(StorageService::removeChat("anna", "boris"));
             StorageService::appendMessage("anna", "boris", historyRecord(1005));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        storeHistory();
        StorageService::findMessages("anna", "boris", "m1", "", "", "");
        buildUpTo(kHistoryLength / 3);
        ASSERT_TRUE(building());
        c.change();
        expectEveryRecordFound();
        // The build goes on from where it was and ends with every record covered.
        buildUpTo(StorageService::messageCount("anna", "boris"));
        EXPECT_EQ(StorageService::indexedMessageCount("anna", "boris"), StorageService::messageCount("anna", "boris"));
        expectEveryRecordFound();
        StorageService::resetForTests();
    }
}

TEST_F(MessageLookUpTest, AStoreClosedOrReopenedWhileTheIndexIsBuiltLeavesNothingBehind)
{
    storeHistory();
    StorageService::findMessages("anna", "boris", "m1", "", "", "");
    buildUpTo(kHistoryLength / 3);
    ASSERT_TRUE(building());
    // Closed with a part still to come: the part never runs against the closed store.
    StorageService::resetForTests();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    init();
    StorageService::setMessageIndexPart(kIndexPart);
    EXPECT_EQ(StorageService::indexedMessageCount("anna", "boris"), -1);
    EXPECT_EQ(lookedUpIds(StorageService::findMessages("anna", "boris", "m299", "", "", "")), QStringList({"m299"}));
    ASSERT_TRUE(building());
    buildUpTo(StorageService::messageCount("anna", "boris"));
    expectEveryRecordFound();
}
