// The stored conversation of the private chat: loading it a page at a time, the call-log rows,
// the index of listed ids, storing received and changed records, and changes to records the list
// does not reach.

#include "screens/chat/chat_screen_state.h"

#include "base/debug_log.h"
#include "base/errors.h"
#include "base/values.h"
#include "services/connection/message_record.h"

#include <QSet>

#include <algorithm>
#include <optional>

namespace quelto {

namespace {

// Runs a store operation at the boundary of a screen step: a failure is logged, never thrown.
template<typename F>
void guarded(const char *what, F &&step)
{
    try {
        step();
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("💬 Chat %1 failed: %2").arg(QLatin1String(what), errorText(error)));
    }
}

}  // namespace

PrivateHistory::PrivateHistory(ChatScreenState &state, QList<QVariantMap> &messages, ChatStore &store,
                               ChatCallLog &callLog, QString peer)
    : m_state(state),
      m_messages(messages),
      m_store(store),
      m_callLog(callLog),
      m_peer(std::move(peer)),
      m_olderTurn([this] { loadOlderWhenNearTop(); }),
      m_storeTurn([this] {
          storeReceived();
          storeChanged();
      }),
      m_windowTurn([this] { keepNewestWindow(); })
{
}

void PrivateHistory::emitChanged()
{
    Q_EMIT m_state.changed();
}

void PrivateHistory::normalizeStored(QVariantMap &record, const QString &user) const
{
    // Each change below is made only where the record lacks it, so the usual stored record is
    // shared, not copied.
    if (m_pinnedEntryIds.contains(chat::messageId(record)) && !isTrue(record.value(MessageKey::isPinned)))
        record.insert(MessageKey::isPinned, true);
    chat::normalizeReactions(record);
    const QVariant storedOwn = record.value(MessageKey::isMe);
    const bool own = isTrue(storedOwn) || asText(record.value(MessageKey::from)) == user;
    if (storedOwn.typeId() != QMetaType::Bool || storedOwn.toBool() != own)
        record.insert(MessageKey::isMe, own);
    if (own && trimmed(record.value(MessageKey::status)).isEmpty())
        record.insert(MessageKey::status, DeliveryStatus::sent);
}

bool PrivateHistory::isUnreadIncoming(const QVariantMap &record, const QString &user) const
{
    return trimmed(record.value(MessageKey::from)) == m_peer && trimmed(record.value(MessageKey::to)) == user
           && !trimmed(record.value(MessageKey::id)).isEmpty() && !isTrue(record.value(MessageKey::readByMe));
}

