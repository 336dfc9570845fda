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

#include "base/once_per_turn.h"
#include "screens/conversation/chat_composer_controller.h"
#include "screens/chat/chat_environment.h"
#include "screens/chat/chat_message_menu.h"
#include "screens/chat/private_chat_policy.h"
#include "screens/conversation/conversation_controllers_state.h"
#include "screens/chat/private_inline_video.h"
#include "screens/chat/chat_tool_sheets.h"
#include "screens/conversation/chat_messages.h"
#include "screens/conversation/conversation_state.h"
#include "services/connection/frame_envelope.h"
#include "services/trust/velmora_shield_service.h"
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

// What a voice bubble's player shows for one message.
struct VoicePlayerView {
    bool active = false;   // the message is the one loaded in the player
    bool playing = false;  // loaded and playing
    qint64 positionMs = 0;
    qint64 durationMs = 0;  // the shown length
    double progress = 0;    // 0..1
    QString timeText;       // "0:03 / 0:10"
    QString rateText;       // "1x", "1.5x", "2.0x"
    quint32 seed = 0;       // the waveform's pattern
};

// The sources of a picture or video message: its local file, else its embedded bytes, and its
// server address.
struct PrivateMediaSources {
    std::optional<QString> localPath;
    QByteArray bytes;
    std::optional<QString> remoteUrl;
    bool hasAny() const { return localPath || !bytes.isEmpty() || remoteUrl; }
};

// A picture as its bubble can show it now.
struct PrivatePicture {
    enum class Status { ready, loading, failed, unavailable } status = Status::unavailable;
    QString path;      // a local file, when there is one
    QByteArray bytes;  // else the embedded bytes
};

// The widgets of the media views, built on the widget side (the state builds none): the
// full-screen picture and the full-screen video page.
struct ChatMediaPages {
    std::function<PageRequest(QVariantMap record, std::function<void()> onDownload)> imageViewer;
    std::function<PageRequest(std::shared_ptr<PrivateVideoSession> session, QString title, std::function<void()> onDownload)>
        videoPage;
};

// The newest incoming message with text, when the shield assesses it as suspicious: the
// assessment and a key of that message ("id", "timestamp", "time" and the text, joined by "|").
struct ShieldFinding {
    ShieldAssessment assessment;
    QString key;
    friend bool operator==(const ShieldFinding &, const ShieldFinding &) = default;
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

// A reply of the assistant or ChatGPT still awaited: it completes with a value or an error text.
template<typename T>
struct ChatPendingReply {
    struct Outcome {
        std::optional<T> value;
        QString error;
    };
    Completion<Outcome> completion;
};

// The state of one open private conversation, without widgets: the fields of the chat, the
// opening and closing steps, the stored conversation (normalised, sorted, merged with the call
// log, saved), every server frame of the peer, typing, read receipts, the scroll-to-latest
// counter, the jump to a message, reactions and deletion on this device. Its messages() hold the
// call-log rows too; a reload of them, like loading, resets the list.
//
// The widgets call open() once the page is shown and destroy the state (or call dispose()) when it
// closes. They render the fields through the accessors and follow the signals: changed() for any
// field, and the message signals to update a list model row by row.
//
// Its code is split by concern: chat_screen_lifecycle.cpp (opening, closing, loading, saving,
// inserting, statuses), chat_screen_events.cpp (server frames), chat_screen_typing.cpp (typing,
// receipts, type-to-chat, scrolling), chat_screen_reactions.cpp (reactions, deletion
// for me), chat_screen_assistant.cpp (assistant and ChatGPT requests, auto-reply settings) and
// chat_screen_composer.cpp (sending, the reply target, drafts).
class ChatScreenState : public ConversationState {
    Q_OBJECT
public:
    using Timings = ChatScreenTimings;

    // The auto-reply settings as the state holds them.
    struct AutoReply {
        static inline const QString defaultGoal =
            QStringLiteral("Поддерживать полезный, уважительный диалог и помогать прийти к нужному результату.");
        static inline const QString defaultPrompt = QStringLiteral(
            "Отвечай коротко, естественно и дружелюбно. Отвечай на языке собеседника. Не добавляй пояснений от себя.");
        static inline const QString defaultBoundaries = QStringLiteral(
            "Не дави, не угрожай, не обманывай и не манипулируй. Уважай отказ и просьбу прекратить общение.");

