#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace quelto {

// The phase of the group call engine. Values are compared only; their order means nothing.
enum class GroupCallPhase { idle, invited, joining, active, leaving };

// How the call page arranges its stage.
enum class GroupCallLayout { stage, grid, spotlight };

// Debug forms: "GroupCallPhase.active", "GroupCallLayout.spotlight".
QString toString(GroupCallPhase phase);
QString toString(GroupCallLayout layout);

// One participant of a group call, stage member or viewer.
struct GroupCallMember {
    QString user;
    QString sessionId;
    bool muted = false;
    bool videoEnabled = true;
    bool away = false;
    bool moderator = false;
    QString role = QStringLiteral("guest");

    bool isViewer() const { return role == QLatin1String("viewer"); }
    bool isModerator() const { return moderator || role == QLatin1String("moderator"); }
    bool isHost() const { return role == QLatin1String("host"); }

    bool operator==(const GroupCallMember &) const = default;
};

// A snapshot of one group call as the server describes it. Built only by parse(), which rejects
// a broken call object whole.
class GroupCallState {
public:
    // At most this many members that are not viewers.
    static constexpr int kStageLimit = 4;

    // The server's call object (a record as base/values.h reads JSON); nothing when any rule is
    // broken.
    static std::optional<GroupCallState> parse(const QVariant &value);

    // Of two sessions, the one whose id sorts first (code unit by code unit) sends the offer.
    static bool makesOffer(const QString &ownSessionId, const QString &peerSessionId);

    const QString &id() const { return m_id; }
    const QString &groupId() const { return m_groupId; }
    const QString &name() const { return m_name; }
    const QString &startedBy() const { return m_startedBy; }
    const QList<GroupCallMember> &participants() const { return m_participants; }
    const QString &owner() const { return m_owner; }
    const QString &featuredUser() const { return m_featuredUser; }
    bool awaitingHost() const { return m_awaitingHost; }
    const std::optional<QVariantMap> &pinnedMessage() const { return m_pinnedMessage; }
    const std::optional<qint64> &hostGraceUntil() const { return m_hostGraceUntil; }

    // The first participant with exactly this user name.
    std::optional<GroupCallMember> member(const QString &user) const;

    bool operator==(const GroupCallState &) const = default;

private:
    GroupCallState() = default;

    QString m_id;
    QString m_groupId;
    QString m_name;
    QString m_startedBy;
    QList<GroupCallMember> m_participants;
    QString m_owner;
    QString m_featuredUser;
    bool m_awaitingHost = false;
    std::optional<QVariantMap> m_pinnedMessage;
    std::optional<qint64> m_hostGraceUntil;
};

// The three keys that name the user's session in a request about a joined call; a key not yet
// known is JSON null.
QVariantMap groupCallLease(const std::optional<QString> &groupId, const std::optional<QString> &callId,
                           const std::optional<QString> &sessionId);

}  // namespace quelto
