/*
 * Opens the menus, sheets and dialogs for a call's participants, devices and layout, and passes
 * the user's choice on. The tile menu and the moderation sheet take their entries from the rules
 * helpers and hand the choice to runModerationAction, except "feature", which goes straight to the
 * engine. The action sheet can lead on to the layout sheet or to leaveAction. The page may be
 * destroyed or hidden while a coroutine waits for the user, so each one tests a QPointer to the
 * page, and isShown(), before it acts on an answer.
 */
#include "base/detach.h"
#include "screens/group_call/group_call_screen_state.h"

#include "screens/group_call/group_call_panels.h"
#include "screens/group_call/group_call_rules.h"
#include "ui/screen_host.h"

namespace quelto {

// The chrome's sheets and the moderation that the tiles open. Every action ends in an engine
// operation, which checks the phase and the rights again before it sends anything.

CallRoles GroupCallScreenState::roles() const
{
    // A fresh snapshot on each call, so callers see the roles as they are when a menu opens.
    // Without a current call startedBy is empty.
    GroupCallEngine &engine = m_env.engine;
    const std::optional<GroupCallState> call = engine.currentCall();
    return CallRoles{.me = engine.user(),
                     .startedBy = call ? call->startedBy() : QString(),
                     .isHost = engine.isHost(),
                     .isOwner = engine.isOwner(),
                     .isModerator = engine.isModerator()};
}

// Takes the member by value: the coroutine keeps its own copy while the menu is open, so the
// caller's object need not outlive the wait.
QCoro::Task<void> GroupCallScreenState::showTileMenu(GroupCallMember member, QPoint globalPosition)
{
    QPointer<GroupCallScreenState> self(this);
    GroupCallEngine &engine = m_env.engine;
    const bool mayModerate = engine.canModerate(member);
    PopupMenuRequest request;
    request.name = group_call_panels::kTileMenu;
    request.globalPosition = globalPosition;
    // The menu opens even when mayModerate is false; the flag only shapes the entries. Each
    // entry's value comes back as the choice, and "kick" alone is marked as dangerous.
    for (const CallMenuEntry &entry : tileMenuEntries(mayModerate, tileMayPromote(roles(), member, mayModerate), member))
        request.items.append(PopupMenuItem{.value = entry.value, .icon = entry.icon, .label = entry.label,
                                           .danger = entry.value == QLatin1String("kick")});
    ScreenHost &host = m_host;
    const std::optional<QString> choice = co_await host.popupMenu(std::move(request));
    // The page pointer comes first, because isShown() reads a member. An empty choice means the
    // menu was dismissed.
    if (!self || !isShown() || !choice)
        co_return;
    if (*choice == QLatin1String("feature")) {
        engine.feature(member.user);
        co_return;
    }
    co_await runModerationAction(member, *choice);
}

// Unlike the tile menu, the sheet does not open at all without moderation rights or outside the
// active phase. Promotion also follows its own rule here, sheetMayPromote instead of
// tileMayPromote.
QCoro::Task<void> GroupCallScreenState::showModeration(GroupCallMember member)
{
    GroupCallEngine &engine = m_env.engine;
    const bool mayModerate = engine.canModerate(member);
    if (!mayModerate || engine.phase() != GroupCallPhase::active)
        co_return;
    QPointer<GroupCallScreenState> self(this);
    SheetRequest sheet = group_call_panels::moderationSheet(
        member, moderationSheetEntries(mayModerate, sheetMayPromote(roles(), member, mayModerate), member));
    ScreenHost &host = m_host;
    const QVariant choice = co_await host.showSheet(std::move(sheet));
    if (!self || !isShown() || !choice.isValid())
        co_return;
    const QString action = choice.toString();
    if (action == QLatin1String("feature")) {
        engine.feature(member.user);
        co_return;
    }
    co_await runModerationAction(member, action);
}

// Sends the action at once, except "promote", which first waits for a confirmation dialog.
QCoro::Task<void> GroupCallScreenState::runModerationAction(GroupCallMember member, QString action)
{
    QPointer<GroupCallScreenState> self(this);
    QPointer<GroupCallEngine> engine(&m_env.engine);
    if (action == QLatin1String("promote")) {
        ScreenHost &host = m_host;
        DialogRequest dialog = group_call_panels::promoteDialog(member.user);
        const QVariant confirmed = co_await host.showDialog(std::move(dialog));
        // Just an explicit true goes on. A dismissed dialog gives a value that differs from
        // QVariant(true) and so counts as a refusal. The engine has its own guard because it is
        // used after the wait.
        if (!self || !engine || !isShown() || confirmed != QVariant(true))
            co_return;
    }
    engine->moderate(member.user, action);
}

QCoro::Task<void> GroupCallScreenState::showActions()
{
    QPointer<GroupCallScreenState> self(this);
    GroupCallEngine &engine = m_env.engine;
    // Read once, when the sheet opens. The icon shows the current state and the label the action:
    // with the microphone on, the icon is "mic" and the label offers to switch it off.
    const bool microphone = engine.microphoneEnabled();
    const bool camera = engine.videoEnabled();
    ActionSheetRequest request;
    request.title = QStringLiteral("Действия звонка");
    request.actions = {
        SheetAction{QStringLiteral("microphone"), microphone ? QStringLiteral("mic") : QStringLiteral("mic_off"),
                    microphone ? QStringLiteral("Выключить микрофон") : QStringLiteral("Включить микрофон")},
        SheetAction{QStringLiteral("camera"), camera ? QStringLiteral("videocam") : QStringLiteral("videocam_off"),
                    camera ? QStringLiteral("Выключить камеру") : QStringLiteral("Включить камеру")},
        SheetAction{QStringLiteral("layout"), QStringLiteral("grid_view"), QStringLiteral("Раскладка участников")},
        SheetAction{QStringLiteral("leave"), QStringLiteral("call_end"), QStringLiteral("Выйти из звонка"), {}, true},
    };
    ScreenHost &host = m_host;
    const std::optional<QString> choice = co_await host.chooseAction(std::move(request));
    if (!self || !isShown() || !choice)
        co_return;
    if (*choice == QLatin1String("microphone"))
        engine.toggleMicrophone();
    else if (*choice == QLatin1String("camera"))
        engine.toggleVideo();
    else if (*choice == QLatin1String("layout"))
        co_await showLayoutSheet();
    else if (*choice == QLatin1String("leave"))
        leaveAction();
}

// Reached from showActions, which awaits it.
QCoro::Task<void> GroupCallScreenState::showLayoutSheet()
{
    QPointer<GroupCallScreenState> self(this);
    GroupCallEngine &engine = m_env.engine;
    const GroupCallLayout current = engine.layout();
    ActionSheetRequest request;
    request.title = QStringLiteral("Раскладка участников");
    // The last value of each entry marks the layout in use: with grid current the three entries
    // carry false, true, false.
    request.actions = {SheetAction{QStringLiteral("stage"), QStringLiteral("person"), QStringLiteral("Сцена"), {}, false,
                                   current == GroupCallLayout::stage},
                       SheetAction{QStringLiteral("grid"), QStringLiteral("grid_view"), QStringLiteral("Сетка"), {}, false,
                                   current == GroupCallLayout::grid},
                       SheetAction{QStringLiteral("spotlight"), QStringLiteral("center_focus_strong"), QStringLiteral("В центре"), {},
                                   false, current == GroupCallLayout::spotlight}};
    ScreenHost &host = m_host;
    const std::optional<QString> choice = co_await host.chooseAction(std::move(request));
    if (!self || !isShown() || !choice)
        co_return;
    // "grid" and "spotlight" are matched by name and any other value, "stage" included, selects
    // the stage. A new entry in the sheet therefore needs its own case here.
    engine.setLayout(*choice == QLatin1String("grid")        ? GroupCallLayout::grid
                     : *choice == QLatin1String("spotlight") ? GroupCallLayout::spotlight
                                                             : GroupCallLayout::stage);
}

// Does nothing for users who are neither owner nor moderator.
void GroupCallScreenState::returnToBroadcast()
{
    GroupCallEngine &engine = m_env.engine;
    if (!engine.isOwner() && !engine.isModerator())
        return;
    // A moderator who is not a viewer takes the host role directly. The rest, a moderator who is a
    // viewer or an owner who is not a moderator, go through returnToStage() without waiting for
    // it.
    if (engine.isModerator() && !engine.isViewer()) {
        engine.takeHostRole();
        return;
    }
    detach(engine.returnToStage());
}

}  // namespace quelto
