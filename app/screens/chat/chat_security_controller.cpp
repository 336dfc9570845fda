// The chat's security controller: the encryption panels (switching on and off, the peer's
// invitation, the safety number and its warnings), the trust flags and their sheet (trust, block,
// report), the encryption and trust frames, and the shield finding.

#include "screens/chat/chat_screen_state.h"
#include "base/detach.h"

#include "screens/chat/chat_security_controller.h"

#include "base/debug_log.h"
#include "base/errors.h"
#include "base/values.h"
#include "screens/chat/chat_screen_panels.h"
#include "screens/chat_list/chat_list_dialogs.h"
#include "services/connection/message_record.h"
#include "services/connection/message_types.h"
#include "services/connection/socket_service.h"
#include "services/crypto/signal_errors.h"
#include "services/crypto/signal_safety_number.h"
#include "services/trust/velmora_trust_service.h"
#include "theme/velmora_palette.h"
#include "ui/screen_host.h"

namespace quelto {

namespace {

// Trims the value, so that names in frames compare equal to the peer's name despite spaces around
// them.
QString text(const QVariantMap &data, const QString &key)
{
    return trimmed(data.value(key));
}

}  // namespace

// Keeps references only: the chat, the environment and the host must outlive the controller.
ChatSecurityController::ChatSecurityController(ChatScreenState &chat, ChatEnvironment &environment, ScreenHost &host)
    : m_chat(chat),
      m_env(environment),
      m_host(host)
{
}

QString ChatSecurityController::chatText(const QString &key, const QList<std::pair<QString, QString>> &params) const
{
    return m_chat.chatText(key, params);
}

// --- fields --------------------------------------------------------------------------------

void ChatSecurityController::setDismissedShieldMessageId(const std::optional<QString> &key)
{
    // Dismissing the same finding twice causes no second redraw.
    if (m_dismissedShieldMessageId == key)
        return;
    m_dismissedShieldMessageId = key;
    Q_EMIT changed();
}

// Sets the three flags together, so listeners never see a half-changed state. Callers pass the
// current warned flag back in when they do not mean to change it.
void ChatSecurityController::setE2eeState(bool verified, bool keyChanged, bool keyChangeWarned)
{
    m_e2eeVerified = verified;
    m_e2eeKeyChanged = keyChanged;
    m_e2eeKeyChangeWarned = keyChangeWarned;
    Q_EMIT changed();
}

// While this is set, toggleChatE2ee() refuses to start and the encryption entry in the menu is
// disabled.
void ChatSecurityController::setE2eeActionInProgress(bool busy)
{
    m_e2eeActionInProgress = busy;
    Q_EMIT changed();
}

// Passing false switches the display off at once; passing true is only a request, which the socket
// has to confirm.
void ChatSecurityController::setChatE2eeActive(bool active)
{
    // Shown as active only while this device would actually encrypt to the peer.
    m_chatE2eeActive = active && m_env.socket.isE2eeActiveWith(m_chat.username());
    Q_EMIT changed();
}

// Emits nothing, unlike setChatE2eeActive(), so a caller that needs a redraw has to see to it.
void ChatSecurityController::readChatE2eeActive()
{
    m_chatE2eeActive = m_env.socket.isE2eeActiveWith(m_chat.username());
}

// --- trust ---------------------------------------------------------------------------------

ShieldAssessment ChatSecurityController::manageAssessment() const
{
    return ShieldAssessment{.message = chatText(QStringLiteral("trustManageReason")), .level = QStringLiteral("info")};
}

// Shows the locally stored flags first and then asks for the remote ones. Remote states come in as
// frames through handleFrame() and end in applyRemoteTrustState().
void ChatSecurityController::loadTrustState()
{
    TrustState state;
    try {
        state = m_env.trust.state(m_chat.username());
    } catch (const std::exception &error) {
        // After a failed read the state keeps its default values, and the remote request below is
        // still made.
        QUELTO_LOG(QStringLiteral("💬 Chat trust flags failed: ") + errorText(error));
    }
    m_contactTrusted = state.trusted;
    m_contactBlocked = state.blocked;
    m_contactReported = state.reported;
    Q_EMIT changed();
    m_env.trust.requestRemote(m_chat.username());
}

// The remote flags replace the local ones as a whole; nothing is merged.
void ChatSecurityController::applyRemoteTrustState(const QVariantMap &data)
{
    const TrustState remote = VelmoraTrustService::remoteState(data);
    // Has to be worked out before the members are overwritten below, or the notice would never
    // appear.
    const bool differs = remote.trusted != m_contactTrusted || remote.blocked != m_contactBlocked
                         || remote.reported != m_contactReported;
    try {
        m_env.trust.applyRemote(m_chat.username(), remote);
    } catch (const std::exception &error) {
        // A failed store is only logged; the shown flags follow the remote state all the same.
        QUELTO_LOG(QStringLiteral("💬 Chat trust flags not stored: ") + errorText(error));
    }
    m_contactTrusted = remote.trusted;
    m_contactBlocked = remote.blocked;
    m_contactReported = remote.reported;
    // Runs for each blocked state that arrives, even if the contact was blocked already.
    if (remote.blocked)
        m_chat.removePeerMessages();
    Q_EMIT changed();
    // A state that merely confirms what is shown stays silent.
    if (differs && m_chat.isShown())
        m_host.showSnackBar(SnackBarRequest::plain(chatText(QStringLiteral("trustSynced"))));
}

// With firstTime set, a confirmed answer is stored, which openTrustActions() asks about through
// shouldShowExplanation(). Without it the dialog is for reading only.
QCoro::Task<void> ChatSecurityController::showTrustExplanation(bool firstTime)
{
    if (!m_chat.isShown())
        co_return;
    DialogRequest request = chat_panels::trustExplanation(
        chatText(QStringLiteral("whatIsTrust")), chatText(QStringLiteral("trustExplanation")),
        chatText(firstTime ? QStringLiteral("gotItDontShow") : QStringLiteral("gotIt")));
    // The controller may be gone when the dialog closes, so the code after the wait uses these two
    // references and no member.
    VelmoraTrustService &trust = m_env.trust;
    ScreenHost &host = m_host;
    const QVariant answer = co_await host.showDialog(std::move(request));
    // Only the button confirms; a tap outside brings the explanation again next time.
    if (firstTime && isTrue(answer)) {
        try {
            trust.markExplanationSeen();
        } catch (const std::exception &error) {
            QUELTO_LOG(QStringLiteral("💬 Trust explanation not stored: ") + errorText(error));
        }
    }
}

// Runs the whole trust dialogue: the explanation if it is still due, the sheet, and then the
// chosen change. After each wait it checks that the controller lives and the chat is shown.
QCoro::Task<void> ChatSecurityController::openTrustActions(ShieldAssessment assessment)
{
    if (!m_chat.isShown())
        co_return;
    QPointer<ChatSecurityController> self(this);
    ScreenHost &host = m_host;
    VelmoraTrustService &trust = m_env.trust;
    if (trust.shouldShowExplanation()) {
        // The sheet follows however the explanation was closed; an unconfirmed one merely comes
        // back next time.
        co_await showTrustExplanation(true);
        if (!self || !self->m_chat.isShown())
            co_return;
    }
    // The titles name what a tap will do, so they depend on the flags: a trusted contact gets
    // "removeTrusted", any other "addTrusted".
    chat_panels::TrustSheetTexts texts{
        .whatIsTrust = chatText(QStringLiteral("whatIsTrust")),
        .trustTitle = chatText(m_contactTrusted ? QStringLiteral("removeTrusted") : QStringLiteral("addTrusted")),
        .trustSubtitle = chatText(QStringLiteral("trustBadgeSubtitle")),
        .blockTitle = chatText(m_contactBlocked ? QStringLiteral("unblockContact") : QStringLiteral("blockContact")),
        .blockSubtitle = chatText(QStringLiteral("blockSubtitle")),
        .reportTitle = chatText(m_contactReported ? QStringLiteral("reportSent") : QStringLiteral("report")),
        .reportSubtitle = chatText(QStringLiteral("reportSubtitle")),
    };
    // The callback holds the guarded pointer rather than this, because the sheet can still be open
    // when the controller is gone. The explanation is detached since the callback cannot wait for
    // it.
    SheetRequest sheet = chat_panels::trustSheet(m_chat.username(), assessment.message, texts, m_contactTrusted, m_contactBlocked,
                                                 m_contactReported, [self] {
                                                     if (self)
                                                         detach(self->showTrustExplanation(false));
                                                 });
    // A sheet closed without a choice gives an empty string, which ends the method with nothing
    // changed.
    const QString choice = (co_await host.showSheet(std::move(sheet))).toString();
    if (!self || !self->m_chat.isShown() || choice.isEmpty())
        co_return;

    QString notice;
    try {
        if (choice == QLatin1String("trust")) {
            const bool trusted = !m_contactTrusted;
            // Stored and synchronised before the member changes: if either call throws, the shown
            // flag keeps its old value and no notice appears. The other two choices keep the same
            // order.
            trust.setTrusted(m_chat.username(), trusted);
            trust.sync(m_chat.username());
            m_contactTrusted = trusted;
            notice = chatText(QStringLiteral("contactSettingSaved"));
        } else if (choice == QLatin1String("block")) {
            const bool blocked = !m_contactBlocked;
            trust.setBlocked(m_chat.username(), blocked);
            trust.sync(m_chat.username());
            m_contactBlocked = blocked;
            // Only blocking removes messages; unblocking brings none back here.
            if (blocked)
                m_chat.removePeerMessages();
            notice = chatText(blocked ? QStringLiteral("contactBlocked") : QStringLiteral("contactUnblocked"));
        } else if (choice == QLatin1String("report") && !m_contactReported) {
            // The reason is stored and synchronised as the label the user read.
            const QStringList reasons{chatText(QStringLiteral("fraud")), chatText(QStringLiteral("spam")),
                                      chatText(QStringLiteral("threats")), chatText(QStringLiteral("other"))};
            DialogRequest dialog = chat_panels::reportReasonDialog(chatText(QStringLiteral("reportReason")),
                                                                   chatText(QStringLiteral("chooseReportReason")), reasons);
            const QString reason = (co_await host.showDialog(std::move(dialog))).toString();
            // Closing the dialog gives no text from the list, so nothing is reported.
            if (!self || !self->m_chat.isShown() || !reasons.contains(reason))
                co_return;
            trust.report(m_chat.username(), reason);
            trust.sync(m_chat.username());
            m_contactReported = true;
            notice = chatText(QStringLiteral("reportSaved"));
        } else {
            // Reached for an unknown choice and for "report" on a contact already reported;
            // neither gives a notice.
            co_return;
        }
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("💬 Trust change failed: ") + errorText(error));
        co_return;
    }
    // Only a completed change gets here, since the other paths have returned.
    Q_EMIT changed();
    m_host.showSnackBar(SnackBarRequest::plain(notice, 3000));
}

