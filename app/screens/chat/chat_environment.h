#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>

#include "platform/media/audio_player.h"
#include "platform/media/video_player.h"
#include "platform/media/voice_recorder.h"
#include "services/storage/storage_service.h"

namespace quelto {

class AppLanguageService;
class CallService;
class PulseService;
class E2eeSettingsService;
class SignalE2eeService;
class Clock;
class KnownFolders;
class VelmoraDownloadService;
class MediaCacheService;
class MediaTransferService;
class SavedMessagesService;
class SocketService;
class TranslationClient;
class VelmoraTrustService;
struct E2eeSafetyNumber;

// What the private chat keeps on the device: the conversation, its pinned entries, the unread
// counter, the peer's avatar and the chat background. The process-wide implementation forwards to
// StorageService; tests use an in-memory one.
class ChatStore {
public:
    virtual ~ChatStore() = default;

    virtual QList<QVariantMap> getMessages(const QString &me, const QString &peer) = 0;
    virtual void saveMessages(const QString &me, const QString &peer, const QList<QVariantMap> &messages) = 0;
    // Adds records after the stored ones; the local store does it without rewriting the rest.
    virtual void appendMessages(const QString &me, const QString &peer, const QList<QVariantMap> &records)
    {
        QList<QVariantMap> messages = getMessages(me, peer);
        messages.append(records);
        saveMessages(me, peer, messages);
    }
    // The stored conversation a part at a time, and single records changed where they are stored
    // (see StorageService). Over getMessages and saveMessages unless a store does better; the
    // local store decodes only what each call names.
    using RecordChange = StorageService::RecordChange;
    virtual qsizetype messageCount(const QString &me, const QString &peer);
    // The stored elements [from, from + count), clamped, as stored (maps, or anything else).
    virtual QVariantList messageRange(const QString &me, const QString &peer, qsizetype from, qsizetype count);
    // The position of the newest stored record before `before` (the end when negative) with this
    // stored message id, or -1.
    virtual qsizetype findMessage(const QString &me, const QString &peer, const QString &id, qsizetype before = -1);
    // The newest stored record of each of these stored message ids (those stored), in no
    // particular order; the local store finds them through its index of ids, decoding only them.
    virtual QList<QVariantMap> storedMessagesWithIds(const QString &me, const QString &peer, const QSet<QString> &ids);
    // The records marked pinned and those whose stored message id is among `ids`, with their
    // positions, in stored order.
    virtual QList<std::pair<qsizetype, QVariantMap>> findPinnedMessages(const QString &me, const QString &peer,
                                                                        const QSet<QString> &ids);
    // Each record takes the place of the newest stored one with its stored message id; one not
    // stored is appended.
    virtual void replaceMessages(const QString &me, const QString &peer, const QList<QVariantMap> &records);
    // Before the newest stored record with id `beforeId`, or at the end.
    virtual void insertMessage(const QString &me, const QString &peer, const QVariantMap &record, const QString &beforeId);
    // `change` sees every stored record in which `id` may occur (its own id, a quote) and may
    // change or remove it; the number changed or removed.
    virtual int changeMessages(const QString &me, const QString &peer, const QString &id,
                               const std::function<RecordChange(QVariantMap &)> &change);
    virtual int removeMessagesWhere(const QString &me, const QString &peer,
                                    const std::function<bool(const QVariantMap &)> &remove);
    // {"messageId", "updatedAt"} maps.
    virtual QList<QVariantMap> getPinnedMessages(const QString &me, const QString &peer) = 0;
    // Puts the entry first (replacing one with the same "messageId"); removes the id's entry.
    virtual void addPinnedMessage(const QString &me, const QString &peer, const QVariantMap &entry) = 0;
    virtual void removePinnedMessage(const QString &me, const QString &peer, const QString &messageId) = 0;
    // The peers of me's stored conversations.
    virtual QStringList getChatUsers(const QString &me) = 0;
    virtual void clearUnreadCount(const QString &me, const QString &peer) = 0;
    virtual std::optional<QString> getAvatar(const QString &user) = 0;
    // The background path only while the light-theme wallpaper is switched on.
    virtual QCoro::Task<std::optional<QString>> getLightBackground() = 0;
    // 0.35 by default, clamped to 0 … 1.
    virtual QCoro::Task<double> getBackgroundOpacity() = 0;
    // The message text colour chosen in the settings (ARGB); white, the default, when none was.
    virtual qint64 getTextColor() { return 0xFFFFFFFFLL; }
    // Whether the stored record with this id reached the file (no write of it under way or
    // waiting to be tried again).
    virtual bool isStored(const QString &me, const QString &peer, const QString &id)
    {
        return findMessage(me, peer, id) >= 0;
    }