        bool enabled = false;
        bool loading = true;
        QString goal = defaultGoal;
        QString prompt = defaultPrompt;
        QString context;
        QString boundaries = defaultBoundaries;
        QString mode = QStringLiteral("auto");
        qint64 idleSeconds = 60;
        qint64 delaySeconds = 5;
    };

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

    // --- fields -----------------------------------------------------------------------------
    const QString &username() const { return m_username; }
    // The signed-in user, read afresh (empty when none).
    QString me() const;
    const QString &draftKey() const { return m_draftKey; }
    ChatComposerController &composerController() { return m_composerController; }
    bool showComposerEmoji() const { return m_showComposerEmoji; }
    // The index of the first message with that id (chat::messageId), or -1.
    int indexOfMessage(const QString &id) const;
    const std::optional<QVariantMap> &replyingTo() const { return m_replyingTo; }
    const std::optional<QString> &backgroundPath() const { return m_backgroundPath; }
    double backgroundOpacity() const { return m_backgroundOpacity; }
    // The colour of message texts chosen in the settings; invalid while it is the default (the
    // theme's text colour then).
    QColor messageTextColor() const { return m_messageTextColor; }
    const std::optional<QString> &contactAvatar() const { return m_contactAvatar; }
    bool contactOnline() const { return m_contactOnline; }
    // Whether the server told the peer's presence since the connection last came up.
    bool contactPresenceKnown() const { return m_contactPresenceKnown; }
    const std::optional<QDateTime> &contactLastSeen() const { return m_contactLastSeen; }
    bool contactTyping() const { return m_contactTyping; }
    bool isTyping() const { return m_isTyping; }
    bool isSendingMedia() const { return m_isSendingMedia; }
    bool voiceStartRequested() const { return m_voiceStartRequested; }
    bool isStartingRecording() const { return m_isStartingRecording; }
    bool isRecording() const { return m_isRecording; }
    bool recordingLocked() const { return m_recordingLocked; }
    std::chrono::milliseconds recordingDuration() const { return m_recordingDuration; }
    const std::optional<QPointF> &voiceDragOrigin() const { return m_voiceDragOrigin; }
    const std::optional<QString> &recordingPath() const { return m_recordingPath; }
    const std::optional<QString> &playingVoiceId() const { return m_playingVoiceId; }
    std::chrono::milliseconds voicePosition() const { return m_voicePosition; }
    std::chrono::milliseconds voiceDuration() const { return m_voiceDuration; }
    double voicePlaybackRate() const { return m_voicePlaybackRate; }
    bool isVoicePlaying() const { return m_isVoicePlaying; }
    const std::optional<QString> &hoveredMessageId() const { return m_hoveredMessageId; }
    bool avatarHovered() const { return m_avatarHovered; }
    bool showScrollToLatest() const { return m_showScrollToLatest; }
    bool scrollToLatestHovered() const { return m_scrollToLatestHovered; }
    int unseenIncomingCount() const { return m_unseenIncomingCount; }
    const AutoReply &autoReply() const { return m_autoReply; }
    bool autoReplyEnabled() const { return m_autoReply.enabled; }
    bool autoReplyLoading() const { return m_autoReply.loading; }
    const std::optional<QString> &dismissedShieldMessageId() const { return m_dismissedShieldMessageId; }
    bool contactTrusted() const { return m_contactTrusted; }
    bool contactBlocked() const { return m_contactBlocked; }
    bool contactReported() const { return m_contactReported; }
    bool chatE2eeActive() const { return m_chatE2eeActive; }
    bool e2eeVerified() const { return m_e2eeVerified; }
    bool e2eeKeyChanged() const { return m_e2eeKeyChanged; }
    bool e2eeKeyChangeWarned() const { return m_e2eeKeyChangeWarned; }
    bool e2eeActionInProgress() const { return m_e2eeActionInProgress; }
    // Whether the timers run (for the widgets and tests).
    bool typingStopTimerActive() const { return m_typingStopTimer.isActive(); }
    bool contactTypingTimerActive() const { return m_contactTypingTimer.isActive(); }
    int pendingChatGptRequestCount() const { return int(m_chatGptRequests.size()); }
    int pendingAssistantRequestCount() const { return int(m_assistantRequests.size()); }

    // The in-memory drafts of this run of the application, by draft key.
    static QHash<QString, QString> &_drafts();

