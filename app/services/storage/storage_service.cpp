#include "services/storage/storage_service.h"

#include "base/values.h"
#include "platform/box/box_file.h"
#include "platform/box/box_store.h"
#include "platform/file_size_limit.h"
#include "platform/kept_aside_files.h"
#include "platform/known_folders.h"
#include "platform/preferences_store.h"
#include "platform/secret_store.h"
#include "services/connection/message_record.h"
#include "services/media/media_cache_service.h"
#include "services/storage/conversation_changes.h"
#include "services/storage/message_index.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <map>

namespace quelto {
namespace {

Q_LOGGING_CATEGORY(lcStorage, "quelto.storage")

using box::Box;
using box::BoxStore;

struct State {
    bool initialized = false;
    PreferencesStore *preferences = nullptr;
    Box *chatMessages = nullptr;
    Box *avatars = nullptr;
    Box *unreadMessages = nullptr;
    Box *outbox = nullptr;
    Box *savedMessages = nullptr;
    Box *callHistory = nullptr;
    // Per conversation key: the index of the list it was last built from or appended to.
    std::map<QString, MessageIndex> messageIndexes;
};

State &state()
{
    static State s;
    return s;
}

PreferencesStore &preferences()
{
    return state().preferences ? *state().preferences : PreferencesStore::instance();
}

Box &openedBox(Box *box)
{
    if (!box)
        throw StorageError(QStringLiteral("The local store is not initialised."));
    return *box;
}

const QString kPinnedPrefix = QStringLiteral("pinned_");
const QString kId = QStringLiteral("id");
const QString kLocalMediaPath = QStringLiteral("localMediaPath");
const QString kMessageId = QStringLiteral("messageId");
const QString kIsPinned = QStringLiteral("isPinned");
const QString kStatus = QStringLiteral("status");

// Copies of the map elements of a stored list; anything else gives an empty list.
QList<QVariantMap> mapsOf(const QVariant &value)
{
    QList<QVariantMap> out;
    if (value.typeId() != QMetaType::QVariantList)
        return out;
    const QVariantList list = value.toList();
    out.reserve(list.size());
    for (const QVariant &element : list)
        if (element.typeId() == QMetaType::QVariantMap)
            out.append(element.toMap());
    return out;
}

QVariantList toList(const QList<QVariantMap> &maps)
{
    QVariantList out;
    out.reserve(maps.size());
    for (const QVariantMap &map : maps)
        out.append(map);
    return out;
}

// Starts a box write without waiting for it: the box has the value at once, and a failed file
// write is undone in memory and logged by the box store itself.
void startWrite(QCoro::Task<void> &&write)
{
    Q_UNUSED(write);
}

QString pinnedChatsKey(const QString &me)
{
    return kPinnedPrefix + me + QStringLiteral("_chats");
}

QString pinnedMessagesKey(const QString &me, const QString &peer)
{
    return QStringLiteral("pinned_message_") + StorageService::chatKey(me, peer);
}

void setOrThrow(bool written)
{
    if (!written)
        throw StorageError(QStringLiteral("Не удалось сохранить настройку оформления"));
}

}  // namespace

QStringList StorageService::boxNames()
{
    return {chatMessagesBoxName, avatarsBoxName, unreadMessagesBoxName, outboxBoxName, savedMessagesBoxName,
            callHistoryBoxName};
}

QCoro::Task<void> StorageService::init()
{
    return init(Setup{});
}

QCoro::Task<void> StorageService::init(Setup setup)
{
    // Before the first file is written: a write past a file-size limit must fail and be undone
    // like one on a full disk, not end the process.
    ignoreFileSizeLimitSignal();
    const KnownFolders &folders = setup.folders ? *setup.folders : SystemKnownFolders::instance();
    state().preferences = setup.preferences;
    EmbeddedMediaMover mover = setup.moveEmbeddedMedia;
    if (!mover)
        mover = [](QVariantMap message) { return MediaCacheService::instance().cacheEmbeddedMedia(std::move(message)); };

    // 1. The application-support folder, private to the user.
    const QString folder = folders.applicationSupport();
    if (folder.isEmpty())
        throw StorageError(QStringLiteral("The application-support folder is unknown."));
    if (!QDir().mkpath(folder))
        throw StorageError(QStringLiteral("Cannot create the folder %1.").arg(folder));
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Copies of damaged files from earlier starts, beyond those worth a look.
    removeOldKeptAsideFiles(folder);
    const QString preferencesFile = setup.preferences ? setup.preferences->filePath() : PreferencesStore::defaultFilePath();
    if (const QString preferencesFolder = QFileInfo(preferencesFile).absolutePath();
        QDir::cleanPath(preferencesFolder) != QDir::cleanPath(QFileInfo(folder).absoluteFilePath()))
        removeOldKeptAsideFiles(preferencesFolder);

    // 2. Box files that older versions kept in the documents folder.
    const QStringList olderToMerge = copyOlderBoxFiles(folder, folders.documents());

    // 3. and 4. The boxes, in their order.
    BoxStore &store = BoxStore::instance();
    store.setFolder(folder);
    State &s = state();
    s.chatMessages = &store.open(chatMessagesBoxName);
    s.avatars = &store.open(avatarsBoxName);
    s.unreadMessages = &store.open(unreadMessagesBoxName);
    s.outbox = &store.open(outboxBoxName);
    s.savedMessages = &store.open(savedMessagesBoxName);
    s.callHistory = &store.open(callHistoryBoxName);
    s.initialized = true;
    if (!olderToMerge.isEmpty())
        co_await mergeOlderBoxes(folder, olderToMerge);

    // 5. Media that older versions embedded in stored messages.
    co_await moveEmbeddedMedia(mover);

    qCDebug(lcStorage).noquote() << "📦 StorageService инициализирован";
}

bool StorageService::isInitialized()
{
    return state().initialized;
}

void StorageService::resetForTests()
{
    state() = State{};
    BoxStore::instance().closeAll();
}

namespace {

// Older box files are copied into this folder beside the boxes, checked there, then moved in.
const QString kOlderCopyFolder = QStringLiteral("older-boxes.copying");
// The names of the boxes whose older file is still to come, one a line; absent when none is.
const QString kOlderPendingFile = QStringLiteral("older-boxes.pending");

QStringList readPendingNames(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList names;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (const QString name = QString::fromUtf8(line).trimmed(); StorageService::boxNames().contains(name))
            names.append(name);
    return names;
}

void writePendingNames(const QString &path, const QStringList &names)
{
    if (names.isEmpty()) {
        QFile::remove(path);
        return;
    }
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(names.join(u'\n').toUtf8() + '\n');
        if (file.commit())
            return;
    }
    qCWarning(lcStorage).noquote() << "📦 Не удалось записать, какие старые файлы хранилища ещё не перенесены:"
                                   << file.errorString();
}

// Copies `source` into the copy folder as box `name` and opens the copy. False, with the copy
// removed, when either fails: the box store could not read it (a newer version's frames), or the
// copy itself failed (a full disk, an unreadable file).
bool stageOlderBox(const QString &source, const QString &staging, const QString &name, QString *error)
{
    if (!QDir().mkpath(staging)) {
        *error = QStringLiteral("cannot create %1").arg(staging);
        return false;
    }
    QFile::setPermissions(staging, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString staged = QDir(staging).filePath(BoxStore::boxFileName(name));
    QFile::remove(staged);
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    const QByteArray bytes = file.readAll();  // the box store holds all of it in memory anyway
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return false;
    }
    // Written the way the box store writes its own files (owner-only, flushed to the disk).
    std::unique_ptr<box::BoxFile> copy = box::BoxFile::open(staged, true, error);
    const bool written = copy && copy->writeAt(0, bytes.constData(), bytes.size(), error) && copy->sync(error);
    copy.reset();
    if (!written) {
        QFile::remove(staged);
        return false;
    }
    try {
        BoxStore check(staging);
        check.open(name);
    } catch (const std::exception &failure) {
        *error = QString::fromUtf8(failure.what());
        QFile::remove(staged);
        return false;
    }
    return true;
}

// An older list of records merged into the current one: the older records the current list
// lacks (by stored message id), in their order, then the current list.
QVariantList mergedRecords(const QVariantList &older, const QVariantList &current)
{
    QSet<QString> known;
    for (const QVariant &element : current)
        if (element.typeId() == QMetaType::QVariantMap)
            known.insert(storedMessageId(element.toMap()));
    QVariantList out;
    for (const QVariant &element : older)
        if (element.typeId() == QMetaType::QVariantMap && !known.contains(storedMessageId(element.toMap())))
            out.append(element);
    if (out.isEmpty())
        return current;
    out.append(current);
    return out;
}

}  // namespace

