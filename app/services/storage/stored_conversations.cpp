// The stored conversation histories: one list of message records per conversation, read in part
// and changed record by record, so that nothing decodes or rewrites more than it must.

#include "services/storage/storage_service.h"
#include "services/storage/storage_shared.h"

#include "base/values.h"
#include "services/connection/message_record.h"
#include "services/storage/conversation_changes.h"
#include "services/storage/message_index.h"

#include <QSet>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace quelto {

using namespace storage_detail;

namespace {

// Records of a stored conversation are read this many at a time where only some are needed.
constexpr qsizetype kRecordChunk = 256;

// A record as a conversation stores it: media already in a file is not kept twice. Removing only
// what is there keeps an unchanged record shared with the stored one, so the box need not encode
// it again.
QVariantMap storedForm(QVariantMap record)
{
    // Whether a shown record is stored is this run's knowledge, never the record's.
    if (record.contains(MessageKey::notStored))
        record.remove(MessageKey::notStored);
    if (!trimmed(record.value(MessageKey::localMediaPath)).isEmpty()) {
        for (const QString &embedded : {QStringLiteral("mediaData"), QStringLiteral("voiceData")})
            if (record.contains(embedded))
                record.remove(embedded);
    }
    return record;
}

}  // namespace

void StorageService::saveMessages(const QString &me, const QString &peer, const QList<QVariantMap> &messages)
{
    const QString key = chatKey(me, peer);
    QVariantList copies;
    QStringList ids;
    copies.reserve(messages.size());
    ids.reserve(messages.size());
    for (const QVariantMap &message : messages) {
        copies.append(storedForm(message));
        ids.append(storedMessageId(message));
    }
    trackHistoryWrite(me, peer, chatMessagesBox().put(key, copies), {}, {}, ids);
    qCDebug(lcStorage).noquote() << "💾 Сохранено " + QString::number(copies.size()) + " сообщений для чата " + key;
    Q_EMIT ConversationChanges::instance().conversationStored(me, peer);
}

QList<QVariantMap> StorageService::getMessages(const QString &me, const QString &peer)
{
    const QString key = chatKey(me, peer);
    const QVariant value = chatMessagesBox().get(key);
    if (value.typeId() != QMetaType::QVariantList)
        return {};
    QList<QVariantMap> messages = mapsOf(value);
    qCDebug(lcStorage).noquote() << "📂 Загружено " + QString::number(messages.size()) + " сообщений для чата " + key;
    return messages;
}

QVariantList StorageService::storedMessages(const QString &me, const QString &peer)
{
    const QVariant value = chatMessagesBox().get(chatKey(me, peer));
    return value.typeId() == QMetaType::QVariantList ? value.toList() : QVariantList();
}

qsizetype StorageService::messageCount(const QString &me, const QString &peer)
{
    // A conversation is about to be read: a file changed underneath is noticed (and written
    // afresh) now rather than at the next write.
    chatMessagesBox().verifyFile();
    return std::max<qsizetype>(chatMessagesBox().listSize(chatKey(me, peer)), 0);
}

QVariantList StorageService::storedMessageRange(const QString &me, const QString &peer, qsizetype from, qsizetype count)
{
    return chatMessagesBox().listRange(chatKey(me, peer), from, count);
}

std::optional<QVariantMap> StorageService::lastMessageWhere(const QString &me, const QString &peer,
                                                            const std::function<bool(const QVariantMap &)> &accept)
{
    const QString key = chatKey(me, peer);
    Box &box = chatMessagesBox();
    // Usually the very last record: it is read alone, then the list's end a chunk at a time,
    // growing (a start reads this for every conversation, and decoding is most of it).
    qsizetype chunk = 1;
    for (qsizetype end = box.listSize(key); end > 0; chunk = std::min(chunk * 8, kRecordChunk)) {
        const qsizetype from = std::max<qsizetype>(end - chunk, 0);
        const QVariantList records = box.listRange(key, from, end - from);
        for (auto it = records.crbegin(); it != records.crend(); ++it) {
            if (it->typeId() != QMetaType::QVariantMap)
                continue;
            const QVariantMap &record = *static_cast<const QVariantMap *>(it->constData());
            if (!accept || accept(record))
                return record;
        }
        end = from;
    }
    return std::nullopt;
}