// Switches encryption off after a confirmation, or sends the peer an invitation after an
// explanation. Switching off takes effect here at once, while switching on has to wait for the
// peer's answer, which _handleE2eeInviteResponse() takes in.
QCoro::Task<void> ChatSecurityController::toggleChatE2ee()
{
    if (m_e2eeActionInProgress || !m_chat.isShown())
        co_return;
    // Both branches wait for dialogs and for the socket, and the controller can be destroyed in
    // each wait. After a wait, self is tested first because the tests behind it read members.
    QPointer<ChatSecurityController> self(this);
    ScreenHost &host = m_host;
    SocketService &socket = m_env.socket;
    const QString peer = m_chat.username();
    if (m_chatE2eeActive) {
        const QString disable = chatText(QStringLiteral("e2eeChatDisable"));
        ConfirmRequest question{.title = disable,
                                .text = peer + QStringLiteral(": ") + disable + QStringLiteral("?"),
                                .cancelLabel = chatText(QStringLiteral("cancel")),
                                .confirmLabel = chatText(QStringLiteral("e2eeDisableAction")),
                                .confirmFilled = true};
        const bool yes = co_await host.confirm(std::move(question));
        // The busy flag is tested a second time because another action can have started while the
        // question was open.
        if (!self || !self->m_chat.isShown() || !yes || m_e2eeActionInProgress)
            co_return;
        setE2eeActionInProgress(true);
        // Switching off is the same call as declining an invitation: a response of false to the
        // peer.
        const bool done = co_await socket.respondToE2eeInvite(peer, false);
        if (!self || !self->m_chat.isShown())
            co_return;
        setE2eeActionInProgress(false);
        // The shown state changes only if the response went out; otherwise the chat stays marked
        // as encrypted and the user gets a notice.
        if (done)
            setChatE2eeActive(false);
        else
            showE2eeNotice(chatText(QStringLiteral("noServerConnection")));
        co_return;
    }
    DialogRequest explanation = chat_panels::e2eeExplanation(
        chatText(QStringLiteral("e2eeBeforeTitle")), chatText(QStringLiteral("e2eeBeforeText")),
        chatText(QStringLiteral("e2eeNotNow")), chatText(QStringLiteral("e2eeEnable")));
    const bool yes = isTrue(co_await host.showDialog(std::move(explanation)));
    // The same second look at the busy flag as in the branch above, as the explanation can stay
    // open for long.
    if (!self || !self->m_chat.isShown() || !yes || m_e2eeActionInProgress)
        co_return;
    setE2eeActionInProgress(true);
    const bool invited = co_await socket.inviteE2ee(peer);
    if (!self || !self->m_chat.isShown())
        co_return;
    setE2eeActionInProgress(false);
    // The chat counts as encrypted only once the peer's acceptance arrives.
    showE2eeNotice(chatText(invited ? QStringLiteral("e2eeInviteSent") : QStringLiteral("e2eeEnableError")));
}

