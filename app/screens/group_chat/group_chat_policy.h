#pragma once

#include <QStringList>

#include "screens/conversation/forward_controller_state.h"
#include "screens/conversation/message_bubble.h"
#include "screens/conversation/message_actions_state.h"
#include "screens/conversation/pin_controller_state.h"

namespace quelto {

class GroupChatScreenState;

// What the group chat decides for the shared controllers.
//
// Pins are kept on this device only, as the group's list of pinned ids in the preferences; the
// server knows nothing of them. Copies are forwarded without a comment, labelled with the group;
// edits, reactions and deletions go to the group through the server and change the list when it
// answers. The saved copy names the group.
class GroupChatPolicy final : public PinPolicy, public ForwardPolicy, public MessageActionsPolicy {
public:
    static inline const QString kPinsKeyPrefix = QStringLiteral("velmora_group_pins_");

    explicit GroupChatPolicy(GroupChatScreenState &state) : m_state(state) {}

    // How the group's bubbles look in the shared painter.
    static BubbleLook bubbleLook();

    QString me() const override;
    QString messageType(const QVariantMap &message) const override;

    // --- the pins kept on this device
    const QStringList &pinnedIds() const { return m_pinnedIds; }
    // The preferences key of the group's pins.
    QString pinsPrefsKey() const;
    // Reads the stored pins (once the page opens) and writes them back.
    void loadPinnedIds();
    void savePinnedIds();
    // The message is gone: so is its pin (stored with the next save).
    void forgetPin(const QString &id) { m_pinnedIds.removeAll(id); }
    // Keeps the first of each id, trimmed, up to the limit.
    void setPinnedIds(const QStringList &ids);

    // --- pins and the jump
    QString messageId(const QVariantMap &message) const override;
    bool mayToggle(const QVariantMap &message) const override;
    bool isPinned(const QVariantMap &message) const override;
    int pinnedCount() const override { return int(m_pinnedIds.size()); }
    bool makeRoom() override;
    void setPinned(const QVariantMap &message, bool pinned) override;
    QList<QVariantMap> pinnedMessages(int limit) const override;
    bool pinNoticeMarked() const override { return false; }
    bool prepareJump(const QString &id) override;
    QCoro::Task<bool> scrollToMessage(QString id) override;
    bool onlyLatestJumpEndsHighlight() const override { return false; }

    // --- editing and forwarding
    bool canEdit(const QVariantMap &message) const override;
    bool readyToEdit() override { return true; }
    InputRequest editRequest(const QString &oldText) const override;
    void sendEdit(const QVariantMap &message, const QString &text) override;
    QString forwardPreviewText(const QVariantMap &message) const override;
    QStringList forwardCandidates(const QString &user) const override;
    QString noCandidatesText() const override { return QStringLiteral("Нет доступных чатов для пересылки"); }
    QString forwardOrigin(const QVariantMap &message, const QString &user) const override;
    SheetRequest forwardSheet(const QStringList &candidates, const QString &origin, const QString &preview) const override;
    ForwardChoice readForwardChoice(const QVariant &answer) const override;
    bool isAttachmentType(const QString &) const override { return true; }
    conversation::ForwardServices forwardServices() const override;
    conversation::DescribeForwardAttachment describeAttachment(const QString &type) const override;
    void setForwarding(bool busy) override;
    QString forwardFailureLog() const override { return QStringLiteral("↪️ Group forward failed: "); }
    SnackBarRequest forwardFailure(const QString &text) const override { return SnackBarRequest::error(text); }
    std::optional<SnackBarRequest> nothingForwarded() const override;

    // --- saving, copying, reactions and deleting for everyone
    SavedMessagesService &savedMessages() const override;
    QString savedOrigin() const override;
    QString saveFailureLog() const override { return QStringLiteral("🔖 Group save failed: "); }
    SnackBarRequest savedNotice(bool saved) const override;
    bool copiesEmptyText() const override { return true; }
    std::optional<SnackBarRequest> copiedNotice() const override { return std::nullopt; }
    void sendReaction(const QVariantMap &message, const QString &emoji) override;
    QString currentReaction(const QVariantMap &message, const QString &user) const override;
    SheetRequest reactionPicker(const QString &current) const override;
    void reactionPicked(const QVariantMap &message, const QString &emoji) override;
    bool mayDeleteForEveryone(const QVariantMap &message) const override;
    QCoro::Task<bool> confirmDeleteForEveryone() override;
    void deleteForEveryone(const QVariantMap &message) override;

private:
    GroupChatScreenState &m_state;
    QStringList m_pinnedIds;
};

}  // namespace quelto
