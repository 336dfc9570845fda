#pragma once

#include "screens/group_call/group_call_rules.h"
#include "services/calls/group_call_state.h"
#include "ui/requests.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace quelto {

// The dialogs and sheets of the group call page as requests for the ScreenHost. Each is named so
// that a fake host tells them apart, and each closes with a plain value the state reads.
namespace group_call_panels {

inline const QString kJoinMode = QStringLiteral("groupCallJoinMode");
inline const QString kJoinRequest = QStringLiteral("groupCallJoinRequest");
inline const QString kStageInvite = QStringLiteral("groupCallStageInvite");
inline const QString kCard = QStringLiteral("groupCallUserCard");
inline const QString kParticipants = QStringLiteral("groupCallParticipants");
inline const QString kTileMenu = QStringLiteral("groupCallTileMenu");
inline const QString kModeration = QStringLiteral("groupCallModeration");
inline const QString kPromote = QStringLiteral("groupCallPromote");

// "Как присоединиться?": false without the camera, true with it; dismissed: no result.
DialogRequest joinModeDialog();
// "Запрос на подключение": false or true; not dismissible.
DialogRequest joinRequestDialog(const QString &user);
// "Приглашение в видеочат": no result for "Отклонить", false or true.
DialogRequest stageInviteDialog(const QString &inviter);

// What the participant card shows; fixed when it opens except the two parts that follow frames.
struct CardContent {
    QString user;
    bool ownCard = false;
    QString roleLabel;
    int participantCount = 0;
    std::optional<QImage> avatar;
    bool offerStageInvite = false;
    // The live parts: the profile and the permission state, read each time they change.
    std::function<std::optional<QVariantMap>()> profile;
    std::function<std::optional<QVariantMap>()> communication;
    // Call the rebuild whenever that part changes, for as long as `context` lives.
    using Watch = std::function<void(QObject *context, std::function<void()> rebuild)>;
    Watch watchProfile;
    Watch watchCommunication;
    std::function<void(bool accepted)> respond;
    std::function<void()> requestContact;
};
// Closes with "stage-invite", "chat", "audio" or "video".
SheetRequest userCard(CardContent content);

// The moderation sheet of a member: a header with the name and the
// role, then the entries; closes with the chosen entry's value.
SheetRequest moderationSheet(const GroupCallMember &member, const QList<CallMenuEntry> &entries);
// "Назначить <user> модератором?" with what a moderator may do: true for "Назначить", false for
// "Отмена"; dismissed: no result.
DialogRequest promoteDialog(const QString &user);

// One row of the participants sheet.
struct ParticipantRow {
    GroupCallMember member;
    bool invitable = false;  // a viewer the signed-in user may invite onto the stage
};
// Closes with {"card": user} for a tapped row or {"invite": user} for an invite button.
SheetRequest participantsSheet(const QList<ParticipantRow> &stage, const QList<ParticipantRow> &viewers);

}  // namespace group_call_panels

}  // namespace quelto
