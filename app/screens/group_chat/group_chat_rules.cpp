/*
 * Reads group and message records for the group page: names and ids, times and day breaks,
 * reactions, the typing line and the opening countdown. Values are trimmed as they are read, and
 * missing ones get a fallback. Times go through messageDateTime or its faster counterpart
 * messageMsecs; sortByTime puts messages in the order that needsDateSeparator relies on.
 * messageReactions filters the raw reaction map, and the counts and a single user's reaction are
 * built on its result.
 */
#include "screens/group_chat/group_chat_rules.h"

#include <algorithm>

#include "base/values.h"
#include "screens/conversation/message_decorations.h"
#include "services/connection/message_record.h"
#include "widgets/elided_text.h"

namespace quelto::group {


QString groupNameOf(const QVariantMap &group)
{
    const QString name = trimmed(group.value(GroupKey::name));
    return name.isEmpty() ? QStringLiteral("Группа") : name;
}

QStringList groupMembersOf(const QVariantMap &group)
{
    // The qualifier is needed: inside this namespace the bare name means this very function, which
    // would call itself without end.
    QStringList out = quelto::groupMembersOf(group);
    for (QString &name : out)
        name = name.trimmed();
    return out;
}

QString groupCreatorOf(const QVariantMap &group) { return trimmed(group.value(GroupKey::createdBy)); }

QString messageIdOf(const QVariantMap &message) { return trimmed(message.value(MessageKey::id)); }

QDateTime messageDateTime(const QVariantMap &message, const QTimeZone &zone)
{
    const std::optional<QDateTime> parsed = parseMessageLocalDate(trimmed(message.value(MessageKey::time)), zone);
    return parsed ? *parsed : QDateTime::fromMSecsSinceEpoch(0, zone);
}

qint64 messageMsecs(const QVariantMap &message, chat::MessageTimeReader &reader)
{
    const QVariant time = message.value(MessageKey::time);
    // The cast below reads the string in place without copying it, which is valid only when the
    // variant holds exactly a QString. Other types, and texts the quick reader declines, take the
    // slower parse.
    if (time.typeId() == QMetaType::QString) {
        if (const std::optional<qint64> msecs = reader.quickMsecs(*static_cast<const QString *>(time.constData())))
            return *msecs;
    }
    return messageDateTime(message, reader.zone().value_or(QTimeZone::systemTimeZone())).toMSecsSinceEpoch();
}

QList<qint64> sortByTime(QList<QVariantMap> &messages, const QTimeZone &zone)
{
    chat::MessageTimeReader reader(zone);
    return sortByTime(messages, reader);
}

// Sorts small (time, index) pairs rather than the maps, so each time is parsed once instead of at
// every comparison. Times 30, 10, 10 give the pairs (30,0), (10,1), (10,2), sorted to indexes 1,
// 2, 0, and the returned times are 10, 10, 30.
QList<qint64> sortByTime(QList<QVariantMap> &messages, chat::MessageTimeReader &reader)
{
    QList<std::pair<qint64, int>> keys;
    keys.reserve(messages.size());
    for (int i = 0; i < messages.size(); ++i)
        keys.append({messageMsecs(messages.at(i), reader), i});
    // Compares the time alone; the stable sort is what keeps messages of equal time in their
    // previous order.
    std::stable_sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<QVariantMap> sorted;
    QList<qint64> times;
    sorted.reserve(messages.size());
    times.reserve(messages.size());
    for (const auto &key : std::as_const(keys)) {
        // Each index occurs once among the keys, so no moved-from map is read again before the
        // whole list is replaced.
        sorted.append(std::move(messages[key.second]));
        times.append(key.first);
    }
    messages = std::move(sorted);
    return times;
}

QVariantMap pageRecord(const QVariantMap &record)
{
    // Keys are removed from the copy, so the caller's record keeps them.
    QVariantMap copy = record;
    removeLocalOnlyKeys(copy);
    return copy;
}

QString twoDigits(qint64 n) { return QString::number(n).rightJustified(2, QLatin1Char('0')); }

QString formatDate(const QDateTime &time, const QDate &today)
{
    const QDate day = time.date();
    // Positive for past days: from 31 December to 1 January it is 1, so "Вчера" also works across
    // a year's end. Future dates give a negative number and fall through to the full date.
    const qint64 days = day.daysTo(today);
    if (days == 0)
        return QStringLiteral("Сегодня");
    if (days == 1)
        return QStringLiteral("Вчера");
    return twoDigits(day.day()) + QLatin1Char('.') + twoDigits(day.month()) + QLatin1Char('.') + QString::number(day.year());
}

bool needsDateSeparator(const QList<QVariantMap> &messages, int index, const QTimeZone &zone)
{
    if (index <= 0)
        return true;
    // Keeps at() below within range for an index past the end.
    if (index >= messages.size())
        return false;
    // Looks at the direct predecessor only, so the list must already be in time order; otherwise
    // one day could get several separators.
    return messageDateTime(messages.at(index), zone).date() != messageDateTime(messages.at(index - 1), zone).date();
}

QList<std::pair<QString, QString>> messageReactions(const QVariantMap &message)
{
    QList<std::pair<QString, QString>> out;
    const QVariant reactions = message.value(MessageKey::reactions);
    if (reactions.typeId() != QMetaType::QVariantMap)
        return out;
    const QVariantMap map = reactions.toMap();
    // QVariantMap iterates by key, so the reactions come out ordered by user name rather than by
    // when they were given.
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QString user = it.key().trimmed();
        const QString emoji = trimmed(it.value());
        if (!user.isEmpty() && !emoji.isEmpty())
            out.append({user, emoji});
    }
    return out;
}

