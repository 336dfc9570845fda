/*
 * Connects the private chat to the services it works with. ChatEnvironment's accessors hand out an
 * injected service or factory when one is set and otherwise fall back to the process-wide one,
 * while standard() fills in the process-wide services. ChatStore implements its finer operations
 * by reading a whole conversation with getMessages, working on that list and, for edits, writing
 * it back with saveMessages; StorageChatStore overrides these with direct StorageService calls.
 * The call log and safety numbers are thin adapters over their own services, so the chat depends
 * on interfaces that can be replaced.
 */
#include "screens/chat/chat_environment.h"

#include <algorithm>

#include "base/clock.h"
#include "base/values.h"
#include "services/connection/message_record.h"
#include "services/calls/call_history_service.h"
#include "services/calls/call_service.h"
#include "services/pulse/pulse_service.h"
#include "services/crypto/signal_e2ee_service.h"
#include "services/language/app_language.h"
#include "services/media/media_cache_service.h"
#include "services/media/media_transfer_service.h"
#include "services/media/velmora_download_service.h"
#include "platform/known_folders.h"
#include "services/saved/saved_messages_service.h"
#include "services/trust/e2ee_settings_service.h"
#include "services/connection/socket_service.h"
#include "services/storage/storage_service.h"
#include "services/trust/velmora_trust_service.h"
#include "services/translation/translation_client.h"

