/*
 * Turns message and call records into the words and symbols shown around a bubble: day labels,
 * clock times, quote authors, durations and delivery ticks. The functions that read a message's
 * time go through parseMessageLocalDate, so separators, day labels and times agree on which day a
 * message belongs to. The zone and today's date are passed in, and nothing is remembered between
 * calls. Call titles and statuses are handed on to CallHistoryService.
 */
#include "screens/conversation/message_decorations.h"
#include "services/calls/call_history_service.h"
#include "services/calls/call_types.h"

#include "base/values.h"
#include "screens/conversation/chat_messages.h"
#include "services/media/media_cache_service.h"
#include "services/connection/message_record.h"

#include <algorithm>

namespace quelto {

// Gives a time whose date() and time() are the wall clock in `zone`, or nothing for a missing or
// unreadable value. A time without an offset keeps its digits, while one with an offset is
// converted: 09:30 stays 09:30, but 09:30 UTC becomes 12:30 in a zone three hours ahead.
std::optional<QDateTime> parseMessageLocalDate(const QVariant &value, const QTimeZone &zone)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    // A local time (the form this client and the server write) goes straight into `zone`: read by
    // QDateTime's parser it would first be placed in the process's local time, which asks the C
    // library, and so the zone file, every time; the list reads several times for each row.
    if (value.typeId() == QMetaType::QString) {
        // Reads the string in place without copying it. The cast is valid only because the type
        // was checked just before.
        const std::optional<chat::IsoTimeFields> f = chat::readIsoTimeFields(*static_cast<const QString *>(value.constData()));
        // Only times without an offset take the short way. One with an offset names an exact
        // moment and must be converted below.
        if (f && !f->offsetMinutes) {
            const QDateTime local(QDate(f->year, f->month, f->day), QTime(f->hour, f->minute, f->second, f->millis), zone);
            if (!local.isValid())
                return std::nullopt;
            return local;
        }
    }
    // messageTime expects a whole message, so the value is wrapped in a map with just the time
    // key.
    std::optional<QDateTime> read = chat::messageTime(QVariantMap{{MessageKey::time, value}});
    if (!read)
        return std::nullopt;
    QDateTime parsed = *read;
    // A local-time result carries no zone of its own, so its digits are placed in `zone`. This
    // must come before the conversion, which would otherwise shift them by the difference between
    // the process's zone and `zone`.
    if (parsed.timeSpec() == Qt::LocalTime)
        parsed = QDateTime(parsed.date(), parsed.time(), zone);
    const QDateTime shown = parsed.toTimeZone(zone);
    if (!shown.isValid())
        return std::nullopt;
    return shown;
}

// An unreadable time equals nothing, not even another unreadable one, so needsDaySeparator then
// answers true.
bool isSameMessageDay(const QVariant &a, const QVariant &b, const QTimeZone &zone)
{
    const auto first = parseMessageLocalDate(a, zone);
    const auto second = parseMessageLocalDate(b, zone);
    return first && second && first->date() == second->date();
}

QString formatMessageDateLabel(const QVariant &value, const MessageDayContext &context)
{
    const auto local = parseMessageLocalDate(value, context.zone);
    if (!local)
        return {};
    // Calendar days, not 24-hour spans: a day with a clock change is 23 or 25 hours long.
    const qint64 days = local->date().daysTo(context.today);
    // A positive count lies in the past. A date after today gives a negative count and falls
    // through to the dated form.
    if (days == 0)
        return context.todayText;
    if (days == 1)
        return context.yesterdayText;
    // Only the order of day and month depends on this choice; their names come from the locale.
    const QString pattern = context.locale.language() == QLocale::English ? QStringLiteral("ddd, MMM d")
                                                                           : QStringLiteral("ddd, d MMM");
    return context.locale.toString(local->date(), pattern);
}

QString formatMessageTime(const QVariant &value, const QTimeZone &zone)
{
    const auto local = parseMessageLocalDate(value, zone);
    if (!local)
        return {};
    return local->time().toString(QStringLiteral("HH:mm"));
}

// Without an older message this is the start of the list, which always gets a separator.
bool needsDaySeparator(const QVariantMap &message, const QVariantMap *older, const QTimeZone &zone)
{
    if (!older)
        return true;
    return !isSameMessageDay(message.value(MessageKey::time), older->value(MessageKey::time), zone);
}