    // Over StorageService.
    static ChatStore &instance();
};

class StorageChatStore final : public ChatStore {
public:
    QList<QVariantMap> getMessages(const QString &me, const QString &peer) override;
    void saveMessages(const QString &me, const QString &peer, const QList<QVariantMap> &messages) override;
    void appendMessages(const QString &me, const QString &peer, const QList<QVariantMap> &records) override;
    qsizetype messageCount(const QString &me, const QString &peer) override;
    QVariantList messageRange(const QString &me, const QString &peer, qsizetype from, qsizetype count) override;
    qsizetype findMessage(const QString &me, const QString &peer, const QString &id, qsizetype before = -1) override;
    QList<QVariantMap> storedMessagesWithIds(const QString &me, const QString &peer, const QSet<QString> &ids) override;
    QList<std::pair<qsizetype, QVariantMap>> findPinnedMessages(const QString &me, const QString &peer,
                                                                const QSet<QString> &ids) override;
    void replaceMessages(const QString &me, const QString &peer, const QList<QVariantMap> &records) override;
    void insertMessage(const QString &me, const QString &peer, const QVariantMap &record, const QString &beforeId) override;
    int changeMessages(const QString &me, const QString &peer, const QString &id,
                       const std::function<RecordChange(QVariantMap &)> &change) override;
    int removeMessagesWhere(const QString &me, const QString &peer,
                            const std::function<bool(const QVariantMap &)> &remove) override;
    QList<QVariantMap> getPinnedMessages(const QString &me, const QString &peer) override;
    void addPinnedMessage(const QString &me, const QString &peer, const QVariantMap &entry) override;
    void removePinnedMessage(const QString &me, const QString &peer, const QString &messageId) override;
    QStringList getChatUsers(const QString &me) override;
    void clearUnreadCount(const QString &me, const QString &peer) override;
    std::optional<QString> getAvatar(const QString &user) override;
    QCoro::Task<std::optional<QString>> getLightBackground() override;
    QCoro::Task<double> getBackgroundOpacity() override;
    qint64 getTextColor() override;
    bool isStored(const QString &me, const QString &peer, const QString &id) override;
};

// The call log as the chat shows it among its messages: the entries of one user (each a
// CallHistoryEntry map with "id", "peer", "time", "incoming", "video", "outcome", …) and a signal
// on every change. The standard log is the device's call history.
class ChatCallLog : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QList<QVariantMap> items(const QString &me) const = 0;

    // The device's call history.
    static ChatCallLog &instance();

Q_SIGNALS:
    void changed();
};

// The safety number of the pair (user, peer) and the value the user confirmed for it. The standard
// one asks SignalE2eeService and E2eeSettingsService; tests use a fake.
class ChatSafetyNumbers {
public:
    virtual ~ChatSafetyNumbers() = default;
    // Throws QueltoError of kind sessionMissing while the peer's key is not known, other errors as they come.
    virtual QCoro::Task<E2eeSafetyNumber> safetyNumber(QString peer) = 0;
    virtual QCoro::Task<std::optional<QString>> verifiedFingerprint(QString me, QString peer) = 0;
    virtual QCoro::Task<bool> isFingerprintVerified(QString me, QString peer, QString display) = 0;
    virtual QCoro::Task<void> setFingerprintVerified(QString me, QString peer, QString display) = 0;

