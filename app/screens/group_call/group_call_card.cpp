/*
 * Runs the member card, the contact request and the participants list of a group call.
 * showCallUserCard() fills the card from what the socket already has, asks for fresh data and
 * waits for the sheet's answer. Meanwhile handleProfileMessage() and handleCommunicationMessage()
 * take the replies, match them against m_cardUser and emit the signals that make the open card
 * rebuild. After each wait the coroutines check that the state still exists and is shown before
 * acting on the answer.
 */
#include "screens/group_call/group_call_screen_state.h"

#include "base/detach.h"
#include "base/values.h"
#include "screens/group_call/group_call_panels.h"
#include "screens/group_call/group_call_rules.h"
#include "services/connection/frame_envelope.h"
#include "services/connection/socket_service.h"
#include "ui/avatar_image.h"
#include "ui/screen_host.h"

namespace quelto {

namespace {

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

// The name is taken by value because a coroutine's reference parameter could dangle after the
// first suspension.
QCoro::Task<void> GroupCallScreenState::showCallUserCard(QString user)
{
    const QString name = user.trimmed();
    if (name.isEmpty())
        co_return;
    // The state can be destroyed while the sheet is open; this pointer then turns null, and so do
    // the copies held by the card's callbacks.
    QPointer<GroupCallScreenState> self(this);
    SocketService &socket = m_env.socket;
    GroupCallEngine &engine = m_env.engine;
    const bool own = sameName(name, socket.currentUserName());
    const std::optional<GroupCallState> call = engine.currentCall();
    std::optional<GroupCallMember> member;
    if (call)
        for (const GroupCallMember &participant : call->participants())
            if (sameName(participant.user, name)) {
                member = participant;
                break;
            }

    // Set before the requests go out, since the message handlers drop replies that do not match
    // this name.
    m_cardUser = name;
    // One's own card gets a fixed "self" status and sends no communication request. For others the
    // state the socket holds is shown first and replaced when the reply arrives.
    if (own) {
        m_cardCommunication = QVariantMap{{QStringLiteral("contact"), name}, {QStringLiteral("status"), QStringLiteral("self")}};
    } else {
        m_cardCommunication = socket.communicationState(name);
        socket.getCommunicationState(name);
    }
    Q_EMIT cardCommunicationChanged();
    m_cardProfile = socket.userProfile(name);
    Q_EMIT cardProfileChanged();
    socket.getUserProfile(name);
    socket.requestAvatar(name);

    group_call_panels::CardContent content;
    content.user = name;
    content.ownCard = own;
    content.roleLabel = cardRoleLabel(member);
    content.participantCount = call ? int(call->participants().size()) : 0;
    // The avatar stays unset unless a stored text exists, is not empty and decodes to an image.
    if (m_env.storedAvatar)
        if (const std::optional<QString> stored = m_env.storedAvatar(name); stored && !stored->isEmpty())
            if (const QImage image = decodeAvatarText(*stored); !image.isNull())
                content.avatar = image;
    // Needs both sides: the member is in the call as a viewer, and the current user is host or
    // moderator.
    content.offerStageInvite = member && member->isViewer() && (engine.isHost() || engine.isModerator());
    content.profile = [self] { return self ? self->m_cardProfile : std::nullopt; };
    content.communication = [self] { return self ? self->m_cardCommunication : std::nullopt; };
    // The signal carries no data; the rebuild reads the value again through content.profile.
    // Passing the context ties the connection to its lifetime, so a closed card is not called.
    content.watchProfile = [self](QObject *context, std::function<void()> rebuild) {
        if (self)
            connect(self, &GroupCallScreenState::cardProfileChanged, context, std::move(rebuild));
    };
    content.watchCommunication = [self](QObject *context, std::function<void()> rebuild) {
        if (self)
            connect(self, &GroupCallScreenState::cardCommunicationChanged, context, std::move(rebuild));
    };
    content.respond = [self](bool accepted) {
        if (self)
            self->respondToCommunicationRequest(accepted);
    };
    // Started on its own rather than awaited, so asking for the message text does not hold up the
    // card.
    content.requestContact = [self, name] {
        if (self) {
            detach(self->sendCommunicationRequest(name));
        }
    };

    ScreenHost &host = m_host;
    SheetRequest sheet = group_call_panels::userCard(std::move(content));
    // A sheet closed without an answer gives an invalid QVariant, which converts to an empty
    // string and ends here.
    const QString result = (co_await host.showSheet(std::move(sheet))).toString();
    if (!self || !isShown() || result.isEmpty())
        co_return;
    if (result == QLatin1String("stage-invite")) {
        engine.inviteViewer(name);
    } else if (result == QLatin1String("chat")) {
        if (!m_env.privateChatPage)
            co_return;
        // The page builder is copied into the request, so building the page does not need this
        // object.
        const auto build = m_env.privateChatPage;
        PageRequest page{QStringLiteral("chat"), [build, name] { return build(name); }};
        co_await host.pushPage(std::move(page));
    } else if (result == QLatin1String("audio") || result == QLatin1String("video")) {
        if (m_env.startPrivateCall)
            co_await m_env.startPrivateCall(name, result == QLatin1String("video"));
    }
}

QCoro::Task<void> GroupCallScreenState::sendCommunicationRequest(QString user)
{
    QPointer<GroupCallScreenState> self(this);
    InputRequest request;
    request.title = QStringLiteral("Запрос на общение");
    request.hint = QStringLiteral("Напишите одно короткое сообщение…");
    request.maxLength = 300;
    request.multiline = true;
    request.maxLines = 4;
    request.confirmLabel = QStringLiteral("Отправить");
    request.cancelLabel = QStringLiteral("Отмена");
    ScreenHost &host = m_host;
    const std::optional<QString> text = co_await host.askText(std::move(request));
    // A cancelled dialog, an empty text and one of spaces only all end without a request.
    if (!self || !isShown() || !text || text->trimmed().isEmpty())
        co_return;
    m_env.socket.requestCommunication(user, text->trimmed());
}

void GroupCallScreenState::respondToCommunicationRequest(bool accepted)
{
    // The recipient is the member whose card was opened last, not a name passed in by the caller.
    if (!m_cardUser.isEmpty())
        m_env.socket.respondCommunicationRequest(m_cardUser, accepted);
}

void GroupCallScreenState::handleProfileMessage(const FrameEnvelope &frame)
{
    if (!isShown() || !frame.hasObjectData())
        return;
    if (frame.type() != QLatin1String("user_profile") && frame.type() != QLatin1String("user_profile_updated"))
        return;
    const QVariantMap data = frame.data();
    // Names are compared trimmed and without regard to case, so " Anna" matches a card opened for
    // "anna". Frames about anyone else leave the card alone.
    if (m_cardUser.isEmpty() || !sameName(asText(data.value(QStringLiteral("username"))).trimmed(), m_cardUser))
        return;
    m_cardProfile = data;
    Q_EMIT cardProfileChanged();
}

void GroupCallScreenState::handleCommunicationMessage(const FrameEnvelope &frame)
{
    if (!isShown() || m_cardUser.trimmed().isEmpty() || !frame.hasObjectData())
        return;
    static const QStringList kTypes{QStringLiteral("communication_state"), QStringLiteral("communication_request"),
                                    QStringLiteral("communication_request_status"),
                                    QStringLiteral("communication_request_response")};
    if (!kTypes.contains(frame.type()))
        return;
    const QVariantMap data = frame.data();
    // Which field names the other person can differ by frame type, so the type and the current
    // user go into the lookup.
    const QString about = communicationFrameUser(frame.type(), data, m_env.socket.currentUserName());
    if (!sameName(about, m_cardUser))
        return;
    // The socket's stored state is preferred; the frame's own data serves only when the socket has
    // none for this member.
    const std::optional<QVariantMap> cached = m_env.socket.communicationState(m_cardUser);
    m_cardCommunication = cached ? *cached : data;
    Q_EMIT cardCommunicationChanged();
}

QCoro::Task<void> GroupCallScreenState::showParticipants(QList<GroupCallMember> members)
{
    QPointer<GroupCallScreenState> self(this);
    GroupCallEngine &engine = m_env.engine;
    const std::optional<GroupCallState> call = engine.currentCall();
    const QString me = engine.user();
    // Inviting is for the user who started the call and for moderators. Without a call it stays
    // false, and someone absent from the member list can still qualify as the starter.
    bool mayInvite = false;
    if (call) {
        const std::optional<GroupCallMember> own = call->member(me);
        mayInvite = call->startedBy() == me || (own && own->isModerator());
    }
    QList<group_call_panels::ParticipantRow> stage;
    QList<group_call_panels::ParticipantRow> viewers;
    for (const GroupCallMember &member : members) {
        // Only viewer rows can offer an invitation, as the others are already on stage.
        if (member.isViewer())
            viewers.append({member, mayInvite});
        else
            stage.append({member, false});
    }
    ScreenHost &host = m_host;
    SheetRequest sheet = group_call_panels::participantsSheet(stage, viewers);
    // Closing the sheet gives an empty map, so neither branch runs. If both keys were filled, the
    // invitation would win and no card would open.
    const QVariantMap answer = (co_await host.showSheet(std::move(sheet))).toMap();
    if (!self || !isShown())
        co_return;
    if (const QString invite = asText(answer.value(QStringLiteral("invite"))); !invite.isEmpty())
        engine.inviteViewer(invite);
    else if (const QString card = asText(answer.value(QStringLiteral("card"))); !card.isEmpty())
        co_await showCallUserCard(card);
}

}  // namespace quelto
