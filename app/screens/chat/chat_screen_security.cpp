// The encryption panels (switching on and off, the peer's invitation, the safety number and its
// warnings) and the trust sheet (trust, block, report) of the open conversation.

#include "screens/chat/chat_screen_state.h"

#include "base/debug_log.h"
#include "base/errors.h"
#include "base/values.h"
#include "screens/chat/chat_screen_panels.h"
#include "screens/chat_list/chat_list_dialogs.h"
#include "services/connection/message_record.h"
#include "services/connection/socket_service.h"
#include "services/crypto/signal_errors.h"
#include "services/crypto/signal_safety_number.h"
#include "services/trust/velmora_trust_service.h"
#include "theme/velmora_palette.h"
#include "ui/screen_host.h"

namespace quelto {

// Runs the dialogs and menu entries for encryption and contact trust as coroutines of the chat
// state. A header menu choice leads to the encryption toggle, the safety number or the trust
// sheet, while a peer's invitation has its own entry point. The chat can close while a dialog is
// up, so members are read after a wait only once a QPointer to the state and isShown() have been
// checked. m_e2eeActionInProgress blocks a second toggle, and setE2eeState() writes the verified,
// key-changed and already-warned flags together.
ShieldAssessment ChatScreenState::manageAssessment() const
{
    return ShieldAssessment{.message = _chatText(QStringLiteral("trustManageReason")), .level = QStringLiteral("info")};
}

// The stored messages are removed whether or not the list held any: the list has only the pages
// loaded so far, and older ones would come back from the store.
void ChatScreenState::_removePeerMessages()
{
    bool removed = false;
    _removeMessagesWhere([](const QVariantMap &record) { return !isTrue(record.value(MessageKey::isMe)); }, &removed);
    _removeStoredPeerMessages();
}

// firstTime picks the button label and decides whether a confirmation is stored; opened from the
// trust sheet it is false, and nothing is stored.
QCoro::Task<void> ChatScreenState::_showTrustExplanation(bool firstTime)
{
    if (!isShown())
        co_return;
    DialogRequest request = chat_panels::trustExplanation(
        _chatText(QStringLiteral("whatIsTrust")), _chatText(QStringLiteral("trustExplanation")),
        _chatText(firstTime ? QStringLiteral("gotItDontShow") : QStringLiteral("gotIt")));
    // Both references are taken before the wait. The state may be gone afterwards and no QPointer
    // guards it here, so the code below uses locals and no members.
    VelmoraTrustService &trust = m_env.trust;
    ScreenHost &host = m_host;
    const QVariant answer = co_await host.showDialog(std::move(request));
    // Only the button confirms; a tap outside brings the explanation again next time.
    if (firstTime && isTrue(answer)) {
        // _openTrustActions() awaits this task outside its own try block, so an exception let
        // through here would keep the trust sheet from opening.
        try {
            trust.markExplanationSeen();
        } catch (const std::exception &error) {
            QUELTO_LOG(QStringLiteral("💬 Trust explanation not stored: ") + errorText(error));
        }
    }
}

// The assessment is taken by value because its message is read after the explanation may have
// suspended the coroutine; a reference could dangle by then.
QCoro::Task<void> ChatScreenState::_openTrustActions(ShieldAssessment assessment)
{
    if (!isShown())
        co_return;
    QPointer<ChatScreenState> self(this);
    ScreenHost &host = m_host;
    VelmoraTrustService &trust = m_env.trust;
    // The explanation comes before the sheet, and the sheet follows whatever the answer was,
    // provided the chat is still shown.
    if (trust.shouldShowExplanation()) {
        co_await _showTrustExplanation(true);
        if (!self || !self->isShown())
            co_return;
    }
    // The trust and block titles name the change a tap would make, not the current state: a
    // trusted contact gets "removeTrusted". The report title instead tells that a report was
    // already sent.
    chat_panels::TrustSheetTexts texts{
        .whatIsTrust = _chatText(QStringLiteral("whatIsTrust")),
        .trustTitle = _chatText(m_contactTrusted ? QStringLiteral("removeTrusted") : QStringLiteral("addTrusted")),
        .trustSubtitle = _chatText(QStringLiteral("trustBadgeSubtitle")),
        .blockTitle = _chatText(m_contactBlocked ? QStringLiteral("unblockContact") : QStringLiteral("blockContact")),
        .blockSubtitle = _chatText(QStringLiteral("blockSubtitle")),
        .reportTitle = _chatText(m_contactReported ? QStringLiteral("reportSent") : QStringLiteral("report")),
        .reportSubtitle = _chatText(QStringLiteral("reportSubtitle")),
    };
    SheetRequest sheet = chat_panels::trustSheet(m_username, assessment.message, texts, m_contactTrusted, m_contactBlocked,
                                                 m_contactReported, [self] {
                                                     // The sheet may call this after the chat has closed,
                                                     // hence the QPointer. The task is not awaited, so
                                                     // the explanation runs on its own beside the open
                                                     // sheet.
                                                     if (self)
                                                         (void)self->_showTrustExplanation(false);
                                                 });
    const QString choice = (co_await host.showSheet(std::move(sheet))).toString();
    if (!self || !self->isShown() || choice.isEmpty())
        co_return;

    QString notice;
    try {
        if (choice == QLatin1String("trust")) {
            const bool trusted = !m_contactTrusted;
            // The member changes only after both service calls return. If one throws, the flag,
            // the notice and the state change below are all skipped.
            trust.setTrusted(m_username, trusted);
            trust.sync(m_username);
            m_contactTrusted = trusted;
            notice = _chatText(QStringLiteral("contactSettingSaved"));
        } else if (choice == QLatin1String("block")) {
            const bool blocked = !m_contactBlocked;
            trust.setBlocked(m_username, blocked);
            trust.sync(m_username);
            m_contactBlocked = blocked;
            // Only blocking deletes messages; unblocking does not bring them back.
            if (blocked)
                _removePeerMessages();
            notice = _chatText(blocked ? QStringLiteral("contactBlocked") : QStringLiteral("contactUnblocked"));
        } else if (choice == QLatin1String("report") && !m_contactReported) {
            // The reason is stored and synchronised as the label the user read.
            const QStringList reasons{_chatText(QStringLiteral("fraud")), _chatText(QStringLiteral("spam")),
                                      _chatText(QStringLiteral("threats")), _chatText(QStringLiteral("other"))};
            DialogRequest dialog = chat_panels::reportReasonDialog(_chatText(QStringLiteral("reportReason")),
                                                                   _chatText(QStringLiteral("chooseReportReason")), reasons);
            const QString reason = (co_await host.showDialog(std::move(dialog))).toString();
            // Only one of the four labels counts as a reason. A dismissed dialog that yields an
            // empty value becomes an empty text, is not found in the list and ends without a
            // report.
            if (!self || !self->isShown() || !reasons.contains(reason))
                co_return;
            trust.report(m_username, reason);
            trust.sync(m_username);
            m_contactReported = true;
            notice = _chatText(QStringLiteral("reportSaved"));
        } else {
            // Also reached when "report" is chosen for a contact already reported, so the same
            // contact is not reported twice from here.
            co_return;
        }
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("💬 Trust change failed: ") + errorText(error));
        co_return;
    }
    // Reached only after a completed change, since the other paths have returned; notice is
    // therefore set by now.
    _stateChanged();
    m_host.showSnackBar(SnackBarRequest::plain(notice, 3000));
}

