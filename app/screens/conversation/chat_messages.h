#pragma once

#include "base/iso_time.h"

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

// The fields of a "time" text, read without QDateTime.
using quelto::IsoTimeFields;
using quelto::readIsoTimeFields;

// Reads "time" texts as milliseconds since the epoch without QDateTime (base/iso_time.h).
using MessageTimeReader = quelto::IsoTimeReader;

// Chronological order: readable times first and ascending, then equal or missing times by "id" text.
struct MessageSortKey {
    bool hasTime = false;
    qint64 msecs = 0;
    QString id;
};
MessageSortKey messageSortKey(const QVariantMap &record);
// The same key, a local time read by `reader` (kept by a list while it is shown).
MessageSortKey messageSortKey(const QVariantMap &record, MessageTimeReader &reader);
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
// False, and the record left alone (still shared with its other copies), when it held exactly
// these already in that form.
bool setReactions(QVariantMap &record, const QMap<QString, QString> &reactions);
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
