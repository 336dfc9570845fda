// The two message menus of the private chat, the actions they run, the deletion of a message on
// this device only and the reaction row.

#include "screens/chat/chat_screen_state.h"
#include "base/detach.h"

#include "base/values.h"
#include "screens/chat/chat_screen_panels.h"
#include "screens/conversation/message_decorations.h"
#include "services/connection/message_record.h"
#include "ui/screen_host.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace quelto {

namespace {

const QString kHeart = QStringLiteral("❤️");
// An action menu answer with this prefix carries its emoji behind it: "react:👍" sends 👍.
const QString kReactPrefix = QStringLiteral("react:");
const QString kPicker = QStringLiteral("picker");

}  // namespace

PrivateMessageMenus::PrivateMessageMenus(ChatScreenState &state, ScreenHost &host, const ChatScreenTimings &timings)
    : m_state(state), m_host(host), m_timings(timings)
{
}

ChatMessageMenuConditions ChatMessageMenuConditions::of(const QVariantMap &record)
{
    // The forwarding name is trimmed first, so one made only of spaces counts as not forwarded.
    return ChatMessageMenuConditions{
        .own = isTrue(record.value(MessageKey::isMe)),
        .encrypted = isTrue(record.value(MessageKey::e2ee)),
        .forwarded = !trimmed(record.value(MessageKey::forwardedFrom)).isEmpty(),
        .pinned = isTrue(record.value(MessageKey::isPinned)),
    };
}

QList<ChatMessageMenuEntry> messageMenuEntries(const ChatMessageMenuConditions &c, ChatMessageMenu menu,
                                               const std::function<QString(const QString &)> &text)
{
    const bool action = menu == ChatMessageMenu::action;
    // Editing needs all three: the user's own message, not encrypted and not forwarded.
    const bool editable = c.own && !c.encrypted && !c.forwarded;
    QList<ChatMessageMenuEntry> entries;
    // Subtitles are looked up only for the action menu; in the context menu they stay empty even
    // though a key is passed.
    auto item = [&](const QString &value, const QString &icon, const QString &title, const QString &subtitleKey,
                    bool danger = false) {
        entries.append(ChatMessageMenuEntry{.value = value,
                        .icon = icon,
                        .title = title,
                        .subtitle = action && !subtitleKey.isEmpty() ? text(subtitleKey) : QString(),
                        .danger = danger});
    };
    auto separator = [&](bool red = false) { entries.append(ChatMessageMenuEntry{.redSeparator = red}); };
    // The context menu draws separators only where both menus have them in common.
    auto actionSeparator = [&] {
        if (action)
            separator();
    };

    item(QStringLiteral("save"), QStringLiteral("bookmark_add"), text(QStringLiteral("save")), QStringLiteral("localCopy"));
    item(QStringLiteral("reply"), QStringLiteral("reply"), text(QStringLiteral("reply")), QStringLiteral("replySubtitle"));
    actionSeparator();
    item(QStringLiteral("copy"), QStringLiteral("content_copy"), text(QStringLiteral("copy")), QStringLiteral("copySubtitle"));
    actionSeparator();
    item(QStringLiteral("forward"), QStringLiteral("forward"), text(QStringLiteral("forward")), QStringLiteral("forwardSubtitle"));
    if (editable) {
        actionSeparator();
        item(QStringLiteral("edit"), QStringLiteral("edit"), text(QStringLiteral("edit")), QStringLiteral("editSubtitle"));
    }
    // Only the context menu has the heart as an entry; the action menu returns its reactions
    // through the "react:" prefix or "picker".
    if (!action) {
        separator();
        item(QStringLiteral("heart"), QStringLiteral("favorite"), text(QStringLiteral("reaction")) + QStringLiteral(" ") + kHeart, {});
    }
    // Encrypted messages get neither translation nor ChatGPT, in both menus.
    if (!c.encrypted) {
        actionSeparator();
        item(QStringLiteral("translate"), QStringLiteral("translate"), text(QStringLiteral("translate")),
             QStringLiteral("translateSubtitle"));
        actionSeparator();
        item(QStringLiteral("chatgpt"), QStringLiteral("auto_awesome"), QStringLiteral("ChatGPT"), QStringLiteral("chatGptSubtitle"));
    }
    actionSeparator();
    // Both forms return the same value "pin", since running it toggles; only the icon and texts
    // follow the current state.
    if (c.pinned)
        item(QStringLiteral("pin"), QStringLiteral("push_pin_outlined"), text(QStringLiteral("unpin")), QStringLiteral("unpinSubtitle"));
    else
        item(QStringLiteral("pin"), QStringLiteral("push_pin"), text(QStringLiteral("pin")), QStringLiteral("pinSubtitle"));
    if (!action)
        separator();
    // For another person's encrypted, unpinned message the context menu comes out as save, reply,
    // copy, forward, separator, heart, pin, separator, delete_me.
    if (c.own) {
        actionSeparator();
        item(QStringLiteral("delete_everyone"), QStringLiteral("delete_forever"), text(QStringLiteral("deleteForEveryone")),
             QStringLiteral("deleteForEveryoneSubtitle"), true);
    }
    if (action)
        separator(true);
    item(QStringLiteral("delete_me"), QStringLiteral("delete_outline"), text(QStringLiteral("delete")),
         QStringLiteral("deleteMessageSubtitle"), true);
    return entries;
}

