#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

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
    // Reads up to `length` bytes at `offset`; returns the number read (short at the end), -1 on error.
    qint64 readAt(qint64 offset, char *buffer, qint64 length, QString *error) const;
    // Writes all `length` bytes at `offset`; false when not everything could be written.
    bool writeAt(qint64 offset, const char *data, qint64 length, QString *error);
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
// Moves `from` over `to`, replacing it in one step.
bool replace(const QString &from, const QString &to, QString *error);
bool remove(const QString &path, QString *error);
// Makes a rename inside `folder` durable (a no-op where the system does not need it).
bool syncFolder(const QString &folder, QString *error);
}  // namespace fileops

}  // namespace quelto::box