// Takes the name by value, because the frame handler that starts this task has returned long
// before the dialog is answered.
QCoro::Task<void> ChatSecurityController::showIncomingE2eeInvite(QString peer)
{
    if (!m_chat.isShown())
        co_return;
    QPointer<ChatSecurityController> self(this);
    ScreenHost &host = m_host;
    SocketService &socket = m_env.socket;
    DialogRequest request = chat_list_dialogs::e2eeInvite(
        chatText(QStringLiteral("e2eeInviteTitle")), chatText(QStringLiteral("e2eeInviteText"), {{QStringLiteral("user"), peer}}),
        chatText(QStringLiteral("e2eeDecline")), chatText(QStringLiteral("e2eeAccept")));
    // Any answer other than true, including a dialog closed without a choice, is sent to the peer
    // as a refusal.
    const bool accepted = isTrue(co_await host.showDialog(std::move(request)));
    if (!self || !self->m_chat.isShown())
        co_return;
    setE2eeActionInProgress(true);
    const bool done = co_await socket.respondToE2eeInvite(peer, accepted);
    if (!self || !self->m_chat.isShown())
        co_return;
    setE2eeActionInProgress(false);
    if (done)
        setChatE2eeActive(accepted);
    else
        showE2eeNotice(chatText(QStringLiteral("e2eeEnableError")));
}