QList<std::pair<QString, int>> reactionCounts(const QVariantMap &message)
{
    QList<std::pair<QString, int>> counts;
    // With ann 🔥, bob 👍 and cid 🔥 the result is 🔥 2, 👍 1: the first user to hold an emoji fixes
    // its place, and later ones raise its count. The linear search keeps that order, which a map
    // keyed by emoji would lose.
    for (const auto &[user, emoji] : messageReactions(message)) {
        // A copy of the binding is captured: clang before 16 cannot capture a structured binding.
        auto it = std::find_if(counts.begin(), counts.end(),
                               [wanted = emoji](const auto &c) { return c.first == wanted; });
        if (it == counts.end())
            counts.append({emoji, 1});
        else
            ++it->second;
    }
    return counts;
}

QString reactionOf(const QVariantMap &message, const QString &user)
{
    if (user.isEmpty())
        return {};
    // Keys were trimmed by messageReactions but `user` is compared as given, so it has to be
    // trimmed already.
    for (const auto &[who, emoji] : messageReactions(message))
        if (who == user)
            return emoji;
    return {};
}

const QStringList &groupReactionEmojis()
{
    static const QStringList emojis{
        QStringLiteral("❤️"), QStringLiteral("😂"), QStringLiteral("😮"), QStringLiteral("😢"), QStringLiteral("😡"),
        QStringLiteral("👍"), QStringLiteral("🔥"), QStringLiteral("🎉"), QStringLiteral("👏"), QStringLiteral("🙏"),
        QStringLiteral("💯"), QStringLiteral("🤣"), QStringLiteral("😎"), QStringLiteral("😍"), QStringLiteral("🤔"),
        QStringLiteral("😭"), QStringLiteral("😱"), QStringLiteral("🤝"), QStringLiteral("👀"), QStringLiteral("💪"),
        QStringLiteral("✅"), QStringLiteral("⭐"), QStringLiteral("💔"),
    };
    return emojis;
}

QString subtitleText(const QSet<QString> &typingUsers, const QString &me, int memberCount)
{
    QStringList typing;
    for (const QString &name : typingUsers)
        if (!name.trimmed().isEmpty() && name != me)
            typing.append(name);
    // A QSet has no dependable order; sorting keeps two typing names from swapping places between
    // updates.
    std::sort(typing.begin(), typing.end());
    // A header line: a name longer than any a header can show is cut before it is laid out.
    const auto shown = [](const QString &name) { return previewPrefix(name, kShownNameLength); };
    switch (typing.size()) {
    case 0:
        return QString::number(memberCount) + QStringLiteral(" участников");
    case 1:
        return shown(typing.first()) + QStringLiteral(" печатает...");
    case 2:
        return shown(typing.at(0)) + QStringLiteral(" и ") + shown(typing.at(1)) + QStringLiteral(" печатают...");
    // From three people on, only their number is shown. `me` was left out above, so when nobody
    // else types the member count appears.
    default:
        return QString::number(typing.size()) + QStringLiteral(" участника печатают...");
    }
}

QDateTime groupChatsOpenAt()
{
    return QDateTime(QDate(2026, 10, 8), QTime(9, 56), QTimeZone::utc());
}

QString openingCountdownText(qint64 nowMsecsUtc)
{
    // Adding 999 rounds up to whole seconds: with 1 ms left the text still shows 00:00:01, and
    // zeros appear only once the opening is reached. gateCountdownText truncates instead, so the
    // two can differ by a second.
    const qint64 left = std::max<qint64>(0, (groupChatsOpenAt().toMSecsSinceEpoch() - nowMsecsUtc + 999) / 1000);
    // Each remainder strips the larger units: 90061 seconds give 1 day, 25 % 24 = 1 hour, 1501 %
    // 60 = 1 minute and 1 second, shown as "1 дн.  01:01:01".
    return QString::number(left / 86400) + QStringLiteral(" дн.  ") + twoDigits((left / 3600) % 24) + QLatin1Char(':')
           + twoDigits((left / 60) % 60) + QLatin1Char(':') + twoDigits(left % 60);
}

}  // namespace quelto::group