QList<ChatMessageMenuEntry> PrivateMessageMenus::messageMenu(const QVariantMap &record, ChatMessageMenu menu) const
{
    return messageMenuEntries(ChatMessageMenuConditions::of(record), menu,
                              [this](const QString &key) { return m_state.chatText(key); });
}

int PrivateMessageMenus::actionMenuWidth(int screenWidth)
{
    // A screen 1000 wide gives 360; one 400 wide gives 354.
    return screenWidth > 440 ? 360 : screenWidth - 46;
}

void PrivateMessageMenus::runLater(std::chrono::milliseconds delay, bool whileShown, std::function<void()> step)
{
    // The state is the timer's context object, so Qt drops the callback once the state is
    // destroyed, and the captured `this` is not used after its owner. Whether the chat is shown is
    // asked when the timer fires, not when the step is scheduled.
    QTimer::singleShot(delay, &m_state, [this, whileShown, step = std::move(step)] {
        if (!whileShown || m_state.isShown())
            step();
    });
}

void PrivateMessageMenus::runMessageAction(const QString &value, const QVariantMap &record)
{
    // Both menus end here, so a value added in messageMenuEntries needs a branch of its own; an
    // unknown value silently does nothing. Coroutine actions are detached, which means this
    // returns before they have finished.
    if (value == QLatin1String("save"))
        detach(m_state.actions().saveToSaved(record));
    else if (value == QLatin1String("reply"))
        m_state.startReply(record);
    else if (value == QLatin1String("copy"))
        m_state.actions().copyMessageText(record);
    else if (value == QLatin1String("forward"))
        detach(m_state.forwarding().forwardMessage(record));
    else if (value == QLatin1String("edit"))
        detach(m_state.forwarding().editMessage(record));
    else if (value == QLatin1String("heart"))
        m_state.actions().sendReaction(record, kHeart);
    else if (value == QLatin1String("translate"))
        detach(m_state.assistant().translateMessage(record));
    else if (value == QLatin1String("chatgpt"))
        detach(m_state.assistant().showChatGptSheet(record));
    else if (value == QLatin1String("pin"))
        m_state.pins().togglePinnedMessage(record);
    else if (value == QLatin1String("delete_everyone"))
        detach(m_state.actions().deleteMessageForEveryone(record));
    else if (value == QLatin1String("delete_me"))
        detach(deleteMessageForMe(record));
}

QCoro::Task<void> PrivateMessageMenus::showDesktopMessageContextMenu(QVariantMap record, QPoint globalPosition)
{
    if (!m_state.isShown())
        co_return;
    // The state may be destroyed while the menu is open. The pointer lives in the coroutine's
    // frame and turns null then, so it can be tested without touching this object.
    QPointer<ChatScreenState> self(&m_state);
    PopupMenuRequest request{.name = QStringLiteral("messageContextMenu"), .globalPosition = globalPosition};
    // The popup takes over the value, icon, label and danger flag; subtitles and the red separator
    // exist only in the action menu.
    for (const ChatMessageMenuEntry &entry : messageMenu(record, ChatMessageMenu::context)) {
        if (entry.isSeparator())
            request.items.append(PopupMenuItem{.separator = true});
        else
            request.items.append(
                PopupMenuItem{.value = entry.value, .icon = entry.icon, .label = entry.title, .danger = entry.danger});
    }
    ScreenHost &host = m_host;
    const std::optional<QString> chosen = co_await host.popupMenu(std::move(request));
    // `self` has to be tested first, because the members may be used only while the state is
    // alive. A menu closed without a choice gives no value and ends here too.
    if (!self || !self->isShown() || !chosen)
        co_return;
    runMessageAction(*chosen, record);
}

