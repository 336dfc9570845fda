#pragma once

#include "platform/box/box_file.h"
#include "platform/box/box_key.h"

#include <QCoro/QCoroTask>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QObject>
#include <QVariant>

#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

class QTimer;

namespace quelto {
class Clock;
}

namespace quelto::box {

class BoxFile;
class BoxLock;
class BoxWriter;
struct BoxJob;
namespace codec {
struct FrameHeader;
}
namespace detail {
// The outcome of one turn's write, shared by the tasks of every change in it.
struct WriteBatch;
}

// One open box: every key held in memory, backed by one append-only file of checksummed frames
// (see box_codec.h) that is replayed on open and compacted from time to time. What is held is each
// value's frame as it is encoded: opening checks every frame it keeps (checksum and structure) but
// decodes none, and a value is decoded when it is first read and kept so, except that of large
// values only the few read last stay decoded.
//
// Large lists are the exception that keeps opening a long history cheap: a list frame of at least
// kLeftInFileBytes that the box's tail index (the file N.boxi, written when the box closes or the
// application quits) describes as it stands is left in the file. Its length and its last elements
// are known from the index, and reading those reads just their bytes, checked against the index's
// checksum; any other use reads the whole frame and checks it as the open would have. A frame that
// fails that check then (the file changed or decayed underneath) is kept aside in a file of its
// own, reported to the damage listener, and its key reads as absent from then on; a missing or
// outdated index only means those frames are read at open.
//
// Reads are synchronous. A put or remove changes memory at once, so the next read sees it, and
// encodes its value then; its frame is appended when the current event-loop turn ends (a posted
// call, so never later than that turn), together with every other change of that turn, in one
// gathered write. A key written several times in one turn gets one frame, with its last value.
// The returned task finishes when that write is done: await it to learn whether it reached the
// file. When the append fails, the file is cut back to its last good frame, the turn's changes in
// memory are undone and each task throws QueltoError (box) (the failure is also logged, for callers that do
// not await). flush() writes the turn's changes at once; closing the box and compacting do too.
// Without a QCoreApplication there are no turns and every change is written before it returns. A
// key or value the format cannot hold (a text key over 255 UTF-8 bytes, a value type with no tag)
// is refused by a QueltoError (box) thrown from the call itself, before anything changes.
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
    // List frames at least this long are left in the file when the tail index describes them.
    static constexpr quint32 kLeftInFileBytes = 256 * 1024;
    // How many of a list's last elements the tail index describes.
    static constexpr int kIndexedTailElements = 64;
    // How many searched-for byte strings (of at most so many bytes) a frame remembers not holding.
    static constexpr size_t kMaxRememberedAbsent = 8;
    static constexpr qsizetype kMaxRememberedAbsentBytes = 255;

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
    qsizetype size() const { return qsizetype(m_entries.size()) - qsizetype(journalEntries()); }
    bool isEmpty() const { return size() == 0; }

