#pragma once

#include "platform/media/voice_recorder.h"
#include "screens/group_call/group_call_engine.h"
#include "services/media/media_transfer_service.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace quelto {

class Clock;
class FrameEnvelope;
class ScreenHost;
class ScreenWakeLock;
class SocketService;
struct CallRoles;

// The services the group call page works with. standard() gives the process-wide ones over an
// engine.
struct GroupCallScreenEnvironment {
    using Upload = std::function<QCoro::Task<VelmoraMediaUpload>(QString fileName, qint64 maxBytes, QString messageType,
                                                                 QString mimeType, QString path)>;

    SocketService &socket;
    GroupCallEngine &engine;
    ScreenWakeLock &wakeLock;
    const Clock &clock;
    // The media server: whether it is configured, and an unencrypted upload.
    std::function<bool()> mediaReady{};
    Upload upload{};
    VoiceRecorderFactory recorders{};
    // The stored Base64 avatar of a user.
    std::function<std::optional<QString>(const QString &)> storedAvatar{};
    // A one-to-one call from the participant card.
    std::function<QCoro::Task<void>(QString peer, bool video)> startPrivateCall{};
    // The pages the call page opens: a group's chat ({"id", "name"}) and a private chat.
    std::function<QWidget *(const QVariantMap &group)> groupChatPage{};
    std::function<QWidget *(const QString &peer)> privateChatPage{};
    // Where voice notes are recorded before they are sent.
    std::function<QString()> temporaryFolder{};

    static GroupCallScreenEnvironment standard(GroupCallEngine &engine);
};

// The state of the group call page: the open dialogs, the call chat with its composer, voice
// notes and attachments, and the participant card. Its sources are split by concern:
// group_call_lifecycle.cpp (start, end, back and leave, the join-mode, join-request and
// stage-invite dialogs), group_call_chat.cpp (history, live messages, sending, voice, media,
// pins, type-to-chat, avatars), group_call_controls.cpp (the chrome's sheets, the tile menu and
// moderation) and group_call_card.cpp (the card and the participants sheet).
class GroupCallScreenState : public QObject {
    Q_OBJECT
public:
    static constexpr int kVoiceLimitBytes = 20 * 1024 * 1024;
    static constexpr qint64 kImageLimitBytes = 100LL * 1024 * 1024;
    static constexpr qint64 kVideoLimitBytes = 1024LL * 1024 * 1024;
    static constexpr qint64 kFileLimitBytes = 512LL * 1024 * 1024;
    static constexpr int kShortestVoiceMs = 300;

    GroupCallScreenState(GroupCallScreenEnvironment environment, ScreenHost &host, QObject *parent = nullptr);
    ~GroupCallScreenState() override;

    GroupCallEngine &engine() const { return m_env.engine; }
    ScreenHost &host() const { return m_host; }
    bool isShown() const;

    // Fields.
    bool callSeen() const { return m_callSeen; }
    bool closing() const { return m_closing; }
    const QSet<QString> &openDialogKeys() const { return m_openDialogKeys; }
    bool emojiPanelOpen() const { return m_emojiPanelOpen; }
    bool chatEngaged() const { return m_chatEngaged; }
    bool recording() const { return m_recording; }
    const QList<QVariantMap> &callMessages() const { return m_callMessages; }
    const std::optional<QString> &callChatHistoryGroupId() const { return m_callChatHistoryGroupId; }
    const QString &cardUser() const { return m_cardUser; }
    const std::optional<QVariantMap> &cardCommunication() const { return m_cardCommunication; }
    const std::optional<QVariantMap> &cardProfile() const { return m_cardProfile; }

    // The composer's text and selection, which the page's field mirrors.
    const QString &composerText() const { return m_composerText; }
    int composerSelectionStart() const { return m_selectionStart; }
    int composerSelectionEnd() const { return m_selectionEnd; }
    void setComposer(const QString &text, int selectionStart, int selectionEnd);
    bool composerFocused() const { return m_composerFocused; }
    void setComposerFocused(bool focused) { m_composerFocused = focused; }

    // Whether a page lies beneath the call page in its stack; the page answers from its navigator.
    std::function<bool()> hasPageBeneath = [] { return false; };
    // Whether the call page is the top page now (type-to-chat takes keys only then).
    std::function<bool()> isTopPage = [] { return true; };

