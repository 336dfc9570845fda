/*
 * Does the same file work with Windows calls, under the same contract: a text in *error, and
 * false, null or -1 on failure. Reads and writes carry their own offset in an OVERLAPPED, so they
 * need no shared file position. Creating, writing, renaming and removing ask the injected faults
 * first. Two steps succeed without doing anything, narrowing permissions and syncing a folder, so
 * that callers can follow one order of calls on each platform.
 */
#include "platform/box/box_file.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

#include <QDir>

#include <windows.h>

namespace quelto::box {
namespace {

// The error code is taken first, before another call can change it. The system allocates the text,
// hence LocalFree, and ends it with a line break, hence the trimming. Without a text the bare
// number is shown.
QString lastError(const char *what)
{
    const DWORD code = GetLastError();
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString message = text ? QString::fromWCharArray(text).trimmed() : QString::number(code);
    if (text)
        LocalFree(text);
    return QStringLiteral("%1: %2").arg(QLatin1String(what), message);
}

std::wstring nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// Splits the offset into two 32-bit halves: 5 GiB is 0x140000000, giving Offset 0x40000000 and
// OffsetHigh 1. The handles here are not opened for overlapped work, so the call still finishes
// before it returns.
OVERLAPPED at(qint64 offset)
{
    OVERLAPPED overlapped{};
    overlapped.Offset = DWORD(quint64(offset) & 0xFFFFFFFFu);
    overlapped.OffsetHigh = DWORD(quint64(offset) >> 32);
    return overlapped;
}

}  // namespace

struct BoxFile::Handle {
    HANDLE handle = INVALID_HANDLE_VALUE;
    QString path;
};

// OPEN_ALWAYS makes a missing file and keeps the content of an existing one, while OPEN_EXISTING
// fails on a missing one. The share flags let other handles read, write or delete the file while
// this one is open.
std::unique_ptr<BoxFile> BoxFile::open(const QString &path, bool create, QString *error)
{
    if (create && faults::failed(faults::Operation::Create, path, error))
        return nullptr;
    // The per-user application folder already limits access to the owner.
    const HANDLE handle = CreateFileW(nativePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = lastError("open");
        return nullptr;
    }
    std::unique_ptr<BoxFile> file(new BoxFile);
    file->m_handle = std::make_unique<Handle>();
    file->m_handle->handle = handle;
    file->m_handle->path = path;
    return file;
}

BoxFile::~BoxFile()
{
    if (m_handle && m_handle->handle != INVALID_HANDLE_VALUE)
        CloseHandle(m_handle->handle);
}

qint64 BoxFile::size(QString *error) const
{
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(m_handle->handle, &size)) {
        *error = lastError("size");
        return -1;
    }
    return qint64(size.QuadPart);
}

// Cuts the result to what was really read, in case the file shrank after its size was taken.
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
    // Read: a mapped file could not be replaced by a rename while the box refers to its bytes.
    auto bytes = std::make_shared<QByteArray>();
    if (!readAll(bytes.get(), error))
        return nullptr;
    return bytes;
}

