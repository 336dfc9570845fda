/*
 * Pins down the rules for chat message records, which are plain QVariantMaps: their ids, time
 * order, status ranks, equality and reactions. Most tests walk a table of cases, each named in the
 * failure output. The comparison by time is checked first on pairs, then through sort keys, and
 * last on whole lists, where the pairwise comparison serves as the reference for the sort. The
 * time test switches the time zone of the whole process and puts the earlier one back at its end.
 */
#include "screens/conversation/chat_messages.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <algorithm>
#include <ctime>

namespace quelto::test {
namespace {

TEST(ChatMessages, AMessageWithoutIdGetsTheLegacyId)
{
    // Without an id, the key joins from, to, time and text with colons after "legacy". Each part
    // is percent-encoded as UTF-8, so the colons in 10:00:00 become %3A and can't be mistaken for
    // separators. The marks ! ( ) * ~ ' stay as they are, which the sample text covers on purpose.
    const QVariantMap record{{"from", "bob"}, {"to", "alice"}, {"time", "2026-12-01T10:00:00"}, {"text", "Привет, мир! (ok) a*b~c'd"}};
    EXPECT_EQ(chat::messageId(record),
              "legacy:bob:alice:2026-12-01T10%3A00%3A00:%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82%2C%20%D0%BC%D0%B8%D1%80!%20(ok)%20a*b~c'd");
    // A stored id is trimmed and may be a number. An empty record still gets a key: four
    // separators around four empty parts.
    EXPECT_EQ(chat::messageId({{"id", "  42 "}}), "42");
    EXPECT_EQ(chat::messageId({{"id", 7}}), "7");
    EXPECT_EQ(chat::messageId({}), "legacy::::");
}

TEST(ChatMessages, ChronologicalOrder)
{
    // Both directions are listed because a comparison used for sorting must never say yes both
    // ways, and a tie must say no both ways.
    struct Case {
        const char *name;
        QVariantMap a;
        QVariantMap b;
        bool aFirst;
        bool bFirst;
    };
    // Zones are resolved before comparing: 11:30+02:00 is 09:30Z and so comes before 10:00Z. A
    // readable time beats an unreadable or missing one whatever the ids are. Ids decide only
    // between equal or unreadable times, and as text, so "10" precedes "9".
    const QList<Case> cases{
        {"earlier first", {{"time", "2026-12-01T10:00:00"}}, {{"time", "2026-12-01T10:00:01"}}, true, false},
        {"milliseconds count", {{"time", "2026-12-01T10:00:00.002"}}, {{"time", "2026-12-01T10:00:00.001"}}, false, true},
        {"zones compare as instants", {{"time", "2026-12-01T10:00:00Z"}}, {{"time", "2026-12-01T11:30:00+02:00"}}, false, true},
        {"readable before unreadable", {{"time", "2026-12-01T10:00:00"}, {"id", "z"}}, {{"time", "soon"}, {"id", "a"}}, true, false},
        {"missing time last", {{"id", "z"}, {"time", "2026-12-01T10:00:00"}}, {{"id", "a"}}, true, false},
        {"equal times by id text", {{"id", "10"}, {"time", "2026-12-01T10:00:00"}}, {{"id", "9"}, {"time", "2026-12-01T10:00:00"}}, true, false},
        {"neither readable by id", {{"id", "b"}}, {{"id", "a"}}, false, true},
        {"identical", {{"id", "a"}}, {{"id", "a"}}, false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(chat::messageLess(c.a, c.b), c.aFirst) << c.name;
        EXPECT_EQ(chat::messageLess(c.b, c.a), c.bFirst) << c.name;
    }
}

TEST(ChatMessages, StatusRanks)
{
    // The status is trimmed but its case matters: " sent " ranks 3 while "READ" ranks 0, the same
    // as failed, empty and unknown.
    const QList<std::pair<QString, int>> ranks{{"read", 5},   {"delivered", 4}, {"sent", 3},    {"sending", 2},
                                               {"queued", 1}, {"failed", 0},    {"", 0},        {"READ", 0},
                                               {" sent ", 3}, {"unknown", 0}};
    for (const auto &[status, rank] : ranks)
        EXPECT_EQ(chat::statusRank(status), rank) << status.toStdString();
}

TEST(ChatMessages, SameMessageByIdOrByContent)
{
    const QVariantMap a{{"id", "1"}, {"from", "bob"}, {"to", "alice"}, {"text", "x"}, {"time", "t"}};
    QVariantMap otherId = a;
    otherId.insert("id", "2");
    QVariantMap noId = a;
    noId.remove("id");
    QVariantMap noIdOtherText = noId;
    noIdOtherText.insert("text", "y");
    // Two ids decide alone, so equal content doesn't make "1" and "2" the same message. When
    // either record lacks an id, the content is compared instead.
    EXPECT_TRUE(chat::sameMessage(a, a));
    EXPECT_FALSE(chat::sameMessage(a, otherId));
    EXPECT_TRUE(chat::sameMessage(a, noId));
    EXPECT_TRUE(chat::sameMessage(noId, noId));
    EXPECT_FALSE(chat::sameMessage(noId, noIdOtherText));
}

TEST(ChatMessages, TheTwentyFourReactionEmoji)
{
    const QStringList &emojis = chat::reactionEmojis();
    // The size has to be right before the fixed indexes below are read, so a wrong one ends the
    // test here.
    ASSERT_EQ(emojis.size(), 24);
    EXPECT_EQ(emojis.first(), QString::fromUcs4(U"\u2764\uFE0F"));
    EXPECT_EQ(emojis[21], QString::fromUcs4(U"\u2705"));
    EXPECT_EQ(emojis[22], QString::fromUcs4(U"\u2B50"));
    EXPECT_EQ(emojis.last(), "💔");
    // A set drops duplicates, so 24 entries left means that no emoji is listed twice.
    EXPECT_EQ(QSet<QString>(emojis.begin(), emojis.end()).size(), 24);
    // The match is exact: the heart counts only with its variation selector U+FE0F, and
    // surrounding spaces are not trimmed here, unlike in messageReactions below.
    EXPECT_FALSE(chat::isReactionEmoji(QString::fromUcs4(U"\u2764")));
    EXPECT_FALSE(chat::isReactionEmoji(" 👍"));
}

TEST(ChatMessages, ReadingReactions)
{
    struct Case {
        const char *name;
        QVariantMap record;
        QMap<QString, QString> expected;
    };
    // Users and emoji are trimmed, and entries with an empty user or a foreign emoji are dropped.
    // The fallback to the older user list is decided after that filtering: a map holding only
    // "nope" counts as empty, so carol's heart is read. Values of the wrong type give no
    // reactions.
    const QList<Case> cases{
        {"valid map", {{"reactions", QVariantMap{{" bob ", " 👍 "}}}}, {{"bob", "👍"}}},
        {"foreign emoji dropped", {{"reactions", QVariantMap{{"bob", "🦄"}}}}, {}},
        {"legacy users as hearts", {{"reactionUsers", QVariantList{"bob", "", " carol "}}}, {{"bob", "❤️"}, {"carol", "❤️"}}},
        {"a map wins over legacy users",
         {{"reactions", QVariantMap{{"bob", "🔥"}}}, {"reactionUsers", QVariantList{"carol"}}},
         {{"bob", "🔥"}}},
        {"an empty map falls back to legacy users",
         {{"reactions", QVariantMap{{"bob", "nope"}}}, {"reactionUsers", QVariantList{"carol"}}},
         {{"carol", "❤️"}}},
        {"wrong types", {{"reactions", "👍"}, {"reactionUsers", "bob"}}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(chat::messageReactions(c.record), c.expected) << c.name;
}

TEST(ChatMessages, NormalisingWritesOnlyReactions)
{
    // The user list is folded into the map as hearts, and both older keys disappear, while the
    // text stays untouched.
    QVariantMap record{{"reactionUsers", QVariantList{"bob"}}, {"reaction", "❤️"}, {"text", "x"}};
    chat::normalizeReactions(record);
    EXPECT_EQ(record, (QVariantMap{{"reactions", QVariantMap{{"bob", "❤️"}}}, {"text", "x"}}));
}

// Setting the reactions a record holds already, in their normal form, leaves it alone: it stays
// shared with its copies (the list's, the store's) instead of each holder keeping its own.
TEST(ChatMessages, SettingTheReactionsARecordHoldsLeavesItShared)
{
    struct Case {
        const char *name;
        QVariantMap record;
        QMap<QString, QString> reactions;
        bool changed;
        QVariantMap after;
    };
    // A record counts as unchanged only if its map already equals the new one and no older key is
    // left beside it. An empty map under "reactions" differs from a missing key: setting no
    // reactions leaves the first alone but writes the key into the second.
    const QList<Case> cases{
        {"the same", {{"text", "x"}, {"reactions", QVariantMap{{"bob", "🔥"}}}}, {{"bob", "🔥"}}, false,
         {{"text", "x"}, {"reactions", QVariantMap{{"bob", "🔥"}}}}},
        {"none, as an empty map", {{"text", "x"}, {"reactions", QVariantMap{}}}, {}, false,
         {{"text", "x"}, {"reactions", QVariantMap{}}}},
        {"another emoji", {{"text", "x"}, {"reactions", QVariantMap{{"bob", "🔥"}}}}, {{"bob", "👍"}}, true,
         {{"text", "x"}, {"reactions", QVariantMap{{"bob", "👍"}}}}},
        {"one more user", {{"text", "x"}, {"reactions", QVariantMap{{"bob", "🔥"}}}}, {{"bob", "🔥"}, {"carol", "👍"}},
         true, {{"text", "x"}, {"reactions", QVariantMap{{"bob", "🔥"}, {"carol", "👍"}}}}},
        {"the same, in the older form", {{"text", "x"}, {"reactionUsers", QVariantList{"bob"}}}, {{"bob", "❤️"}}, true,
         {{"text", "x"}, {"reactions", QVariantMap{{"bob", "❤️"}}}}},
        {"the same beside a stale single reaction",
         {{"text", "x"}, {"reactions", QVariantMap{{"bob", "🔥"}}}, {"reaction", "👍"}}, {{"bob", "🔥"}}, true,
         {{"text", "x"}, {"reactions", QVariantMap{{"bob", "🔥"}}}}},
        {"none, on a record without the key", {{"text", "x"}}, {}, true, {{"text", "x"}, {"reactions", QVariantMap{}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The copy shares its data with the case's record until something writes to it, which is
        // what the last check below relies on.
        QVariantMap record = c.record;
        EXPECT_EQ(chat::setReactions(record, c.reactions), c.changed);
        EXPECT_EQ(record, c.after);
        // Equal content would not be enough: a write of the same value would still detach the
        // copy.
        EXPECT_EQ(record.isSharedWith(c.record), !c.changed);
    }
}

TEST(ChatMessages, ReactionStateKeySortsByUser)
{
    EXPECT_EQ(chat::reactionStateKey({{"reactions", QVariantMap{{"carol", "👍"}, {"bob", "🔥"}}}}), "bob:🔥|carol:👍");
    EXPECT_EQ(chat::reactionStateKey({}), "");
}

// The quick reading of stored times agrees with QDateTime on every form it takes, and leaves the
// others to it; local times also in zones with summer time, around its changes.
TEST(ChatMessages, StoredTimesReadAsQDateTimeReadsThem)
{
    // Besides plain forms, the list holds impossible dates, odd fraction lengths and trailing
    // junk. The last ones sit on clock changes: in Berlin 02:30 is skipped on 29 March and happens
    // twice on 25 October, and Lord Howe shifts by only half an hour, which makes 01:45 on 5 April
    // ambiguous.
    const char *const times[] = {
        "2026-12-01T10:00:00Z",       "2026-12-01T10:00:00.123Z",   "2026-12-01T10:00:00.999+03:00",
        "1969-12-31T23:59:59.999Z",   "2024-02-29T12:00:00-05:30",  "2000-03-01T00:00:00+14:00",
        "2026-12-01T10:00:00",        "2026-12-01T10:00:00.123456", "2026-12-01T10:00:00.999999",
        "2026-12-01T10:00:00.123500", "2026-12-01T10:00:00.123499Z", "2026-12-01T10:00:00.5Z",
        "2026-12-01T10:00:00+0300",   " 2026-12-01T10:00:00Z ",     "2023-02-29T10:00:00Z",
        "2026-13-01T10:00:00Z",       "2026-12-01T24:00:00Z",       "2026-12-01T10:00:00.1234Z",
        "2026-12-01T10:00:00.1234567", "2026-12-01 10:00:00Z",      "2026-12-01T10:00:00+15:00",
        "2026-12-01T10:00:00Zjunk",   "0000-01-01T00:00:00Z",       "2026-03-29T02:30:00",
        "2026-03-29T01:59:59.999999", "2026-03-29T03:00:00.000",    "2026-10-25T02:30:00",
        "2026-10-25T01:59:59.999",    "2026-10-25T03:00:00",        "2026-04-05T01:45:00",
        "2026-10-04T02:15:00",
    };
    const QByteArray previousZone = qgetenv("TZ");
    for (const char *zone : {"UTC", "Europe/Berlin", "Australia/Lord_Howe", "America/St_Johns"}) {
        SCOPED_TRACE(zone);
        qputenv("TZ", zone);
        // The C library may go on using the old zone until it is told to read TZ again.
        tzset();
        QList<QVariantMap> records;
        for (const char *time : times)
            records.append({{"time", QString::fromLatin1(time)}, {"id", "x"}});
        const std::vector<chat::MessageSortKey> keys = chat::messageSortKeys(records);
        for (qsizetype i = 0; i < records.size(); ++i) {
            SCOPED_TRACE(times[i]);
            const std::optional<QDateTime> parsed = chat::messageTime(records[i]);
            // The key made for one record and the one made in a batch must both agree with the
            // parsed time.
            for (const chat::MessageSortKey &key : {chat::messageSortKey(records[i]), keys[size_t(i)]}) {
                ASSERT_EQ(key.hasTime, parsed.has_value());
                if (parsed) {
                    EXPECT_EQ(key.msecs, parsed->toMSecsSinceEpoch());
                }
            }
        }
    }
    // An unset variable reads as empty, so it is removed again instead of being set to an empty
    // string.
    if (previousZone.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", previousZone);
    tzset();
}

// Sorting a list already in order leaves it as it is; out of order, it is the stable full sort,
// with ties and unreadable times where they belong.
TEST(ChatMessages, SortingKeepsStoredOrderAndMendsAnOtherOrder)
{
    // A null time leaves the key out altogether, which differs from a time that can't be read.
    auto rec = [](const char *id, const char *time) {
        QVariantMap m{{"id", id}};
        if (time)
            m.insert("time", time);
        return m;
    };
    // Records 3 and 4 are the same instant, 10:00:01Z, so their ids order them. Record 5 has a
    // local time, but lies far enough ahead to come later in any zone. The last two have no
    // readable time and go by id.
    const QList<QVariantMap> ordered{rec("1", "2026-12-01T10:00:00Z"),     rec("2", "2026-12-01T10:00:00.001Z"),
                                     rec("3", "2026-12-01T12:00:01+02:00"), rec("4", "2026-12-01T10:00:01Z"),
                                     rec("5", "2026-12-03T00:00:00"),       rec("a", "later"),
                                     rec("b", nullptr)};
    QList<QVariantMap> same = ordered;
    chat::sortMessages(same);
    EXPECT_EQ(same, ordered);

    struct Case {
        const char *name;
        QList<int> order;  // indexes into `ordered`
    };
    const Case cases[] = {{"reversed", {6, 5, 4, 3, 2, 1, 0}}, {"one moved back", {0, 2, 3, 1, 4, 5, 6}},
                          {"unreadable first", {5, 6, 0, 1, 2, 3, 4}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<QVariantMap> list;
        for (int i : c.order)
            list.append(ordered.at(i));
        // Copied before the list is sorted, so that both sorts start from the same disorder.
        QList<QVariantMap> reference = list;
        std::stable_sort(reference.begin(), reference.end(), chat::messageLess);
        chat::sortMessages(list);
        EXPECT_EQ(list, reference);
        // No two records tie completely, because their ids differ, so every starting order must
        // end in this one.
        EXPECT_EQ(list, ordered);
    }
}

}  // namespace
}  // namespace quelto::test