void StorageService::appendMessage(const QString &me, const QString &peer, const QVariantMap &record)
{
    appendMessages(me, peer, {record});
}

void StorageService::appendMessages(const QString &me, const QString &peer, const QList<QVariantMap> &added)
{
    if (added.isEmpty())
        return;
    const QString key = chatKey(me, peer);
    Box &box = chatMessagesBox();
    // The index follows the appends when it described the list before them (built whole or in
    // part); otherwise the next look-up builds it afresh. Appends of one turn reach the file as
    // one write.
    MessageIndex *index = currentIndex(box, key);
    qsizetype count = 0;
    for (const QVariantMap &record : added) {
        const QVariantMap stored = storedForm(record);
        trackHistoryWrite(me, peer, box.appendToList(key, stored), {stored});
        count = box.listSize(key);
        if (index)
            index->followAppend(stored, count - 1);
    }
    if (index)
        index->revision = box.revision(key);
    qCDebug(lcStorage).noquote() << "💾 Сохранено " + QString::number(count) + " сообщений для чата " + key;
    Q_EMIT ConversationChanges::instance().conversationStored(me, peer);
}

namespace {

// What a stored record with this stored message id certainly holds in its encoded bytes: the id
// itself, or for a legacy id (author, addressee, time and text, each URI-encoded) the longest of
// its parts.
QByteArray searchBytesOf(const QString &id)
{
    static const QString legacy = QStringLiteral("legacy:");
    if (!id.startsWith(legacy))
        return id.toUtf8();
    QByteArray longest;
    for (const QString &part : id.mid(legacy.size()).split(u':')) {
        const QByteArray decoded = QByteArray::fromPercentEncoding(part.toUtf8());
        if (decoded.size() > longest.size())
            longest = decoded;
    }
    return longest;
}

// The newest record among [from, before) whose stored message id is `id`: candidates by their
// bytes, each decoded alone to be sure.
qsizetype findStoredRecord(Box &box, const QString &key, const QString &id, qsizetype before, qsizetype from = 0)
{
    const QByteArray bytes = searchBytesOf(id);
    for (qsizetype at = box.lastListElementContaining(key, bytes, before, from); at >= 0;
         at = box.lastListElementContaining(key, bytes, at, from)) {
        const std::optional<QVariantMap> record = storedRecordAt(box, key, at);
        if (record && storedMessageId(*record) == id)
            return at;
    }
    return -1;
}

void logChanged(const QString &key, qsizetype count)
{
    qCDebug(lcStorage).noquote() << "💾 Изменено " + QString::number(count) + " сообщений в чате " + key;
}

}  // namespace

qsizetype StorageService::findMessage(const QString &me, const QString &peer, const QString &id, qsizetype before)
{
    return id.isEmpty() ? -1 : findStoredRecord(chatMessagesBox(), chatKey(me, peer), id, before);
}

QList<std::pair<qsizetype, QVariantMap>> StorageService::findPinnedMessages(const QString &me, const QString &peer,
                                                                            const QSet<QString> &ids)
{
    const QString key = chatKey(me, peer);
    Box &box = chatMessagesBox();
    // The key "isPinned" followed by the value true, as a record holds it.
    static const QByteArray pinnedTrue = QByteArrayLiteral("isPinned\x03\x01");
    std::map<qsizetype, QVariantMap> found;
    QSet<QString> foundIds;
    for (qsizetype at = box.lastListElementContaining(key, pinnedTrue); at >= 0;
         at = box.lastListElementContaining(key, pinnedTrue, at)) {
        std::optional<QVariantMap> record = storedRecordAt(box, key, at);
        if (record && isTrue(record->value(kIsPinned))) {
            foundIds.insert(storedMessageId(*record));
            found.emplace(at, std::move(*record));
        }
    }
    for (const QString &id : ids) {
        if (id.isEmpty() || foundIds.contains(id))
            continue;
        const qsizetype at = findStoredRecord(box, key, id, -1);
        if (at >= 0)
            if (std::optional<QVariantMap> record = storedRecordAt(box, key, at))
                found.emplace(at, std::move(*record));
    }
    QList<std::pair<qsizetype, QVariantMap>> out;
    out.reserve(qsizetype(found.size()));
    for (auto &[at, record] : found)
        out.append({at, std::move(record)});
    return out;
}

