// The group call page's state headless, over the fake engine, the harness' socket service and a
// fake host: its start and end, closing with the call, back and leave, the join-request and
// stage-invite dialogs, the call chat (history, live messages, sending, type-to-chat, media,
// voice notes, pins) and the participant card.
#include "screens/group_call/group_call_screen_state.h"

#include "screens/group_call/group_call_panels.h"
#include "group_call_fixture.h"
#include "support/fake_group_call_engine.h"
#include "support/fake_media.h"
#include "support/fake_screen_host.h"
#include "support/fake_screen_wake_lock.h"
#include "support/socket_service_harness.h"
#include "support/wait_until.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

using namespace quelto;
using namespace quelto::test;

namespace {

// Builds a message of group g1 in call call-1 from bob, with the text derived from the id: "m1"
// reads "hi m1". The defaults make a record the call chat accepts, so a test names just the field
// that should change the outcome.
QVariantMap chatRecord(const QString &id, const QString &time, QVariantMap extra = {})
{
    QVariantMap record{{"id", id}, {"groupId", "g1"}, {"from", "bob"}, {"text", "hi " + id}, {"time", time},
                       {"scope", "group_call"}, {"callId", "call-1"}};
    // insert() replaces a value already stored under the key, so extra wins over the defaults. An
    // empty QVariant does not remove the key: it stays in the record with a null value, which the
    // history test uses for h3.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        record.insert(it.key(), it.value());
    return record;
}

}  // namespace

// The page closes on idle only after it has seen the call in another phase. The test goes from
// idle through joining back to idle, then repeats the cycle to show that one close is final.
TEST(GroupCallScreenState, HoldsTheWakeLockAndClosesWhenTheSeenCallEnds)
{
    GroupCallPage f;
    // The field is set directly, before open(), so the state begins with no call to remember. The
    // later changes go through setPhase(), and callSeen() is checked right after it without
    // waiting.
    f.engine.currentPhase = GroupCallPhase::idle;
    {
        // The inner block ends the life of this reference before the state it names is destroyed
        // by f.state.reset() below.
        GroupCallScreenState &state = f.open();
        EXPECT_EQ(f.wakeLock.requests, QList<bool>{true});
        EXPECT_FALSE(state.callSeen());
        // Opened while idle: it stays until a call starts and ends.
        Q_EMIT f.engine.changed();
        // Nothing is expected to happen here, so there is no condition to wait for. Running the
        // event loop for a moment gives a wrong close the time to show itself.
        spinFor(20);
        EXPECT_TRUE(f.host.closedWith.isEmpty());
        f.engine.setPhase(GroupCallPhase::joining);
        EXPECT_TRUE(state.callSeen());
        f.engine.setPhase(GroupCallPhase::idle);
        // closing() is already true when setPhase() returns, while the host may hear of the close
        // later, hence the wait on the next line.
        EXPECT_TRUE(state.closing());
        ASSERT_TRUE(waitUntil([&] { return f.host.closedWith.size() == 1; }));
        f.engine.setPhase(GroupCallPhase::active);
        f.engine.setPhase(GroupCallPhase::idle);
        spinFor(20);
        EXPECT_EQ(f.host.closedWith.size(), 1);  // closing never clears
    }
    f.state.reset();
    // Comparing the whole list checks the order and the number of requests: one to hold the lock
    // on opening and one to release it on destruction, with no repeats between.
    EXPECT_EQ(f.wakeLock.requests, (QList<bool>{true, false}));
    // The handlers went with the page: a frame reaches nobody.
    f.server().receiveFrame("group_call_join_request", {{"user", "bob"}, {"callId", "call-1"}});
    spinFor(20);
    EXPECT_TRUE(f.host.dialogs.isEmpty());
}

