/*
 * Supplies the folders the application works in, either from the platform through Qt or all placed
 * under one given root. Both ways only work out paths; neither creates a folder.
 */
#include "platform/known_folders.h"

#include <QDir>
#include <QStandardPaths>

namespace quelto {

QString SystemKnownFolders::applicationSupport() const
{
    // Qt builds this path from the organisation and application names, so these must be set before
    // the first call.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString SystemKnownFolders::documents() const
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString SystemKnownFolders::downloads() const
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QString SystemKnownFolders::temporary() const
{
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

QString SystemKnownFolders::cache() const
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

SystemKnownFolders &SystemKnownFolders::instance()
{
    static SystemKnownFolders folders;
    return folders;
}

FixedKnownFolders::FixedKnownFolders(const QString &root)
{
    // All paths stay empty for an empty root; QDir would otherwise take it as the current
    // directory.
    if (root.isEmpty())
        return;
    const QDir dir(root);
    m_applicationSupport = dir.filePath(QStringLiteral("support"));
    m_documents = dir.filePath(QStringLiteral("documents"));
    m_downloads = dir.filePath(QStringLiteral("downloads"));
    m_temporary = dir.filePath(QStringLiteral("tmp"));
    m_cache = dir.filePath(QStringLiteral("cache"));
}

}  // namespace quelto