namespace {

// A failed query gives an Identity whose exists is false and leaves the error code for the caller
// to read.
BoxFile::Identity identityFromHandle(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info))
        return {};
    BoxFile::Identity out;
    out.exists = true;
    out.device = info.dwVolumeSerialNumber;
    // The two halves of the file index make one number: high 1 and low 2 give 4294967298.
    out.inode = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    out.size = qint64((quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    out.modifiedNs = qint64((quint64(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime) * 100;
    out.links = info.nNumberOfLinks;
    return out;
}

}  // namespace

BoxFile::Identity BoxFile::identity(QString *error) const
{
    BoxFile::Identity out = identityFromHandle(m_handle->handle);
    if (!out.exists)
        *error = lastError("file information");
    return out;
}

qint64 BoxFile::readAt(qint64 offset, char *buffer, qint64 length, QString *error) const
{
    qint64 done = 0;
    while (done < length) {
        OVERLAPPED overlapped = at(offset + done);
        // ReadFile counts in 32 bits, so a long read goes in steps of at most 1 GiB: 2.5 GiB takes
        // three, of 1, 1 and 0.5.
        const DWORD chunk = DWORD(qMin<qint64>(length - done, 1 << 30));
        DWORD got = 0;
        if (!ReadFile(m_handle->handle, buffer + done, chunk, &got, &overlapped)) {
            // A read that starts at or past the end, with its offset given, may fail with this
            // code instead of returning zero bytes. Both mean the end of the file, not an error.
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            *error = lastError("read");
            return -1;
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

bool BoxFile::writeAt(qint64 offset, const char *data, qint64 length, QString *error)
{
    if (faults::failed(faults::Operation::Write, m_handle->path, error))
        return false;
    qint64 done = 0;
    while (done < length) {
        OVERLAPPED overlapped = at(offset + done);
        const DWORD chunk = DWORD(qMin<qint64>(length - done, 1 << 30));
        DWORD written = 0;
        // A write that succeeds with zero bytes is treated as a failure, as the loop would
        // otherwise never get on.
        if (!WriteFile(m_handle->handle, data + done, chunk, &written, &overlapped) || written == 0) {
            *error = lastError("write");
            return false;
        }
        done += written;
    }
    return true;
}

// Writes piece by piece, so the faults and the write observer are asked once for each piece, and
// for none when the list is empty. Pieces of 5 and 7 bytes at offset 100 go to 100 and 105. After
// a failure the earlier pieces stay written.
bool BoxFile::writePiecesAt(qint64 offset, const std::vector<QByteArray> &pieces, QString *error)
{
    for (const QByteArray &piece : pieces) {
        if (!writeAt(offset, piece.constData(), piece.size(), error))
            return false;
        offset += piece.size();
    }
    return true;
}

// SetEndOfFile cuts or extends the file at the handle's position, so that is moved first. Moving
// it disturbs no read or write here, as each states its own offset.
bool BoxFile::truncate(qint64 size, QString *error)
{
    LARGE_INTEGER position{};
    position.QuadPart = size;
    if (!SetFilePointerEx(m_handle->handle, position, nullptr, FILE_BEGIN) || !SetEndOfFile(m_handle->handle)) {
        *error = lastError("truncate");
        return false;
    }
    return true;
}

bool BoxFile::sync(QString *error)
{
    if (!FlushFileBuffers(m_handle->handle)) {
        *error = lastError("flush");
        return false;
    }
    return true;
}

bool BoxFile::restrictPermissions(QString *)
{
    return true;
}

struct BoxLock::Handle {
    HANDLE handle = INVALID_HANDLE_VALUE;
};

// Holds the lock through the handle kept in the returned object, and fails at once when another
// handle has it. The lock file itself is left in place on release.
std::unique_ptr<BoxLock> BoxLock::acquire(const QString &path, QString *error)
{
    if (faults::failed(faults::Operation::Create, path, error))
        return nullptr;
    const HANDLE handle = CreateFileW(nativePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = lastError("open lock file");
        return nullptr;
    }
    OVERLAPPED overlapped{};
    // The range starts at 0 and spans the largest length, far past the file's end, which Windows
    // allows; an empty lock file can therefore be locked.
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &overlapped)) {
        *error = GetLastError() == ERROR_LOCK_VIOLATION ? QStringLiteral("the box is open in another process")
                                                         : lastError("lock");
        CloseHandle(handle);
        return nullptr;
    }
    std::unique_ptr<BoxLock> lock(new BoxLock);
    lock->m_handle = std::make_unique<Handle>();
    lock->m_handle->handle = handle;
    return lock;
}

BoxLock::~BoxLock()
{
    if (m_handle && m_handle->handle != INVALID_HANDLE_VALUE) {
        OVERLAPPED overlapped{};
        // The range has to be the very one that was locked, or the unlock fails.
        UnlockFileEx(m_handle->handle, 0, MAXDWORD, MAXDWORD, &overlapped);
        CloseHandle(m_handle->handle);
    }
}

namespace fileops {

// A folder counts as existing too, and any failure to read the attributes counts as absent.
bool exists(const QString &path)
{
    return GetFileAttributesW(nativePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Opens with no access rights asked for, which is enough to query the file's information and does
// not clash with how others have it open.
BoxFile::Identity identityOf(const QString &path)
{
    HANDLE handle = CreateFileW(nativePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return {};
    BoxFile::Identity out = identityFromHandle(handle);
    CloseHandle(handle);
    return out;
}

// Without MOVEFILE_REPLACE_EXISTING an existing target would make the move fail. Copying is not
// allowed for, so both paths must be on one volume.
bool replace(const QString &from, const QString &to, QString *error)
{
    if (faults::failed(faults::Operation::Rename, to, error))
        return false;
    if (!MoveFileExW(nativePath(from).c_str(), nativePath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        *error = lastError("rename");
        return false;
    }
    return true;
}

// Callers cannot count on replacing a file that is still held open.
bool replacesOpenFiles()
{
    return false;
}

// A file that is not there counts as removed.
bool remove(const QString &path, QString *error)
{
    if (faults::failed(faults::Operation::Remove, path, error))
        return false;
    if (!DeleteFileW(nativePath(path).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        *error = lastError("remove");
        return false;
    }
    return true;
}

bool syncFolder(const QString &, QString *)
{
    return true;  // MOVEFILE_WRITE_THROUGH already made the rename durable
}

}  // namespace fileops
}  // namespace quelto::box

#endif  // Q_OS_WIN