// Each row sets the phase, the role and the stack, performs one action and compares what reached
// the engine and the host. Back and the leave button differ while the call is leaving: back is
// ignored, the button still leaves.
TEST(GroupCallScreenState, BackAndLeaveFollowThePhaseAndTheRole)
{
    struct Case {
        const char *name;
        GroupCallPhase phase;
        bool owner;
        bool back;  // the back action (else the chrome's leave button)
        // Without a value the row also demands that no question was asked. With false the question
        // appears but is declined, so the engine gets nothing and the page stays.
        std::optional<bool> confirm;  // the answer to the question, when one is asked
        bool pageBeneath;
        QStringList operations;
        // A finished leave ends in one of two ways: the page closes when another lies beneath it,
        // or is replaced when it is alone. No row expects both.
        int closes;
        int replacements;
        const char *title;
    };
    // For example, "active asks the owner" scripts true, so the question titled "Завершить
    // звонок?" is confirmed, the engine records "leave:endForAll" and the host closes the page
    // once. The same phase without ownership records plain "leave".
    const Case cases[] = {
        {"back while leaving does nothing", GroupCallPhase::leaving, false, true, std::nullopt, true, {}, 0, 0, ""},
        {"the leave button while leaving leaves", GroupCallPhase::leaving, false, false, std::nullopt, true, {"leave"}, 1, 0, ""},
        {"joining leaves at once", GroupCallPhase::joining, false, true, std::nullopt, true, {"leave"}, 1, 0, ""},
        {"invited leaves at once", GroupCallPhase::invited, true, true, std::nullopt, true, {"leave:endForAll"}, 1, 0, ""},
        {"active asks the owner", GroupCallPhase::active, true, true, true, true, {"leave:endForAll"}, 1, 0, "Завершить звонок?"},
        {"active asks anyone else", GroupCallPhase::active, false, true, true, true, {"leave"}, 1, 0, "Выйти из звонка?"},
        {"a cancelled question stays", GroupCallPhase::active, false, false, false, true, {}, 0, 0, "Выйти из звонка?"},
        {"alone in its stack: the group chat replaces it", GroupCallPhase::joining, false, true, std::nullopt, false, {"leave"}, 0, 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new page for each row keeps the recorded operations, closes and questions from adding
        // up across rows.
        GroupCallPage f;
        f.engine.currentPhase = c.phase;
        f.engine.owner = c.owner;
        f.pageBeneath = c.pageBeneath;
        // The answer is queued before the action, so it is ready when the question appears. Rows
        // without a question queue nothing.
        if (c.confirm)
            f.host.confirmAnswers.script(*c.confirm);
        GroupCallScreenState &state = f.open();
        if (c.back)
            state.requestBack();
        else
            state.leaveAction();
        if (c.confirm) {
            ASSERT_TRUE(waitUntil([&] { return !f.host.confirms.isEmpty(); }));
        }
        // The question being shown does not mean its answer has been acted on; this lets the leave
        // and the close that follow it finish, and lets unwanted extra ones appear.
        spinFor(20);
        EXPECT_EQ(f.engine.operations, c.operations);
        EXPECT_EQ(f.host.closedWith.size(), c.closes);
        EXPECT_EQ(f.host.replacements.size(), c.replacements);
        if (c.confirm) {
            ASSERT_EQ(f.host.confirms.size(), 1);
            EXPECT_EQ(f.host.confirms[0].title, c.title);
            // The confirm label follows the role just as the title does, so the owner is told that
            // the call ends for everyone.
            EXPECT_EQ(f.host.confirms[0].confirmLabel, c.owner ? "Завершить для всех" : "Выйти");
        } else {
            EXPECT_TRUE(f.host.confirms.isEmpty());
        }
        if (c.replacements) {
            // The replacement holds a builder and not a finished page. Running it makes the
            // fixture record the arguments of the group page, which must name the group the call
            // belonged to.
            f.host.replacements[0].build();
            ASSERT_EQ(f.groupPages.size(), 1);
            EXPECT_EQ(f.groupPages[0], (QVariantMap{{"id", "g1"}, {"name", "Team"}}));
        }
        // Another back action changes nothing more.
        state.requestBack();
        spinFor(10);
        // Only the operations are compared again. In the row with the cancelled question, a second
        // question would not fail this check, but a leave without an answer would.
        EXPECT_EQ(f.engine.operations, c.operations);
    }

    // An empty group id: the screen only asks the service to leave.
    GroupCallPage f;
    f.engine.currentPhase = GroupCallPhase::joining;
    // The id is present but blank, so it must count as no group at all. With no page beneath and
    // no group to open, neither a close nor a replacement can follow, though the engine is still
    // told to leave.
    f.engine.group = QString("  ");
    f.pageBeneath = false;
    f.open().requestBack();
    EXPECT_EQ(f.engine.operations, QStringList{"leave:endForAll"});
    EXPECT_TRUE(f.host.replacements.isEmpty());
    EXPECT_TRUE(f.host.closedWith.isEmpty());
}

// An open dialog is remembered under its call id and user, which stops a repeated request from
// stacking a second one. The key goes when the dialog is answered, so the same person can ask
// again.
TEST(GroupCallScreenState, AJoinRequestShowsOneDialogForTheHostOrAModerator)
{
    GroupCallPage f;
    f.open();
    // Both values carry stray spaces. The dialog text "bob хочет войти…" and the key "call-1::bob"
    // below show that they are trimmed before they are compared, shown or stored.
    const QVariantMap request{{"user", " bob "}, {"callId", "call-1 "}};
    f.server().receiveFrame("group_call_join_request", request);
    f.server().receiveFrame("group_call_join_request", request);
    ASSERT_TRUE(waitUntil([&] { return f.host.dialogs.size() == 1; }));
    // The wait above is met by the first dialog; this gives the second, identical frame time to
    // open another if it were not held back.
    spinFor(20);
    EXPECT_EQ(f.host.dialogs.size(), 1);  // the same user and call: one dialog
    EXPECT_EQ(f.host.dialogs[0].name, group_call_panels::kJoinRequest);
    EXPECT_EQ(f.host.dialogs[0].title, "Запрос на подключение");
    EXPECT_FALSE(f.host.dialogs[0].dismissible);
    EXPECT_EQ(f.dialogText(), "bob хочет войти в групповой звонок");
    EXPECT_TRUE(f.state->openDialogKeys().contains("call-1::bob"));
    ASSERT_TRUE(f.host.dialogAnswers.answer(true));
    ASSERT_TRUE(waitUntil([&] { return f.engine.operations == QStringList{"respond:bob:yes"}; }));
    EXPECT_TRUE(f.state->openDialogKeys().isEmpty());
    // After it closed, a new request shows a dialog again; "Отклонить" answers no.
    f.server().receiveFrame("group_call_join_request", request);
    ASSERT_TRUE(waitUntil([&] { return f.host.dialogs.size() == 2; }));
    f.host.dialogAnswers.answer(false);
    ASSERT_TRUE(waitUntil([&] { return f.engine.operations.size() == 2; }));
    EXPECT_EQ(f.engine.operations[1], "respond:bob:no");

    // Another call, an empty user, or a participant without the role: nothing.
    f.server().receiveFrame("group_call_join_request", {{"user", "carl"}, {"callId", "call-2"}});
    f.server().receiveFrame("group_call_join_request", {{"user", " "}, {"callId", "call-1"}});
    f.engine.host = f.engine.owner = false;
    // This frame has a real name and the current call's id, so the missing role is what must stop
    // it.
    f.server().receiveFrame("group_call_join_request", {{"user", "dan"}, {"callId", "call-1"}});
    spinFor(30);
    EXPECT_EQ(f.host.dialogs.size(), 2);
    // A moderator who did not start the call sees it; closed meanwhile, no answer goes out.
    f.engine.moderator = true;
    f.server().receiveFrame("group_call_join_request", {{"user", "dan"}, {"callId", "call-1"}});
    // The same request from dan was refused a moment ago. That it opens a dialog now shows that a
    // refused request leaves no key behind to block later ones.
    ASSERT_TRUE(waitUntil([&] { return f.host.dialogs.size() == 3; }));
    // The page goes away while its dialog is still waiting. The answer arrives afterwards, so the
    // state has to check the host again before it passes the answer to the engine.
    f.host.shown = false;
    f.host.dialogAnswers.answer(true);
    spinFor(30);
    EXPECT_EQ(f.engine.operations.size(), 2);
}

// A stage invitation concerns viewers only, and unlike a join request its call id is compared
// exactly as received: " call-1" with a leading space is another call here.
TEST(GroupCallScreenState, AStageInvitationForAViewerAcceptsOrDeclines)
{
    GroupCallPage f;
    f.engine.host = f.engine.owner = false;
    f.engine.viewer = true;
    f.open();
    // The frame names no inviter, so the text falls back to "Ведущий".
    f.server().receiveFrame("group_call_stage_invite", {{"callId", "call-1"}});
    ASSERT_TRUE(waitUntil([&] { return f.host.dialogs.size() == 1; }));
    EXPECT_EQ(f.host.dialogs[0].title, "Приглашение в видеочат");
    EXPECT_TRUE(f.host.dialogs[0].dismissible);
    EXPECT_EQ(f.dialogText(), "Ведущий приглашает вас выйти на сцену.");
    f.host.dialogAnswers.answer(QVariant());  // tapped outside
    // Dismissing the dialog is not silent: the engine is told of a refusal, the same as for a
    // deliberate one.
    ASSERT_TRUE(waitUntil([&] { return f.engine.operations == QStringList{"declineStageInvite"}; }));

    // A blank name is not a missing one. It is trimmed to nothing and still used, so the text
    // begins with the space that follows the name and the fallback does not apply.
    f.server().receiveFrame("group_call_stage_invite", {{"callId", "call-1"}, {"by", " "}});
    ASSERT_TRUE(waitUntil([&] { return f.host.dialogs.size() == 2; }));
    EXPECT_EQ(f.dialogText(), " приглашает вас выйти на сцену.");
    f.host.dialogAnswers.answer(true);
    ASSERT_TRUE(waitUntil([&] { return f.engine.operations.size() == 2; }));
    EXPECT_EQ(f.engine.operations[1], "acceptStageInvite:video");

    // Another call's id (as received), or no longer a viewer: nothing.
    f.server().receiveFrame("group_call_stage_invite", {{"callId", " call-1"}, {"by", "alice"}});
    f.engine.viewer = false;
    // The id matches this time, so only the lost viewer role keeps the dialog away.
    f.server().receiveFrame("group_call_stage_invite", {{"callId", "call-1"}, {"by", "alice"}});
    spinFor(30);
    EXPECT_EQ(f.host.dialogs.size(), 2);
}

// The dialog has an outcome besides its choices: an empty answer means it was dismissed and must
// leave the invitation unanswered, while false is a real choice that accepts with sound only.
TEST(GroupCallScreenState, TheJoinModeDialogAcceptsWithTheChoice)
{
    GroupCallPage f;
    f.engine.currentPhase = GroupCallPhase::invited;
    GroupCallScreenState &state = f.open();
    // Scripted answers are used in order, one for each dialog: the first chooseJoinMode() gets the
    // empty answer, the second gets false.
    f.host.dialogAnswers.script(QVariant());
    f.host.dialogAnswers.script(false);
    runTask(state.chooseJoinMode());
    EXPECT_TRUE(f.engine.operations.isEmpty());  // dismissed
    runTask(state.chooseJoinMode());
    EXPECT_EQ(f.engine.operations, QStringList{"accept:audio"});
    EXPECT_EQ(f.host.dialogs[0].title, "Как присоединиться?");
}

// Live messages are filtered by group and scope, while the history is taken as the answer to one
// outstanding request. The test sends near misses of both kinds and compares the ids that remain.
TEST(GroupCallScreenState, TheCallChatAsksForItsHistoryOnceAndTakesOnlyItsOwnMessages)
{
    GroupCallPage f;
    GroupCallScreenState &state = f.open();
    state.ensureCallChatHistory();
    state.ensureCallChatHistory();
    ASSERT_TRUE(waitUntil([&] { return f.server().sentCount("get_group_messages") == 1; }));
    // The first request satisfies the wait, so the loop runs on to let a second one go out if the
    // repeated call were not ignored.
    spinFor(20);
    EXPECT_EQ(f.server().sentCount("get_group_messages"), 1);
    const QVariantMap asked = f.sentData("get_group_messages");
    EXPECT_EQ(asked.value("groupId"), "g1");
    EXPECT_EQ(asked.value("limit").toInt(), 50);
    EXPECT_EQ(asked.value("callId"), "call-1");

    f.chat(chatRecord("m1", "2026-01-01T10:00"));
    f.chat(chatRecord("m1", "2026-01-01T10:00"));                                  // already shown
    f.chat(chatRecord("m2", "2026-01-01T10:01", {{"scope", "group"}}));            // an ordinary group message
    f.chat(chatRecord("m3", "2026-01-01T10:02", {{"groupId", "g2"}}));             // another group
    f.chat(chatRecord("m4", "2026-01-01T10:03"));
    ASSERT_TRUE(waitUntil([&] { return state.callMessages().size() == 2; }));
    // Two messages could also be reached too early by m1 and a wrongly accepted m2. Running on and
    // counting again catches that, since m4 would then make three.
    spinFor(20);
    EXPECT_EQ(state.callMessages().size(), 2);
    EXPECT_EQ(state.callMessages().last().value("id"), "m4");

    // Another call's history and another group's are not this chat's.
    f.server().receiveFrame("group_messages", {{"groupId", "g1"}, {"callId", "call-0"}, {"messages", QVariantList{chatRecord("x1", "2026")}}});
    // The refused histories use ids of their own, x1 and x2, so the exact list of ids below would
    // reveal either of them.
    f.server().receiveFrame("group_messages", {{"groupId", "g2"}, {"messages", QVariantList{chatRecord("x2", "2026")}}});
    // The answer to the request: records without scope or call id are shown all the same.
    QVariantMap bare{{"id", "h2"}, {"groupId", "g1"}, {"from", "bob"}, {"text", "bare"}, {"time", "2026-01-01T09:30"}};
    // h2 lacks scope and callId altogether and h3 has both as null. Neither may be dropped for
    // that, whereas a live message whose scope is "group" is.
    QVariantList history{chatRecord("h1", "2026-01-01T09:00"), bare,
                         chatRecord("h3", "2026-01-01T09:40", {{"scope", QVariant()}, {"callId", QVariant()}})};
    // This reply names no call either, but the request is still unanswered, so it is taken as its
    // answer. The same shape of reply is ignored once that has happened.
    f.server().receiveFrame("group_messages", {{"groupId", "g1"}, {"messages", history}});
    ASSERT_TRUE(waitUntil([&] { return state.callMessages().size() == 5; }));
    QStringList shown;
    for (const QVariantMap &m : state.callMessages())
        shown.append(m.value("id").toString());
    // The history arrived after m1 and m4 yet stands before them: 09:00, 09:30 and 09:40 come
    // ahead of 10:00 and 10:03.
    EXPECT_EQ(shown, (QStringList{"h1", "h2", "h3", "m1", "m4"}));
    // Answered: a later reply naming no call is the group page's own history (after a reconnect,
    // say) and leaves the call chat as it is.
    f.server().receiveFrame("group_messages", {{"groupId", "g1"}, {"messages", QVariantList{chatRecord("g9", "2027")}}});
    spinFor(20);
    EXPECT_EQ(state.callMessages().size(), 5);
}

TEST(GroupCallScreenState, TypingEmojiAndSendingGoThroughTheComposer)
{
    GroupCallPage f;
    GroupCallScreenState &state = f.open();
    int focusRequests = 0;
    QObject::connect(&state, &GroupCallScreenState::composerFocusRequested, [&] { ++focusRequests; });

    // True means the key was taken: its letter enters the composer with the cursor after it, the
    // chat counts as engaged and the view is asked once to focus the field.
    EXPECT_TRUE(state.handleWindowsTypeToCallChat("a", true, false, false, false));
    EXPECT_EQ(state.composerText(), "a");
    EXPECT_EQ(state.composerSelectionStart(), 1);
    EXPECT_TRUE(state.chatEngaged());
    EXPECT_EQ(focusRequests, 1);
    EXPECT_FALSE(state.handleWindowsTypeToCallChat("a", true, true, false, false));   // a held key repeats
    EXPECT_FALSE(state.handleWindowsTypeToCallChat("c", true, false, true, false));   // Ctrl held
    EXPECT_FALSE(state.handleWindowsTypeToCallChat("d", true, false, false, true));   // another field
    // Covered by another page (the group chat opened above the call), keys stay there.
    state.isTopPage = [] { return false; };
    EXPECT_FALSE(state.handleWindowsTypeToCallChat("e", true, false, false, false));
    state.isTopPage = [] { return true; };
    // With the composer focused, the field receives the key by itself; taking it here as well
    // would enter the letter twice.
    state.setComposerFocused(true);
    EXPECT_FALSE(state.handleWindowsTypeToCallChat("f", true, false, false, false));
    state.setComposerFocused(false);
    // The text is still the first "a", so none of the five refused keys left a letter behind.
    EXPECT_EQ(state.composerText(), "a");

    // An emoji goes at the start of the selection and closes the strip.
    state.setComposer("hello", 2, 4);
    state.toggleEmojiPanel();
    ASSERT_TRUE(state.emojiPanelOpen());
    state.insertEmoji("🔥");
    // The selection from 2 to 4 is not replaced: the emoji goes in at 2 and the selected letters
    // stay, giving "he", the emoji, then "llo".
    EXPECT_EQ(state.composerText(), "he🔥llo");
    // QString counts UTF-16 units and this emoji takes two of them, so the cursor moves from 2 to
    // 4, not to 3.
    EXPECT_EQ(state.composerSelectionStart(), 4);
    EXPECT_FALSE(state.emojiPanelOpen());

    state.setComposer("  hi all  ", 0, 0);
    state.sendChatMessage();
    ASSERT_EQ(f.server().sentCount("group_message"), 1);
    const QVariantMap sent = f.sentData("group_message");
    EXPECT_EQ(sent.value("groupId"), "g1");
    EXPECT_EQ(sent.value("text"), "hi all");
    EXPECT_EQ(sent.value("scope"), "group_call");
    EXPECT_EQ(sent.value("callId"), "call-1");
    EXPECT_EQ(state.composerText(), "");
    EXPECT_TRUE(state.callMessages().isEmpty());  // shown only when the server echoes it
    state.setComposer("   ", 0, 0);
    state.sendChatMessage();
    // Text of spaces alone is empty once trimmed, so nothing is sent and the count stays at the
    // one message above.
    EXPECT_EQ(f.server().sentCount("group_message"), 1);
}

// The kind of pick and the file's extension together decide the message type, the MIME type and
// the size limit, and the file's name is made fit for the upload.
TEST(GroupCallScreenState, PickedFilesAreSentByTheirTypeUnderSafeNames)
{
    struct Case {
        FilePickRequest::Kind kind;
        PickedFile picked;
        const char *fileName, *type, *mime, *text;
        qint64 limit;
    };
    // "clip.MOV" is picked as any file, yet its extension, in whatever case, makes it a video with
    // the video limit. "movie" has no extension, so the video picker decides and the type falls
    // back to video/mp4. "a:b.txt" is uploaded as "a_b.txt" while the message text keeps the
    // colon, and a blank name becomes "file.bin".
    const Case cases[] = {
        {FilePickRequest::Kind::AnyFile, {"/docs/Report.PDF", "Report.PDF"}, "Report.PDF", "file", "application/pdf", "📎 Report.PDF",
         GroupCallScreenState::kFileLimitBytes},
        {FilePickRequest::Kind::AnyFile, {"/v/clip.MOV", "clip.MOV"}, "clip.MOV", "video", "video/quicktime", "🎬 Видео",
         GroupCallScreenState::kVideoLimitBytes},
        {FilePickRequest::Kind::AnyFile, {"/t/a:b.txt", "a:b.txt"}, "a_b.txt", "file", "text/plain", "📎 a:b.txt",
         GroupCallScreenState::kFileLimitBytes},
        {FilePickRequest::Kind::AnyFile, {"/t/blob", " "}, "file.bin", "file", "application/octet-stream", "📎 file.bin",
         GroupCallScreenState::kFileLimitBytes},
        {FilePickRequest::Kind::Image, {"C:\\Pics\\cat.png", "cat.png"}, "cat.png", "image", "image/png", "📷 Фото",
         GroupCallScreenState::kImageLimitBytes},
        {FilePickRequest::Kind::Video, {"/v/movie", "movie"}, "movie", "video", "video/mp4", "🎬 Видео",
         GroupCallScreenState::kVideoLimitBytes},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fileName);
        GroupCallPage f;
        GroupCallScreenState &state = f.open();
        // The picker's answer must be queued first, because runTask() drives the whole pick,
        // upload and send before the checks.
        f.host.fileAnswers.script(c.picked);
        runTask(c.kind == FilePickRequest::Kind::Image   ? state.pickCallImage()
                : c.kind == FilePickRequest::Kind::Video ? state.pickCallVideo()
                                                         : state.pickCallFile());
        ASSERT_EQ(f.uploads.size(), 1);
        EXPECT_EQ(f.uploads[0].fileName, c.fileName);
        EXPECT_EQ(f.uploads[0].messageType, c.type);
        EXPECT_EQ(f.uploads[0].mimeType, c.mime);
        EXPECT_EQ(f.uploads[0].maxBytes, c.limit);
        const QVariantMap sent = f.sentData("group_message");
        EXPECT_EQ(sent.value("messageType"), c.type);
        EXPECT_EQ(sent.value("text"), c.text);
        EXPECT_EQ(sent.value("callId"), "call-1");
        // The message refers to the upload by the id the fixture's upload returned, so it can only
        // be sent after the upload has succeeded.
        EXPECT_EQ(sent.value("mediaId"), "media-1");
    }

    // The failures, each as its notice.
    GroupCallPage f;
    GroupCallScreenState &state = f.open();
    f.mediaReady = false;
    EXPECT_FALSE(runTask(state.sendCallMediaFile("a.txt", 10, "file", "text/plain", "/a.txt", "📎 a.txt")));
    EXPECT_EQ(f.host.lastSnackBarText(), "Медиа-сервер не готов. Перезайдите в аккаунт.");
    // Each condition is restored before the next is broken, so that the notice can be traced to a
    // single cause.
    f.mediaReady = true;
    f.uploadError = "Файл слишком большой";
    EXPECT_FALSE(runTask(state.sendCallMediaFile("a.txt", 10, "file", "text/plain", "/a.txt", "📎 a.txt")));
    EXPECT_EQ(f.host.lastSnackBarText(), "Не удалось отправить файл: Файл слишком большой");
    // The upload error is still set here, yet the notice is about the group: the group is checked
    // before any upload is tried.
    f.engine.group.reset();
    EXPECT_FALSE(runTask(state.sendCallMediaFile("a.txt", 10, "file", "text/plain", "/a.txt", "📎 a.txt")));
    EXPECT_EQ(f.host.lastSnackBarText(), "Группа звонка не найдена");
    // The group is still missing as well, so this notice shows that a pick with a blank path is
    // refused before sending begins.
    f.host.fileAnswers.script(PickedFile{"  ", "x"});
    runTask(state.pickCallFile());
    EXPECT_EQ(f.host.lastSnackBarText(), "Не удалось получить путь к файлу");
}