void PrivateHistory::loadMessages()
{
    const QString user = m_state.me();
    if (user.isEmpty())
        return;
    qsizetype count = 0;
    QList<QVariantMap> pinnedEntries;
    guarded("load", [&] {
        count = m_store.messageCount(user, m_peer);
        pinnedEntries = m_store.getPinnedMessages(user, m_peer);
    });
    m_pinnedEntryIds.clear();
    for (const QVariantMap &entry : std::as_const(pinnedEntries))
        m_pinnedEntryIds.insert(trimmed(entry.value(QStringLiteral("messageId"))));

    m_messages.clear();
    m_olderPinned.clear();
    m_olderStored = count;
    QSet<QString> seen;
    // The newest page, and further back while the page read last still holds incoming messages
    // not marked read: those are all marked read below, as the whole conversation's would be.
    bool unread = true;
    while (m_olderStored > 0 && unread) {
        const qsizetype from = std::max<qsizetype>(m_olderStored - kPageSize, 0);
        QVariantList page;
        guarded("load", [&] { page = m_store.messageRange(user, m_peer, from, m_olderStored - from); });
        m_olderStored = from;
        unread = false;
        // Of a history written twice under one id (an older version, two devices) the older
        // copy is shown once.
        for (auto it = page.rbegin(); it != page.rend(); ++it) {
            if (it->typeId() != QMetaType::QVariantMap)
                continue;
            QVariantMap record = it->toMap();
            const QString id = chat::messageId(record);
            if (seen.contains(id)) {
                m_messages.removeIf([&](const QVariantMap &listed) { return chat::messageId(listed) == id; });
            }
            seen.insert(id);
            normalizeStored(record, user);
            unread = unread || isUnreadIncoming(record, user);
            m_messages.append(std::move(record));
        }
    }
    // What the pinned banner shows from further back: those records alone, not what lies between.
    if (m_olderStored > 0) {
        QSet<QString> wanted;
        for (const QString &id : std::as_const(m_pinnedEntryIds))
            if (!seen.contains(id))
                wanted.insert(id);
        QList<std::pair<qsizetype, QVariantMap>> pinned;
        guarded("load", [&] { pinned = m_store.findPinnedMessages(user, m_peer, wanted); });
        for (auto &[position, record] : pinned) {
            const QString id = chat::messageId(record);
            if (position >= m_olderStored || seen.contains(id))
                continue;
            seen.insert(id);
            normalizeStored(record, user);
            if (chat::isMessagePinned(record))
                m_olderPinned.append(std::move(record));
        }
        chat::sortMessages(m_olderPinned);
    }
    m_messages.append(callHistoryMessages(user));
    sortMessagesChronologically();
    forgetListedIds();
    Q_EMIT m_state.messagesReset();
    emitChanged();

    m_state.markIncomingMessagesRead();
}

int PrivateHistory::loadOlderMessages(qsizetype count)
{
    const QString user = m_state.me();
    if (!m_state.isShown() || user.isEmpty() || m_olderStored <= 0 || count <= 0)
        return 0;
    // The records read now carry what this turn changed in them.
    storeUnlistedReactions();
    QSet<QString> listed;
    listed.reserve(m_messages.size());
    for (const QVariantMap &record : std::as_const(m_messages))
        listed.insert(chat::messageId(record));
    QList<QVariantMap> added;
    // Records the store lost meanwhile (deleted elsewhere) leave the positions one step behind:
    // what is listed already is passed over, and reading goes on until something new turns up.
    while (m_olderStored > 0 && added.size() < count) {
        const qsizetype from = std::max<qsizetype>(m_olderStored - (count - added.size()), 0);
        QVariantList page;
        guarded("load", [&] { page = m_store.messageRange(user, m_peer, from, m_olderStored - from); });
        m_olderStored = from;
        for (auto it = page.rbegin(); it != page.rend(); ++it) {
            if (it->typeId() != QMetaType::QVariantMap)
                continue;
            QVariantMap record = it->toMap();
            const QString id = chat::messageId(record);
            if (listed.contains(id)) {
                // The older copy of a history written twice under one id is the one shown.
                const auto shown = std::find_if(added.begin(), added.end(),
                                                [&](const QVariantMap &r) { return chat::messageId(r) == id; });
                if (shown == added.end())
                    continue;
                added.erase(shown);
            }
            listed.insert(id);
            normalizeStored(record, user);
            added.append(std::move(record));
        }
        if (page.isEmpty())
            break;
    }
    m_olderPinned.removeIf([&](const QVariantMap &record) { return listed.contains(chat::messageId(record)); });
    if (added.isEmpty())
        return 0;
    chat::sortMessages(added);
    const int first = 0;
    const int addedCount = int(added.size());
    if (m_messages.isEmpty() || !chat::messageLess(m_messages.constFirst(), added.constLast())) {
        added.append(std::move(m_messages));
        m_messages = std::move(added);
        forgetListedIds();
        Q_EMIT m_state.messagesInserted(first, addedCount);
    } else {
        m_messages.append(std::move(added));
        sortMessagesChronologically();
        forgetListedIds();
        Q_EMIT m_state.messagesReset();
    }
    emitChanged();
    m_state.markIncomingMessagesRead();
    return addedCount;
}

