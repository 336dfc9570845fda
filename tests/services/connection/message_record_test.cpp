/*
 * Checks the helpers that read loosely typed message records, and the source of new message ids.
 * Records are QVariantMaps whose values may be missing, blank, numeric or padded with spaces, so
 * the cases feed in such values and compare the exact normalized result. The tests share no state.
 * Only the id test depends on call order, since an id must exceed the one handed out before it.
 */
#include "services/connection/message_record.h"

#include "base/clock.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>

using namespace quelto;

TEST(MessageRecord, StoredIdIsTheTrimmedIdOrALegacyId)
{
    struct Case {
        const char *name;
        QVariantMap record;
        QString id;
    };
    // The fallback joins from, to, time and text with colons after percent-encoding each one. A
    // colon inside a part becomes %3A, so "10:00" can't be mistaken for two parts. A missing part
    // stays as an empty slot, which is why an empty record gives four bare colons.
    const Case cases[] = {
        {"trimmed id", {{"id", " 1734 "}}, "1734"},
        {"numeric id", {{"id", 17}}, "17"},
        {"blank id falls back",
         {{"id", "  "}, {"from", "анна"}, {"to", "bob smith"}, {"time", "2024-01-02T03:04:05.000"}, {"text", "a:b/c!'()*~"}},
         "legacy:%D0%B0%D0%BD%D0%BD%D0%B0:bob%20smith:2024-01-02T03%3A04%3A05.000:a%3Ab%2Fc!'()*~"},
        {"no id", {{"from", "anna"}, {"to", "boris"}, {"time", "10:00"}, {"text", "hi (ok)! ж"}},
         "legacy:anna:boris:10%3A00:hi%20(ok)!%20%D0%B6"},
        {"parts are not trimmed", {{"from", " anna"}, {"text", "hi "}}, "legacy:%20anna:::hi%20"},
        {"other values as text", {{"from", 5}, {"time", 1.5}}, "legacy:5::1.5:"},
        {"nothing at all", {}, "legacy::::"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(storedMessageId(c.record), c.id);
    }
}

TEST(MessageRecord, ReplyRefOnlyWhenAllThreeArePresent)
{
    EXPECT_EQ(replyRefForSending(QVariantMap{{"id", " 1 "}, {"from", " anna "}, {"text", " hi "}}),
              (QVariantMap{{"id", "1"}, {"from", "anna"}, {"text", "hi"}}));
    // Text of spaces only trims to nothing and counts as absent, so no partial reference is
    // produced.
    EXPECT_EQ(replyRefForSending(QVariantMap{{"id", "1"}, {"from", "anna"}, {"text", "   "}}), std::nullopt);
    EXPECT_EQ(replyRefForSending(QVariantMap{{"id", "1"}, {"text", "hi"}}), std::nullopt);
    EXPECT_EQ(replyRefForSending(QStringLiteral("1")), std::nullopt);
    EXPECT_EQ(replyRefForSending(QVariant()), std::nullopt);
}

TEST(MessageRecord, DeliveryStatusRanks)
{
    // The position in this list is the expected rank, so the order of the entries matters.
    const QStringList ordered{"failed", "queued", "sending", "sent", "delivered", "read"};
    for (int i = 0; i < ordered.size(); ++i)
        EXPECT_EQ(deliveryStatusRank(ordered[i]), i) << ordered[i].toStdString();
    // Unknown, empty or differently cased statuses share rank 0 with "failed".
    EXPECT_EQ(deliveryStatusRank("whatever"), 0);
    EXPECT_EQ(deliveryStatusRank(""), 0);
    EXPECT_EQ(deliveryStatusRank("Read"), 0);
    EXPECT_TRUE(deliveryStatusRaises("sent", "delivered"));
    EXPECT_FALSE(deliveryStatusRaises("read", "delivered"));
    // Raising is strict: an equal rank doesn't count.
    EXPECT_FALSE(deliveryStatusRaises("sent", "sent"));
    EXPECT_TRUE(deliveryStatusRaises("failed", "queued"));
    EXPECT_FALSE(deliveryStatusRaises("queued", "failed"));
}

TEST(MessageRecord, GroupHelpers)
{
    const QVariantMap group{{"id", " g1 "}, {"members", QVariantList{"anna", " ", "bob", 7}}};
    EXPECT_EQ(groupIdOf(group), QStringLiteral("g1"));
    EXPECT_EQ(groupMembersOf(group), QStringList({"anna", "bob", "7"}));
    EXPECT_TRUE(isGroupCallChatMessage({{"scope", "group_call"}}));
    EXPECT_FALSE(isGroupCallChatMessage({{"scope", "group"}}));
    // Trimming comes before the duplicate check, so " anna " and "anna" collapse into one entry.
    EXPECT_EQ(normalizedMemberList({" anna ", "anna", "", "bob", "  "}), QStringList({"anna", "bob"}));
    EXPECT_EQ(messageTypeOf({}), QStringLiteral("text"));
    EXPECT_EQ(messageTypeOf({{"messageType", "voice"}}), QStringLiteral("voice"));
}

TEST(MessageRecord, TimeTextCarriesMicrosecondsOnlyWhenPresent)
{
    // Built in local time, so the expected text holds in whatever zone the test runs.
    const QDateTime local(QDate(2026, 12, 15), QTime(10, 0, 0, 123));
    const qint64 micros = local.toMSecsSinceEpoch() * 1000;
    EXPECT_EQ(isoLocalTime(micros), QStringLiteral("2026-12-15T10:00:00.123"));
    EXPECT_EQ(isoLocalTime(micros + 456), QStringLiteral("2026-12-15T10:00:00.123456"));
    // The microseconds are zero-padded to three digits: 123 ms plus 7 µs reads .123007.
    EXPECT_EQ(isoLocalTime(micros + 7), QStringLiteral("2026-12-15T10:00:00.123007"));
    const QDateTime whole(QDate(2026, 1, 2), QTime(3, 4, 5));
    EXPECT_EQ(isoLocalTime(whole.toMSecsSinceEpoch() * 1000), QStringLiteral("2026-01-02T03:04:05.000"));
}

TEST(MessageRecord, IdsAreStrictlyIncreasingMicroseconds)
{
    ManualClock clock(1'734'000'000'000'000);
    MessageIdSource ids(clock);
    EXPECT_EQ(ids.next(), QStringLiteral("1734000000000000"));
    EXPECT_EQ(ids.next(), QStringLiteral("1734000000000001"));  // same microsecond
    clock.setMicros(1'734'000'000'000'000 - 50);                // the clock went back
    // With the clock behind the last id, the next one is that id plus one.
    EXPECT_EQ(ids.next(), QStringLiteral("1734000000000002"));
    clock.setMicros(1'734'000'000'500'000);
    EXPECT_EQ(ids.next(), QStringLiteral("1734000000500000"));
    const QRegularExpression digits(QStringLiteral("^[1-9][0-9]*$"));
    EXPECT_TRUE(digits.match(ids.next()).hasMatch());
}
