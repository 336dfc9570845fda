/*
 * Decides, before a file operation is carried out, whether it should fail as if the disk were full
 * or the folder read-only. One fault, tied to one folder, is held at a time beside one observer of
 * writes, both behind a single mutex. The check copies each of them out under the lock and works
 * on the copy afterwards, so an observer may itself inject or clear a fault without a deadlock.
 */
#include "platform/box/box_file.h"

#include <QDir>
#include <QFileInfo>

#include <mutex>

namespace quelto::box::faults {
namespace {

struct Injected {
    QString folder;
    Kind kind = Kind::None;
};

// Set by a test's thread and read by whichever thread does a box's file work.
std::mutex &faultsMutex()
{
    static std::mutex mutex;
    return mutex;
}

Injected &injected()
{
    static Injected value;
    return value;
}

std::function<void(const QString &)> &writeObserver()
{
    static std::function<void(const QString &)> observer;
    return observer;
}

QString folderOf(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absolutePath());
}

}  // namespace

void inject(const QString &folder, Kind kind)
{
    Injected next{QDir::cleanPath(QFileInfo(folder).absoluteFilePath()), kind};
    std::lock_guard lock(faultsMutex());
    injected() = std::move(next);
}

void clear()
{
    std::lock_guard lock(faultsMutex());
    injected() = Injected{};
}

void onWrite(std::function<void(const QString &path)> observer)
{
    std::lock_guard lock(faultsMutex());
    writeObserver() = std::move(observer);
}

namespace {

QString errorFor(Operation operation, const QString &path, const Injected &now)
{
    // Compares cleaned absolute paths as text: a fault on "/tmp/box/" is kept as "/tmp/box" and
    // hits "/tmp/box/a", but not "/tmp/box/sub/a", whose folder is another one.
    if (now.kind == Kind::None || folderOf(path) != now.folder)
        return {};
    switch (now.kind) {
    case Kind::None: break;
    case Kind::DiskFull:
        if (operation == Operation::Write)
            return QStringLiteral("write: No space left on device");
        break;
    case Kind::ReadOnlyFolder:
        if (operation == Operation::Create)
            return QStringLiteral("open: Permission denied");
        if (operation == Operation::Rename)
            return QStringLiteral("rename: Permission denied");
        if (operation == Operation::Remove)
            return QStringLiteral("remove: Permission denied");
        break;
    }
    return {};
}

}  // namespace

bool failed(Operation operation, const QString &path, QString *error)
{
    if (operation == Operation::Write) {
        std::function<void(const QString &)> observer;
        {
            std::lock_guard lock(faultsMutex());
            observer = writeObserver();
        }
        // Before the faults are looked at: one injected while the observer held the write counts.
        if (observer)
            observer(path);
    }
    Injected now;
    {
        std::lock_guard lock(faultsMutex());
        now = injected();
    }
    // Opening a file that already exists creates nothing, so a read-only folder does not stop it.
    if (now.kind == Kind::None || (operation == Operation::Create && fileops::exists(path)))
        return false;
    QString injectedError = errorFor(operation, path, now);
    // An empty text means the fault does not concern this operation, such as a rename on a full
    // disk; *error is then left as it was.
    if (injectedError.isEmpty())
        return false;
    *error = std::move(injectedError);
    return true;
}

}  // namespace quelto::box::faults
