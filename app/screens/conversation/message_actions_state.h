#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <optional>

#include "ui/requests.h"
#include "ui/snack_bar.h"

namespace quelto {

class ConversationState;
class SavedMessagesService;
class ScreenHost;

// What a kind of conversation decides about the small message actions: the saved copy's type
// and origin, the notices, how a reaction is sent and the picker's emojis.
class MessageActionsPolicy {
public:
    virtual ~MessageActionsPolicy() = default;

    // The signed-in user (empty when none).
    virtual QString me() const = 0;
    virtual QString messageType(const QVariantMap &message) const = 0;

    // --- saving on this device
    virtual SavedMessagesService &savedMessages() const = 0;
    // Where the saved copy says it comes from.
    virtual QString savedOrigin() const = 0;
    virtual QString saveFailureLog() const = 0;
    virtual SnackBarRequest savedNotice(bool saved) const = 0;

    // --- copying
    // Whether a message without text still replaces the clipboard.
    virtual bool copiesEmptyText() const = 0;
    virtual std::optional<SnackBarRequest> copiedNotice() const = 0;

    // --- reactions
    virtual void sendReaction(const QVariantMap &message, const QString &emoji) = 0;
    // The user's current reaction on the message (empty: none).
    virtual QString currentReaction(const QVariantMap &message, const QString &user) const = 0;
    virtual SheetRequest reactionPicker(const QString &current) const = 0;
    // The picker closed with an emoji: sends it once the picker is gone.
    virtual void reactionPicked(const QVariantMap &message, const QString &emoji) = 0;

    // --- deleting one's own message for everyone
    virtual bool mayDeleteForEveryone(const QVariantMap &message) const = 0;
    // Asks the user; true once confirmed.
    virtual QCoro::Task<bool> confirmDeleteForEveryone() = 0;
    // Asks the server; the list loses the message when its deletion arrives.
    virtual void deleteForEveryone(const QVariantMap &message) = 0;
};

// The message actions both kinds of conversation share: saving on this device, copying the
// text, reacting, the reaction picker and deleting one's own message for everyone.
class MessageActionsController {
public:
    MessageActionsController(MessageActionsPolicy &policy, ConversationState &owner, ScreenHost &host);
    MessageActionsController(const MessageActionsController &) = delete;
    MessageActionsController &operator=(const MessageActionsController &) = delete;

    QCoro::Task<void> saveToSaved(QVariantMap message);
    void copyMessageText(const QVariantMap &message);
    void sendReaction(const QVariantMap &message, const QString &emoji) { m_policy.sendReaction(message, emoji); }
    QCoro::Task<void> showReactionPicker(QVariantMap message);
    // Only the author's own message, after the user confirmed.
    QCoro::Task<void> deleteMessageForEveryone(QVariantMap message);

private:
    MessageActionsPolicy &m_policy;
    ConversationState &m_owner;
    ScreenHost &m_host;
};

}  // namespace quelto
