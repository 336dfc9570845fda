#pragma once

#include "base/errors.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QSet>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <stdexcept>

namespace quelto {

class Clock;
class KnownFolders;
class PreferencesStore;
class SecretStore;
namespace box {
class Box;
}

// The device-local store of the messenger: private conversation histories, avatars, pinned
// conversations and messages, unread counters and the outgoing queue, in boxes of the box store in
// the application-support folder; and the chat appearance preferences. Group messages are never
// stored here.
//
// Every operation is static and runs on the UI thread. Reads are synchronous. "Writes" change the
// box at once (so the next read sees them) and do not wait for the file; a failed file write is
// undone in memory and logged by the box store. Operations returning a task complete after their
// file writes and pass write failures on. Every list read from a box is a fresh copy: map elements
// are copied, other elements skipped. A user name or key that the box format cannot hold (over
// 255 UTF-8 bytes) makes the call throw QueltoError (box).
class StorageService {
public:
    // Moves the Base64 media embedded in one message record into a file: returns the record with
    // "localMediaPath" set and the Base64 fields removed. Throws when it cannot.
    using EmbeddedMediaMover = std::function<QCoro::Task<QVariantMap>(QVariantMap)>;

    // What init works with; anything left unset is the process-wide default (the system folders,
    // PreferencesStore::instance(), the media cache).
    struct Setup {
        const KnownFolders *folders = nullptr;
        PreferencesStore *preferences = nullptr;
        EmbeddedMediaMover moveEmbeddedMedia;
    };

    inline static const QString chatMessagesBoxName = QStringLiteral("chat_messages");
    inline static const QString avatarsBoxName = QStringLiteral("avatars");
    inline static const QString unreadMessagesBoxName = QStringLiteral("unread_messages");
    inline static const QString outboxBoxName = QStringLiteral("velmora_outbox");
    inline static const QString savedMessagesBoxName = QStringLiteral("velmora_saved_messages");
    inline static const QString callHistoryBoxName = QStringLiteral("velmora_call_history");
    // In the order init opens them.
    static QStringList boxNames();

    inline static const QString chatBackgroundKey = QStringLiteral("chat_background");
    inline static const QString lightWallpaperEnabledKey = QStringLiteral("light_theme_wallpaper_enabled");
    inline static const QString backgroundOpacityKey = QStringLiteral("chat_background_opacity");
    inline static const QString textColorKey = QStringLiteral("text_color");
    static constexpr double kDefaultBackgroundOpacity = 0.35;
    static constexpr qint64 kDefaultTextColor = 0xFFFFFFFFLL;

    // Start-up: creates the application-support folder (private to the user), removes old
    // kept-aside copies of damaged files, copies box files that older versions kept in the
    // documents folder, opens the six boxes, then moves media embedded in stored messages into
    // cache files. Throws when a box cannot be opened or a migrated history cannot be written back.
    //
    // The copy of older files never stops start-up and never changes them. Each is copied under
    // a temporary name and taken only once the box store opens the copy; a copy that fails (a
    // full disk, an unreadable file, frames this version cannot read) is tried again at the next
    // start. A box that was started empty in the meantime gets the older keys it lacks, and older
    // messages of a conversation or the outbox that it lacks go before its own.
    static QCoro::Task<void> init();
    static QCoro::Task<void> init(Setup setup);
    static bool isInitialized();
    // Closes the boxes and forgets the setup, so a test can start afresh.
    static void resetForTests();

    // The open boxes (after init). The conversation list reads the avatar box's keys; the saved
    // messages and call history own the last two.
    static box::Box &chatMessagesBox();
    static box::Box &avatarsBox();
    static box::Box &unreadMessagesBox();
    static box::Box &outboxBox();
    static box::Box &savedMessagesBox();
    static box::Box &callHistoryBox();

    // The two user names sorted ascending (code-unit order) and joined by "_".
    static QString chatKey(const QString &a, const QString &b);
    // me + "_" + peer: counts the messages from peer to me.
    static QString unreadKey(const QString &me, const QString &peer);

