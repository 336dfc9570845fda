#pragma once

#include "base/async_lock.h"
#include "base/pending_reply.h"
#include "services/connection/connection_phase.h"
#include "services/connection/frame_envelope.h"
#include "services/connection/frame_queue.h"
#include "services/connection/message_record.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace quelto {

class AppVisibility;
class Clock;
class E2eeSettingsService;
class MediaTransferService;
class NotificationService;
class SocketChannel;
class SignalSessions;
class SocketLocalStore;
class SocketTransport;

// A frame handler: receives every decoded server frame and every local event.
using MessageHandler = std::function<void(const FrameEnvelope &frame)>;

// Identifies one registration, so that registering the same handler twice is recognised (a
// std::function cannot be compared). For a member function it is the object and the method.
struct HandlerKey {
    const void *owner = nullptr;
    QByteArray tag;

    friend bool operator==(const HandlerKey &, const HandlerKey &) = default;

    template <class T>
    static HandlerKey forMethod(const T *owner, void (T::*method)(const FrameEnvelope &))
    {
        QByteArray tag(sizeof(method), Qt::Uninitialized);
        std::memcpy(tag.data(), &method, sizeof(method));
        return HandlerKey{owner, tag};
    }
};

// Arguments of request methods whose text arguments are easy to swap are named fields.
struct ChatGptRequest {
    QString action{};
    QString requestId{};
    QString text{};
};

struct AutoReplySettings {
    QString peer{};
    bool enabled = false;
    QString mode{};
    qint64 idleSeconds = 0;
    QString goal{};
    QString prompt{};
    QString context{};
    QString boundaries{};
    qint64 delaySeconds = 0;
};

struct GroupMessagesQuery {
    int limit = 60;  // bounded to 20 … 100
    QString before{};
    QString callId{};
};

struct GroupMessageOptions {
    QString callId{};
    std::optional<QVariantMap> replyTo{};
};

// The reply and forwarding fields of an outgoing private message. "replyTo" is sent only when
// its "id", "from" and "text" are all non-empty after trimming; the two texts only when non-empty.
struct MessageSendOptions {
    std::optional<QVariantMap> replyTo{};
    QString forwardedFrom{};
    QString forwardComment{};
};

// An uploaded image, video or file sent as a private message (see VelmoraMediaUpload).
struct OutgoingMedia {
    QString mediaId{};
    QString fileName{};
    qint64 fileSize = 0;
    QString mimeType{};
    QString messageType{};  // "image", "video" or "file"
    QString text{};         // the caption; "📎 Вложение" when blank
    std::optional<QVariantMap> e2eeMedia{};
};

// An uploaded voice recording sent as a private message.
struct OutgoingVoice {
    qint64 durationMs = 0;
    QString mediaId{};
    QString fileName{};
    qint64 fileSize = 0;
    QString mimeType{};
    std::optional<QVariantMap> e2eeMedia{};
};

struct GroupMediaMessage {
    QString mediaId{};
    QString fileName{};
    qint64 fileSize = 0;
    QString mimeType{};
    QString messageType{};  // "image", "video", "file" or "voice"
    QString text{};         // the caption; "📎 Вложение" when blank
    QString callId{};
    std::optional<qint64> voiceDurationMs{};
    std::optional<QVariantMap> replyTo{};
};

