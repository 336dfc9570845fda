#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

namespace quelto {

class Clock;
class KnownFolders;

// Exports bytes the user asks to keep into the "Quelto" folder inside the user's Downloads
// folder (the documents folder when there is none).
class VelmoraDownloadService {
public:
    VelmoraDownloadService(KnownFolders &folders, const Clock &clock);
    VelmoraDownloadService(const VelmoraDownloadService &) = delete;
    VelmoraDownloadService &operator=(const VelmoraDownloadService &) = delete;

    static VelmoraDownloadService &instance();

    // Writes the bytes under a safe form of `fileName` and returns the written path. A name that
    // is taken gets "_" + the current milliseconds before its extension.
    QCoro::Task<QString> saveBytes(QByteArray bytes, QString fileName);

    // The folder files are saved to, created when missing; throws when there is none.
    QString downloadsFolder() const;

    // Every <, >, :, ", /, \, |, ?, * and control character replaced by "_", then trimmed; an empty
    // result, or one that would name the folder itself or its parent, becomes "velmora_" +
    // `nowMillis` + ".bin".
    static QString safeFileName(const QString &name, qint64 nowMillis);
    // `name` with "_" + `nowMillis` before its extension (the text from the last ".", unless that
    // "." is the first character).
    static QString withTimeSuffix(const QString &name, qint64 nowMillis);

private:
    KnownFolders &m_folders;
    const Clock &m_clock;
};

}  // namespace quelto
