#include "screens/conversation/chat_messages.h"

#include "base/values.h"
#include "services/connection/message_record.h"

#include <QSet>

#include <algorithm>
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
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

MessageSortKey messageSortKey(const QVariantMap &record)
{
    MessageSortKey key;
    if (const std::optional<QDateTime> time = messageTime(record)) {
        key.hasTime = true;
        key.msecs = time->toMSecsSinceEpoch();
    }
    key.id = asText(record.value(MessageKey::id));
    return key;
}

bool operator<(const MessageSortKey &a, const MessageSortKey &b)
{
    if (a.hasTime != b.hasTime)
        return a.hasTime;
    if (a.hasTime && a.msecs != b.msecs)
        return a.msecs < b.msecs;
    return a.id < b.id;
}

bool messageLess(const QVariantMap &a, const QVariantMap &b)
{
    return messageSortKey(a) < messageSortKey(b);
}

void sortMessages(QList<QVariantMap> &messages)
{
    // Parsing a time (and its zone) is the costly part, so each record's key is worked out once
    // rather than on every comparison.
    std::vector<std::pair<MessageSortKey, qsizetype>> keys;
    keys.reserve(size_t(messages.size()));
    for (qsizetype i = 0; i < messages.size(); ++i)
        keys.emplace_back(messageSortKey(messages.at(i)), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<QVariantMap> sorted;
    sorted.reserve(messages.size());
    for (const auto &entry : keys)
        sorted.append(std::move(messages[entry.second]));
    messages = std::move(sorted);
}

int statusRank(const QString &status)
{
    return deliveryStatusRank(status.trimmed());
}

bool sameMessage(const QVariantMap &shown, const QVariantMap &incoming)
{
    const QString a = trimmed(shown.value(MessageKey::id));
    const QString b = trimmed(incoming.value(MessageKey::id));
    if (!a.isEmpty() && !b.isEmpty())
        return a == b;
    return shown.value(MessageKey::from) == incoming.value(MessageKey::from)
        && shown.value(MessageKey::to) == incoming.value(MessageKey::to)
        && shown.value(MessageKey::text) == incoming.value(MessageKey::text)
        && shown.value(MessageKey::time) == incoming.value(MessageKey::time);
}

const QStringList &reactionEmojis()
{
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
        if (!name.isEmpty())
            result.insert(name, reactionEmojis().first());
    }
    return result;
}

}  // namespace

QMap<QString, QString> messageReactions(const QVariantMap &record)
{
    QMap<QString, QString> result = validReactions(record.value(MessageKey::reactions));
    if (!result.isEmpty())
        return result;
    return heartsOf(record.value(MessageKey::reactionUsers));
}

QMap<QString, QString> reactionsFromFrame(const QVariantMap &data)
{
    const QVariant reactions = data.value(MessageKey::reactions);
    if (reactions.typeId() == QMetaType::QVariantMap)
        return validReactions(reactions);
    return heartsOf(data.value(QStringLiteral("users")));
}

void setReactions(QVariantMap &record, const QMap<QString, QString> &reactions)
{
    QVariantMap map;
    for (auto it = reactions.constBegin(); it != reactions.constEnd(); ++it)
        map.insert(it.key(), it.value());
    record.insert(MessageKey::reactions, map);
    record.remove(MessageKey::reactionUsers);
    record.remove(MessageKey::reaction);
}

void normalizeReactions(QVariantMap &record)
{
    setReactions(record, messageReactions(record));
}

QString reactionStateKey(const QVariantMap &record)
{
    // QMap iterates its keys in ascending order: sorted by user name.
    const QMap<QString, QString> reactions = messageReactions(record);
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
    const QString mine = reactions.value(me);
    for (const QString &emoji : reactionEmojis()) {
        const int count = counts.value(emoji);
        if (count > 0)
            row.chips.append(ReactionChip{emoji, count, !me.isEmpty() && mine == emoji});
    }
    row.showHeartButton = !me.isEmpty() && !reactions.contains(me);
    return row;
}

}  // namespace quelto::chat
