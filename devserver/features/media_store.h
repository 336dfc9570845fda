#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>

namespace devserver {

// One uploaded file, kept in memory for as long as the server runs. It is given only to its
// uploader and to those a message of the uploader's carried it to: the recipient of a private
// message naming it, the recipient of any encrypted message the uploader sent after it (an
// encrypted message carries its media id where the server can't see it), and whoever is a member
// of a group a message named it in.
struct StoredMedia {
    QByteArray bytes;
    QString fileName;
    QString mimeType;
    QString messageType;
    QString owner;
    QSet<QString> readers = {};  // lower-cased account names
    QSet<QString> groups = {};   // group ids

    bool mayRead(const QString &user, const std::function<bool(const QString &groupId)> &isMemberOf) const
    {
        if (user.compare(owner, Qt::CaseInsensitive) == 0 || readers.contains(user.toLower()))
            return true;
        for (const QString &group : groups)
            if (isMemberOf(group))
                return true;
        return false;
    }
};

// State of the media endpoint (features/media.cpp), reached as server.state<MediaStore>(). Tests
// read what was stored and asked for, and may set the knobs below.
struct MediaStore {
    static constexpr qint64 defaultMaxUploadBytes = 64LL * 1024 * 1024;
    static constexpr qint64 defaultMaxBytesTotal = 2LL * 1024 * 1024 * 1024;
    // A sixteenth of the total, so that a handful of users cannot fill it for everyone else.
    static constexpr qint64 defaultMaxBytesPerUser = defaultMaxBytesTotal / 16;

    // Largest upload body accepted; a larger one gets 413 before its body is read.
    qint64 maxUploadBytes = defaultMaxUploadBytes;
    // What one user's uploads may hold in all; an upload past it gets 507 before its body is read.
    qint64 maxBytesPerUser = defaultMaxBytesPerUser;
    // What every user's uploads may hold in all; an upload past it gets 507 before its body is read.
    qint64 maxBytesTotal = defaultMaxBytesTotal;
    qint64 bytesTotal = 0;

    QHash<QString, StoredMedia> byId;

    // The recipient of a message of the uploader's that names the upload may read it.
    void grant(const QString &mediaId, const QString &reader)
    {
        if (auto it = byId.find(mediaId); it != byId.end())
            it->readers.insert(reader.toLower());
    }
    // The recipient of an encrypted message may read every earlier upload of its sender.
    void grantAllOf(const QString &owner, const QString &reader)
    {
        for (StoredMedia &media : byId)
            if (media.owner.compare(owner, Qt::CaseInsensitive) == 0)
                media.readers.insert(reader.toLower());
    }
    QHash<QString, qint64> bytesByOwner;  // lower-cased owner -> bytes stored

    // What clients asked for: the "range" header of each authorised download (empty when none
    // was sent), kept only when a test asks for it; and how many upload and download requests
    // arrived (authorised or not).
    bool keepDownloadRanges = false;
    QList<QByteArray> downloadRanges;
    int uploadsReceived = 0;
    int downloadsReceived = 0;

    // Fault injection for tests: when set (>= 0), the next download answer announces its full
    // length but sends only this many body bytes and then drops the connection.
    qint64 cutNextDownloadAfter = -1;
};

}  // namespace devserver
