#pragma once

#include "services/calls/group_call_state.h"
#include "widgets/text_insertion.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <optional>

namespace quelto {

// Decisions of the group call page that depend on nothing but their inputs.

// The call's running time: whole minutes (never wrapped into hours) and seconds, two digits each
// at least ("07:05", "75:03").
QString groupCallElapsedText(std::chrono::seconds elapsed);

// The host-away countdown to the grace end: "--:--" without one; the remaining seconds rounded up
// while positive, else 0.
QString hostGraceCountdown(const std::optional<qint64> &graceEndMs, qint64 nowMs);

// The chrome's status line for the phase: stage count "/4 · смотрят " viewers " · " time while
// active.
QString groupCallStatusLine(GroupCallPhase phase, const QList<GroupCallMember> &participants,
                            const QString &elapsedText);

// The participants on stage (every role but "viewer"), in order, and the viewers.
QList<GroupCallMember> stageMembers(const QList<GroupCallMember> &participants);
QList<GroupCallMember> viewerMembers(const QList<GroupCallMember> &participants);

// The member shown big in the stage and spotlight layouts: the spotlight user (spotlight) or the
// call's starter (stage) when on stage, else the first stage member.
std::optional<GroupCallMember> featuredCallMember(const QList<GroupCallMember> &stage, GroupCallLayout layout,
                                                 const std::optional<QString> &spotlightUser,
                                                 const QString &startedBy);

// The grid's columns: one for one member, two for two to four, three for more.
int groupCallGridColumns(int members);

// Whether a tile shows its member speaking: an active call, the member neither away nor muted,
// and the engine's active speaker.
bool isCallTileSpeaking(bool active, const GroupCallMember &member, const std::optional<QString> &activeSpeaker);
// The tile's border: 2.8 px gold with a glow while speaking, else 1 px faint white.
struct CallTileBorder {
    qreal width = 1;
    bool gold = false;
    bool glow = false;
};
CallTileBorder callTileBorder(bool speaking);

// One row of the call chat overlay: the trimmed sender and the body by the message's kind.
struct CallChatRowText {
    QString sender;
    QString body;
};
CallChatRowText callChatRowText(const QVariantMap &message);

// The keys that keep one dialog per request.
QString joinRequestDialogKey(const QString &callId, const QString &user);
QString stageInviteDialogKey(const QString &callIdAsReceived);

// An entry of the tile menu or the moderation sheet: its text and the value it closes with.
struct CallMenuEntry {
    QString label;
    QString value;
    QString icon;
    bool operator==(const CallMenuEntry &other) const { return label == other.label && value == other.value; }
};
QList<CallMenuEntry> tileMenuEntries(bool mayModerate, bool mayPromote, const GroupCallMember &member);
QList<CallMenuEntry> moderationSheetEntries(bool mayModerate, bool mayPromote, const GroupCallMember &member);

// Who may promote or demote a member. The owner only, never for himself; the menu leaves out the
// starter, the sheet a member with role "host". An owner who is not the host sees neither entry on
// a member he may not moderate, since the engine would send nothing for it.
struct CallRoles {
    QString me;
    QString startedBy;
    bool isHost = false;
    bool isOwner = false;
    bool isModerator = false;
};
bool tileMayPromote(const CallRoles &roles, const GroupCallMember &member, bool mayModerate);
bool sheetMayPromote(const CallRoles &roles, const GroupCallMember &member, bool mayModerate);
// Whether the tile's menu shows at all.
bool tileMenuShown(bool active, bool controlsVisible, const CallRoles &roles, const GroupCallMember &member);

// The participant card's permission part.
enum class CardPermission { ownCard, self, accepted, incomingRequest, outgoingRequest, loading, other };
CardPermission cardPermissionState(bool ownCard, const std::optional<QVariantMap> &communication);
// The card's role label for the member (none: not in the call).
QString cardRoleLabel(const std::optional<GroupCallMember> &member);
// The user a permission frame is about ("contact", for a request status "to", else "from", or "to"
// when "from" is the signed-in user).
QString communicationFrameUser(const QString &type, const QVariantMap &data, const QString &signedInUser);

// A key that may go into the call chat's composer by typing anywhere on the call page.
struct TypedKey {
    bool screenShown = true;
    bool callPageOnTop = true;  // the call page is the top page (not covered by another)
    bool keyDown = true;
    bool autoRepeat = false;
    bool recording = false;
    bool modifier = false;  // Ctrl, Alt or Meta held
    bool composerFocused = false;
    bool otherTextFieldFocused = false;
    QString text;
};
bool acceptsTypeToChat(const TypedKey &key);

// The call chat keeps this many messages, the newest.
inline constexpr int kCallChatLimit = 50;
// Appends a live message of the call chat; false when its id is empty or already shown.
bool appendCallChatMessage(QList<QVariantMap> &messages, const QVariantMap &record);
// Merges a history reply into the shown messages: by id (a later record replaces an earlier),
// sorted by "time" as text, the newest 50. The records' own scope and call id are not read: a
// server may leave them out of a history it was asked for by call.
QList<QVariantMap> mergeCallChatHistory(const QList<QVariantMap> &shown, const QVariantList &history);
// Whether a "group_messages" reply of the call's group answers the call chat's history request,
// not the group page's, which shares the connection: a reply that names a call must name this
// one; an older page ("before") the call chat never asks for; a reply that names no call is taken
// only while the call chat's own request waits for its answer.
bool answersCallChatHistory(const QVariantMap &reply, const QString &callId, bool requestWaiting);


// The last part of a path after its last "\" or "/".
QString callFileNameOfPath(const QString &path);

}  // namespace quelto
