// The chat's security controller on the fake connection: the safety number and its verification,
// switching encryption and answering the peer's invitation, the trust sheet, the encryption and
// trust frames, and the shield's finding.
#include "screens/chat/chat_fixture.h"
#include "screens/chat/chat_screen_panels.h"

#include <QLabel>
#include <QPushButton>

#include "support/screenshot.h"
#include "theme/velmora_palette.h"

namespace quelto {

namespace test {
namespace {

// The display text is the value that is shown, copied and stored as verified, so the tests compare
// against it and not against the scannable form.
const E2eeSafetyNumber kNumber{
    .display = QStringLiteral("12345 67890 12345 67890 12345 67890 12345 67890 12345 67890 12345 67890"),
    .scannable = QStringLiteral("velmora-e2ee:v1:AAECAwQFBgcICQ=="),
};

// Adds an encrypted chat, the key under which the pair's verification is stored, and records of
// alice's own with a delivery status.
class ChatSecurityControllerTest : public SignedInChatFixture {
protected:
    // Opens a chat with one message from each side, then sets the active flag directly through the
    // test access, so no invitation has to be sent and answered first. Each call opens a new chat
    // state.
    ChatScreenState &openEncrypted()
    {
        openWith({message("p1", "bob", "alice", "theirs"), message("m1", "alice", "bob", "mine")});
        ChatScreenStateTestAccess::setActive(*state, true);
        return *state;
    }
    // Verified values are kept per pair of users, so tests must read and write them under this
    // key.
    static QString key() { return FakeSafetyNumbers::key("alice", "bob"); }
    // Builds a message from alice to bob marked as her own. Tests that need a certain order pass a
    // later time than the default.
    static QVariantMap own(const QString &id, const QString &status, const QString &time = "2026-12-01T10:00:00.000")
    {
        QVariantMap record = message(id, "alice", "bob", "mine " + id, time);
        record.insert("isMe", true);
        record.insert("status", status);
        return record;
    }
};

// The check compares the current number with the one stored as verified. No stored value means
// neither verified nor changed, an equal one means verified, and a different one means the key has
// changed.
TEST_F(ChatSecurityControllerTest, TheVerificationFollowsTheStoredValueAndWarnsOncePerScreen)
{
    struct Case {
        const char *name;
        std::optional<QString> stored;
        bool verified, changed;
    };
    // For example, "99999" is stored while the current number is the long display text, so the
    // third case ends with verified false and changed true, and it alone opens a warning.
    const Case cases[] = {
        {"nothing stored", std::nullopt, false, false},
        {"the same value", kNumber.display, true, false},
        {"another value", QStringLiteral("99999"), false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        safetyNumbers.number = kNumber;
        // The fake store outlives the chat state, so what an earlier case stored has to be cleared
        // before the next chat opens.
        safetyNumbers.verified.clear();
        if (c.stored)
            safetyNumbers.verified.insert(key(), *c.stored);
        // Dialogs are recorded by the host across cases; without this the warning count below
        // would include older ones.
        host.dialogs.clear();
        openEncrypted();
        (void)state->security().refreshE2eeVerification();
        // The check runs asynchronously and its result is dropped by the caller, so the test waits
        // for both fields and not for the task.
        ASSERT_TRUE(waitUntil([&] { return state->security().e2eeVerified() == c.verified && state->security().e2eeKeyChanged() == c.changed; }));
        (void)state->security().refreshE2eeVerification();
        // Nothing observable marks the end of the second check, so the event loop is run for a
        // while to give an unwanted second dialog the time to appear.
        spinFor(20);
        // The warning comes once in this screen's life, however often the check runs.
        EXPECT_EQ(host.dialogs.size(), c.changed ? 1 : 0);
        EXPECT_EQ(state->security().e2eeKeyChangeWarned(), c.changed);
        // An error leaves both fields as they were.
        safetyNumbers.failure = "store broken";
        (void)state->security().refreshE2eeVerification();
        spinFor(20);
        EXPECT_EQ(state->security().e2eeVerified(), c.verified);
        EXPECT_EQ(state->security().e2eeKeyChanged(), c.changed);
        safetyNumbers.failure.clear();
        // The note that the warning was given lives in the state, so a new state is needed for
        // each case to start unwarned.
        state.reset();
    }
}

// Covers the path from a missing key, through a failing lookup, to a confirmed number that is
// stored and then shown as verified.
TEST_F(ChatSecurityControllerTest, TheSafetyNumberDialogConfirmsOrExplainsWhatIsMissing)
{
    // No number has been given to the fake yet, and this stands for a peer whose key is not known.
    openEncrypted();
    // No key of the peer yet, then another failure.
    (void)state->security().showE2eeSafetyNumber();
    ASSERT_TRUE(waitUntil([&] { return !host.snackBars.isEmpty(); }));
    EXPECT_EQ(host.lastSnackBarText(), "Сначала отправьте или получите одно защищённое сообщение.");
    safetyNumbers.failure = "keys not ready";
    (void)state->security().showE2eeSafetyNumber();
    // Waiting for the second snack bar, not just for any, keeps the first notice from being taken
    // for the answer to this call.
    ASSERT_TRUE(waitUntil([&] { return host.snackBars.size() == 2; }));
    EXPECT_EQ(host.lastSnackBarText(), "Не удалось показать код безопасности.");
    EXPECT_TRUE(host.dialogs.isEmpty());

    safetyNumbers.failure.clear();
    safetyNumbers.number = kNumber;
    (void)state->security().showE2eeSafetyNumber();
    ASSERT_TRUE(waitUntil([&] { return host.dialogs.size() == 1; }));
    // The reference is used only until the next dialog is recorded, since adding to the list may
    // move its elements.
    const DialogRequest &dialog = host.dialogs.first();
    EXPECT_EQ(dialog.title, "Проверить защиту E2EE");
    QWidget holder;
    QVariant closedWith;
    QWidget *content = dialog.build(&holder, [&](const QVariant &v) { closedWith = v; });
    EXPECT_EQ(content->findChild<QLabel *>("safetyNumberDigits")->text(), kNumber.display);
    EXPECT_EQ(content->findChild<QPushButton *>("panelYes")->text(), "Коды совпадают");
    EXPECT_TRUE(content->findChild<QPushButton *>("panelYes")->isEnabled());
    content->findChild<QPushButton *>("safetyNumberCopy")->click();
    EXPECT_EQ(host.clipboard, kNumber.display);
    // Copying must leave the dialog open, so no closing value has been passed yet.
    EXPECT_FALSE(closedWith.isValid());
    content->findChild<QPushButton *>("panelYes")->click();
    // The value the button really passed is handed on as the dialog's answer. This joins the built
    // widget to the waiting task, which then stores the number.
    ASSERT_TRUE(host.dialogAnswers.answer(closedWith));
    ASSERT_TRUE(waitUntil([&] { return state->security().e2eeVerified(); }));
    EXPECT_EQ(safetyNumbers.verified.value(key()), kNumber.display);
    EXPECT_EQ(host.lastSnackBarText(), "Ключ собеседника проверен");

    // Confirmed once: the button is disabled and the verified line shows; the menu turns green.
    (void)state->security().showE2eeSafetyNumber();
    ASSERT_TRUE(waitUntil([&] { return host.dialogs.size() == 2; }));
    QWidget *again = host.dialogs.last().build(&holder, [](const QVariant &) {});
    // The second dialog is built again from its own request, because its content depends on the
    // verification stored in between.
    EXPECT_FALSE(again->findChild<QPushButton *>("panelYes")->isEnabled());
    EXPECT_EQ(again->findChild<QLabel *>("safetyNumberVerified")->text(), "Ключ собеседника проверен");
    host.dialogAnswers.answer(false);
    const QList<PopupMenuItem> items = state->security().securityMenuItems();
    // With encryption active the menu has three entries, and the verification entry is the second
    // of them.
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items.at(1).value, "e2ee_verify");
    EXPECT_EQ(items.at(1).label, "Ключ собеседника проверен");
    EXPECT_EQ(items.at(1).colour, QColor::fromRgba(VelmoraPalette::kVerified));
}

TEST_F(ChatSecurityControllerTest, SwitchingEncryptionIsGuardedAndReportsTheOutcome)
{
    openWith({});
    // The flag is set by hand to act as a switch already under way. While it is set, a toggle
    // opens no dialog and the first menu entry is disabled.
    state->security().setE2eeActionInProgress(true);
    (void)state->security().toggleChatE2ee();
    spinFor(20);
    EXPECT_TRUE(host.dialogs.isEmpty());
    EXPECT_FALSE(state->security().securityMenuItems().first().enabled);
    state->security().setE2eeActionInProgress(false);

    // Not now: nothing sent.
    host.dialogAnswers.script(false);
    (void)state->security().toggleChatE2ee();
    ASSERT_TRUE(waitUntil([&] { return host.dialogs.size() == 1; }));
    EXPECT_EQ(host.dialogs.first().name, chat_panels::kE2eeExplanation);
    // The dialog is recorded before its answer has been acted on, so the loop runs on for a while
    // before the test concludes that no invitation was sent.
    spinFor(20);
    EXPECT_EQ(sentCount("e2ee_invite"), 0);

    // An invitation while disconnected fails with the enable error.
    harness.channel()->end();
    // The service notices the end of the channel later, so the test waits until it reports the
    // loss before toggling again.
    ASSERT_TRUE(waitUntil([&] { return !harness.service().isConnected(); }));
    host.dialogAnswers.script(true);
    (void)state->security().toggleChatE2ee();
    ASSERT_TRUE(waitUntil([&] { return host.lastSnackBarText() == "Не удалось включить E2EE. Проверьте сервер."; }));
    // The flag has to be cleared on failure too, or the guard tested above would block every later
    // attempt.
    EXPECT_FALSE(state->security().e2eeActionInProgress());
    EXPECT_FALSE(state->security().chatE2eeActive());

    // Switching off while disconnected.
    ChatScreenStateTestAccess::setActive(*state, true);
    // Switching off asks through a confirmation, while switching on goes through the explanation
    // dialog, so the answer is scripted in a different queue.
    host.confirmAnswers.script(true);
    (void)state->security().toggleChatE2ee();
    ASSERT_TRUE(waitUntil([&] { return host.lastSnackBarText() == "Нет соединения с сервером"; }));
    EXPECT_EQ(host.confirms.last().text, "bob: Выключить E2EE в этом чате?");
    // When the switch-off cannot be sent the chat stays marked as encrypted, so the shown state
    // does not run ahead of what the peer was told.
    EXPECT_TRUE(state->security().chatE2eeActive());
}

TEST_F(ChatSecurityControllerTest, AnsweringThePeersInvitation)
{
    openWith({});
    // Set active beforehand so that the refusal has a flag to clear; on a fresh chat the wait
    // below would end at once.
    ChatScreenStateTestAccess::setActive(*state, true);
    // Declining while connected goes out and clears the flag.
    host.dialogAnswers.script(false);
    (void)state->security().showIncomingE2eeInvite("bob");
    ASSERT_TRUE(waitUntil([&] { return !state->security().chatE2eeActive(); }));
    // The default of true matters: if the frame or its field were absent, the value would read as
    // true and the check would fail.
    EXPECT_FALSE(lastSent("e2ee_invite_response").value("accepted").toBool(true));
    EXPECT_EQ(host.dialogs.first().title, "Приглашение в защищённый чат");
    // The invitation cannot be dismissed, so it ends with an explicit yes or no.
    EXPECT_FALSE(host.dialogs.first().dismissible);

    // An answer that cannot go out.
    harness.channel()->end();
    ASSERT_TRUE(waitUntil([&] { return !harness.service().isConnected(); }));
    // Accepting needs the answer to go out. Offline, the user gets the enable error and the chat
    // is not marked as encrypted.
    host.dialogAnswers.script(true);
    (void)state->security().showIncomingE2eeInvite("bob");
    ASSERT_TRUE(waitUntil([&] { return host.lastSnackBarText() == "Не удалось включить E2EE. Проверьте сервер."; }));
    EXPECT_FALSE(state->security().chatE2eeActive());
}

// One chat goes through block, report and trust in turn. Each step builds on the stored state left
// by the one before, so their order matters.
TEST_F(ChatSecurityControllerTest, TheTrustSheetExplainsFirstThenTrustsBlocksAndReports)
{
    openWith({message("p1", "bob", "alice", "theirs"), message("m1", "alice", "bob", "mine")});
    // The first time the explanation comes first, with the button that stores the confirmation.
    host.dialogAnswers.script(true);
    // Both answers are scripted before the call because the task asks twice in a row: the
    // explanation dialog first, then the sheet.
    host.sheetAnswers.script(QStringLiteral("block"));
    (void)state->security().openTrustActions(state->security().manageAssessment());
    ASSERT_TRUE(waitUntil([&] { return host.lastSnackBarText() == "Контакт заблокирован"; }));
    ASSERT_EQ(host.dialogs.size(), 1);
    EXPECT_EQ(host.dialogs.first().name, chat_panels::kTrustExplanation);
    QWidget holder;
    QWidget *explanation = host.dialogs.first().build(&holder, [](const QVariant &) {});
    EXPECT_EQ(explanation->findChild<QPushButton *>("panelYes")->text(), "Понятно, больше не показывать");
    // Once confirmed, the explanation is not due again, which is why the report below needs no
    // answer for it.
    EXPECT_FALSE(trust->shouldShowExplanation());
    EXPECT_TRUE(state->security().contactBlocked());
    EXPECT_TRUE(trust->isBlocked("bob"));
    EXPECT_EQ(host.snackBars.last().durationMs, 3000);
    // Blocking removes the peer's records from the list and the stored history.
    EXPECT_EQ(state->indexOfMessage("p1"), -1);
    EXPECT_GE(state->indexOfMessage("m1"), 0);
    EXPECT_EQ(storedConversation().size(), 1);

    // The sheet as built for a blocked peer, for a look.
    QWidget *sheet = host.sheets.last().build(&holder, [](const QVariant &) {});
    // The width is fixed and the height follows the sheet's own hint, so the picture shows the
    // whole content. The saved image must have the widget's size.
    sheet->resize(420, sheet->sizeHint().height());
    const QImage shot(saveScreenshot(sheet, "trust_sheet"));
    EXPECT_EQ(shot.size(), sheet->size());

    // A report stores the reason as the label in the interface language.
    host.sheetAnswers.script(QStringLiteral("report"));
    // This dialog answer goes to the question about the reason, as the explanation is no longer
    // shown. The chosen text is stored as it is.
    host.dialogAnswers.script(QStringLiteral("Спам"));
    (void)state->security().openTrustActions(state->security().manageAssessment());
    ASSERT_TRUE(waitUntil([&] { return host.lastSnackBarText() == "Жалоба сохранена"; }));
    EXPECT_EQ(host.dialogs.last().name, chat_panels::kReportReason);
    EXPECT_EQ(trust->reportReason("bob"), "Спам");
    EXPECT_TRUE(state->security().contactReported());

    // Trusting stores the flag and says the setting is saved.
    const int notices = int(host.snackBars.size());
    host.sheetAnswers.script(QStringLiteral("trust"));
    (void)state->security().openTrustActions(state->security().manageAssessment());
    ASSERT_TRUE(waitUntil([&] { return host.lastSnackBarText() == "Настройка контакта сохранена"; }));
    EXPECT_TRUE(trust->isTrusted("bob"));
    EXPECT_EQ(host.snackBars.size(), notices + 1);
}

// --- encryption and trust frames ----------------------------------------------------------

TEST_F(ChatSecurityControllerTest, EncryptionFramesOpenThePeersInvitationAndShowNotices)
{
    openWith({});
    // The open chat is with bob, so carol's invitation must not open a dialog here; the count of
    // one below belongs to bob's.
    frame("e2ee_invite", {{"from", "carol"}});
    frame("e2ee_invite", {{"from", "bob"}});
    ASSERT_EQ(host.dialogs.size(), 1);
    EXPECT_EQ(host.dialogs.first().title, "Приглашение в защищённый чат");

    // A status frame that reports success is silent. A failure shows the server's reason, or the
    // general error when the reason is only blanks.
    frame("e2ee_invite_status", {{"to", "bob"}, {"sent", true}});
    EXPECT_TRUE(host.snackBars.isEmpty());
    frame("e2ee_invite_status", {{"to", "bob"}, {"reason", "  "}});
    EXPECT_EQ(host.lastSnackBarText(), "Не удалось включить E2EE. Проверьте сервер.");
    frame("e2ee_invite_status", {{"to", "bob"}, {"reason", " Сервер занят "}});
    // The blank test ignores surrounding spaces, but the reason itself is shown untrimmed, so the
    // spaces at both ends are expected here.
    EXPECT_EQ(host.lastSnackBarText(), " Сервер занят ");
}

TEST_F(ChatSecurityControllerTest, EncryptionIsShownActiveOnlyWhenThisDeviceWouldEncrypt)
{
    openWith({});
    // The peer accepted, but this device has encryption switched off.
    frame("e2ee_invite_response", {{"from", "bob"}, {"accepted", true}});
    // The peer's consent alone does not set the flag; this device's own setting has to allow
    // encryption as well.
    EXPECT_FALSE(state->security().chatE2eeActive());
    EXPECT_EQ(host.lastSnackBarText(), "Собеседник принял E2EE. Текст теперь защищён.");

    frame("e2ee_invite_response", {{"from", "bob"}, {"accepted", false}});
    EXPECT_FALSE(state->security().chatE2eeActive());
    EXPECT_EQ(host.lastSnackBarText(), "Собеседник не включил E2EE.");
    const int notices = int(host.snackBars.size());
    // An answer from somebody other than the open chat's peer gives no notice, so the count stays
    // the same.
    frame("e2ee_invite_response", {{"from", "carol"}, {"accepted", true}});
    EXPECT_EQ(host.snackBars.size(), notices);
}

// The peer switching encryption off, and an answer to an invitation another install of this
// account sent, are told as what they are.
TEST_F(ChatSecurityControllerTest, ASwitchOffAndAnAnswerToAnotherInstallsInvitationAreToldAsSuch)
{
    openWith({});
    // Both frames carry accepted as false, like a plain refusal. The extra field decides the
    // notice, so it has to be looked at before the general refusal text is chosen.
    const std::pair<QVariantMap, QString> cases[] = {
        {{{"from", "bob"}, {"accepted", false}, {"disabled", true}},
         "bob выключил E2EE в этом чате. Сообщения снова идут без сквозного шифрования."},
        {{{"from", "bob"}, {"accepted", false}, {"answeredElsewhere", true}},
         "bob принял приглашение в защищённый чат, отправленное с другого вашего устройства. На этом устройстве о нём нет "
         "записи, поэтому bob сообщено, что чат не защищён."},
    };
    for (const auto &[data, notice] : cases) {
        SCOPED_TRACE(notice.toStdString());
        frame("e2ee_invite_response", data);
        EXPECT_EQ(host.lastSnackBarText(), notice);
    }
}

TEST_F(ChatSecurityControllerTest, TrustFramesStoreTheServersViewAndBlockingDropsThePeersMessages)
{
    openWith({message("p1", "bob", "alice", "theirs"), own("m1", "read", "2026-12-01T10:00:01.000")});
    // With hasState false the server has nothing stored for the contact, so the trusted value in
    // the same frame is ignored.
    frame("trust_state", {{"contact", "bob"}, {"hasState", false}, {"trusted", true}});
    EXPECT_FALSE(state->security().contactTrusted());
    frame("trust_state", {{"contact", "bob"}, {"hasState", true}, {"trusted", true}});
    EXPECT_TRUE(state->security().contactTrusted());
    EXPECT_TRUE(trust->isTrusted("bob"));
    EXPECT_EQ(host.lastSnackBarText(), "QUELTO TRUST синхронизирован");

    const int notices = int(host.snackBars.size());
    // The contact is trusted already, so the repeated value is no change and must not raise
    // another notice.
    frame("trust_updated", {{"contact", "bob"}, {"trusted", true}});
    EXPECT_EQ(host.snackBars.size(), notices);  // nothing changed

    // The frame has no trusted field, yet the contact ends up untrusted once blocked. The reason
    // is stored just as the server sent it.
    frame("trust_updated", {{"contact", "bob"}, {"blocked", true}, {"reported", true}, {"reportReason", "spam"}});
    EXPECT_TRUE(state->security().contactBlocked());
    EXPECT_FALSE(state->security().contactTrusted());
    EXPECT_EQ(trust->reportReason("bob"), "spam");
    // Blocking by frame drops bob's p1 from the list and the store, as blocking from the sheet
    // does, and leaves alice's m1.
    ASSERT_EQ(state->messages().size(), 1);
    EXPECT_EQ(state->messages().first().value("id").toString(), "m1");
    EXPECT_EQ(storedConversation().size(), 1);

    // A frame about carol must not lift the block on bob.
    frame("trust_updated", {{"contact", "carol"}, {"blocked", false}});
    EXPECT_TRUE(state->security().contactBlocked());
}

// --- the shield ----------------------------------------------------------------------------

const QString kSuspicious = QStringLiteral("Срочно пришлите код из SMS");

// Builds a message in either direction. The minute is padded to two digits, so 2 gives 10:02 and
// the times sort correctly as text.
QVariantMap record(const QString &id, bool mine, const QString &text, int minute)
{
    QVariantMap r = ChatFixture::message(id, mine ? "alice" : "bob", mine ? "bob" : "alice", text,
                                         QStringLiteral("2026-12-01T10:%1:00.000").arg(minute, 2, 10, QLatin1Char('0')));
    r.insert("isMe", mine);
    return r;
}

// The finding is computed from the message list alone, so these cases need no open chat and no
// fixture.
TEST(ShieldFinding, OnlyTheNewestIncomingTextCounts)
{
    const struct {
        const char *name;
        QList<QVariantMap> messages;
        std::optional<QString> foundId;
    } cases[] = {
        {"suspicious newest", {record("1", false, "привет", 1), record("2", false, kSuspicious, 2)}, "2"},
        {"harmless newest hides older", {record("1", false, kSuspicious, 1), record("2", false, "ок, спасибо", 2)}, std::nullopt},
        {"own messages never", {record("1", true, kSuspicious, 1)}, std::nullopt},
        {"own newer skipped", {record("1", false, kSuspicious, 1), record("2", true, "хорошо", 2)}, "1"},
        {"blank incoming skipped", {record("1", false, kSuspicious, 1), record("2", false, "   ", 2)}, "1"},
        {"nothing", {}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ShieldFinding> finding = ChatSecurityController::latestShieldFinding(c.messages);
        ASSERT_EQ(finding.has_value(), c.foundId.has_value());
        // Presence was compared just above, so without a finding none was expected and the case is
        // done. Past this line foundId holds a value.
        if (!finding)
            continue;
        const QVariantMap &found = *std::find_if(c.messages.begin(), c.messages.end(),
                                                 [&](const QVariantMap &m) { return m.value("id") == *c.foundId; });
        // The key joins id, time and text, so message 2 gives "2||2026-12-01T10:02:00.000|"
        // followed by its text. A message whose text changes therefore gets a different key.
        EXPECT_EQ(finding->key, *c.foundId + "||" + found.value("time").toString() + "|" + found.value("text").toString());
        // Each expected finding is on the suspicious text, so its assessment has to equal what the
        // shield service gives for that text directly.
        EXPECT_EQ(finding->assessment, *VelmoraShieldService::assess(kSuspicious));
    }
}

}  // namespace
}  // namespace test
}  // namespace quelto
