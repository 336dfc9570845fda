/*
 * Keeps a list of saved messages per owner in a box and copies their attachments into a folder of
 * that owner, so a saved item has its own file beside the media cache. Saving and removing both
 * read the whole list, change it and write it back, so they share one queue in which each
 * operation waits for the one before it. Reading the list does not join the queue and sees what
 * the box holds at that moment. A completed write raises the change counter and signals it.
 */
#include "services/saved/saved_messages_service.h"

#include "base/clock.h"
#include "base/values.h"
#include "platform/box/box.h"
#include "platform/box/box_store.h"
#include "platform/known_folders.h"
#include "services/connection/message_record.h"
#include "services/media/media_cache_service.h"
#include "services/media/media_async.h"
#include "base/errors.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QVariantList>

#include <algorithm>
#include <exception>

namespace quelto {
namespace {

// Field by which a repeated save of the same message is recognised.
const QString kSourceKey = QStringLiteral("sourceKey");

QString textOf(const QVariantMap &message, const QString &key)
{
    return asText(message.value(key));
}

// A list element as a map with text keys, or none when it is not a map.
std::optional<QVariantMap> asItem(const QVariant &element)
{
    if (element.typeId() == QMetaType::QVariantMap)
        return element.toMap();
    // A hash is accepted as well as a map and copied into one, so callers handle a single type.
    if (element.typeId() == QMetaType::QVariantHash) {
        const QVariantHash hash = element.toHash();
        QVariantMap map;
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            map.insert(it.key(), it.value());
        return map;
    }
    return std::nullopt;
}

// Local time without a zone, to the microsecond.
QString localIsoTime(qint64 micros)
{
    // Division truncates toward zero, so a negative remainder takes one more off to round down.
    // For -1 this gives -1 ms and a rest of 999, which keeps the rest within 0 to 999.
    const qint64 millis = micros / 1000 - (micros % 1000 < 0 ? 1 : 0);
    const qint64 restMicros = micros - millis * 1000;
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(millis, Qt::LocalTime);
    // The rest is padded to three digits behind the milliseconds: 1234567 microseconds split into
    // 1234 and 567, and the fraction reads .234567.
    return local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) +
           QStringLiteral("%1").arg(restMicros, 3, 10, QLatin1Char('0'));
}

}  // namespace

// Holds one operation's place in the chain: when the operation ends, however it ends, the next one
// may start.
class SavedMessagesService::ChainTurn {
public:
    explicit ChainTurn(SharedOutcome outcome) : m_outcome(std::move(outcome)) {}
    ~ChainTurn() { m_outcome.finish(); }
    // A copy would finish the same outcome a second time, and possibly too early.
    ChainTurn(const ChainTurn &) = delete;
    ChainTurn &operator=(const ChainTurn &) = delete;

private:
    SharedOutcome m_outcome;
};

SavedMessagesService::SavedMessagesService(box::BoxStore &boxes, MediaCacheService &mediaCache, KnownFolders &folders,
                                           const Clock &clock, QObject *parent)
    : QObject(parent), m_boxes(boxes), m_mediaCache(mediaCache), m_folders(folders), m_clock(clock),
      _queue(std::make_unique<SharedOutcome>())
{
    // The queue starts out finished; otherwise the first operation would wait for a predecessor
    // that does not exist.
    _queue->finish();
}

SavedMessagesService::~SavedMessagesService() = default;

SavedMessagesService &SavedMessagesService::instance()
{
    // Allocated once on first use and never deleted, so it stays usable until the process ends.
    static auto *service = new SavedMessagesService(box::BoxStore::instance(), MediaCacheService::instance(),
                                                    SystemKnownFolders::instance(), SystemClock::instance());
    return *service;
}

box::Box &SavedMessagesService::_box() const
{
    // Returns the box the local store opened at start-up; opens it when that has not happened.
    return m_boxes.open(kBoxName);
}

QString SavedMessagesService::sourceKeyFor(const QString &origin, const QString &messageId)
{
    // JSON quoting keeps the two parts apart: "a" with "b,c" and "a,b" with "c" give different
    // keys, which plain joining by a comma would not.
    return QString::fromUtf8(QJsonDocument(QJsonArray{origin, messageId}).toJson(QJsonDocument::Compact));
}