TEST(GroupCallScreenState, AVoiceNoteMutesTheCallWhileRecordingAndSendsFromThreeHundredMilliseconds)
{
    struct Case {
        qint64 heldMs;
        bool sent;
    };
    // The cases lie around the limit: 299 ms is discarded and 300 ms is sent, so the limit itself
    // counts as long enough.
    for (const Case &c : {Case{250, false}, Case{299, false}, Case{300, true}}) {
        SCOPED_TRACE(c.heldMs);
        GroupCallPage f;
        GroupCallScreenState &state = f.open();
        runTask(state.startVoiceRecording());
        ASSERT_TRUE(state.recording());
        EXPECT_FALSE(f.engine.microphone);
        ASSERT_NE(f.recorders.last, nullptr);
        EXPECT_EQ(f.recorders.last->settings.channels, 2);
        EXPECT_EQ(f.recorders.last->settings.bitrate, 96000);
        // value(0) gives an empty path when the recorder was never started, so the name check
        // fails instead of the test reading past the list.
        const QString path = f.recorders.last->startedPaths.value(0);
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith("velmora_group_call_voice_"));
        EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(f.harness.folder.path()).absolutePath());
        // The harness clock is moved by hand, so the held time is exact and the 299 and 300 ms
        // cases cannot blur through real delays.
        f.harness.clock.advanceMillis(c.heldMs);
        runTask(state.finishVoiceRecording());
        EXPECT_FALSE(state.recording());
        EXPECT_TRUE(f.engine.microphone);  // on again
        EXPECT_EQ(f.uploads.size(), c.sent ? 1 : 0);
        if (c.sent) {
            EXPECT_EQ(f.uploads[0].mimeType, "audio/mp4");
            EXPECT_EQ(f.uploads[0].maxBytes, GroupCallScreenState::kVoiceLimitBytes);
            const QVariantMap sent = f.sentData("group_message");
            // The only case that sends is the one held for 300 ms, hence the fixed number.
            EXPECT_EQ(sent.value("voiceDurationMs").toInt(), 300);
            EXPECT_EQ(sent.value("text"), "🎙️ Голосовое сообщение");
        }
        EXPECT_FALSE(QFile::exists(path));  // the recording is deleted either way
    }

    // A recorder that fails to start gives the microphone back.
    GroupCallPage f;
    // The recorder is created inside startVoiceRecording(), too late for the test to reach it, so
    // the error is planted through this hook.
    f.recorders.prepare = [](FakeVoiceRecorder &recorder) { recorder.startError = "занято"; };
    GroupCallScreenState &state = f.open();
    runTask(state.startVoiceRecording());
    EXPECT_FALSE(state.recording());
    EXPECT_TRUE(f.engine.microphone);
    EXPECT_EQ(f.host.lastSnackBarText(), "Не удалось начать запись: занято");
    // The second attempt must reuse this recorder. A new one would get the start error from
    // prepare again and show the other notice.
    f.recorders.last->startError.clear();
    f.recorders.last->permission = false;
    runTask(state.startVoiceRecording());
    EXPECT_EQ(f.host.lastSnackBarText(), "Нет разрешения на микрофон");
}

