// The message action sheet, and what the group decides for the actions it runs: saving on this
// device, the reaction picker, forwarding into private chats, editing and deleting one's own
// messages.

#include "screens/group_chat/group_chat_screen_state.h"
#include "base/detach.h"

#include <QPointer>

#include "base/clock.h"
#include "base/values.h"
#include "screens/conversation/forward_copies.h"
#include "screens/group_chat/group_chat_media_rules.h"
#include "screens/group_chat/group_chat_sheets.h"
#include "services/connection/message_record.h"
#include "services/connection/socket_service.h"
#include "services/media/media_cache_service.h"
#include "services/media/media_transfer_service.h"
#include "services/saved/saved_messages_service.h"
#include "theme/bubble_style.h"
#include "theme/velmora_palette.h"
#include "ui/screen_host.h"

namespace quelto {

namespace {

// The duration in milliseconds given to a forwarded attachment whose record has no positive one.
constexpr qint64 kVoiceFallbackMs = 1000;

}  // namespace

// Builds the sheet from the group's rules, waits for the choice and hands it to the shared parts
// of the conversation. `message` is taken by value because a reference could dangle while the
// sheet is open.
QCoro::Task<void> GroupChatScreenState::showMessageActions(QVariantMap message)
{
    if (!isShown())
        co_return;
    const QString id = group::messageIdOf(message);
    ActionSheetRequest sheet;
    // The row ids come back as the answer and are compared as text below, so a new row also needs
    // a branch there; an unknown id falls through to the delayed part and does nothing.
    for (const group::MessageActionRow &row : group::messageActionRows(message, me(), m_shared.policy.pinnedIds().contains(id)))
        sheet.actions.append(SheetAction{.id = row.id, .icon = row.icon, .title = row.label, .destructive = row.destructive});
    QPointer<GroupChatScreenState> self(this);
    ScreenHost &host = m_host;
    const std::optional<QString> choice = co_await host.chooseAction(std::move(sheet));
    // While the sheet was open the page may have been destroyed or hidden, or the sheet closed
    // without a choice. `self` has to be tested first, as isShown() reads the object.
    if (!self || !self->isShown() || !choice)
        co_return;
    const QString action = *choice;
    // Saving, replying and copying run right away; the other actions wait for the delay below.
    if (action == QLatin1String("save")) {
        co_await m_shared.actions.saveToSaved(message);
    } else if (action == QLatin1String("reply")) {
        startReply(message);
    } else if (action == QLatin1String("copy")) {
        m_shared.actions.copyMessageText(message);
    } else {
        // The sheet is gone before the next one opens.
        _afterDelay(m_timings.afterSheet, [this, action, message] {
            // Action and message are captured by copy, since this coroutine has finished by the
            // time the delay ends. detach() starts the coroutines without anyone awaiting them.
            if (action == QLatin1String("react"))
                detach(m_shared.actions.showReactionPicker(message));
            else if (action == QLatin1String("forward"))
                detach(m_shared.forwarding.forwardMessage(message));
            else if (action == QLatin1String("pin"))
                m_shared.pins.togglePinnedMessage(message);
            else if (action == QLatin1String("edit"))
                detach(m_shared.forwarding.editMessage(message));
            else if (action == QLatin1String("delete"))
                detach(m_shared.actions.deleteMessageForEveryone(message));
        });
    }
}

SavedMessagesService &GroupChatPolicy::savedMessages() const { return m_state.m_env.savedMessages(); }

QString GroupChatPolicy::savedOrigin() const
{
    const QVariantMap &group = m_state.m_group;
    const QString name = asText(group.value(QStringLiteral("name")));
    // A missing or null name falls back to the id: a group named "Дача" gives "Группа: Дача", and
    // one with just the id g7 gives "Группа: g7".
    return QStringLiteral("Группа: ") + (group.contains(QStringLiteral("name")) && !group.value(QStringLiteral("name")).isNull()
                                             ? name
                                             : asText(group.value(QStringLiteral("id"))));
}

SnackBarRequest GroupChatPolicy::savedNotice(bool saved) const
{
    return saved ? SnackBarRequest::accent(QStringLiteral("Добавлено в «Сохранённое» на этом устройстве"), 4000)
                 : SnackBarRequest::error(QStringLiteral("Не удалось сохранить сообщение"), 4000);
}

void GroupChatPolicy::sendReaction(const QVariantMap &message, const QString &emoji)
{
    // The row changes when the server's update arrives.
    const QString id = group::messageIdOf(message);
    // The emoji is tested and sent without surrounding spaces, so a blank one sends nothing; a
    // message without an id is skipped too, as the server could not be told which one is meant.
    if (!id.isEmpty() && !emoji.trimmed().isEmpty())
        m_state.m_env.socket.sendGroupReaction(m_state.groupId(), id, emoji.trimmed());
}

QString GroupChatPolicy::currentReaction(const QVariantMap &message, const QString &user) const
{
    return group::reactionOf(message, user);
}

SheetRequest GroupChatPolicy::reactionPicker(const QString &current) const
{
    return group_sheets::reactionPicker(group::groupReactionEmojis(), current);
}

void GroupChatPolicy::reactionPicked(const QVariantMap &message, const QString &emoji)
{
    if (!m_state.isShown())
        return;
    // Sent as chosen, also when it is the reaction already given: the server decides.
    GroupChatScreenState &s = m_state;
    // The parameters are references that end with this call, so both are copied for the delayed
    // send. `s` refers to the page's state itself, not to a local copy.
    s._afterDelay(s.m_timings.afterPicker, [&s, message, emoji] { s.m_shared.actions.sendReaction(message, emoji); });
}

BubbleLook GroupChatPolicy::bubbleLook()
{
    BubbleLook look;
    look.cornerRadius = BubbleStyle::kGroupBubbleRadius;
    look.shadow = true;
    look.ownFill = QColor::fromRgba(VelmoraPalette::kGroupOwnBubble);
    look.peerFill = QColor::fromRgba(VelmoraPalette::kGroupPeerBubble);
    // The day chip reads as the date rule gives it ("Сегодня"), not in capitals.
    look.upperCaseSeparator = false;
    look.editedBeforeTime = true;
    // The mark ends in its own separator because it stands in front of the time, as in "изменено •
    // 14:05".
    look.editedMark = QStringLiteral("изменено • ");
    return look;
}

QString GroupChatPolicy::me() const { return m_state.me(); }

QString GroupChatPolicy::messageType(const QVariantMap &message) const { return group::groupMessageType(message); }

// Editing is limited to one's own messages that have an id and some text, so a picture without a
// caption cannot be edited, and to a page that is shown.
bool GroupChatPolicy::canEdit(const QVariantMap &message) const
{
    // An empty user is refused explicitly; otherwise a record without a sender would compare equal
    // to it and pass as one's own.
    const QString user = m_state.me();
    return !group::messageIdOf(message).isEmpty() && !user.isEmpty() && trimmed(message.value(MessageKey::from)) == user
           && !trimmed(message.value(MessageKey::text)).isEmpty() && m_state.isShown();
}

InputRequest GroupChatPolicy::editRequest(const QString &oldText) const
{
    // The old text arrives selected, so typing replaces it at once, while moving the cursor keeps
    // it for a small correction.
    return InputRequest{.title = QStringLiteral("Редактировать сообщение"),
                        .hint = QStringLiteral("Сообщение..."),
                        .initialText = oldText,
                        .confirmLabel = QStringLiteral("Сохранить"),
                        .cancelLabel = QStringLiteral("Отмена"),
                        .multiline = true,
                        .minLines = 1,
                        .maxLines = 6,
                        .selectInitialText = true};
}

void GroupChatPolicy::sendEdit(const QVariantMap &message, const QString &text)
{
    // Only while the page is still shown once the editor closed.
    if (m_state.isShown())
        m_state.m_env.socket.editGroupMessage(m_state.groupId(), group::messageIdOf(message), text);
}

// The same ownership test as canEdit(), but without asking for text or a shown page: one's own
// picture without a caption can be deleted though not edited.
bool GroupChatPolicy::mayDeleteForEveryone(const QVariantMap &message) const
{
    const QString user = m_state.me();
    return !group::messageIdOf(message).isEmpty() && !user.isEmpty() && trimmed(message.value(MessageKey::from)) == user;
}

QCoro::Task<bool> GroupChatPolicy::confirmDeleteForEveryone()
{
    ConfirmRequest request{.title = QStringLiteral("Удалить сообщение?"),
                           .text = QStringLiteral("Сообщение исчезнет у всех участников группы."),
                           .cancelLabel = QStringLiteral("Отмена"),
                           .confirmLabel = QStringLiteral("Удалить у всех"),
                           .destructive = true};
    // The host is fetched before the wait, and nothing of the policy is read after it, so the
    // answer can be returned even if the page has closed meanwhile.
    ScreenHost &host = m_state.m_host;
    co_return co_await host.confirm(std::move(request));
}

void GroupChatPolicy::deleteForEveryone(const QVariantMap &message)
{
    // The list loses it when the server's deletion arrives.
    m_state.m_env.socket.deleteGroupMessage(m_state.groupId(), group::messageIdOf(message));
}

// Without a user the stored chats are not looked up, and the group's members are the one source of
// candidates left.
QStringList GroupChatPolicy::forwardCandidates(const QString &user) const
{
    return group::forwardCandidates(user.isEmpty() ? QStringList() : m_state.m_env.storedChatUsers(user), m_state.members(),
                                    user);
}

QString GroupChatPolicy::forwardPreviewText(const QVariantMap &message) const { return group::forwardPreviewText(message); }

QString GroupChatPolicy::forwardOrigin(const QVariantMap &message, const QString &) const
{
    // The second parameter is ignored: a group's label is made from its name and the message.
    return group::forwardLabel(m_state.groupName(), message);
}

SheetRequest GroupChatPolicy::forwardSheet(const QStringList &candidates, const QString &origin, const QString &preview) const
{
    return group_sheets::forwardSheet(candidates, origin, preview);
}

ForwardChoice GroupChatPolicy::readForwardChoice(const QVariant &answer) const
{
    // Nothing is sent once the page is gone from view.
    if (!m_state.isShown())
        return {};
    // An answer that holds no list converts to an empty one, so a sheet closed without a choice
    // yields no recipients. The group's sheet passes no comment along.
    return ForwardChoice{.recipients = answer.toStringList(), .comment = {}};
}

conversation::ForwardServices GroupChatPolicy::forwardServices() const
{
    return conversation::ForwardServices{m_state.m_env.socket, m_state.m_env.transfer(), m_state.m_env.cache()};
}

// Returns a function that captures the type by value and the clock by address, but not the policy,
// so it can still be called after the page is gone.
conversation::DescribeForwardAttachment GroupChatPolicy::describeAttachment(const QString &type) const
{
    // The clock belongs to the application, not to the page.
    return [type, time = &m_state.m_env.clock](const QVariantMap &source) {
        // The name is settled first because the MIME type below is derived from it as well as from
        // the record.
        const QString fileName = conversation::safeFileName(
            conversation::attachmentName(source, conversation::ChatKind::group), time->nowMillis());
        // Filled in whatever the attachment's type is: a stored 4200 stays 4200, while 0 or a
        // negative value becomes 1000.
        const qint64 storedDuration = group::integerOf(source.value(MessageKey::voiceDurationMs));
        return conversation::ForwardAttachment{.fileName = fileName,
                                               .mimeType = conversation::forwardMimeType(source, fileName, type, conversation::ChatKind::group),
                                               .durationMs = storedDuration > 0 ? storedDuration : kVoiceFallbackMs};
    };
}

void GroupChatPolicy::setForwarding(bool busy)
{
    // Forwarding shares the page's sending flag with ordinary sending instead of keeping one of
    // its own.
    if (m_state.isShown())
        m_state.setSending(busy);
}

std::optional<SnackBarRequest> GroupChatPolicy::nothingForwarded() const
{
    // The reason is chosen from the connection at the moment this notice is built, not from when
    // the sending was tried: connected reads as a message not accepted, disconnected as no
    // connection.
    return SnackBarRequest::error(QStringLiteral("Не удалось переслать: ")
                                  + (m_state.m_env.socket.isConnected() ? QStringLiteral("сообщение не принято к отправке")
                                                                        : QStringLiteral("Нет соединения с сервером")));
}

}  // namespace quelto
