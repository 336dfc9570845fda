#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QVariant>
#include <QVariantMap>

#include <utility>

#include "screens/conversation/chat_messages.h"

namespace quelto::group {

// How a group page reads groups, its messages, their days, reactions and the typing line. Pure
// functions over records; the time zone is a parameter so that tests can pin it.

// The group's "name" trimmed or "Группа"; its "members" as trimmed names with blanks dropped, in
// the stored order (empty when not a list); its "createdBy" trimmed. Its id is groupIdOf.
QString groupNameOf(const QVariantMap &group);
QStringList groupMembersOf(const QVariantMap &group);
QString groupCreatorOf(const QVariantMap &group);

// The message's "id" trimmed (empty when absent).
QString messageIdOf(const QVariantMap &message);
// The message's "time" (trimmed) as a local date-time of `zone`; the epoch when it is missing or
// does not parse, so such a message sorts and groups as 1970-01-01.
QDateTime messageDateTime(const QVariantMap &message, const QTimeZone &zone = QTimeZone::systemTimeZone());
// messageDateTime in ms since the epoch, in the reader's zone (the system's when it has none),
// the usual forms read without building a date-time.
qint64 messageMsecs(const QVariantMap &message, chat::MessageTimeReader &reader);
// Ascending by messageDateTime, each time read once; equal times keep their order. Returns the
// times (ms since the epoch) in the new order.
QList<qint64> sortByTime(QList<QVariantMap> &messages, chat::MessageTimeReader &reader);
QList<qint64> sortByTime(QList<QVariantMap> &messages, const QTimeZone &zone = QTimeZone::systemTimeZone());

// A copy of a record from the server as the page keeps it: keys only this device sets (a local
// media path, delivery bookkeeping, …) are dropped, so no frame can point the page at a file.
QVariantMap pageRecord(const QVariantMap &record);

// "Сегодня", "Вчера" or DD.MM.YYYY, by calendar days from `time`'s date to `today` (a day made
// 23 or 25 hours long by a clock change still counts as one; future dates show the date).
QString formatDate(const QDateTime &time, const QDate &today);
// The integer in decimal, padded on the left with "0" to at least two characters.
QString twoDigits(qint64 n);
// Whether the item at `index` starts a new local day: always for the first item.
bool needsDateSeparator(const QList<QVariantMap> &messages, int index, const QTimeZone &zone = QTimeZone::systemTimeZone());

// The reactions as (user, emoji) in the map's order, entries with a blank side dropped; none when
// "reactions" is not a map.
QList<std::pair<QString, QString>> messageReactions(const QVariantMap &message);
// (emoji, number of users) in the order the emoji first occur.
QList<std::pair<QString, int>> reactionCounts(const QVariantMap &message);
// The emoji `user` chose, or empty.
QString reactionOf(const QVariantMap &message, const QString &user);

// The 23 emoji a group message can be given.
const QStringList &groupReactionEmojis();

// The header's second line: who types (sorted, blanks and `me` left out) or the member count.
QString subtitleText(const QSet<QString> &typingUsers, const QString &me, int memberCount);

// Group chats and their creation open at this instant (UTC); before it the pages count down.
QDateTime groupChatsOpenAt();
// Time left until the opening as "D дн.  HH:MM:SS", "0 дн.  00:00:00" once it has passed.
QString openingCountdownText(qint64 nowMsecsUtc);

}  // namespace quelto::group
