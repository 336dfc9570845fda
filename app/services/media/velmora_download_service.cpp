/*
 * Saves a byte array as a file in a product folder under the user's downloads or documents.
 * saveBytes() cleans the name, obtains the folder, picks a path, checks that it lies directly in
 * that folder and then writes. Its body never suspends, so the disk work runs on the calling
 * thread, and a failure reaches the caller as a QueltoError when the task is awaited.
 */
#include "services/media/velmora_download_service.h"

#include "base/clock.h"
#include "platform/known_folders.h"
#include "base/errors.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace quelto {
namespace {

const QString productFolder = QStringLiteral("Quelto");

}  // namespace

// Both are kept by reference, so they must outlive the service.
VelmoraDownloadService::VelmoraDownloadService(KnownFolders &folders, const Clock &clock)
    : m_folders(folders), m_clock(clock)
{
}

VelmoraDownloadService &VelmoraDownloadService::instance()
{
    static VelmoraDownloadService service(SystemKnownFolders::instance(), SystemClock::instance());
    return service;
}

QString VelmoraDownloadService::safeFileName(const QString &name, qint64 nowMillis)
{
    QString safe = name;
    for (QChar &c : safe) {
        const char16_t u = c.unicode();
        // Replacing the separators keeps the name a single path segment: "../a.txt" becomes
        // ".._a.txt".
        if (u <= 0x1f || u == '<' || u == '>' || u == ':' || u == '"' || u == '/' || u == '\\' || u == '|' ||
            u == '?' || u == '*')
            c = QLatin1Char('_');
    }
    safe = safe.trimmed();
    // "." and ".." would name the folder itself or the one above it.
    const bool onlyDots = !safe.isEmpty() && safe.count(QLatin1Char('.')) == safe.size();
    if (safe.isEmpty() || onlyDots)
        return QStringLiteral("velmora_%1.bin").arg(nowMillis);
    return safe;
}

QString VelmoraDownloadService::withTimeSuffix(const QString &name, qint64 nowMillis)
{
    const QString suffix = QStringLiteral("_%1").arg(nowMillis);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Covers no dot (-1) and a leading dot (0): ".env" becomes ".env_1700", while "a.tar.gz"
    // becomes "a.tar_1700.gz".
    if (dot <= 0)
        return name + suffix;
    return name.left(dot) + suffix + name.mid(dot);
}

QString VelmoraDownloadService::downloadsFolder() const
{
    QString base = m_folders.downloads();
    if (base.isEmpty())
        base = m_folders.documents();
    if (base.isEmpty())
        throw QueltoError(ErrorKind::file, QStringLiteral("Папка документов недоступна"));
    const QString folder = QDir(base).filePath(productFolder);
    // mkpath() also succeeds when the folder already exists, so repeated saves pass here.
    if (!QDir().mkpath(folder))
        throw QueltoError(ErrorKind::file, QStringLiteral("Не удалось создать папку"), folder);
    return folder;
}

QCoro::Task<QString> VelmoraDownloadService::saveBytes(QByteArray bytes, QString fileName)
{
    const QString name = safeFileName(fileName, m_clock.nowMillis());
    const QString folder = downloadsFolder();
    QString path = QDir(folder).filePath(name);
    if (QFileInfo::exists(path))
        path = QDir(folder).filePath(withTimeSuffix(name, m_clock.nowMillis()));
    // Whatever the name was, the file lands in this folder and nowhere else.
    if (QFileInfo(path).absolutePath() != QFileInfo(folder).absoluteFilePath())
        throw QueltoError(ErrorKind::argument, QStringLiteral("Некорректное имя файла"), name);

    QSaveFile file(path);
    // QSaveFile writes to a temporary file and renames it to the path on commit. The || chain
    // reaches commit() only after every byte is accepted, so a failed or short write leaves no
    // partial file under the final name.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw QueltoError(ErrorKind::file, file.errorString(), path);
    co_return path;
}

}  // namespace quelto