    // --- conversation histories ---
    static void saveMessages(const QString &me, const QString &peer, const QList<QVariantMap> &messages);
    static QList<QVariantMap> getMessages(const QString &me, const QString &peer);
    // The whole conversation as the box holds it, decoded (and then shared rather than copied).
    // Readers skip elements that are not maps, as getMessages does.
    static QVariantList storedMessages(const QString &me, const QString &peer);
    // How many records the stored conversation holds, and `count` of them from `from` on, read
    // without decoding the rest (elements that are not maps included, as stored).
    static qsizetype messageCount(const QString &me, const QString &peer);
    static QVariantList storedMessageRange(const QString &me, const QString &peer, qsizetype from, qsizetype count);
    // The newest stored record that `accept` takes (any, without one), decoding the conversation
    // from its end only as far as needed.
    static std::optional<QVariantMap> lastMessageWhere(const QString &me, const QString &peer,
                                                       const std::function<bool(const QVariantMap &)> &accept = {});
    // The stored records that have this id (when not blank) or this author, text and time (when
    // not all three are empty), in stored order, and maybe a few others: found through an index
    // kept beside the conversation, so that a message received again is recognised without a
    // pass over it.
    static QList<QVariantMap> findMessages(const QString &me, const QString &peer, const QString &id,
                                           const QString &from, const QString &text, const QString &time);
    // A conversation's index is built from its first look-up on, a part at a time: a part with
    // every look-up, as many records as it adds in kMessageIndexLookUpPart, and one each
    // event-loop turn, in kMessageIndexTurnPart. A look-up's part is the longer, as every look-up
    // while the index is built also searches the records not in it yet by their bytes (finding
    // the same): a burst of messages that arrive together is better served by an index that is
    // finished by the first few of them. Small parts a turn leave the events between them waiting
    // little.
    static constexpr std::chrono::milliseconds kMessageIndexLookUpPart{12};
    static constexpr std::chrono::milliseconds kMessageIndexTurnPart{5};
    // For tests: parts of at most this many records besides (0: no such bound); how many of the
    // conversation's records its index holds (-1: none is current); and the rest of it built now.
    static void setMessageIndexPart(qsizetype records);
    static qsizetype indexedMessageCount(const QString &me, const QString &peer);
    static void completeMessageIndex(const QString &me, const QString &peer);
    // Adds one record at the end of the stored conversation (without embedded media already in a
    // file, as saveMessages): the box encodes only that record, and decodes none of the others.
    static void appendMessage(const QString &me, const QString &peer, const QVariantMap &record);
    // The same with several records at once: one write, whatever their number.
    static void appendMessages(const QString &me, const QString &peer, const QList<QVariantMap> &records);
    // Single records of a stored conversation, found by their bytes and changed in place: no
    // other record is decoded, and a change writes the conversation's frame once, copying the
    // other records' bytes as they are. Each change is one write of that frame, whatever the
    // number of records it changes.
    //
    // What a change does to one stored record.
    enum class RecordChange { keep, changed, remove };
    // The position of the newest stored record before `before` (the end when negative) whose
    // stored message id is `id`, or -1.
    static qsizetype findMessage(const QString &me, const QString &peer, const QString &id, qsizetype before = -1);
    // The stored records marked pinned, and those whose stored message id is among `ids`, with
    // their positions, in stored order.
    static QList<std::pair<qsizetype, QVariantMap>> findPinnedMessages(const QString &me, const QString &peer,
                                                                       const QSet<QString> &ids);
    // Each record takes the place of the newest stored record with its stored message id (as
    // saveMessages stores it); a record not stored yet is appended.
    static void replaceMessages(const QString &me, const QString &peer, const QList<QVariantMap> &records);
    // Stores the record before the newest stored record whose stored message id is `beforeId`,
    // or at the end when there is none.
    static void insertMessage(const QString &me, const QString &peer, const QVariantMap &record, const QString &beforeId);
    // Hands `change` each stored record (a copy) in whose stored form `id` occurs: the record with
    // that stored message id, those quoting it, maybe a few others, which `change` leaves alone.
    // Returns how many records it changed or removed.
    static int changeMessages(const QString &me, const QString &peer, const QString &id,
                              const std::function<RecordChange(QVariantMap &)> &change);
    // Removes every stored record that `remove` takes (elements that are not maps stay). Decodes
    // the conversation a chunk at a time, holding none of it.
    static int removeMessagesWhere(const QString &me, const QString &peer,
                                   const std::function<bool(const QVariantMap &)> &remove);
    static QStringList getChatUsers(const QString &me);