// Decides whether saving must also copy a file. The comparison is exact, so any other type is
// stored without one.
bool SavedMessagesService::isMediaType(const QString &messageType)
{
    return messageType == QLatin1String("voice") || messageType == QLatin1String("image") ||
           messageType == QLatin1String("video") || messageType == QLatin1String("file");
}

QString SavedMessagesService::ownerFolderName(const QString &owner)
{
    // The URL variant of Base64 contains no slash, so an owner with path characters still becomes
    // a single folder name. The owner "ab" becomes "YWI".
    QByteArray encoded = owner.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QString::fromLatin1(encoded);
}

QString SavedMessagesService::mediaExtension(const QString &path)
{
    // Takes only a last dot followed by one to eight ASCII letters or digits: "photo.JPG" gives
    // ".JPG", "a.tar.gz" gives ".gz", and a name without such an ending gets ".bin".
    static const QRegularExpression extension(QStringLiteral("\\.[A-Za-z0-9]{1,8}$"));
    const QRegularExpressionMatch match = extension.match(QFileInfo(path).fileName());
    return match.hasMatch() ? match.captured(0) : QStringLiteral(".bin");
}

QString SavedMessagesService::mediaFolder(const QString &owner) const
{
    return QDir(QDir(m_folders.applicationSupport()).filePath(kMediaFolderName)).filePath(ownerFolderName(owner));
}

QList<QVariantMap> SavedMessagesService::items(const QString &owner) const
{
    const QVariant stored = _box().get(owner);
    QList<QVariantMap> result;
    // An owner with nothing stored, or with a value that is not a list, has no items.
    if (stored.typeId() != QMetaType::QVariantList)
        return result;
    const QVariantList list = stored.toList();
    result.reserve(list.size());
    for (const QVariant &element : list) {
        // Elements that are not maps are skipped. As save and remove write this result back, such
        // elements also leave the box with the next write.
        if (auto item = asItem(element))
            result.append(std::move(*item));
    }
    return result;
}

QCoro::Task<void> SavedMessagesService::save(QString owner, QVariantMap message, QString origin)
{
    // Taking the predecessor and publishing this operation's own outcome happen before the first
    // suspension, so no other call can slip in between and wait for the same predecessor.
    const SharedOutcome previous = *_queue;
    const SharedOutcome mine;
    *_queue = mine;
    // Must exist before the first wait and live past the work below, so that the successor is
    // released after the write, or after an exception.
    const ChainTurn turn(mine);
    try {
        co_await previous.wait();
    } catch (...) {
        // An earlier failure was its own caller's; the chain goes on.
    }
    co_await _save(std::move(owner), std::move(message), std::move(origin));
}

QCoro::Task<void> SavedMessagesService::remove(QString owner, QString itemId)
{
    // Uses the same queue as save; otherwise a removal during a save's media download would be
    // undone when that save writes its older list.
    const SharedOutcome previous = *_queue;
    const SharedOutcome mine;
    *_queue = mine;
    const ChainTurn turn(mine);
    try {
        co_await previous.wait();
    } catch (...) {
    }
    co_await _remove(std::move(owner), std::move(itemId));
}

// With the clock at 1000 and a last id of 1000 the candidate is 1001; if the list already has
// 1001, the result is 1002. The remembered id covers ids handed out by this object, the scan those
// already stored.
QString SavedMessagesService::_nextItemId(const QList<QVariantMap> &items)
{
    // Ids are the clock's microseconds, but never repeat: two items of one id would be removed
    // together and share one media file.
    qint64 id = std::max(m_clock.nowMicros(), _lastItemId + 1);
    const auto taken = [&items](qint64 candidate) {
        const QString text = QString::number(candidate);
        return std::any_of(items.cbegin(), items.cend(),
                           [&text](const QVariantMap &item) { return textOf(item, MessageKey::id) == text; });
    };
    while (taken(id))
        ++id;
    _lastItemId = id;
    return QString::number(id);
}

void SavedMessagesService::_countChange()
{
    ++m_changes;
    Q_EMIT changesChanged(m_changes);
}

