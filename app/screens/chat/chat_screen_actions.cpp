// The two message menus and the actions they run, and what the private chat decides for saving a
// message on this device and for the reaction picker.

#include "screens/chat/chat_screen_state.h"
#include "base/detach.h"

#include "base/values.h"
#include "screens/chat/chat_screen_panels.h"
#include "screens/conversation/message_decorations.h"
#include "services/connection/message_record.h"
#include "services/connection/socket_service.h"
#include "services/saved/saved_messages_service.h"
#include "ui/screen_host.h"

namespace quelto {

namespace {

const QString kHeart = QStringLiteral("❤️");
const QString kReactPrefix = QStringLiteral("react:");
const QString kPicker = QStringLiteral("picker");

}  // namespace

ChatMessageMenuConditions ChatMessageMenuConditions::of(const QVariantMap &record)
{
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
    const bool editable = c.own && !c.encrypted && !c.forwarded;
    QList<ChatMessageMenuEntry> entries;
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
    if (!action) {
        separator();
        item(QStringLiteral("heart"), QStringLiteral("favorite"), text(QStringLiteral("reaction")) + QStringLiteral(" ") + kHeart, {});
    }
    if (!c.encrypted) {
        actionSeparator();
        item(QStringLiteral("translate"), QStringLiteral("translate"), text(QStringLiteral("translate")),
             QStringLiteral("translateSubtitle"));
        actionSeparator();
        item(QStringLiteral("chatgpt"), QStringLiteral("auto_awesome"), QStringLiteral("ChatGPT"), QStringLiteral("chatGptSubtitle"));
    }
    actionSeparator();
    if (c.pinned)
        item(QStringLiteral("pin"), QStringLiteral("push_pin_outlined"), text(QStringLiteral("unpin")), QStringLiteral("unpinSubtitle"));
    else
        item(QStringLiteral("pin"), QStringLiteral("push_pin"), text(QStringLiteral("pin")), QStringLiteral("pinSubtitle"));
    if (!action)
        separator();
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

QList<ChatMessageMenuEntry> ChatScreenState::messageMenu(const QVariantMap &record, ChatMessageMenu menu) const
{
    return messageMenuEntries(ChatMessageMenuConditions::of(record), menu,
                              [this](const QString &key) { return _chatText(key); });
}

int ChatScreenState::actionMenuWidth(int screenWidth)
{
    return screenWidth > 440 ? 360 : screenWidth - 46;
}

void ChatScreenState::_runLater(std::chrono::milliseconds delay, bool whileShown, std::function<void()> step)
{
    QTimer::singleShot(delay, this, [this, whileShown, step = std::move(step)] {
        if (!whileShown || isShown())
            step();
    });
}

void ChatScreenState::_runMessageAction(const QString &value, const QVariantMap &record)
{
    if (value == QLatin1String("save"))
        detach(m_shared.actions.saveToSaved(record));
    else if (value == QLatin1String("reply"))
        _startReply(record);
    else if (value == QLatin1String("copy"))
        m_shared.actions.copyMessageText(record);
    else if (value == QLatin1String("forward"))
        detach(m_shared.forwarding.forwardMessage(record));
    else if (value == QLatin1String("edit"))
        detach(m_shared.forwarding.editMessage(record));
    else if (value == QLatin1String("heart"))
        m_shared.actions.sendReaction(record, kHeart);
    else if (value == QLatin1String("translate"))
        detach(m_assistant.translateMessage(record));
    else if (value == QLatin1String("chatgpt"))
        detach(m_assistant.showChatGptSheet(record));
    else if (value == QLatin1String("pin"))
        m_shared.pins.togglePinnedMessage(record);
    else if (value == QLatin1String("delete_everyone"))
        detach(m_shared.actions.deleteMessageForEveryone(record));
    else if (value == QLatin1String("delete_me"))
        detach(_deleteMessageForMe(record));
}

QCoro::Task<void> ChatScreenState::_showDesktopMessageContextMenu(QVariantMap record, QPoint globalPosition)
{
    if (!isShown())
        co_return;
    QPointer<ChatScreenState> self(this);
    PopupMenuRequest request{.name = QStringLiteral("messageContextMenu"), .globalPosition = globalPosition};
    for (const ChatMessageMenuEntry &entry : messageMenu(record, ChatMessageMenu::context)) {
        if (entry.isSeparator())
            request.items.append(PopupMenuItem{.separator = true});
        else
            request.items.append(
                PopupMenuItem{.value = entry.value, .icon = entry.icon, .label = entry.title, .danger = entry.danger});
    }
    ScreenHost &host = m_host;
    const std::optional<QString> chosen = co_await host.popupMenu(std::move(request));
    if (!self || !self->isShown() || !chosen)
        co_return;
    _runMessageAction(*chosen, record);
}

QCoro::Task<void> ChatScreenState::_showMessageActionMenu(QVariantMap record)
{
    if (!isShown())
        co_return;
    QPointer<ChatScreenState> self(this);
    DialogRequest request = chat_panels::messageActionMenu(messageMenu(record, ChatMessageMenu::action),
                                                           actionMenuWidth(m_layoutWidth));
    ScreenHost &host = m_host;
    const QVariant answer = co_await host.showDialog(std::move(request));
    if (!self)
        co_return;
    const QString choice = answer.toString();
    if (choice.isEmpty())
        co_return;
    if (choice == QLatin1String("copy")) {
        m_shared.actions.copyMessageText(record);
    } else if (choice == QLatin1String("translate") || choice == QLatin1String("chatgpt")) {
        _runLater(m_timings.menuAssistantAction, true, [this, choice, record] { _runMessageAction(choice, record); });
    } else if (choice.startsWith(kReactPrefix)) {
        const QString emoji = choice.mid(kReactPrefix.size());
        _runLater(m_timings.menuAction, false, [this, emoji, record] { m_shared.actions.sendReaction(record, emoji); });
    } else if (choice == kPicker) {
        _runLater(m_timings.menuAction, false, [this, record] { detach(m_shared.actions.showReactionPicker(record)); });
    } else {
        _runLater(m_timings.menuAction, false, [this, choice, record] { _runMessageAction(choice, record); });
    }
}

SavedMessagesService &PrivateChatPolicy::savedMessages() const { return m_state.m_env.savedMessages(); }

QString PrivateChatPolicy::savedOrigin() const { return m_state.m_username; }

SnackBarRequest PrivateChatPolicy::savedNotice(bool saved) const
{
    return SnackBarRequest::plain(m_state._chatText(saved ? QStringLiteral("addedToSaved") : QStringLiteral("saveMessageError")));
}

QString PrivateChatPolicy::currentReaction(const QVariantMap &message, const QString &user) const
{
    return chat::messageReactions(message).value(user);
}

SheetRequest PrivateChatPolicy::reactionPicker(const QString &current) const
{
    return chat_panels::reactionPicker(chat::reactionEmojis(), current);
}

void PrivateChatPolicy::reactionPicked(const QVariantMap &message, const QString &emoji)
{
    ChatScreenState &s = m_state;
    s._runLater(s.m_timings.reactionPickerAction, true, [&s, emoji, message] { s.m_shared.actions.sendReaction(message, emoji); });
}

}  // namespace quelto