QStringList StorageService::copyOlderBoxFiles(const QString &folder, const QString &documents)
{
    if (documents.isEmpty() || QDir::cleanPath(QFileInfo(documents).absoluteFilePath()) ==
                                   QDir::cleanPath(QFileInfo(folder).absoluteFilePath()))
        return {};
    const QDir dir(folder);
    const QString staging = dir.filePath(kOlderCopyFolder);
    const QString pendingPath = dir.filePath(kOlderPendingFile);
    const QStringList pending = readPendingNames(pendingPath);
    QDir(staging).removeRecursively();  // what an interrupted start left behind
    QStringList stillPending;
    QStringList toMerge;
    int copied = 0;
    for (const QString &name : boxNames()) {
        const QString target = dir.filePath(BoxStore::boxFileName(name));
        const QString source = QDir(documents).filePath(BoxStore::boxFileName(name));
        if (!QFileInfo::exists(source))
            continue;
        // A compaction file alone is the box's newest state, which the box store restores on open.
        const bool present = QFileInfo::exists(target) || QFileInfo::exists(dir.filePath(BoxStore::compactionFileName(name)));
        if (present && !pending.contains(name))
            continue;  // copied before, or the box's own
        QString error;
        if (!stageOlderBox(source, staging, name, &error)) {
            qCWarning(lcStorage).noquote() << "📦 Старый файл хранилища" << name
                                           << "не перенесён, попробуем при следующем запуске:" << error;
            stillPending.append(name);
            continue;
        }
        if (present) {
            toMerge.append(name);
            continue;
        }
        if (!QFile::rename(QDir(staging).filePath(BoxStore::boxFileName(name)), target)) {
            qCWarning(lcStorage).noquote() << "📦 Старый файл хранилища" << name
                                           << "не перенесён, попробуем при следующем запуске: cannot create" << target;
            stillPending.append(name);
            continue;
        }
        ++copied;
    }
    // A box to merge stays listed until the merge is written.
    writePendingNames(pendingPath, stillPending + toMerge);
    if (toMerge.isEmpty())
        QDir(staging).removeRecursively();
    if (copied > 0) {
        QString error;
        if (!box::fileops::syncFolder(folder, &error))  // the renames, before anything is written to them
            qCWarning(lcStorage).noquote() << "📦" << error;
        qCDebug(lcStorage).noquote() << "📦 Перенесено файлов хранилища из папки документов:" << copied;
    }
    return toMerge;
}

