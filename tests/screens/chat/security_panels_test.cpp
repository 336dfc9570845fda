/*
 * Checks encryption and trust in a chat through methods called on the chat state itself: verifying
 * the safety number, switching encryption, answering an invitation and acting on a contact. The
 * calls start tasks whose results are dropped, so each test waits for a visible effect such as a
 * snack bar, a dialog or a changed flag. Dialogs, sheets and confirmations are recorded by the
 * host and take their answers from scripts set before the call, or from an answer given while the
 * task waits. Within a test the steps share one chat and its stores, so later steps rely on what
 * earlier ones left.
 */
#include "screens/chat/chat_fixture.h"
#include "screens/chat/chat_screen_panels.h"

#include <QLabel>
#include <QPushButton>

#include "support/screenshot.h"
#include "theme/velmora_palette.h"

namespace quelto {

namespace test {
namespace {

// Only the display form is compared and stored by these tests; the scannable form just completes
// the value.
const E2eeSafetyNumber kNumber{
    .display = QStringLiteral("12345 67890 12345 67890 12345 67890 12345 67890 12345 67890 12345 67890"),
    .scannable = QStringLiteral("velmora-e2ee:v1:AAECAwQFBgcICQ=="),
};

// Gives the tests a chat already marked as encrypted and the key for the pair's stored
// verification.
class ChatSecurityPanelsTest : public SignedInChatFixture {
protected:
    // The flag is set after the chat is open, because it belongs to the state that openWith
    // creates.
    ChatScreenState &openEncrypted()
    {
        openWith({message("p1", "bob", "alice", "theirs"), message("m1", "alice", "bob", "mine")});
        ChatScreenStateTestAccess::setActive(*state, true);
        return *state;
    }
    static QString key() { return FakeSafetyNumbers::key("alice", "bob"); }
};

// Each case stores one value, runs the check twice and then once more with a failing store, to
// show that the result is stable and the warning is not repeated.
TEST_F(ChatSecurityPanelsTest, TheVerificationFollowsTheStoredValueAndWarnsOncePerScreen)
{
    struct Case {
        const char *name;
        std::optional<QString> stored;
        bool verified, changed;
    };
    // The stored text is compared with the display form: none leaves both flags false, an equal
    // one sets verified, and "99999" sets changed.
    const Case cases[] = {
        {"nothing stored", std::nullopt, false, false},
        {"the same value", kNumber.display, true, false},
        {"another value", QStringLiteral("99999"), false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        safetyNumbers.number = kNumber;
        // Verified values remain in the fake from case to case, so "nothing stored" is only true
        // after this clearing.
        safetyNumbers.verified.clear();
        if (c.stored)
            safetyNumbers.verified.insert(key(), *c.stored);
        host.dialogs.clear();
        openEncrypted();
        (void)state->_refreshE2eeVerification();
        // Both flags are awaited together, as either alone could match before the check has
        // finished.
        ASSERT_TRUE(waitUntil([&] { return state->e2eeVerified() == c.verified && state->e2eeKeyChanged() == c.changed; }));
        (void)state->_refreshE2eeVerification();
        spinFor(20);
        // The warning comes once in this screen's life, however often the check runs.
        EXPECT_EQ(host.dialogs.size(), c.changed ? 1 : 0);
        EXPECT_EQ(state->e2eeKeyChangeWarned(), c.changed);
        // An error leaves both fields as they were.
        safetyNumbers.failure = "store broken";
        (void)state->_refreshE2eeVerification();
        // A failed check has no visible sign here, so the loop is given time before the flags are
        // compared with their earlier values.
        spinFor(20);
        EXPECT_EQ(state->e2eeVerified(), c.verified);
        EXPECT_EQ(state->e2eeKeyChanged(), c.changed);
        // The failure would otherwise carry over into the next case, whose first check needs a
        // working store.
        safetyNumbers.failure.clear();
        state.reset();
    }
}

// The two failures must be told apart: a key not yet known tells the user what to do, and any
// other error gets a general message.
TEST_F(ChatSecurityPanelsTest, TheSafetyNumberDialogConfirmsOrExplainsWhatIsMissing)
{
    openEncrypted();
    // No key of the peer yet, then another failure.
    (void)state->_showE2eeSafetyNumber();
    ASSERT_TRUE(waitUntil([&] { return !host.snackBars.isEmpty(); }));
    EXPECT_EQ(host.lastSnackBarText(), "Сначала отправьте или получите одно защищённое сообщение.");
    safetyNumbers.failure = "keys not ready";
    (void)state->_showE2eeSafetyNumber();
    // Two snack bars are awaited because the first one is still in the list.
    ASSERT_TRUE(waitUntil([&] { return host.snackBars.size() == 2; }));
    EXPECT_EQ(host.lastSnackBarText(), "Не удалось показать код безопасности.");
    EXPECT_TRUE(host.dialogs.isEmpty());

    safetyNumbers.failure.clear();
    safetyNumbers.number = kNumber;
    (void)state->_showE2eeSafetyNumber();
    ASSERT_TRUE(waitUntil([&] { return host.dialogs.size() == 1; }));
    const DialogRequest &dialog = host.dialogs.first();
    EXPECT_EQ(dialog.title, "Проверить защиту E2EE");
    QWidget holder;
    QVariant closedWith;
    // The request holds a function that builds the content, so the test makes the widgets itself
    // and catches the closing value.
    QWidget *content = dialog.build(&holder, [&](const QVariant &v) { closedWith = v; });
    EXPECT_EQ(content->findChild<QLabel *>("safetyNumberDigits")->text(), kNumber.display);
    EXPECT_EQ(content->findChild<QPushButton *>("panelYes")->text(), "Коды совпадают");
    EXPECT_TRUE(content->findChild<QPushButton *>("panelYes")->isEnabled());
    content->findChild<QPushButton *>("safetyNumberCopy")->click();
    EXPECT_EQ(host.clipboard, kNumber.display);
    // The value is still invalid after copying, which shows that this button does not close the
    // dialog.
    EXPECT_FALSE(closedWith.isValid());
    content->findChild<QPushButton *>("panelYes")->click();
    // Passes the value from the confirm button to the waiting task, which then stores the number
    // and sets the verified flag.
    ASSERT_TRUE(host.dialogAnswers.answer(closedWith));
    ASSERT_TRUE(waitUntil([&] { return state->e2eeVerified(); }));
    EXPECT_EQ(safetyNumbers.verified.value(key()), kNumber.display);
    EXPECT_EQ(host.lastSnackBarText(), "Ключ собеседника проверен");

    // Confirmed once: the button is disabled and the verified line shows; the menu turns green.
    (void)state->_showE2eeSafetyNumber();
    ASSERT_TRUE(waitUntil([&] { return host.dialogs.size() == 2; }));
    QWidget *again = host.dialogs.last().build(&holder, [](const QVariant &) {});
    EXPECT_FALSE(again->findChild<QPushButton *>("panelYes")->isEnabled());
    EXPECT_EQ(again->findChild<QLabel *>("safetyNumberVerified")->text(), "Ключ собеседника проверен");
    // The task behind the second dialog is still waiting, so it is answered before the test goes
    // on to the menu.
    host.dialogAnswers.answer(false);
    const QList<PopupMenuItem> items = state->securityMenuItems();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items.at(1).value, "e2ee_verify");
    EXPECT_EQ(items.at(1).label, "Ключ собеседника проверен");
    EXPECT_EQ(items.at(1).colour, QColor::fromRgba(VelmoraPalette::kVerified));
}

TEST_F(ChatSecurityPanelsTest, SwitchingEncryptionIsGuardedAndReportsTheOutcome)
{
    openWith({});
    // Acts as a switch already running, during which a second toggle must do nothing.
    state->setE2eeActionInProgress(true);
    (void)state->_toggleChatE2ee();
    spinFor(20);
    EXPECT_TRUE(host.dialogs.isEmpty());
    EXPECT_FALSE(state->securityMenuItems().first().enabled);
    state->setE2eeActionInProgress(false);

    // Not now: nothing sent.
    host.dialogAnswers.script(false);
    (void)state->_toggleChatE2ee();
    ASSERT_TRUE(waitUntil([&] { return host.dialogs.size() == 1; }));
    EXPECT_EQ(host.dialogs.first().name, chat_panels::kE2eeExplanation);
    // Gives a wrongly sent invitation time to appear before the count is read.
    spinFor(20);
    EXPECT_EQ(sentCount("e2ee_invite"), 0);

    // An invitation while disconnected fails with the enable error.
    harness.channel()->end();
    // Toggling before the service has seen the loss would test the connected path instead.
    ASSERT_TRUE(waitUntil([&] { return !harness.service().isConnected(); }));
    host.dialogAnswers.script(true);
    (void)state->_toggleChatE2ee();
    ASSERT_TRUE(waitUntil([&] { return host.lastSnackBarText() == "Не удалось включить E2EE. Проверьте сервер."; }));
    // After the error the guard is released again, so the user can retry.
    EXPECT_FALSE(state->e2eeActionInProgress());
    EXPECT_FALSE(state->chatE2eeActive());

    // Switching off while disconnected.
    ChatScreenStateTestAccess::setActive(*state, true);
    // The way to switch off asks in a confirmation, which has its own queue of answers.
    host.confirmAnswers.script(true);
    (void)state->_toggleChatE2ee();
    ASSERT_TRUE(waitUntil([&] { return host.lastSnackBarText() == "Нет соединения с сервером"; }));
    EXPECT_EQ(host.confirms.last().text, "bob: Выключить E2EE в этом чате?");
    // The request to switch off did not go out, so the chat goes on being shown as encrypted.
    EXPECT_TRUE(state->chatE2eeActive());
}

TEST_F(ChatSecurityPanelsTest, AnsweringThePeersInvitation)
{
    openWith({});
    // Starts from an active chat so that the refusal visibly clears the flag.
    ChatScreenStateTestAccess::setActive(*state, true);
    // Declining while connected goes out and clears the flag.
    host.dialogAnswers.script(false);
    (void)state->_showIncomingE2eeInvite("bob");
    ASSERT_TRUE(waitUntil([&] { return !state->chatE2eeActive(); }));
    // Reading with true as the default makes a missing field fail the check as well.
    EXPECT_FALSE(lastSent("e2ee_invite_response").value("accepted").toBool(true));
    EXPECT_EQ(host.dialogs.first().title, "Приглашение в защищённый чат");
    EXPECT_FALSE(host.dialogs.first().dismissible);

    // An answer that cannot go out.
    harness.channel()->end();
    ASSERT_TRUE(waitUntil([&] { return !harness.service().isConnected(); }));
    host.dialogAnswers.script(true);
    (void)state->_showIncomingE2eeInvite("bob");
    ASSERT_TRUE(waitUntil([&] { return host.lastSnackBarText() == "Не удалось включить E2EE. Проверьте сервер."; }));
    // The acceptance could not be sent, so the flag remains off as the earlier refusal left it.
    EXPECT_FALSE(state->chatE2eeActive());
}

// Runs block, report and trust on the same contact, with the explanation shown only before the
// first.
TEST_F(ChatSecurityPanelsTest, TheTrustSheetExplainsFirstThenTrustsBlocksAndReports)
{
    openWith({message("p1", "bob", "alice", "theirs"), message("m1", "alice", "bob", "mine")});
    // The first time the explanation comes first, with the button that stores the confirmation.
    host.dialogAnswers.script(true);
    // The sheet is asked after the explanation is confirmed, and "block" is the value its choice
    // returns.
    host.sheetAnswers.script(QStringLiteral("block"));
    (void)state->_openTrustActions(state->manageAssessment());
    ASSERT_TRUE(waitUntil([&] { return host.lastSnackBarText() == "Контакт заблокирован"; }));
    ASSERT_EQ(host.dialogs.size(), 1);
    EXPECT_EQ(host.dialogs.first().name, chat_panels::kTrustExplanation);
    QWidget holder;
    QWidget *explanation = host.dialogs.first().build(&holder, [](const QVariant &) {});
    EXPECT_EQ(explanation->findChild<QPushButton *>("panelYes")->text(), "Понятно, больше не показывать");
    // The confirmation is stored in the trust store, so the later calls go straight to the sheet.
    EXPECT_FALSE(trust->shouldShowExplanation());
    EXPECT_TRUE(state->contactBlocked());
    EXPECT_TRUE(trust->isBlocked("bob"));
    EXPECT_EQ(host.snackBars.last().durationMs, 3000);
    // Blocking removes the peer's records from the list and the stored history.
    EXPECT_EQ(state->indexOfMessage("p1"), -1);
    EXPECT_GE(state->indexOfMessage("m1"), 0);
    EXPECT_EQ(storedConversation().size(), 1);

    // The sheet as built for a blocked peer, for a look.
    QWidget *sheet = host.sheets.last().build(&holder, [](const QVariant &) {});
    // The hint is taken from the built content, so the height fits a sheet that offers a blocked
    // contact's choices.
    sheet->resize(420, sheet->sizeHint().height());
    const QImage shot(saveScreenshot(sheet, "trust_sheet"));
    EXPECT_EQ(shot.size(), sheet->size());

    // A report stores the reason as the label in the interface language.
    host.sheetAnswers.script(QStringLiteral("report"));
    // The one dialog left to answer is the reason, and its label is stored unchanged.
    host.dialogAnswers.script(QStringLiteral("Спам"));
    (void)state->_openTrustActions(state->manageAssessment());
    ASSERT_TRUE(waitUntil([&] { return host.lastSnackBarText() == "Жалоба сохранена"; }));
    EXPECT_EQ(host.dialogs.last().name, chat_panels::kReportReason);
    EXPECT_EQ(trust->reportReason("bob"), "Спам");
    EXPECT_TRUE(state->contactReported());

    // Trusting stores the flag and says the setting is saved.
    const int notices = int(host.snackBars.size());
    host.sheetAnswers.script(QStringLiteral("trust"));
    (void)state->_openTrustActions(state->manageAssessment());
    ASSERT_TRUE(waitUntil([&] { return host.lastSnackBarText() == "Настройка контакта сохранена"; }));
    EXPECT_TRUE(trust->isTrusted("bob"));
    EXPECT_EQ(host.snackBars.size(), notices + 1);
}

}  // namespace
}  // namespace test
}  // namespace quelto
