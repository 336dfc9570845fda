/*
 * Opens the local store and serves conversations, avatars, pins, unread counters, the outgoing
 * queue and appearance settings from it. Startup runs in a fixed order: folders, older files
 * copied in, boxes opened, older contents merged, embedded media moved out to files. It leaves
 * pointers to the opened boxes in the shared state, and the box accessors throw until these are
 * set. The box setters read the current value, change it in memory and hand the result to
 * startWrite without waiting for it. Appearance settings go to the preferences store instead,
 * where a failed write throws at once.
 */
#include "services/storage/storage_service.h"
#include "services/field_names.h"
#include "services/storage/storage_shared.h"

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

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace quelto {

namespace storage_detail {
Q_LOGGING_CATEGORY(lcStorage, "quelto.storage")
}  // namespace storage_detail

using namespace storage_detail;

namespace {

using box::Box;
using box::BoxStore;

// The store given to init() when there was one, otherwise the shared instance. Looked up on each
// call, so a reset of the state takes effect at once.
PreferencesStore &preferences()
{
    return state().preferences ? *state().preferences : PreferencesStore::instance();
}

// Turns the null pointer of a box not opened yet into a storage error, so callers of the accessors
// below never hold a null box.
Box &openedBox(Box *box)
{
    if (!box)
        throw QueltoError(ErrorKind::storage, QStringLiteral("The local store is not initialised."));
    return *box;
}

// Pin lists live in the avatars box beside the avatars, which are keyed by plain user name. Both
// pin keys below start with this prefix, and the avatar methods refuse names that do, so neither
// kind overwrites the other.
const QString kPinnedPrefix = QStringLiteral("pinned_");

// For the user anna: pinned_anna_chats.
QString pinnedChatsKey(const QString &me)
{
    return kPinnedPrefix + me + QStringLiteral("_chats");
}

// Built on chatKey, which sorts the two names, so anna with boris and boris with anna both give
// pinned_message_anna_boris.
QString pinnedMessagesKey(const QString &me, const QString &peer)
{
    return QStringLiteral("pinned_message_") + StorageService::chatKey(me, peer);
}

// For preference writes, which report success directly: a refused write reaches the caller as a
// storage error instead of passing unnoticed.
void setOrThrow(bool written)
{
    if (!written)
        throw QueltoError(ErrorKind::storage, QStringLiteral("Не удалось сохранить настройку оформления"));
}

}  // namespace

// The boxes looked for among older files, in the order they are handled. It is also the filter for
// the pending file: a name absent here is dropped when that file is read.
QStringList StorageService::boxNames()
{
    return {chatMessagesBoxName, avatarsBoxName, unreadMessagesBoxName, outboxBoxName, savedMessagesBoxName,
            callHistoryBoxName};
}

// The temporary Setup is moved into the coroutine's own frame, as the other overload takes it by
// value, so it outlives this call.
QCoro::Task<void> StorageService::init()
{
    return init(Setup{});
}

// Errors thrown here surface where the task is awaited. If the folder cannot be had, no box has
// been opened and the accessors go on throwing.
QCoro::Task<void> StorageService::init(Setup setup)
{
    // Before the first file is written: a write past a file-size limit must fail and be undone
    // like one on a full disk, not end the process.
    ignoreFileSizeLimitSignal();
    const KnownFolders &folders = setup.folders ? *setup.folders : SystemKnownFolders::instance();
    // Set before the preferences are first used, as preferences() chooses its store by this.
    state().preferences = setup.preferences;
    EmbeddedMediaMover mover = setup.moveEmbeddedMedia;
    if (!mover)
        mover = [](QVariantMap message) { return MediaCacheService::instance().cacheEmbeddedMedia(std::move(message)); };

    // 1. The application-support folder, private to the user.
    const QString folder = folders.applicationSupport();
    if (folder.isEmpty())
        throw QueltoError(ErrorKind::storage, QStringLiteral("The application-support folder is unknown."));
    if (!QDir().mkpath(folder))
        throw QueltoError(ErrorKind::storage, QStringLiteral("Cannot create the folder %1.").arg(folder));
    // On Unix this is mode 0700. It is applied on every start, so a folder that already existed
    // with wider permissions is narrowed too.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Copies of damaged files from earlier starts, beyond those worth a look.
    removeOldKeptAsideFiles(folder);
    const QString preferencesFile = setup.preferences ? setup.preferences->filePath() : PreferencesStore::defaultFilePath();
    // The preferences may lie in a folder of their own. Both paths are made absolute and cleaned
    // before comparing, so the application-support folder just swept is not swept a second time.
    if (const QString preferencesFolder = QFileInfo(preferencesFile).absolutePath();
        QDir::cleanPath(preferencesFolder) != QDir::cleanPath(QFileInfo(folder).absoluteFilePath()))
        removeOldKeptAsideFiles(preferencesFolder);

    // A preferences file that could not be used (unreadable, a folder or a broken link in its
    // place, damaged and kept aside): the defaults serve, and the conversation list says so.
    if (PreferencesStore &used = setup.preferences ? *setup.preferences : PreferencesStore::instance();
        const std::optional<QString> problem = used.takeLoadProblem())
        state().storageNotices.append(*problem);

    // 2. Box files that older versions kept in the documents folder.
    const QStringList olderToMerge = copyOlderBoxFiles(folder, folders.documents());

    // 3. and 4. The boxes, in their order. A box that finds its file damaged or changed by another
    // program keeps that file aside and goes on with what it holds; the user hears of it.
    BoxStore::setDamageListener([](const QString &box, const QString &keptAs, const QString &why) {
        // An empty keptAs means no copy of the changed file was set aside, so the notice names
        // none; otherwise it tells the user which file to look at.
        const QString notice =
            keptAs.isEmpty()
                ? QStringLiteral("Файл хранилища «%1» был удалён или изменён другой программой (%2). Quelto записал его "
                                 "заново из того, что хранил; ничего не потеряно.")
                      .arg(box, why)
                : QStringLiteral("Файл хранилища «%1» был повреждён или изменён другой программой (%2). Quelto записал "
                                 "его заново из того, что хранил, а изменённый файл сохранил как %3.")
                      .arg(box, why, keptAs);
        qCWarning(lcStorage).noquote() << notice;
        // Kept in the state as well as emitted: opening the boxes can raise a notice before
        // anything is connected to the signal.
        state().storageNotices.append(notice);
        Q_EMIT ConversationChanges::instance().storageDamaged(notice);
    });
    // Unlike the damage case, there is no content in memory to write back here, so this notice
    // speaks of data lost. Both listeners are installed before the first open() so that what
    // opening finds is reported.
    BoxStore::setLossListener([](const QString &box, const QString &why) {
        const QString notice = QStringLiteral("Файл хранилища «%1» изменился, пока Quelto был закрыт (%2): то, что в нём "
                                              "хранилось до этого, на этом устройстве потеряно.")
                                   .arg(box, why);
        qCWarning(lcStorage).noquote() << notice;
        state().storageNotices.append(notice);
        Q_EMIT ConversationChanges::instance().storageDamaged(notice);
    });
    BoxStore &store = BoxStore::instance();
    // Must come before the first open(), and after copyOlderBoxFiles has renamed its files into
    // this folder: a box opened earlier would not start from the older content.
    store.setFolder(folder);
    State &s = state();
    // The state only borrows these pointers; the boxes belong to the BoxStore. That is why
    // resetForTests closes the store before it clears the state.
    s.chatMessages = &store.open(chatMessagesBoxName);
    s.avatars = &store.open(avatarsBoxName);
    s.unreadMessages = &store.open(unreadMessagesBoxName);
    s.outbox = &store.open(outboxBoxName);
    s.savedMessages = &store.open(savedMessagesBoxName);
    s.callHistory = &store.open(callHistoryBoxName);
    // Applies what setHistoryWriteInterval left in the state if it was called before the box
    // existed.
    s.chatMessages->setWriteInterval(std::chrono::milliseconds(s.historyWriteIntervalMs), s.historyWriteClock);
    // A long conversation's list is tens of megabytes: writing and compacting it must not hold
    // the interface. Nor must the counters' small writes, one with every message that arrives:
    // while such a list goes to the disk, a write of theirs waits on the same disk, for hundreds
    // of milliseconds on a busy one.
    s.chatMessages->setWritesInBackground(true);
    s.unreadMessages->setWritesInBackground(true);
    // A message costs the disk its own bytes, not its conversation's: changes go to the
    // histories' journal, each flushed to the disk before it is acknowledged, and a list is
    // written whole only now and then (and as the window hides or the application ends).
    s.chatMessages->setSyncWrites(true);
    s.chatMessages->setJournaled(true);
    // Set once the boxes are usable, before the two awaited steps below: isInitialized() can be
    // true while older records are still being merged or media moved.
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
    // Closed first: what the boxes still write reports to the state it was started from.
    BoxStore::instance().closeAll();
    // Read before the assignment below, which would put it back to its initial value. The number
    // therefore grows over every reset, and work begun under an earlier state can be told from the
    // current one.
    const quint64 generation = state().generation + 1;
    state() = State{};
    state().generation = generation;
}

void StorageService::flushHistoryWrites()
{
    // Does nothing before the boxes are open. The journal is folded first, so that the flush comes
    // after whatever folding leaves to write.
    if (state().chatMessages) {
        state().chatMessages->foldJournal();
        state().chatMessages->flush();
    }
}

void StorageService::setHistoryWriteInterval(int milliseconds, const Clock *clock)
{
    State &s = state();
    // A negative interval counts as 0. Both values stay in the state, so a call before init() is
    // not lost: init() passes them on once the box is open.
    s.historyWriteIntervalMs = std::max(milliseconds, 0);
    s.historyWriteClock = clock;
    if (s.chatMessages)
        s.chatMessages->setWriteInterval(std::chrono::milliseconds(s.historyWriteIntervalMs), clock);
}

namespace {

// Older box files are copied into this folder beside the boxes, checked there, then moved in.
const QString kOlderCopyFolder = QStringLiteral("older-boxes.copying");
// The names of the boxes whose older file is still to come, one a line; absent when none is.
const QString kOlderPendingFile = QStringLiteral("older-boxes.pending");

// An absent or unreadable file gives an empty list, the same as nothing pending. The newline that
// ends the file yields an empty last piece, which the check against boxNames() drops together with
// unknown names.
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
    // No file at all stands for an empty list, so a finished transfer leaves nothing behind.
    if (names.isEmpty()) {
        QFile::remove(path);
        return;
    }
    // QSaveFile writes to a temporary file and puts it in place on commit(), so an interrupted
    // write leaves the former list intact. A failed write() makes commit() fail too, which is why
    // only the latter is checked.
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
    // A stale copy must not survive a failure further down, or a later step could take it for a
    // good one.
    QFile::remove(staged);
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    const QByteArray bytes = file.readAll();  // the box store holds all of it in memory anyway
    // readAll() returns what it got even when reading stops halfway, so the error state has to be
    // asked for; otherwise a truncated box could be staged as if complete.
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return false;
    }
    // Written the way the box store writes its own files (owner-only, flushed to the disk).
    std::unique_ptr<box::BoxFile> copy = box::BoxFile::open(staged, true, error);
    // Stops at the first step that fails, and that step fills in the error text.
    const bool written = copy && copy->writeAt(0, bytes.constData(), bytes.size(), error) && copy->sync(error);
    // Closes the file before it is either removed or opened again by the check below.
    copy.reset();
    if (!written) {
        QFile::remove(staged);
        return false;
    }
    // Opening the copy through a store of its own proves it readable before it can take the place
    // of a box or be merged. The store ends with this block, so the copy is no longer held open
    // when the caller renames it.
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
    // Only the ids of the current list are gathered. With older ids 1, 2, 3 and current ids 3, 4,
    // the older 1 and 2 are taken and the result is 1, 2, 3, 4: for a shared id the current record
    // wins.
    QSet<QString> known;
    for (const QVariant &element : current)
        if (element.typeId() == QMetaType::QVariantMap)
            known.insert(storedMessageId(element.toMap()));
    QVariantList out;
    for (const QVariant &element : older)
        if (element.typeId() == QMetaType::QVariantMap && !known.contains(storedMessageId(element.toMap())))
            out.append(element);
    // Nothing to add: the current list comes back with its size unchanged, which mergeOlderBoxes
    // reads as no write needed.
    if (out.isEmpty())
        return current;
    out.append(current);
    return out;
}

}  // namespace