    // A list of any values (what a QVariantList is stored as) read without decoding all of it:
    // its length, -1 when the key holds no such list; and the elements [from, from + count),
    // clamped to the list, decoding only those (or taken from the decoded value when there is one).
    qsizetype listSize(const BoxKey &key) const;
    QVariantList listRange(const BoxKey &key, qsizetype from, qsizetype count) const;
    // Changes whenever the key's value does (0 while the key is absent), so that what is derived
    // from a value can tell that it is stale.
    quint64 revision(const BoxKey &key) const;
    // Whether the key's encoded value holds these bytes anywhere (a text inside it, a map key), a
    // way to pass over values without decoding them. That a large list does not hold them is
    // remembered with the list (in the tail index too), so asking again reads nothing.
    bool encodedValueContains(const BoxKey &key, QByteArrayView bytes) const;
    // The length of the key's frame as it stands encoded (what writing its value takes), 0 when absent.
    qint64 frameLength(const BoxKey &key) const;
    // Forgets the decoded form of the key's value; its bytes stay and the next read decodes them.
    void releaseDecoded(const BoxKey &key);
    // Gives the large lists whose frames have reached the file back to it: their bytes and decoded
    // forms are let go, and only their last few elements stay at hand, as for a list the open left
    // in the file; a read of anything else reads the frame back and checks it first (appends do
    // not: see appendToList). Does nothing while changes wait or file work is under way, and
    // while the file is not as the box left it. Returns the frame bytes let go.
    //
    // Done by itself, for the lists a burst grew, once the box's values have not changed for a
    // while (kReleaseAfterQuiet, or two write intervals when those are longer) and their writes
    // are done, so that a flood into a long history leaves it in memory no longer than the flood,
    // and never during one. A list counts as grown by a burst when appends and edits made its
    // frame at least half as long again as it was when last written whole, read back or let go
    // (and by kLeftInFileBytes at least): the read back that letting it go may cost later is then
    // bounded by twice what the burst added, and a long history that only receives a message now
    // and then, and has its receipts edited in, stays at hand.
    qint64 releaseWrittenLists() { return releaseLists(false); }
    static constexpr std::chrono::milliseconds kReleaseAfterQuiet{500};
    // Whole frames of values left in, or given back to, the file read back on the box's thread.
    quint64 framesReadBack() const { return m_framesReadBack; }
    // Whether the key's frame is held in memory (false for one left in, or given back to, the file).
    bool holdsFrame(const BoxKey &key) const;
    // Whether the key's value is held decoded.
    bool holdsDecoded(const BoxKey &key) const;
    // How many times the lists of a burst were looked over once its changes paused.
    quint64 burstsReleased() const { return m_burstsReleased; }

    QCoro::Task<void> put(const BoxKey &key, const QVariant &value);
    // Appends one element to the list of any values under `key`, as a put of the longer list
    // would (a key without such a list gets a list of just this element), without encoding or
    // decoding the elements already there. Its frame is written like any other, at the end of
    // the turn; several appends in one turn still write the key once. A list that lies in the
    // file is not read back for it: only the new elements are kept, and the writer (with writes
    // in background) makes the list's whole frame from the file's bytes, checked, and those.
    QCoro::Task<void> appendToList(const BoxKey &key, const QVariant &element);
    // One change to a list of any values, at an element's position in the list as it stands
    // before the whole edit. An insertion goes before the element at `index` (at the end when
    // `index` is the list's length); several at one position keep their order.
    struct ListEdit {
        enum class Kind { replace, remove, insert };
        Kind kind = Kind::replace;
        qsizetype index = 0;
        QVariant value;
    };
    // Applies the edits to the list of any values under `key` (a key without such a list counts
    // as an empty one) as a put of the edited list would, encoding only the new elements and
    // copying the others' bytes as they are, so that nothing is decoded. Positions out of range
    // are ignored, and of several replacements or removals at one position the last counts. Its
    // frame is written like any other, at the end of the turn.
    QCoro::Task<void> editList(const BoxKey &key, std::vector<ListEdit> edits);
    // The last element of the key's list of any values among [from, before) whose encoded bytes
    // hold `bytes`, found without decoding; -1 when there is none (or no such list). `before`
    // beyond the list (or negative) means its end.
    qsizetype lastListElementContaining(const BoxKey &key, QByteArrayView bytes, qsizetype before = -1,
                                        qsizetype from = 0) const;
    // The encoded elements [from, from + count) of the key's list of any values (clamped to it),
    // each handed to `visit` with its position as the list's frame holds it, decoding none (see
    // codec::decodeListElement); the walk ends early when `visit` returns false. How many were
    // handed over. The box must not be changed from inside `visit`.
    qsizetype visitListElements(const BoxKey &key, qsizetype from, qsizetype count,
                                const std::function<bool(qsizetype, QByteArrayView)> &visit) const;
    // Several keys in one append (one frame per key, one write).
    QCoro::Task<void> putAll(const QList<std::pair<BoxKey, QVariant>> &entries);
    // Removing a key that is not present writes nothing.
    QCoro::Task<void> remove(const BoxKey &key);
    QCoro::Task<void> removeAll(const QList<BoxKey> &keys);