// Switching off takes effect as soon as the response has been sent, while switching on only sends
// an invitation and leaves m_chatE2eeActive alone.
QCoro::Task<void> ChatScreenState::_toggleChatE2ee()
{
    if (m_e2eeActionInProgress || !isShown())
        co_return;
    QPointer<ChatScreenState> self(this);
    ScreenHost &host = m_host;
    SocketService &socket = m_env.socket;
    const QString peer = m_username;
    if (m_chatE2eeActive) {
        const QString disable = _chatText(QStringLiteral("e2eeChatDisable"));
        ConfirmRequest question{.title = disable,
                                .text = peer + QStringLiteral(": ") + disable + QStringLiteral("?"),
                                .cancelLabel = _chatText(QStringLiteral("cancel")),
                                .confirmLabel = _chatText(QStringLiteral("e2eeDisableAction")),
                                .confirmFilled = true};
        const bool yes = co_await host.confirm(std::move(question));
        // The progress flag is tested again because it is set only after the answer: another
        // toggle may have passed the first test and started while this question was open.
        if (!self || !self->isShown() || !yes || m_e2eeActionInProgress)
            co_return;
        // Covers just the network call, not the question before it. Meanwhile securityMenuItems()
        // shows the encryption entry disabled.
        setE2eeActionInProgress(true);
        // Switching off is sent as a refusal, the same call that declines an invitation. If it
        // fails, the chat stays marked as encrypted and the user is told.
        const bool done = co_await socket.respondToE2eeInvite(peer, false);
        if (!self || !self->isShown())
            co_return;
        setE2eeActionInProgress(false);
        if (done)
            setChatE2eeActive(false);
        else
            _showE2eeNotice(_chatText(QStringLiteral("noServerConnection")));
        co_return;
    }
    DialogRequest explanation = chat_panels::e2eeExplanation(
        _chatText(QStringLiteral("e2eeBeforeTitle")), _chatText(QStringLiteral("e2eeBeforeText")),
        _chatText(QStringLiteral("e2eeNotNow")), _chatText(QStringLiteral("e2eeEnable")));
    const bool yes = isTrue(co_await host.showDialog(std::move(explanation)));
    // As in the switch-off branch, another action may have begun while the explanation was open.
    if (!self || !self->isShown() || !yes || m_e2eeActionInProgress)
        co_return;
    setE2eeActionInProgress(true);
    const bool invited = co_await socket.inviteE2ee(peer);
    if (!self || !self->isShown())
        co_return;
    setE2eeActionInProgress(false);
    // The chat counts as encrypted only once the peer's acceptance arrives.
    _showE2eeNotice(_chatText(invited ? QStringLiteral("e2eeInviteSent") : QStringLiteral("e2eeEnableError")));
}

