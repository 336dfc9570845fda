// The server frames and local outbox events of the open conversation.

#include "screens/chat/chat_screen_state.h"

#include "base/debug_log.h"
#include "base/errors.h"
#include "base/values.h"
#include "services/connection/message_record.h"
#include "services/connection/message_types.h"
#include "services/connection/socket_service.h"
#include "ui/screen_host.h"

#include <algorithm>
#include <optional>

namespace quelto {

namespace {

// Applies server frames and local outbox events to the open conversation. handleMessage picks a
// handler by frame type; the handlers first discard frames of other conversations, then build or
// change records in m_messages and pass them to m_history, which also reaches stored messages the
// list does not hold. Rows are addressed by index, so a row changed in place is announced with
// messageUpdated before the general state change. Edits and deletions also follow the quotes of a
// message, and a reaction by someone else can scroll the chat to its message.
QString text(const QVariantMap &data, const QString &key)
{
    return trimmed(data.value(key));
}

// The keys a received or queued message carries over into the shown record, each only when the
// frame has it in a usable form. Local-only keys ("localMediaPath", "status", …) are never taken.
void copyMessageDetails(const QVariantMap &data, QVariantMap &record)
{
    // Two ways of copying: text keys are normalised to strings, while numbers such as a duration
    // keep the type they came with. An absent key stays absent instead of becoming an empty value.
    auto copyText = [&](const QString &key) {
        if (data.contains(key))
            record.insert(key, asText(data.value(key)));
    };
    auto copyAsIs = [&](const QString &key) {
        if (data.contains(key))
            record.insert(key, data.value(key));
    };
    // Voice data is taken only as a string; a value of another type is left out, and the rest of
    // the message is still shown.
    if (data.value(MessageKey::voiceData).typeId() == QMetaType::QString)
        record.insert(MessageKey::voiceData, data.value(MessageKey::voiceData));
    copyAsIs(MessageKey::voiceDurationMs);
    copyText(MessageKey::voiceMimeType);
    // A blank media id is treated as none, so the record does not point at media that cannot be
    // looked up.
    if (!text(data, MessageKey::mediaId).isEmpty())
        record.insert(MessageKey::mediaId, asText(data.value(MessageKey::mediaId)));
    if (data.value(MessageKey::mediaData).typeId() == QMetaType::QString)
        record.insert(MessageKey::mediaData, data.value(MessageKey::mediaData));
    copyText(MessageKey::fileName);
    copyAsIs(MessageKey::fileSize);
    copyText(MessageKey::mimeType);
    if (data.value(MessageKey::e2eeMedia).typeId() == QMetaType::QVariantMap)
        record.insert(MessageKey::e2eeMedia, data.value(MessageKey::e2eeMedia).toMap());
}

// The quote, forwarding and edit keys of a received message.
void copyReplyAndEdit(const QVariantMap &data, QVariantMap &record)
{
    if (data.value(MessageKey::replyTo).typeId() == QMetaType::QVariantMap)
        record.insert(MessageKey::replyTo, data.value(MessageKey::replyTo).toMap());
    if (data.contains(MessageKey::forwardedFrom))
        record.insert(MessageKey::forwardedFrom, asText(data.value(MessageKey::forwardedFrom)));
    if (data.contains(MessageKey::forwardComment))
        record.insert(MessageKey::forwardComment, asText(data.value(MessageKey::forwardComment)));
    // Set only when true, so an unedited record carries no such key.
    if (isTrue(data.value(MessageKey::isEdited)))
        record.insert(MessageKey::isEdited, true);
    if (data.contains(MessageKey::editedAt))
        record.insert(MessageKey::editedAt, asText(data.value(MessageKey::editedAt)));
}

}  // namespace

// Accepts both directions. With "ann" signed in and "bob" as the peer, ann to bob and bob to ann
// match, while bob to a third user does not.
bool ChatScreenState::_isConversation(const QString &from, const QString &to) const
{
    const QString user = me();
    return (from == m_username && to == user) || (from == user && to == m_username);
}

void ChatScreenState::handleMessage(const FrameEnvelope &frame)
{
    const FrameScope handling(*this);
    try {
        const QString &type = frame.type();
        const QVariantMap data = frame.data();
        if (type == MessageType::message) {
            _handleIncomingMessage(data);
        } else if (type == MessageType::messageSent) {
            _handleMessageSent(data);
        } else if (type == QLatin1String("outbox_queued") || type == QLatin1String("outbox_sending")
                   || type == QLatin1String("outbox_failed")) {
            _handleOutboxEvent(type, data);
        } else if (type == MessageType::messageDelivered || type == MessageType::messageRead) {
            const QString id = text(data, QStringLiteral("messageId"));
            if (!id.isEmpty() && text(data, MessageKey::from) == me() && text(data, MessageKey::to) == m_username)
                m_history.updateMessageStatus(id, type == MessageType::messageRead ? DeliveryStatus::read
                                                                                   : DeliveryStatus::delivered);
        } else if (type == MessageType::messageEdited) {
            _handleMessageEdited(data);
        } else if (type == MessageType::messageDeleted) {
            _handleMessageDeleted(data);
        } else if (type == MessageType::reactionUpdate) {
            _handleReactionUpdate(data);
        } else if (type == MessageType::pinnedMessageUpdated) {
            // The peer and then the security part are offered the frame, and each reports whether
            // it took it. The first to accept ends the chain, so their order decides who gets a
            // type both would take.
            _handlePinnedUpdate(data);
        } else if (m_peer.handleFrame(type, data)) {
            // The peer's typing, presence or avatar.
        } else if (m_security.handleFrame(type, data)) {
            // An encryption or trust frame.
        } else {
            // An assistant, ChatGPT or auto-reply frame, or one the chat does not take.
            m_assistant.handleFrame(type, data);
        }
    } catch (const std::exception &error) {
        // An exception raised by one frame ends here with a log entry and does not reach the
        // caller that delivers the frames.
        QUELTO_LOG(QStringLiteral("💬 Chat frame %1 failed: %2").arg(frame.type(), errorText(error)));
    }
}

// Builds a fresh record from the frame's known keys instead of storing the frame itself, so
// unexpected keys do not get into the list. A message without a type counts as "text", and one
// without a time gets the current one.
void ChatScreenState::_handleIncomingMessage(const QVariantMap &data)
{
    const QString id = text(data, MessageKey::id);
    const QString from = asText(data.value(MessageKey::from));
    const QString to = asText(data.value(MessageKey::to));
    const QString body = asText(data.value(MessageKey::text));
    const QString time = data.contains(MessageKey::time) ? asText(data.value(MessageKey::time)) : _nowIso();
    if (!_isConversation(from, to))
        return;
    const QString user = me();
    // Leaving here drops a blocked contact's message before it can be listed or answered with a
    // read receipt. My own messages in the same conversation still pass.
    if (m_security.contactBlocked() && from == m_username)
        return;
    // The arrival of the message itself ends the peer's typing state.
    if (from == m_username)
        m_peer.setContactTyping(false);
    const bool encrypted = isTrue(data.value(MessageKey::e2ee));
    if (encrypted)
        (void)m_security.refreshE2eeVerification();

    QVariantMap record{{MessageKey::id, id}, {MessageKey::from, from}, {MessageKey::to, to}, {MessageKey::text, body}};
    const QString type = text(data, MessageKey::messageType);
    record.insert(MessageKey::messageType, type.isEmpty() ? QStringLiteral("text") : type);
    copyMessageDetails(data, record);
    record.insert(MessageKey::isMe, from == user);
    record.insert(MessageKey::time, time);
    record.insert(MessageKey::reactionUsers, QVariantList{});
    // The peer's message is marked as read straight away, in step with the receipt sent at the
    // end.
    record.insert(MessageKey::readByMe, from == m_username && to == user);
    if (encrypted)
        record.insert(MessageKey::e2ee, true);
    if (isTrue(data.value(MessageKey::e2eeError))) {
        record.insert(MessageKey::e2eeError, true);
        // A later message of a burst that cannot be decrypted counts in the burst's bubble.
        const QString burst = text(data, MessageKey::e2eeBurstId);
        const int count = int(asIntegerOr(data.value(MessageKey::e2eeFailedCount), 1));
        // The message whose id equals the burst id goes on to get its own row. A later one, say
        // "b" in burst "a", adds its count there, 1 if the frame gives none, and ends after its
        // receipt. If countUndecryptable returns false, "b" is listed like any other message.
        if (!burst.isEmpty() && burst != id && m_history.countUndecryptable(burst, count)) {
            if (from == m_username && to == user && !id.isEmpty())
                m_env.socket.sendMessageRead(from, id, to);
            return;
        }
        for (const QString &key : {MessageKey::e2eeFailedCount, MessageKey::e2eeErrorReason})
            if (data.contains(key))
                record.insert(key, data.value(key));
    }
    if (isTrue(data.value(MessageKey::notEncrypted)))
        record.insert(MessageKey::notEncrypted, true);
    copyReplyAndEdit(data, record);

    m_history.addMessageIfNotExists(record);
    // The receipt does not depend on whether the list took the record, so a repeated frame is
    // acknowledged again. Without an id there is nothing to acknowledge.
    if (from == m_username && to == user && !id.isEmpty())
        m_env.socket.sendMessageRead(from, id, to);
}

// Handles the server's confirmation of a message from me to this peer. Both steps are needed: the
// status update moves a row already listed by the outbox to sent, and the add covers a message the
// list does not have yet.
void ChatScreenState::_handleMessageSent(const QVariantMap &data)
{
    const QString id = text(data, MessageKey::id);
    const QString from = asText(data.value(MessageKey::from));
    const QString to = asText(data.value(MessageKey::to));
    if (from != me() || to != m_username)
        return;
    m_history.updateMessageStatus(id, DeliveryStatus::sent);

    QVariantMap record{{MessageKey::id, id},
                       {MessageKey::from, from},
                       {MessageKey::to, to},
                       {MessageKey::text, asText(data.value(MessageKey::text))}};
    const QString type = text(data, MessageKey::messageType);
    record.insert(MessageKey::messageType, type.isEmpty() ? QStringLiteral("text") : type);
    copyMessageDetails(data, record);
    record.insert(MessageKey::isMe, true);
    record.insert(MessageKey::time, data.contains(MessageKey::time) ? asText(data.value(MessageKey::time)) : _nowIso());
    record.insert(MessageKey::reactionUsers, QVariantList{});
    record.insert(MessageKey::status, DeliveryStatus::sent);
    if (isTrue(data.value(MessageKey::e2ee)))
        record.insert(MessageKey::e2ee, true);
    copyReplyAndEdit(data, record);
    m_history.addMessageIfNotExists(record);
}

// Mirrors the progress of a message in the local outbox. The sender is filled in as me, since
// these events concern my own messages, and the frame is matched by its recipient alone.
void ChatScreenState::_handleOutboxEvent(const QString &type, const QVariantMap &data)
{
    const QString id = text(data, MessageKey::id);
    const QString to = text(data, MessageKey::to);
    if (id.isEmpty() || to != m_username)
        return;
    // handleMessage passes on just three outbox types, so whatever is neither queued nor sending
    // is a failure.
    const QString status = type == QLatin1String("outbox_queued")    ? DeliveryStatus::queued
                           : type == QLatin1String("outbox_sending") ? DeliveryStatus::sending
                                                                     : DeliveryStatus::failed;
    QVariantMap record{{MessageKey::id, id},
                       {MessageKey::from, me()},
                       {MessageKey::to, to},
                       {MessageKey::text, asText(data.value(MessageKey::text))},
                       {MessageKey::time, data.contains(MessageKey::time) ? asText(data.value(MessageKey::time)) : _nowIso()},
                       {MessageKey::isMe, true},
                       {MessageKey::status, status},
                       {MessageKey::reactionUsers, QVariantList{}}};
    if (isTrue(data.value(MessageKey::e2ee)))
        record.insert(MessageKey::e2ee, true);
    // The details are copied in three groups by kind: these as text, sizes and durations
    // unchanged, and encryption data and quotes only when they are maps.
    for (const QString &key : {MessageKey::messageType, MessageKey::mediaId, MessageKey::fileName, MessageKey::mimeType,
                               MessageKey::voiceMimeType, MessageKey::forwardedFrom, MessageKey::forwardComment}) {
        if (data.contains(key))
            record.insert(key, asText(data.value(key)));
    }
    for (const QString &key : {MessageKey::fileSize, MessageKey::voiceDurationMs}) {
        if (data.contains(key))
            record.insert(key, data.value(key));
    }
    for (const QString &key : {MessageKey::e2eeMedia, MessageKey::replyTo}) {
        if (data.value(key).typeId() == QMetaType::QVariantMap)
            record.insert(key, data.value(key).toMap());
    }
    // Adding comes before the status change, so the first event of a message has a row to work on.
    // A later event finds the row there and needs the separate update.
    m_history.addMessageIfNotExists(record);

    if (status != DeliveryStatus::failed) {
        m_history.updateMessageStatus(id, status);
        return;
    }
    // A failure is written to the row here rather than through updateMessageStatus. Requiring isMe
    // as well as the id keeps it off a peer's message, and the search ends at the first match.
    for (int i = 0; i < m_messages.size(); ++i) {
        QVariantMap &shown = m_messages[i];
        if (trimmed(shown.value(MessageKey::id)) == id && isTrue(shown.value(MessageKey::isMe))) {
            if (isShown()) {
                shown.insert(MessageKey::status, DeliveryStatus::failed);
                Q_EMIT messageUpdated(i);
                _stateChanged();
                m_history.storeMessages({i});
            }
            break;
        }
    }
    if (isShown()) {
        const QString reason = asText(data.value(QStringLiteral("reason")));
        // The event's own reason is shown if it has one that is not blank; otherwise a fixed text
        // is used.
        m_host.showSnackBar(
            SnackBarRequest::error(data.contains(QStringLiteral("reason")) && !reason.trimmed().isEmpty()
                                       ? reason
                                       : QStringLiteral("Защищённое сообщение не отправлено")));
    }
}

// Works in two stages: first find out whether the target is encrypted, then change the list, the
// older pinned messages and the store. The check must come first, because a refused edit may not
// leave its text anywhere, not even in a quote.
void ChatScreenState::_handleMessageEdited(const QVariantMap &data)
{
    const QString id = text(data, QStringLiteral("messageId"));
    const QString from = text(data, MessageKey::from);
    const QString to = text(data, MessageKey::to);
    const QString newText = text(data, QStringLiteral("newText"));
    QString editedAt = text(data, MessageKey::editedAt);
    // The fallback time is fixed once here, so the list and the store get the same value.
    if (editedAt.isEmpty())
        editedAt = _nowIso();
    if (!_isConversation(from, to) || id.isEmpty() || newText.isEmpty() || !isShown())
        return;

    // Only the author edits a message, and an encrypted message never takes a plain text: the
    // server relays edits unencrypted.
    const auto isTarget = [&](const QVariantMap &record) {
        // The author is compared along with the id, so a frame naming the other participant as
        // sender does not match the message.
        return trimmed(record.value(MessageKey::id)) == id && asText(record.value(MessageKey::from)).trimmed() == from;
    };
    bool encryptedTarget = false;
    bool listed = false;
    for (const QVariantMap &record : std::as_const(m_messages)) {
        if (!isTarget(record))
            continue;
        listed = true;
        // One encrypted match is enough to refuse the edit, even if another row with this id is
        // plain.
        encryptedTarget = encryptedTarget || isTrue(record.value(MessageKey::e2ee));
    }
    const QString user = me();
    if (!listed && !user.isEmpty()) {
        // Further back than the list reaches: the stored message itself says whether it is encrypted.
        qsizetype position = -1;
        try {
            position = m_env.store.findMessage(user, m_username, id, m_history.olderStoredCount());
            // Each hit becomes the bound of the next search. The walk thus gets past a record with
            // the same id but another author, and stops at an encrypted target or a negative
            // position.
            for (; position >= 0 && !encryptedTarget; position = m_env.store.findMessage(user, m_username, id, position)) {
                const QVariantList stored = m_env.store.messageRange(user, m_username, position, 1);
                if (!stored.isEmpty() && isTarget(stored.first().toMap()))
                    encryptedTarget = isTrue(stored.first().toMap().value(MessageKey::e2ee));
            }
        } catch (const std::exception &error) {
            QUELTO_LOG(QStringLiteral("💬 Chat load failed: ") + errorText(error));
        }
    }
    if (encryptedTarget) {
        QUELTO_LOG(QStringLiteral("💬 Изменение защищённого сообщения не применено: ") + id);
        return;
    }

    // The same change for a listed record and a stored one.
    const auto edit = [&](QVariantMap &record) {
        bool rowChanged = false;
        if (isTarget(record)) {
            record.insert(MessageKey::text, newText);
            record.insert(MessageKey::isEdited, true);
            record.insert(MessageKey::editedAt, editedAt);
            rowChanged = true;
        }
        const QVariant reply = record.value(MessageKey::replyTo);
        if (reply.typeId() == QMetaType::QVariantMap) {
            QVariantMap quote = reply.toMap();
            const QString quotedFrom = trimmed(quote.value(MessageKey::from));
            if (trimmed(quote.value(MessageKey::id)) == id && (quotedFrom.isEmpty() || quotedFrom == from)) {
                quote.insert(MessageKey::text, newText);
                record.insert(MessageKey::replyTo, quote);
                rowChanged = true;
            }
        }
        return rowChanged;
    };
    bool changed = false;
    for (int i = 0; i < m_messages.size(); ++i) {
        if (edit(m_messages[i])) {
            changed = true;
            Q_EMIT messageUpdated(i);
        }
    }
    m_history.changeOlderPinned(id, [&](QVariantMap &record) {
        // The result of edit is ignored, since returning true keeps the record among the pinned
        // ones whether it changed or not.
        edit(record);
        return true;
    });
    // Every stored record it concerns, listed or not, in one write.
    m_history.changeStored(id, [&](QVariantMap &record) {
        // The answer keep leaves a stored record as it is.
        return edit(record) ? ChatStore::RecordChange::changed : ChatStore::RecordChange::keep;
    });
    if (changed)
        _stateChanged();
}

// Removes a message for both sides and clears the quotes of it, using the same author and quote
// rules as an edit. Encryption plays no part here, as no text is brought in.
void ChatScreenState::_handleMessageDeleted(const QVariantMap &data)
{
    const QString id = text(data, QStringLiteral("messageId"));
    const QString from = text(data, MessageKey::from);
    const QString to = text(data, MessageKey::to);
    if (me().isEmpty() || id.isEmpty() || !_isConversation(from, to))
        return;
    const QString replyId = m_replyingTo ? chat::messageId(*m_replyingTo) : QString();
    if (isShown()) {
        // Only the author deletes a message for everyone.
        auto isTarget = [&](const QVariantMap &record) {
            return chat::messageId(record) == id && asText(record.value(MessageKey::from)).trimmed() == from;
        };
        bool changed = false;
        bool replyTargetGone = false;
        // A reply being composed to this message is dropped too, or the next send would quote a
        // message that is gone.
        if (m_replyingTo && replyId == id && asText(m_replyingTo->value(MessageKey::from)).trimmed() == from)
            replyTargetGone = true;
        m_history.removeMessagesWhere(isTarget, &changed);
        // Runs after the removal, so the index sent with messageUpdated is the row's position in
        // the shortened list. Rows that quoted the message stay and lose just the quote.
        for (int i = 0; i < m_messages.size(); ++i) {
            QVariantMap &record = m_messages[i];
            const QVariant reply = record.value(MessageKey::replyTo);
            if (reply.typeId() != QMetaType::QVariantMap)
                continue;
            const QVariantMap quote = reply.toMap();
            const QString quotedFrom = trimmed(quote.value(MessageKey::from));
            if (trimmed(quote.value(MessageKey::id)) == id && (quotedFrom.isEmpty() || quotedFrom == from)) {
                record.remove(MessageKey::replyTo);
                changed = true;
                Q_EMIT messageUpdated(i);
            }
        }
        if (replyTargetGone) {
            m_replyingTo.reset();
            changed = true;
        }
        m_history.changeOlderPinned(id, [&](QVariantMap &record) {
            // False takes the deleted message itself out of the older pinned ones; a record that
            // stays gives up its quote.
            if (isTarget(record))
                return false;
            record.remove(MessageKey::replyTo);
            return true;
        });
        // Gone from the store wherever it lies there, and so are the quotes of it.
        m_history.changeStored(id, [&](QVariantMap &record) {
            // Three outcomes: the message itself is removed, a record quoting it is changed, and
            // the rest are kept.
            if (isTarget(record))
                return ChatStore::RecordChange::remove;
            const QVariant reply = record.value(MessageKey::replyTo);
            if (reply.typeId() != QMetaType::QVariantMap)
                return ChatStore::RecordChange::keep;
            const QVariantMap quote = reply.toMap();
            const QString quotedFrom = trimmed(quote.value(MessageKey::from));
            if (trimmed(quote.value(MessageKey::id)) != id || (!quotedFrom.isEmpty() && quotedFrom != from))
                return ChatStore::RecordChange::keep;
            record.remove(MessageKey::replyTo);
            return ChatStore::RecordChange::changed;
        });
        if (changed)
            _stateChanged();
    }
    // Confirms a deletion of my own; one made by the peer happens without a notice.
    if (from == me() && isShown())
        m_host.showSnackBar(SnackBarRequest::plain(QStringLiteral("Сообщение удалено без следов"), 1100));
}

// The frame carries two things: the message's reactions, which go to the row or the store, and a
// description of the latest change, which drives just the animation and the jump.
void ChatScreenState::_handleReactionUpdate(const QVariantMap &data)
{
    const QString id = text(data, QStringLiteral("messageId"));
    const QString from = text(data, MessageKey::from);
    const QString to = text(data, MessageKey::to);
    if (id.isEmpty() || !_isConversation(from, to))
        return;
    const QMap<QString, QString> reactions = chat::reactionsFromFrame(data);
    if (!isShown())
        return;
    const int index = indexOfMessage(id);
    // Leaving here also skips the animation and the jump, as there is no row to show them on.
    if (index < 0) {
        // Further back than the list reaches: changed where it is stored, with the turn's others.
        m_history.setUnlistedReactions(id, reactions);
        return;
    }
    const QString reaction = text(data, MessageKey::reaction);
    const bool added = isTrue(data.value(QStringLiteral("reactionAdded")));
    const QString changedBy = text(data, QStringLiteral("changedBy"));

    // A reaction the message holds already changes neither the row nor the store, and the record
    // stays shared with the list's copy.
    if (chat::setReactions(m_messages[index], reactions)) {
        Q_EMIT messageUpdated(index);
        _stateChanged();
        // However many reactions a turn brings, the conversation is written once at its end.
        m_history.storeChangedLater(id);
    }

    // Not tied to the row having changed: an added emoji still plays when the message already held
    // it.
    if (added && chat::isReactionEmoji(reaction)) {
        const QVariantMap record = m_messages.at(index);
        Q_EMIT reactionBurstRequested(reaction);
        if (!changedBy.isEmpty() && changedBy != me()) {
            // There is a single slot, so when several reactions arrive before a jump starts, the
            // last one decides the target.
            m_reactionJump = record;
            m_reactionJumpTurn.request();
        }
    }
}

void ChatScreenState::_jumpToReactedMessage()
{
    // One jump at a time: while one scrolls, newer reactions only choose where the next one goes.
    if (m_reactionJumping || m_reactionJump.isEmpty() || !isShown())
        return;
    // Taking the record also empties the slot, so anything found there after the jump must have
    // come in meanwhile.
    QVariantMap record = std::exchange(m_reactionJump, {});
    // A message the list let go meanwhile is not read back from the store for a reaction.
    if (indexOfMessage(chat::messageId(record)) < 0)
        return;
    detach(_runReactionJump(std::move(record)));
}

// Holds m_reactionJumping for the length of the scroll. The record is a parameter by value because
// the coroutine outlives its caller, and the guarded pointer covers a chat closed during the wait.
QCoro::Task<void> ChatScreenState::_runReactionJump(QVariantMap record)
{
    QPointer<ChatScreenState> self(this);
    m_reactionJumping = true;
    co_await m_shared.pins.jumpToMessage(std::move(record));
    if (!self)
        co_return;
    m_reactionJumping = false;
    // A reaction that arrived during the scroll was turned away by the flag, so its jump is
    // requested again now that the flag is down.
    if (!m_reactionJump.isEmpty())
        m_reactionJumpTurn.request();
}

// Pinning belongs to the conversation, so the frame is matched by its peer field and not by sender
// and recipient.
void ChatScreenState::_handlePinnedUpdate(const QVariantMap &data)
{
    const QString id = text(data, QStringLiteral("messageId"));
    if (text(data, QStringLiteral("peer")) != m_username || id.isEmpty() || !isShown())
        return;
    const bool pinned = isTrue(data.value(QStringLiteral("pinned")));
    const int index = indexOfMessage(id);
    if (index < 0) {
        // Further back than the list reaches: changed where it is stored, and the banner follows.
        m_history.setUnlistedPinned(id, pinned);
        return;
    }
    // An update that repeats the current state stops here, without a signal or a write to the
    // store.
    if (chat::isMessagePinned(m_messages.at(index)) == pinned)
        return;
    m_messages[index].insert(MessageKey::isPinned, pinned);
    Q_EMIT messageUpdated(index);
    _stateChanged();
    m_history.storeMessages({index});
}

// Clears the peer's side of the conversation from the list and then from the store, leaving my own
// messages. A listed record counts as the peer's unless its isMe is true.
void ChatScreenState::removePeerMessages()
{
    bool removed = false;
    m_history.removeMessagesWhere([](const QVariantMap &record) { return !isTrue(record.value(MessageKey::isMe)); },
                                  &removed);
    m_history.removeStoredPeerMessages();
}

}  // namespace quelto
