/*
 * Does the box's file work with POSIX calls: reads and writes at given offsets on one descriptor,
 * a lock held through a second file, and operations on paths. A call that can fail puts a text in
 * *error and returns false, null or -1. Creating, writing, renaming and removing first ask the
 * injected faults, before anything on disk is touched. To put a new file durably in another's
 * place, write it, sync it, replace the old one and then sync the folder, since syncing a file
 * does not cover its name.
 */
#include "platform/box/box_file.h"

#include <QtGlobal>

#ifndef Q_OS_WIN

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <climits>
#include <limits>
#include <algorithm>
#include <unistd.h>

namespace quelto::box {
namespace {

// Reads errno, which a later call may overwrite, so it has to be called right after the failure
// and before any close. A result looks like "open: No such file or directory".
QString lastError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

}  // namespace

struct BoxFile::Handle {
    int fd = -1;
    QString path;
};

// Without create a missing file is an error. With it the file is made if need be, and one that
// exists keeps its content, as nothing here truncates it.
std::unique_ptr<BoxFile> BoxFile::open(const QString &path, bool create, QString *error)
{
    if (create && faults::failed(faults::Operation::Create, path, error))
        return nullptr;
    int flags = O_RDWR | O_CLOEXEC;
    if (create)
        flags |= O_CREAT;
    int fd;
    // A signal can break the call off with EINTR before it has done its work, which is no failure:
    // it is made again. The loops below do the same.
    do {
        fd = ::open(nativePath(path).constData(), flags, S_IRUSR | S_IWUSR);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = lastError("open");
        return nullptr;
    }
    std::unique_ptr<BoxFile> file(new BoxFile);
    file->m_handle = std::make_unique<Handle>();
    file->m_handle->fd = fd;
    file->m_handle->path = path;
    return file;
}

BoxFile::~BoxFile()
{
    if (m_handle && m_handle->fd >= 0)
        ::close(m_handle->fd);
}

qint64 BoxFile::size(QString *error) const
{
    struct stat st {};
    if (::fstat(m_handle->fd, &st) != 0) {
        *error = lastError("fstat");
        return -1;
    }
    return qint64(st.st_size);
}

// The size is only a first guess: should the file shrink from 100 to 60 bytes before the read, the
// result is cut to the 60 that came. Bytes added after the size was taken are not read.
bool BoxFile::readAll(QByteArray *out, QString *error) const
{
    const qint64 total = size(error);
    if (total < 0)
        return false;
    out->resize(qsizetype(total));
    const qint64 got = readAt(0, out->data(), total, error);
    if (got < 0)
        return false;
    out->resize(qsizetype(got));
    return true;
}

std::shared_ptr<QByteArray> BoxFile::copyAll(QString *error) const
{
    auto bytes = std::make_shared<QByteArray>();
    if (!readAll(bytes.get(), error))
        return nullptr;
    return bytes;
}

namespace {

BoxFile::Identity identityFrom(const struct stat &st)
{
    BoxFile::Identity out;
    out.exists = true;
    out.device = quint64(st.st_dev);
    out.inode = quint64(st.st_ino);
    out.size = qint64(st.st_size);
    // Joins seconds and nanoseconds into one count: 2 s and 5 ns become 2000000005.
    out.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000LL + qint64(st.st_mtim.tv_nsec);
    out.links = quint64(st.st_nlink);
    return out;
}

}  // namespace

// Describes the file this descriptor holds, even after another was renamed over its path.
// fileops::identityOf describes what the path names now, so the two differ once the file has been
// replaced.
BoxFile::Identity BoxFile::identity(QString *error) const
{
    struct stat st {};
    if (::fstat(m_handle->fd, &st) != 0) {
        *error = lastError("fstat");
        return {};
    }
    return identityFrom(st);
}

// Returns fewer bytes than asked only where the file ends, so a caller that needs them all must
// compare the count. An error gives -1 even when some bytes had already arrived.
qint64 BoxFile::readAt(qint64 offset, char *buffer, qint64 length, QString *error) const
{
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pread(m_handle->fd, buffer + done, size_t(length - done), off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *error = lastError("read");
            return -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

// A failure part of the way leaves the bytes before it in the file; nothing is rolled back.
bool BoxFile::writeAt(qint64 offset, const char *data, qint64 length, QString *error)
{
    if (faults::failed(faults::Operation::Write, m_handle->path, error))
        return false;
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(m_handle->fd, data + done, size_t(length - done), off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *error = lastError("write");
            return false;
        }
        done += n;
    }
    return true;
}

bool BoxFile::writePiecesAt(qint64 offset, const std::vector<QByteArray> &pieces, QString *error)
{
    if (faults::failed(faults::Operation::Write, m_handle->path, error))
        return false;
    // Up to IOV_MAX pieces per call; a short write resumes inside the piece where it stopped.
    std::vector<iovec> vectors;
    vectors.reserve(std::min<size_t>(pieces.size(), IOV_MAX));
    size_t next = 0;
    qsizetype skip = 0;  // bytes of pieces[next] already written
    qint64 position = offset;
    while (next < pieces.size()) {
        vectors.clear();
        for (size_t i = next; i < pieces.size() && vectors.size() < size_t(IOV_MAX); ++i) {
            const qsizetype from = i == next ? skip : 0;
            // Empty pieces get no vector. When only empty ones are left, the list stays empty and
            // the loop ends below.
            if (pieces[i].size() - from > 0)
                vectors.push_back(iovec{const_cast<char *>(pieces[i].constData() + from), size_t(pieces[i].size() - from)});
        }
        if (vectors.empty())
            break;
        const ssize_t n = ::pwritev(m_handle->fd, vectors.data(), int(vectors.size()), off_t(position));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *error = lastError("write");
            return false;
        }
        position += n;
        qint64 left = n;
        // Steps over the pieces written in full. With pieces of 5, 0 and 7 bytes and 8 written, 5
        // and 0 are passed, 3 are left and become skip, so the next call writes the last 4 bytes
        // at offset + 8.
        while (next < pieces.size() && left >= pieces[next].size() - skip) {
            left -= pieces[next].size() - skip;
            skip = 0;
            ++next;
        }
        skip += qsizetype(left);
    }
    return true;
}

bool BoxFile::truncate(qint64 size, QString *error)
{
    int rc;
    do {
        rc = ::ftruncate(m_handle->fd, off_t(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        *error = lastError("truncate");
        return false;
    }
    return true;
}

bool BoxFile::sync(QString *error)
{
    int rc;
    do {
        rc = ::fsync(m_handle->fd);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        *error = lastError("fsync");
        return false;
    }
    return true;
}

// The mode given to open counts only for a file it creates; this also narrows one that already
// existed.
bool BoxFile::restrictPermissions(QString *error)
{
    if (::fchmod(m_handle->fd, S_IRUSR | S_IWUSR) != 0) {
        *error = lastError("chmod");
        return false;
    }
    return true;
}

struct BoxLock::Handle {
    int fd = -1;
};

// The lock lasts as long as the returned object keeps its descriptor. It belongs to that one open
// of the file, so a second acquire is refused within the same process too. It does not wait: a
// held lock fails at once.
std::unique_ptr<BoxLock> BoxLock::acquire(const QString &path, QString *error)
{
    if (faults::failed(faults::Operation::Create, path, error))
        return nullptr;
    int fd;
    do {
        fd = ::open(nativePath(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = lastError("open lock file");
        return nullptr;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    // The text is made before the close, which could change errno.
    if (rc != 0) {
        *error = errno == EWOULDBLOCK ? QStringLiteral("the box is open in another process") : lastError("lock");
        ::close(fd);
        return nullptr;
    }
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    std::unique_ptr<BoxLock> lock(new BoxLock);
    lock->m_handle = std::make_unique<Handle>();
    lock->m_handle->fd = fd;
    return lock;
}

BoxLock::~BoxLock()
{
    if (m_handle && m_handle->fd >= 0) {
        ::flock(m_handle->fd, LOCK_UN);
        ::close(m_handle->fd);
    }
}

namespace fileops {

// Any failure of stat counts as absent, including a folder that may not be searched.
bool exists(const QString &path)
{
    struct stat st {};
    return ::stat(nativePath(path).constData(), &st) == 0;
}

BoxFile::Identity identityOf(const QString &path)
{
    struct stat st {};
    if (::stat(nativePath(path).constData(), &st) != 0)
        return {};
    return identityFrom(st);
}

// The fault is looked up by the folder of the target. Whoever opens the target meanwhile gets the
// old file or the new one, never a mixture.
bool replace(const QString &from, const QString &to, QString *error)
{
    if (faults::failed(faults::Operation::Rename, to, error))
        return false;
    if (::rename(nativePath(from).constData(), nativePath(to).constData()) != 0) {
        *error = lastError("rename");
        return false;
    }
    return true;
}

// A descriptor open on the replaced file goes on reading the old bytes.
bool replacesOpenFiles()
{
    return true;
}

// A file that is already gone counts as removed, so cleaning up twice is no error.
bool remove(const QString &path, QString *error)
{
    if (faults::failed(faults::Operation::Remove, path, error))
        return false;
    if (::unlink(nativePath(path).constData()) != 0 && errno != ENOENT) {
        *error = lastError("remove");
        return false;
    }
    return true;
}

// Makes the folder's entries durable, such as the new name after a rename.
bool syncFolder(const QString &folder, QString *error)
{
    const int fd = ::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *error = lastError("open folder");
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    if (!ok)
        *error = lastError("fsync folder");
    ::close(fd);
    return ok;
}

}  // namespace fileops
}  // namespace quelto::box

#endif  // !Q_OS_WIN
