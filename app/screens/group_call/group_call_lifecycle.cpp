/*
 * Ties the group call page to the engine and the socket for its whole life and decides when it
 * closes. Engine notifications drive handleCallLifecycle and a rebuild, and socket frames go to
 * the four registered handlers. A user leaving and a call ending by itself both set m_closing, so
 * whichever comes first closes the page and the other does nothing. Join requests and stage
 * invites are answered in detached coroutines that hold the page by QPointer, with
 * m_openDialogKeys preventing a second dialog for the same request.
 */
#include "screens/group_call/group_call_screen_state.h"

#include "base/detach.h"
#include "base/values.h"
#include "platform/screen_wake_lock.h"
#include "screens/group_call/group_call_panels.h"
#include "screens/group_call/group_call_rules.h"
#include "services/connection/frame_envelope.h"
#include "services/connection/socket_service.h"
#include "ui/screen_host.h"

#include <QTimer>

namespace quelto {

GroupCallScreenState::GroupCallScreenState(GroupCallScreenEnvironment environment, ScreenHost &host, QObject *parent)
    : QObject(parent), m_env(std::move(environment)), m_host(host)
{
    // A page opened while the engine is idle must not close on the first notification, so idle
    // counts as an ended call only after another phase was seen.
    m_callSeen = m_env.engine.phase() != GroupCallPhase::idle;
    connect(&m_env.engine, &GroupCallEngine::changed, this, [this] {
        handleCallLifecycle();
        _rebuild();
    });
    SocketService &socket = m_env.socket;
    socket.addMessageHandler(this, &GroupCallScreenState::handleCallChatMessage);
    socket.addMessageHandler(this, &GroupCallScreenState::handleCommunicationMessage);
    socket.addMessageHandler(this, &GroupCallScreenState::handleProfileMessage);
    socket.addMessageHandler(this, &GroupCallScreenState::handleJoinRequestMessage);
    m_started = true;
    setWakelock(true);
}

// Removes the same four handlers the constructor added; a handler added there needs its
// counterpart here, or the socket would keep a registration for a destroyed page.
GroupCallScreenState::~GroupCallScreenState()
{
    SocketService &socket = m_env.socket;
    socket.removeMessageHandler(this, &GroupCallScreenState::handleCallChatMessage);
    socket.removeMessageHandler(this, &GroupCallScreenState::handleCommunicationMessage);
    socket.removeMessageHandler(this, &GroupCallScreenState::handleProfileMessage);
    socket.removeMessageHandler(this, &GroupCallScreenState::handleJoinRequestMessage);
    m_recorder.reset();
    setWakelock(false);
}

bool GroupCallScreenState::isShown() const
{
    return m_host.isShown();
}

void GroupCallScreenState::setWakelock(bool on)
{
    // The destructor calls this too, and an exception that left a destructor would end the
    // program.
    try {
        m_env.wakeLock.setEnabled(on);
    } catch (...) {
        // The page works without the display kept on.
    }
}

void GroupCallScreenState::_snack(const QString &text, int durationMs)
{
    if (isShown())
        m_host.showSnackBar(SnackBarRequest::plain(text, durationMs));
}

void GroupCallScreenState::setComposer(const QString &text, int selectionStart, int selectionEnd)
{
    // Caret moves are stored without a rebuild. The comparison has to come before the assignment,
    // or it would never find a change.
    const bool changedText = text != m_composerText;
    m_composerText = text;
    m_selectionStart = selectionStart;
    m_selectionEnd = selectionEnd;
    if (changedText)
        _rebuild();  // the send button follows the text
}

// Closes the page once a call it has seen returns to idle. Example: idle at opening does nothing,
// active sets m_callSeen, and the next idle schedules the close.
void GroupCallScreenState::handleCallLifecycle()
{
    if (!isShown() || m_closing)
        return;
    if (m_env.engine.phase() != GroupCallPhase::idle) {
        m_callSeen = true;
        return;
    }
    if (!m_callSeen)
        return;
    // Set before the timer fires, so further notifications in between cannot schedule a second
    // close. The delay lets the engine finish its current notification first, and with this as
    // context the callback is dropped if the page is destroyed.
    m_closing = true;
    QTimer::singleShot(0, this, [this] {
        if (isShown() && hasPageBeneath())
            m_host.closeScreen();
    });
}

// Back is ignored once leaving has begun, whether the page or the engine started it.
void GroupCallScreenState::requestBack()
{
    if (m_closing || m_env.engine.phase() == GroupCallPhase::leaving)
        return;
    leaveAction();
}

// Asks for confirmation only in the active phase; in other phases it leaves at once.
void GroupCallScreenState::leaveAction()
{
    if (m_env.engine.phase() != GroupCallPhase::active) {
        leaveToGroupChat();
        return;
    }
    QPointer<GroupCallScreenState> self(this);
    // The guard is a parameter and not a capture: parameters are copied into the coroutine's
    // frame, while captures would live in the lambda object, which is gone when leaveAction
    // returns.
    auto ask = [](QPointer<GroupCallScreenState> self) -> QCoro::Task<void> {
        const bool leave = co_await self->confirmLeave(self->m_env.engine.isOwner());
        if (self && leave)
            self->leaveToGroupChat();
    };
    detach(ask(self));
}

// Touches no member after the wait, so it can finish even if the page is gone; the caller checks
// that.
QCoro::Task<bool> GroupCallScreenState::confirmLeave(bool isOwner)
{
    ConfirmRequest request;
    request.title = isOwner ? QStringLiteral("Завершить звонок?") : QStringLiteral("Выйти из звонка?");
    request.text = isOwner ? QStringLiteral("Вы создатель звонка. Звонок завершится для всех участников.")
                           : QStringLiteral("Вы действительно хотите покинуть групповой звонок?");
    request.cancelLabel = QStringLiteral("Отмена");
    request.confirmLabel = isOwner ? QStringLiteral("Завершить для всех") : QStringLiteral("Выйти");
    request.destructive = true;
    ScreenHost &host = m_host;
    co_return co_await host.confirm(std::move(request));
}

void GroupCallScreenState::leaveToGroupChat()
{
    if (m_closing)
        return;
    GroupCallEngine &engine = m_env.engine;
    // Group id, name and ownership are read before leave() starts, since leaving may change what
    // the engine reports.
    const QString groupId = engine.trimmedGroupId();
    const QString name = engine.callName();
    const bool owner = engine.isOwner();
    // Must precede leave(): a change to idle during the call would otherwise make
    // handleCallLifecycle close the page as well. An owner's leave ends the call for all.
    m_closing = true;
    detach(engine.leave(owner));
    if (!isShown())
        return;
    if (hasPageBeneath()) {
        m_host.closeScreen();
    } else if (!groupId.isEmpty() && m_env.groupChatPage) {
        // Without a page beneath, the group chat takes this page's place. The builder is copied so
        // that the request does not depend on this page, which is being replaced.
        const auto build = m_env.groupChatPage;
        m_host.replaceScreen(PageRequest{QStringLiteral("groupChat"), [build, groupId, name] {
                                             return build(QVariantMap{{QStringLiteral("id"), groupId},
                                                                      {QStringLiteral("name"), name}});
                                         }});
    }
}

QCoro::Task<void> GroupCallScreenState::chooseJoinMode()
{
    QPointer<GroupCallScreenState> self(this);
    QPointer<GroupCallEngine> engine(&m_env.engine);
    ScreenHost &host = m_host;
    DialogRequest dialog = group_call_panels::joinModeDialog();
    const QVariant choice = co_await host.showDialog(std::move(dialog));
    if (!self || !engine || !choice.isValid())
        co_return;
    // The answer says whether to join with video. A dismissed dialog has returned above, and the
    // call stays unaccepted.
    co_await engine->accept(choice.toBool());
}

namespace {

QCoro::Task<void> answerJoinRequest(QPointer<GroupCallScreenState> self, QString user, QString key)
{
    ScreenHost &host = self->host();
    DialogRequest dialog = group_call_panels::joinRequestDialog(user);
    const QVariant answer = co_await host.showDialog(std::move(dialog));
    if (!self)
        co_return;
    // Released before the isShown() test, so the same user can ask again even when no answer is
    // sent. On a shown page a dismissed dialog counts as a refusal.
    self->closeDialogKey(key);
    if (self->isShown())
        self->engine().respondToJoinRequest(user, answer.isValid() && answer.toBool());
}

// Guards the engine apart from the page, because the invite is declined even when the page is
// gone. A dismissed dialog or a hidden page declines too; a valid answer accepts, with true
// meaning video.
QCoro::Task<void> answerStageInvite(QPointer<GroupCallScreenState> self, QPointer<GroupCallEngine> engine,
                                    QString inviter, QString key)
{
    ScreenHost &host = self->host();
    DialogRequest dialog = group_call_panels::stageInviteDialog(inviter);
    const QVariant answer = co_await host.showDialog(std::move(dialog));
    if (self)
        self->closeDialogKey(key);
    if (!engine)
        co_return;
    if (!self || !self->isShown() || !answer.isValid()) {
        engine->declineStageInvite();
        co_return;
    }
    co_await engine->acceptStageInvite(answer.toBool());
}

}  // namespace

void GroupCallScreenState::closeDialogKey(const QString &key)
{
    m_openDialogKeys.remove(key);
}

void GroupCallScreenState::handleJoinRequestMessage(const FrameEnvelope &frame)
{
    if (!isShown() || !frame.hasObjectData())
        return;
    GroupCallEngine &engine = m_env.engine;
    const QVariantMap &data = frame.data();
    if (frame.type() == QLatin1String("group_call_join_request")) {
        const QString user = asText(data.value(QStringLiteral("user"))).trimmed();
        const QString callId = asText(data.value(QStringLiteral("callId"))).trimmed();
        // The currentCall() test is needed beside the id comparison: without a call callId() is
        // empty, and a frame with no id would match it.
        if (user.isEmpty() || !engine.currentCall() || callId != engine.callId()
            || !(engine.isHost() || engine.isModerator()))
            return;
        const QString key = joinRequestDialogKey(callId, user);
        if (m_openDialogKeys.contains(key))
            return;
        // Inserted before the dialog starts, so a repeated frame for the same call and user is
        // dropped while the first is open.
        m_openDialogKeys.insert(key);
        detach(answerJoinRequest(QPointer(this), user, key));
    } else if (frame.type() == QLatin1String("group_call_stage_invite")) {
        const QString inviter = data.contains(QStringLiteral("by")) ? asText(data.value(QStringLiteral("by"))).trimmed()
                                                                     : QStringLiteral("Ведущий");
        const QString callId = asText(data.value(QStringLiteral("callId")));
        if (!engine.isViewer() || !engine.currentCall() || callId != engine.callId())
            return;
        // Keyed by the call alone, so a second inviter opens no second dialog.
        const QString key = stageInviteDialogKey(callId);
        if (m_openDialogKeys.contains(key))
            return;
        m_openDialogKeys.insert(key);
        detach(answerStageInvite(QPointer(this), QPointer<GroupCallEngine>(&engine), inviter, key));
    }
}

// Opening or closing the panel drops composer focus and counts as engaging with the chat.
void GroupCallScreenState::toggleEmojiPanel()
{
    m_composerFocused = false;
    m_emojiPanelOpen = !m_emojiPanelOpen;
    m_chatEngaged = true;
    _rebuild();
}

// Returns early once engaged, which spares repeated calls a rebuild.
void GroupCallScreenState::engageChat()
{
    if (m_chatEngaged)
        return;
    m_chatEngaged = true;
    _rebuild();
}

void GroupCallScreenState::insertEmoji(const QString &emoji)
{
    const TextInsertion done = insertAtSelection(m_composerText, m_selectionStart, m_selectionStart, emoji);
    m_composerText = done.text;
    m_selectionStart = m_selectionEnd = done.caret;
    // The panel closes after one emoji, and focus is requested only after the rebuild has the new
    // text.
    m_emojiPanelOpen = false;
    _rebuild();
    Q_EMIT composerFocusRequested();
}

}  // namespace quelto