    // --- what reached the file ---
    // Where the message with this id stands in the conversation: written (in the file), waiting
    // (a write of the conversation is under way, or failed and waits to be tried again), or not
    // stored at all. A received message is acknowledged, and a sent one leaves the outbox, only
    // once it is written or was never to be stored.
    enum class WriteState { written, waiting, absent };
    static WriteState messageWriteState(const QString &me, const QString &peer, const QString &id);
    // The messages of `me` whose write failed, waiting in memory, oldest first.
    static QList<QVariantMap> unsavedMessages(const QString &me);
    // Tries their writes again now; done by itself every unsavedRetryInterval while any wait.
    static void retryUnsavedMessages();
    static void setUnsavedRetryInterval(int milliseconds);
    // Conversation histories are written at most once per historyWriteInterval: a burst of
    // messages, receipts, edits and reactions changes the lists in memory at once (every read sees
    // it) and reaches the file in one write of each list it touched. The acknowledgements wait
    // for that write (messageWriteState). flushHistoryWrites writes what waits at once, as when
    // the window hides or the application ends (closing the boxes does it too).
    static constexpr int kHistoryWriteIntervalMs = 250;
    static void flushHistoryWrites();
    // For tests: another interval, and the clock that tells when it is over (null: the system's).
    static void setHistoryWriteInterval(int milliseconds, const Clock *clock = nullptr);
    // What the user should hear about the stored files (a box file found damaged or changed by
    // another program, kept aside), once each.
    static QStringList takeStorageNotices();
    static bool updateMessagePinnedState(const QString &me, const QString &peer, const QString &messageId, bool pinned);
    static QCoro::Task<void> removeChat(QString me, QString peer);

    // --- avatars (a user name starting with "pinned_" is never cached: it would collide with
    // the pin lists in the same box) ---
    static void saveAvatar(const QString &user, const QString &base64);
    static std::optional<QString> getAvatar(const QString &user);
    static QCoro::Task<void> removeAvatar(QString user);

    // --- pinned conversations, most recently pinned first ---
    static QStringList getPinnedChats(const QString &me);
    static void togglePinChat(const QString &me, const QString &peer);
    static void savePinnedChats(const QString &me, const QStringList &peers);

    // --- pinned messages ({"messageId", "updatedAt"} maps), most recently pinned first ---
    static QList<QVariantMap> getPinnedMessages(const QString &me, const QString &peer);
    static void addPinnedMessage(const QString &me, const QString &peer, const QVariantMap &entry);
    static void removePinnedMessage(const QString &me, const QString &peer, const QString &messageId);
    static void savePinnedMessages(const QString &me, const QString &peer, const QList<QVariantMap> &entries);

    // --- unread counters ---
    static qint64 getUnreadCount(const QString &me, const QString &peer);
    static void incrementUnreadCount(const QString &me, const QString &peer);
    static void clearUnreadCount(const QString &me, const QString &peer);

    // --- outgoing queue, per trimmed user name, in the order entries were added ---
    static QList<QVariantMap> getOutboxMessages(const QString &user);
    static void saveOutboxMessage(const QString &user, const QVariantMap &message);
    static void updateOutboxStatus(const QString &user, const QString &id, const QString &status);
    static void removeOutboxMessage(const QString &user, const QString &id);

    // --- chat appearance (the preferences store is synchronous, so these are too; a setter
    // throws QueltoError (storage) when the preferences file cannot be written) ---
    static std::optional<QString> getBackground();
    static void saveBackground(const QString &path);
    static void removeBackground();
    static bool isLightWallpaperEnabled();
    static void setLightWallpaperEnabled(bool enabled);
    static std::optional<QString> getLightBackground();
    static double getBackgroundOpacity();
    static void saveBackgroundOpacity(double value);
    static qint64 getTextColor();
    static void saveTextColor(qint64 argb);

private:
    // Brings the box files older versions kept in `documents` into `folder`; returns the boxes
    // whose older copy waits, checked, to be merged into a box of the same name already there.
    static QStringList copyOlderBoxFiles(const QString &folder, const QString &documents);
    static QCoro::Task<void> mergeOlderBoxes(const QString &folder, const QStringList &names);
    static QCoro::Task<void> moveEmbeddedMedia(EmbeddedMediaMover mover);
};

// The login password in the protected store, and the move of an older plain-text copy out of the
// preferences. The password never reaches a log or the preferences file.
class CredentialStorageService {
public:
    inline static const QString passwordKey = QStringLiteral("velmora.login_password.v1");
    inline static const QString legacyPasswordPreference = QStringLiteral("password");

    explicit CredentialStorageService(SecretStore &store);
    static CredentialStorageService &instance();

    // The protected password; else a legacy plain-text one, which is then moved into the
    // protected store (when that works) and removed from the preferences (always). None when
    // neither holds a non-empty text.
    QCoro::Task<std::optional<QString>> readPassword(PreferencesStore &preferences);
    // Stores the password protected and removes the legacy preference; a failure of either is
    // thrown (the preference is removed even when the protected write failed).
    QCoro::Task<void> savePassword(QString password, PreferencesStore &preferences);

private:
    SecretStore &m_store;
};

}  // namespace quelto
