// The chrome's sheets and the moderation the tiles open, headless over the fake engine and a fake
// host: what each role is offered, what a choice asks of the engine, the question before a
// promotion, and the host-away stage's return action.
#include "base/detach.h"
#include "screens/group_call/group_call_screen_state.h"

#include "group_call_fixture.h"
#include "screens/group_call/group_call_panels.h"
#include "support/wait_until.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace quelto;
using namespace quelto::test;

namespace {

// Dereferences the lookup, so the user must already be seated in the call. The result is a copy
// that later changes to the engine's call don't touch.
GroupCallMember memberOf(const FakeGroupCallEngine &engine, const QString &user)
{
    return *engine.currentCall()->member(user);
}

// Keeps the menu's order, so comparing the result checks the position of the entries as well as
// their presence.
QStringList values(const PopupMenuRequest &menu)
{
    QStringList out;
    for (const PopupMenuItem &item : menu.items)
        out.append(item.value);
    return out;
}

// The page's roles: alice is host and owner, bob a guest, mia a moderator, and the call started by
// `startedBy`.
void seat(GroupCallPage &f, const QString &startedBy = QStringLiteral("alice"))
{
    // The host is whichever of alice and zoe equals startedBy; with "zoe", alice is a plain guest
    // in the member list. What alice herself may do also depends on the engine's host, owner and
    // moderator flags, which the tests set separately after seating.
    f.engine.setCall(groupCallMap({callMember("alice", startedBy == "alice" ? "host" : "guest"),
                                   callMember("bob"), callMember("mia", "moderator", {{"moderator", true}}),
                                   callMember("zoe", startedBy == "zoe" ? "host" : "guest")},
                                  startedBy));
}

}  // namespace

