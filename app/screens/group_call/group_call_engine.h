#pragma once

#include "services/calls/group_call_state.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <optional>

namespace quelto {

namespace webrtc {
class VideoRenderer;
}

// What the group call page reads of the group call engine and asks of it. The engine's adapter
// implements it over GroupCallService and emits changed() on every notification; tests use a
// fake. The engine checks phase and rights again before it sends anything.
class GroupCallEngine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Published state.
    virtual GroupCallPhase phase() const = 0;
    virtual std::optional<GroupCallState> currentCall() const = 0;
    // The signed-in user's name.
    virtual QString user() const = 0;
    virtual std::optional<QString> groupId() const = 0;
    virtual QString callName() const = 0;
    virtual GroupCallLayout layout() const = 0;
    virtual std::optional<QString> spotlightUser() const = 0;
    virtual std::optional<QString> activeSpeaker() const = 0;
    virtual bool controlsVisible() const = 0;
    virtual std::chrono::seconds elapsed() const = 0;
    virtual bool microphoneEnabled() const = 0;
    virtual bool videoEnabled() const = 0;
    virtual bool isJoinPending(const QString &groupId) const = 0;
    virtual webrtc::VideoRenderer *localRenderer() const = 0;
    // The peers' renderers by user name.
    virtual QHash<QString, webrtc::VideoRenderer *> remoteRenderers() const = 0;

    // Roles.
    virtual bool isHost() const = 0;
    virtual bool isOwner() const = 0;
    virtual bool isModerator() const = 0;
    virtual bool isViewer() const = 0;
    virtual bool canModerate(const GroupCallMember &member) const = 0;
    virtual bool canManageBroadcast() const { return isHost() || isModerator(); }

    // Operations.
    virtual QCoro::Task<void> leave(bool endForAll = false) = 0;
    virtual QCoro::Task<void> accept(bool video) = 0;
    virtual void revealControls() = 0;
    virtual void feature(const QString &user) = 0;
    virtual void takeHostRole() = 0;
    virtual QCoro::Task<void> returnToStage() = 0;
    virtual void toggleMicrophone() = 0;
    virtual void toggleVideo() = 0;
    virtual void setMicrophoneEnabled(bool enabled) = 0;
    virtual void setLayout(GroupCallLayout layout) = 0;
    virtual void moderate(const QString &user, const QString &action) = 0;
    virtual void pinMessage(const std::optional<QVariantMap> &message) = 0;
    virtual QCoro::Task<void> requestJoin(QString groupId, QString name, QString callId, bool video) = 0;
    virtual void respondToJoinRequest(const QString &user, bool accepted) = 0;
    virtual QCoro::Task<void> acceptStageInvite(bool video) = 0;
    virtual void declineStageInvite() = 0;
    virtual void inviteViewer(const QString &user) = 0;

    // The current call's id, empty without one.
    QString callId() const
    {
        const std::optional<GroupCallState> call = currentCall();
        return call ? call->id() : QString();
    }
    // The trimmed group id, empty when unset.
    QString trimmedGroupId() const { return groupId().value_or(QString()).trimmed(); }

Q_SIGNALS:
    void changed();
};

}  // namespace quelto