    // Small writers the widgets use for pointer and panel state; each is one state change.
    void setShowComposerEmoji(bool show);
    void setHoveredMessageId(const std::optional<QString> &id);
    // Clears the hovered id only when it still holds `id` (the pointer left that bubble).
    void clearHoveredMessageId(const QString &id);
    void setAvatarHovered(bool hovered);
    void setScrollToLatestHovered(bool hovered);
    void setDismissedShieldMessageId(const std::optional<QString> &key);
    // Calls (chat_screen_calls.cpp): the header's audio and video buttons, and a tapped call row,
    // which calls back with that entry's video flag. Notices instead when the connection is down
    // or a call already runs.
    void _startPrivateCall(bool video);
    // The header's pulse button: invites the peer, or shows and answers the pulse with them.
    QCoro::Task<void> _showPulseSheet();
    void _callBack(const QVariantMap &callRow);
    // Writers for the encryption fields and for sending media.
    void setE2eeState(bool verified, bool keyChanged, bool keyChangeWarned);
    void setE2eeActionInProgress(bool busy);
    void setChatE2eeActive(bool active);
    void setIsSendingMedia(bool sending);
    // The width the screen is laid out at (the action menu's width follows it).
    void setLayoutWidth(int width) { m_layoutWidth = width; }
    int layoutWidth() const { return m_layoutWidth; }
    // The player glue reports the voice player's events here (one state change each).
    void onVoicePlayerPosition(std::chrono::milliseconds position);
    void onVoicePlayerDuration(std::chrono::milliseconds duration);
    void onVoicePlayerPlaying(bool playing);
    void onVoicePlayerCompleted();

    // --- conversation (chat_screen_lifecycle.cpp) -------------------------------------------
    // Loads the newest page of the stored conversation (further back while its oldest page still
    // holds incoming messages not marked read) and the pinned records the banner needs; older
    // records are loaded as the list scrolls up (loadOlderMessages).
    void _loadMessages();
    // Stores the listed records at these indices where they are stored (call-log rows are never
    // stored): the store changes those records only, never the whole conversation.
    void _storeMessages(const QList<int> &indices);
    // Stored records older than those listed, not loaded yet.
    qsizetype olderStoredCount() const { return m_olderStored; }
    // Loads up to `count` stored records older than those listed (fewer where they are already
    // listed); the number added. One list change.
    int loadOlderMessages(qsizetype count = kPageSize);
    // Loads the older records down to the stored message with this id; whether it is listed then.
    bool _loadMessagesUpTo(const QString &id);
    // Records read from the store at a time.
    static constexpr qsizetype kPageSize = 200;
    static void _normalizeReactionUsers(QVariantMap &record);
    static QMap<QString, QString> _getMessageReactions(const QVariantMap &record) { return chat::messageReactions(record); }
    static QString _getMessageId(const QVariantMap &record) { return chat::messageId(record); }
    void _sortMessagesChronologically();
    QList<QVariantMap> _callHistoryMessages(const QString &me) const;
    void _refreshCallHistory();
    // False when it was already shown (or the screen is closed).
    bool _addMessageIfNotExists(QVariantMap record);
    void _updateMessageStatus(const QString &id, const QString &status);
    static int _messageStatusRank(const QString &status) { return chat::statusRank(status); }
    static bool _isMessagePinned(const QVariantMap &record);
    void _clearUnread();
    void _loadContactAvatar();
    QCoro::Task<void> _loadBackgroundSettings();
    QString _chatText(const QString &key, const QList<std::pair<QString, QString>> &params = {}) const;

    // --- server frames (chat_screen_events.cpp) ---------------------------------------------
    void _handleMessage(const FrameEnvelope &frame);

    // --- trust and encryption notices (chat_screen_events.cpp) -------------------------------
    void _loadTrustState();
    void _applyRemoteTrustState(const QVariantMap &data);
    void _showE2eeNotice(const QString &text);

    // --- typing, receipts, scrolling (chat_screen_typing.cpp) --------------------------------
    void _handleTextChanged(const QString &text);
    void _stopTyping();
    void _setContactTyping(bool isTyping);
    void _markIncomingMessagesRead();
    // True when the key press was taken into the composer.
    bool _handleWindowsTypeToPrivateChat(const ChatKeyPress &key);
    // The list reports its offset on every scroll change.
    void _handleMessageScroll(double offset);
    void _scrollToLatestMessage();
    // The scroll-to-latest button's tooltip and badge text ("" without a badge).
    QString scrollToLatestTooltip() const;
    QString scrollToLatestBadge() const;