bool PrivateHistory::loadMessagesUpTo(const QString &id)
{
    if (m_state.indexOfMessage(id) >= 0)
        return true;
    const QString user = m_state.me();
    if (id.isEmpty() || user.isEmpty() || m_olderStored <= 0)
        return false;
    qsizetype position = -1;
    guarded("load", [&] { position = m_store.findMessage(user, m_peer, id, m_olderStored); });
    if (position < 0)
        return false;
    loadOlderMessages(m_olderStored - position);
    return m_state.indexOfMessage(id) >= 0;
}

void PrivateHistory::loadOlderWhenNearTop()
{
    ChatMessageViewport *viewport = m_state.viewport();
    if (!m_state.isShown() || m_olderStored <= 0 || !viewport || !viewport->hasPosition())
        return;
    // Within a screen of the oldest listed record: the next page comes before it is reached.
    if (viewport->maxScrollExtent() - viewport->offset() <= viewport->viewportExtent())
        loadOlderMessages();
}

void PrivateHistory::keepNewestWindow()
{
    const QString user = m_state.me();
    if (!m_state.isShown() || user.isEmpty() || m_messages.size() <= kNewestWindow)
        return;
    // Away from the newest end the user reads what is listed: it stays.
    ChatMessageViewport *viewport = m_state.viewport();
    if (viewport && viewport->hasPosition() && viewport->offset() > viewport->viewportExtent())
        return;
    // Call-log rows are not stored: every one stays listed, as on opening.
    const auto isCall = [](const QVariantMap &record) { return isTrue(record.value(MessageKey::localCallEntry)); };
    const qsizetype stored = std::count_if(m_messages.cbegin(), m_messages.cend(), [&](const QVariantMap &r) { return !isCall(r); });
    qsizetype surplus = stored - kNewestWindow;
    if (surplus <= 0)
        return;
    // What the list lets go is in the store first.
    storeReceived();
    storeChanged();
    int end = 0;  // the rows before it are looked at
    for (; surplus > 0 && end < m_messages.size(); ++end)
        if (!isCall(m_messages.at(end)))
            --surplus;
    bool pinned = false;
    for (int i = 0; i < end; ++i) {
        if (!isCall(m_messages.at(i)) && chat::isMessagePinned(m_messages.at(i))) {
            m_olderPinned.append(m_messages.at(i));
            pinned = true;
        }
    }
    if (pinned)
        chat::sortMessages(m_olderPinned);
    // Each run of stored rows between the call-log rows kept goes as one change, the last first.
    for (int last = end - 1; last >= 0;) {
        if (isCall(m_messages.at(last))) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && !isCall(m_messages.at(first - 1)))
            --first;
        const int count = last - first + 1;
        m_messages.remove(first, count);
        m_olderStored += count;
        forgetListedIds();
        Q_EMIT m_state.messagesRemoved(first, count);
        last = first - 1;
    }
    emitChanged();
}

void PrivateHistory::storeMessages(const QList<int> &indices)
{
    const QString user = m_state.me();
    if (user.isEmpty())
        return;
    // What waits to be appended goes first, so that a change finds it stored.
    storeReceived();
    QList<QVariantMap> records;
    records.reserve(indices.size());
    for (const int index : indices) {
        if (index < 0 || index >= m_messages.size())
            continue;
        const QVariantMap &record = m_messages.at(index);
        if (!isTrue(record.value(MessageKey::localCallEntry)))
            records.append(record);
    }
    if (!records.isEmpty())
        guarded("save", [&] { m_store.replaceMessages(user, m_peer, records); });
}

int PrivateHistory::changeStored(const QString &id, const std::function<ChatStore::RecordChange(QVariantMap &)> &change)
{
    const QString user = m_state.me();
    if (user.isEmpty() || id.isEmpty())
        return 0;
    storeReceived();
    int changed = 0;
    guarded("save", [&] { changed = m_store.changeMessages(user, m_peer, id, change); });
    return changed;
}

