#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>

namespace quelto {

// What the connection service reads and writes in the device store. Kept behind this interface so
// the service is tested without box files; the process-wide implementation writes through to the
// local store (StorageService).
class SocketLocalStore {
public:
    virtual ~SocketLocalStore() = default;

    // The user's avatar as Base64 text, under the user name exactly as given.
    virtual void saveAvatar(const QString &user, const QString &base64) = 0;
    virtual QCoro::Task<void> removeAvatar(QString user) = 0;

    // The outgoing queue of one user (keyed by the trimmed name), in the order entries were added:
    // saving replaces any entry with the same trimmed id and appends; reading skips entries
    // without an id; removing the last entry removes the user's list.
    virtual QList<QVariantMap> outboxMessages(const QString &user) = 0;
    virtual void saveOutboxMessage(const QString &user, const QVariantMap &message) = 0;
    virtual void setOutboxStatus(const QString &user, const QString &id, const QString &status) = 0;
    virtual void removeOutboxMessage(const QString &user, const QString &id) = 0;

    // Pinned messages of the conversation of `me` with `peer` ({"messageId", "updatedAt"}, newest
    // first), and the pinned flag of the stored message.
    virtual void addPinnedMessage(const QString &me, const QString &peer, const QVariantMap &entry) = 0;
    virtual void removePinnedMessage(const QString &me, const QString &peer, const QString &messageId) = 0;
    virtual void setMessagePinned(const QString &me, const QString &peer, const QString &messageId, bool pinned) = 0;

    // Where the stored message `id` of the conversation of `me` with `peer` stands: its write
    // reached the file, is under way or waits to be tried again, or it is not stored at all.
    enum class HistoryState { written, waiting, absent };
    virtual HistoryState historyState(const QString &me, const QString &peer, const QString &id) = 0;
    // Raises the stored status of an own message (never lowers it): a receipt for a conversation
    // that is not open.
    virtual void raiseMessageStatus(const QString &me, const QString &peer, const QString &id, const QString &status) = 0;

    static SocketLocalStore &instance();
};

// The device store of the application: the boxes of StorageService (which must be initialised).
class StorageSocketLocalStore final : public SocketLocalStore {
public:
    void saveAvatar(const QString &user, const QString &base64) override;
    QCoro::Task<void> removeAvatar(QString user) override;
    QList<QVariantMap> outboxMessages(const QString &user) override;
    void saveOutboxMessage(const QString &user, const QVariantMap &message) override;
    void setOutboxStatus(const QString &user, const QString &id, const QString &status) override;
    void removeOutboxMessage(const QString &user, const QString &id) override;
    void addPinnedMessage(const QString &me, const QString &peer, const QVariantMap &entry) override;
    void removePinnedMessage(const QString &me, const QString &peer, const QString &messageId) override;
    void setMessagePinned(const QString &me, const QString &peer, const QString &messageId, bool pinned) override;
    HistoryState historyState(const QString &me, const QString &peer, const QString &id) override;
    void raiseMessageStatus(const QString &me, const QString &peer, const QString &id, const QString &status) override;
};

// Keeps everything in memory with the same rules; for tests.
class InMemorySocketLocalStore final : public SocketLocalStore {
public:
    void saveAvatar(const QString &user, const QString &base64) override { avatars.insert(user, base64); }
    QCoro::Task<void> removeAvatar(QString user) override
    {
        avatars.remove(user);
        co_return;
    }
    QList<QVariantMap> outboxMessages(const QString &user) override;
    void saveOutboxMessage(const QString &user, const QVariantMap &message) override;
    void setOutboxStatus(const QString &user, const QString &id, const QString &status) override;
    void removeOutboxMessage(const QString &user, const QString &id) override;
    void addPinnedMessage(const QString &me, const QString &peer, const QVariantMap &entry) override;
    void removePinnedMessage(const QString &me, const QString &peer, const QString &messageId) override;
    void setMessagePinned(const QString &me, const QString &peer, const QString &messageId, bool pinned) override;
    // Every message counts as written unless `historyStates` says otherwise (by me + "\n" + peer
    // + "\n" + id).
    HistoryState historyState(const QString &me, const QString &peer, const QString &id) override
    {
        return historyStates.value(me + QLatin1Char('\n') + peer + QLatin1Char('\n') + id, HistoryState::written);
    }
    void raiseMessageStatus(const QString &me, const QString &peer, const QString &id, const QString &status) override
    {
        raisedStatuses.insert(me + QLatin1Char('\n') + peer + QLatin1Char('\n') + id, status);
    }

    // The pin list of a conversation, by the two names as given.
    QList<QVariantMap> pinnedMessages(const QString &me, const QString &peer) const
    {
        return pins.value(me + QLatin1Char('\n') + peer);
    }

    QHash<QString, QString> avatars;
    QHash<QString, QList<QVariantMap>> outbox;  // trimmed user -> entries
    QHash<QString, QList<QVariantMap>> pins;    // me + "\n" + peer -> entries
    QHash<QString, bool> pinnedFlags;           // me + "\n" + peer + "\n" + id -> flag
    QHash<QString, HistoryState> historyStates;  // me + "\n" + peer + "\n" + id -> state
    QHash<QString, QString> raisedStatuses;      // me + "\n" + peer + "\n" + id -> status
    // Test knob: status changes of these ids throw, as a damaged entry might.
    QSet<QString> brokenIds;
};

}  // namespace quelto
