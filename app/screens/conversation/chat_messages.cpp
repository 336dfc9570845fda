/*
 * Works out what the chat needs from message records held as variant maps: identity, time, order,
 * sameness and reactions. Ordering goes through MessageSortKey and its operator<, whether two
 * records are compared or a whole list is sorted. Reactions are read from either the newer map or
 * the older user list into one user-to-emoji map, which setReactions writes back in the newer
 * form. The only data kept between calls are the emoji tables, built on first use.
 */
#include "screens/conversation/chat_messages.h"

#include "base/values.h"
#include "services/connection/message_record.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <utility>
#include <vector>

namespace quelto::chat {

QString messageId(const QVariantMap &record)
{
    return storedMessageId(record);
}

std::optional<QDateTime> messageTime(const QVariantMap &record)
{
    const QString text = asText(record.value(MessageKey::time)).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // The format with milliseconds is tried first, then the plain one. A text that neither accepts
    // counts as no time at all, just like an empty one.
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

namespace {

// `local` may be null; then only the static quick reader is tried before the QDateTime path.
MessageSortKey sortKeyWith(const QVariantMap &record, MessageTimeReader *local)
{
    MessageSortKey key;
    // This is the raw id text rather than messageId(), so it can be empty; it only decides between
    // records whose times do not.
    key.id = asText(record.value(MessageKey::id));
    const QVariant time = record.value(MessageKey::time);
    if (time.typeId() == QMetaType::QString) {
        // The type check above makes this cast valid, and the text is read in place inside `time`.
        const QString &text = *static_cast<const QString *>(time.constData());
        if (const std::optional<qint64> msecs = local ? local->quickMsecs(text) : MessageTimeReader::quickZoneMsecs(text)) {
            key.hasTime = true;
            key.msecs = *msecs;
            return key;
        }
    }
    // Reached when the value is not a string or the quick reader gave nothing. If this fails too,
    // hasTime stays false and operator< never looks at msecs.
    if (const std::optional<QDateTime> parsed = messageTime(record)) {
        key.hasTime = true;
        key.msecs = parsed->toMSecsSinceEpoch();
    }
    return key;
}

}  // namespace

MessageSortKey messageSortKey(const QVariantMap &record)
{
    return sortKeyWith(record, nullptr);
}

MessageSortKey messageSortKey(const QVariantMap &record, MessageTimeReader &reader)
{
    return sortKeyWith(record, &reader);
}

bool operator<(const MessageSortKey &a, const MessageSortKey &b)
{
    // Comparing hasTime first keeps a record dated exactly at the epoch (msecs 0) ahead of one
    // without a time.
    if (a.hasTime != b.hasTime)
        return a.hasTime;
    if (a.hasTime && a.msecs != b.msecs)
        return a.msecs < b.msecs;
    // Ids compare as text, so "10" comes before "9". Equal ids make the keys equivalent, and a
    // stable sort then keeps their given order.
    return a.id < b.id;
}

bool messageLess(const QVariantMap &a, const QVariantMap &b)
{
    // Both times are parsed on each call, which is fine for a single comparison; sortMessages
    // avoids that cost for a list.
    return messageSortKey(a) < messageSortKey(b);
}

std::vector<MessageSortKey> messageSortKeys(const QList<QVariantMap> &messages)
{
    std::vector<MessageSortKey> keys;
    keys.reserve(size_t(messages.size()));
    MessageTimeReader local;
    for (const QVariantMap &record : messages)
        keys.push_back(sortKeyWith(record, &local));
    return keys;
}

void sortMessages(QList<QVariantMap> &messages)
{
    // Parsing a time (and its zone) is the costly part, so each record's key is worked out once
    // rather than on every comparison.
    std::vector<MessageSortKey> sortKeys = messageSortKeys(messages);
    // Stored histories are kept in order, so one pass usually shows there is nothing to move.
    if (std::is_sorted(sortKeys.cbegin(), sortKeys.cend()))
        return;
    // Each key travels with the old position of its record, so the sort moves small pairs and not
    // the records. Times 30, 10, 20 give the positions 1, 2, 0.
    std::vector<std::pair<MessageSortKey, qsizetype>> keys;
    keys.reserve(sortKeys.size());
    for (size_t i = 0; i < sortKeys.size(); ++i)
        keys.emplace_back(std::move(sortKeys[i]), qsizetype(i));
    std::stable_sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<QVariantMap> sorted;
    sorted.reserve(messages.size());
    // Each position occurs once, so no record is read after it was moved out. If the list is
    // shared, the non-const access detaches it first and other holders keep their records.
    for (const auto &entry : keys)
        sorted.append(std::move(messages[entry.second]));
    messages = std::move(sorted);
}

int statusRank(const QString &status)
{
    return deliveryStatusRank(status.trimmed());
}

bool isMessagePinned(const QVariantMap &record)
{
    return isTrue(record.value(MessageKey::isPinned));
}

bool sameMessage(const QVariantMap &shown, const QVariantMap &incoming)
{
    const QString a = trimmed(shown.value(MessageKey::id));
    const QString b = trimmed(incoming.value(MessageKey::id));
    // Two filled ids settle the matter alone, even if all other fields agree. They are compared
    // trimmed, so " 7" matches "7".
    if (!a.isEmpty() && !b.isEmpty())
        return a == b;
    // The values are compared as stored: the same instant written with and without milliseconds
    // does not match, while a field missing on both sides does.
    return shown.value(MessageKey::from) == incoming.value(MessageKey::from)
        && shown.value(MessageKey::to) == incoming.value(MessageKey::to)
        && shown.value(MessageKey::text) == incoming.value(MessageKey::text)
        && shown.value(MessageKey::time) == incoming.value(MessageKey::time);
}

const QStringList &reactionEmojis()
{
    // The order matters twice: reactionRow lays out its chips by it, and heartsOf takes the first
    // entry as the heart.
    static const QStringList emojis{
        QStringLiteral("❤️"), QStringLiteral("😂"), QStringLiteral("😮"), QStringLiteral("😢"),
        QStringLiteral("😡"), QStringLiteral("👍"), QStringLiteral("🔥"), QStringLiteral("🎉"),
        QStringLiteral("👏"), QStringLiteral("🙏"), QStringLiteral("💯"), QStringLiteral("🤣"),
        QStringLiteral("😊"), QStringLiteral("😍"), QStringLiteral("🤔"), QStringLiteral("😎"),
        QStringLiteral("😭"), QStringLiteral("😱"), QStringLiteral("🤝"), QStringLiteral("👀"),
        QStringLiteral("💪"), QStringLiteral("✅"), QStringLiteral("⭐"), QStringLiteral("💔"),
    };
    return emojis;
}

bool isReactionEmoji(const QString &emoji)
{
    // Both iterators come from the same static list, so they form a valid range. A lookup needs
    // the exact text of an entry.
    static const QSet<QString> set(reactionEmojis().begin(), reactionEmojis().end());
    return set.contains(emoji);
}

namespace {

QMap<QString, QString> validReactions(const QVariant &value)
{
    QMap<QString, QString> result;
    if (value.typeId() != QMetaType::QVariantMap)
        return result;
    const QVariantMap map = value.toMap();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        // Names that become equal after trimming share one entry, and the later key wins: with "
        // ann" and "ann" the emoji of "ann" stays.
        const QString user = it.key().trimmed();
        const QString emoji = trimmed(it.value());
        if (!user.isEmpty() && isReactionEmoji(emoji))
            result.insert(user, emoji);
    }
    return result;
}

QMap<QString, QString> heartsOf(const QVariant &value)
{
    QMap<QString, QString> result;
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList)
        return result;
    for (const QString &user : asTextList(value)) {
        const QString name = user.trimmed();
        // A name listed twice still counts as one heart.
        if (!name.isEmpty())
            result.insert(name, reactionEmojis().first());
    }
    return result;
}

}  // namespace

