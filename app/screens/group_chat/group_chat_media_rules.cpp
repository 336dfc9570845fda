/*
 * Turns message records and call figures into the decisions and texts of the group page: what
 * counts as a video, which actions a message offers, whom it can be forwarded to, and how
 * durations, calls and countdowns read. The functions share no mutable state, so they can be
 * called in any order. Type checks go through groupMessageType, so the video test, the action rows
 * and the forward preview agree on what a record is. Forward limits and previews are handed on to
 * the shared conversation rules.
 */
#include "screens/group_chat/group_chat_media_rules.h"

#include <QDir>

#include <algorithm>
#include <cmath>

#include "base/values.h"
#include "screens/conversation/forward_copies.h"
#include "screens/conversation/attachment_rules.h"
#include "screens/group_chat/group_chat_rules.h"
#include "services/connection/message_record.h"

namespace quelto::group {

QString groupMessageType(const QVariantMap &message)
{
    const QString type = trimmed(message.value(MessageKey::messageType)).toLower();
    // Callers compare with lower-case literals, so " Video " has to come out as "video". A record
    // without a type counts as text, which also makes it editable in messageActionRows.
    return type.isEmpty() ? QStringLiteral("text") : type;
}

QString lastPathSegment(const QString &path)
{
    QString normal = path;
    normal.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Index -1 takes the last section: "C:\pics\a.png" gives "a.png". A path without separators
    // comes back whole, and one ending in a separator gives an empty string.
    return normal.section(QLatin1Char('/'), -1);
}

qint64 integerOf(const QVariant &value) { return conversation::wholeNumber(value); }

QString durationText(const QVariant &value)
{
    const qint64 ms = integerOf(value);
    // Rounding comes before the split, so 1499 ms reads "0:01" and 1500 ms "0:02". Negative
    // lengths become 0, and the upper bound shows as "1440:00" because minutes never carry into
    // hours.
    const qint64 seconds = std::clamp<qint64>(std::llround(double(ms) / 1000.0), 0, 86400);
    return QString::number(seconds / 60) + QLatin1Char(':') + twoDigits(seconds % 60);
}

bool isVideoAttachment(const QVariantMap &message)
{
    if (groupMessageType(message) == QLatin1String("video"))
        return true;
    if (trimmed(message.value(MessageKey::mimeType)).toLower().startsWith(QLatin1String("video/")))
        return true;
    // Last resort for records whose type and MIME type do not say video. The name is lower-cased
    // because endsWith is case-sensitive here.
    const QString name = trimmed(message.value(MessageKey::fileName)).toLower();
    for (const char *ending : {".mp4", ".mov", ".m4v", ".webm", ".avi", ".mkv"})
        if (name.endsWith(QLatin1String(ending)))
            return true;
    return false;
}

const QStringList &composerEmoji()
{
    static const QStringList emoji{
        QStringLiteral("😀"), QStringLiteral("😂"), QStringLiteral("😊"), QStringLiteral("❤️"), QStringLiteral("👍"),
        QStringLiteral("🙏"), QStringLiteral("💪"), QStringLiteral("🔥"), QStringLiteral("🎉"),
    };
    return emoji;
}

QList<MessageActionRow> messageActionRows(const QVariantMap &message, const QString &me, bool pinned)
{
    QList<MessageActionRow> rows{
        {QStringLiteral("save"), QStringLiteral("Сохранить"), QStringLiteral("bookmark_add")},
        {QStringLiteral("reply"), QStringLiteral("Ответить"), QStringLiteral("reply")},
        {QStringLiteral("react"), QStringLiteral("Реакция"), QStringLiteral("add_reaction")},
        {QStringLiteral("copy"), QStringLiteral("Копировать"), QStringLiteral("content_copy")},
        {QStringLiteral("forward"), QStringLiteral("Переслать"), QStringLiteral("forward")},
        {QStringLiteral("pin"), pinned ? QStringLiteral("Открепить") : QStringLiteral("Закрепить"), QStringLiteral("push_pin")},
    };
    // Without the isEmpty test, a record lacking a sender would count as the user's own whenever
    // `me` is empty.
    const bool own = !me.isEmpty() && trimmed(message.value(MessageKey::from)) == me;
    if (own && groupMessageType(message) == QLatin1String("text"))
        rows.append({QStringLiteral("edit"), QStringLiteral("Редактировать"), QStringLiteral("edit")});
    // The trailing true sets `destructive`; the other rows omit it and keep the default false.
    if (own)
        rows.append({QStringLiteral("delete"), QStringLiteral("Удалить у всех"), QStringLiteral("delete"), true});
    return rows;
}

QStringList forwardCandidates(const QStringList &storedPeers, const QStringList &members, const QString &me)
{
    QStringList out;
    for (const QStringList *names : {&storedPeers, &members}) {
        for (const QString &raw : *names) {
            const QString name = raw.trimmed();
            // Both tests are case-sensitive, so "Anna" and "anna" stay two candidates. `me` is
            // compared as given and must already be trimmed.
            if (!name.isEmpty() && name != me && !out.contains(name))
                out.append(name);
        }
    }
    // Names that differ only in case compare equal here; the stable sort leaves them in the order
    // found, stored peers before members.
    std::stable_sort(out.begin(), out.end(), [](const QString &a, const QString &b) { return a.toLower() < b.toLower(); });
    return out;
}

QString forwardLabel(const QString &groupName, const QVariantMap &message)
{
    // A message that was itself forwarded keeps its earlier origin: sent by Ann but forwarded from
    // Bob in "Team", it is labelled "Team • Bob". The sender and then the group name are
    // fallbacks, so the part after the dot is blank only if the group name is.
    QString origin = trimmed(message.value(MessageKey::forwardedFrom));
    if (origin.isEmpty())
        origin = trimmed(message.value(MessageKey::from));
    if (origin.isEmpty())
        origin = groupName;
    return groupName + QStringLiteral(" • ") + origin;
}

QString forwardPreviewText(const QVariantMap &message)
{
    return conversation::forwardPreviewText(message, groupMessageType(message),
                                            conversation::attachmentName(message, conversation::ChatKind::group));
}

qint64 forwardLimit(const QString &messageType) { return conversation::forwardUploadLimit(messageType); }

QString callBannerText(int stageCount, bool inCall, bool pending)
{
    const QString head = QStringLiteral("Групповой видеозвонок · ") + QString::number(stageCount);
    // Being in the call wins over a pending request when both flags are set. With a stageCount of
    // 2 the first line ends in "2/4".
    if (inCall)
        return head + QStringLiteral("/4\nВернуться в звонок");
    if (pending)
        return head + QStringLiteral("/4\nЖдём разрешения ведущего…");
    return head + QStringLiteral("/4\nСмотреть трансляцию и открыть чат");
}

QString plannedCallText(const QDateTime &at)
{
    // The date and time parts are taken from `at` without zone conversion, so the caller has to
    // pass local time. Padding gives "05.03.2027 в 09:07".
    return QStringLiteral("📅 Групповой видеозвонок запланирован на ") + twoDigits(at.date().day()) + QLatin1Char('.')
           + twoDigits(at.date().month()) + QLatin1Char('.') + QString::number(at.date().year()) + QStringLiteral(" в ")
           + twoDigits(at.time().hour()) + QLatin1Char(':') + twoDigits(at.time().minute())
           + QStringLiteral(". В назначенное время откройте чат и запросите вход у ведущего.");
}

QString gateCountdownText(qint64 remainingMicros)
{
    const qint64 r = std::max<qint64>(0, remainingMicros);
    const qint64 d = r / 86'400'000'000LL;
    // Each unit is the total count of that unit minus what the next larger one already covers. For
    // 200,000,000,000 microseconds: 2 days, 55 - 48 = 7 hours, 3333 - 3300 = 33 minutes, 200000 -
    // 199980 = 20 seconds, shown as "2 дн.  07:33:20".
    const qint64 h = r / 3'600'000'000LL - d * 24;
    const qint64 m = r / 60'000'000LL - (r / 3'600'000'000LL) * 60;
    const qint64 sec = r / 1'000'000LL - (r / 60'000'000LL) * 60;
    return QString::number(d) + QStringLiteral(" дн.  ") + twoDigits(h) + QLatin1Char(':') + twoDigits(m) + QLatin1Char(':')
           + twoDigits(sec);
}

// With an extent of 400 the upper bound is 272, so 300 becomes 272; with an extent of 130 it is 2,
// and the outer max lifts the result to 8.
double boundMiniWindow(double value, double extent)
{
    // std::clamp needs lo <= hi; in a window under 136 pixels the window keeps to the top left.
    return std::max(kMiniWindowMargin, std::min(value, extent - kMiniWindowSize - kMiniWindowMargin));
}

// A width of 400 gives 268. The result is not bounded and turns negative below a width of 132.
double miniWindowDefaultLeft(double width) { return width - kMiniWindowSize - 12; }

}  // namespace quelto::group