// Compares the current safety number with the one the user confirmed earlier and sets the verified
// and changed flags from it. The first mismatch also opens the warning.
QCoro::Task<void> ChatSecurityController::refreshE2eeVerification()
{
    const QString user = m_chat.me().trimmed();
    if (user.isEmpty() || !m_chatE2eeActive) {
        // Without a user or encryption there is nothing to compare; the warned flag is kept, so
        // the warning does not come up again.
        setE2eeState(false, false, m_e2eeKeyChangeWarned);
        co_return;
    }
    QPointer<ChatSecurityController> self(this);
    ChatSafetyNumbers &numbers = m_env.safety();
    const QString peer = m_chat.username();
    try {
        const E2eeSafetyNumber number = co_await numbers.safetyNumber(peer);
        // Only locals and the numbers reference are used between the two waits, so one test of
        // self after both is enough.
        const std::optional<QString> stored = co_await numbers.verifiedFingerprint(user, peer);
        if (!self || !self->m_chat.isShown())
            co_return;
        // With nothing stored both flags are false, which is the unverified state and not a
        // warning. With "123" stored and "456" current, verified is false and changed is true.
        const bool verified = stored && *stored == number.display;
        const bool changed = stored && *stored != number.display;
        const bool warn = changed && !m_e2eeKeyChangeWarned;
        // The warned flag is set before the dialog opens, so another check that runs meanwhile
        // does not open a second one.
        setE2eeState(verified, changed, m_e2eeKeyChangeWarned || warn);
        if (warn)
            co_await showE2eeKeyChangedWarning();
    } catch (const std::exception &error) {
        // No session yet or keys not ready: the shown state stays as it was.
        QUELTO_LOG(QStringLiteral("💬 Safety number check skipped: ") + errorText(error));
    }
}