    // --- pins and the jump, editing and forwarding, saving, copying, reactions and deletion for
    // everyone: the shared controllers as this chat's policy configures them.
    PinController &pins() { return m_shared.pins; }
    ForwardController &forwarding() { return m_shared.forwarding; }
    MessageActionsController &actions() { return m_shared.actions; }

    // --- reactions and deletion for me (chat_screen_reactions.cpp) ---------------------------
    QCoro::Task<void> _deleteMessageForMe(QVariantMap record);
    chat::ReactionRow reactionRow(const QVariantMap &record) const;

    // --- message menus (chat_screen_actions.cpp) ---------------------------------------------
    QList<ChatMessageMenuEntry> messageMenu(const QVariantMap &record, ChatMessageMenu menu) const;
    QCoro::Task<void> _showDesktopMessageContextMenu(QVariantMap record, QPoint globalPosition);
    QCoro::Task<void> _showMessageActionMenu(QVariantMap record);
    // Runs the menu entry's action with the record at once.
    void _runMessageAction(const QString &value, const QVariantMap &record);
    // The translation and ChatGPT sheets of a message (chat_screen_tools.cpp). Neither opens for an
    // encrypted message: its text must not leave the device in the clear.
    QCoro::Task<void> _translateMessage(QVariantMap record);
    QCoro::Task<void> _showChatGptSheet(QVariantMap record);
    // The action menu's width on a screen of this width.
    static int actionMenuWidth(int screenWidth);

    // --- encryption and trust panels (chat_screen_security.cpp) -------------------------------
    QCoro::Task<void> _openTrustActions(ShieldAssessment assessment);
    // The assessment of the header menu and the blocked banner.
    ShieldAssessment manageAssessment() const;
    QCoro::Task<void> _showTrustExplanation(bool firstTime = false);
    QCoro::Task<void> _toggleChatE2ee();
    QCoro::Task<void> _showIncomingE2eeInvite(QString peer);
    QCoro::Task<void> _refreshE2eeVerification();
    QCoro::Task<void> _showE2eeKeyChangedWarning();
    QCoro::Task<void> _showE2eeSafetyNumber();
    // The header menu's entries this screen builds ("e2ee", "e2ee_verify", "trust"), and running one.
    QList<PopupMenuItem> securityMenuItems() const;
    // The shield finding of these messages (oldest first): only the newest incoming message with
    // text counts, older ones are never looked at (chat_screen_header.cpp).
    static std::optional<ShieldFinding> _latestShieldFinding(const QList<QVariantMap> &messages);
    // The finding the shield banner shows: none once the user closed the banner for that message.
    std::optional<ShieldFinding> shownShieldFinding() const;
    // The whole header menu: those, then "ai" and "auto" (chat_screen_tools.cpp).
    QList<PopupMenuItem> headerMenuItems() const;
    void _runHeaderMenuEntry(const QString &value);
    // The header's overflow menu at a global position.
    QCoro::Task<void> _showHeaderMenu(QPoint globalPosition);

    // --- composer (chat_screen_composer.cpp) --------------------------------------------------
    void _sendMessage();
    void _startReply(const QVariantMap &record);
    void _cancelReply();
    void _focusMessageComposer();

    // --- assistant, ChatGPT, auto-reply (chat_screen_assistant.cpp) --------------------------
    // The answer text; throws QueltoError with the failure's text.
    QCoro::Task<QString> _requestChatGpt(QString action, QString text);
    QString _velmoraAiRequestId(const QString &tag) const;
    // The answer's data map; `send` sends the request. Throws QueltoError with the failure's text.
    QCoro::Task<QVariantMap> _waitForVelmoraAiRequest(QString requestId, std::function<void()> send);
    // Writes the settings the auto-reply sheet saved.
    void applyAutoReplySettings(const AutoReply &settings);