TEST(GroupCallControls, TheTileMenuOffersWhatTheRoleMayDoAndRunsTheChoice)
{
    // The three flags are copied to the engine and describe alice; member is the tile she opens.
    // An empty choice stands for a dismissed menu and an empty operation for no engine call.
    struct Case {
        const char *name;
        bool host, owner, moderator;
        QString startedBy;
        QString member;
        QStringList entries;
        QString choice;
        QString operation;
    };
    // The longest menu, for a target who is not a moderator yet. For one who is, "promote" gives
    // way to "demote", or the menu shrinks to "feature" when alice may not moderate that member.
    const QStringList everything{"feature", "mute", "video_off", "promote", "kick"};
    const QList<Case> cases{
        {"the host on a guest", true, true, false, "alice", "bob", everything, "mute", "moderate:bob:mute"},
        {"the host features", true, true, false, "alice", "bob", everything, "feature", "feature:bob"},
        {"the host on a moderator", true, true, false, "alice", "mia", {"feature", "mute", "video_off", "demote", "kick"}, "demote",
         "moderate:mia:demote"},
        {"a moderator on a guest", false, false, true, "zoe", "bob", {"feature", "mute", "video_off", "kick"}, "kick",
         "moderate:bob:kick"},
        {"a moderator on a moderator", false, false, true, "zoe", "mia", {"feature"}, "feature", "feature:mia"},
        {"an owner and moderator, not the host, on a guest", false, true, true, "zoe", "bob", everything, "video_off",
         "moderate:bob:video_off"},
        // The engine would send nothing for a moderator that a moderator may not moderate.
        {"an owner and moderator, not the host, on a moderator", false, true, true, "zoe", "mia", {"feature"}, "feature",
         "feature:mia"},
        {"nothing chosen", true, true, false, "alice", "bob", everything, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GroupCallPage f;
        seat(f, c.startedBy);
        f.engine.host = c.host;
        f.engine.owner = c.owner;
        f.engine.moderator = c.moderator;
        GroupCallScreenState &state = f.open();
        // Discards anything that opening the page asked of the engine, so the list compared below
        // holds just the result of the menu choice.
        f.engine.operations.clear();
        // The menu is checked right after this call without waiting, so showTileMenu() must reach
        // the popup request before it first suspends.
        detach(state.showTileMenu(memberOf(f.engine, c.member), QPoint(300, 200)));
        ASSERT_EQ(f.host.popupMenus.size(), 1);
        EXPECT_EQ(f.host.popupMenus[0].name, group_call_panels::kTileMenu);
        EXPECT_EQ(f.host.popupMenus[0].globalPosition, QPoint(300, 200));
        EXPECT_EQ(values(f.host.popupMenus[0]), c.entries);
        // A dismissed menu answers with nullopt, which is different from an item whose value is an
        // empty string.
        f.host.popupAnswers.answer(c.choice.isEmpty() ? std::nullopt : std::optional(c.choice));
        if (c.operation.isEmpty()) {
            // Nothing signals that no operation will come, so the loop runs briefly before the
            // list is checked.
            spinFor(20);
            EXPECT_TRUE(f.engine.operations.isEmpty());
        } else {
            ASSERT_TRUE(waitUntil([&] { return f.engine.operations == QStringList{c.operation}; })) << f.engine.operations.join(",").toStdString();
        }
        EXPECT_TRUE(f.host.dialogs.isEmpty());  // only a promotion asks first
    }
}

TEST(GroupCallControls, APromotionAsksFirstAndOnlyNamedConsentSends)
{
    // Covers the three ways the question can end: true from the confirming button, false from the
    // cancelling one, and an invalid QVariant when the dialog is dismissed, which must count as a
    // refusal.
    struct Case {
        const char *name;
        QVariant answer;
        bool sent;
    };
    for (const Case &c : {Case{"Назначить", true, true}, Case{"Отмена", false, false}, Case{"dismissed", QVariant(), false}}) {
        SCOPED_TRACE(c.name);
        GroupCallPage f;
        seat(f);
        GroupCallScreenState &state = f.open();
        f.engine.operations.clear();
        // The position is left empty because this test follows the choice made in the menu, not
        // where the menu appears.
        detach(state.showTileMenu(memberOf(f.engine, "bob"), {}));
        f.host.popupAnswers.answer(QString("promote"));
        // The menu's answer has to resume the task before the question can open, hence the wait
        // here and none for the menu itself.
        ASSERT_TRUE(waitUntil([&] { return f.host.dialogs.size() == 1; }));
        const DialogRequest &dialog = f.host.dialogs[0];
        EXPECT_EQ(dialog.name, group_call_panels::kPromote);
        EXPECT_EQ(dialog.title, "Назначить bob модератором?");
        EXPECT_TRUE(dialog.dismissible);
        QWidget parent;
        QVariant closedWith;
        QWidget *body = dialog.build(&parent, [&](const QVariant &v) { closedWith = v; });
        QStringList lines;
        for (QLabel *label : body->findChildren<QLabel *>())
            lines.append(label->text());
        EXPECT_EQ(lines.first(), "Модератор сможет:");
        // Seven labels are one heading, five lines for what a moderator can do, and the closing
        // note about who may appoint others.
        EXPECT_EQ(lines.size(), 7);
        EXPECT_EQ(lines.last(), "Назначать других модераторов может только создатель звонка.");
        // Both buttons can be clicked on the same body because the callback merely records the
        // value. These clicks check what each button closes with; the page's own question is still
        // open and gets its answer from dialogAnswers below.
        body->findChild<QPushButton *>("choice:Назначить")->click();
        EXPECT_EQ(closedWith, QVariant(true));
        body->findChild<QPushButton *>("choice:Отмена")->click();
        EXPECT_EQ(closedWith, QVariant(false));

        f.host.dialogAnswers.answer(c.answer);
        if (c.sent) {
            ASSERT_TRUE(waitUntil([&] { return f.engine.operations == QStringList{"moderate:bob:promote"}; }));
        } else {
            spinFor(20);
            EXPECT_TRUE(f.engine.operations.isEmpty());
        }
    }
}

TEST(GroupCallControls, TheModerationSheetOpensOnlyForAMemberIMayModerate)
{
    GroupCallPage f;
    seat(f, "zoe");
    // With host and owner off, the moderator flag is the one thing that lets alice moderate, which
    // also rules out promoting.
    f.engine.host = f.engine.owner = false;
    f.engine.moderator = true;
    GroupCallScreenState &state = f.open();
    f.engine.operations.clear();
    // No sheet on another moderator, on myself, or outside an active call.
    for (const QString &user : {QStringLiteral("mia"), QStringLiteral("alice")}) {
        detach(state.showModeration(memberOf(f.engine, user)));
    }
    // bob is a member alice may moderate, so the phase is the single reason for refusing here. The
    // same call after the phase returns to active opens the sheet.
    f.engine.currentPhase = GroupCallPhase::joining;
    detach(state.showModeration(memberOf(f.engine, "bob")));
    // One check covers the three refused calls, since any of them would have left a sheet behind.
    EXPECT_TRUE(f.host.sheets.isEmpty());

    f.engine.currentPhase = GroupCallPhase::active;
    detach(state.showModeration(memberOf(f.engine, "bob")));
    ASSERT_EQ(f.host.sheets.size(), 1);
    EXPECT_EQ(f.host.sheets[0].name, group_call_panels::kModeration);
    QWidget parent;
    QVariant closedWith;
    QWidget *body = f.host.sheets[0].build(&parent, [&](const QVariant &v) { closedWith = v; });
    EXPECT_EQ(body->findChild<QLabel *>("moderationName")->text(), "bob");
    EXPECT_EQ(body->findChild<QLabel *>("moderationRole")->text(), "Участник");
    QStringList rows;
    for (QPushButton *row : body->findChildren<QPushButton *>())
        rows.append(row->text());
    // The rows come in the order of the tile menu and contain no promotion, because alice is not
    // the owner.
    EXPECT_EQ(rows, (QStringList{"Показать крупно", "Выключить микрофон", "Выключить камеру", "Удалить из звонка"}));
    // Rows are named "moderation:" plus the entry's value, and the click closes the sheet with
    // that bare value, "mute".
    body->findChild<QPushButton *>("moderation:mute")->click();
    EXPECT_EQ(closedWith, QVariant(QString("mute")));
    f.host.sheetAnswers.answer(closedWith);
    ASSERT_TRUE(waitUntil([&] { return f.engine.operations == QStringList{"moderate:bob:mute"}; }));
}

TEST(GroupCallControls, TheActionsSheetFollowsTheMediaAndEachRowActs)
{
    GroupCallPage f;
    GroupCallScreenState &state = f.open();
    f.engine.operations.clear();
    // Joins icon and title into one string, so a row whose icon and text disagree about the media
    // fails the comparison.
    auto rows = [&](int sheet) {
        QStringList out;
        for (const SheetAction &action : f.host.actionSheets.at(sheet).actions)
            out.append(action.icon + " " + action.title);
        return out;
    };
    detach(state.showActions());
    ASSERT_EQ(f.host.actionSheets.size(), 1);
    EXPECT_EQ(f.host.actionSheets[0].title, "Действия звонка");
    // Each title names what a tap will do, not the current state: the microphone and camera are
    // on, so the rows offer to turn them off.
    EXPECT_EQ(rows(0), (QStringList{"mic Выключить микрофон", "videocam Выключить камеру", "grid_view Раскладка участников",
                                    "call_end Выйти из звонка"}));
    f.host.actionAnswers.answer(QString("microphone"));
    ASSERT_TRUE(waitUntil([&] { return f.engine.operations == QStringList{"toggleMicrophone"}; }));

    // Opened again after the microphone went off, and the camera off too.
    f.engine.video = false;
    detach(state.showActions());
    ASSERT_EQ(f.host.actionSheets.size(), 2);
    EXPECT_EQ(rows(1).mid(0, 2), (QStringList{"mic_off Включить микрофон", "videocam_off Включить камеру"}));

    // "Раскладка участников" opens the layout sheet, with the current layout ticked.
    f.host.actionAnswers.answer(QString("layout"));
    // The layout sheet is opened by the same running task after its first answer, so it becomes
    // the third recorded sheet, at index 2.
    ASSERT_TRUE(waitUntil([&] { return f.host.actionSheets.size() == 3; }));
    EXPECT_EQ(f.host.actionSheets[2].title, "Раскладка участников");
    QStringList layouts;
    for (const SheetAction &action : f.host.actionSheets[2].actions)
        layouts.append(action.title + (action.checked ? "✓" : ""));
    // The tick is appended to the title, which checks that exactly one layout is marked and that
    // it is the current one.
    EXPECT_EQ(layouts, (QStringList{"Сцена✓", "Сетка", "В центре"}));
    f.host.actionAnswers.answer(QString("spotlight"));
    ASSERT_TRUE(waitUntil([&] { return f.engine.currentLayout == GroupCallLayout::spotlight; }));

    // Leaving from the sheet asks first in an active call, with the owner's words.
    detach(state.showActions());
    f.host.actionAnswers.answer(QString("leave"));
    // The confirmation is left unanswered: the test ends at the question, before the call would be
    // left.
    ASSERT_TRUE(waitUntil([&] { return f.host.confirms.size() == 1; }));
    EXPECT_EQ(f.host.confirms[0].title, "Завершить звонок?");
}

TEST(GroupCallControls, ReturningToTheBroadcastByRole)
{
    // The row names describe alice's position: a viewer who may take over first returns to the
    // stage, while a moderator already on stage takes the host role directly.
    struct Case {
        const char *name;
        bool owner, moderator, viewer;
        QStringList operations;
    };
    for (const Case &c : {Case{"a moderator on stage confirms", false, true, false, {"takeHostRole"}},
                          Case{"a watching moderator comes back", false, true, true, {"returnToStage"}},
                          Case{"the owner comes back", true, false, true, {"returnToStage"}},
                          Case{"a guest may not", false, false, false, {}}}) {
        SCOPED_TRACE(c.name);
        GroupCallPage f;
        // The host flag is off in each row, since returning to the broadcast matters when alice is
        // not hosting at the moment.
        f.engine.host = false;
        f.engine.owner = c.owner;
        f.engine.moderator = c.moderator;
        f.engine.viewer = c.viewer;
        GroupCallScreenState &state = f.open();
        f.engine.operations.clear();
        state.returnToBroadcast();
        // Compared without waiting, so the request must reach the engine before
        // returnToBroadcast() returns. For the guest the list stays empty.
        EXPECT_EQ(f.engine.operations, c.operations);
    }
}