QCoro::Task<void> PrivateMessageMenus::showMessageActionMenu(QVariantMap record)
{
    if (!m_state.isShown())
        co_return;
    QPointer<ChatScreenState> self(&m_state);
    DialogRequest request = chat_panels::messageActionMenu(messageMenu(record, ChatMessageMenu::action),
                                                           actionMenuWidth(m_state.layoutWidth()));
    ScreenHost &host = m_host;
    const QVariant answer = co_await host.showDialog(std::move(request));
    // Only the state's existence is checked here; whether the chat must still be shown is decided
    // for each choice through runLater's `whileShown`.
    if (!self)
        co_return;
    const QString choice = answer.toString();
    // An answer that holds no text, such as an invalid QVariant, runs no action.
    if (choice.isEmpty())
        co_return;
    // Copying is the one choice that runs at once; the others wait for a delay from the timings.
    if (choice == QLatin1String("copy")) {
        m_state.actions().copyMessageText(record);
    } else if (choice == QLatin1String("translate") || choice == QLatin1String("chatgpt")) {
        // The assistant's actions have a delay of their own and are dropped if the chat is no
        // longer shown when it ends.
        runLater(m_timings.menuAssistantAction, true, [this, choice, record] { runMessageAction(choice, record); });
    } else if (choice.startsWith(kReactPrefix)) {
        const QString emoji = choice.mid(kReactPrefix.size());
        runLater(m_timings.menuAction, false, [this, emoji, record] { m_state.actions().sendReaction(record, emoji); });
    } else if (choice == kPicker) {
        runLater(m_timings.menuAction, false, [this, record] { detach(m_state.actions().showReactionPicker(record)); });
    } else {
        // The step captures copies of the choice and the record, since this coroutine, with its
        // parameters and locals, is finished before the timer fires.
        runLater(m_timings.menuAction, false, [this, choice, record] { runMessageAction(choice, record); });
    }
}

QCoro::Task<void> PrivateMessageMenus::deleteMessageForMe(QVariantMap record)
{
    QPointer<ChatScreenState> self(&m_state);
    const QString id = chat::messageId(record);
    // An empty id must stop here: the comparisons below would otherwise match every record that
    // has no id either.
    if (id.isEmpty() || !m_state.isShown())
        co_return;
    SheetRequest question = chat_panels::deleteForMeSheet();
    ScreenHost &host = m_host;
    // Closing the sheet any other way answers no.
    const QVariant answer = co_await host.showSheet(std::move(question));
    // Only a real boolean true confirms. The type is tested because toBool() would also turn other
    // values, such as a non-zero number, into true.
    const bool confirmed = answer.typeId() == QMetaType::Bool && answer.toBool();
    if (!confirmed || !self || !self->isShown())
        co_return;

    // Without a reply target this stays empty, and since `id` is not empty the two cannot match by
    // accident.
    const QString replyId = m_state.m_replyingTo ? chat::messageId(*m_state.m_replyingTo) : QString();
    bool removed = false;
    m_state.history().removeMessagesWhere([&](const QVariantMap &shown) { return chat::messageId(shown) == id; }, &removed);
    if (replyId == id)
        m_state.m_replyingTo.reset();
    // One signal covers both the list and the reply target, sent after both have been updated.
    if (removed || replyId == id)
        Q_EMIT m_state.changed();
    // The older pinned messages are searched before they are changed, as the message may not be
    // found there afterwards. A message that is pinned but not in the loaded list has `removed`
    // false and `older` true, so it still reaches the store step and the notice.
    const bool older = std::any_of(m_state.history().olderPinned().cbegin(), m_state.history().olderPinned().cend(),
                                   [&](const QVariantMap &pinned) { return chat::messageId(pinned) == id; });
    m_state.history().changeOlderPinned(id, [](QVariantMap &) { return false; });
    removed = removed || older;
    if (removed) {
        // Gone from the store too, wherever it lies there (a copy of it further back as well).
        m_state.history().changeStored(id, [&](QVariantMap &stored) {
            // The id is compared again for each record handed over, so that any record with
            // another id is kept.
            return chat::messageId(stored) == id ? ChatStore::RecordChange::remove : ChatStore::RecordChange::keep;
        });
        m_host.showSnackBar(SnackBarRequest::plain(QStringLiteral("Сообщение удалено у вас"), 1100));
    }
}

chat::ReactionRow PrivateMessageMenus::reactionRow(const QVariantMap &record) const
{
    return chat::reactionRow(record, m_state.me());
}

}  // namespace quelto
