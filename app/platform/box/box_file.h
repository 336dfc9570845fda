#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// The few file operations the box store needs, on the operating system's own calls: positioned
// reads and writes, truncation, flushing to disk, an exclusive lock (flock on Linux, LockFileEx on
// Windows) and an atomic replace. Files are created readable and writable by the owner only.
namespace quelto::box {

class BoxFile {
public:
    // Opens `path` for reading and writing, creating it (owner-only) when `create` is set.
    // Returns null and sets `error` on failure.
    static std::unique_ptr<BoxFile> open(const QString &path, bool create, QString *error);
    ~BoxFile();
    BoxFile(const BoxFile &) = delete;
    BoxFile &operator=(const BoxFile &) = delete;

    qint64 size(QString *error) const;  // -1 on failure
    bool readAll(QByteArray *out, QString *error) const;
    // The whole file as it is now, read into memory of its own; null on failure. It is copied
    // rather than mapped: another program may shorten or rewrite the file at any time (a sync
    // tool, a restore, a second copy of the program), and bytes read through a mapping would
    // then change under the reader or vanish (SIGBUS).
    std::shared_ptr<QByteArray> copyAll(QString *error) const;
    // Who the open file is and how it stands: compared with the same of the path, and with what
    // the box last left, to tell that it was replaced, deleted, shortened or written behind its
    // back. `exists` is false when the file (or path) is gone.
    struct Identity {
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 modifiedNs = 0;
        quint64 links = 0;
        bool sameFileAs(const Identity &other) const { return exists && other.exists && device == other.device && inode == other.inode; }
    };
    Identity identity(QString *error) const;
    // Reads up to `length` bytes at `offset`; returns the number read (short at the end), -1 on error.
    qint64 readAt(qint64 offset, char *buffer, qint64 length, QString *error) const;
    // Writes all `length` bytes at `offset`; false when not everything could be written.
    bool writeAt(qint64 offset, const char *data, qint64 length, QString *error);
    // Writes the pieces one after the other from `offset` (one gathered write where the system
    // has one); false when not everything could be written.
    bool writePiecesAt(qint64 offset, const std::vector<QByteArray> &pieces, QString *error);
    bool truncate(qint64 size, QString *error);
    // Flushes the file's data to the disk.
    bool sync(QString *error);
    // Owner read and write only.
    bool restrictPermissions(QString *error);

private:
    BoxFile() = default;
    struct Handle;
    std::unique_ptr<Handle> m_handle;
};

// An exclusive lock on a lock file, held until destroyed. Never waits for another holder.
class BoxLock {
public:
    static std::unique_ptr<BoxLock> acquire(const QString &path, QString *error);
    ~BoxLock();
    BoxLock(const BoxLock &) = delete;
    BoxLock &operator=(const BoxLock &) = delete;

private:
    BoxLock() = default;
    struct Handle;
    std::unique_ptr<Handle> m_handle;
};

namespace fileops {
bool exists(const QString &path);
// The identity of the file at `path` now (not followed past a missing file: `exists` false).
BoxFile::Identity identityOf(const QString &path);
// Moves `from` over `to`, replacing it in one step.
bool replace(const QString &from, const QString &to, QString *error);
// Whether `replace` may move a file over one that is still open.
bool replacesOpenFiles();
bool remove(const QString &path, QString *error);
// Makes a rename inside `folder` durable (a no-op where the system does not need it).
bool syncFolder(const QString &folder, QString *error);
}  // namespace fileops

// A seam for tests: makes the operations above fail inside one folder the way a full disk or a
// folder the user may not change makes them fail, which a test cannot otherwise bring about when
// it runs as root. Nothing is injected unless a test asks for it.
namespace faults {
enum class Kind {
    None,
    DiskFull,        // every write fails; files can still be opened, shortened and renamed
    ReadOnlyFolder,  // new files cannot be created, nor files renamed or removed; writes succeed
};
enum class Operation { Create, Write, Rename, Remove };

// Until cleared, operations on files directly inside `folder` fail as `kind` makes them.
void inject(const QString &folder, Kind kind);
void clear();
// Until cleared (an empty function), called before every write to a file, on the thread that
// writes, with the file's path: a test learns where the writes happen, or holds one back.
void onWrite(std::function<void(const QString &path)> observer);
// For the file layer: true, with `error` set, when `operation` on `path` is to fail. Creating a
// file that already exists only opens it, so it never fails here.
bool failed(Operation operation, const QString &path, QString *error);
}  // namespace faults

}  // namespace quelto::box