namespace quelto {

namespace {

// The device's call history, read once the local store is open.
class HistoryChatCallLog final : public ChatCallLog {
public:
    HistoryChatCallLog()
    {
        // Connects signal to signal: a change in the history service is emitted again as this
        // log's own changed(), so listeners need to know only the ChatCallLog interface.
        connect(&CallHistoryService::instance(), &CallHistoryService::changed, this, &ChatCallLog::changed);
    }
    QList<QVariantMap> items(const QString &me) const override
    {
        // Until storage is initialized the log reads as empty and the history service is not asked
        // for items. An empty list here therefore does not prove that the user has no calls.
        if (!StorageService::isInitialized())
            return {};
        return CallHistoryService::instance().items(me);
    }
};


}  // namespace

ChatSafetyNumbers &ChatSafetyNumbers::instance()
{
    // Built on the first call and kept for the rest of the process. It holds references to the two
    // services, not copies, so both must outlive it.
    static ServiceSafetyNumbers numbers(SignalE2eeService::instance(), E2eeSettingsService::instance());
    return numbers;
}

// The strings in these coroutines are taken by value because a coroutine keeps its value
// parameters in its own frame. They stay valid across a suspension even if the caller's strings
// are gone, and can be moved on to the service.
QCoro::Task<E2eeSafetyNumber> ServiceSafetyNumbers::safetyNumber(QString peer)
{
    co_return co_await m_signal.safetyNumber(std::move(peer));
}

QCoro::Task<std::optional<QString>> ServiceSafetyNumbers::verifiedFingerprint(QString me, QString peer)
{
    co_return co_await m_settings.verifiedFingerprint(std::move(me), std::move(peer));
}

QCoro::Task<bool> ServiceSafetyNumbers::isFingerprintVerified(QString me, QString peer, QString display)
{
    co_return co_await m_settings.isFingerprintVerified(std::move(me), std::move(peer), std::move(display));
}

QCoro::Task<void> ServiceSafetyNumbers::setFingerprintVerified(QString me, QString peer, QString display)
{
    co_await m_settings.setFingerprintVerified(std::move(me), std::move(peer), std::move(display));
}

// The fallback is looked up at each call, not stored in the environment, so a null pointer stays
// null and instance() is reached only when nothing was injected. The returned reference is not
// owned by the caller.
SavedMessagesService &ChatEnvironment::savedMessages() const
{
    return saved ? *saved : SavedMessagesService::instance();
}

MediaTransferService &ChatEnvironment::transfer() const
{
    return mediaTransfer ? *mediaTransfer : MediaTransferService::instance();
}

MediaCacheService &ChatEnvironment::cache() const
{
    return mediaCache ? *mediaCache : MediaCacheService::instance();
}

ChatSafetyNumbers &ChatEnvironment::safety() const
{
    return safetyNumbers ? *safetyNumbers : ChatSafetyNumbers::instance();
}

VelmoraDownloadService &ChatEnvironment::downloadService() const
{
    return downloads ? *downloads : VelmoraDownloadService::instance();
}

KnownFolders &ChatEnvironment::knownFolders() const
{
    return folders ? *folders : SystemKnownFolders::instance();
}

std::unique_ptr<VoiceRecorder> ChatEnvironment::makeVoiceRecorder(VoiceRecorderSettings settings) const
{
    // The standard factory is obtained once, on the first call, and shared by every environment.
    // It is created even when this environment has its own factory, but is then not used to make
    // the recorder.
    static const VoiceRecorderFactory standard = standardVoiceRecorderFactory();
    return voiceRecorders ? voiceRecorders(settings) : standard(settings);
}

// Each call makes a new player that the caller owns; only the factory is kept between calls.
std::unique_ptr<AudioPlayer> ChatEnvironment::makeAudioPlayer() const
{
    static const AudioPlayerFactory standard = standardAudioPlayerFactory();
    return audioPlayers ? audioPlayers() : standard();
}

std::unique_ptr<VideoPlayer> ChatEnvironment::makeVideoPlayer() const
{
    static const VideoPlayerFactory standard = standardVideoPlayerFactory();
    return videoPlayers ? videoPlayers() : standard();
}

ChatStore &ChatStore::instance()
{
    static StorageChatStore store;
    return store;
}

// Loads the full conversation just to count it, which is why a store with a cheaper way to count
// should override this.
qsizetype ChatStore::messageCount(const QString &me, const QString &peer)
{
    return getMessages(me, peer).size();
}

QVariantList ChatStore::messageRange(const QString &me, const QString &peer, qsizetype from, qsizetype count)
{
    const QList<QVariantMap> all = getMessages(me, peer);
    QVariantList out;
    // Both clamps matter. A negative length makes QList::mid return everything to the end, and a
    // negative position would shorten the result: from -2 with count 5 would give three elements,
    // whereas the clamped call gives elements 0 to 4. A start past the end gives an empty list.
    for (const QVariantMap &record : all.mid(std::max<qsizetype>(from, 0), std::max<qsizetype>(count, 0)))
        out.append(record);
    return out;
}

qsizetype ChatStore::findMessage(const QString &me, const QString &peer, const QString &id, qsizetype before)
{
    const QList<QVariantMap> all = getMessages(me, peer);
    // Walks from newest to oldest, with `before` itself excluded. With 10 records, before = 4
    // starts at index 3, before = -1 or 12 starts at 9, and before = 0 makes no pass and returns
    // -1. Passing a found position back in as `before` continues to the next older match.
    for (qsizetype i = (before < 0 || before > all.size() ? all.size() : before) - 1; i >= 0; --i)
        if (storedMessageId(all.at(i)) == id)
            return i;
    return -1;
}

QList<QVariantMap> ChatStore::storedMessagesWithIds(const QString &me, const QString &peer, const QSet<QString> &ids)
{
    QHash<QString, QVariantMap> newest;
    if (ids.isEmpty())
        return {};
    for (const QVariantMap &record : getMessages(me, peer)) {
        const QString id = storedMessageId(record);
        // Records are visited from oldest to newest and insert() overwrites an existing key, so
        // the newest of several records with one id remains. The hash is also why the result has
        // no fixed order.
        if (ids.contains(id))
            newest.insert(id, record);
    }
    return newest.values();
}

QList<std::pair<qsizetype, QVariantMap>> ChatStore::findPinnedMessages(const QString &me, const QString &peer,
                                                                       const QSet<QString> &ids)
{
    QList<std::pair<qsizetype, QVariantMap>> out;
    const QList<QVariantMap> all = getMessages(me, peer);
    // A record that is both flagged and listed in `ids` is added once, since the two tests share
    // one condition. The index stored with it is its position in the full conversation, not in the
    // result.
    for (qsizetype i = 0; i < all.size(); ++i)
        if (isTrue(all.at(i).value(MessageKey::isPinned)) || ids.contains(storedMessageId(all.at(i))))
            out.append({i, all.at(i)});
    return out;
}

void ChatStore::replaceMessages(const QString &me, const QString &peer, const QList<QVariantMap> &records)
{
    QList<QVariantMap> all = getMessages(me, peer);
    for (const QVariantMap &record : records) {
        const QString id = storedMessageId(record);
        qsizetype i = all.size() - 1;
        // Searches from the end so that the newest duplicate is the one replaced. Records appended
        // earlier in this same call are searched too: if two new records share an id, the first is
        // appended and the second then replaces it, leaving one.
        while (i >= 0 && storedMessageId(all.at(i)) != id)
            --i;
        if (i >= 0)
            all[i] = record;
        else
            all.append(record);
    }
    // Saved once after the loop, so a batch costs one write however many records it has.
    saveMessages(me, peer, all);
}

void ChatStore::insertMessage(const QString &me, const QString &peer, const QVariantMap &record, const QString &beforeId)
{
    QList<QVariantMap> all = getMessages(me, peer);
    qsizetype i = all.size() - 1;
    // An empty `beforeId` never matches, even a record whose own id is empty; the loop then runs
    // down to -1. An id that is not found ends the same way, and in both cases the record goes to
    // the end. With the match at index 3, the new record takes 3 and the old one moves to 4.
    while (i >= 0 && (beforeId.isEmpty() || storedMessageId(all.at(i)) != beforeId))
        --i;
    all.insert(i >= 0 ? i : all.size(), record);
    saveMessages(me, peer, all);
}

// This version does not use `id` to narrow the records: the callback is given the whole
// conversation, newest first, and must decide for itself which records concern it.
int ChatStore::changeMessages(const QString &me, const QString &peer, const QString &id,
                              const std::function<RecordChange(QVariantMap &)> &change)
{
    QList<QVariantMap> all = getMessages(me, peer);
    int count = 0;
    // Going backwards keeps removal simple. If index 1 of three records is removed, the last one
    // slides down to 1, but it has already been visited and the loop goes on to 0.
    for (qsizetype i = all.size() - 1; i >= 0; --i) {
        const RecordChange outcome = change(all[i]);
        if (outcome == RecordChange::remove)
            all.removeAt(i);
        if (outcome != RecordChange::keep)
            ++count;
    }
    Q_UNUSED(id);
    // When every record was kept, nothing is written.
    if (count > 0)
        saveMessages(me, peer, all);
    return count;
}

int ChatStore::removeMessagesWhere(const QString &me, const QString &peer,
                                   const std::function<bool(const QVariantMap &)> &remove)
{
    QList<QVariantMap> all = getMessages(me, peer);
    // removeIf keeps the order of the remaining records and returns how many it dropped, which
    // also decides whether a save is needed.
    const int count = int(all.removeIf(remove));
    if (count > 0)
        saveMessages(me, peer, all);
    return count;
}

qsizetype StorageChatStore::messageCount(const QString &me, const QString &peer)
{
    return StorageService::messageCount(me, peer);
}

QVariantList StorageChatStore::messageRange(const QString &me, const QString &peer, qsizetype from, qsizetype count)
{
    return StorageService::storedMessageRange(me, peer, from, count);
}

qsizetype StorageChatStore::findMessage(const QString &me, const QString &peer, const QString &id, qsizetype before)
{
    return StorageService::findMessage(me, peer, id, before);
}

// Looks up each id separately, by one of two routes depending on its prefix, and adds at most one
// record per id. Empty ids are skipped and ids without a match add nothing, so the result can be
// shorter than `ids`.
QList<QVariantMap> StorageChatStore::storedMessagesWithIds(const QString &me, const QString &peer,
                                                           const QSet<QString> &ids)
{
    static const QString legacy = QStringLiteral("legacy:");
    QList<QVariantMap> found;
    for (const QString &id : ids) {
        if (id.isEmpty())
            continue;
        if (id.startsWith(legacy)) {
            // A record without an id of its own is not in the index of ids: found by its bytes.
            const qsizetype at = StorageService::findMessage(me, peer, id);
            // Position -1 means not found and yields an empty list. A stored element need not be a
            // map, so its type is checked before it is converted.
            const QVariantList one = at >= 0 ? StorageService::storedMessageRange(me, peer, at, 1) : QVariantList();
            if (!one.isEmpty() && one.first().typeId() == QMetaType::QVariantMap)
                found.append(one.first().toMap());
            continue;
        }
        // The candidates come in stored order: the last one that is this message is the newest.
        const QList<QVariantMap> candidates = StorageService::findMessages(me, peer, id, {}, {}, {});
        for (auto it = candidates.crbegin(); it != candidates.crend(); ++it) {
            // The lookup returns candidates only, so the id is compared again before one is
            // accepted. Stopping at the first match from the end keeps older duplicates out.
            if (storedMessageId(*it) == id) {
                found.append(*it);
                break;
            }
        }
    }
    return found;
}

QList<std::pair<qsizetype, QVariantMap>> StorageChatStore::findPinnedMessages(const QString &me, const QString &peer,
                                                                              const QSet<QString> &ids)
{
    return StorageService::findPinnedMessages(me, peer, ids);
}

void StorageChatStore::replaceMessages(const QString &me, const QString &peer, const QList<QVariantMap> &records)
{
    StorageService::replaceMessages(me, peer, records);
}

void StorageChatStore::insertMessage(const QString &me, const QString &peer, const QVariantMap &record,
                                     const QString &beforeId)
{
    StorageService::insertMessage(me, peer, record, beforeId);
}

int StorageChatStore::changeMessages(const QString &me, const QString &peer, const QString &id,
                                     const std::function<RecordChange(QVariantMap &)> &change)
{
    return StorageService::changeMessages(me, peer, id, change);
}

int StorageChatStore::removeMessagesWhere(const QString &me, const QString &peer,
                                          const std::function<bool(const QVariantMap &)> &remove)
{
    return StorageService::removeMessagesWhere(me, peer, remove);
}

QList<QVariantMap> StorageChatStore::getMessages(const QString &me, const QString &peer)
{
    return StorageService::getMessages(me, peer);
}

// Stricter than the base version, which accepts a record as soon as findMessage sees it: here only
// the state `written` counts, and any other state gives false.
bool StorageChatStore::isStored(const QString &me, const QString &peer, const QString &id)
{
    return StorageService::messageWriteState(me, peer, id) == StorageService::WriteState::written;
}

void StorageChatStore::saveMessages(const QString &me, const QString &peer, const QList<QVariantMap> &messages)
{
    StorageService::saveMessages(me, peer, messages);
}

void StorageChatStore::appendMessages(const QString &me, const QString &peer, const QList<QVariantMap> &records)
{
    StorageService::appendMessages(me, peer, records);
}

QList<QVariantMap> StorageChatStore::getPinnedMessages(const QString &me, const QString &peer)
{
    return StorageService::getPinnedMessages(me, peer);
}

void StorageChatStore::addPinnedMessage(const QString &me, const QString &peer, const QVariantMap &entry)
{
    StorageService::addPinnedMessage(me, peer, entry);
}

void StorageChatStore::removePinnedMessage(const QString &me, const QString &peer, const QString &messageId)
{
    StorageService::removePinnedMessage(me, peer, messageId);
}

QStringList StorageChatStore::getChatUsers(const QString &me)
{
    return StorageService::getChatUsers(me);
}

void StorageChatStore::clearUnreadCount(const QString &me, const QString &peer)
{
    StorageService::clearUnreadCount(me, peer);
}

std::optional<QString> StorageChatStore::getAvatar(const QString &user)
{
    return StorageService::getAvatar(user);
}

// The storage call is an ordinary synchronous one; co_return only wraps its value in the task the
// interface asks for, and nothing in the body awaits.
QCoro::Task<std::optional<QString>> StorageChatStore::getLightBackground()
{
    co_return StorageService::getLightBackground();
}

qint64 StorageChatStore::getTextColor()
{
    return StorageService::getTextColor();
}

QCoro::Task<double> StorageChatStore::getBackgroundOpacity()
{
    co_return StorageService::getBackgroundOpacity();
}

TranslationClient &ChatEnvironment::translator() const
{
    return translation ? *translation : TranslationClient::instance();
}

ChatCallLog &ChatCallLog::instance()
{
    static HistoryChatCallLog log;
    return log;
}

// The translation client and the recorder and player factories are left unset, so translator() and
// the make methods use their own fallbacks. The initializers must stay in the order in which the
// struct declares its members, as C++ requires for designated initializers. The environment owns
// none of these services; it holds references and pointers to them.
ChatEnvironment ChatEnvironment::standard()
{
    return ChatEnvironment{
        .socket = SocketService::instance(),
        .store = ChatStore::instance(),
        .trust = VelmoraTrustService::instance(),
        .language = AppLanguageService::instance(),
        .callLog = ChatCallLog::instance(),
        .clock = SystemClock::instance(),
        .calls = &CallService::instance(),
        .pulses = &PulseService::instance(),
        .saved = &SavedMessagesService::instance(),
        .mediaTransfer = &MediaTransferService::instance(),
        .mediaCache = &MediaCacheService::instance(),
        .safetyNumbers = &ChatSafetyNumbers::instance(),
        .downloads = &VelmoraDownloadService::instance(),
        .folders = &SystemKnownFolders::instance(),
    };
}

}  // namespace quelto