QCoro::Task<void> StorageService::mergeOlderBoxes(const QString &folder, const QStringList &names)
{
    const QDir dir(folder);
    const QString staging = dir.filePath(kOlderCopyFolder);
    const QString pendingPath = dir.filePath(kOlderPendingFile);
    QStringList pending = readPendingNames(pendingPath);
    {
        BoxStore older(staging);
        for (const QString &name : names) {
            try {
                const Box &from = older.open(name);
                Box &into = BoxStore::instance().open(name);
                const bool recordLists = name == chatMessagesBoxName || name == outboxBoxName;
                QList<std::pair<box::BoxKey, QVariant>> entries;
                from.forEach([&](const box::BoxKey &key, const QVariant &value) {
                    if (!into.contains(key)) {
                        entries.append({key, value});
                        return;
                    }
                    const QVariant current = into.get(key);
                    if (recordLists && value.typeId() == QMetaType::QVariantList &&
                        current.typeId() == QMetaType::QVariantList) {
                        const QVariantList merged = mergedRecords(value.toList(), current.toList());
                        if (merged.size() != current.toList().size())
                            entries.append({key, merged});
                    }
                });
                if (!entries.isEmpty())
                    co_await into.putAll(entries);
                pending.removeAll(name);
                qCDebug(lcStorage).noquote() << "📦 Старый файл хранилища" << name << "добавлен к текущему, ключей:"
                                             << entries.size();
            } catch (const std::exception &error) {
                qCWarning(lcStorage).noquote() << "📦 Старый файл хранилища" << name
                                               << "не добавлен, попробуем при следующем запуске:" << error.what();
            }
        }
    }
    writePendingNames(pendingPath, pending);
    QDir(staging).removeRecursively();
}

