#pragma once

#include "screens/conversation/forward_controller_state.h"
#include "screens/conversation/message_actions_state.h"
#include "screens/conversation/pin_controller_state.h"

namespace quelto {

class ChatScreenState;

// What the private chat decides for the shared controllers.
//
// Pins live in the message records (and the store's pinned entries) and are sent to the peer; a
// jump may first load older records of the conversation. Edits need the connection and never
// travel while the chat encrypts; copies carry the comment the forward sheet asks for. Reactions
// change the record here at once and go to the peer; the saved copy names the peer.
class PrivateChatPolicy final : public PinPolicy, public ForwardPolicy, public MessageActionsPolicy {
public:
    explicit PrivateChatPolicy(ChatScreenState &state) : m_state(state) {}

    QString me() const override;
    QString messageType(const QVariantMap &message) const override;

    // --- pins and the jump
    QString messageId(const QVariantMap &message) const override;
    bool mayToggle(const QVariantMap &) const override { return true; }
    bool isPinned(const QVariantMap &message) const override;
    int pinnedCount() const override;
    bool makeRoom() override;
    void setPinned(const QVariantMap &message, bool pinned) override;
    QList<QVariantMap> pinnedMessages(int limit) const override;
    bool pinNoticeMarked() const override { return true; }
    bool prepareJump(const QString &id) override;
    QCoro::Task<bool> scrollToMessage(QString id) override;
    bool onlyLatestJumpEndsHighlight() const override { return true; }

    // --- editing and forwarding
    bool canEdit(const QVariantMap &message) const override;
    bool readyToEdit() override;
    InputRequest editRequest(const QString &oldText) const override;
    void sendEdit(const QVariantMap &message, const QString &text) override;
    QString forwardPreviewText(const QVariantMap &message) const override;
    QStringList forwardCandidates(const QString &user) const override;
    QString noCandidatesText() const override { return QStringLiteral("Нет других чатов для пересылки"); }
    QString forwardOrigin(const QVariantMap &message, const QString &user) const override;
    SheetRequest forwardSheet(const QStringList &candidates, const QString &origin, const QString &preview) const override;
    ForwardChoice readForwardChoice(const QVariant &answer) const override;
    bool isAttachmentType(const QString &type) const override;
    conversation::ForwardServices forwardServices() const override;
    conversation::DescribeForwardAttachment describeAttachment(const QString &type) const override;
    void setForwarding(bool busy) override;
    QString forwardFailureLog() const override { return QStringLiteral("💬 Forwarding failed: "); }
    SnackBarRequest forwardFailure(const QString &text) const override { return SnackBarRequest::plain(text); }
    std::optional<SnackBarRequest> nothingForwarded() const override { return std::nullopt; }

    // --- saving, copying, reactions and
    // deleting for everyone
    SavedMessagesService &savedMessages() const override;
    QString savedOrigin() const override;
    QString saveFailureLog() const override { return QStringLiteral("💬 Saving a message failed: "); }
    SnackBarRequest savedNotice(bool saved) const override;
    bool copiesEmptyText() const override { return false; }
    std::optional<SnackBarRequest> copiedNotice() const override
    {
        return SnackBarRequest::plain(QStringLiteral("Сообщение скопировано"), 1000);
    }
    void sendReaction(const QVariantMap &message, const QString &emoji) override;
    QString currentReaction(const QVariantMap &message, const QString &user) const override;
    SheetRequest reactionPicker(const QString &current) const override;
    void reactionPicked(const QVariantMap &message, const QString &emoji) override;
    bool mayDeleteForEveryone(const QVariantMap &message) const override;
    QCoro::Task<bool> confirmDeleteForEveryone() override;
    void deleteForEveryone(const QVariantMap &message) override;

private:
    ChatScreenState &m_state;
};

}  // namespace quelto
