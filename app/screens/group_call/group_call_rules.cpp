/*
 * Decides what the group call page shows and allows, in free functions that take the state they
 * need as arguments and keep none between calls. They cover the texts for times, status and chat
 * rows, the split of participants into stage and viewers, the menu entries and card actions on
 * offer, and the merging of chat records. Permission checks yield plain flags, which
 * tileMenuEntries turns into rows. appendCallChatMessage alone edits an argument in place.
 */
#include "screens/group_call/group_call_rules.h"

#include "base/values.h"

#include <QMap>

#include <algorithm>

namespace quelto {

namespace {

QString twoDigits(qint64 value)
{
    return QString::number(value).rightJustified(2, QLatin1Char('0'));
}

// Minutes are not folded into hours: 3725 seconds give "62:05". Both callers pass zero or more, so
// no sign can appear.
QString minutesAndSeconds(qint64 seconds)
{
    return twoDigits(seconds / 60) + QLatin1Char(':') + twoDigits(seconds % 60);
}

QString trimmedText(const QVariantMap &map, const QString &key)
{
    return asText(map.value(key)).trimmed();
}

}  // namespace

QString groupCallElapsedText(std::chrono::seconds elapsed)
{
    return minutesAndSeconds(std::max<qint64>(0, elapsed.count()));
}

QString hostGraceCountdown(const std::optional<qint64> &graceEndMs, qint64 nowMs)
{
    if (!graceEndMs)
        return QStringLiteral("--:--");
    const qint64 remaining = *graceEndMs - nowMs;
    // Rounding up keeps "00:00" for the moment the time is really over: with 1 ms left, (1 + 999)
    // / 1000 gives 1 and shows "00:01". An end that has passed counts as 0.
    const qint64 seconds = remaining > 0 ? (remaining + 999) / 1000 : 0;
    return minutesAndSeconds(seconds);
}

QList<GroupCallMember> stageMembers(const QList<GroupCallMember> &participants)
{
    QList<GroupCallMember> stage;
    for (const GroupCallMember &member : participants)
        if (!member.isViewer())
            stage.append(member);
    return stage;
}

QList<GroupCallMember> viewerMembers(const QList<GroupCallMember> &participants)
{
    QList<GroupCallMember> viewers;
    for (const GroupCallMember &member : participants)
        if (member.isViewer())
            viewers.append(member);
    return viewers;
}

QString groupCallStatusLine(GroupCallPhase phase, const QList<GroupCallMember> &participants, const QString &elapsedText)
{
    switch (phase) {
    case GroupCallPhase::active: {
        const qsizetype stage = stageMembers(participants).size();
        return QString::number(stage) + QStringLiteral("/4 · смотрят ") + QString::number(participants.size() - stage)
               + QStringLiteral(" · ") + elapsedText;
    }
    case GroupCallPhase::invited:
        return QStringLiteral("Входящий групповой звонок");
    case GroupCallPhase::leaving:
        return QStringLiteral("Выход из звонка...");
    default:
        return QStringLiteral("Подключение...");
    }
}

std::optional<GroupCallMember> featuredCallMember(const QList<GroupCallMember> &stage, GroupCallLayout layout,
                                                 const std::optional<QString> &spotlightUser, const QString &startedBy)
{
    if (stage.isEmpty())
        return std::nullopt;
    // The spotlight layout looks for the chosen user, other layouts for the one who started the
    // call. If nobody is chosen or that user is not on stage, the first stage member is taken, so
    // only an empty stage gives no result.
    const std::optional<QString> wanted = layout == GroupCallLayout::spotlight ? spotlightUser : std::optional(startedBy);
    if (wanted)
        for (const GroupCallMember &member : stage)
            if (member.user == *wanted)
                return member;
    return stage.first();
}

int groupCallGridColumns(int members)
{
    // Up to one member gives one column, two to four give two, and five or more give three.
    return members <= 1 ? 1 : members <= 4 ? 2 : 3;
}

bool isCallTileSpeaking(bool active, const GroupCallMember &member, const std::optional<QString> &activeSpeaker)
{
    return active && !member.away && !member.muted && activeSpeaker && *activeSpeaker == member.user;
}

CallTileBorder callTileBorder(bool speaking)
{
    return speaking ? CallTileBorder{2.8, true, true} : CallTileBorder{1, false, false};
}

CallChatRowText callChatRowText(const QVariantMap &message)
{
    CallChatRowText row;
    row.sender = trimmedText(message, QStringLiteral("from"));
    // The kind is read from "messageType", then from "type", and finally taken as "text", so a
    // record with neither field still gets a row.
    QString kind = trimmedText(message, QStringLiteral("messageType"));
    if (kind.isEmpty())
        kind = trimmedText(message, QStringLiteral("type"));
    if (kind.isEmpty())
        kind = QStringLiteral("text");
    const QString text = trimmedText(message, QStringLiteral("text"));
    if (kind == QLatin1String("voice")) {
        row.body = QStringLiteral("🎙️ Голосовое сообщение");
    } else if (kind == QLatin1String("image") || kind == QLatin1String("photo")) {
        row.body = text.isEmpty() ? QStringLiteral("📷 Фото") : text;
    } else if (kind == QLatin1String("video")) {
        row.body = text.isEmpty() ? QStringLiteral("🎬 Видео") : text;
    } else if (kind == QLatin1String("file")) {
        const QString name = trimmedText(message, QStringLiteral("fileName"));
        row.body = name.isEmpty() ? QStringLiteral("📎 Файл") : QStringLiteral("📎 ") + name;
    } else {
        row.body = text.isEmpty() ? QStringLiteral("Сообщение") : text;
    }
    return row;
}

QString joinRequestDialogKey(const QString &callId, const QString &user)
{
    return callId.trimmed() + QStringLiteral("::") + user.trimmed();
}

QString stageInviteDialogKey(const QString &callIdAsReceived)
{
    // The id is used untrimmed here, unlike in joinRequestDialogKey, so two ids that differ only
    // in outer spaces give different keys.
    return callIdAsReceived + QStringLiteral("::stage-invite");
}

QList<CallMenuEntry> tileMenuEntries(bool mayModerate, bool mayPromote, const GroupCallMember &member)
{
    QList<CallMenuEntry> entries{{QStringLiteral("Показать крупно"), QStringLiteral("feature"), QStringLiteral("center_focus_strong")}};
    if (mayModerate) {
        entries.append({QStringLiteral("Выключить микрофон"), QStringLiteral("mute"), QStringLiteral("mic_off")});
        entries.append({QStringLiteral("Выключить камеру"), QStringLiteral("video_off"), QStringLiteral("videocam_off")});
    }
    if (mayPromote)
        entries.append(member.isModerator()
                           ? CallMenuEntry{QStringLiteral("Снять модератора"), QStringLiteral("demote"), QStringLiteral("shield")}
                           : CallMenuEntry{QStringLiteral("Назначить модератором"), QStringLiteral("promote"), QStringLiteral("shield")});
    // The permission is tested a second time so that removal stays the last row, below the
    // moderator row.
    if (mayModerate)
        entries.append({QStringLiteral("Удалить из звонка"), QStringLiteral("kick"), QStringLiteral("person_remove")});
    return entries;
}

QList<CallMenuEntry> moderationSheetEntries(bool mayModerate, bool mayPromote, const GroupCallMember &member)
{
    // The same rows in the same order as the tile's menu.
    return tileMenuEntries(mayModerate, mayPromote, member);
}

bool tileMayPromote(const CallRoles &roles, const GroupCallMember &member, bool mayModerate)
{
    return roles.isOwner && member.user != roles.startedBy && member.user != roles.me && (roles.isHost || mayModerate);
}

bool sheetMayPromote(const CallRoles &roles, const GroupCallMember &member, bool mayModerate)
{
    // Here the host is excluded by the member's role, while tileMayPromote compares the name with
    // startedBy. The two can therefore differ for a host who did not start the call.
    return roles.isOwner && !member.isHost() && member.user != roles.me && (roles.isHost || mayModerate);
}

bool tileMenuShown(bool active, bool controlsVisible, const CallRoles &roles, const GroupCallMember &member)
{
    return active && controlsVisible && member.user != roles.me && (roles.isHost || roles.isModerator);
}

CardPermission cardPermissionState(bool ownCard, const std::optional<QVariantMap> &communication)
{
    if (ownCard)
        return CardPermission::ownCard;
    // A missing map or status counts as loading, so an unanswered query is not shown as having no
    // contact.
    if (!communication || !communication->contains(QStringLiteral("status")))
        return CardPermission::loading;
    const QString status = asText(communication->value(QStringLiteral("status")));
    if (status == QLatin1String("self"))
        return CardPermission::self;
    if (status == QLatin1String("accepted"))
        return CardPermission::accepted;
    // Incoming is tested first and wins if both flags are set; with neither set the result is
    // other.
    if (status == QLatin1String("pending")) {
        if (isTrue(communication->value(QStringLiteral("incoming"))))
            return CardPermission::incomingRequest;
        if (isTrue(communication->value(QStringLiteral("outgoing"))))
            return CardPermission::outgoingRequest;
    }
    return CardPermission::other;
}

QString cardRoleLabel(const std::optional<GroupCallMember> &member)
{
    if (member && member->isHost())
        return QStringLiteral("Ведущий");
    if (member && member->isModerator())
        return QStringLiteral("Модератор");
    return QStringLiteral("Участник звонка");
}

// Finds the other party of a frame: "contact" if given, then "to" for a status frame, and
// otherwise whichever of "from" and "to" is not the signed-in user. From "Me" to "you", signed in
// as "me", gives "you".
QString communicationFrameUser(const QString &type, const QVariantMap &data, const QString &signedInUser)
{
    QString user = trimmedText(data, QStringLiteral("contact"));
    if (user.isEmpty() && type == QLatin1String("communication_request_status"))
        user = trimmedText(data, QStringLiteral("to"));
    if (user.isEmpty()) {
        const QString from = trimmedText(data, QStringLiteral("from"));
        // Without the emptiness test, an empty sender would match an empty signed-in name and "to"
        // would be returned.
        user = from.compare(signedInUser.trimmed(), Qt::CaseInsensitive) == 0 && !from.isEmpty()
                   ? trimmedText(data, QStringLiteral("to"))
                   : from;
    }
    return user;
}

bool acceptsTypeToChat(const TypedKey &key)
{
    if (!key.screenShown || !key.callPageOnTop || !key.keyDown || key.autoRepeat || key.recording || key.modifier
        || key.composerFocused || key.otherTextFieldFocused || key.text.isEmpty())
        return false;
    // Keys such as Escape, Tab and Backspace can carry a control character as their text. One such
    // code refuses the whole text, so these keys do not count as typing.
    for (const char32_t code : key.text.toUcs4())
        if (code < 32 || code == 127)
            return false;
    return true;
}

bool appendCallChatMessage(QList<QVariantMap> &messages, const QVariantMap &record)
{
    const QString id = trimmedText(record, QStringLiteral("id"));
    // A record without an id is refused, because a repeat of it could not be recognised.
    if (id.isEmpty())
        return false;
    for (const QVariantMap &shown : messages)
        if (trimmedText(shown, QStringLiteral("id")) == id)
            return false;
    messages.append(record);
    // New records go to the end, so the oldest are dropped from the front until the limit is met.
    while (messages.size() > kCallChatLimit)
        messages.removeFirst();
    return true;
}

bool answersCallChatHistory(const QVariantMap &reply, const QString &callId, bool requestWaiting)
{
    if (!trimmedText(reply, QStringLiteral("before")).isEmpty())
        return false;
    const QString named = trimmedText(reply, QStringLiteral("callId"));
    if (!named.isEmpty())
        return named == callId.trimmed();
    // A reply that names no call is accepted only while a request is waiting. One that carries
    // "before" was already refused, and one that names a call had to match it.
    return requestWaiting;
}

QList<QVariantMap> mergeCallChatHistory(const QList<QVariantMap> &shown, const QVariantList &history)
{
    QMap<QString, QVariantMap> byId;
    QStringList order;
    // A repeated id replaces the record but keeps its first place in the order. With a and b shown
    // and a history of b and c, the order is a, b, c, and b has the history's content.
    auto put = [&](const QString &id, const QVariantMap &record) {
        if (!byId.contains(id))
            order.append(id);
        byId.insert(id, record);
    };
    for (const QVariantMap &message : shown)
        put(asText(message.value(QStringLiteral("id"))), message);
    for (const QVariant &item : history) {
        if (item.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap record = item.toMap();
        const QString id = trimmedText(record, QStringLiteral("id"));
        if (id.isEmpty())
            continue;
        put(id, record);
    }
    QList<QVariantMap> merged;
    for (const QString &id : order)
        merged.append(byId.value(id));
    // Times are compared as text, so they need a form whose text order is also their time order.
    // The stable sort keeps records with equal times in the order built above.
    std::stable_sort(merged.begin(), merged.end(), [](const QVariantMap &a, const QVariantMap &b) {
        return asText(a.value(QStringLiteral("time"))) < asText(b.value(QStringLiteral("time")));
    });
    // The cut must follow the sort: only then are the newest records at the end, where mid() keeps
    // them.
    if (merged.size() > kCallChatLimit)
        merged = merged.mid(merged.size() - kCallChatLimit);
    return merged;
}

QString callFileNameOfPath(const QString &path)
{
    // A missing separator gives -1, so the larger index is the last separator of either kind.
    // "a\b/c.txt" gives "c.txt", and a path that ends in a separator gives an empty name.
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return slash >= 0 ? path.mid(slash + 1) : path;
}

}  // namespace quelto
