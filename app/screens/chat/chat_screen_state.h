#pragma once

#include <QCoro/QCoroTask>
#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <optional>

#include "base/detach.h"
#include "base/once_per_turn.h"
#include "screens/conversation/chat_composer_controller.h"
#include "screens/chat/chat_environment.h"
#include "screens/chat/chat_message_menu.h"
#include "screens/chat/chat_assistant_controller.h"
#include "screens/chat/private_chat_policy.h"
#include "screens/chat/private_history.h"
#include "screens/chat/private_list_indicators.h"
#include "screens/chat/private_message_menus.h"
#include "screens/chat/private_peer_view.h"
#include "screens/conversation/conversation_controllers_state.h"
#include "screens/conversation/chat_messages.h"
#include "screens/conversation/conversation_state.h"
#include "screens/conversation/attachments_state.h"
#include "screens/conversation/media_view_state.h"
#include "screens/conversation/typing_announcer.h"
#include "screens/conversation/voice_note_controller_state.h"
#include "services/connection/frame_envelope.h"
#include "screens/chat/chat_security_controller.h"
#include "ui/completion.h"
#include "ui/requests.h"

namespace quelto {

class ScreenHost;

// Intervals of the private chat; tests shrink them.
struct ChatScreenTimings {
    std::chrono::milliseconds typingIdle{1400};
    std::chrono::milliseconds contactTypingExpiry{4000};
    std::chrono::milliseconds highlight{2200};
    std::chrono::milliseconds chatGptTimeout{50'000};
    std::chrono::milliseconds assistantTimeout{65'000};
    // The jump to a message.
    std::chrono::milliseconds jumpWait{35};
    std::chrono::milliseconds jumpFirstScroll{360};
    std::chrono::milliseconds jumpStepScroll{150};
    std::chrono::milliseconds jumpRevealInLoop{320};
    std::chrono::milliseconds jumpRevealAfterLoop{260};
    std::chrono::milliseconds scrollToLatest{280};
    // After a message menu closes, before its action runs.
    std::chrono::milliseconds menuAction{80};
    std::chrono::milliseconds menuAssistantAction{320};  // translation and ChatGPT
    std::chrono::milliseconds reactionPickerAction{60};
    // The recording counter's step: each tick counts 250 ms of recording, however long it took.
    std::chrono::milliseconds voiceTick{250};
    // After the attachment sheet closes, before its picker opens.
    std::chrono::milliseconds attachmentAction{80};
};

// A key press offered to the type-to-chat handler (the widgets translate their key event).
struct ChatKeyPress {
    QString text;              // the characters the key produces
    bool isRepeat = false;
    bool control = false;
    bool alt = false;
    bool meta = false;
    bool composerHasFocus = false;
    bool editableTextHasFocus = false;  // another text field has the focus
};

// The state of one open private conversation, without widgets: the fields of the chat, the
// opening and closing steps, every server frame of the peer, typing, read receipts, the jump to a
// message and reactions. The stored conversation (loaded a page at a time, normalised, sorted,
// merged with the call log, saved) is history(); the hovered bubble and the scroll-to-latest
// button are indicators(); the peer's avatar, presence and typing with the chat's background are
// peer(); the message menus and the deletion on this device are menus(). Its messages() hold the
// call-log rows too; a reload of them, like loading, resets the list.
//
// The widgets call open() once the page is shown and destroy the state (or call dispose()) when it
// closes. They render the fields through the accessors and follow the signals: changed() for any
// field, and the message signals to update a list model row by row.
//
// Its code is split by concern: chat_screen_lifecycle.cpp (opening, closing, the chat's own
// fields), private_history.cpp (loading, saving, inserting, statuses), chat_screen_events.cpp
// (server frames), chat_screen_typing.cpp (typing, receipts, type-to-chat, scrolling),
// chat_screen_reactions.cpp (reactions), chat_screen_header.cpp (the header
// menu) and chat_screen_composer.cpp (sending, the reply target, drafts). The tools (assistant())
// and the encryption and trust (security()) are controllers of their own; the state hands them
// their frames and their changed() is its own.
class ChatScreenState : public ConversationState {
    Q_OBJECT
public:
    using Timings = ChatScreenTimings;

    ChatScreenState(QString username, ChatEnvironment environment, ScreenHost &host, Timings timings = {},
                    QObject *parent = nullptr);
    ~ChatScreenState() override;

    // The opening steps (once). The page calls it when it is shown.
    void open();
    // The closing steps (once; the destructor runs them when they have not run).
    void dispose();
    bool isOpen() const { return m_opened && !m_disposed; }

    // The list widget, for scrolling and jumps; may be null. Not owned.
    void setViewport(ChatMessageViewport *viewport) { m_viewport = viewport; }
    ChatMessageViewport *viewport() const { return m_viewport; }

    // --- fields ----------------------------------------------------------------------------------
    const QString &username() const { return m_username; }
    // The signed-in user, read afresh (empty when none).
    QString me() const;
    const QString &draftKey() const { return m_draftKey; }
    ChatComposerController &composerController() { return m_composerController; }
    bool showComposerEmoji() const { return m_showComposerEmoji; }
    // The index of the newest listed message with that id (chat::messageId), or -1: one hash
    // look-up, however long the conversation.
    int indexOfMessage(const QString &id) const;
    const std::optional<QVariantMap> &replyingTo() const { return m_replyingTo; }
    // The peer's avatar, presence and typing; the chat's background and message text colour.
    PrivatePeerView &peer() { return m_peer; }
    const PrivatePeerView &peer() const { return m_peer; }
    // The own typing as the peer sees it.
    const TypingAnnouncer &typing() const { return *m_typing; }
    bool isSendingMedia() const { return m_isSendingMedia; }
    // Recording and playing voice notes (chat_screen_voice.cpp says how they work here).
    VoiceNoteController &voice() { return m_voice; }
    const VoiceNoteController &voice() const { return m_voice; }
    // The hovered bubble and avatar, and the scroll-to-latest button with its count.
    PrivateListIndicators &indicators() { return m_indicators; }
    const PrivateListIndicators &indicators() const { return m_indicators; }
    // The assistant, ChatGPT, translation and auto-reply tools; the encryption, trust and shield.
    ChatAssistantController &assistant() { return m_assistant; }
    const ChatAssistantController &assistant() const { return m_assistant; }
    ChatSecurityController &security() { return m_security; }
    const ChatSecurityController &security() const { return m_security; }

    // The in-memory drafts of this run of the application, by draft key.
    static QHash<QString, QString> &drafts();

    // Small writers the widgets use for panel state; each is one state change.
    void setShowComposerEmoji(bool show);
    // Calls (chat_screen_calls.cpp): the header's audio and video buttons, and a tapped call row,
    // which calls back with that entry's video flag. Notices instead when the connection is down
    // or a call already runs.
    void startPrivateCall(bool video);
    // The header's pulse button: invites the peer, or shows and answers the pulse with them.
    QCoro::Task<void> showPulseSheet();
    void callBack(const QVariantMap &callRow);
    // The writer for sending media.
    void setIsSendingMedia(bool sending);
    // The width the screen is laid out at (the action menu's width follows it).
    void setLayoutWidth(int width) { m_layoutWidth = width; }
    int layoutWidth() const { return m_layoutWidth; }

    // --- conversation (private_history.cpp, chat_screen_lifecycle.cpp) ---------------------------
    // The stored conversation: loading it a page at a time with the call-log rows, inserting,
    // statuses, storing, and the records the list does not reach.
    PrivateHistory &history() { return m_history; }
    const PrivateHistory &history() const { return m_history; }
    void clearUnread();
    QString chatText(const QString &key, const QList<std::pair<QString, QString>> &params = {}) const;

    // --- server frames (chat_screen_events.cpp) --------------------------------------------------
    void handleMessage(const FrameEnvelope &frame);

    // Removes the peer's messages from the list and the store (blocking the peer).
    void removePeerMessages();

    // --- typing, receipts, scrolling (chat_screen_typing.cpp) ------------------------------------
    void handleTextChanged(const QString &text);
    void markIncomingMessagesRead();
    // True when the key press was taken into the composer.
    bool handleWindowsTypeToPrivateChat(const ChatKeyPress &key);
    // The list reports its offset on every scroll change.
    void handleMessageScroll(double offset);
    void scrollToLatestMessage();

    // --- pins and the jump, editing and forwarding, saving, copying, reactions and deletion for
    // everyone: the shared controllers as this chat's policy configures them.
    PinController &pins() { return m_shared.pins; }
    ForwardController &forwarding() { return m_shared.forwarding; }
    MessageActionsController &actions() { return m_shared.actions; }

    // --- the message menus, their actions, deletion for me and the reaction row
    PrivateMessageMenus &menus() { return m_menus; }
    const PrivateMessageMenus &menus() const { return m_menus; }

    // --- the header menu (chat_screen_header.cpp) ------------------------------------------------
    // The security controller's entries, then "ai" and "auto" of the assistant; running one.
    QList<PopupMenuItem> headerMenuItems() const;
    void runHeaderMenuEntry(const QString &value);
    // The header's overflow menu at a global position.
    QCoro::Task<void> showHeaderMenu(QPoint globalPosition);

    // --- composer (chat_screen_composer.cpp) -----------------------------------------------------
    void sendMessage();
    void startReply(const QVariantMap &record);
    void cancelReply();
    void focusMessageComposer();

    // --- attachments (chat_screen_attachments.cpp) -----------------------------------------------
    // The attachment sheet, its pickers and saving to Downloads.
    AttachmentController &attachments() { return m_attachments; }
    QCoro::Task<void> sendPrivateMediaFile(QString name, qint64 maxBytes, QString messageType, QString mimeType,
                                            QString path, QString caption);
    // --- media views (chat_screen_media.cpp) -----------------------------------------------------
    void privateMediaSnack(const QString &text);
    // The bubbles' pictures and videos: their sources, fetched pictures, inline players and the
    // full-screen pages.
    MediaViewController &media() { return m_media; }
    const MediaViewController &media() const { return m_media; }

Q_SIGNALS:
    // A newly added reaction: the full-window burst with this emoji.
    void reactionBurstRequested(const QString &emoji);
    // A message was handed to a tool of the chat ("translate" or "chatgpt").
    void messageToolRequested(const QString &tool, const QVariantMap &record);

private:
    friend class ChatScreenStateTestAccess;
    friend class PrivateChatPolicy;
    friend class PrivateMessageMenus;  // deleting the reply target with its message

    void _handleIncomingMessage(const QVariantMap &data);
    void _handleMessageSent(const QVariantMap &data);
    void _handleOutboxEvent(const QString &type, const QVariantMap &data);
    void _handleMessageEdited(const QVariantMap &data);
    void _handleMessageDeleted(const QVariantMap &data);
    void _handleReactionUpdate(const QVariantMap &data);
    void _handlePinnedUpdate(const QVariantMap &data);
    bool _isConversation(const QString &from, const QString &to) const;
    QString _nowIso() const;
    // How voice notes record, send and play in this chat, and the send of a finished one
    // (chat_screen_voice.cpp).
    VoiceNoteServices _voiceServices();
    VoiceNotePolicy _voicePolicy();
    QCoro::Task<bool> _sendVoiceNote(QString path, qint64 durationMs);
    AttachmentPolicy _attachmentPolicy();

    QString m_username;
    ChatEnvironment m_env;
    Timings m_timings;
    // The stored conversation (after m_env and m_username, which it takes).
    PrivateHistory m_history{*this, m_messages, m_env.store, m_env.callLog, m_username};
    // The message the peer's latest reaction names: the list jumps to it at the end of the turn,
    // however many reactions came, or when the jump under way ends. A jump goes only to a listed
    // message, and no older page is read while it scrolls, so that reactions never page through
    // the history.
    QVariantMap m_reactionJump;
    bool m_reactionJumping = false;
    void _jumpToReactedMessage();
    QCoro::Task<void> _runReactionJump(QVariantMap record);
    OncePerTurn m_reactionJumpTurn{[this] { _jumpToReactedMessage(); }};
    AttachmentController m_attachments{m_host, _attachmentPolicy()};
    // Pins and the jump, forwarding and the shared message actions (after m_timings, which they use).
    ConversationControllers<PrivateChatPolicy> m_shared{*this, m_host, m_timings.highlight};
    PrivatePeerView m_peer{*this, m_env, m_username, m_timings.contactTypingExpiry};
    PrivateMessageMenus m_menus{*this, m_host, m_timings};
    ChatMessageViewport *m_viewport = nullptr;
    // The rows by id for indexOfMessage: each row's id as indexed and the newest row of each id,
    // built again when asked after rows came (other than at the end), went or changed their id.
    void _followRowsForIndex();
    mutable QStringList m_indexedIds;
    mutable QHash<QString, int> m_rowOfId;
    mutable bool m_rowIndexCurrent = false;
    QMetaObject::Connection m_languageConnection;
    QMetaObject::Connection m_callLogConnection;

    QString m_draftKey;
    ChatComposerController m_composerController;
    bool m_showComposerEmoji = false;
    std::optional<QVariantMap> m_replyingTo;
    bool m_isSendingMedia = false;
    VoiceNoteController m_voice{*this, m_host, _voiceServices(), _voicePolicy()};
    PrivateListIndicators m_indicators{[this] { _stateChanged(); }};
    ChatAssistantController m_assistant;
    ChatSecurityController m_security;
    TypingAnnouncer *m_typing = nullptr;  // a child
    MediaViewController m_media;
    int m_layoutWidth = 1000;
};

}  // namespace quelto
