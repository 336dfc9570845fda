#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

namespace devserver {

// One uploaded file, kept in memory for as long as the server runs.
struct StoredMedia {
    QByteArray bytes;
    QString fileName;
    QString mimeType;
    QString messageType;
    QString owner;
};

// State of the media endpoint (features/media.cpp), reached as server.state<MediaStore>(). Tests
// read what was stored and asked for, and may set the knobs below.
struct MediaStore {
    // Largest upload body accepted; a larger one gets 413. Room for a 1 GiB video plus the tag
    // of an encrypted copy.
    qint64 maxUploadBytes = 1100LL * 1024 * 1024;

    QHash<QString, StoredMedia> byId;

    // What clients asked for: the "range" header of each authorised download (empty when none
    // was sent), and how many upload and download requests arrived (authorised or not).
    QList<QByteArray> downloadRanges;
    int uploadsReceived = 0;
    int downloadsReceived = 0;

    // Fault injection for tests: when set (>= 0), the next download answer announces its full
    // length but sends only this many body bytes and then drops the connection.
    qint64 cutNextDownloadAfter = -1;
};

}  // namespace devserver