void StorageService::replaceMessages(const QString &me, const QString &peer, const QList<QVariantMap> &records)
{
    if (records.isEmpty())
        return;
    const QString key = chatKey(me, peer);
    Box &box = chatMessagesBox();
    const qsizetype size = std::max<qsizetype>(box.listSize(key), 0);
    std::vector<Box::ListEdit> edits;
    QList<QVariantMap> replaced;
    QList<qsizetype> replacedAt;
    QList<QVariantMap> missing;
    // Newest first, each looked for before the one found last (the usual order), then after it.
    qsizetype hint = size;
    for (auto it = records.crbegin(); it != records.crend(); ++it) {
        const QString id = storedMessageId(*it);
        qsizetype at = findStoredRecord(box, key, id, hint);
        if (at < 0)
            at = findStoredRecord(box, key, id, size, hint);
        QVariantMap stored = storedForm(*it);
        if (at < 0) {
            missing.prepend(std::move(stored));
            continue;
        }
        hint = at;
        replaced.append(stored);
        replacedAt.append(at);
        edits.push_back(Box::ListEdit{Box::ListEdit::Kind::replace, at, std::move(stored)});
    }
    for (const QVariantMap &stored : std::as_const(missing))
        edits.push_back(Box::ListEdit{Box::ListEdit::Kind::insert, size, stored});
    MessageIndex *index = currentIndex(box, key);
    trackHistoryWrite(me, peer, box.editList(key, std::move(edits)), missing);
    if (index) {
        for (qsizetype i = 0; i < replaced.size(); ++i)
            index->followReplace(replaced.at(i), replacedAt.at(i));
        for (qsizetype i = 0; i < missing.size(); ++i)
            index->followAppend(missing.at(i), size + i);
        index->revision = box.revision(key);
    }
    logChanged(key, records.size());
    Q_EMIT ConversationChanges::instance().conversationStored(me, peer);
}

void StorageService::insertMessage(const QString &me, const QString &peer, const QVariantMap &record,
                                   const QString &beforeId)
{
    const QString key = chatKey(me, peer);
    Box &box = chatMessagesBox();
    qsizetype at = beforeId.isEmpty() ? -1 : findStoredRecord(box, key, beforeId, -1);
    if (at < 0)
        at = std::max<qsizetype>(box.listSize(key), 0);
    const QVariantMap stored = storedForm(record);
    MessageIndex *index = currentIndex(box, key);
    trackHistoryWrite(me, peer, box.editList(key, {Box::ListEdit{Box::ListEdit::Kind::insert, at, stored}}), {stored}, beforeId);
    if (index) {
        index->followInsert(stored, at);
        index->revision = box.revision(key);
    }
    logChanged(key, 1);
    Q_EMIT ConversationChanges::instance().conversationStored(me, peer);
}

int StorageService::changeMessages(const QString &me, const QString &peer, const QString &id,
                                   const std::function<RecordChange(QVariantMap &)> &change)
{
    if (id.isEmpty())
        return 0;
    const QString key = chatKey(me, peer);
    Box &box = chatMessagesBox();
    const QByteArray bytes = searchBytesOf(id);
    std::vector<Box::ListEdit> edits;
    for (qsizetype at = box.lastListElementContaining(key, bytes); at >= 0;
         at = box.lastListElementContaining(key, bytes, at)) {
        std::optional<QVariantMap> record = storedRecordAt(box, key, at);
        if (!record)
            continue;
        switch (change(*record)) {
        case RecordChange::keep:
            break;
        case RecordChange::changed:
            edits.push_back(Box::ListEdit{Box::ListEdit::Kind::replace, at, storedForm(std::move(*record))});
            break;
        case RecordChange::remove:
            edits.push_back(Box::ListEdit{Box::ListEdit::Kind::remove, at, {}});
            break;
        }
    }
    if (edits.empty())
        return 0;
    MessageIndex *index = currentIndex(box, key);
    // Positions descend: each shift leaves the positions of the edits still to come alone.
    std::vector<std::pair<qsizetype, std::optional<QVariantMap>>> followed;
    if (index)
        for (const Box::ListEdit &edit : edits)
            followed.emplace_back(edit.index, edit.kind == Box::ListEdit::Kind::replace
                                                  ? std::optional<QVariantMap>(edit.value.toMap())
                                                  : std::nullopt);
    const int count = int(edits.size());
    trackHistoryWrite(me, peer, box.editList(key, std::move(edits)));
    if (index) {
        for (const auto &[at, record] : followed) {
            if (record)
                index->followReplace(*record, at);
            else
                index->followRemove(at);
        }
        index->revision = box.revision(key);
    }
    logChanged(key, count);
    Q_EMIT ConversationChanges::instance().conversationStored(me, peer);
    return count;
}

