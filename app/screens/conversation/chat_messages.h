#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTimeZone>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace quelto::chat {

// The rules by which the private chat reads, orders and compares its message records. Pure
// functions over records, shared by the state and by the widgets that render it.

// The identity of a shown message: its stored message id (storedMessageId), so never empty.
QString messageId(const QVariantMap &record);

// The record's "time" as a date-time; none when missing or unreadable.
std::optional<QDateTime> messageTime(const QVariantMap &record);

// The fields of a "time" text in one of the forms the server and this client write
// ("…T10:20:30.123Z", "…+03:00", the local "…T10:20:30.123456"), read without QDateTime; nullopt
// for anything else (other precisions, odd values, microseconds that round to a half or into the
// next second), which is left to QDateTime. Where it answers, QDateTime reads the same fields.
struct IsoTimeFields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
    std::optional<int> offsetMinutes;  // east of UTC; none for a local time
    // The fields as if they were UTC, in ms since the epoch.
    qint64 naiveMsecs() const;
};
std::optional<IsoTimeFields> readIsoTimeFields(QStringView text);

// Reads "time" texts as milliseconds since the epoch without going through QDateTime, for the
// forms readIsoTimeFields takes; a local time is read in the reader's zone, whose offset from UTC
// is worked out once per wall-clock hour. Where it answers, the answer is QDateTime's; nullopt
// leaves the text to QDateTime (other forms, an hour with a clock change). The offsets follow the
// zone's rules as they were when worked out: a reader serves one pass over a list, or one list
// that keeps its zone while it is shown.
class MessageTimeReader {
public:
    // Local times in the process's local time (Qt::LocalTime).
    MessageTimeReader() = default;
    explicit MessageTimeReader(const QTimeZone &zone) : m_zone(zone) {}

    std::optional<qint64> quickMsecs(QStringView text) { return _read(text, true); }
    // Only the forms that carry their zone; needs no reader kept.
    static std::optional<qint64> quickZoneMsecs(QStringView text) { return MessageTimeReader()._read(text, false); }
    // The zone given at construction; none for the process's local time.
    const std::optional<QTimeZone> &zone() const { return m_zone; }

private:
    static constexpr qsizetype kOffsetsKept = 4096;
    std::optional<qint64> _read(QStringView text, bool local);
    std::optional<qint64> _offsetForHour(const IsoTimeFields &fields, qint64 naiveHourMsecs);

    std::optional<QTimeZone> m_zone;
    QHash<qint64, std::optional<qint64>> m_offsets;  // naive start of an hour -> its offset
};

// Chronological order: readable times first and ascending, then equal or missing times by "id" text.
struct MessageSortKey {
    bool hasTime = false;
    qint64 msecs = 0;
    QString id;
};
MessageSortKey messageSortKey(const QVariantMap &record);
bool operator<(const MessageSortKey &a, const MessageSortKey &b);
bool messageLess(const QVariantMap &a, const QVariantMap &b);
// The keys of a whole list, equal to messageSortKey of each record; local times are converted
// once per wall-clock hour rather than once per record.
std::vector<MessageSortKey> messageSortKeys(const QList<QVariantMap> &messages);
// Sorts in that order, stable, reading each record's time once.
void sortMessages(QList<QVariantMap> &messages);

// The delivery-status rank: "read" 5, "delivered" 4, "sent" 3, "sending" 2, "queued" 1, else 0.
int statusRank(const QString &status);

// Whether the record is marked pinned.
bool isMessagePinned(const QVariantMap &record);

// Whether an incoming record is the same message as a shown one: equal non-empty ids, or (when
// either id is empty) equal "from", "to", "text" and "time".
bool sameMessage(const QVariantMap &shown, const QVariantMap &incoming);

// The 24 reaction emoji in the order of the reaction chips.
const QStringList &reactionEmojis();
bool isReactionEmoji(const QString &emoji);

// The reactions of a record as user -> emoji: the valid entries of "reactions", else the users of
// the older "reactionUsers" list as hearts. The record is not changed.
QMap<QString, QString> messageReactions(const QVariantMap &record);
// The reactions of a "reaction_update" frame: valid "reactions" entries, else "users" as hearts.
QMap<QString, QString> reactionsFromFrame(const QVariantMap &data);
// Writes `reactions` into the record and drops the older "reactionUsers" and "reaction" keys.
void setReactions(QVariantMap &record, const QMap<QString, QString> &reactions);
// setReactions with the record's own reactions.
void normalizeReactions(QVariantMap &record);
// The reaction state as text: "user:emoji" pairs sorted by user and joined by "|".
QString reactionStateKey(const QVariantMap &record);

// One chip of a message's reaction row.
struct ReactionChip {
    QString emoji;
    int count = 0;
    bool selected = false;  // `me` chose this emoji
    friend bool operator==(const ReactionChip &, const ReactionChip &) = default;
};
struct ReactionRow {
    QList<ReactionChip> chips;  // in the order of reactionEmojis()
    bool showHeartButton = false;
};
// The row under a bubble: nothing without reactions; otherwise the chips and, when `me` is
// signed in and has not reacted, the heart button.
ReactionRow reactionRow(const QVariantMap &record, const QString &me);

}  // namespace quelto::chat