    // Appends the frames of the changes made since the last write now, instead of at the end of
    // the turn; their tasks finish before it returns. Does nothing when there are none.
    // With the writes in background (below), it waits first for the file work under way, at most
    // a few seconds: should that not end by then, the changes stay waiting and a warning is logged.
    void flush();
    // Changes wait to be written, or file work is under way on the box's writer (a list whose
    // changes are in its journal does not count: it waits for its fold).
    bool hasPendingWrites() const { return hasWritable() || m_batch != nullptr || m_job != nullptr; }

    // Has a thread of the box's own do the file work of its writes (the append of a turn's or an
    // interval's changes) and of its compactions, one job after the other, so that a large value
    // written or a large file compacted never holds the thread the box is used on. Memory changes
    // at once as before and every read sees the newest value; a change made while a write is
    // under way waits for it and is written next. The tasks still finish (or throw, the changes
    // undone unless a newer change of the key has come since) on the box's thread once the
    // frames are in the file. flush(), compact() and closing still write at once. Off by default;
    // without a QCoreApplication the box writes where it is used.
    void setWritesInBackground(bool on);
    bool writesInBackground() const { return m_background; }
    // The thread that does the file work in background (a default id while there is none).
    std::thread::id writerThreadId() const;

    // Spaces the box's writes at least `interval` apart: changes made sooner after the last write
    // wait in memory (where every read sees them) until the interval is over, and are then
    // written together, each key once with its last value, so that however many changes a key
    // gets meanwhile its frame is written once per interval. A change after a quiet spell is
    // written at the end of its turn as before. Their tasks finish with the write that holds
    // them. flush(), closing the box, compacting and the application's quitting write at once.
    // Zero (the default): every turn's changes are written at its end. `clock` (the system's
    // when null) tells when an interval is over; it must outlive the box or the next call.
    void setWriteInterval(std::chrono::milliseconds interval, const Clock *clock = nullptr);
    std::chrono::milliseconds writeInterval() const { return m_writeInterval; }
    // Writes the waiting changes when their interval is over, and starts a compaction that waited
    // for the writes to pause once they have. Timers call it by themselves; a test that moves a
    // clock of its own calls it to have their effect at once.
    void writeIfDue();
    // Appends of changes that reached the file since the box was opened.
    quint64 writesDone() const { return m_writesDone; }

