/*
 * Turns the server's call object into a typed snapshot, all or nothing. GroupCallState::parse
 * checks the container, the ids and then each participant through parseMember, and one bad or
 * repeated participant discards the whole call. Less vital fields fall back to defaults instead.
 * The remaining functions give debug names, pick which session makes the offer, look up a
 * participant and build the keys that requests carry.
 */
#include "services/calls/group_call_state.h"

#include "base/values.h"

#include <QSet>

#include <array>
#include <cmath>
#include <limits>

namespace quelto {
namespace {

// Indexed by the enum's numeric value, so the names must stay in the enum's order. A phase without
// a name here would make at() throw in toString().
constexpr std::array kPhaseNames{"idle", "invited", "joining", "active", "leaving"};
constexpr std::array kLayoutNames{"stage", "grid", "spotlight"};

// QVariantMap::value() gives an invalid variant for a missing key, so this covers both an absent
// member and an explicit null.
bool isJsonNull(const QVariant &value) { return !value.isValid() || value.isNull(); }

// Text form with a default for a missing or null member only: an empty text stays empty.
QString textOr(const QVariantMap &map, const QString &key, const QString &fallback)
{
    const QVariant value = map.value(key);
    return isJsonNull(value) ? fallback : asText(value);
}

// Fractions are cut towards zero, so 1700.9 gives 1700, while a text must be a whole number:
// "12.5" gives nothing. An unreadable value does not reject the call; it only leaves the instant
// unset.
std::optional<qint64> graceInstant(const QVariant &value)
{
    if (isJsonNull(value))
        return std::nullopt;
    const int typeId = value.typeId();
    if (typeId == QMetaType::Double || typeId == QMetaType::Float) {
        const double real = std::trunc(value.toDouble());
        // Out of the integer range (or not a number) counts as no instant rather than a wrapped one.
        if (!std::isfinite(real) || real >= 9.2e18 || real <= -9.2e18)
            return std::nullopt;
        // The cast is undefined outside the range of qint64. The bound 9.2e18 lies just below its
        // maximum of about 9.22e18, so whatever gets here fits.
        return static_cast<qint64>(real);
    }
    if (isIntegerValue(value))
        return asInteger(value);
    bool ok = false;
    const qint64 parsed = asText(value).toLongLong(&ok);
    return ok ? std::optional<qint64>(parsed) : std::nullopt;
}

// Only a value that is no map, or an empty user or session id, makes a member invalid; the other
// fields take defaults.
std::optional<GroupCallMember> parseMember(const QVariant &value)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = value.toMap();
    GroupCallMember member;
    member.user = asText(map.value(QStringLiteral("user")));
    member.sessionId = asText(map.value(QStringLiteral("sessionId")));
    if (member.user.isEmpty() || member.sessionId.isEmpty())
        return std::nullopt;
    member.muted = isTrue(map.value(QStringLiteral("muted")));
    member.away = isTrue(map.value(QStringLiteral("away")));
    member.moderator = isTrue(map.value(QStringLiteral("moderator")));
    const QVariant video = map.value(QStringLiteral("videoEnabled"));
    // Only a real boolean false turns video off. A missing or null value, the number 0 or the text
    // "false" leaves it on.
    member.videoEnabled = !(video.typeId() == QMetaType::Bool && !video.toBool());
    // A missing role becomes "guest", but an empty one stays empty and so counts as on stage,
    // since it is not "viewer".
    member.role = textOr(map, QStringLiteral("role"), QStringLiteral("guest"));
    return member;
}

}  // namespace

QString toString(GroupCallPhase phase)
{
    return QStringLiteral("GroupCallPhase.") + QLatin1String(kPhaseNames.at(size_t(phase)));
}

QString toString(GroupCallLayout layout)
{
    return QStringLiteral("GroupCallLayout.") + QLatin1String(kLayoutNames.at(size_t(layout)));
}

std::optional<GroupCallState> GroupCallState::parse(const QVariant &value)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = value.toMap();
    const QVariant participants = map.value(QStringLiteral("participants"));
    // A missing list rejects the call, while an empty list is accepted.
    if (participants.typeId() != QMetaType::QVariantList)
        return std::nullopt;

    GroupCallState state;
    state.m_id = asText(map.value(QStringLiteral("id")));
    state.m_groupId = asText(map.value(QStringLiteral("groupId")));
    state.m_startedBy = asText(map.value(QStringLiteral("startedBy")));
    state.m_owner = asText(map.value(QStringLiteral("owner")));
    if (state.m_id.isEmpty() || state.m_groupId.isEmpty())
        return std::nullopt;
    state.m_hostGraceUntil = graceInstant(map.value(QStringLiteral("hostGraceUntil")));

    QSet<QString> users;
    int onStage = 0;
    for (const QVariant &entry : participants.toList()) {
        auto member = parseMember(entry);
        // Names are compared exactly, so "ann" and "Ann" are two users. Refusing repeats means
        // member() has at most one match.
        if (!member || users.contains(member->user))
            return std::nullopt;
        users.insert(member->user);
        if (!member->isViewer())
            ++onStage;
        state.m_participants.append(std::move(*member));
    }
    // Viewers are not counted: four guests with ten viewers pass, a fifth guest rejects the call.
    if (onStage > kStageLimit)
        return std::nullopt;

    state.m_name = textOr(map, QStringLiteral("name"), QStringLiteral("Группа"));
    state.m_featuredUser = textOr(map, QStringLiteral("featuredUser"), QString());
    state.m_awaitingHost = isTrue(map.value(QStringLiteral("awaitingHost")));
    const QVariant pinned = map.value(QStringLiteral("pinnedMessage"));
    // Anything but an object is ignored, and the call then simply has no pinned message.
    if (pinned.typeId() == QMetaType::QVariantMap)
        state.m_pinnedMessage = pinned.toMap();
    // Filled in last from m_startedBy. Both may be empty, which does not reject the call.
    if (state.m_owner.isEmpty())
        state.m_owner = state.m_startedBy;
    return state;
}

// Each side calls this with the arguments swapped, so exactly one offers: for "a1" and "b2" the
// first gets true and the second false. With equal ids neither side would offer.
bool GroupCallState::makesOffer(const QString &ownSessionId, const QString &peerSessionId)
{
    return QString::compare(ownSessionId, peerSessionId, Qt::CaseSensitive) < 0;
}

// Returns a copy, so changing it leaves the snapshot as it was.
std::optional<GroupCallMember> GroupCallState::member(const QString &user) const
{
    for (const GroupCallMember &candidate : m_participants) {
        if (candidate.user == user)
            return candidate;
    }
    return std::nullopt;
}

QVariantMap groupCallLease(const std::optional<QString> &groupId, const std::optional<QString> &callId,
                           const std::optional<QString> &sessionId)
{
    // An unset value keeps its key with an invalid variant instead of dropping the key; a set but
    // empty text stays a text.
    const auto orNull = [](const std::optional<QString> &text) { return text ? QVariant(*text) : QVariant(); };
    return {{QStringLiteral("groupId"), orNull(groupId)},
            {QStringLiteral("callId"), orNull(callId)},
            {QStringLiteral("sessionId"), orNull(sessionId)}};
}

}  // namespace quelto