QCoro::Task<void> StorageService::moveEmbeddedMedia(EmbeddedMediaMover mover)
{
    Box &chats = chatMessagesBox();
    int moved = 0;
    const QStringList keys = chats.textKeys();
    for (const QString &key : keys) {
        // A history without either field name anywhere in its bytes has nothing to move: it is
        // not decoded for this.
        if (!chats.encodedValueContains(key, "mediaData") && !chats.encodedValueContains(key, "voiceData"))
            continue;
        const QVariant value = chats.get(key);
        if (value.typeId() != QMetaType::QVariantList)
            continue;
        QVariantList updated;
        bool changed = false;
        for (const QVariant &element : value.toList()) {
            if (element.typeId() != QMetaType::QVariantMap)
                continue;
            QVariantMap copy = element.toMap();
            if (MediaCacheService::hasEmbeddedData(copy)) {
                try {
                    QVariantMap result = co_await mover(copy);
                    if (!trimmed(result.value(kLocalMediaPath)).isEmpty()) {
                        ++moved;
                        changed = true;
                    }
                    copy = std::move(result);
                } catch (const std::exception &error) {
                    qCDebug(lcStorage).noquote() << "⚠️ Не удалось перенести медиа из хранилища в файл:" << error.what();
                }
            }
            updated.append(copy);
        }
        if (changed)
            co_await chats.put(key, updated);
    }
    if (moved > 0)
        qCDebug(lcStorage).noquote() << "📦 Медиа перенесено из хранилища в файлы:" << moved;
}

Box &StorageService::chatMessagesBox()
{
    return openedBox(state().chatMessages);
}

Box &StorageService::avatarsBox()
{
    return openedBox(state().avatars);
}

Box &StorageService::unreadMessagesBox()
{
    return openedBox(state().unreadMessages);
}

Box &StorageService::outboxBox()
{
    return openedBox(state().outbox);
}

Box &StorageService::savedMessagesBox()
{
    return openedBox(state().savedMessages);
}

Box &StorageService::callHistoryBox()
{
    return openedBox(state().callHistory);
}

QString StorageService::chatKey(const QString &a, const QString &b)
{
    return a < b ? a + u'_' + b : b + u'_' + a;
}

QString StorageService::unreadKey(const QString &me, const QString &peer)
{
    return me + u'_' + peer;
}

// --- conversation histories ---