// Brings box files from the documents folder into the store's folder and returns the names that
// must be merged instead, because a current box already exists. The older files are left where
// they are, so the pending list is what tells a box still owed its older content from one already
// served. Say staging fails on the first start: the name is listed and an empty box is created by
// init(). On the next start the file is present but pending, so the older one is staged and merged
// rather than skipped.
QStringList StorageService::copyOlderBoxFiles(const QString &folder, const QString &documents)
{
    // With both folders the same, the older files would be the boxes themselves. Returning here
    // also leaves the pending file untouched.
    if (documents.isEmpty() || QDir::cleanPath(QFileInfo(documents).absoluteFilePath()) ==
                                   QDir::cleanPath(QFileInfo(folder).absoluteFilePath()))
        return {};
    const QDir dir(folder);
    const QString staging = dir.filePath(kOlderCopyFolder);
    const QString pendingPath = dir.filePath(kOlderPendingFile);
    // Read before the loop, as the list is written anew at its end from this start's outcomes
    // only.
    const QStringList pending = readPendingNames(pendingPath);
    QDir(staging).removeRecursively();  // what an interrupted start left behind
    QStringList stillPending;
    QStringList toMerge;
    int copied = 0;
    for (const QString &name : boxNames()) {
        const QString target = dir.filePath(BoxStore::boxFileName(name));
        const QString source = QDir(documents).filePath(BoxStore::boxFileName(name));
        // A name whose older file has gone is not listed again, so it leaves the pending list
        // here.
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
        // The staged copy stays where it is, for mergeOlderBoxes to read once the current box is
        // open.
        if (present) {
            toMerge.append(name);
            continue;
        }
        // QFile::rename does not overwrite an existing file, so a box that has appeared meanwhile
        // is kept. The copy folder lies inside the target folder, which makes this a move within
        // one file system.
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
    // With merges to come, the copy folder is still needed and mergeOlderBoxes removes it.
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

// Adds staged older boxes to the current ones without replacing anything newer. Repeating it is
// harmless: keys and message ids already present are skipped, so a start interrupted before the
// pending list is rewritten merely goes over the same content again.
QCoro::Task<void> StorageService::mergeOlderBoxes(const QString &folder, const QStringList &names)
{
    const QDir dir(folder);
    const QString staging = dir.filePath(kOlderCopyFolder);
    const QString pendingPath = dir.filePath(kOlderPendingFile);
    // Starts from the whole list, which also names boxes that could not be staged. Only names
    // merged below are taken off, so the others keep their turn at the next start.
    QStringList pending = readPendingNames(pendingPath);
    {
        // The block ends the older store, and with it its hold on the files, before the copy
        // folder is removed.
        BoxStore older(staging);
        for (const QString &name : names) {
            try {
                const Box &from = older.open(name);
                Box &into = BoxStore::instance().open(name);
                // These two boxes hold lists of message records that can be joined by id. In the
                // others a key present on both sides keeps its current value, so an older unread
                // counter, for example, is not added to the present one.
                const bool recordLists = name == chatMessagesBoxName || name == outboxBoxName;
                QList<std::pair<box::BoxKey, QVariant>> entries;
                // Entries are gathered first and written after the walk: the lambda is not a
                // coroutine and cannot await, and a single putAll takes them together.
                from.forEach([&](const box::BoxKey &key, const QVariant &value) {
                    if (!into.contains(key)) {
                        entries.append({key, value});
                        return;
                    }
                    const QVariant current = into.get(key);
                    if (recordLists && value.typeId() == QMetaType::QVariantList &&
                        current.typeId() == QMetaType::QVariantList) {
                        const QVariantList merged = mergedRecords(value.toList(), current.toList());
                        // Merging only ever adds records, so an equal size means the older list
                        // brought nothing new and the key need not be written.
                        if (merged.size() != current.toList().size())
                            entries.append({key, merged});
                    }
                });
                if (!entries.isEmpty())
                    co_await into.putAll(entries);
                // Reached only once putAll has finished without throwing. After a failure the name
                // stays pending, and the next start stages the file from the documents folder
                // again.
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

// Runs on every start and is cheap once done, as histories without the two field names are passed
// over undecoded. A message whose move failed keeps its embedded data and is tried again next
// time.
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
            // The mover gets a copy, so if it throws, the message goes into the list as it was
            // stored.
            QVariantMap copy = element.toMap();
            if (MediaCacheService::hasEmbeddedData(copy)) {
                try {
                    QVariantMap result = co_await mover(copy);
                    // A path to a local file in the result is the sign that the data was really
                    // moved. Without one, the message does not by itself cause the history to be
                    // written.
                    if (!trimmed(result.value(MessageKey::localMediaPath)).isEmpty()) {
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
        // One write for the whole history, however many of its messages were moved.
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

// The same key from either side: the smaller name goes first, so (boris, anna) and (anna, boris)
// both give anna_boris.
QString StorageService::chatKey(const QString &a, const QString &b)
{
    return a < b ? a + u'_' + b : b + u'_' + a;
}

// Not sorted, unlike chatKey: anna_boris counts what anna has not read from boris, and boris_anna
// the reverse.
QString StorageService::unreadKey(const QString &me, const QString &peer)
{
    return me + u'_' + peer;
}

// --- avatars ---

void StorageService::saveAvatar(const QString &user, const QString &base64)
{
    // A user name such as pinned_x could equal the key of a pin list, and its avatar would replace
    // that list.
    if (user.startsWith(kPinnedPrefix)) {
        qCDebug(lcStorage).noquote() << "🖼️ Аватарка не сохранена для " + user + ": имя совпадает со служебным ключом";
        return;
    }
    startWrite(avatarsBox().put(user, base64));
    qCDebug(lcStorage).noquote() << "🖼️ Аватарка сохранена для " + user;
}

std::optional<QString> StorageService::getAvatar(const QString &user)
{
    // Without this, the text of a pin list could be returned as an avatar.
    if (user.startsWith(kPinnedPrefix))
        return std::nullopt;
    const QString text = asText(avatarsBox().get(user));
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// Takes the name by value because a coroutine may outlive its caller's string: it is still used
// after the wait.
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
    // savePinnedChats puts a QStringList, but a general list is accepted too, each element turned
    // into text. Anything else, a missing key included, means no pins.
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
    // The latest pin comes first: with a, b pinned, toggling c gives c, a, b, and toggling c again
    // gives a, b. Removal takes out all occurrences, so a duplicate in the stored list cannot keep
    // a conversation pinned.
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
    // Pinning a message again replaces its entry and moves it to the front, so one id is listed
    // once. Ids are compared trimmed on both sides.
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
    // The last pin takes the key with it, so no empty list stays in the box.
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
    // A missing counter and one that is not an integer both read as 0, so the next increment
    // starts again from 1.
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
    // The key is kept with a zero, which getUnreadCount reads the same as no key.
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
    // Entries without an id are left out of the answer, as the methods below find an entry by its
    // id and could neither update nor remove them. They are not deleted from the box here.
    entries.removeIf([](const QVariantMap &e) { return trimmed(e.value(MessageKey::id)).isEmpty(); });
    return entries;
}

void StorageService::saveOutboxMessage(const QString &user, const QVariantMap &message)
{
    const QString key = user.trimmed();
    const QString id = trimmed(message.value(MessageKey::id));
    if (key.isEmpty() || id.isEmpty())
        return;
    QList<QVariantMap> entries = mapsOf(outboxBox().get(key));
    // Saving an id already queued replaces the entry and puts it last: with 1, 2, 3 queued, saving
    // 2 again gives 1, 3, 2.
    entries.removeIf([&](const QVariantMap &e) { return trimmed(e.value(MessageKey::id)) == id; });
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
    // Iterates by reference so that the status is changed in the list written back. The other
    // fields and the order of the queue stay as they are.
    for (QVariantMap &entry : entries) {
        if (trimmed(entry.value(MessageKey::id)) == wanted) {
            entry.insert(MessageKey::status, status);
            matched = true;
        }
    }
    // An id no longer queued, for instance one removed in the meantime, causes no write and does
    // not bring the entry back.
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
    entries.removeIf([&](const QVariantMap &e) { return trimmed(e.value(MessageKey::id)) == wanted; });
    // An emptied queue is removed as a key; getOutboxMessages gives an empty list either way.
    if (entries.isEmpty())
        startWrite(outboxBox().remove(key));
    else
        startWrite(outboxBox().put(key, toList(entries)));
}

// --- chat appearance ---

std::optional<QString> StorageService::getBackground()
{
    const std::optional<QString> path = preferences().getString(chatBackgroundKey);
    // An empty path counts as no background, so callers need to test only for an absent value.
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
    // Off until it has been switched on.
    return preferences().getBool(lightWallpaperEnabledKey).value_or(false);
}

void StorageService::setLightWallpaperEnabled(bool enabled)
{
    setOrThrow(preferences().setBool(lightWallpaperEnabledKey, enabled));
}

std::optional<QString> StorageService::getLightBackground()
{
    // The switch only hides the path, which stays stored, so turning it on again brings the same
    // background back.
    return isLightWallpaperEnabled() ? getBackground() : std::nullopt;
}

double StorageService::getBackgroundOpacity()
{
    PreferencesStore &prefs = preferences();
    std::optional<double> value = prefs.getDouble(backgroundOpacityKey);
    // A preference may hold a whole number, such as 1 for fully opaque, which is not read as a
    // double; it is then read as an integer and converted to 1.0.
    if (!value) {
        if (const std::optional<qint64> whole = prefs.getInt(backgroundOpacityKey))
            value = double(*whole);
    }
    // NaN has to be caught before the clamp: its comparisons are all false, so std::clamp would
    // hand it through unchanged.
    if (!value || std::isnan(*value))
        return kDefaultBackgroundOpacity;
    // Clamped on reading as well as on saving, since the stored value may come from elsewhere: 1.7
    // becomes 1.0 and -0.2 becomes 0.0.
    return std::clamp(*value, 0.0, 1.0);
}

void StorageService::saveBackgroundOpacity(double value)
{
    if (std::isnan(value))
        throw QueltoError(ErrorKind::storage, QStringLiteral("Прозрачность фона должна быть числом"));
    // Out-of-range numbers are corrected silently; only NaN, which has no nearest valid value, is
    // refused above. The log shows the result as a rounded percentage, 0.456 as 46%.
    const double clamped = std::clamp(value, 0.0, 1.0);
    setOrThrow(preferences().setDouble(backgroundOpacityKey, clamped));
    qCDebug(lcStorage).noquote() << "🌗 Прозрачность фона: " + QString::number(std::lround(clamped * 100)) + "%";
}

// A 64-bit integer because an opaque ARGB colour exceeds a signed 32-bit one: 0xFF000000 is
// 4278190080.
qint64 StorageService::getTextColor()
{
    return preferences().getInt(textColorKey).value_or(kDefaultTextColor);
}

void StorageService::saveTextColor(qint64 argb)
{
    setOrThrow(preferences().setInt(textColorKey, argb));
}

}  // namespace quelto
