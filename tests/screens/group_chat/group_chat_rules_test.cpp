// The group page's pure rules: day chips and times (also across a clock change), reactions, the
// opening countdown.
#include "screens/group_chat/group_chat_rules.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <algorithm>

using namespace quelto;

namespace {

QVariantMap at(const QString &time) { return QVariantMap{{"id", "x"}, {"time", time}}; }

}  // namespace

TEST(GroupChatRules, DayChipsCountCalendarDaysAlsoAcrossAClockChange)
{
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    struct Case {
        const char *name;
        QString time;
        QDate today;
        QString label;
    };
    const QList<Case> cases{
        {"today", "2026-10-09T23:59:00.000", QDate(2026, 10, 9), "Сегодня"},
        {"yesterday", "2026-10-08T00:01:00.000", QDate(2026, 10, 9), "Вчера"},
        {"tomorrow shows its date", "2026-10-09T08:00:00.000", QDate(2026, 10, 8), "09.10.2026"},
        {"an older day", "2026-01-02T08:00:00.000", QDate(2026, 10, 8), "02.01.2026"},
        // 29 March 2026 has 23 hours in Berlin: still one day before the 30th.
        {"a 23-hour day", "2026-03-29T00:30:00.000", QDate(2026, 3, 30), "Вчера"},
        {"a 25-hour day", "2026-10-25T23:30:00.000", QDate(2026, 10, 26), "Вчера"},
        {"unparsable is the epoch", "soon", QDate(2026, 3, 30), "01.01.1970"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(group::formatDate(group::messageDateTime(at(c.time), berlin), c.today), c.label);
    }

    // Separators: the first item always, then at each change of local day; two unparsable times
    // share the epoch's day.
    const QList<QVariantMap> list{at("soon"), at("later"), at("2026-03-29T00:30:00.000"), at("2026-03-29T23:30:00.000"),
                                  at("2026-03-30T00:10:00.000")};
    QList<bool> separators;
    for (int i = 0; i < list.size(); ++i)
        separators.append(group::needsDateSeparator(list, i, berlin));
    EXPECT_EQ(separators, (QList<bool>{true, false, true, false, true}));
    EXPECT_EQ(group::twoDigits(7), "07");
    EXPECT_EQ(group::twoDigits(123), "123");
}

// A page's times, read once per hour of the zone rather than once per message, are the times of
// the messages' date-times: local texts in the page's zone (around its clock changes too), texts
// with a zone as they say, anything else the epoch; and the page is in that order.
TEST(GroupChatRules, APageIsSortedByTheTimesOfItsDateTimes)
{
    const QStringList times{
        "2026-12-01T10:00:00.000",    "2026-12-01T10:00:00",        "2026-12-01T10:59:59.999", "2026-12-01T10:00:00.123456",
        "2026-12-01T10:00:00.123500", "2026-12-01T09:00:00Z",       "2026-12-01T10:00:00.5+03:00",
        "2026-03-29T01:59:59.999",    "2026-03-29T02:30:00",        "2026-03-29T03:00:00.000", "2026-10-25T02:30:00",
        "2026-10-25T01:59:59.999",    "2026-10-25T03:00:00",        "2026-04-05T01:45:00",     "2026-10-04T02:15:00",
        " 2026-12-01T10:00:00 ",      "2026-12-01 10:00:00",        "soon",                    "",
    };
    for (const char *name : {"Europe/Berlin", "Australia/Lord_Howe", "America/St_Johns", "UTC"}) {
        SCOPED_TRACE(name);
        const QTimeZone zone(name);
        ASSERT_TRUE(zone.isValid());
        QList<QVariantMap> page;
        QList<qint64> expected;
        for (const QString &time : times) {
            page.append(at(time));
            // What the text says, read on its own: a local time of `zone`, else its own zone.
            QDateTime parsed = QDateTime::fromString(time.trimmed(), Qt::ISODateWithMs);
            if (!parsed.isValid())
                parsed = QDateTime::fromString(time.trimmed(), Qt::ISODate);
            if (parsed.isValid() && parsed.timeSpec() == Qt::LocalTime)
                parsed = QDateTime(parsed.date(), parsed.time(), zone);
            expected.append(parsed.isValid() ? parsed.toMSecsSinceEpoch() : 0);
        }
        for (qsizetype i = 0; i < page.size(); ++i) {
            SCOPED_TRACE(times[i].toStdString());
            EXPECT_EQ(group::messageDateTime(page[i], zone).toMSecsSinceEpoch(), expected[i]);
        }
        chat::MessageTimeReader reader(zone);
        QList<QVariantMap> sorted = page;
        const QList<qint64> sortedTimes = group::sortByTime(sorted, reader);
        QList<qint64> ascending = expected;
        std::stable_sort(ascending.begin(), ascending.end());
        EXPECT_EQ(sortedTimes, ascending);
        for (qsizetype i = 0; i < sorted.size(); ++i)
            EXPECT_EQ(group::messageMsecs(sorted[i], reader), sortedTimes[i]);
    }
}

TEST(GroupChatRules, ReactionsCountByEmojiInTheOrderTheyFirstOccur)
{
    QVariantMap reactions;
    // A map keeps its keys sorted: u1, u2, u3, u4, " ".
    reactions.insert("u1", "👍");
    reactions.insert("u2", "🔥");
    reactions.insert("u3", " 👍 ");
    reactions.insert("u4", "");
    reactions.insert(" ", "🔥");
    const QVariantMap message{{"reactions", reactions}};
    EXPECT_EQ(group::reactionCounts(message), (QList<std::pair<QString, int>>{{"👍", 2}, {"🔥", 1}}));
    EXPECT_EQ(group::reactionOf(message, "u3"), "👍");
    EXPECT_TRUE(group::reactionOf(message, "u4").isEmpty());
    EXPECT_TRUE(group::reactionCounts(QVariantMap{{"reactions", "👍"}}).isEmpty());
    EXPECT_EQ(group::groupReactionEmojis().size(), 23);
    EXPECT_FALSE(group::groupReactionEmojis().contains("😊"));
    EXPECT_EQ(group::groupReactionEmojis().at(12), "😎");
}

TEST(GroupChatRules, TheCountdownRunsToTheOpeningAndStopsAtZero)
{
    const qint64 open = group::groupChatsOpenAt().toMSecsSinceEpoch();
    EXPECT_EQ(group::groupChatsOpenAt(), QDateTime(QDate(2026, 10, 8), QTime(9, 56), QTimeZone::utc()));
    struct Case {
        qint64 now;
        QString text;
    };
    const QList<Case> cases{
        {open - 1000, "0 дн.  00:00:01"},
        {open, "0 дн.  00:00:00"},
        {open + 5000, "0 дн.  00:00:00"},
        {open - ((3 * 24 + 4) * 3600 + 5 * 60 + 6) * 1000LL, "3 дн.  04:05:06"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(group::openingCountdownText(c.now), c.text);
}
