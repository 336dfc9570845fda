/*
 * Stands in for the group call engine with plain public fields that the getters return as they
 * are. A test arranges state by writing fields, and uses setCall() or setPhase() to emit changed()
 * so that listeners read again. Operations append a text to the operations list, and some also
 * alter the matching field, while others only leave the record. Nothing here talks to a server or
 * moves a call along by itself, so follow-up states have to be set by the test.
 */
#pragma once

#include "screens/group_call/group_call_engine.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QVariantList>

namespace quelto::test {

// The group call engine as the call page sees it: the test sets its fields (the call from a
// server-shaped map) and reads the operations it was asked for, in order, as short texts
// ("leave:endForAll", "feature:bob", "moderate:bob:mute", …).
class FakeGroupCallEngine final : public GroupCallEngine {
public:
    GroupCallPhase currentPhase = GroupCallPhase::idle;
    std::optional<GroupCallState> call;
    QString me = QStringLiteral("alice");
    std::optional<QString> group = QStringLiteral("g1");
    QString name = QStringLiteral("Team");
    GroupCallLayout currentLayout = GroupCallLayout::stage;
    std::optional<QString> spotlight;
    std::optional<QString> speaker;
    bool controls = true;
    std::chrono::seconds running{0};
    bool microphone = true;
    bool video = true;
    QSet<QString> pendingJoins;
    // The renderers are borrowed: the fake does not delete them, so the test must keep them alive
    // while they are in use.
    webrtc::VideoRenderer *local = nullptr;
    QHash<QString, webrtc::VideoRenderer *> remotes;
    bool host = false, owner = false, moderator = false, viewer = false;

    // Grows in call order and is not emptied by the fake; a test that checks one step can clear it
    // first.
    QStringList operations;

    // Sets the call from its server map ({"id", "groupId", "startedBy", "participants": [...]}).
    void setCall(const QVariantMap &map)
    {
        // A map that parse() rejects is a mistake in the test and stops a build with assertions
        // on.
        call = GroupCallState::parse(map);
        Q_ASSERT(call);
        Q_EMIT changed();
    }
    void setPhase(GroupCallPhase phase)
    {
        currentPhase = phase;
        Q_EMIT changed();
    }
    // Host, owner and moderator of a call I started.
    void startedByMe()
    {
        // Emits no signal, so call it before setCall() or setPhase() when a listener has to see
        // the roles. Leaving moderator false does not matter to canModerate(), which answers for a
        // host first.
        host = owner = true;
        moderator = false;
        viewer = false;
    }

    GroupCallPhase phase() const override { return currentPhase; }
    std::optional<GroupCallState> currentCall() const override { return call; }
    QString user() const override { return me; }
    std::optional<QString> groupId() const override { return group; }
    QString callName() const override { return name; }
    GroupCallLayout layout() const override { return currentLayout; }
    std::optional<QString> spotlightUser() const override { return spotlight; }
    std::optional<QString> activeSpeaker() const override { return speaker; }
    bool controlsVisible() const override { return controls; }
    std::chrono::seconds elapsed() const override { return running; }
    bool microphoneEnabled() const override { return microphone; }
    bool videoEnabled() const override { return video; }
    bool isJoinPending(const QString &groupId) const override { return pendingJoins.contains(groupId); }
    webrtc::VideoRenderer *localRenderer() const override { return local; }
    QHash<QString, webrtc::VideoRenderer *> remoteRenderers() const override { return remotes; }
    bool isHost() const override { return host; }
    bool isOwner() const override { return owner; }
    bool isModerator() const override { return moderator; }
    bool isViewer() const override { return viewer; }
    bool canModerate(const GroupCallMember &member) const override
    {
        // These refusals come before the role checks, so even a host cannot act on themselves or
        // on a member with the host role.
        if (member.user == me || member.isHost())
            return false;
        if (host)
            return true;
        // A moderator may act on a guest but not on another moderator; with neither role set the
        // answer is false.
        return moderator && !member.isModerator();
    }

