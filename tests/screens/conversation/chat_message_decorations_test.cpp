// What the message list shows around its bubbles: day separators and their labels, bubble times,
// message types, quote authors and delivery ticks.
#include "screens/conversation/message_decorations.h"

#include <gtest/gtest.h>

#include "screens/conversation/message_list_model.h"

using namespace quelto;

namespace {

// A fixed zone keeps the expected texts the same on every machine. Its offset is +01:00 in winter
// and +02:00 in summer, which the clock change cases rely on.
const QTimeZone kBerlin("Europe/Berlin");

// Today is passed in rather than read from the clock, so the labels don't depend on the day the
// tests run.
MessageDayContext dayContext(QDate today)
{
    MessageDayContext context;
    context.zone = kBerlin;
    context.today = today;
    context.todayText = "Сегодня";
    context.yesterdayText = "Вчера";
    context.locale = QLocale(QLocale::English);
    return context;
}

// Without an id the time serves as one, so rows with different times stay distinct.
QVariantMap at(const QString &time, const QString &id = {})
{
    return {{"id", id.isEmpty() ? time : id}, {"from", "anna"}, {"to", "boris"}, {"text", "x"}, {"time", time}};
}

TEST(MessageDayLabels, CountCalendarDaysInTheLocalZone)
{
    struct Case {
        const char *name;
        QString time;
        QDate today;
        QString expected;
    };
    // The UTC case is 00:30 on 15 December in Berlin, hence today. The autumn case shows why hours
    // can't decide: by the end of 25 October, 48 hours and 50 minutes have passed since 00:10 on
    // the 24th, and it is still yesterday.
    const QList<Case> cases = {
        {"just after midnight is today", "2026-12-15T00:01:00+01:00", {2026, 12, 15}, "Сегодня"},
        {"just before midnight is yesterday", "2026-12-14T23:59:00+01:00", {2026, 12, 15}, "Вчера"},
        {"UTC text shown in the local day", "2026-12-14T23:30:00Z", {2026, 12, 15}, "Сегодня"},
        {"two days ago shows the date without a year", "2026-12-13T10:00:00+01:00", {2026, 12, 15}, "Sun, Dec 13"},
        {"an earlier year still has no year", "2025-12-31T10:00:00+01:00", {2026, 1, 2}, "Wed, Dec 31"},
        {"a time in the future is a date, not today", "2026-12-16T08:00:00+01:00", {2026, 12, 15}, "Wed, Dec 16"},
        // 29 March 2026 has 23 hours; 25 October 2026 has 25.
        {"across the spring clock change", "2026-03-28T23:30:00+01:00", {2026, 3, 29}, "Вчера"},
        {"two calendar days though only a day of hours", "2026-03-27T23:50:00+01:00", {2026, 3, 29}, "Fri, Mar 27"},
        {"across the autumn clock change", "2026-10-24T00:10:00+02:00", {2026, 10, 25}, "Вчера"},
        {"not a date", "yesterday-ish", {2026, 12, 15}, ""},
        {"a zone-less time is local", "2026-12-14T23:59:00", {2026, 12, 15}, "Вчера"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatMessageDateLabel(c.time, dayContext(c.today)), c.expected) << c.name;
    // A missing time gives an empty label, just as text that is not a date does.
    EXPECT_EQ(formatMessageDateLabel(QVariant(), dayContext({2026, 12, 15})), QString());
}

TEST(MessageDayLabels, MediumDateFollowsTheInterfaceLocale)
{
    MessageDayContext context = dayContext({2026, 12, 15});
    context.locale = QLocale(QLocale::Russian);
    const QString label = formatMessageDateLabel("2026-12-10T12:00:00+01:00", context);
    // Only the day number and the absent year are checked, because the wording and order of the
    // rest come from Qt's locale data.
    EXPECT_TRUE(label.contains("10")) << label.toStdString();
    EXPECT_FALSE(label.contains("2026")) << label.toStdString();
}

TEST(MessageDaySeparators, TheOldestMessageAndEachNewDayGetASlot)
{
    // The list runs from the oldest row to the newest, and each row is compared with the one
    // before it. The model gets a pointer to this list, so the list is declared first and outlives
    // it.
    MessageRecordList rows({at("2026-12-14T23:59:00+01:00"), at("2026-12-15T00:01:00+01:00"), at("2026-12-15T09:00:00+01:00"),
                            at("not a time", "broken"), at("2026-12-15T10:00:00+01:00")});
    MessageListModel model;
    model.setDayContext(dayContext({2026, 12, 15}));
    model.setSource(&rows);
    EXPECT_EQ(model.daySeparatorAt(0), std::optional<QString>("Вчера"));
    EXPECT_EQ(model.daySeparatorAt(1), std::optional<QString>("Сегодня"));
    // No value means no slot at all, which differs from the empty text below, where a slot exists
    // but has nothing to show.
    EXPECT_EQ(model.daySeparatorAt(2), std::nullopt);
    // An unparsable time gets an empty slot, and the message after it a separator again.
    EXPECT_EQ(model.daySeparatorAt(3), std::optional<QString>(""));
    EXPECT_EQ(model.daySeparatorAt(4), std::optional<QString>("Сегодня"));
    // The role keeps that difference: a row without a slot gives an invalid variant, not an empty
    // string.
    EXPECT_FALSE(model.data(model.index(2), MessageListModel::DaySeparatorRole).isValid());
    EXPECT_EQ(model.data(model.index(0), MessageListModel::DaySeparatorRole).toString(), "Вчера");
}

TEST(MessageDaySeparators, SameDayNeedsBothTimesToParse)
{
    // In UTC these are 23:30 on 28 March and 21:30 on 29 March, two different dates, yet both fall
    // on 29 March in Berlin.
    EXPECT_TRUE(isSameMessageDay("2026-03-29T00:30:00+01:00", "2026-03-29T23:30:00+02:00", kBerlin));
    EXPECT_FALSE(isSameMessageDay("2026-03-29T00:30:00+01:00", "nonsense", kBerlin));
    // Two missing times are equal as values but still don't count as the same day.
    EXPECT_FALSE(isSameMessageDay(QVariant(), QVariant(), kBerlin));
}

TEST(MessageTimes, BubbleTimeIsLocalHoursAndMinutes)
{
    // Seconds are dropped and the winter offset adds one hour; the July time below gains two and
    // passes midnight.
    EXPECT_EQ(formatMessageTime("2026-12-15T08:05:09.123Z", kBerlin), "09:05");
    EXPECT_EQ(formatMessageTime("2026-07-01T23:59:00Z", kBerlin), "01:59");
    EXPECT_EQ(formatMessageTime("soon", kBerlin), "");
    EXPECT_EQ(formatMessageTime(QVariant(), kBerlin), "");
}

TEST(MessageTypes, TypeIsTrimmedLowerCaseAndVoiceNeedsASource)
{
    EXPECT_EQ(privateMessageType({{"messageType", " IMAGE "}}), "image");
    EXPECT_EQ(privateMessageType({}), "text");
    // The voice check is stricter than the type above: it does not accept "Voice" with a capital,
    // even with a media id.
    EXPECT_FALSE(isVoiceMessage({{"messageType", "Voice"}, {"mediaId", "m1"}}));
    EXPECT_FALSE(isVoiceMessage({{"messageType", "voice"}, {"text", "🎙️"}}));
    EXPECT_TRUE(isVoiceMessage({{"messageType", "voice"}, {"mediaId", "m1"}}));
    EXPECT_TRUE(isVoiceMessage({{"messageType", "voice"}, {"voiceData", "AAAA"}}));
    // Blank voice data is no source, and neither is a local path where no file exists.
    EXPECT_FALSE(isVoiceMessage({{"messageType", "voice"}, {"voiceData", "  "}, {"localMediaPath", "/nonexistent/file.m4a"}}));
}

TEST(MessageQuotes, OwnMessagesReadAsYouAndASenderlessReplyAsAnswer)
{
    // The name is trimmed before it is compared with one's own, so the spaces don't hide that the
    // message is boris's.
    EXPECT_EQ(quoteAuthorLabel(" boris ", "boris"), "Вы");
    EXPECT_EQ(quoteAuthorLabel("anna", "boris"), "anna");
    EXPECT_EQ(replyPreviewLabel({{"from", "boris"}}, "boris"), "Вы");
    EXPECT_EQ(replyPreviewLabel({{"from", "  "}}, "boris"), "Ответ");
    // With one's own name empty, a named sender still shows under that name.
    EXPECT_EQ(replyPreviewLabel({{"from", "anna"}}, ""), "anna");
}

TEST(MessageStatusTicks, EachStatusHasItsIconColourAndLabel)
{
    struct Case {
        QVariant status;
        StatusTick expected;
    };
    // A status is trimmed but its case counts, so " delivered " is recognised and "READ" is not.
    // Unknown and missing statuses both end at the single grey tick.
    const QList<Case> cases = {
        {"queued", {StatusGlyph::clock, StatusTone::grey, "waitingToSend"}},
        {"sending", {StatusGlyph::circularArrows, StatusTone::grey, "sending"}},
        {"failed", {StatusGlyph::errorOutline, StatusTone::red, "notSent"}},
        {"read", {StatusGlyph::doubleTick, StatusTone::gold, "read"}},
        {" delivered ", {StatusGlyph::doubleTick, StatusTone::grey, "delivered"}},
        {"sent", {StatusGlyph::singleTick, StatusTone::grey, "sent"}},
        {QVariant(), {StatusGlyph::singleTick, StatusTone::grey, "sent"}},
        {"archived", {StatusGlyph::singleTick, StatusTone::grey, "sent"}},
        {"READ", {StatusGlyph::singleTick, StatusTone::grey, "sent"}},
    };
    for (const Case &c : cases) {
        QVariantMap record{{"isMe", true}};
        // For the case without a status the key is left out entirely, so the record looks like one
        // that never had it.
        if (c.status.isValid())
            record.insert("status", c.status);
        EXPECT_EQ(statusTickFor(record), c.expected) << c.status.toString().toStdString();
    }
}

TEST(MessageCallLog, TitleAndStatusLineOfACallRow)
{
    struct Case {
        QVariantMap entry;
        QString title;
        QString status;
    };
    // A connected call shows its length, with hours only when there are some: 75 seconds is 01:15,
    // and 3723 is 1 hour, 2 minutes and 3 seconds. A failed call shows its reason if it has one.
    // The text "true" does not count as incoming, so the last row reads as an outgoing call.
    const QList<Case> cases = {
        {{{"incoming", true}, {"video", true}, {"outcome", "missed"}}, "Входящий видеозвонок", "Пропущенный звонок"},
        {{{"incoming", false}, {"video", false}, {"connected", true}, {"seconds", 75}}, "Исходящий аудиозвонок", "01:15"},
        {{{"connected", true}, {"seconds", 3723}}, "Исходящий аудиозвонок", "01:02:03"},
        {{{"outcome", "declined"}}, "Исходящий аудиозвонок", "Отклонён"},
        {{{"outcome", "cancelled"}}, "Исходящий аудиозвонок", "Отменён"},
        {{{"outcome", "failed"}, {"reason", "Нет ответа"}}, "Исходящий аудиозвонок", "Нет ответа"},
        {{{"outcome", "failed"}}, "Исходящий аудиозвонок", "Не удалось соединиться"},
        {{{"incoming", "true"}, {"outcome", QVariant()}}, "Исходящий аудиозвонок", "Без соединения"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(callLogTitle(c.entry), c.title);
        EXPECT_EQ(callLogStatus(c.entry), c.status);
    }
}

TEST(MessageContactStatus, PresenceLineByCalendarDays)
{
    // Stands in for the translations by echoing the key and its parameters in the order given, so
    // the expected strings pin down the key, each name and value, and their order.
    const auto text = [](const QString &key, const QList<std::pair<QString, QString>> &params) {
        QString out = key;
        for (const auto &[name, value] : params)
            out += " " + name + "=" + value;
        return out;
    };
    const QDate today(2026, 3, 29);
    // Hides the record helper of the same name within this test and gives a last-seen moment
    // instead.
    auto at = [](const char *iso) { return std::optional<QDateTime>(QDateTime::fromString(iso, Qt::ISODate)); };
    // Being online wins over the last-seen time, which is nine days old here.
    EXPECT_EQ(formatContactStatus(true, at("2026-03-20T10:00:00+01:00"), today, kBerlin, text), "online");
    EXPECT_EQ(formatContactStatus(false, std::nullopt, today, kBerlin, text), "offline");
    EXPECT_EQ(formatContactStatus(false, at("2026-03-29T00:30:00+01:00"), today, kBerlin, text), "lastSeenToday time=00:30");
    EXPECT_EQ(formatContactStatus(false, at("2026-03-28T23:30:00+01:00"), today, kBerlin, text), "lastSeenYesterday time=23:30");
    // 21:05 UTC is 22:05 in Berlin, as the clocks have not changed yet on 27 March. The next line
    // is a day ahead of today and gets a plain date as well.
    EXPECT_EQ(formatContactStatus(false, at("2026-03-27T21:05:00Z"), today, kBerlin, text), "lastSeenDate date=27.03.2026 time=22:05");
    EXPECT_EQ(formatContactStatus(false, at("2026-03-30T08:00:00+02:00"), today, kBerlin, text), "lastSeenDate date=30.03.2026 time=08:00");
    // Calendar days, not hours: 23:59 yesterday, viewed at 00:01 today; a date two days back.
    EXPECT_EQ(formatContactStatus(false, at("2026-03-28T23:59:00+01:00"), today, kBerlin, text), "lastSeenYesterday time=23:59");
    EXPECT_EQ(formatContactStatus(false, at("2025-03-05T09:07:00+01:00"), QDate(2025, 3, 7), kBerlin, text),
              "lastSeenDate date=05.03.2025 time=09:07");
}

}  // namespace
