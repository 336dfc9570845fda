/*
 * Declares the adapter that lets code written against GroupCallEngine run on the real group call
 * service. The adapter's only own state is a reference to that service, so adapters over the same
 * service show the same call.
 */
#pragma once

#include "screens/group_call/group_call_engine.h"

namespace quelto {

// A forward declaration is enough for a reference, which spares users of this header the service's
// own header.
class GroupCallService;

// The group call page's engine over the process's group call service: every read and request is
// passed through, and each of the service's notifications becomes changed().
class GroupCallServiceEngine : public GroupCallEngine {
    Q_OBJECT
public:
    // The service is borrowed, not owned, and must outlive the adapter, since every method goes
    // through the reference.
    explicit GroupCallServiceEngine(GroupCallService &calls, QObject *parent = nullptr);

    // The adapter over GroupCallService::instance(), made once per process.
    static GroupCallServiceEngine &standard();

    // Const applies to the adapter only: the caller gets a service it can change.
    GroupCallService &service() const { return m_calls; }

    GroupCallPhase phase() const override;
    std::optional<GroupCallState> currentCall() const override;
    QString user() const override;
    std::optional<QString> groupId() const override;
    QString callName() const override;
    GroupCallLayout layout() const override;
    std::optional<QString> spotlightUser() const override;
    std::optional<QString> activeSpeaker() const override;
    bool controlsVisible() const override;
    std::chrono::seconds elapsed() const override;
    bool microphoneEnabled() const override;
    bool videoEnabled() const override;
    bool isJoinPending(const QString &groupId) const override;
    webrtc::VideoRenderer *localRenderer() const override;
    // The returned hash is a snapshot: members who come or go later do not appear in it, so it
    // should be read again after changed().
    QHash<QString, webrtc::VideoRenderer *> remoteRenderers() const override;

    bool isHost() const override;
    bool isOwner() const override;
    bool isModerator() const override;
    bool isViewer() const override;
    bool canModerate(const GroupCallMember &member) const override;
    bool canManageBroadcast() const override;

    // Default arguments follow the static type, so this one applies only to calls made through
    // this class; a call through GroupCallEngine uses the default declared there, if it has one.
    QCoro::Task<void> leave(bool endForAll = false) override;
    QCoro::Task<void> accept(bool video) override;
    void revealControls() override;
    void feature(const QString &user) override;
    void takeHostRole() override;
    QCoro::Task<void> returnToStage() override;
    void toggleMicrophone() override;
    void toggleVideo() override;
    void setMicrophoneEnabled(bool enabled) override;
    void setLayout(GroupCallLayout layout) override;
    void moderate(const QString &user, const QString &action) override;
    void pinMessage(const std::optional<QVariantMap> &message) override;
    QCoro::Task<void> requestJoin(QString groupId, QString name, QString callId, bool video) override;
    void respondToJoinRequest(const QString &user, bool accepted) override;
    QCoro::Task<void> acceptStageInvite(bool video) override;
    void declineStageInvite() override;
    void inviteViewer(const QString &user) override;

private:
    // Being a reference, it is bound in the constructor and cannot be pointed at another service
    // later.
    GroupCallService &m_calls;
};

}  // namespace quelto
