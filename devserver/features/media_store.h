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
    static constexpr qint64 defaultMaxUploadBytes = 64LL * 1024 * 1024;
    static constexpr qint64 defaultMaxBytesPerUser = 512LL * 1024 * 1024;

    // Largest upload body accepted; a larger one gets 413 before its body is read.
    qint64 maxUploadBytes = defaultMaxUploadBytes;
    // What one user's uploads may hold in all; an upload past it gets 507 before its body is read.
    qint64 maxBytesPerUser = defaultMaxBytesPerUser;

    QHash<QString, StoredMedia> byId;
    QHash<QString, qint64> bytesByOwner;  // lower-cased owner -> bytes stored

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