int StorageService::removeMessagesWhere(const QString &me, const QString &peer,
                                        const std::function<bool(const QVariantMap &)> &remove)
{
    const QString key = chatKey(me, peer);
    Box &box = chatMessagesBox();
    const qsizetype count = box.listSize(key);
    std::vector<Box::ListEdit> edits;
    for (qsizetype from = 0; from < count; from += kRecordChunk) {
        const QVariantList chunk = box.listRange(key, from, kRecordChunk);
        for (qsizetype i = 0; i < chunk.size(); ++i)
            if (chunk[i].typeId() == QMetaType::QVariantMap &&
                remove(*static_cast<const QVariantMap *>(chunk[i].constData())))
                edits.push_back(Box::ListEdit{Box::ListEdit::Kind::remove, from + i, {}});
    }
    if (edits.empty())
        return 0;
    MessageIndex *index = currentIndex(box, key);
    std::vector<qsizetype> removedAt;
    for (const Box::ListEdit &edit : edits)
        removedAt.push_back(edit.index);
    trackHistoryWrite(me, peer, box.editList(key, std::move(edits)));
    if (index) {
        for (auto it = removedAt.crbegin(); it != removedAt.crend(); ++it)
            index->followRemove(*it);
        index->revision = box.revision(key);
    }
    logChanged(key, qsizetype(removedAt.size()));
    Q_EMIT ConversationChanges::instance().conversationStored(me, peer);
    return int(removedAt.size());
}

QStringList StorageService::getChatUsers(const QString &me)
{
    chatMessagesBox().verifyFile();
    QStringList users;
    for (const QString &key : chatMessagesBox().textKeys()) {
        const QStringList parts = key.split(u'_');
        if (parts.size() != 2)
            continue;
        QString peer;
        if (parts[0] == me)
            peer = parts[1];
        else if (parts[1] == me)
            peer = parts[0];
        else
            continue;
        if (!users.contains(peer))
            users.append(peer);
    }
    return users;
}

bool StorageService::updateMessagePinnedState(const QString &me, const QString &peer, const QString &messageId,
                                              bool pinned)
{
    const QString user = me.trimmed();
    const QString other = peer.trimmed();
    const QString id = messageId.trimmed();
    if (user.isEmpty() || other.isEmpty() || id.isEmpty())
        return false;
    const QString key = chatKey(user, other);
    if (chatMessagesBox().listSize(key) < 0)
        return false;
    // Only the records that name the id are looked at; the others keep their stored bytes.
    const int changed = changeMessages(user, other, id, [&](QVariantMap &message) {
        if (storedMessageId(message) != id || isTrue(message.value(kIsPinned)) == pinned)
            return RecordChange::keep;
        message.insert(kIsPinned, pinned);
        return RecordChange::changed;
    });
    if (changed == 0)
        return false;
    qCDebug(lcStorage).noquote() << "📌 Состояние закрепления сохранено: " + id + " = " +
            (pinned ? QStringLiteral("true") : QStringLiteral("false"));
    return true;
}

QCoro::Task<void> StorageService::removeChat(QString me, QString peer)
{
    co_await chatMessagesBox().remove(chatKey(me, peer));
    co_await unreadMessagesBox().remove(unreadKey(me, peer));
    QStringList pinned = getPinnedChats(me);
    if (pinned.removeAll(peer) > 0)
        savePinnedChats(me, pinned);
    qCDebug(lcStorage).noquote() << "🗑️ Чат " + me + " - " + peer + " удалён";
}
}  // namespace quelto
