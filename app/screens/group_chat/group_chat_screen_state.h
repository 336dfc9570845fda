#pragma once

#include "base/once_per_turn.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "screens/conversation/attachments_state.h"
#include "screens/conversation/chat_composer_controller.h"
#include "screens/conversation/conversation_state.h"
#include "screens/conversation/media_view_state.h"
#include "screens/conversation/typing_announcer.h"
#include "screens/conversation/voice_note_controller_state.h"
#include "screens/group_chat/group_call_door_state.h"
#include "screens/group_chat/group_chat_environment.h"
#include "screens/group_chat/group_chat_policy.h"
#include "screens/conversation/conversation_controllers_state.h"
#include "screens/group_chat/group_chat_rules.h"
#include "screens/group_chat/group_search_state.h"
#include "services/connection/frame_envelope.h"

namespace quelto {

class ScreenHost;

// Intervals of the group page; tests shrink them.
struct GroupChatTimings {
    std::chrono::milliseconds typingExpiry{4000};
    std::chrono::milliseconds highlight{2200};
    std::chrono::milliseconds scrollToBottom{220};
    std::chrono::milliseconds jumpScroll{260};
    std::chrono::milliseconds jumpSettle{80};
    std::chrono::milliseconds jumpReveal{220};
    std::chrono::milliseconds typingStop{1600};
    // Between a sheet closing and the step it chose (a reaction picked: the reaction sent).
    std::chrono::milliseconds afterSheet{80};
    std::chrono::milliseconds afterPicker{60};
    // The maintenance page's countdown.
    std::chrono::milliseconds countdownTick{1000};
};

// The composer's main button, by the first state that holds.
enum class GroupMainButton { sending, stopRecording, send, record };

// The state of one open group conversation, without widgets: the group, the loaded history
// (oldest first; the server's echo is the only thing that changes it), paging, the other members'
// typing, pins kept on this device and the search over the loaded messages.
//
// The widgets call open() once the page is shown and destroy the state (or call dispose()) when it
// closes; they follow changed() for any field and the message signals to update the list model
// row by row.
class GroupChatScreenState : public ConversationState {
    Q_OBJECT
public:
    using Timings = GroupChatTimings;

    static constexpr int kPageSize = 60;
    static constexpr double kPagingDistance = 180;
    // The messages the list keeps after new ones arrived (it follows them to the bottom): the
    // oldest beyond these go and come again from the server as the list scrolls up, so a burst
    // leaves as many listed as a few pages.
    static constexpr qsizetype kNewestWindow = 1000;

    GroupChatScreenState(QVariantMap group, GroupChatEnvironment environment, ScreenHost &host, Timings timings = {},
                         QObject *parent = nullptr);
    ~GroupChatScreenState() override;

    // The opening steps (once).
    void open();
    // The closing steps (once; the destructor runs them when they have not run).
    void dispose();

    // The list widget, for paging and jumps; may be null. Not owned.
    void setViewport(GroupMessageViewport *viewport) { m_viewport = viewport; }
    GroupMessageViewport *viewport() const { return m_viewport; }

    // --- fields and derived values ---------------------------------------------------------------
    const QVariantMap &group() const { return m_group; }
    QString groupId() const;
    QString groupName() const;
    QStringList members() const;
    // Whether the signed-in user created the group (the add-members button shows).
    bool canAddMembers() const;
    // The signed-in user, read afresh (empty when none).
    QString me() const;
    int indexOfMessage(const QString &id) const;
    bool loading() const { return m_loading; }
    bool loadingOlder() const { return m_loadingOlder; }
    bool hasMore() const { return m_hasMore; }
    bool sending() const { return m_sending; }
    void setSending(bool sending);
    const std::optional<QVariantMap> &replyToMessage() const { return m_replyToMessage; }
    void setReplyToMessage(std::optional<QVariantMap> message);
    const QSet<QString> &typingUsers() const { return m_typingUsers; }
    bool typingTimerActive(const QString &user) const;
    const QStringList &pinnedMessageIds() const { return m_shared.policy.pinnedIds(); }
    // The search over the loaded messages.
    GroupSearch &search() { return m_search; }
    const GroupSearch &search() const { return m_search; }

    // --- pure helpers over the state's zone and clock --------------------------------------------
    QDateTime messageDateTime(const QVariantMap &message) const;
    QString formatDate(const QDateTime &time) const;
    QString formatTime(const QVariant &value) const;
    bool needsDateSeparator(int index) const;

    // --- frames and paging -----------------------------------------------------------------------
    void handleMessage(const FrameEnvelope &frame);
    // The list reports every change of its position.
    void handleHistoryScroll();
    void scrollToBottom(bool animated = true);

    // --- typing ----------------------------------------------------------------------------------
    void setGroupUserTyping(const QString &user, bool isTyping);
    QString groupSubtitleText(int memberCount) const;
    QString subtitleText() const { return groupSubtitleText(int(members().size())); }

    // --- pins and the jump, editing and forwarding, saving, copying, reactions and deletion for
    // everyone: the shared controllers as this group's policy configures them.
    PinController &pins() { return m_shared.pins; }
    ForwardController &forwarding() { return m_shared.forwarding; }
    MessageActionsController &actions() { return m_shared.actions; }

    // --- composer, media send and voice ----------------------------------------------------------
    // The composer's text and selection; the widgets mirror it.
    ChatComposerController &messageController() { return m_messageController; }
    bool hasText() const { return m_hasText; }
    // Recording and playing voice notes.
    VoiceNoteController &voice() { return m_voice; }
    const VoiceNoteController &voice() const { return m_voice; }
    // The own typing as the other members see it.
    const TypingAnnouncer &typing() const { return *m_typing; }
    GroupMainButton mainButton() const;
    QString mainButtonTooltip() const;
    // Presses the main button: stop and send, send the text or start a recording.
    void pressMainButton();
    // Enter in the composer (without modifiers).
    void onComposerEnter();