QMap<QString, QString> messageReactions(const QVariantMap &record)
{
    // The fallback also applies when the map is present but holds no valid entry.
    QMap<QString, QString> result = validReactions(record.value(MessageKey::reactions));
    if (!result.isEmpty())
        return result;
    return heartsOf(record.value(MessageKey::reactionUsers));
}

QMap<QString, QString> reactionsFromFrame(const QVariantMap &data)
{
    const QVariant reactions = data.value(MessageKey::reactions);
    // Unlike in messageReactions, a map that is present decides even when it yields nothing, so an
    // empty one means that no reactions are left.
    if (reactions.typeId() == QMetaType::QVariantMap)
        return validReactions(reactions);
    return heartsOf(data.value(QStringLiteral("users")));
}

bool setReactions(QVariantMap &record, const QMap<QString, QString> &reactions)
{
    QVariantMap map;
    for (auto it = reactions.constBegin(); it != reactions.constEnd(); ++it)
        map.insert(it.key(), it.value());
    // Writing into a record copies it whole when the list or the store shares it: a repeated
    // reaction must not leave one private copy of the record per holder.
    const auto current = std::as_const(record).constFind(MessageKey::reactions);
    // A leftover older key counts as a difference even if the map already matches, because it
    // still has to be removed.
    if (current != record.constEnd() && current->typeId() == QMetaType::QVariantMap && current->toMap() == map
        && !record.contains(MessageKey::reactionUsers) && !record.contains(MessageKey::reaction))
        return false;
    record.insert(MessageKey::reactions, map);
    record.remove(MessageKey::reactionUsers);
    record.remove(MessageKey::reaction);
    return true;
}