namespace {

// Records of a stored conversation are read this many at a time where only some are needed.
constexpr qsizetype kRecordChunk = 256;

// The conversation's index, built afresh when the stored list changed by other means. Building it
// decodes the records a chunk at a time and keeps none of them.
MessageIndex &indexFor(const QString &key)
{
    Box &box = StorageService::chatMessagesBox();
    std::map<QString, MessageIndex> &indexes = state().messageIndexes;
    auto it = indexes.find(key);
    if (it != indexes.end() && it->second.revision == box.revision(key))
        return it->second;
    MessageIndex index;
    const qsizetype count = box.listSize(key);
    for (qsizetype from = 0; from < count; from += kRecordChunk) {
        const QVariantList chunk = box.listRange(key, from, kRecordChunk);
        for (qsizetype i = 0; i < chunk.size(); ++i)
            if (chunk[i].typeId() == QMetaType::QVariantMap)
                index.add(*static_cast<const QVariantMap *>(chunk[i].constData()), from + i);
    }
    index.revision = box.revision(key);
    return indexes.insert_or_assign(key, std::move(index)).first->second;
}

// A record as a conversation stores it: media already in a file is not kept twice. Removing only
// what is there keeps an unchanged record shared with the stored one, so the box need not encode
// it again.
QVariantMap storedForm(QVariantMap record)
{
    if (!trimmed(record.value(kLocalMediaPath)).isEmpty()) {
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
    copies.reserve(messages.size());
    for (const QVariantMap &message : messages)
        copies.append(storedForm(message));
    startWrite(chatMessagesBox().put(key, copies));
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
    // Usually the very last record: the list's end is read a small chunk at a time, growing.
    qsizetype chunk = 8;
    for (qsizetype end = box.listSize(key); end > 0; chunk = std::min(chunk * 4, kRecordChunk)) {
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

QList<QVariantMap> StorageService::findMessages(const QString &me, const QString &peer, const QString &id,
                                                const QString &from, const QString &text, const QString &time)
{
    const QString key = chatKey(me, peer);
    QList<QVariantMap> out;
    for (const qsizetype position : indexFor(key).candidates(id, from, text, time)) {
        const QVariantList record = chatMessagesBox().listRange(key, position, 1);
        if (!record.isEmpty() && record.first().typeId() == QMetaType::QVariantMap)
            out.append(record.first().toMap());
    }
    return out;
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
    // The index follows the appends when it described the list before them; otherwise the next
    // look-up builds it afresh. Appends of one turn reach the file as one write.
    std::map<QString, MessageIndex> &indexes = state().messageIndexes;
    const auto index = indexes.find(key);
    const bool indexCurrent = index != indexes.end() && index->second.revision == box.revision(key);
    qsizetype count = 0;
    for (const QVariantMap &record : added) {
        const QVariantMap stored = storedForm(record);
        startWrite(box.appendToList(key, stored));
        count = box.listSize(key);
        if (indexCurrent)
            index->second.add(stored, count - 1);
    }
    if (indexCurrent)
        index->second.revision = box.revision(key);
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

std::optional<QVariantMap> storedRecordAt(Box &box, const QString &key, qsizetype position)
{
    const QVariantList one = box.listRange(key, position, 1);
    if (one.isEmpty() || one.first().typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return one.first().toMap();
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

// The conversation's index when it describes the stored list as it is (so that it can follow a
// change), else null.
MessageIndex *currentIndex(Box &box, const QString &key)
{
    std::map<QString, MessageIndex> &indexes = state().messageIndexes;
    const auto it = indexes.find(key);
    return it != indexes.end() && it->second.revision == box.revision(key) ? &it->second : nullptr;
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
    startWrite(box.editList(key, std::move(edits)));
    if (index) {
        for (qsizetype i = 0; i < replaced.size(); ++i)
            index->add(replaced.at(i), replacedAt.at(i));
        for (qsizetype i = 0; i < missing.size(); ++i)
            index->add(missing.at(i), size + i);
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
    startWrite(box.editList(key, {Box::ListEdit{Box::ListEdit::Kind::insert, at, stored}}));
    if (index) {
        index->shift(at, 1);
        index->add(stored, at);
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
    startWrite(box.editList(key, std::move(edits)));
    if (index) {
        for (const auto &[at, record] : followed) {
            if (record)
                index->add(*record, at);
            else
                index->shift(at, -1);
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
    startWrite(box.editList(key, std::move(edits)));
    if (index) {
        for (auto it = removedAt.crbegin(); it != removedAt.crend(); ++it)
            index->shift(*it, -1);
        index->revision = box.revision(key);
    }
    logChanged(key, qsizetype(removedAt.size()));
    Q_EMIT ConversationChanges::instance().conversationStored(me, peer);
    return int(removedAt.size());
}

QStringList StorageService::getChatUsers(const QString &me)
{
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

// --- avatars ---

void StorageService::saveAvatar(const QString &user, const QString &base64)
{
    if (user.startsWith(kPinnedPrefix)) {
        qCDebug(lcStorage).noquote() << "🖼️ Аватарка не сохранена для " + user + ": имя совпадает со служебным ключом";
        return;
    }
    startWrite(avatarsBox().put(user, base64));
    qCDebug(lcStorage).noquote() << "🖼️ Аватарка сохранена для " + user;
}

std::optional<QString> StorageService::getAvatar(const QString &user)
{
    if (user.startsWith(kPinnedPrefix))
        return std::nullopt;
    const QString text = asText(avatarsBox().get(user));
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QCoro::Task<void> StorageService::removeAvatar(QString user)
{
    if (user.startsWith(kPinnedPrefix))
        co_return;  // a pin list, never an avatar
    co_await avatarsBox().remove(user);
    qCDebug(lcStorage).noquote() << "🗑️ Аватарка удалена для " + user;
}

// --- pinned conversations ---

QStringList StorageService::getPinnedChats(const QString &me)
{
    const QVariant value = avatarsBox().get(pinnedChatsKey(me));
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() != QMetaType::QVariantList)
        return {};
    QStringList peers;
    for (const QVariant &element : value.toList())
        peers.append(asText(element));
    return peers;
}

void StorageService::togglePinChat(const QString &me, const QString &peer)
{
    QStringList pinned = getPinnedChats(me);
    if (pinned.contains(peer))
        pinned.removeAll(peer);
    else
        pinned.prepend(peer);
    savePinnedChats(me, pinned);
}

void StorageService::savePinnedChats(const QString &me, const QStringList &peers)
{
    startWrite(avatarsBox().put(pinnedChatsKey(me), peers));
}

// --- pinned messages ---

QList<QVariantMap> StorageService::getPinnedMessages(const QString &me, const QString &peer)
{
    const QVariant value = avatarsBox().get(pinnedMessagesKey(me, peer));
    if (value.typeId() == QMetaType::QVariantMap)
        return {value.toMap()};  // stored by older versions as a single entry
    return mapsOf(value);
}

void StorageService::addPinnedMessage(const QString &me, const QString &peer, const QVariantMap &entry)
{
    const QString id = trimmed(entry.value(kMessageId));
    if (id.isEmpty())
        return;
    QList<QVariantMap> entries = getPinnedMessages(me, peer);
    entries.removeIf([&](const QVariantMap &e) { return trimmed(e.value(kMessageId)) == id; });
    entries.prepend(entry);
    savePinnedMessages(me, peer, entries);
}

void StorageService::removePinnedMessage(const QString &me, const QString &peer, const QString &messageId)
{
    const QString id = messageId.trimmed();
    if (id.isEmpty())
        return;
    QList<QVariantMap> entries = getPinnedMessages(me, peer);
    entries.removeIf([&](const QVariantMap &e) { return trimmed(e.value(kMessageId)) == id; });
    if (entries.isEmpty())
        startWrite(avatarsBox().remove(pinnedMessagesKey(me, peer)));
    else
        savePinnedMessages(me, peer, entries);
}

void StorageService::savePinnedMessages(const QString &me, const QString &peer, const QList<QVariantMap> &entries)
{
    startWrite(avatarsBox().put(pinnedMessagesKey(me, peer), toList(entries)));
}

// --- unread counters ---

qint64 StorageService::getUnreadCount(const QString &me, const QString &peer)
{
    const QVariant value = unreadMessagesBox().get(unreadKey(me, peer));
    return isIntegerValue(value) ? value.toLongLong() : 0;
}

void StorageService::incrementUnreadCount(const QString &me, const QString &peer)
{
    const qint64 count = getUnreadCount(me, peer) + 1;
    startWrite(unreadMessagesBox().put(unreadKey(me, peer), count));
    qCDebug(lcStorage).noquote() << "🔴 Непрочитанных от " + peer + ": " + QString::number(count);
}

void StorageService::clearUnreadCount(const QString &me, const QString &peer)
{
    startWrite(unreadMessagesBox().put(unreadKey(me, peer), qint64(0)));
    qCDebug(lcStorage).noquote() << "✅ Счётчик " + peer + " очищен";
}

// --- outgoing queue ---

QList<QVariantMap> StorageService::getOutboxMessages(const QString &user)
{
    const QString key = user.trimmed();
    if (key.isEmpty())
        return {};
    QList<QVariantMap> entries = mapsOf(outboxBox().get(key));
    entries.removeIf([](const QVariantMap &e) { return trimmed(e.value(kId)).isEmpty(); });
    return entries;
}

void StorageService::saveOutboxMessage(const QString &user, const QVariantMap &message)
{
    const QString key = user.trimmed();
    const QString id = trimmed(message.value(kId));
    if (key.isEmpty() || id.isEmpty())
        return;
    QList<QVariantMap> entries = mapsOf(outboxBox().get(key));
    entries.removeIf([&](const QVariantMap &e) { return trimmed(e.value(kId)) == id; });
    entries.append(message);
    startWrite(outboxBox().put(key, toList(entries)));
    qCDebug(lcStorage).noquote() << "📤 Сообщение добавлено в исходящую очередь: " + id;
}

void StorageService::updateOutboxStatus(const QString &user, const QString &id, const QString &status)
{
    const QString key = user.trimmed();
    const QString wanted = id.trimmed();
    if (key.isEmpty() || wanted.isEmpty())
        return;
    QList<QVariantMap> entries = mapsOf(outboxBox().get(key));
    bool matched = false;
    for (QVariantMap &entry : entries) {
        if (trimmed(entry.value(kId)) == wanted) {
            entry.insert(kStatus, status);
            matched = true;
        }
    }
    if (matched)
        startWrite(outboxBox().put(key, toList(entries)));
}

void StorageService::removeOutboxMessage(const QString &user, const QString &id)
{
    const QString key = user.trimmed();
    const QString wanted = id.trimmed();
    if (key.isEmpty() || wanted.isEmpty())
        return;
    QList<QVariantMap> entries = mapsOf(outboxBox().get(key));
    entries.removeIf([&](const QVariantMap &e) { return trimmed(e.value(kId)) == wanted; });
    if (entries.isEmpty())
        startWrite(outboxBox().remove(key));
    else
        startWrite(outboxBox().put(key, toList(entries)));
}

// --- chat appearance ---

std::optional<QString> StorageService::getBackground()
{
    const std::optional<QString> path = preferences().getString(chatBackgroundKey);
    if (!path || path->isEmpty())
        return std::nullopt;
    return path;
}

void StorageService::saveBackground(const QString &path)
{
    setOrThrow(preferences().setString(chatBackgroundKey, path));
    qCDebug(lcStorage).noquote() << "🖼️ Фон чата сохранён";
}

void StorageService::removeBackground()
{
    setOrThrow(preferences().remove(chatBackgroundKey));
    qCDebug(lcStorage).noquote() << "🗑️ Пользовательский фон удалён";
}

bool StorageService::isLightWallpaperEnabled()
{
    return preferences().getBool(lightWallpaperEnabledKey).value_or(false);
}

void StorageService::setLightWallpaperEnabled(bool enabled)
{
    setOrThrow(preferences().setBool(lightWallpaperEnabledKey, enabled));
}

std::optional<QString> StorageService::getLightBackground()
{
    return isLightWallpaperEnabled() ? getBackground() : std::nullopt;
}

double StorageService::getBackgroundOpacity()
{
    PreferencesStore &prefs = preferences();
    std::optional<double> value = prefs.getDouble(backgroundOpacityKey);
    if (!value) {
        if (const std::optional<qint64> whole = prefs.getInt(backgroundOpacityKey))
            value = double(*whole);
    }
    if (!value || std::isnan(*value))
        return kDefaultBackgroundOpacity;
    return std::clamp(*value, 0.0, 1.0);
}

void StorageService::saveBackgroundOpacity(double value)
{
    if (std::isnan(value))
        throw StorageError(QStringLiteral("Прозрачность фона должна быть числом"));
    const double clamped = std::clamp(value, 0.0, 1.0);
    setOrThrow(preferences().setDouble(backgroundOpacityKey, clamped));
    qCDebug(lcStorage).noquote() << "🌗 Прозрачность фона: " + QString::number(std::lround(clamped * 100)) + "%";
}

qint64 StorageService::getTextColor()
{
    return preferences().getInt(textColorKey).value_or(kDefaultTextColor);
}

void StorageService::saveTextColor(qint64 argb)
{
    setOrThrow(preferences().setInt(textColorKey, argb));
}

}  // namespace quelto