    static ChatSafetyNumbers &instance();
};

// The safety numbers of one Signal service, with the verifications its settings keep.
class ServiceSafetyNumbers final : public ChatSafetyNumbers {
public:
    ServiceSafetyNumbers(SignalE2eeService &signal, E2eeSettingsService &settings) : m_signal(signal), m_settings(settings) {}
    QCoro::Task<E2eeSafetyNumber> safetyNumber(QString peer) override;
    QCoro::Task<std::optional<QString>> verifiedFingerprint(QString me, QString peer) override;
    QCoro::Task<bool> isFingerprintVerified(QString me, QString peer, QString display) override;
    QCoro::Task<void> setFingerprintVerified(QString me, QString peer, QString display) override;

private:
    SignalE2eeService &m_signal;
    E2eeSettingsService &m_settings;
};

// The services a private chat works with. standard() gives the process-wide ones.
struct ChatEnvironment {
    SocketService &socket;
    ChatStore &store;
    VelmoraTrustService &trust;
    AppLanguageService &language;
    ChatCallLog &callLog;
    const Clock &clock;
    // The one-to-one call engine the header's call buttons and the call rows start calls with;
    // unset: they do nothing.
    CallService *calls = nullptr;
    // The pulses of the header's pulse button and sheet; unset: the button does nothing.
    PulseService *pulses = nullptr;
    // Unset: the process-wide ones.
    SavedMessagesService *saved = nullptr;
    MediaTransferService *mediaTransfer = nullptr;
    MediaCacheService *mediaCache = nullptr;
    ChatSafetyNumbers *safetyNumbers = nullptr;
    VelmoraDownloadService *downloads = nullptr;
    // Where recordings and temporary video copies go (KnownFolders::temporary).
    KnownFolders *folders = nullptr;
    // The voice recorder, the voice player and the video players of the screen; unset: the
    // process' real ones.
    VoiceRecorderFactory voiceRecorders{};
    AudioPlayerFactory audioPlayers{};
    VideoPlayerFactory videoPlayers{};
    TranslationClient *translation = nullptr;

    SavedMessagesService &savedMessages() const;
    MediaTransferService &transfer() const;
    MediaCacheService &cache() const;
    ChatSafetyNumbers &safety() const;
    VelmoraDownloadService &downloadService() const;
    KnownFolders &knownFolders() const;
    std::unique_ptr<VoiceRecorder> makeVoiceRecorder(VoiceRecorderSettings settings) const;
    std::unique_ptr<AudioPlayer> makeAudioPlayer() const;
    std::unique_ptr<VideoPlayer> makeVideoPlayer() const;
    TranslationClient &translator() const;

    static ChatEnvironment standard();
};

// The list as the widgets show it: they report its scroll position and animate it when the state
// asks. Offsets are in logical pixels from the newest message (the list is reversed: 0 shows the
// newest message at the bottom). The chat works without one (no jumps, no animation).
class ChatMessageViewport {
public:
    virtual ~ChatMessageViewport() = default;
    // Whether the list is laid out and has a scroll position.
    virtual bool hasPosition() const = 0;
    virtual double offset() const = 0;
    virtual double minScrollExtent() const = 0;
    virtual double maxScrollExtent() const = 0;
    virtual double viewportExtent() const = 0;
    // Whether the row of the message with this id is currently built (laid out).
    virtual bool isRowBuilt(const QString &messageId) const = 0;
    // Scrolls to the offset with an ease-out cubic curve; completes when the animation ends.
    virtual QCoro::Task<void> animateTo(double offset, std::chrono::milliseconds duration) = 0;
    // Brings the built row of the message into the middle of the view.
    virtual QCoro::Task<void> revealCentred(const QString &messageId, std::chrono::milliseconds duration) = 0;
};

}  // namespace quelto