// The peer's name is a copy because it is used again after the dialog, when the caller's string
// may no longer exist.
QCoro::Task<void> ChatScreenState::_showIncomingE2eeInvite(QString peer)
{
    if (!isShown())
        co_return;
    QPointer<ChatScreenState> self(this);
    ScreenHost &host = m_host;
    SocketService &socket = m_env.socket;
    DialogRequest request = chat_list_dialogs::e2eeInvite(
        _chatText(QStringLiteral("e2eeInviteTitle")), _chatText(QStringLiteral("e2eeInviteText"), {{QStringLiteral("user"), peer}}),
        _chatText(QStringLiteral("e2eeDecline")), _chatText(QStringLiteral("e2eeAccept")));
    const bool accepted = isTrue(co_await host.showDialog(std::move(request)));
    if (!self || !self->isShown())
        co_return;
    setE2eeActionInProgress(true);
    // A refusal is sent to the peer too, and a dialog closed without accepting counts as one.
    const bool done = co_await socket.respondToE2eeInvite(peer, accepted);
    if (!self || !self->isShown())
        co_return;
    setE2eeActionInProgress(false);
    // The answer itself becomes the new state, so declining also marks a chat that was encrypted
    // as not encrypted. If the response could not be sent, the state stays as it was.
    if (done)
        setChatE2eeActive(accepted);
    else
        _showE2eeNotice(_chatText(QStringLiteral("e2eeEnableError")));
}

// Compares the current safety number with the one the user confirmed earlier, and warns once when
// they differ.
QCoro::Task<void> ChatScreenState::_refreshE2eeVerification()
{
    const QString user = me().trimmed();
    if (user.isEmpty() || !m_chatE2eeActive) {
        // Without a user or encryption there is nothing to verify, so both results are cleared.
        // The warned flag is kept, so that clearing them does not bring the dialog up again.
        setE2eeState(false, false, m_e2eeKeyChangeWarned);
        co_return;
    }
    QPointer<ChatScreenState> self(this);
    ChatSafetyNumbers &numbers = m_env.safety();
    const QString peer = m_username;
    try {
        const E2eeSafetyNumber number = co_await numbers.safetyNumber(peer);
        const std::optional<QString> stored = co_await numbers.verifiedFingerprint(user, peer);
        if (!self || !self->isShown())
            co_return;
        // With nothing stored, both values are false: the contact was never verified, which is no
        // key change. With 111 stored and 111 current, verified is true; with 111 stored and 222
        // current, changed is true.
        const bool verified = stored && *stored == number.display;
        const bool changed = stored && *stored != number.display;
        const bool warn = changed && !m_e2eeKeyChangeWarned;
        // The warned flag is set before the dialog opens, so another refresh that arrives while it
        // is open finds warn false and does not stack a second one.
        setE2eeState(verified, changed, m_e2eeKeyChangeWarned || warn);
        if (warn)
            co_await _showE2eeKeyChangedWarning();
    } catch (const std::exception &error) {
        // No session yet or keys not ready: the shown state stays as it was.
        QUELTO_LOG(QStringLiteral("💬 Safety number check skipped: ") + errorText(error));
    }
}

