#pragma once

#include <chrono>

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <utility>

namespace quelto {

// The small readings of a message record that the message list shows around and inside its
// bubbles: times and day labels, the normalised type, whether a voice note can be played, the
// author of a quote. Pure functions; the local time zone is a parameter so that tests can pin it.

// Where "local" is: the zone the times are shown in and the day that counts as today.
struct MessageDayContext {
    QTimeZone zone = QTimeZone::systemTimeZone();
    QDate today;             // in `zone`
    QString todayText;       // the interface text of "today"
    QString yesterdayText;   // the interface text of "yesterday"
    QLocale locale;          // the interface locale, for older dates
};

// The record's "time" (ISO-8601 text) as a point in time shown in `zone`; none for a missing or
// unparsable value. A time written without a zone is read as a local time of `zone`.
std::optional<QDateTime> parseMessageLocalDate(const QVariant &value, const QTimeZone &zone = QTimeZone::systemTimeZone());

// True only when both times parse and fall on the same calendar day of `zone`.
bool isSameMessageDay(const QVariant &a, const QVariant &b, const QTimeZone &zone = QTimeZone::systemTimeZone());

// "Today", "Yesterday" (by calendar days, whatever the hours in between), else the medium date
// without a year (abbreviated weekday, month and day); empty when the time does not parse.
QString formatMessageDateLabel(const QVariant &value, const MessageDayContext &context);

// Local "HH:MM"; empty for a missing or unparsable time.
QString formatMessageTime(const QVariant &value, const QTimeZone &zone = QTimeZone::systemTimeZone());

// Whether the list puts a day separator slot above `message`, given the message just before it in
// time (none for the oldest message). An unparsable time on either side counts as another day.
bool needsDaySeparator(const QVariantMap &message, const QVariantMap *older, const QTimeZone &zone = QTimeZone::systemTimeZone());

// "messageType" trimmed and lower-cased; "text" when absent or blank.
QString privateMessageType(const QVariantMap &message);

// A voice note with something to play: type exactly "voice" and a local file, a server media id
// or embedded voice data. Anything else is shown as text.
bool isVoiceMessage(const QVariantMap &message);
bool isMediaMessage(const QVariantMap &message);  // "image", "video" or "file"

// The name a quote shows for its author: "Вы" for the signed-in user, else the trimmed name.
QString quoteAuthorLabel(const QString &from, const QString &currentUser);

// The label of the composer's reply preview: "Вы" for the signed-in user, "Ответ" for a message
// without a sender, else the trimmed sender.
QString replyPreviewLabel(const QVariantMap &message, const QString &currentUser);

// The title and the status line of a call-log row: "Входящий видеозвонок" and the like, and the
// duration of a connected call or its outcome.
QString callLogTitle(const QVariantMap &entry);
QString callLogStatus(const QVariantMap &entry);
// A voice note's time: whole seconds clamped to 0 … 359 999, as minutes (not padded, may pass
// 59) ":" two-digit seconds ("0:00", "1:05", "62:05").
QString formatVoiceDuration(std::chrono::milliseconds duration);

// A call's length as the call clock shows it: "MM:SS", with "HH:" in front from one hour on.
QString formatCallDuration(qint64 seconds);

// The header's presence line when the peer is not typing: online, offline (never seen) or the
// last-seen text by calendar days. `text` looks up an interface text with its placeholders.
using ChatTextLookup = std::function<QString(const QString &key, const QList<std::pair<QString, QString>> &params)>;
QString formatContactStatus(bool online, const std::optional<QDateTime> &lastSeen, const QDate &today,
                            const QTimeZone &zone, const ChatTextLookup &text);

// The delivery-status icon of an own message.
enum class StatusGlyph { clock, circularArrows, errorOutline, doubleTick, singleTick };
enum class StatusTone { grey, red, gold };
struct StatusTick {
    StatusGlyph glyph;
    StatusTone tone;
    QString labelKey;  // text key of the accessible label
    bool operator==(const StatusTick &) const = default;
};
// From the record's "status" (trimmed; "sent" when absent). Unknown values read as "sent".
StatusTick statusTickFor(const QVariantMap &message);

}  // namespace quelto