    // --- voice notes (chat_screen_voice.cpp) --------------------------------------------------
    // The record button: a tap and a long press both start a recording that runs until send or
    // cancel (moving or releasing the long press does nothing).
    void _handleVoiceLongPressStart();
    QCoro::Task<void> _startLockedVoiceRecording();
    QCoro::Task<void> _startVoiceRecording();
    QCoro::Task<void> _finishVoiceRecording(bool send);
    static QString _formatVoiceDuration(std::chrono::milliseconds duration);
    static qint64 _voiceDurationMs(const QVariantMap &record);
    void _cycleVoicePlaybackRate(const QVariantMap &record);
    static QString _privateBasename(const QString &path);
    QCoro::Task<void> _toggleVoicePlayback(QVariantMap record);
    QCoro::Task<void> _seekVoiceMessage(QVariantMap record, double fraction);
    // A local, playable file of the voice note; throws QueltoError "Голосовое сообщение недоступно".
    QCoro::Task<QString> _voiceCachePath(QVariantMap record);
    VoicePlayerView voicePlayerView(const QVariantMap &record) const;
    // The waveform's seed: FNV-1a of the id's UTF-8 bytes, the same in every run.
    static quint32 voiceWaveformSeed(const QString &id);
    // Bar `index` (0..35) of a voice bubble's waveform, 7..31 px.
    static int voiceBarHeight(quint32 seed, int index);
    static constexpr int kVoiceBars = 36;
    static QString voiceRateLabel(double rate);
    // The folder recordings go to (created user-only when missing).
    QString voiceFolder() const;
    // The screen's recorder and player once made (tests).
    VoiceRecorder *audioRecorder() const { return m_audioRecorder.get(); }
    AudioPlayer *voicePlayer() const { return m_voicePlayer.get(); }