// The one connection of the application to the messaging server: connecting, signing in and
// registering, the connection phase, the keep-alive ping, the reconnection after a loss, sign-out,
// the registry of frame handlers and the dispatch of every frame to them, the raw send, and one
// small method per request type. Everything runs on the UI thread; nothing of it is persisted.
class SocketService : public QObject {
    Q_OBJECT
public:
    struct Timings {
        std::chrono::milliseconds ping{20'000};
        std::chrono::milliseconds reconnect{5'000};
        // How long closing a replaced or signed-out connection may take before it is cut.
        std::chrono::milliseconds closeWait{3'000};
        // How long a key bundle publication or a peer's bundle request waits for the server.
        std::chrono::milliseconds e2eeReply{10'000};
        // How long a received message that nothing stored (a blocked sender's, one no screen
        // keeps) waits before it is acknowledged all the same.
        std::chrono::milliseconds unstoredReceiptWait{2'000};
        // How far past this device's clock a message's time may lie and still be taken as its
        // sender wrote it (a sender far east writes its own local time, up to a day ahead).
        std::chrono::hours messageTimeAhead{48};
        // How long one turn of the event loop hands received frames to the handlers before input
        // and painting get their turn (the rest waits, in order, for the next turns).
        std::chrono::microseconds frameTurn{8'000};
        // How long the connection must stay quiet after a burst of frames before the memory the
        // burst freed is handed back to the system.
        std::chrono::milliseconds quietAfterBurst{500};
        // Messages from one sender that cannot be decrypted, each no further than this from the
        // one before, are counted in one bubble instead of one bubble each.
        std::chrono::milliseconds undecryptableBurst{60'000};
    };

    struct Dependencies {
        SocketTransport &transport;
        E2eeSettingsService &e2eeSettings;
        SocketLocalStore &localStore;
        const Clock &clock;
        Timings timings;
        // Left unset, the process-wide instances are used (looked up on first use).
        AppVisibility *visibility = nullptr;
        NotificationService *notifications = nullptr;
        MediaTransferService *mediaTransfer = nullptr;
        SignalSessions *signal = nullptr;
    };

    explicit SocketService(Dependencies dependencies, QObject *parent = nullptr);
    ~SocketService() override;

    // The process-wide service, created on first use and never destroyed.
    static SocketService &instance();

    // --- Connection ---------------------------------------------------------------------------

    // Opens the WebSocket to `address` (the handshake is not awaited). True when a channel was
    // opened or is already open to that address. Overlapping calls run one after the other.
    QCoro::Task<bool> connect(QString address);
    // Sends "login" and keeps the credentials in memory for the automatic re-login.
    void login(const QString &userName, const QString &password);
    // Sends "register" {"username": trimmed, "password": as given}; no checks, no state change.
    void registerUser(const QString &userName, const QString &password);
    // Sign-out: no reconnection until the next connect or login.
    QCoro::Task<void> disconnect();

    // --- Handlers -----------------------------------------------------------------------------

    // Appends the handler unless one with an equal key is registered; handlers are called in
    // registration order.
    void addMessageHandler(const HandlerKey &key, MessageHandler handler);
    // Removes the handler with an equal key; nothing when there is none.
    void removeMessageHandler(const HandlerKey &key);

    // A member function of an object. For a QObject the handler is skipped (and forgotten) once
    // the object is gone.
    template <class T>
    void addMessageHandler(T *owner, void (T::*method)(const FrameEnvelope &))
    {
        if constexpr (std::is_base_of_v<QObject, T>) {
            QPointer<T> guard(owner);
            _addHandler(HandlerKey::forMethod<T>(owner, method),
                        [guard, method](const FrameEnvelope &frame) {
                            if (guard)
                                (guard.data()->*method)(frame);
                        },
                        owner);
        } else {
            _addHandler(HandlerKey::forMethod<T>(owner, method),
                        [owner, method](const FrameEnvelope &frame) { (owner->*method)(frame); }, nullptr);
        }
    }
    template <class T>
    void removeMessageHandler(T *owner, void (T::*method)(const FrameEnvelope &))
    {
        removeMessageHandler(HandlerKey::forMethod<T>(owner, method));
    }
    int messageHandlerCount() const { return static_cast<int>(_handlers.size()); }

    // --- Raw send forwarders (group calls, pulse, trust service, conversation list) ------------

    bool sendGroupCall(const QString &type, const QVariantMap &data);
    bool sendPulse(const QString &type, const QVariantMap &data);
    bool send(const QString &type, const QVariantMap &data);

    // --- Open conversations -------------------------------------------------------------------

    void setActiveChatUser(const QString &userName);
    void clearActiveChatUser(const QString &userName = QString());
    std::optional<QString> activeChatUser() const { return m_activeChatUser; }
    std::optional<QString> activeGroupId() const { return m_activeGroupId; }
    void setActiveGroupId(std::optional<QString> groupId) { m_activeGroupId = std::move(groupId); }

    // --- State --------------------------------------------------------------------------------

    // The signed-in user name, or none; currentUserName() reads none as the empty text.
    std::optional<QString> currentUser() const { return m_currentUser; }
    QString currentUserName() const { return m_currentUser.value_or(QString()); }
    void setCurrentUser(std::optional<QString> userName) { m_currentUser = std::move(userName); }
    bool isConnected() const { return m_isConnected; }
    bool isAuthenticated() const { return m_isAuthenticated; }
    VelmoraConnectionPhase connectionPhase() const { return m_connectionPhase; }
    bool isE2eeEnabled() const { return m_isE2eeEnabled; }
    const QSet<QString> &activeE2eePeers() const { return m_activeE2eePeers; }
    // The cached contact state / profile of a user (trimmed, lower-cased key), or none.
    std::optional<QVariantMap> communicationState(const QString &userName) const;
    std::optional<QVariantMap> userProfile(const QString &userName) const;
    const Timings &timings() const { return m_timings; }
    // A new message id: the microsecond clock, strictly increasing within the process.
    QString nextMessageId();
    // The current local time as message "time" text.
    QString currentMessageTime() const;

    // --- Outgoing private messages -----------------------------------------------------------

    // Sends a text message: it gets a new id, enters the signed-in user's outbox ("sending" while
    // connected, else "queued"), "outbox_sending" / "outbox_queued" is dispatched so a screen shows
    // it at once, and it goes out plain or (to a peer with encryption active) encrypted. Returns
    // the id, or the empty text when nothing was sent (blank recipient or text; plaintext refused).
    QString sendMessage(const QString &to, const QString &text, const MessageSendOptions &options = {});
    // Sends an uploaded image, video or file ("media_message"; encrypted to a peer with encryption
    // active, which needs the media's key material). True when the message went out or waits in
    // the outbox; false when it was refused (bad fields, clear media to an encrypted peer).
    bool sendMediaMessage(const QString &to, const OutgoingMedia &media, const MessageSendOptions &options = {});
    // Sends an uploaded voice recording (as "message" with "messageType" "voice"); the result as
    // for sendMediaMessage.
    bool sendVoiceMessage(const QString &to, const OutgoingVoice &voice, const MessageSendOptions &options = {});
    // The text of a voice message: "🎙️ Голосовое сообщение · " + minutes + ":" + two-digit seconds.
    static QString voiceMessageText(qint64 durationMs);

    // Whether private messages to `peer` travel encrypted: the device switch is on and the trimmed
    // peer has accepted encryption.
    bool isE2eeActiveWith(const QString &peer) const;

    // --- End-to-end encryption ------------------------------------------------------------------

    // Whether call signals to and from `peer` travel encrypted: the trimmed peer has accepted
    // encryption (the stored list is read again when it is not in memory). Ignores the device
    // switch; false without a signed-in user or with a blank peer.
    QCoro::Task<bool> isE2eeReadyWith(QString peer);
    // Invites the peer to encrypted messaging ("e2ee_invite"), switching encryption on first when it
    // is off. False when disconnected, not signed in, or the switch could not be turned on.
    QCoro::Task<bool> inviteE2ee(QString peer);
    // Answers the peer's invitation ("e2ee_invite_response") and records the outcome. A decline is
    // applied locally even when it could not be sent.
    QCoro::Task<bool> respondToE2eeInvite(QString peer, bool accepted);
    // The device switch. Turning on while signed in publishes the key bundle first (false when that
    // fails); turning off while signed in tells every active peer and removes the bundle.
    QCoro::Task<bool> setE2eeEnabled(bool enabled);

    // One-to-one call signals: sealed for a peer with encryption ready, plain otherwise. False when
    // nothing was sent (a signal that cannot be sealed is never sent in the clear). "sdp" goes out
    // as given: the call engine gives the session description {"type", "sdp"}.
    QCoro::Task<bool> sendCallOffer(QString callId, QVariant sdp, QString to, bool video);
    QCoro::Task<bool> sendCallAnswer(QString callId, QVariant sdp, QString to);
    QCoro::Task<bool> sendCallIceCandidate(QString callId, QVariantMap candidate, QString to);

    // --- Request methods ----------------------------------------------------------------------

    void getUsers();
    void getRegisteredUsers();
    void getGroups();
    void getCommunicationRequests();
    void getOfflineMessages();
    void getUserStatus(const QString &userName);
    void getUserProfile(const QString &userName);
    void requestAvatar(const QString &userName);
    void updateUserProfile(const QString &about, const QString &region, const QString &statusText);
    void getCommunicationState(const QString &contact);
    void requestCommunication(const QString &to, const QString &message = QString());
    void respondCommunicationRequest(const QString &from, bool accepted);
    // Receipts of a received message. One whose history write has not reached the file yet (a
    // write under way, or failed on a full disk and waiting to be tried again) is held until it
    // has: the server forgets a message once it is acknowledged, so nothing is acknowledged that a
    // restart could lose. "message_read" never overtakes the message's "message_delivered".
    void sendMessageDelivered(const QString &from, const QString &messageId, const QString &to);
    void sendMessageRead(const QString &from, const QString &messageId, const QString &to);
    // Received messages whose receipts wait for their history write.
    int awaitedReceiptCount() const { return int(_awaitedReceipts.size()); }
    void sendTyping(const QString &to, bool isTyping);
    void sendMessageReaction(const QString &from, const QString &messageId, const QString &reaction, const QString &to);
    // These three return whether the frame went out (false for blank fields or a closed channel).
    bool editMessage(const QString &messageId, const QString &newText, const QString &to);
    bool deleteMessageForEveryone(const QString &messageId, const QString &to);
    bool setPinnedMessage(const QString &messageFrom, const QString &messageId, bool pinned, const QString &to);
    void sendChatGptRequest(const ChatGptRequest &request);
    void sendVelmoraAiRequest(const QString &peer, const QString &requestId, const QString &text);
    void requestVelmoraAiHistory(const QString &requestId);
    void clearVelmoraAiHistory(const QString &requestId);
    void requestAutoReplySettings(const QString &peer);
    // The raw send's result (false also when the peer is blank and nothing was sent).
    bool setAutoReplySettings(const AutoReplySettings &settings);
    void clearAutoReplyHistory(const QString &peer);
    // Both return whether the request went out (false: nothing to send, or no open connection).
    bool createGroup(const QString &name, const QStringList &members);
    bool addGroupMembers(const QString &groupId, const QStringList &members);
    void getGroupMessages(const QString &groupId, const GroupMessagesQuery &query = {});
    void sendGroupMessage(const QString &groupId, const QString &text, const GroupMessageOptions &options = {});
    void sendGroupMediaMessage(const QString &groupId, const GroupMediaMessage &media);
    void sendGroupTyping(const QString &groupId, bool isTyping);
    void sendGroupReaction(const QString &groupId, const QString &messageId, const QString &reaction);
    void editGroupMessage(const QString &groupId, const QString &messageId, const QString &text);
    void deleteGroupMessage(const QString &groupId, const QString &messageId);
    void sendCallReject(const QString &callId, const QString &to, const std::optional<QString> &reason = std::nullopt);
    void sendCallEnd(const QString &callId, const QString &to);
    bool sendCallConnected(const QString &callId, const QString &to);
    bool requestPendingCall(const QString &callId = QString());
    // The largest picture an avatar may be: the bound of the avatar decoder and of the server.
    static constexpr qint64 kMaxAvatarBytes = 4 * 1024 * 1024;
    // What setAvatarFromPath did: `sent` once the picture was stored and sent, else `error` says why.
    struct AvatarUpload {
        bool sent = false;
        QString error;
    };
    // Reads the picture, stores it as the own avatar and sends "upload_avatar". Refuses, before
    // reading it, a file over kMaxAvatarBytes; nothing is stored or sent unless a user is signed
    // in, connected, and the file could be read.
    QCoro::Task<AvatarUpload> setAvatarFromPath(QString path);
    // Sends "delete_avatar" and removes the own stored avatar.
    QCoro::Task<void> deleteAvatar();

Q_SIGNALS:
    // Every change of connectionPhase(); setting the phase it already has tells nobody.
    void connectionPhaseChanged(quelto::VelmoraConnectionPhase phase);

private:
    // Per-type processing of a received frame before the handlers see it. A step returns whether
    // the frame is then dispatched (false: consumed). Steps are members so that an asynchronous
    // step keeps no captured state that could go away while it waits.
    using FrameStep = bool (SocketService::*)(FrameEnvelope &frame);
    using AsyncFrameStep = QCoro::Task<bool> (SocketService::*)(FrameEnvelope &frame);

    struct HandlerEntry {
        HandlerKey key;
        MessageHandler handler;
        bool guarded = false;  // registered for a QObject
        QPointer<const QObject> context;
    };

    // Lifecycle.
    void _setPhase(VelmoraConnectionPhase phase);
    void _scheduleReconnect();
    QCoro::Task<void> _reconnectNow();
    void _handleDisconnect(SocketChannel *channel, quint64 generation, const QString &reason);
    void _onPingTick();
    bool _send(const QString &type, const QVariantMap &data);
    bool _send(const QString &type, const QJsonObject &data);
    bool _sendEncoded(const QString &type, const QByteArray &frame);
    bool _hasOpenChannel() const;

    // Decoding and dispatch.
    // A received text, or what a worker decoded of it.
    void _handleRawMessage(ReceivedFrame &received);
    QCoro::Task<void> _runAsyncStep(FrameEnvelope frame, AsyncFrameStep step);
    void _notifyHandlers(const FrameEnvelope &frame);
    void _addHandler(const HandlerKey &key, MessageHandler handler, const QObject *context);
    void _setFrameStep(const QString &type, FrameStep step);
    void _setAsyncFrameStep(const QString &type, AsyncFrameStep step);
    // Run, in registration order, when the current connection is lost (after the flags are
    // cleared, before the phase changes): the concerns that keep waits on the connection end them.
    void _addConnectionLossStep(std::function<void()> step);

    // Installs every concern's per-type steps.
    void _installExtensions();
    // Receipts and outbox removals held until the history write of their message reached the
    // file (socket_service_receipts.cpp).
    void _installReceiptWaits();
    void _acknowledgeOnceStored(const QString &from, const QString &id, const QString &to);
    void _removeFromOutboxOnceStored(const QString &me, const QString &peer, const QString &id);
    void _settleAwaitedReceipts();
    bool _sendReceipt(const QString &type, const QString &from, const QString &id, const QString &to);

    // Sign-in answers.
    void _installLoginSteps();
    QCoro::Task<bool> _onLoginSuccess(FrameEnvelope &frame);
    bool _onLoginError(FrameEnvelope &frame);
    void _sendFcmToken();
    void _runLoginStep(const QString &name, const std::function<void()> &step);
    QCoro::Task<void> _loginE2eeStep(QString user);

    // Outgoing private messages and the outbox.
    void _installOutboxSteps();
    bool _onMessageSent(FrameEnvelope &frame);
    bool _onE2eeMessageError(FrameEnvelope &frame);
    QCoro::Task<void> _flushOutbox();
    // Keeps a plain media or voice message that could not go out now in the outbox as "queued".
    void _queueUnsentMessage(QVariantMap record, const QString &user);
    void _dispatchOutboxEvent(const QString &type, const QVariantMap &record);
    // The first outbox entry of `user` whose "id" as text is `id`.
    std::optional<QVariantMap> _outboxEntry(const QString &user, const QString &id) const;

    // Side effects of received frames.
    void _installIncomingSteps();
    bool _onIncomingMessage(FrameEnvelope &frame);
    // A message that must be rewritten first (keys only this device sets, an envelope to open).
    QCoro::Task<bool> _rewriteIncomingMessage(FrameEnvelope &frame);
    // The delivery acknowledgement and the notification of a message as the handlers will see it.
    void _afterIncomingMessage(const FrameEnvelope &frame);
    // A message time outside isPlausibleMessageTime()'s window becomes the time of arrival.
    void _replaceImplausibleTime(FrameEnvelope &frame) const;
    // Reads the times of received messages; the offsets it keeps follow the zone of the process.
    mutable IsoTimeReader _timeReader;
    // `envelope`: the received data object, which the encryption service opens as it came.
    QCoro::Task<QVariantMap> _decryptIncomingMessage(QVariantMap data, QJsonObject envelope);
    bool _onGroupMessage(FrameEnvelope &frame);
    bool _onReactionUpdate(FrameEnvelope &frame);
    bool _onReceipt(FrameEnvelope &frame);
    bool _onOfflineMessagesComplete(FrameEnvelope &frame);
    bool _onPinnedMessageUpdated(FrameEnvelope &frame);
    bool _onAvatarData(FrameEnvelope &frame);
    bool _onAvatarUpdated(FrameEnvelope &frame);
    bool _onUserProfile(FrameEnvelope &frame);
    bool _onCommunicationFrame(FrameEnvelope &frame);
    QCoro::Task<bool> _onCallSignal(FrameEnvelope &frame);
    void _notifyMessage(const QString &sender, const QString &text);
    void _notifyGroupMessage(const QString &sender, const QString &groupId, const QString &text);
    void _notifyReaction(const QString &user);

    // The encryption glue.
    void _installE2eeSteps();
    SignalSessions &_signal();
    // Publishes the own key bundle; false when encryption could not be prepared. A publication
    // that starts while another is in flight shares the latter's outcome.
    QCoro::Task<bool> _prepareE2ee(QString user);
    QCoro::Task<bool> _publishBundle(QString user);
    // The server's stock of the own one-time or Kyber pre-keys ran low: a fresh stock under new ids
    // is made and published (not awaited; one at a time).
    QCoro::Task<void> _renewPreKeys();
    // Fetches the peer's bundle and builds a session from it; throws on failure.
    QCoro::Task<void> _requestE2eeBundle(QString peer);
    // The envelope of `payload` for `peer`, fetching the peer's bundle once when there is no session.
    // The envelope comes back as the JSON object that goes into the frame.
    QCoro::Task<QJsonObject> _encryptFor(QString me, QString peer, QVariantMap payload);
    QCoro::Task<bool> _sendProtectedCallSignal(QString type, QString callId, QVariantMap payload, QString to);
    // Records the peer's encryption as agreed or not, in memory and in the settings; a peer that is
    // no longer active also loses its session and its verified safety number.
    QCoro::Task<void> _setPeerE2ee(QString me, QString peer, bool active);
    QCoro::Task<void> _forgetPeer(QString me, QString peer);
    QCoro::Task<bool> _onE2eeInviteResponse(FrameEnvelope &frame);
    void _failE2eeWaits();
    // The encrypted send of one outbox entry (not awaited by its callers).
    QCoro::Task<void> _sendE2eeMessage(QVariantMap message);
    // The common end of the media and voice senders: plain send or queue, or the sealed outbox path.
    bool _sendMediaRecord(QVariantMap record, const QString &frameType, const std::optional<QVariantMap> &e2eeMedia,
                          const QString &refusedLog);
    // The decrypted inner object of an encrypted private message from `sender`; throws on failure.
    QCoro::Task<QVariantMap> _decryptPrivateMessage(QString user, QString sender, QJsonObject envelope);
    // After a pre-key message was decrypted: publish the own bundle again (not awaited).
    void _republishAfterPreKeyMessage();
    // A call signal carrying "e2eeCall": unwraps it in place (true: dispatch) or refuses it.
    QCoro::Task<bool> _unwrapProtectedCallSignal(FrameEnvelope &frame);
    QCoro::Task<bool> _onPrekeyBundle(FrameEnvelope &frame);
    bool _onBundlePublished(FrameEnvelope &frame);

    // Collaborators that are looked up on first use when not injected.
    AppVisibility &_visibility();
    NotificationService &_notifications();
    MediaTransferService &_mediaTransfer();

    // Collaborators.
    SocketTransport &m_transport;
    E2eeSettingsService &m_e2eeSettings;
    SocketLocalStore &m_localStore;
    const Clock &m_clock;
    Timings m_timings;
    AppVisibility *m_visibility = nullptr;
    NotificationService *m_notifications = nullptr;
    MediaTransferService *m_mediaTransfer = nullptr;
    SignalSessions *m_signal = nullptr;

    // Connection.
    std::shared_ptr<SocketChannel> _channel;
    // The current channel's received frames on their way to _handleRawMessage.
    FrameQueue _frames;
    // A burst: this many frames without a quiet interval between them.
    static constexpr int kBurstFrames = 1'000;
    // Or this many characters of frames (a few whole online lists of a hundred thousand names).
    static constexpr qint64 kBurstCharacters = 4'000'000;
    void _countFrameOfBurst(qsizetype characters);
    qint64 _burstCharacters = 0;
    void _onBurstQuietTick();
    int _burstFrames = 0;
    int _burstFramesAtLastLook = 0;
    QTimer _burstQuietTimer;
    quint64 _connectionGeneration = 0;
    std::optional<QString> _serverUrl;
    std::optional<QString> _password;
    bool m_isConnected = false;
    bool m_isAuthenticated = false;
    VelmoraConnectionPhase m_connectionPhase = VelmoraConnectionPhase::disconnected;
    bool _manualDisconnect = false;
    QTimer _reconnectTimer;
    QTimer _pingTimer;
    bool _reconnectScheduled = false;
    // The sign-in in flight was sent by the reconnection loop, not by a screen.
    bool _automaticSignInPending = false;
    // Serialises connect calls; a sign-out abandons connects that started before it.
    AsyncLock _connectLock;
    quint64 _signOutCount = 0;

    // Users and conversations.
    std::optional<QString> m_currentUser;
    std::optional<QString> m_activeChatUser;
    std::optional<QString> m_activeGroupId;
    QHash<QString, QVariantMap> _communicationStates;
    QHash<QString, QVariantMap> _userProfiles;

    // Synchronisation and sending state shared with the incoming-frame and outbox concerns.
    bool _offlineSyncActive = false;
    bool _resyncAfterReconnect = false;
    bool _flushingOutbox = false;
    bool m_isE2eeEnabled = false;
    QSet<QString> m_activeE2eePeers;
    // Per sender, the bubble that counts its current burst of undecryptable messages.
    struct UndecryptableBurst {
        QString bubbleId;
        QString reason;
        int count = 0;
        qint64 lastMs = 0;
    };
    QHash<QString, UndecryptableBurst> m_undecryptableBursts;
    // Forgets the session with the peer (not its verified mark); failures are logged.
    QCoro::Task<void> _resetSession(QString me, QString peer);
    void _countUndecryptable(const QString &sender, QVariantMap &data, const QString &reason);
    // Marks a plain message from a peer with whom encryption is active.
    bool _markPlainInEncryptedChat(QVariantMap &data) const;
    QSet<QString> _sendingE2eeIds;
    // The acknowledgement of the bundle publication on the wire, and the publication as a whole
    // (later publications join it while it runs).
    std::shared_ptr<PendingReply> _bundlePublishWait;
    std::shared_ptr<PendingReply> _bundlePublication;
    QString _bundlePublicationUser;
    bool _renewingPreKeys = false;
    // Peers' bundle requests on the wire, by peer name.
    QHash<QString, std::shared_ptr<PendingReply>> _pendingBundleRequests;
    // Set while the sign-in loads the peers with agreed encryption; encrypted messages that arrive
    // meanwhile wait for it.
    std::shared_ptr<PendingReply> _e2eePeersLoading;
    MessageIdSource _messageIds;

    // Handlers and steps.
    // Copied per frame (implicitly shared: a copy costs nothing until the registry changes).
    QList<HandlerEntry> _handlers;
    struct FrameSteps {
        FrameStep step = nullptr;
        AsyncFrameStep asyncStep = nullptr;
    };
    QHash<QString, FrameSteps> _frameSteps;
    std::vector<std::function<void()>> _connectionLossSteps;

    // Receipts waiting for their message's history write, by sender + "\n" + id.
    struct AwaitedReceipt {
        QString from;
        QString id;
        QString to;
        qint64 sinceMicros = 0;
        bool read = false;  // "message_read" was asked for meanwhile
    };
    QHash<QString, AwaitedReceipt> _awaitedReceipts;
    // Sent messages the server confirmed whose outbox entry waits for their history write, by id.
    struct AwaitedOutboxRemoval {
        QString me;
        QString peer;
        QString id;
    };
    QHash<QString, AwaitedOutboxRemoval> _awaitedOutboxRemovals;
    QTimer _receiptTimer;
};

}  // namespace quelto