// A missing type counts as text, and case is levelled, so "Image" and "image" are the same to
// isMediaMessage.
QString privateMessageType(const QVariantMap &message)
{
    const QString type = trimmed(message.value(MessageKey::messageType)).toLower();
    return type.isEmpty() ? QStringLiteral("text") : type;
}

bool isVoiceMessage(const QVariantMap &message)
{
    if (trimmed(message.value(MessageKey::messageType)) != QLatin1String("voice"))
        return false;
    // The type alone is not enough: there must be sound to play, as a local file, as remote media
    // or as data in the record itself.
    return MediaCacheService::existingLocalPath(message).has_value() || MediaCacheService::hasRemoteMedia(message)
        || !trimmed(message.value(MessageKey::voiceData)).isEmpty();
}

bool isMediaMessage(const QVariantMap &message)
{
    const QString type = privateMessageType(message);
    return type == QLatin1String("image") || type == QLatin1String("video") || type == QLatin1String("file");
}

QString quoteAuthorLabel(const QString &from, const QString &currentUser)
{
    const QString name = from.trimmed();
    // The test for an empty name comes first, so that a quote without an author is not taken for
    // the user's own when currentUser is empty too.
    if (!name.isEmpty() && name == currentUser.trimmed())
        return QStringLiteral("Вы");
    return name;
}

QString replyPreviewLabel(const QVariantMap &message, const QString &currentUser)
{
    const QString label = quoteAuthorLabel(trimmed(message.value(MessageKey::from)), currentUser);
    return label.isEmpty() ? QStringLiteral("Ответ") : label;
}

QString callLogTitle(const QVariantMap &entry)
{
    return CallHistoryService::title(entry);
}

QString formatVoiceDuration(std::chrono::milliseconds duration)
{
    // Negative durations become 0:00 and the upper end stops at 5999:59. There is no hour field,
    // so 3725 seconds read 62:05, and part seconds are dropped.
    const qint64 seconds = std::clamp<qint64>(duration.count() / 1000, 0, 359'999);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString formatCallDuration(qint64 seconds)
{
    return CallClock::formatSeconds(std::max<qint64>(0, seconds));
}

QString callLogStatus(const QVariantMap &entry)
{
    return CallHistoryService::status(entry);
}

// Being online outranks any last-seen time. Otherwise the day is counted in `zone`, and a
// last-seen date after `today` takes the dated form, like an old one.
QString formatContactStatus(bool online, const std::optional<QDateTime> &lastSeen, const QDate &today,
                            const QTimeZone &zone, const ChatTextLookup &text)
{
    if (online)
        return text(QStringLiteral("online"), {});
    if (!lastSeen || !lastSeen->isValid())
        return text(QStringLiteral("offline"), {});
    const QDateTime local = lastSeen->toTimeZone(zone);
    const QString time = local.time().toString(QStringLiteral("HH:mm"));
    const qint64 days = local.date().daysTo(today);
    if (days == 0)
        return text(QStringLiteral("lastSeenToday"), {{QStringLiteral("time"), time}});
    if (days == 1)
        return text(QStringLiteral("lastSeenYesterday"), {{QStringLiteral("time"), time}});
    return text(QStringLiteral("lastSeenDate"),
                {{QStringLiteral("date"), local.date().toString(QStringLiteral("dd.MM.yyyy"))}, {QStringLiteral("time"), time}});
}

// A missing status counts as sent, and an unknown one reaches the same single tick at the end. The
// third value is a key for the interface text, not the text itself.
StatusTick statusTickFor(const QVariantMap &message)
{
    QString status = trimmed(message.value(MessageKey::status));
    if (status.isEmpty())
        status = DeliveryStatus::sent;
    if (status == DeliveryStatus::queued)
        return {StatusGlyph::clock, StatusTone::grey, QStringLiteral("waitingToSend")};
    if (status == DeliveryStatus::sending)
        return {StatusGlyph::circularArrows, StatusTone::grey, QStringLiteral("sending")};
    if (status == DeliveryStatus::failed)
        return {StatusGlyph::errorOutline, StatusTone::red, QStringLiteral("notSent")};
    if (status == DeliveryStatus::read)
        return {StatusGlyph::doubleTick, StatusTone::gold, QStringLiteral("read")};
    if (status == DeliveryStatus::delivered)
        return {StatusGlyph::doubleTick, StatusTone::grey, QStringLiteral("delivered")};
    return {StatusGlyph::singleTick, StatusTone::grey, QStringLiteral("sent")};
}

}  // namespace quelto