void PrivateHistory::removeStoredPeerMessages()
{
    const QString user = m_state.me();
    m_olderPinned.removeIf([](const QVariantMap &record) { return !isTrue(record.value(MessageKey::isMe)); });
    if (user.isEmpty())
        return;
    storeReceived();
    // The whole stored conversation, also what the list has not loaded: a rare step, read a part
    // at a time.
    guarded("save", [&] {
        m_store.removeMessagesWhere(user, m_peer, [&](const QVariantMap &record) {
            return !isTrue(record.value(MessageKey::isMe)) && asText(record.value(MessageKey::from)) != user;
        });
    });
}

void PrivateHistory::changeOlderPinned(const QString &id, const std::function<bool(QVariantMap &)> &change)
{
    bool touched = false;
    for (auto it = m_olderPinned.begin(); it != m_olderPinned.end();) {
        if (chat::messageId(*it) == id) {
            touched = true;
            if (!change(*it) || !chat::isMessagePinned(*it)) {
                it = m_olderPinned.erase(it);
                continue;
            }
        }
        ++it;
    }
    if (touched)
        emitChanged();
}

void PrivateHistory::changeUnlisted(const QString &id, const std::function<void(QVariantMap &)> &change)
{
    changeOlderPinned(id, [&](QVariantMap &record) {
        change(record);
        return true;
    });
    changeStored(id, [&](QVariantMap &record) {
        if (chat::messageId(record) != id)
            return ChatStore::RecordChange::keep;
        change(record);
        return ChatStore::RecordChange::changed;
    });
}

void PrivateHistory::setUnlistedReactions(const QString &id, const QMap<QString, QString> &reactions)
{
    if (id.isEmpty())
        return;
    changeOlderPinned(id, [&](QVariantMap &record) {
        chat::setReactions(record, reactions);
        return true;
    });
    m_unlistedReactions.insert(id, reactions);
    if (m_state.isHandlingFrame())
        m_storeTurn.request();
    else
        storeUnlistedReactions();
}

void PrivateHistory::storeUnlistedReactions()
{
    if (m_unlistedReactions.isEmpty())
        return;
    const QHash<QString, QMap<QString, QString>> pending = std::exchange(m_unlistedReactions, {});
    const QString user = m_state.me();
    if (user.isEmpty())
        return;
    guarded("save", [&] {
        const QSet<QString> ids(pending.keyBegin(), pending.keyEnd());
        QList<QVariantMap> records = m_store.storedMessagesWithIds(user, m_peer, ids);
        // A message no longer stored (deleted meanwhile) stays so.
        if (records.isEmpty())
            return;
        for (QVariantMap &record : records)
            chat::setReactions(record, pending.value(chat::messageId(record)));
        // In the order they are stored in, so that the store finds each after the one before.
        chat::sortMessages(records);
        m_store.replaceMessages(user, m_peer, records);
    });
}

void PrivateHistory::sortMessagesChronologically()
{
    chat::sortMessages(m_messages);
}

int PrivateHistory::insertSorted(QVariantMap record)
{
    // The list is always sorted, so inserting after the last record that is not later gives the
    // order a full sort after appending would give.
    // A received message is usually the newest: one comparison with the last record settles it.
    const chat::MessageSortKey key = chat::messageSortKey(record, m_timeReader);
    const auto before = [&](const chat::MessageSortKey &k, const QVariantMap &listed) {
        return k < chat::messageSortKey(listed, m_timeReader);
    };
    const bool newest = m_messages.isEmpty() || !before(key, m_messages.constLast());
    const int index = newest ? int(m_messages.size())
                             : int(std::upper_bound(m_messages.begin(), m_messages.end(), key, before) - m_messages.begin());
    const bool indexed = m_listedCount == m_messages.size();
    const QString id = trimmed(record.value(MessageKey::id));
    m_messages.insert(index, std::move(record));
    if (indexed) {
        if (id.isEmpty())
            ++m_idlessListed;
        else
            ++m_listedIds[id];
        m_listedCount = m_messages.size();
    }
    return index;
}

