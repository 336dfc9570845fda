#include "platform/box/box_file.h"

#include <QDir>
#include <QFileInfo>

namespace quelto::box::faults {
namespace {

struct Injected {
    QString folder;
    Kind kind = Kind::None;
};

Injected &injected()
{
    static Injected value;
    return value;
}

QString folderOf(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absolutePath());
}

}  // namespace

void inject(const QString &folder, Kind kind)
{
    injected() = Injected{QDir::cleanPath(QFileInfo(folder).absoluteFilePath()), kind};
}

void clear()
{
    injected() = Injected{};
}

namespace {

QString errorFor(Operation operation, const QString &path)
{
    const Injected &now = injected();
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
    if (injected().kind == Kind::None || (operation == Operation::Create && fileops::exists(path)))
        return false;
    QString injectedError = errorFor(operation, path);
    if (injectedError.isEmpty())
        return false;
    *error = std::move(injectedError);
    return true;
}

}  // namespace quelto::box::faults