QCoro::Task<void> ChatScreenState::_showE2eeKeyChangedWarning()
{
    if (!isShown())
        co_return;
    QPointer<ChatScreenState> self(this);
    DialogRequest request = chat_panels::e2eeKeyChanged(
        _chatText(QStringLiteral("e2eeKeyChangedTitle")),
        _chatText(QStringLiteral("e2eeKeyChangedText"), {{QStringLiteral("user"), m_username}}),
        _chatText(QStringLiteral("e2eeContinueUnverified")), _chatText(QStringLiteral("e2eeVerifyNewCode")));
    ScreenHost &host = m_host;
    const bool verify = isTrue(co_await host.showDialog(std::move(request)));
    // Continuing unverified leaves the key-changed state in place, so the header menu goes on
    // showing the warning entry.
    if (!self || !self->isShown() || !verify)
        co_return;
    co_await _showE2eeSafetyNumber();
}

// Shows the safety number for comparison with the peer and stores it once the user says the codes
// match. The number and its earlier confirmation are fetched before the dialog is built, so a
// failure there ends in a notice and no dialog.
QCoro::Task<void> ChatScreenState::_showE2eeSafetyNumber()
{
    const QString user = me().trimmed();
    if (user.isEmpty() || !m_chatE2eeActive || !isShown())
        co_return;
    QPointer<ChatScreenState> self(this);
    ChatSafetyNumbers &numbers = m_env.safety();
    ScreenHost &host = m_host;
    const QString peer = m_username;
    E2eeSafetyNumber number;
    bool alreadyVerified = false;
    try {
        number = co_await numbers.safetyNumber(peer);
        alreadyVerified = co_await numbers.isFingerprintVerified(user, peer, number.display);
    } catch (const std::exception &error) {
        // A missing session gets its own notice and is not logged as a failure. The other errors
        // share the general one.
        if (isError(error, ErrorKind::sessionMissing)) {
            if (self)
                self->_showE2eeNotice(self->_chatText(QStringLiteral("e2eeVerifyNeedsMessage")));
            co_return;
        }
        QUELTO_LOG(QStringLiteral("💬 Safety number failed: ") + errorText(error));
        if (self)
            self->_showE2eeNotice(self->_chatText(QStringLiteral("e2eeVerifyError")));
        co_return;
    }
    if (!self || !self->isShown())
        co_return;
    chat_panels::SafetyNumberTexts texts{
        .title = _chatText(QStringLiteral("e2eeVerifyTitle")),
        .explanation = _chatText(QStringLiteral("e2eeVerifyExplanation"), {{QStringLiteral("user"), peer}}),
        .verified = _chatText(QStringLiteral("e2eeVerified")),
        .copy = _chatText(QStringLiteral("copy")),
        .close = _chatText(QStringLiteral("close")),
        .codesMatch = _chatText(QStringLiteral("e2eeCodesMatch")),
    };
    // One copy serves the clipboard and the confirmation, so what gets stored is the number the
    // user saw, even if the keys change while the dialog is open.
    const QString display = number.display;
    DialogRequest dialog = chat_panels::safetyNumberDialog(texts, number, alreadyVerified,
                                                           [&host, display] { host.setClipboardText(display); });
    const bool match = isTrue(co_await host.showDialog(std::move(dialog)));
    if (!self || !self->isShown())
        co_return;
    if (!match) {
        // Closing without confirming withdraws nothing: a number verified earlier stays verified,
        // and the key-change flags are passed on as they are.
        setE2eeState(alreadyVerified, m_e2eeKeyChanged, m_e2eeKeyChangeWarned);
        co_return;
    }
    try {
        // Stored for this user and peer; _refreshE2eeVerification() later compares this text with
        // the current number. The state turns verified only after the write succeeds, so a failed
        // one does not show as verified.
        co_await numbers.setFingerprintVerified(user, peer, display);
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("💬 Safety number not stored: ") + errorText(error));
        if (self)
            self->_showE2eeNotice(self->_chatText(QStringLiteral("e2eeVerifyError")));
        co_return;
    }
    if (!self || !self->isShown())
        co_return;
    // Confirming the current number settles a key change, so that flag is cleared. The warned flag
    // is passed on, as it records that the dialog was shown and not how the key stands.
    setE2eeState(true, false, m_e2eeKeyChangeWarned);
    _showE2eeNotice(_chatText(QStringLiteral("e2eeVerified")));
}