bool PrivateHistory::isListed(const QVariantMap &record) const
{
    if (m_listedCount != m_messages.size()) {
        m_listedIds.clear();
        m_idlessListed = 0;
        for (const QVariantMap &listed : std::as_const(m_messages)) {
            const QString id = trimmed(listed.value(MessageKey::id));
            if (id.isEmpty())
                ++m_idlessListed;
            else
                ++m_listedIds[id];
        }
        m_listedCount = m_messages.size();
    }
    const QString id = trimmed(record.value(MessageKey::id));
    if (!id.isEmpty()) {
        if (m_listedIds.contains(id))
            return true;
        // Only a listed record without an id can still be the same message, by its fields.
        if (m_idlessListed == 0)
            return false;
    }
    return std::any_of(m_messages.cbegin(), m_messages.cend(),
                       [&](const QVariantMap &existing) { return chat::sameMessage(existing, record); });
}

QList<QVariantMap> PrivateHistory::callHistoryMessages(const QString &user) const
{
    QList<QVariantMap> rows;
    for (const QVariantMap &entry : m_callLog.items(user)) {
        if (asText(entry.value(QStringLiteral("peer"))) != m_peer)
            continue;
        const bool incoming = isTrue(entry.value(QStringLiteral("incoming")));
        QVariantMap row;
        row.insert(MessageKey::id, QStringLiteral("local-call-") + asText(entry.value(MessageKey::id)));
        row.insert(MessageKey::time, entry.value(MessageKey::time));
        row.insert(MessageKey::isMe, !incoming);
        row.insert(MessageKey::from, incoming ? m_peer : user);
        row.insert(MessageKey::messageType, QStringLiteral("call"));
        row.insert(MessageKey::localCallEntry, true);
        row.insert(MessageKey::call, entry);
        rows.append(row);
    }
    return rows;
}

void PrivateHistory::refreshCallHistory()
{
    if (!m_state.isShown())
        return;
    m_messages.removeIf([](const QVariantMap &record) { return isTrue(record.value(MessageKey::localCallEntry)); });
    m_messages.append(callHistoryMessages(m_state.me()));
    sortMessagesChronologically();
    forgetListedIds();
    Q_EMIT m_state.messagesReset();
    emitChanged();
}

bool PrivateHistory::addMessageIfNotExists(QVariantMap record)
{
    chat::normalizeReactions(record);
    if (!m_state.isShown() || isListed(record))
        return false;
    // The list holds the newest page only: a message delivered again whose first copy lies
    // further back (its time no later than every listed record's, as the copy keeps its time) is
    // found where it is stored, without loading the conversation. A new message, later than the
    // page, needs no look.
    const QString id = trimmed(record.value(MessageKey::id));
    if (m_olderStored > 0 && !id.isEmpty() && !m_state.me().isEmpty() &&
        (m_messages.isEmpty()
         || !(chat::messageSortKey(m_messages.constFirst(), m_timeReader) < chat::messageSortKey(record, m_timeReader))) &&
        m_store.findMessage(m_state.me(), m_peer, id) >= 0)
        return false;
    const bool incoming = !isTrue(record.value(MessageKey::isMe));
    const int index = insertSorted(std::move(record));
    if (incoming)
        m_state.indicators().countIncoming();
    Q_EMIT m_state.messageInserted(index);
    emitChanged();
    // After every stored record (call entries are not stored), the store appends it instead of
    // writing the whole conversation again.
    const bool last = std::all_of(m_messages.cbegin() + index + 1, m_messages.cend(), [](const QVariantMap &row) {
        return isTrue(row.value(MessageKey::localCallEntry));
    });
    const QString user = m_state.me();
    if (!last) {
        // Stored before the record it is listed before, where the whole sorted list would have it.
        QString beforeId;
        for (int i = index + 1; i < m_messages.size() && beforeId.isEmpty(); ++i)
            if (!isTrue(m_messages.at(i).value(MessageKey::localCallEntry)))
                beforeId = chat::messageId(m_messages.at(i));
        if (!user.isEmpty()) {
            storeReceived();
            guarded("save", [&] { m_store.insertMessage(user, m_peer, m_messages.at(index), beforeId); });
        }
    } else if (!user.isEmpty()) {
        // What the frames of one turn of the event loop brought is stored in one write at its end.
        m_unstored.append(m_messages.at(index));
        if (m_state.isHandlingFrame())
            m_storeTurn.request();
        else
            storeReceived();
    }
    if (m_messages.size() > kNewestWindow)
        m_windowTurn.request();
    m_state.clearUnread();
    return true;
}

