// The message action sheet and its actions: saving on this device, the reaction picker, copying,
// forwarding into private chats, editing and deleting one's own messages.

#include "screens/group_chat/group_chat_screen_state.h"

#include <QPointer>

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/errors.h"
#include "base/values.h"
#include "screens/conversation/forward_copies.h"
#include "screens/group_chat/group_chat_media_rules.h"
#include "screens/group_chat/group_chat_sheets.h"
#include "services/connection/message_record.h"
#include "services/connection/socket_service.h"
#include "services/media/media_cache_service.h"
#include "services/media/media_transfer_service.h"
#include "services/saved/saved_messages_service.h"
#include "ui/screen_host.h"

namespace quelto {

namespace {

constexpr qint64 kVoiceFallbackMs = 1000;

}  // namespace

QCoro::Task<void> GroupChatScreenState::_showMessageActions(QVariantMap message)
{
    if (!isShown())
        co_return;
    const QString id = group::messageIdOf(message);
    ActionSheetRequest sheet;
    for (const group::MessageActionRow &row : group::messageActionRows(message, me(), m_pinnedMessageIds.contains(id)))
        sheet.actions.append(SheetAction{.id = row.id, .icon = row.icon, .title = row.label, .destructive = row.destructive});
    QPointer<GroupChatScreenState> self(this);
    ScreenHost &host = m_host;
    const std::optional<QString> choice = co_await host.chooseAction(std::move(sheet));
    if (!self || !self->isShown() || !choice)
        co_return;
    const QString action = *choice;
    if (action == QLatin1String("save")) {
        co_await _saveToSaved(message);
    } else if (action == QLatin1String("reply")) {
        _startReply(message);
    } else if (action == QLatin1String("copy")) {
        m_host.setClipboardText(asText(message.value(MessageKey::text)));
    } else {
        // The sheet is gone before the next one opens.
        _afterDelay(m_timings.afterSheet, [this, action, message] {
            if (action == QLatin1String("react"))
                [[maybe_unused]] QCoro::Task<void> step = _showReactionPicker(message);
            else if (action == QLatin1String("forward"))
                [[maybe_unused]] QCoro::Task<void> step = _forwardMessage(message);
            else if (action == QLatin1String("pin"))
                [[maybe_unused]] QCoro::Task<void> step = _togglePinnedMessage(message);
            else if (action == QLatin1String("edit"))
                [[maybe_unused]] QCoro::Task<void> step = _editMessage(message);
            else if (action == QLatin1String("delete"))
                [[maybe_unused]] QCoro::Task<void> step = _deleteMessage(message);
        });
    }
}

QCoro::Task<void> GroupChatScreenState::_showReactionPicker(QVariantMap message)
{
    if (!isShown())
        co_return;
    const QString current = group::reactionOf(message, me());
    QPointer<GroupChatScreenState> self(this);
    ScreenHost &host = m_host;
    const QVariant answer = co_await host.showSheet(group_sheets::reactionPicker(group::groupReactionEmojis(), current));
    if (!self || !self->isShown())
        co_return;
    const QString emoji = answer.toString();
    if (emoji.isEmpty())
        co_return;
    // Sent as chosen, also when it is the reaction already given: the server decides.
    _afterDelay(m_timings.afterPicker, [this, message, emoji] { _sendReaction(message, emoji); });
}

QCoro::Task<void> GroupChatScreenState::_editMessage(QVariantMap message)
{
    const QString id = group::messageIdOf(message);
    const QString user = me();
    const QString oldText = trimmed(message.value(MessageKey::text));
    if (id.isEmpty() || user.isEmpty() || trimmed(message.value(MessageKey::from)) != user || oldText.isEmpty() || !isShown())
        co_return;
    InputRequest request{.title = QStringLiteral("Редактировать сообщение"),
                         .hint = QStringLiteral("Сообщение..."),
                         .initialText = oldText,
                         .confirmLabel = QStringLiteral("Сохранить"),
                         .cancelLabel = QStringLiteral("Отмена"),
                         .multiline = true,
                         .minLines = 1,
                         .maxLines = 6,
                         .selectInitialText = true};
    QPointer<GroupChatScreenState> self(this);
    ScreenHost &host = m_host;
    const std::optional<QString> result = co_await host.askText(std::move(request));
    if (!self || !self->isShown() || !result)
        co_return;
    const QString text = result->trimmed();
    if (text.isEmpty() || text == oldText)
        co_return;
    m_env.socket.editGroupMessage(_groupId(), id, text);
}

QCoro::Task<void> GroupChatScreenState::_deleteMessage(QVariantMap message)
{
    const QString id = group::messageIdOf(message);
    const QString user = me();
    if (id.isEmpty() || user.isEmpty() || trimmed(message.value(MessageKey::from)) != user || !isShown())
        co_return;
    ConfirmRequest request{.title = QStringLiteral("Удалить сообщение?"),
                           .text = QStringLiteral("Сообщение исчезнет у всех участников группы."),
                           .cancelLabel = QStringLiteral("Отмена"),
                           .confirmLabel = QStringLiteral("Удалить у всех"),
                           .destructive = true};
    QPointer<GroupChatScreenState> self(this);
    ScreenHost &host = m_host;
    const bool confirmed = co_await host.confirm(std::move(request));
    if (!self || !self->isShown() || !confirmed)
        co_return;
    // The list loses it when the server's deletion arrives.
    m_env.socket.deleteGroupMessage(_groupId(), id);
}

QStringList GroupChatScreenState::forwardCandidates() const
{
    const QString user = me();
    return group::forwardCandidates(user.isEmpty() ? QStringList() : m_env.storedChatUsers(user), _members(), user);
}

QCoro::Task<void> GroupChatScreenState::_forwardMessage(QVariantMap message)
{
    const QString user = me();
    const QString preview = group::forwardPreviewText(message);
    if (user.isEmpty() || (group::groupMessageType(message) == QLatin1String("text") && preview.isEmpty()) || !isShown())
        co_return;
    const QStringList candidates = forwardCandidates();
    if (candidates.isEmpty()) {
        m_host.showSnackBar(SnackBarRequest::dark(QStringLiteral("Нет доступных чатов для пересылки"), 4000));
        co_return;
    }
    const QString label = group::forwardLabel(_groupName(), message);
    QPointer<GroupChatScreenState> self(this);
    ScreenHost &host = m_host;
    const QVariant answer = co_await host.showSheet(group_sheets::forwardSheet(candidates, label, preview));
    if (!self || !self->isShown())
        co_return;
    const QStringList recipients = answer.toStringList();
    if (recipients.isEmpty())
        co_return;
    co_await _sendForwardedGroupMessage(label, message, recipients);
}

QCoro::Task<void> GroupChatScreenState::_sendForwardedGroupMessage(QString forwardedFrom, QVariantMap message,
                                                                  QStringList recipients)
{
    QPointer<GroupChatScreenState> self(this);
    SocketService &socket = m_env.socket;
    const Clock &clock = m_env.clock;
    ScreenHost &host = m_host;
    const QString type = group::groupMessageType(message);
    const MessageSendOptions options{.forwardedFrom = forwardedFrom};
    auto notify = [&](const SnackBarRequest &notice) {
        if (self && self->isShown())
            host.showSnackBar(notice);
    };
    // Only the copies the private senders took (sent, or queued for later) count.
    int delivered = 0;
    const conversation::ForwardServices services{socket, m_env.transfer(), m_env.cache()};
    auto describe = [type, time = &clock](const QVariantMap &source) {
        const QString fileName = conversation::safeFileName(
            conversation::attachmentName(source, conversation::ChatKind::group), time->nowMillis());
        const qint64 storedDuration = group::integerOf(source.value(MessageKey::voiceDurationMs));
        return conversation::ForwardAttachment{.fileName = fileName,
                                               .mimeType = group::forwardMimeType(source, fileName, type),
                                               .durationMs = storedDuration > 0 ? storedDuration : kVoiceFallbackMs};
    };
    if (type == QLatin1String("text")) {
        delivered = co_await conversation::sendForwardedCopies(services, message, type, recipients, options, describe);
    } else {
        if (!services.transfer.isReady()) {
            notify(SnackBarRequest::plain(QStringLiteral("Медиа-сервер не готов. Перезайдите в аккаунт.")));
            co_return;
        }
        if (isShown())
            setSending(true);
        try {
            delivered = co_await conversation::sendForwardedCopies(services, message, type, recipients, options, describe);
        } catch (const std::exception &error) {
            QUELTO_LOG(QStringLiteral("↪️ Group forward failed: ") + errorText(error));
            notify(SnackBarRequest::error(QStringLiteral("Не удалось переслать: ") + errorText(error)));
            if (self && self->isShown())
                self->setSending(false);
            co_return;
        }
        if (self && self->isShown())
            self->setSending(false);
    }
    if (delivered == 0) {
        notify(SnackBarRequest::error(QStringLiteral("Не удалось переслать: ")
                                      + (socket.isConnected() ? QStringLiteral("сообщение не принято к отправке")
                                                              : QStringLiteral("Нет соединения с сервером"))));
        co_return;
    }
    notify(SnackBarRequest::dark(delivered == 1 ? QStringLiteral("Сообщение переслано")
                                                : QStringLiteral("Отправлено получателям: ") + QString::number(delivered)));
}

QCoro::Task<void> GroupChatScreenState::_saveToSaved(QVariantMap message)
{
    QVariantMap copy = message;
    copy.insert(MessageKey::messageType, group::groupMessageType(message));
    const QString name = asText(m_group.value(QStringLiteral("name")));
    const QString origin = QStringLiteral("Группа: ") + (m_group.contains(QStringLiteral("name")) && !m_group.value(QStringLiteral("name")).isNull()
                                                             ? name
                                                             : asText(m_group.value(QStringLiteral("id"))));
    QPointer<GroupChatScreenState> self(this);
    ScreenHost &host = m_host;
    try {
        co_await m_env.savedMessages().save(me(), copy, origin);
        if (self && self->isShown())
            host.showSnackBar(SnackBarRequest::accent(QStringLiteral("Добавлено в «Сохранённое» на этом устройстве"), 4000));
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("🔖 Group save failed: ") + errorText(error));
        if (self && self->isShown())
            host.showSnackBar(SnackBarRequest::error(QStringLiteral("Не удалось сохранить сообщение"), 4000));
    }
}

}  // namespace quelto