void normalizeReactions(QVariantMap &record)
{
    // Most stored records are already in the normal form; leaving them untouched spares a copy of
    // each when a long conversation opens.
    if (!record.contains(MessageKey::reactionUsers) && !record.contains(MessageKey::reaction)) {
        const QVariant reactions = record.value(MessageKey::reactions);
        if (reactions.typeId() == QMetaType::QVariantMap) {
            const QVariantMap &map = *static_cast<const QVariantMap *>(reactions.constData());
            // Checks that validReactions would return the map unchanged: a padded name or an
            // unlisted emoji ends the loop and sends the record to the rewrite below. An empty map
            // passes.
            bool normal = true;
            for (auto it = map.constBegin(); it != map.constEnd() && normal; ++it)
                normal = !it.key().isEmpty() && it.key().trimmed() == it.key() && it.value().typeId() == QMetaType::QString
                    && isReactionEmoji(it.value().toString());
            if (normal)
                return;
        }
    }
    // The reactions are collected into a separate map before setReactions drops the older keys
    // they may come from. A record without any gets an empty map, so the next call returns early.
    setReactions(record, messageReactions(record));
}

QString reactionStateKey(const QVariantMap &record)
{
    // QMap iterates its keys in ascending order: sorted by user name.
    const QMap<QString, QString> reactions = messageReactions(record);
    // Built from messageReactions, so a record with the older user list and one with the same
    // hearts as a map give the same text.
    QStringList parts;
    for (auto it = reactions.constBegin(); it != reactions.constEnd(); ++it)
        parts.append(it.key() + QLatin1Char(':') + it.value());
    return parts.join(QLatin1Char('|'));
}

ReactionRow reactionRow(const QVariantMap &record, const QString &me)
{
    ReactionRow row;
    const QMap<QString, QString> reactions = messageReactions(record);
    if (reactions.isEmpty())
        return row;
    QHash<QString, int> counts;
    for (const QString &emoji : reactions)
        ++counts[emoji];
    // Empty when `me` has not reacted, which equals none of the listed emoji, so no chip is
    // selected.
    const QString mine = reactions.value(me);
    // Walking the fixed list gives the chips a steady order, which QHash does not promise. Every
    // counted emoji is found here, since unlisted ones were dropped on reading.
    for (const QString &emoji : reactionEmojis()) {
        const int count = counts.value(emoji);
        if (count > 0)
            row.chips.append(ReactionChip{emoji, count, !me.isEmpty() && mine == emoji});
    }
    row.showHeartButton = !me.isEmpty() && !reactions.contains(me);
    return row;
}

}  // namespace quelto::chat