    // A journal for the box's long lists: a change made with appendToList or editList to a list
    // the file holds goes to the file as a small frame of its own (an integer key from
    // kJournalKeyBase up whose value is a list: the list's key, then one list of edits per
    // change, each edit a list of its kind, position and new element), written and flushed to
    // the disk like any other change, while the list's own frame waits in memory. The list is
    // written whole again (folded) rarely: once its journal holds an eighth of its bytes or
    // kMaxJournalFrames frames, and no sooner than foldInterval after its last fold; at
    // foldJournal(), when the box closes and when the application quits; and by a put or remove
    // of the key. A fold writes the list's frame and removes its journal frames in one append, so
    // that a reader of the format alone then finds the list as one frame. A compaction copies the
    // journal frames with the rest, and opening the box applies those that follow their list's
    // frame, in file order, then folds. The journal keys are the box's own: they are not listed,
    // counted or readable.
    //
    // A journaled box never undoes a change in memory when its write fails (a full disk): the
    // change stays, and its frames are written again with the next write, tried again every
    // kRetryAfterFailure by itself (a compaction is tried first when stale frames take room).
    // Its appends are flushed to the disk before their tasks finish.
    static constexpr quint32 kJournalKeyBase = 0x80000000u;
    static constexpr qsizetype kMaxJournalFrames = 4096;
    static constexpr std::chrono::milliseconds kDefaultFoldInterval{60'000};
    static constexpr std::chrono::milliseconds kRetryAfterFailure{1000};
    // Reads back the journal frames the file holds (folding them) and journals from then on.
    void setJournaled(bool on);
    bool isJournaled() const { return m_journaled; }
    void setFoldInterval(std::chrono::milliseconds interval) { m_foldInterval = interval; }
    // Folds every list that has a journal: their frames are written by the next write (flush()
    // writes them at once).
    void foldJournal();
    // Journal frames the file holds or will hold for `key`, and the bytes of all journal frames.
    qsizetype journalFrames(const BoxKey &key) const;
    qint64 journalBytes() const;
    // Bytes of the frames that hold the current values (journal frames included).
    qint64 liveBytes() const { return m_liveBytes; }
    // Finishes once every change made so far is in the file; throws QueltoError (box) when the
    // next write fails.
    QCoro::Task<void> whenWritten();
    // Flushes every append to the disk before its tasks finish.
    void setSyncWrites(bool on) { m_syncWrites = on; }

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

    // Rewrites the file with only the live frames, at once. Done by itself after a write when more
    // than 60 frames are stale and they are more than 0.15 of the live keys, or when stale frames
    // take more bytes than the live ones and 4 MiB besides: then a copy of more than a few MiB
    // goes on in slices between events (or on the box's writer), the frames written meanwhile
    // following it, and the file is replaced at its end. A paced box (setWriteInterval) waits
    // with the first kind until its writes have paused for two intervals, so that a burst is
    // compacted once, after it; the second never waits. Public for maintenance and tests. Throws
    // QueltoError (box); the box file then stays as it was.
    void compact();
    // A compaction is copying live frames between events.
    bool isCompacting() const { return m_compaction != nullptr; }

    // Makes sure the file is still the one this box wrote, as it left it. When another program
    // shortened, rewrote, replaced or deleted it, the box writes a new file from what it holds
    // (every frame of it read and checked at open, or written since), keeps the changed file
    // aside as "<file>.damaged-<time>" and tells the store's damage listener. Every append does
    // this first, and so does closing the box; readers may ask before they read. A rewrite that
    // fails (a full disk) is tried again by the next append, the values staying in memory.
    void verifyFile();

private:
    friend class BoxStore;
    // Opens (creating when missing) the box `name` in `folder`; throws QueltoError (box).
    static std::unique_ptr<Box> open(const QString &folder, const QString &name);
    Box(QString folder, QString name);

    // A frame's bytes: a whole buffer of its own, or a part of the file as it was read at open.
    struct Bytes {
        std::shared_ptr<QByteArray> buffer;
        qsizetype start = 0;
        qsizetype size = 0;
        QByteArrayView view() const { return buffer ? QByteArrayView(*buffer).sliced(start, size) : QByteArrayView(); }
        bool ownsWholeBuffer() const { return buffer && buffer.use_count() == 1 && start == 0 && size == buffer->size(); }
    };
    // What has been worked out from a value's bytes, kept until the value changes.
    struct Decoded {
        std::optional<QVariant> value;
        bool laidOut = false;
        bool isList = false;           // a list of any values, whose elements start at `starts`
        std::vector<quint32> starts;   // each element's start in the frame, then the last one's end
        std::optional<quint32> elementsCrc;  // the CRC-32 of the elements' bytes
        std::vector<QByteArray> absent;      // bytes the frame was searched for and does not hold
    };
    // What the tail index says of a list frame left in the file: its length in elements and where
    // its last ones lie, counted from the frame's first byte (then where the last one ends), with
    // the CRC-32 of their bytes. Those bytes are read once, when first asked for.
    //
    // A list appended to while it lies in the file grows here instead: its last `appended`
    // elements are in memory only (their bytes at the end of `bytes`, which is then always set;
    // their starts where the whole list's frame will have them, its head being as long as the
    // file frame's), and the writer makes the whole frame from the file's bytes and these.
    struct ListTail {
        qsizetype count = 0;
        std::vector<quint32> starts;
        quint32 crc = 0;
        std::optional<QByteArray> bytes;  // read and checked
        std::vector<QByteArray> absent;   // bytes the frame is known not to hold
        qsizetype appended = 0;
        quint32 frameCrc = 0;  // the checksum of the frame in the file, as its last four bytes hold it
    };
    struct Entry {
        // The value's frame, encoded (written or still to be written); no buffer while the frame
        // is left in the file (see bytesOf).
        mutable Bytes frame;
        qint64 offset = 0;    // where the key's frame in the file is, and its length
        quint32 length = 0;
        quint64 revision = 0;
        // The frame's length when it was last written whole, read back or given back to the file.
        mutable qint64 settled = 0;
        mutable std::shared_ptr<Decoded> decoded;
        mutable std::shared_ptr<ListTail> tail;  // while the frame is left in the file
        // The frame left in the file failed its check when it was read: the key reads as absent
        // and its frame is dropped by the next compaction or rewrite.
        mutable bool damaged = false;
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

    // The entry's frame, read from the file and checked first when it was left there; null bytes
    // when that check fails (the entry is then damaged).
    const Bytes &bytesOf(const Entry &entry) const;
    bool isLeftInFile(const Entry &entry) const { return !entry.frame.buffer && !entry.damaged; }
    // Left in the file, with elements appended since that only memory holds.
    bool growsFromFile(const Entry &entry) const { return isLeftInFile(entry) && entry.tail && entry.tail->appended > 0; }
    // Appends to a list left in the file, keeping only the new element at hand; false when its
    // last elements cannot be had without reading it whole.
    bool appendToListInFile(const BoxKey &key, Entry &entry, const QByteArray &encoded);
    // The tail a list leaves at hand while its frame lies in the file: its last few elements, from
    // `starts` (the list's element starts from some element to its end) and `bytes` (the list's
    // bytes from that element on), with the frame's checksum.
    static std::shared_ptr<ListTail> lastElementsTail(qsizetype count, const std::vector<quint32> &starts,
                                                      QByteArrayView bytes, quint32 frameCrc);
    // The bytes of the indexed last elements of a list left in the file, read and checked once;
    // null when they cannot be had that way (the whole frame is read then).
    const QByteArray *tailBytes(const Entry &entry) const;
    // Whether the frame at `offset` matches its own checksum and holds a list of `count` elements.
    bool frameChecksOut(qint64 offset, quint32 length, qsizetype count) const;
    // Whether the indexed last elements are whole values laid out as the index says.
    static bool elementsFit(const ListTail &tail, QByteArrayView bytes, quint32 frameLength);
    // Keeps a frame that failed its check aside, tells the damage listener, marks the entry.
    void setDamagedFrameAside(const Entry &entry, const QByteArray &bytes, const QString &why) const;
    // Drops the keys whose frames were found damaged, as if removed (their frames are stale).
    void dropDamaged();
    // The tail index: read at open, written when the box closes or the application quits.
    struct IndexedFrame {
        quint32 length = 0;
        quint32 crc = 0;  // the frame's own checksum, as its last four bytes hold it
        std::shared_ptr<ListTail> tail;
    };
    std::map<qint64, IndexedFrame> readTailIndex() const;
    // The box file as the tail index recorded it when the box last closed: its length (-1
    // without an index), who it was, and a checksum of the bytes that ended it, which the same
    // file still holds at that place however it grew, and another file almost never does.
    struct ClosedFile {
        qint64 length = -1;
        quint64 device = 0;
        quint64 inode = 0;
        quint32 endCrc = 0;
    };
    ClosedFile indexedClosedFile() const;
    // The checksum of up to kClosedEndBytes bytes that end at `length` in the open file; false
    // when they cannot be read.
    bool endChecksum(qint64 length, quint32 *crc, QString *error) const;
    static constexpr qint64 kClosedEndBytes = 64;
    void writeTailIndex() const;
    // Finds each key's last frame by reading the frames' lengths and keys, reads and checks the
    // frames that matter and leaves the large lists the index describes in the file (see load).
    // False when the file needs the full scan.
    bool indexInPlace(qint64 fileSize, const std::function<void(codec::FrameHeader &)> &index,
                      std::vector<FrameSpan> &spans);
    Decoded &decodedOf(const Entry &entry) const;
    Decoded &layoutOf(const Entry &entry) const;
    const QVariant &valueOf(const BoxKey &key, const Entry &entry) const;
    // Notes that a large value is held decoded; only the few used last stay so.
    void keepDecoded(const BoxKey &key, const Entry &entry) const;
    // After an append or edit, which does not count as a use: a large value stays decoded only
    // when it is among those read last, so a history that only grows is not held twice.
    void keepDecodedAfterEdit(const BoxKey &key, const Entry &entry) const;
    // Notes a change and starts, when it is not waiting already, the wait after which the
    // written lists go back to the file.
    void scheduleRelease();
    qint64 releaseLists(bool grownOnly);
    std::chrono::milliseconds releaseWait() const;
    // The changes have paused long enough and their file work, which kept the release waiting, is done.
    bool releaseDue() const;
    // File work the release of a burst's lists waits for: writes, a compaction under way, or one
    // waiting for the same quiet (which copies the frames from memory while they are at hand).
    bool fileWorkAhead() const { return hasPendingWrites() || m_compaction || m_compactionWaits; }
    // A list's frame, reusing the bytes of the elements it shares with the key's current value.
    Bytes encodeList(const BoxKey &key, const QVariantList &list, Decoded &decoded) const;

    // One key's change of the current turn, not yet in the file; its frame is the entry's.
    struct PendingFrame {
        BoxKey key;
        std::optional<Entry> committed;  // the key as the file holds it (nullopt: absent)
        bool hasValue = true;            // false: a deletion frame
        bool dropped = false;            // added and removed within the turn: nothing to write
        // The file's frame grown in place by appends: how to bring its buffer back on a failure.
        struct GrownInPlace {
            qsizetype elementsEnd = 0;
            qsizetype countAt = 0;
            QByteArray head;   // the length field
            QByteArray count;  // the element count
            QByteArray crc;    // the checksum that followed the elements
        };
        std::optional<GrownInPlace> grown;
        // Journaled boxes: the change waits in memory, its edits in journal frames (held); it is
        // written whole (a put, a remove, or a list without a frame to journal against); it is
        // the fold of a held change.
        bool held = false;
        bool whole = false;
        bool folded = false;
    };
    bool hasWritable() const;
    size_t journalEntries() const;
    // The pending frames that go with the next write; held ones stay.
    std::vector<PendingFrame> takeWritable();
    // --- the journal ---
    struct Journal {
        std::vector<quint32> keys;     // its frames, oldest first (written or waiting)
        std::optional<quint32> open;   // the frame this turn's changes go into
        QByteArray groups;             // that frame's edit lists, encoded
        quint32 groupCount = 0;
        qint64 sinceMicros = 0;        // the last fold, or the journal's start
    };
    bool isJournalKey(const BoxKey &key) const
    {
        return m_journaled && key.isInteger() && key.integerValue() >= kJournalKeyBase;
    }
    // Notes one change of a held list: `group` is its edits, encoded as a tagged list.
    void journalChange(const BoxKey &key, const QByteArray &group);
    // Writes the key's list whole with the next write, removing its journal frames.
    void foldKey(const BoxKey &key);
    void dropJournal(const BoxKey &key);
    void foldDueJournals();
    qint64 nowMicros() const;
    // After a failed write of a journaled box: its frames go with the next write, nothing undone.
    void putBack(std::vector<PendingFrame> &frames);
    void scheduleRetry();
    std::map<BoxKey, Journal> m_journals;
    std::map<quint32, BoxKey> m_journalOwner;
    quint32 m_nextJournalKey = kJournalKeyBase;
    bool m_journaled = false;
    bool m_syncWrites = false;
    std::chrono::milliseconds m_foldInterval = kDefaultFoldInterval;
    QTimer *m_retryTimer = nullptr;
    std::shared_ptr<detail::WriteBatch> m_inFlight;  // the batch the writer's append holds
    // A frame was found damaged while the box ran: the next write writes the file afresh first.
    mutable bool m_repairWanted = false;
    PendingFrame &pendingFor(const BoxKey &key);
    QCoro::Task<void> scheduled();
    // Writes `frames` in one append; the error, with their changes undone in memory, on failure.
    std::exception_ptr writeFrames(std::vector<PendingFrame> &frames);
    // The bytes of one append and what it changes once they are in the file.
    struct PlacedFrame {
        BoxKey key;
        qint64 offset = 0;
        quint32 length = 0;
        // For a list that grew from a frame in the file: the list as written, that frame's place,
        // and the new frame's checksum (known once the writer has read that frame).
        std::shared_ptr<const ListTail> composed;
        qint64 baseOffset = 0;
        quint32 crc = 0;
    };
    // A list frame made on the writer from a frame in the file and the elements appended since:
    // the pieces it fills in (the file frame's elements, then the checksum) and what it checks.
    struct FromFile {
        size_t elementsPiece = 0;
        size_t crcPiece = 0;
        size_t placed = 0;
        qint64 offset = 0;  // the file's frame
        quint32 length = 0;
        quint32 count = 0;
        quint32 frameCrc = 0;
        quint32 headCrc = 0;  // of the new frame's head
        quint32 appendedCrc = 0;
        qint64 appendedLength = 0;
    };
    struct PreparedWrite {
        // For a write on the writer, the lists whose elements it reads from their buffers as
        // they lie (the buffer, and where its elements end); their heads are copies of their own.
        std::vector<std::pair<const QByteArray *, qsizetype>> listsInPlace;
        std::vector<QByteArray> pieces;
        std::vector<PlacedFrame> placed;
        qint64 written = 0;
        int stale = 0;
        qint64 liveBytes = 0;
        std::vector<FromFile> fromFile;
        std::vector<QByteArray> read;  // the file frames they are made from
    };
    // Reads and checks the file's frames that `write` makes lists from, and fills in their pieces;
    // from any thread. False, with `error`, when one cannot be read or is not as the box wrote it.
    static bool composeFromFile(PreparedWrite &write, const BoxFile &file, QString *error);
    // Throws QueltoError (box) when a frame cannot be had.
    PreparedWrite prepareWrite(const std::vector<PendingFrame> &frames, bool listsInPlace = false) const;
    // The box's account of its file after `write` reached it.
    void noteWritten(const PreparedWrite &write);
    // Writes the waiting changes: on the writer when the box writes in background and nothing
    // stands in the way, else at once.
    void startWrite();
    // Whether the next append can go to the writer (else it is written at once, as by flush).
    bool canWriteInBackground() const;
    void writeInBackground(std::vector<PendingFrame> frames, std::shared_ptr<detail::WriteBatch> batch);
    static void finishBatch(const std::shared_ptr<detail::WriteBatch> &batch, std::exception_ptr error);
    // Runs `work` on the writer and `complete` back on the box's thread.
    void startJob(std::function<void()> work, std::function<void()> complete);
    // Waits for the job under way (at most `timeout` when given) and takes up its outcome; false
    // when the time ran out first.
    bool settleJob(std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));
    void scheduleFlush();
    QObject &context();

    void load();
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
    // Whether the compaction rule calls for one now; whether stale bytes alone do.
    bool compactionDue() const;
    bool staleBytesDue() const;
    // After a write: compacts at once, or for a paced box once its writes have paused.
    void compactAfterWrite();
    // Compacts when a compaction waits and the writes have paused long enough (by m_clock).
    void compactIfQuiet();
    bool m_compactionWaits = false;     // a due compaction waits for the paced writes to pause
    QTimer *m_quietTimer = nullptr;     // a child of the context, gone with it
    QTimer *m_releaseTimer = nullptr;   // the same, for releaseWrittenLists
    bool m_releaseWanted = false;       // the changes paused while file work went on
    std::chrono::steady_clock::time_point m_lastChange;  // of any value, for the release's wait
    bool m_trimWanted = false;          // large buffers came and went since memory was last handed back
    quint64 m_revisionAtRelease = 0;    // m_revision when the last burst's lists were let go
    quint64 m_burstsReleased = 0;
    mutable quint64 m_framesReadBack = 0;
    // A compaction in steps: the live frames as they stood at its start are copied a slice at a
    // time, then the frames written since, and the copy replaces the file. Each throws QueltoError (box),
    // after which abortCompaction drops the copy.
    struct CopiedFrame {
        qint64 offset = 0;
        quint32 length = 0;
        qint64 newOffset = 0;
        Bytes bytes;  // the frame as the box holds it; null for one left in the file, read and checked as it is copied
    };
    struct CompactionRun {
        std::unique_ptr<BoxFile> target;
        std::vector<CopiedFrame> frames;  // in file order
        size_t next = 0;                  // the first frame not copied yet
        qint64 written = 0;
        qint64 sourceEnd = 0;             // the file's end when the copy started
        qint64 tailValueFrames = 0;       // value frames appended since
        std::vector<QByteArray> tail;     // the bytes appended since, as they were written
        bool synced = false;              // everything copied so far is on the disk
        // A frame left in the file that failed its check as it was copied, and its bytes.
        std::optional<std::pair<qint64, QByteArray>> damaged;
    };
    void beginCompaction();
    bool copyCompactionSlice(qint64 budget);  // true once every frame is copied
    // The same for any run from any thread: touches nothing of the box but the run. A frame that
    // fails its check is noted in the run (and kept aside when the run is dropped).
    static bool copyCompactionSlice(CompactionRun &run, const BoxFile &source, const QString &name, qint64 budget);
    // A compaction's whole copy on the writer, finished back on the box's thread.
    void compactInBackground();
    void copyToCompaction(const std::vector<QByteArray> &pieces);  // appended to the copy's end
    void finishCompaction();
    void abortCompaction();
    // Starts the compaction if none is under way and copies its next slice; a failure drops it.
    void stepCompaction();
    QString pathWithSuffix(const QString &suffix) const;
    // Whether the file is no longer as this box left it (see verifyFile), and why.
    bool fileChanged(QString *why) const;
    // The same of `file` at `path` against how the box left it (`left`), from any thread.
    static bool changedSince(const BoxFile &file, const BoxFile::Identity &left, const QString &path, QString *why);
    // Records how the file stands after the box changed it.
    void noteFileState();
    // Puts back in memory what the file held before the frames of a failed write.
    void rollBack(std::vector<PendingFrame> &frames);
    // Writes every value the box holds (those of `frames` included) into a new file that takes
    // the place of the changed one, which is kept aside. False, with `error`, when it cannot.
    bool rewriteFromMemory(const QString &why, QString *error);

    QString m_folder;
    QString m_name;
    std::map<BoxKey, Entry> m_entries;
    std::unique_ptr<BoxLock> m_lock;
    std::unique_ptr<BoxFile> m_file;  // null after a compaction could not reopen the file
    qint64 m_end = 0;
    int m_stale = 0;
    qint64 m_liveBytes = 0;  // bytes of the frames that hold the current values
    quint64 m_revision = 0;
    mutable std::vector<BoxKey> m_largeDecoded;  // large values held decoded, the last used at the end
    // This turn's changes in the order their keys were first changed, and where each key's is.
    std::vector<PendingFrame> m_pending;
    std::map<BoxKey, size_t> m_pendingIndex;
    std::shared_ptr<detail::WriteBatch> m_batch;  // the tasks of this turn's changes wait on it
    bool m_flushScheduled = false;
    // Pacing of the writes (see setWriteInterval).
    std::chrono::milliseconds m_writeInterval{0};
    const Clock *m_clock = nullptr;
    std::optional<qint64> m_lastWriteMicros;  // when the last write began, by m_clock
    QTimer *m_pacingTimer = nullptr;          // a child of the context, gone with it
    quint64 m_writesDone = 0;
    qint64 microsUntilDue() const;            // 0 when a write may go now
    std::unique_ptr<CompactionRun> m_compaction;
    std::vector<FrameSpan> m_unchecked;  // replaced frames whose checksums are still to be checked
    std::unique_ptr<QObject> m_context;  // the receiver of the check's timers, gone with the box
    // The file still ends in damaged bytes after m_end: they are kept aside before any write.
    bool m_damagedTail = false;
    // A compaction file that may hold the only copy of some frames is still in the compaction
    // file's place: no compaction until it is moved aside.
    bool m_compactionLeftover = false;
    BoxFile::Identity m_identity;  // the file as the box last left it
    bool m_rewriteFailed = false;  // the file changed and could not be written afresh yet
    // File work in background (see setWritesInBackground): the thread, and its job under way.
    bool m_background = false;
    std::shared_ptr<BoxJob> m_job;
    // List buffers the append under way reads in place, up to where their elements ended: a list
    // that grows meanwhile may grow past that in place, as long as its buffer stays where it is.
    struct ListBeingWritten {
        qsizetype elementsEnd = 0;
        long references = 0;  // of the buffer, held by the append's job
    };
    std::map<const QByteArray *, ListBeingWritten> m_listsBeingWritten;
    std::unique_ptr<BoxWriter> m_writer;  // last: ended before the rest of the box goes
};

}  // namespace quelto::box
