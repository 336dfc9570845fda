/*
 * Gives the connection service its local storage in two forms behind one interface. The device
 * form keeps no state of its own and passes each call to static functions of StorageService,
 * checking that the storage is initialised only when it looks up or raises a message's status. The
 * in-memory form applies the queue and pin rules itself on plain hashes. There, outbox users and
 * ids are compared trimmed, while conversation names go into the keys as given.
 */
#include "services/connection/socket_local_store.h"

#include "base/errors.h"
#include "base/values.h"
#include "services/connection/message_record.h"
#include "services/field_names.h"
#include "services/storage/storage_service.h"

#include <stdexcept>

namespace quelto {
namespace {

// The newline keeps name pairs apart: without it "ab" with "c" and "a" with "bc" would share the
// key "abc". The header builds the same key by hand in pinnedMessages(), so the two must change
// together.
QString conversationKey(const QString &me, const QString &peer)
{
    return me + QLatin1Char('\n') + peer;
}

}  // namespace

SocketLocalStore &SocketLocalStore::instance()
{
    static StorageSocketLocalStore store;
    return store;
}

// --- the device store ---

void StorageSocketLocalStore::saveAvatar(const QString &user, const QString &base64)
{
    StorageService::saveAvatar(user, base64);
}

QCoro::Task<void> StorageSocketLocalStore::removeAvatar(QString user)
{
    // The name is a by-value parameter, so it lives in the coroutine frame and does not depend on
    // the caller's string staying alive.
    co_await StorageService::removeAvatar(std::move(user));
}

QList<QVariantMap> StorageSocketLocalStore::outboxMessages(const QString &user)
{
    return StorageService::getOutboxMessages(user);
}

void StorageSocketLocalStore::saveOutboxMessage(const QString &user, const QVariantMap &message)
{
    StorageService::saveOutboxMessage(user, message);
}

void StorageSocketLocalStore::setOutboxStatus(const QString &user, const QString &id, const QString &status)
{
    StorageService::updateOutboxStatus(user, id, status);
}

void StorageSocketLocalStore::removeOutboxMessage(const QString &user, const QString &id)
{
    StorageService::removeOutboxMessage(user, id);
}

void StorageSocketLocalStore::addPinnedMessage(const QString &me, const QString &peer, const QVariantMap &entry)
{
    StorageService::addPinnedMessage(me, peer, entry);
}

void StorageSocketLocalStore::removePinnedMessage(const QString &me, const QString &peer, const QString &messageId)
{
    StorageService::removePinnedMessage(me, peer, messageId);
}

void StorageSocketLocalStore::setMessagePinned(const QString &me, const QString &peer, const QString &messageId,
                                               bool pinned)
{
    StorageService::updateMessagePinnedState(me, peer, messageId, pinned);
}

SocketLocalStore::HistoryState StorageSocketLocalStore::historyState(const QString &me, const QString &peer,
                                                                     const QString &id)
{
    // Before initialisation the answer is "absent", and the boxes are not asked.
    if (!StorageService::isInitialized())
        return HistoryState::absent;
    switch (StorageService::messageWriteState(me, peer, id)) {
    case StorageService::WriteState::written: return HistoryState::written;
    case StorageService::WriteState::waiting: return HistoryState::waiting;
    case StorageService::WriteState::absent: break;
    }
    return HistoryState::absent;
}

void StorageSocketLocalStore::raiseMessageStatus(const QString &me, const QString &peer, const QString &id,
                                                 const QString &status)
{
    if (!StorageService::isInitialized() || me.isEmpty() || peer.isEmpty() || id.isEmpty())
        return;
    // Only the records that name the id are decoded, wherever they are in the conversation.
    StorageService::changeMessages(me, peer, id, [&](QVariantMap &record) {
        // A record changes only if its own id matches, its sender is `me` and the new status ranks
        // above the stored one, so a late lower receipt leaves it alone. The sender is trimmed but
        // `me` is not, so callers must pass a trimmed name.
        if (storedMessageId(record) != id || trimmed(record.value(MessageKey::from)) != me ||
            !deliveryStatusRaises(asText(record.value(MessageKey::status)), status))
            return StorageService::RecordChange::keep;
        record.insert(MessageKey::status, status);
        return StorageService::RecordChange::changed;
    });
}

// --- in memory ---

QList<QVariantMap> InMemorySocketLocalStore::outboxMessages(const QString &user)
{
    // value() yields a copy, so filtering leaves the stored list whole, and an unknown user gets
    // an empty list without gaining a hash entry.
    QList<QVariantMap> entries = outbox.value(user.trimmed());
    entries.removeIf([](const QVariantMap &entry) { return trimmed(entry.value(MessageKey::id)).isEmpty(); });
    return entries;
}

void InMemorySocketLocalStore::saveOutboxMessage(const QString &user, const QVariantMap &message)
{
    const QString key = user.trimmed();
    const QString id = trimmed(message.value(MessageKey::id));
    if (key.isEmpty() || id.isEmpty())
        return;
    // operator[] creates the list for a new user, so it must come after the checks; otherwise a
    // rejected message would leave an empty list behind.
    QList<QVariantMap> &entries = outbox[key];
    // A resaved entry moves to the end: with ids 1, 2, 3 queued, saving 1 again gives 2, 3, 1.
    entries.removeIf([&](const QVariantMap &entry) { return trimmed(entry.value(MessageKey::id)) == id; });
    entries.append(message);
}

void InMemorySocketLocalStore::setOutboxStatus(const QString &user, const QString &id, const QString &status)
{
    const QString key = user.trimmed();
    const QString wanted = id.trimmed();
    if (key.isEmpty() || wanted.isEmpty())
        return;
    // Tested before the user is looked up, so a broken id throws even when that user has no queue.
    if (brokenIds.contains(wanted))
        throw QueltoError(ErrorKind::format, "damaged outbox entry");
    auto it = outbox.find(key);
    if (it == outbox.end())
        return;
    for (QVariantMap &entry : *it)
        if (trimmed(entry.value(MessageKey::id)) == wanted)
            entry.insert(MessageKey::status, status);
}

void InMemorySocketLocalStore::removeOutboxMessage(const QString &user, const QString &id)
{
    const QString key = user.trimmed();
    const QString wanted = id.trimmed();
    if (key.isEmpty() || wanted.isEmpty())
        return;
    auto it = outbox.find(key);
    if (it == outbox.end())
        return;
    it->removeIf([&](const QVariantMap &entry) { return trimmed(entry.value(MessageKey::id)) == wanted; });
    // removeIf() alters the list and not the hash, so the iterator is still valid for the erase.
    if (it->isEmpty())
        outbox.erase(it);
}

void InMemorySocketLocalStore::addPinnedMessage(const QString &me, const QString &peer, const QVariantMap &entry)
{
    const QString id = trimmed(entry.value(kMessageId));
    if (id.isEmpty())
        return;
    QList<QVariantMap> &entries = pins[conversationKey(me, peer)];
    entries.removeIf([&](const QVariantMap &e) { return trimmed(e.value(kMessageId)) == id; });
    // Pinning again moves the entry to the front: B, A becomes A, B when A is pinned once more.
    entries.prepend(entry);
}

void InMemorySocketLocalStore::removePinnedMessage(const QString &me, const QString &peer, const QString &messageId)
{
    auto it = pins.find(conversationKey(me, peer));
    // Unlike the outbox, an emptied pin list stays under its key; pinnedMessages() returns an
    // empty list either way.
    if (it != pins.end())
        it->removeIf([&](const QVariantMap &e) { return trimmed(e.value(kMessageId)) == messageId.trimmed(); });
}

void InMemorySocketLocalStore::setMessagePinned(const QString &me, const QString &peer, const QString &messageId,
                                                bool pinned)
{
    // The id goes into the key untrimmed, and false is stored like true, so "unpinned" can be told
    // from "never set".
    pinnedFlags.insert(conversationKey(me, peer) + QLatin1Char('\n') + messageId, pinned);
}

}  // namespace quelto