// Continuing unverified, or closing the dialog, leaves the changed flag as
// refreshE2eeVerification() set it, and the menu keeps its warning entry.
QCoro::Task<void> ChatSecurityController::showE2eeKeyChangedWarning()
{
    if (!m_chat.isShown())
        co_return;
    QPointer<ChatSecurityController> self(this);
    DialogRequest request = chat_panels::e2eeKeyChanged(
        chatText(QStringLiteral("e2eeKeyChangedTitle")),
        chatText(QStringLiteral("e2eeKeyChangedText"), {{QStringLiteral("user"), m_chat.username()}}),
        chatText(QStringLiteral("e2eeContinueUnverified")), chatText(QStringLiteral("e2eeVerifyNewCode")));
    ScreenHost &host = m_host;
    const bool verify = isTrue(co_await host.showDialog(std::move(request)));
    if (!self || !self->m_chat.isShown() || !verify)
        co_return;
    co_await showE2eeSafetyNumber();
}

// Shows the safety number for comparison and stores it as verified when the user says that the
// codes match.
QCoro::Task<void> ChatSecurityController::showE2eeSafetyNumber()
{
    const QString user = m_chat.me().trimmed();
    if (user.isEmpty() || !m_chatE2eeActive || !m_chat.isShown())
        co_return;
    QPointer<ChatSecurityController> self(this);
    ChatSafetyNumbers &numbers = m_env.safety();
    ScreenHost &host = m_host;
    const QString peer = m_chat.username();
    // Declared outside the try block because the dialog after it needs both values.
    E2eeSafetyNumber number;
    bool alreadyVerified = false;
    try {
        number = co_await numbers.safetyNumber(peer);
        alreadyVerified = co_await numbers.isFingerprintVerified(user, peer, number.display);
    } catch (const std::exception &error) {
        // A missing session is an expected state, so it gets its own hint and no log entry.
        if (isError(error, ErrorKind::sessionMissing)) {
            // Only self is tested here, as showE2eeNotice() itself checks whether the chat is
            // shown.
            if (self)
                self->showE2eeNotice(self->chatText(QStringLiteral("e2eeVerifyNeedsMessage")));
            co_return;
        }
        QUELTO_LOG(QStringLiteral("💬 Safety number failed: ") + errorText(error));
        if (self)
            self->showE2eeNotice(self->chatText(QStringLiteral("e2eeVerifyError")));
        co_return;
    }
    if (!self || !self->m_chat.isShown())
        co_return;
    chat_panels::SafetyNumberTexts texts{
        .title = chatText(QStringLiteral("e2eeVerifyTitle")),
        .explanation = chatText(QStringLiteral("e2eeVerifyExplanation"), {{QStringLiteral("user"), peer}}),
        .verified = chatText(QStringLiteral("e2eeVerified")),
        .copy = chatText(QStringLiteral("copy")),
        .close = chatText(QStringLiteral("close")),
        .codesMatch = chatText(QStringLiteral("e2eeCodesMatch")),
    };
    const QString display = number.display;
    // The callback captures the host and a copy of the text but not this, so copying works even if
    // the controller has gone.
    DialogRequest dialog = chat_panels::safetyNumberDialog(texts, number, alreadyVerified,
                                                           [&host, display] { host.setClipboardText(display); });
    const bool match = isTrue(co_await host.showDialog(std::move(dialog)));
    if (!self || !self->m_chat.isShown())
        co_return;
    // Closing without a match withdraws nothing: a number that was verified before stays verified.
    if (!match) {
        setE2eeState(alreadyVerified, m_e2eeKeyChanged, m_e2eeKeyChangeWarned);
        co_return;
    }
    try {
        // Stores the very text that was on the screen instead of reading the number again, so what
        // is marked as verified is what the user compared.
        co_await numbers.setFingerprintVerified(user, peer, display);
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("💬 Safety number not stored: ") + errorText(error));
        if (self)
            self->showE2eeNotice(self->chatText(QStringLiteral("e2eeVerifyError")));
        co_return;
    }
    if (!self || !self->m_chat.isShown())
        co_return;
    // The changed flag is cleared only after the store has succeeded, so a failed store leaves the
    // warning in the menu.
    setE2eeState(true, false, m_e2eeKeyChangeWarned);
    showE2eeNotice(chatText(QStringLiteral("e2eeVerified")));
}