void PrivateHistory::markNotStored(const QStringList &ids)
{
    if (!m_state.isShown())
        return;
    const QSet<QString> wanted(ids.cbegin(), ids.cend());
    for (int i = 0; i < m_messages.size(); ++i) {
        QVariantMap &record = m_messages[i];
        if (!wanted.contains(trimmed(record.value(MessageKey::id))) || isTrue(record.value(MessageKey::notStored)))
            continue;
        record.insert(MessageKey::notStored, true);
        m_notStoredMarks = true;
        Q_EMIT m_state.messageUpdated(i);
    }
    emitChanged();
}

void PrivateHistory::clearStoredMarks()
{
    if (!m_state.isShown())
        return;
    // Each record a write brought to the file says so: without a mark listed, nothing to look at.
    if (!m_notStoredMarks)
        return;
    const QString user = m_state.me();
    bool any = false;
    bool left = false;
    for (int i = 0; i < m_messages.size(); ++i) {
        QVariantMap &record = m_messages[i];
        if (!isTrue(record.value(MessageKey::notStored)))
            continue;
        if (!m_store.isStored(user, m_peer, trimmed(record.value(MessageKey::id)))) {
            left = true;
            continue;
        }
        record.remove(MessageKey::notStored);
        Q_EMIT m_state.messageUpdated(i);
        any = true;
    }
    m_notStoredMarks = left;
    if (any)
        emitChanged();
}

void PrivateHistory::storeReceived()
{
    m_storeTurn.cancel();
    const QList<QVariantMap> records = std::exchange(m_unstored, {});
    const QString user = m_state.me();
    if (!records.isEmpty() && !user.isEmpty())
        guarded("save", [&] { m_store.appendMessages(user, m_peer, records); });
    // What waits for records the list does not reach goes before any later change or read of them.
    storeUnlistedReactions();
    // Changes of the turn still wait for its end.
    if (!m_changedIds.isEmpty())
        m_storeTurn.request();
}

void PrivateHistory::storeChangedLater(const QString &id)
{
    if (id.isEmpty())
        return;
    m_changedIds.insert(id);
    m_storeTurn.request();
}

void PrivateHistory::storeChanged()
{
    const QSet<QString> ids = std::exchange(m_changedIds, {});
    if (ids.isEmpty())
        return;
    // One pass over the list finds them all, and one write stores them.
    QList<int> indices;
    for (int i = 0; i < m_messages.size() && indices.size() < ids.size(); ++i)
        if (ids.contains(chat::messageId(m_messages.at(i))))
            indices.append(i);
    storeMessages(indices);
}