    static constexpr std::chrono::milliseconds kMinVoiceDuration{650};
    static constexpr std::chrono::milliseconds kMaxVoiceDuration{300'000};
    static constexpr qint64 kVoiceMaxBytes = 20LL * 1024 * 1024;

    // --- attachments and media views (chat_screen_media.cpp) ----------------------------------
    static constexpr qint64 kImageMaxBytes = 20LL * 1024 * 1024;
    static constexpr qint64 kVideoMaxBytes = 1024LL * 1024 * 1024;
    static constexpr qint64 kFileMaxBytes = 512LL * 1024 * 1024;
    QCoro::Task<void> _showPrivateAttachmentMenu();
    QCoro::Task<void> _pickPrivateImage();
    QCoro::Task<void> _pickPrivateVideo();
    QCoro::Task<void> _pickPrivateFile();
    QCoro::Task<void> _sendPrivateMediaFile(QString name, qint64 maxBytes, QString messageType, QString mimeType,
                                            QString path, QString caption);
    QString _privateSafeFileName(const QString &name) const;
    static QString _privateMimeFromName(const QString &name, const QString &fallback);
    static QString _privateAttachmentName(const QVariantMap &record);
    static QString _privateHumanSize(const QVariant &fileSize);
    void _privateMediaSnack(const QString &text);
    QCoro::Task<void> _openPrivateImage(QVariantMap record);
    QCoro::Task<void> _savePrivateAttachment(QVariantMap record);
    PrivateMediaSources privateMediaSources(const QVariantMap &record) const;
    // The picture of an image message; an encrypted one without a local copy is fetched and
    // decrypted through the media cache (loading until then), never read from its address.
    PrivatePicture privatePicture(const QVariantMap &record);
    // The video state of a video message, made on first use and kept while the message is listed.
    InlinePrivateVideoState *inlineVideo(const QVariantMap &record);
    QCoro::Task<void> _openVideoFullScreen(QString messageId);
    void setMediaPages(ChatMediaPages pages) { m_mediaPages = std::move(pages); }
    // --- the tool sheets (chat_screen_tools.cpp) ----------------------------------------------
    QCoro::Task<QString> _requestTranslation(QString targetCode, QString text);
    QCoro::Task<void> _showVelmoraAiSheet();
    // The thread, oldest first ({"role", "text"}); throws QueltoError with the failure's text.
    QCoro::Task<QList<QVariantMap>> _getVelmoraAiHistory();
    QCoro::Task<QString> _requestVelmoraAi(QString question);
    QCoro::Task<void> _clearVelmoraAi();
    QCoro::Task<void> _showAutoReplySettings();
    // The sheet's starting values: the page's, with the built-in Russian defaults shown as the
    // default texts of the user's language.
    AutoReplySheetValues _autoReplySheetValues() const;
    // Saving and switching off; false (after the red notice) when the frame could not be sent,
    // and the page state then stays as it was.
    bool _saveAutoReplySettings(const AutoReplySheetValues &values);
    bool _switchOffAutoReply(const AutoReplySheetValues &values);
    // The sheets while they are open (null otherwise), for the widgets around them and tests.
    ChatGptSheetModel *chatGptSheet() const { return m_chatGptSheet; }
    AssistantSheetModel *assistantSheet() const { return m_assistantSheet; }
    TranslationSheetModel *translationSheet() const { return m_translationSheet; }
    AutoReplySheetModel *autoReplySheet() const { return m_autoReplySheet; }

Q_SIGNALS:
    // A newly added reaction: the full-window burst with this emoji.
    void reactionBurstRequested(const QString &emoji);
    // A message was handed to a tool of the chat ("translate" or "chatgpt").
    void messageToolRequested(const QString &tool, const QVariantMap &record);

private:
    friend class ChatScreenStateTestAccess;
    friend class PrivateChatPolicy;

    void _removeMessagesWhere(const std::function<bool(const QVariantMap &)> &predicate, bool *changed);
    int _insertSorted(QVariantMap record);
    // Whether a listed record is the same message (chat::sameMessage), found through the index of
    // listed ids rather than a pass over the conversation.
    bool _isListed(const QVariantMap &record) const;
    // The listed records changed other than by _insertSorted: the index is built again when asked.
    void _forgetListedIds() { m_listedCount = -1; }
    // A stored record as the chat shows it (pinned by the entries, reactions, own, status).
    void _normalizeStored(QVariantMap &record, const QString &user) const;
    // Whether a listed record is an incoming message this device has not marked read.
    bool _isUnreadIncoming(const QVariantMap &record, const QString &user) const;
    // Applies `change` to the stored records that name `id` (its own, a quote); for records that
    // are not listed, whose change the list cannot store. The number changed or removed.
    int _changeStored(const QString &id, const std::function<ChatStore::RecordChange(QVariantMap &)> &change);
    // The loaded pinned records that are not listed change with `change` (false: removed).
    void _changeOlderPinned(const QString &id, const std::function<bool(QVariantMap &)> &change);
    // The message `id` where the list does not reach changes with `change`: the pinned copy
    // loaded from further back and its own stored record.
    void _changeUnlisted(const QString &id, const std::function<void(QVariantMap &)> &change);
    // Loads older records when the list is scrolled near its oldest listed one.
    void _loadOlderWhenNearTop();
    // Appends the received records that wait for the end of the turn to the store.
    void _storeReceived();
    void _handleIncomingMessage(const QVariantMap &data);
    void _handleMessageSent(const QVariantMap &data);
    void _handleOutboxEvent(const QString &type, const QVariantMap &data);
    void _handleMessageEdited(const QVariantMap &data);
    void _handleMessageDeleted(const QVariantMap &data);
    void _handleReactionUpdate(const QVariantMap &data);
    void _handlePinnedUpdate(const QVariantMap &data);
    void _handleE2eeInviteResponse(const QVariantMap &data);
    void _removePeerMessages();
    // Removes the peer's messages from the store (and the pinned ones not listed).
    void _removeStoredPeerMessages();
    // Runs `step` after `delay` unless the state is gone (and, with `whileShown`, not shown).
    void _runLater(std::chrono::milliseconds delay, bool whileShown, std::function<void()> step);
    void _handleAutoReplySettings(const QVariantMap &data);
    void _handleAutoReplyFrame(const QString &type, const QVariantMap &data);
    bool _handleAssistantFrame(const QString &type, const QVariantMap &data);
    bool _isConversation(const QString &from, const QString &to) const;
    void _failPendingRequests(const QString &reason);
    QString _nowIso() const;
    void _startRecordingTicker();
    // Closing the screen: a running recording is stopped and its file deleted, the player stops.
    void _releaseVoice();
    void _resetRecordingState();
    AudioPlayer &_ensureVoicePlayer();
    void _pruneInlineVideos();
    QCoro::Task<void> _fetchPicture(QString key, QVariantMap record);
    QCoro::Task<void> _pick(FilePickRequest::Kind kind);
    static QCoro::Task<QString> _chatGptStep(QPointer<ChatScreenState> self, QString action, QString text);
    static QCoro::Task<QString> _translationStep(QPointer<ChatScreenState> self, QString code, QString text);
    static QCoro::Task<QString> _askStep(QPointer<ChatScreenState> self, QString question);
    static QCoro::Task<void> _clearStep(QPointer<ChatScreenState> self);

    QString m_username;
    ChatEnvironment m_env;
    Timings m_timings;
    // Pins and the jump, forwarding and the shared message actions (after m_timings, which they use).
    ConversationControllers<PrivateChatPolicy> m_shared{*this, m_host, m_timings.highlight};
    ChatMessageViewport *m_viewport = nullptr;
    QMetaObject::Connection m_languageConnection;
    QMetaObject::Connection m_callLogConnection;

    QString m_draftKey;
    ChatComposerController m_composerController;
    bool m_showComposerEmoji = false;
    std::optional<QVariantMap> m_replyingTo;
    std::optional<QString> m_backgroundPath;
    double m_backgroundOpacity = 0.35;
    QColor m_messageTextColor;
    std::optional<QString> m_contactAvatar;
    bool m_contactOnline = false;
    bool m_contactPresenceKnown = false;
    std::optional<QDateTime> m_contactLastSeen;
    bool m_contactTyping = false;
    bool m_isTyping = false;
    bool m_isSendingMedia = false;
    bool m_voiceStartRequested = false;
    bool m_isStartingRecording = false;
    bool m_isRecording = false;
    bool m_recordingLocked = false;
    std::chrono::milliseconds m_recordingDuration{0};
    std::optional<QPointF> m_voiceDragOrigin;
    std::optional<QString> m_recordingPath;
    std::optional<QString> m_playingVoiceId;
    std::chrono::milliseconds m_voicePosition{0};
    std::chrono::milliseconds m_voiceDuration{0};
    double m_voicePlaybackRate = 1.0;
    bool m_isVoicePlaying = false;
    std::optional<QString> m_hoveredMessageId;
    bool m_avatarHovered = false;
    bool m_showScrollToLatest = false;
    bool m_scrollToLatestHovered = false;
    int m_unseenIncomingCount = 0;
    // The trimmed ids of the listed records with how often each occurs, how many records have
    // none, and the length of the list they were counted for (-1: count again).
    mutable QHash<QString, int> m_listedIds;
    mutable int m_idlessListed = 0;
    mutable qsizetype m_listedCount = -1;
    // The stored records before the listed ones (not loaded), and those of them the pinned banner
    // shows (oldest first), with the ids the pinned entries name.
    qsizetype m_olderStored = 0;
    QList<QVariantMap> m_olderPinned;
    QSet<QString> m_pinnedEntryIds;
    OncePerTurn *m_olderTurn = nullptr;
    // Records added at the end of the conversation in this turn, not stored yet.
    QList<QVariantMap> m_unstored;
    OncePerTurn *m_storeTurn = nullptr;
    QHash<QString, ChatPendingReply<QString>> m_chatGptRequests;
    QHash<QString, ChatPendingReply<QVariantMap>> m_assistantRequests;
    AutoReply m_autoReply;
    std::optional<QString> m_dismissedShieldMessageId;
    bool m_contactTrusted = false;
    bool m_contactBlocked = false;
    bool m_contactReported = false;
    bool m_chatE2eeActive = false;
    bool m_e2eeVerified = false;
    bool m_e2eeKeyChanged = false;
    bool m_e2eeKeyChangeWarned = false;
    bool m_e2eeActionInProgress = false;
    QTimer m_typingStopTimer;
    QTimer m_contactTypingTimer;
    QTimer m_recordingTimer;
    // Shared with a pending start, which must be able to undo itself after the screen is gone.
    std::shared_ptr<VoiceRecorder> m_audioRecorder;
    std::shared_ptr<AudioPlayer> m_voicePlayer;  // shared with a load under way
    // Counts voice loads: a load finishing after a later one began does not play.
    quint64 m_voiceLoadGeneration = 0;
    ChatMediaPages m_mediaPages;
    // Encrypted pictures fetched into the cache, by message id: the cached record, or none while
    // loading; failures are remembered apart.
    QHash<QString, std::optional<QVariantMap>> m_fetchedPictures;
    QSet<QString> m_failedPictures;
    QHash<QString, std::shared_ptr<InlinePrivateVideoState>> m_inlineVideos;
    QPointer<ChatGptSheetModel> m_chatGptSheet;
    QPointer<AssistantSheetModel> m_assistantSheet;
    QPointer<TranslationSheetModel> m_translationSheet;
    QPointer<AutoReplySheetModel> m_autoReplySheet;
    int m_layoutWidth = 1000;
};

}  // namespace quelto