    void startReply(const QVariantMap &message);
    void cancelReply();
    // {"id", "from", "text"} of the pending reply when all three are non-empty.
    std::optional<QVariantMap> replySnapshot() const;
    void handleGroupTextChanged(const QString &text);
    // Sends the composer's text (needs a connection; the list shows it when the server echoes it).
    void sendMessage();
    // Inserts at the selection's base (the end without one), caret after it.
    void insertEmoji(const QString &emoji);
    // Uploads one local file unencrypted and sends it as a group media message; true once sent.
    QCoro::Task<bool> sendGroupMediaFile(QString fileName, qint64 maxBytes, QString messageType, QString mimeType,
                                          QString path, QString text, std::optional<qint64> voiceDurationMs = {});

    // --- attachments -----------------------------------------------------------------------------
    // The attachment sheet, its pickers and saving into the downloads folder.
    AttachmentController &attachments() { return m_attachments; }

    // The bubbles' pictures and videos: picture sources and prefetches, the inline players
    // (kept under "group_video_" + the message's id while it is listed) and the picture viewer.
    MediaViewController &media() { return m_media; }
    const MediaViewController &media() const { return m_media; }

    // --- message actions -------------------------------------------------------------------------
    QCoro::Task<void> showMessageActions(QVariantMap message);

    // --- the group's call and the maintenance gate -----------------------------------------------
    GroupChatCallDoor &callDoor() { return *m_callDoor; }
    const GroupChatCallDoor &callDoor() const { return *m_callDoor; }

    // --- members ---------------------------------------------------------------------------------
    // Takes over the group an add-members page returned.
    void adoptGroup(const QVariantMap &group);

Q_SIGNALS:
    // The image viewer should open over the page with these bytes (or the address).
    void imageViewerRequested(const QVariantMap &message);
    // A message's media body took another size (its video got ready or failed): lay its row out again.
    void mediaResized(const QString &messageId);

private:
    friend class GroupChatScreenStateTestAccess;
    friend class GroupChatPolicy;

    void _handleHistoryPage(const QVariantMap &data);
    void _handleGroupMessage(const QVariantMap &data);
    void _handleEdited(const QVariantMap &data);
    void _handleDeleted(const QVariantMap &data);
    void _handleReactionUpdate(const QVariantMap &data);
    void _handleGroupError(const QVariantMap &data);
    bool _matches(const QVariant &value) const;
    // Puts the record at its place by time (after equal times, or before them for `beforeEqual`)
    // and reports the row; returns its index.
    int _insertByTime(QVariantMap record, bool beforeEqual);
    // Adds the records of a page of history that are not listed yet, in time order, as one change;
    // `times` holds each record's time (as messageDateTime gives it, in ms). Returns the records
    // it added.
    QList<QVariantMap> _insertPage(QList<QVariantMap> page, const QList<qint64> &times);
    // Whether a listed message has `id`, through a set of the listed ids counted again whenever the
    // list changed other than by _insertByTime.
    bool _isListed(const QString &id) const;
    // What a received message leaves to do once per turn of the event loop, however many came:
    // search matches, picture fetches and the scroll to the newest.
    void _afterReceivedMessages();
    void _keepNewestWindow();
    void _removeAt(int index);
    void _afterNextFrame(std::function<void()> step);
    // How voice notes record, send and play in this group.
    VoiceNoteServices _voiceServices();
    VoiceNotePolicy _voicePolicy();
    // Runs `step` after `delay` when the page is still shown.
    void _afterDelay(std::chrono::milliseconds delay, std::function<void()> step);
    AttachmentPolicy _attachmentPolicy();

    QVariantMap m_group;
    GroupChatEnvironment m_env;
    Timings m_timings;
    AttachmentController m_attachments{m_host, _attachmentPolicy()};
    // Pins and the jump, forwarding and the shared message actions (after m_timings, which they use).
    ConversationControllers<GroupChatPolicy> m_shared{*this, m_host, m_timings.highlight};
    GroupMessageViewport *m_viewport = nullptr;

    QList<qint64> m_times;  // messageDateTime of each entry of m_messages, in milliseconds
    // Reads the times of m_times in the zone the page opened with (as its bubbles show them), each
    // hour's offset worked out once for the whole history rather than once a message.
    chat::MessageTimeReader m_timeReader{QTimeZone::systemTimeZone()};
    mutable QSet<QString> m_listedIds;
    mutable qsizetype m_listedCount = -1;  // the list's length the set was counted for; -1: count again
    OncePerTurn *m_receivedTurn = nullptr;
    std::optional<QVariantMap> m_replyToMessage;
    bool m_loading = true;
    bool m_sending = false;
    bool m_loadingOlder = false;
    bool m_hasMore = true;
    QSet<QString> m_typingUsers;
    // When each typing member's indicator goes out (steady milliseconds); one sweep timer takes
    // out every expired one at once, however many members type.
    QHash<QString, qint64> m_typingUntil;
    QTimer m_typingSweep;
    void _sweepTyping();
    GroupSearch m_search;

    ChatComposerController m_messageController;
    bool m_hasText = false;
    TypingAnnouncer *m_typing = nullptr;  // a child
    VoiceNoteController m_voice{*this, m_host, _voiceServices(), _voicePolicy()};
    GroupChatCallDoor *m_callDoor = nullptr;  // a child
    MediaViewController m_media;
};

}  // namespace quelto