TEST(GroupCallScreenState, OnlyTheHostOrAModeratorPinsAMessage)
{
    GroupCallPage f;
    GroupCallScreenState &state = f.open();
    f.host.actionAnswers.script(QString("pin"));
    runTask(state.showPinSheet(chatRecord("m1", "t")));
    EXPECT_EQ(f.host.actionSheets.value(0).actions.value(0).title, "Закрепить сообщение");
    EXPECT_EQ(f.engine.operations, QStringList{"pin:m1"});
    f.engine.host = f.engine.owner = false;
    // No answer is scripted for this call. It can finish because the sheet is never opened for
    // someone without the role, as the unchanged counts below confirm.
    runTask(state.showPinSheet(chatRecord("m2", "t")));
    EXPECT_EQ(f.host.actionSheets.size(), 1);
    EXPECT_EQ(f.engine.operations.size(), 1);
}

TEST(GroupCallScreenState, ChatAvatarsAreCachedPerScreenByLowerCasedName)
{
    GroupCallPage f;
    GroupCallScreenState &state = f.open();
    // PNG keeps colours exactly, so the decoded pixel can be compared with plain red without a
    // tolerance.
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    f.avatars.insert("Bob", "data:image/png;base64," + QString::fromLatin1(png.toBase64()));
    const std::optional<QImage> first = state.callAvatarFor(" Bob ");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->pixelColor(1, 1), QColor(Qt::red));
    // With the source emptied, the next lookup can succeed only from what the screen has kept.
    f.avatars.clear();
    EXPECT_TRUE(state.callAvatarFor("bob").has_value());  // the same entry, by lower-cased name
    EXPECT_FALSE(state.callAvatarFor("carol").has_value());
    // carol has an avatar from now on, but the earlier lookup already stored that there was none,
    // and that answer holds for as long as this screen lives.
    f.avatars.insert("carol", QString::fromLatin1(png.toBase64()));
    EXPECT_FALSE(state.callAvatarFor("carol").has_value());  // a miss is remembered too
    EXPECT_FALSE(state.callAvatarFor("  ").has_value());
}
