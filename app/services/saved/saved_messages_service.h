#pragma once

#include "base/errors.h"

#include <QLatin1String>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <memory>

namespace quelto {

class Clock;
class KnownFolders;
class MediaCacheService;
class SharedOutcome;

namespace box {
class Box;
class BoxStore;
}  // namespace box

// The user's saved messages, kept only on this device: copies of private and group messages and
// the user's own notes, per signed-in user, newest first, in the box "velmora_saved_messages".
// Media of saved media messages is copied into a folder of its own so that it outlives the media
// cache. Every save and removal runs after the previous one has finished (successfully or not), so
// that none of them reads the list while another is waiting to write it back.
//
// A saved item is a map with "id" (the time of saving in microseconds, as text), "sourceKey",
// "origin", "from", "text", "messageType", "fileName", "mimeType", "savedAt" and, for media items,
// "localMediaPath".
class SavedMessagesService : public QObject {
    Q_OBJECT
public:
    static constexpr QLatin1String kBoxName{"velmora_saved_messages"};
    static constexpr QLatin1String kMediaFolderName{"velmora_saved_media"};

    // `boxes` opens the box on first use, or hands out the one the local store opened at start-up.
    SavedMessagesService(box::BoxStore &boxes, MediaCacheService &mediaCache, KnownFolders &folders,
                         const Clock &clock, QObject *parent = nullptr);
    ~SavedMessagesService() override;

    // The process-wide service, created on first use and never destroyed.
    static SavedMessagesService &instance();

    // Adds a copy of `message` at the front of the owner's list. `origin` is empty for a note, the
    // peer's name for a private message and "Группа: " + the group's name for a group message.
    // A message with an id that was already saved from the same origin is not stored again (and no
    // change is counted). Media messages ("voice", "image", "video", "file") get a copy of their
    // media file, fetched through the media cache first when needed.
    // Throws QueltoError (state) for a blank owner or media that cannot be made local, and passes
    // on the media cache's and the file system's errors; nothing is stored then.
    QCoro::Task<void> save(QString owner, QVariantMap message, QString origin = {});
    // Drops every item of the owner whose "id" is `itemId` and counts a change, also when there was
    // none. The saved media file stays on disk. Throws QueltoError (state) for a blank owner.
    QCoro::Task<void> remove(QString owner, QString itemId);
    // The owner's items, newest first (copies). Not serialised with the writes.
    QList<QVariantMap> items(const QString &owner) const;

    // Counts completed saves that stored an item and completed removals, from 0.
    int changes() const { return m_changes; }

    // The source key of a message id saved from `origin`: the compact JSON text of [origin, id].
    static QString sourceKeyFor(const QString &origin, const QString &messageId);
    static bool isMediaType(const QString &messageType);
    // The URL-safe Base64 of the owner's name in UTF-8 without "=" (always a plain folder name).
    static QString ownerFolderName(const QString &owner);
    // The final "." and 1 to 8 ASCII letters or digits of the file name in `path`, else ".bin".
    static QString mediaExtension(const QString &path);
    // The owner's saved-media folder (not created).
    QString mediaFolder(const QString &owner) const;

Q_SIGNALS:
    void changesChanged(int changes);

private:
    class ChainTurn;

    box::Box &_box() const;
    QCoro::Task<void> _save(QString owner, QVariantMap message, QString origin);
    QCoro::Task<void> _remove(QString owner, QString itemId);
    QString _nextItemId(const QList<QVariantMap> &items);
    void _countChange();

    box::BoxStore &m_boxes;
    MediaCacheService &m_mediaCache;
    KnownFolders &m_folders;
    const Clock &m_clock;
    int m_changes = 0;
    qint64 _lastItemId = 0;
    // The end of the last operation started; the next one waits for it.
    std::unique_ptr<SharedOutcome> _queue;
};

}  // namespace quelto