// The value strings must match those tested in _runHeaderMenuEntry(); an entry whose value is
// unknown there does nothing when chosen.
QList<PopupMenuItem> ChatScreenState::securityMenuItems() const
{
    QList<PopupMenuItem> items;
    items.append(PopupMenuItem{.value = QStringLiteral("e2ee"),
                               .icon = m_chatE2eeActive ? QStringLiteral("lock") : QStringLiteral("lock_open"),
                               .label = _chatText(m_chatE2eeActive ? QStringLiteral("e2eeChatOn") : QStringLiteral("e2eeChatInvite")),
                               .enabled = !m_e2eeActionInProgress});
    // A safety number can be checked only while the chat is encrypted, the same condition
    // _showE2eeSafetyNumber() tests.
    if (m_chatE2eeActive) {
        PopupMenuItem verify{.value = QStringLiteral("e2ee_verify")};
        // Verified is tested first and wins if the key-changed flag is set as well.
        if (m_e2eeVerified) {
            verify.icon = QStringLiteral("verified");
            verify.label = _chatText(QStringLiteral("e2eeVerified"));
            verify.colour = QColor::fromRgba(VelmoraPalette::kVerified);
        } else if (m_e2eeKeyChanged) {
            verify.icon = QStringLiteral("warning");
            verify.label = _chatText(QStringLiteral("e2eeKeyChangedTitle"));
            verify.colour = QColor::fromRgba(VelmoraPalette::kWarningOrange);
        } else {
            verify.icon = QStringLiteral("qr_code");
            verify.label = _chatText(QStringLiteral("e2eeVerifyTitle"));
            verify.colour = QColor::fromRgba(VelmoraPalette::kAccent);
        }
        items.append(verify);
    }
    items.append(PopupMenuItem{.value = QStringLiteral("trust"),
                               .label = _chatText(QStringLiteral("trustContact")),
                               .subtitle = _chatText(QStringLiteral("trustSubtitle"))});
    return items;
}

QCoro::Task<void> ChatScreenState::_showHeaderMenu(QPoint globalPosition)
{
    if (!isShown())
        co_return;
    QPointer<ChatScreenState> self(this);
    PopupMenuRequest request{.name = QStringLiteral("chatHeaderMenu"), .globalPosition = globalPosition, .items = headerMenuItems()};
    ScreenHost &host = m_host;
    const std::optional<QString> chosen = co_await host.popupMenu(std::move(request));
    // An empty optional means that no entry was chosen.
    if (!self || !self->isShown() || !chosen)
        co_return;
    _runHeaderMenuEntry(*chosen);
}

// The tasks are started and not awaited, so this returns while their dialogs are still open; each
// of them has to guard itself against the chat closing.
void ChatScreenState::_runHeaderMenuEntry(const QString &value)
{
    if (value == QLatin1String("e2ee"))
        (void)_toggleChatE2ee();
    else if (value == QLatin1String("e2ee_verify"))
        (void)_showE2eeSafetyNumber();
    else if (value == QLatin1String("trust"))
        (void)_openTrustActions(manageAssessment());
    else if (value == QLatin1String("ai"))
        (void)_showVelmoraAiSheet();
    else if (value == QLatin1String("auto"))
        (void)_showAutoReplySettings();
}

}  // namespace quelto