// Builds the entries from the flags of the moment, so a menu has to be built anew after changed().
QList<PopupMenuItem> ChatSecurityController::securityMenuItems() const
{
    QList<PopupMenuItem> items;
    items.append(PopupMenuItem{.value = QStringLiteral("e2ee"),
                               .icon = m_chatE2eeActive ? QStringLiteral("lock") : QStringLiteral("lock_open"),
                               .label = chatText(m_chatE2eeActive ? QStringLiteral("e2eeChatOn") : QStringLiteral("e2eeChatInvite")),
                               .enabled = !m_e2eeActionInProgress});
    // The safety number means something only in an encrypted chat, so its entry is left out
    // otherwise.
    if (m_chatE2eeActive) {
        PopupMenuItem verify{.value = QStringLiteral("e2ee_verify")};
        // The order matters when both flags are set: verified wins over changed.
        if (m_e2eeVerified) {
            verify.icon = QStringLiteral("verified");
            verify.label = chatText(QStringLiteral("e2eeVerified"));
            verify.colour = QColor::fromRgba(VelmoraPalette::kVerified);
        } else if (m_e2eeKeyChanged) {
            verify.icon = QStringLiteral("warning");
            verify.label = chatText(QStringLiteral("e2eeKeyChangedTitle"));
            verify.colour = QColor::fromRgba(VelmoraPalette::kWarningOrange);
        } else {
            verify.icon = QStringLiteral("qr_code");
            verify.label = chatText(QStringLiteral("e2eeVerifyTitle"));
            verify.colour = QColor::fromRgba(VelmoraPalette::kAccent);
        }
        items.append(verify);
    }
    items.append(PopupMenuItem{.value = QStringLiteral("trust"),
                               .label = chatText(QStringLiteral("trustContact")),
                               .subtitle = chatText(QStringLiteral("trustSubtitle"))});
    return items;
}

// Returns true for each type handled here, even if the frame concerns another contact and is
// ignored; false means only that the type is unknown to this controller.
bool ChatSecurityController::handleFrame(const QString &type, const QVariantMap &data)
{
    const QString peer = m_chat.username();
    if (type == MessageType::e2eeInvite) {
        // Detached because this method is no coroutine and must return before the dialog is
        // answered.
        if (text(data, MessageKey::from) == peer)
            detach(showIncomingE2eeInvite(peer));
    } else if (type == MessageType::e2eeInviteResponse) {
        if (text(data, MessageKey::from) == peer)
            _handleE2eeInviteResponse(data);
    } else if (type == MessageType::e2eeInviteStatus) {
        // An invitation that went out needs no word here, as toggleChatE2ee() has told the user
        // already; only a failure is reported.
        if (text(data, MessageKey::to) == peer && !isTrue(data.value(QStringLiteral("sent")))) {
            const QString reason = asText(data.value(QStringLiteral("reason")));
            // A reason sent with the frame is shown as it came; a blank one is replaced by the
            // general error text.
            showE2eeNotice(reason.trimmed().isEmpty() ? chatText(QStringLiteral("e2eeEnableError")) : reason);
        }
    } else if (type == MessageType::trustState) {
        // The frame can also say that no state is stored for the contact. It is then skipped, or
        // its empty flags would wipe the local ones.
        if (text(data, QStringLiteral("contact")) == peer && isTrue(data.value(QStringLiteral("hasState"))))
            applyRemoteTrustState(data);
    } else if (type == MessageType::trustUpdated) {
        if (text(data, QStringLiteral("contact")) == peer)
            applyRemoteTrustState(data);
    } else {
        return false;
    }
    return true;
}