void PrivateHistory::updateMessageStatus(const QString &rawId, const QString &status)
{
    const QString id = rawId.trimmed();
    if (id.isEmpty())
        return;
    for (int i = 0; i < m_messages.size(); ++i) {
        QVariantMap &record = m_messages[i];
        if (trimmed(record.value(MessageKey::id)) != id)
            continue;
        if (!isTrue(record.value(MessageKey::isMe)))
            return;
        if (chat::statusRank(status) > chat::statusRank(trimmed(record.value(MessageKey::status)))
            && m_state.isShown()) {
            record.insert(MessageKey::status, status);
            Q_EMIT m_state.messageUpdated(i);
            emitChanged();
            storeMessages({i});
        }
        return;
    }
    // Not listed: an older own message, changed where it is stored.
    if (!m_state.isShown())
        return;
    const QString user = m_state.me();
    changeStored(id, [&](QVariantMap &record) {
        const bool own = isTrue(record.value(MessageKey::isMe)) || asText(record.value(MessageKey::from)) == user;
        if (trimmed(record.value(MessageKey::id)) != id || !own
            || chat::statusRank(status) <= chat::statusRank(trimmed(record.value(MessageKey::status))))
            return ChatStore::RecordChange::keep;
        record.insert(MessageKey::status, status);
        return ChatStore::RecordChange::changed;
    });
}

bool PrivateHistory::countUndecryptable(const QString &rawId, int count)
{
    const QString id = rawId.trimmed();
    if (id.isEmpty() || !m_state.isShown())
        return false;
    const auto raise = [count](QVariantMap &record) {
        if (!isTrue(record.value(MessageKey::e2eeError)) || asIntegerOr(record.value(MessageKey::e2eeFailedCount), 1) >= count)
            return false;
        record.insert(MessageKey::e2eeFailedCount, count);
        return true;
    };
    for (int i = 0; i < m_messages.size(); ++i) {
        QVariantMap &record = m_messages[i];
        if (trimmed(record.value(MessageKey::id)) != id)
            continue;
        if (!isTrue(record.value(MessageKey::e2eeError)))
            return false;
        if (raise(record)) {
            Q_EMIT m_state.messageUpdated(i);
            emitChanged();
            storeMessages({i});
        }
        return true;
    }
    bool found = false;
    changeStored(id, [&](QVariantMap &record) {
        if (trimmed(record.value(MessageKey::id)) != id || !isTrue(record.value(MessageKey::e2eeError)))
            return ChatStore::RecordChange::keep;
        found = true;
        return raise(record) ? ChatStore::RecordChange::changed : ChatStore::RecordChange::keep;
    });
    return found;
}

void PrivateHistory::removeMessagesWhere(const std::function<bool(const QVariantMap &)> &predicate, bool *changed)
{
    for (int i = int(m_messages.size()) - 1; i >= 0; --i) {
        if (predicate(m_messages.at(i))) {
            m_messages.removeAt(i);
            forgetListedIds();
            Q_EMIT m_state.messageRemoved(i);
            if (changed)
                *changed = true;
        }
    }
}

void PrivateHistory::requestOlderWhenNearTop()
{
    if (m_olderStored > 0)
        m_olderTurn.request();
}

void PrivateHistory::setUnlistedPinned(const QString &id, bool pinned)
{
    const QString user = m_state.me();
    std::optional<QVariantMap> shown;
    changeStored(id, [&](QVariantMap &record) {
        if (chat::messageId(record) != id || chat::isMessagePinned(record) == pinned)
            return ChatStore::RecordChange::keep;
        record.insert(MessageKey::isPinned, pinned);
        if (!shown)
            shown = record;
        return ChatStore::RecordChange::changed;
    });
    changeOlderPinned(id, [&](QVariantMap &record) {
        record.insert(MessageKey::isPinned, pinned);
        return true;
    });
    const bool known = std::any_of(m_olderPinned.cbegin(), m_olderPinned.cend(),
                                   [&](const QVariantMap &record) { return chat::messageId(record) == id; });
    if (pinned && shown && !known) {
        normalizeStored(*shown, user);
        m_olderPinned.append(*shown);
        chat::sortMessages(m_olderPinned);
        emitChanged();
    }
}

}  // namespace quelto
