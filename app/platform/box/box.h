#pragma once

#include "platform/box/box_key.h"

#include <QCoro/QCoroTask>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QObject>
#include <QVariant>

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quelto::box {

class BoxFile;
class BoxLock;
namespace codec {
struct FrameHeader;
}

// One open box: every key and value held in memory, backed by one append-only file of
// checksummed frames (see box_codec.h) that is replayed on open and compacted from time to time.
//
// Reads are synchronous. A put or remove changes memory at once, so the next read sees it, and
// appends its frames to the file before it returns; the returned task has then already finished.
// Await it to learn whether the write reached the file: when the append fails, the file is cut
// back to its last good frame, the change in memory is undone and the task throws BoxError (the
// failure is also logged, for callers that do not await). A key or value the format cannot hold
// (a text key over 255 UTF-8 bytes, a value type with no tag) is refused by a BoxError thrown from
// the call itself, before anything changes.
//
// Values read back after a restart have the stored kinds: integers as qlonglong (carried as a
// 64-bit real, so beyond 2^53 they lose precision), reals as double, maps as QVariantMap, lists of
// texts as QStringList and other lists as QVariantList, null as an invalid QVariant.
//
// A damaged end of the file (a crash during an append) is copied into a file beside it and cut
// off when the box opens. When that copy cannot be written (a full disk, a folder that cannot be
// changed), the box opens without the damaged frames and leaves its file as it was; each write
// tries the copy again first and fails, undone, while it cannot be made. A compaction file that
// holds frames the box file lacks is moved aside, never deleted.
//
// A box belongs to its BoxStore and is used on one thread.
class Box {
public:
    ~Box();
    Box(const Box &) = delete;
    Box &operator=(const Box &) = delete;

    // The box name (lower-cased) and the path of its file.
    const QString &name() const { return m_name; }
    QString filePath() const;

    QVariant get(const BoxKey &key, const QVariant &defaultValue = {}) const;
    bool contains(const BoxKey &key) const;
    // Every key: integer keys ascending, then text keys in ascending UTF-16 code-unit order.
    QList<BoxKey> keys() const;
    // The text keys only, in the same order.
    QStringList textKeys() const;
    // Every key and value in key order, without a look-up per key. The box must not be changed
    // from inside `visit`.
    void forEach(const std::function<void(const BoxKey &, const QVariant &)> &visit) const;
    qsizetype size() const { return qsizetype(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }

    QCoro::Task<void> put(const BoxKey &key, const QVariant &value);
    // Several keys in one append (one frame per key, one write).
    QCoro::Task<void> putAll(const QList<std::pair<BoxKey, QVariant>> &entries);
    // Removing a key that is not present writes nothing.
    QCoro::Task<void> remove(const BoxKey &key);
    QCoro::Task<void> removeAll(const QList<BoxKey> &keys);

    // Frames in the file that a later frame replaced or removed.
    int staleEntries() const { return m_stale; }
    // Bytes of the box file that hold usable frames (the file's size, unless a damaged end is
    // still waiting to be kept aside).
    qint64 fileLength() const { return m_end; }

    // Frames that later ones replaced and whose checksums have not been checked yet: open checks
    // only the frames it keeps and leaves these to slices between events (or to this call, up to
    // `budget` bytes). A damaged one is logged and compacts the file.
    qsizetype uncheckedReplacedFrames() const { return qsizetype(m_unchecked.size()); }
    void checkReplacedFrames(qint64 budget = std::numeric_limits<qint64>::max());

    // Rewrites the file with only the live frames. Done by itself after a write when more than
    // 60 frames are stale and they are more than 0.15 of the live keys, or when stale frames take
    // more than 1 MiB and more than twice the bytes of the live ones; public for maintenance and
    // tests. Throws BoxError; the box file then stays as it was.
    void compact();

private:
    friend class BoxStore;
    // Opens (creating when missing) the box `name` in `folder`; throws BoxError.
    static std::unique_ptr<Box> open(const QString &folder, const QString &name);
    Box(QString folder, QString name);

    struct Entry {
        QVariant value;
        qint64 offset = 0;
        quint32 length = 0;
    };
    struct Change {
        BoxKey key;
        std::optional<QVariant> value;  // nullopt: remove
    };

    struct FrameSpan {
        qsizetype offset = 0;
        quint32 length = 0;
        bool hasValue = true;  // false: a deletion frame
    };

    // A large list value's elements and their encoded bytes, kept from its last write, so the
    // next write of that key re-encodes only elements that are not shared with it.
    struct ListCache {
        std::vector<QVariant> elements;
        std::vector<QByteArray> encoded;
    };
    ListCache encodeList(const BoxKey &key, const QVariantList &list) const;

    void load();
    // Finds each key's last frame from the frames' lengths and keys alone, reading and checking
    // only the frames that matter (see load). False when the file needs the full scan.
    bool quickIndex(qint64 fileSize, const std::function<void(codec::FrameHeader &)> &index,
                    std::vector<FrameSpan> &spans, std::map<qsizetype, QByteArray> &checkedFrames);
    void scheduleReplacedFrameCheck();
    // A free name beside `path`: path.label-<UTC time>, numbered when taken.
    static QString asidePath(const QString &path, const QString &label);
    // Copies the damaged bytes after the last good frame into a file of their own, then cuts the
    // box file there. False, with the file left as it was, when the copy cannot be written.
    bool cutDamagedTail(QString *error);
    // A compaction file found beside the box file: removed when it is an unfinished copy of the
    // box file's frames, else moved aside.
    void settleLeftoverCompaction(const QByteArray &boxBytes, const std::vector<FrameSpan> &boxFrames);
    static bool isPartialCopy(QByteArrayView leftover, QByteArrayView boxBytes, const std::vector<FrameSpan> &boxFrames);
    bool setLeftoverCompactionAside(QString *error);
    QCoro::Task<void> commit(const std::vector<Change> &changes);
    void compactIfDue();
    QString pathWithSuffix(const QString &suffix) const;

    QString m_folder;
    QString m_name;
    std::map<BoxKey, Entry> m_entries;
    std::unique_ptr<BoxLock> m_lock;
    std::unique_ptr<BoxFile> m_file;  // null after a compaction could not reopen the file
    qint64 m_end = 0;
    int m_stale = 0;
    qint64 m_liveBytes = 0;  // bytes of the frames that hold the current values
    std::map<BoxKey, ListCache> m_listCache;
    std::vector<FrameSpan> m_unchecked;  // replaced frames whose checksums are still to be checked
    std::unique_ptr<QObject> m_context;  // the receiver of the check's timers, gone with the box
    // The file still ends in damaged bytes after m_end: they are kept aside before any write.
    bool m_damagedTail = false;
    // A compaction file that may hold the only copy of some frames is still in the compaction
    // file's place: no compaction until it is moved aside.
    bool m_compactionLeftover = false;
};

}  // namespace quelto::box