void ChatSecurityController::_handleE2eeInviteResponse(const QVariantMap &data)
{
    const bool accepted = isTrue(data.value(QStringLiteral("accepted")));
    if (m_chat.isShown()) {
        // The peer's answer alone does not make this device encrypt: active only while the device
        // switch is on and the peer is among the active peers.
        m_chatE2eeActive = accepted && m_env.socket.isE2eeActiveWith(m_chat.username());
        Q_EMIT changed();
    }
    // Comes after the active flag is set, because refreshE2eeVerification() reads that flag and
    // would otherwise only reset the state.
    if (accepted)
        detach(refreshE2eeVerification());
    // The answer to another install's invitation, and a switch-off, are told as what they are.
    QString notice = accepted ? QStringLiteral("e2eeInviteAccepted") : QStringLiteral("e2eeInviteDeclined");
    // These marks override the plain accepted or declined text, and "answeredElsewhere" wins if
    // both are set.
    if (isTrue(data.value(QStringLiteral("answeredElsewhere"))))
        notice = QStringLiteral("e2eeAcceptedElsewhere");
    else if (isTrue(data.value(QStringLiteral("disabled"))))
        notice = QStringLiteral("e2eePeerSwitchedOff");
    // The key is looked up without parameters, so the placeholder is filled in here; a text
    // without it stays as it is.
    showE2eeNotice(chatText(notice).replace(QStringLiteral("{user}"), asText(data.value(QStringLiteral("from")))));
}

// The check for a shown chat sits here, so callers may use this after a wait without testing it
// themselves.
void ChatSecurityController::showE2eeNotice(const QString &noticeText)
{
    if (m_chat.isShown())
        m_host.showSnackBar(SnackBarRequest::plain(noticeText));
}

// --- the shield ----------------------------------------------------------------------------

std::optional<ShieldFinding> ChatSecurityController::latestShieldFinding(const QList<QVariantMap> &messages)
{
    // Walks back from the end of the list. The first message that is not the user's own and has
    // text decides alone: if it gives no assessment, older ones are not looked at.
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        const QVariantMap &record = *it;
        if (isTrue(record.value(MessageKey::isMe)))
            continue;
        const QString text = asText(record.value(MessageKey::text));
        if (text.trimmed().isEmpty())
            continue;
        const std::optional<ShieldAssessment> assessment = VelmoraShieldService::assess(text);
        if (!assessment)
            return std::nullopt;
        // The key joins id, timestamp, time and text, for example "7|1000|10:00|hi". As the text
        // is part of it, a message whose text changes counts as a new finding.
        const QString key = QStringList{asText(record.value(MessageKey::id)), asText(record.value(QStringLiteral("timestamp"))),
                                        asText(record.value(MessageKey::time)), text}
                                .join(QLatin1Char('|'));
        return ShieldFinding{*assessment, key};
    }
    return std::nullopt;
}

// Hides only the finding the user dismissed; a later message has another key, so its finding is
// shown again.
std::optional<ShieldFinding> ChatSecurityController::shownShieldFinding() const
{
    std::optional<ShieldFinding> finding = latestShieldFinding(m_chat.messages());
    if (finding && m_dismissedShieldMessageId && *m_dismissedShieldMessageId == finding->key)
        return std::nullopt;
    return finding;
}

}  // namespace quelto