QCoro::Task<void> SavedMessagesService::_save(QString owner, QVariantMap message, QString origin)
{
    if (owner.trimmed().isEmpty())
        throw QueltoError(ErrorKind::state, QStringLiteral("Сначала войдите в аккаунт"));

    const QString messageId = textOf(message, MessageKey::id);
    // Read only once this operation's turn has come, so it includes what the previous one wrote.
    // It stays current across the waits below because the queue holds others back.
    QList<QVariantMap> list = items(owner);
    // A message without an id cannot be recognised again, so saving it twice makes two items.
    if (!messageId.isEmpty()) {
        const QString key = sourceKeyFor(origin, messageId);
        const bool saved = std::any_of(list.cbegin(), list.cend(),
                                       [&key](const QVariantMap &item) { return textOf(item, kSourceKey) == key; });
        // A duplicate ends quietly, with no write and no change signal.
        if (saved)
            co_return;
    }

    QVariantMap copy = message;
    QString type = textOf(copy, QStringLiteral("messageType"));
    if (type.isEmpty())
        type = QStringLiteral("text");
    // Chosen before the media step because the id also names the copied file.
    const QString itemId = _nextItemId(list);

    QString mediaCopy;
    if (isMediaType(type)) {
        const QVariantMap cached = co_await m_mediaCache.cacheRemoteMedia(copy);
        const std::optional<QString> local = MediaCacheService::existingLocalPath(cached);
        // Thrown before anything is written, so the list stays as it was and the save can be
        // repeated.
        if (!local)
            throw QueltoError(ErrorKind::state, QStringLiteral("Вложение недоступно. Загрузите его и повторите сохранение."));
        const QString folder = mediaFolder(owner);
        if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
            throw QueltoError(ErrorKind::file, QStringLiteral("Не удалось создать папку сохранённых медиа"),
                             folder);
        mediaCopy = QDir(folder).filePath(itemId + mediaExtension(*local));
        // A file of this name can only be left over from an item that was removed.
        if (QFileInfo::exists(mediaCopy))
            QFile::remove(mediaCopy);
        // QFile::copy refuses to overwrite, which is why an existing target is removed first.
        QFile source(*local);
        if (!source.copy(mediaCopy))
            throw QueltoError(ErrorKind::file,
                             QStringLiteral("Не удалось скопировать вложение: ") + source.errorString(), mediaCopy);
    }

    QString from = textOf(message, QStringLiteral("from"));
    if (from.isEmpty())
        from = owner;
    QString mimeType = textOf(message, QStringLiteral("mimeType"));
    if (mimeType.isEmpty())
        mimeType = textOf(message, QStringLiteral("voiceMimeType"));
    // Read again after the media step, so this time can be later than the one in the item's id.
    const qint64 savedAtMicros = m_clock.nowMicros();

    QVariantMap item;
    item.insert(MessageKey::id, itemId);
    // Without a message id the item's own number fills the field; it cannot equal a real key,
    // which is JSON array text.
    item.insert(kSourceKey, messageId.isEmpty() ? itemId : sourceKeyFor(origin, messageId));
    item.insert(QStringLiteral("origin"), origin);
    item.insert(QStringLiteral("from"), from);
    item.insert(QStringLiteral("text"), textOf(message, QStringLiteral("text")));
    item.insert(QStringLiteral("messageType"), type);
    item.insert(QStringLiteral("fileName"), textOf(message, QStringLiteral("fileName")));
    item.insert(QStringLiteral("mimeType"), mimeType);
    item.insert(QStringLiteral("savedAt"), localIsoTime(savedAtMicros));
    if (!mediaCopy.isEmpty())
        item.insert(MessageKey::localMediaPath, mediaCopy);

    QVariantList stored;
    stored.reserve(list.size() + 1);
    // The new item goes in front, which keeps the list newest first.
    stored.append(item);
    for (const QVariantMap &existing : list)
        stored.append(existing);

    std::exception_ptr failure;
    try {
        co_await _box().put(owner, stored);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // No item refers to the copy: do not leave it behind.
        if (!mediaCopy.isEmpty())
            QFile::remove(mediaCopy);
        // The caller gets the original error, and the change counter stays untouched.
        std::rethrow_exception(failure);
    }
    _countChange();
}

QCoro::Task<void> SavedMessagesService::_remove(QString owner, QString itemId)
{
    if (owner.trimmed().isEmpty())
        throw QueltoError(ErrorKind::state, QStringLiteral("Сначала войдите в аккаунт"));
    QVariantList kept;
    for (const QVariantMap &item : items(owner)) {
        // An unknown id keeps the whole list; it is still written back and counted as a change.
        if (textOf(item, MessageKey::id) != itemId)
            kept.append(item);
    }
    // If the write fails, the exception leaves here and no change is signalled.
    co_await _box().put(owner, kept);
    _countChange();
}

}  // namespace quelto
