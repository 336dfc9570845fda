/*
 * Prepares the private folder for recordings and returns its path, throwing at the first step that
 * fails, so a returned path always names a folder whose permissions were just set.
 */
#include "platform/media/recording_folder.h"

#include "base/errors.h"
#include "platform/known_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quelto {

QString privateRecordingFolder(const KnownFolders &folders)
{
    const QString cache = folders.cache();
    if (cache.isEmpty())
        throw QueltoError(ErrorKind::file, QStringLiteral("Нет папки для записи"));
    const QString folder = QDir(cache).filePath(QStringLiteral("voice"));
    // mkpath also creates missing parent folders.
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        throw QueltoError(ErrorKind::file, QStringLiteral("Папка для записи не создаётся"));
    // The execute bit lets the owner enter the folder.
    if (!QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        throw QueltoError(ErrorKind::file, QStringLiteral("Папка для записи не закрывается от других"));
    return folder;
}

}  // namespace quelto