    void handleCallLifecycle();
    void handleJoinRequestMessage(const FrameEnvelope &frame);
    void closeDialogKey(const QString &key);
    // The system back action: never pops by itself.
    void requestBack();
    // The chrome's leave button.
    void leaveAction();
    QCoro::Task<bool> confirmLeave(bool isOwner);
    void leaveToGroupChat();
    QCoro::Task<void> chooseJoinMode();
    void setWakelock(bool on);
    void toggleEmojiPanel();
    void engageChat();
    void insertEmoji(const QString &emoji);

    void handleCallChatMessage(const FrameEnvelope &frame);
    void ensureCallChatHistory();
    // The keyboard router: true when the key went into the composer.
    bool handleWindowsTypeToCallChat(const QString &text, bool keyDown, bool autoRepeat, bool modifier,
                                      bool otherTextFieldFocused);
    void sendChatMessage();
    QCoro::Task<void> startVoiceRecording();
    QCoro::Task<void> finishVoiceRecording();
    QCoro::Task<void> pickCallImage();
    QCoro::Task<void> pickCallVideo();
    QCoro::Task<void> pickCallFile();
    QCoro::Task<bool> sendCallMediaFile(QString fileName, qint64 limit, QString messageType, QString mimeType,
                                         QString path, QString text);
    void pinCallMessage(const QVariantMap &message);
    QCoro::Task<void> showAttachmentChooser();
    QCoro::Task<void> showPinSheet(QVariantMap message);
    std::optional<QImage> callAvatarFor(const QString &user);

    // My roles in the current call, for the moderation rules.
    CallRoles roles() const;
    // The tile's menu at a point: "Показать крупно" features, the rest moderate.
    QCoro::Task<void> showTileMenu(GroupCallMember member, QPoint globalPosition);
    // The moderation sheet of a member I may moderate, in an active call.
    QCoro::Task<void> showModeration(GroupCallMember member);
    // Asks before "promote", then asks the engine to moderate.
    QCoro::Task<void> runModerationAction(GroupCallMember member, QString action);
    QCoro::Task<void> showActions();
    QCoro::Task<void> showLayoutSheet();
    // "Вернуться в эфир": a moderator on stage confirms the broadcast goes on; an owner or a
    // watching moderator comes back on stage.
    void returnToBroadcast();

    QCoro::Task<void> showCallUserCard(QString user);
    QCoro::Task<void> sendCommunicationRequest(QString user);
    void handleProfileMessage(const FrameEnvelope &frame);
    void handleCommunicationMessage(const FrameEnvelope &frame);
    QCoro::Task<void> showParticipants(QList<GroupCallMember> members);
    void respondToCommunicationRequest(bool accepted);

Q_SIGNALS:
    // Something the page shows changed: it rebuilds.
    void changed();
    // The composer should take the keyboard focus.
    void composerFocusRequested();
    void cardCommunicationChanged();
    void cardProfileChanged();

private:
    void _rebuild() { Q_EMIT changed(); }
    QString _callId() const { return m_env.engine.callId(); }
    VoiceRecorder &_recorder();
    void _snack(const QString &text, int durationMs = 4000);

    GroupCallScreenEnvironment m_env;
    ScreenHost &m_host;
    bool m_started = false;

    bool m_callSeen = false;
    bool m_closing = false;
    QSet<QString> m_openDialogKeys;
    bool m_emojiPanelOpen = false;
    bool m_chatEngaged = false;
    QString m_composerText;
    int m_selectionStart = -1;
    int m_selectionEnd = -1;
    bool m_composerFocused = false;
    bool m_recording = false;
    QList<QVariantMap> m_callMessages;

    std::unique_ptr<VoiceRecorder> m_recorder;
    std::optional<qint64> m_recordingStartedAt;  // microseconds
    std::optional<bool> m_micWasOnBeforeRecording;
    QHash<QString, std::optional<QImage>> m_avatarCache;
    std::optional<QString> m_callChatHistoryGroupId;
    // The history request was sent and its answer has not come yet.
    bool m_callChatHistoryWaiting = false;

    QString m_cardUser;
    std::optional<QVariantMap> m_cardCommunication;
    std::optional<QVariantMap> m_cardProfile;
};

}  // namespace quelto