    // QCoro tasks start at once, so the record, the new phase and the signal are in place when the
    // call returns, awaited or not. The phase stays at leaving until the test sets another.
    QCoro::Task<void> leave(bool endForAll) override
    {
        operations.append(endForAll ? QStringLiteral("leave:endForAll") : QStringLiteral("leave"));
        currentPhase = GroupCallPhase::leaving;
        Q_EMIT changed();
        co_return;
    }
    // Only records the choice; the phase does not move, so a test that wants an active call sets
    // it afterwards.
    QCoro::Task<void> accept(bool withVideo) override
    {
        operations.append(QStringLiteral("accept:") + (withVideo ? QStringLiteral("video") : QStringLiteral("audio")));
        co_return;
    }
    void revealControls() override { operations.append(QStringLiteral("revealControls")); }
    // Leaves spotlight as it was, so the featured user shows up only after the test assigns the
    // field.
    void feature(const QString &user) override { operations.append(QStringLiteral("feature:") + user); }
    void takeHostRole() override { operations.append(QStringLiteral("takeHostRole")); }
    QCoro::Task<void> returnToStage() override
    {
        operations.append(QStringLiteral("returnToStage"));
        co_return;
    }
    void toggleMicrophone() override
    {
        operations.append(QStringLiteral("toggleMicrophone"));
        // Flipped before the signal, so a listener that reads microphoneEnabled() gets the new
        // value.
        microphone = !microphone;
        Q_EMIT changed();
    }
    void toggleVideo() override
    {
        operations.append(QStringLiteral("toggleVideo"));
        video = !video;
        Q_EMIT changed();
    }
    // Records and signals even when the value is unchanged, unlike a toggle, which always changes
    // it.
    void setMicrophoneEnabled(bool enabled) override
    {
        operations.append(QStringLiteral("microphone:") + (enabled ? QStringLiteral("on") : QStringLiteral("off")));
        microphone = enabled;
        Q_EMIT changed();
    }
    void setLayout(GroupCallLayout layout) override
    {
        operations.append(QStringLiteral("layout:") + toString(layout));
        currentLayout = layout;
        Q_EMIT changed();
    }
    // The member in call keeps its state; "mute" for bob is recorded as "moderate:bob:mute" and
    // nothing else happens.
    void moderate(const QString &user, const QString &action) override
    {
        operations.append(QStringLiteral("moderate:") + user + QLatin1Char(':') + action);
    }
    void pinMessage(const std::optional<QVariantMap> &message) override
    {
        // No message gives "pin:none", while a message without an id gives "pin:" with nothing
        // after it.
        operations.append(QStringLiteral("pin:") + (message ? message->value(QStringLiteral("id")).toString() : QStringLiteral("none")));
    }
    // For group g1 named Team and call-1 with video, the record reads
    // "requestJoin:g1:Team:call-1:video". The group then stays pending until the test takes it out
    // of pendingJoins; asking again adds a second record but no second entry in the set.
    QCoro::Task<void> requestJoin(QString groupId, QString callName, QString callId, bool withVideo) override
    {
        operations.append(QStringLiteral("requestJoin:%1:%2:%3:%4").arg(groupId, callName, callId, withVideo ? "video" : "audio"));
        pendingJoins.insert(groupId);
        Q_EMIT changed();
        co_return;
    }
    // Answers someone else's request, so pendingJoins, which holds my own, is not touched.
    void respondToJoinRequest(const QString &user, bool accepted) override
    {
        operations.append(QStringLiteral("respond:") + user + (accepted ? QStringLiteral(":yes") : QStringLiteral(":no")));
    }
    QCoro::Task<void> acceptStageInvite(bool withVideo) override
    {
        operations.append(QStringLiteral("acceptStageInvite:") + (withVideo ? QStringLiteral("video") : QStringLiteral("audio")));
        co_return;
    }
    void declineStageInvite() override { operations.append(QStringLiteral("declineStageInvite")); }
    void inviteViewer(const QString &user) override { operations.append(QStringLiteral("inviteViewer:") + user); }
};

// A server-shaped call map: id "call-1" of group "g1", started by alice, with these members
// ({"user", "role", …} maps).
inline QVariantMap groupCallMap(const QVariantList &participants, const QString &startedBy = QStringLiteral("alice"))
{
    // The group id, and the starter by default, match the engine's initial group and me fields, so
    // the two agree without further setup.
    return {{"id", "call-1"},
            {"groupId", "g1"},
            {"name", "Team"},
            {"startedBy", startedBy},
            {"participants", participants}};
}

inline QVariantMap callMember(const QString &user, const QString &role = QStringLiteral("guest"), QVariantMap extra = {})
{
    // The session id is derived from the name, "s-bob" for bob, so it is unique as long as the
    // names are. Entries of extra go in last and can replace it or the role.
    QVariantMap member{{"user", user}, {"sessionId", "s-" + user}, {"role", role}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        member.insert(it.key(), it.value());
    return member;
}

}  // namespace quelto::test
