#pragma once

#include <QString>
#include <QVariantMap>

namespace quelto::chat {

// What forwarding a message needs to know about its media.

// The upload limit in bytes by message type: video 1 GiB, file 512 MiB, image and voice 20 MiB.
qint64 forwardUploadLimit(const QString &type);
// The MIME type a message of that type gets when nothing else names one.
QString defaultMimeType(const QString &type);
// "fileName" when not blank, else the local file's name, else "attachment" with the type's extension.
QString attachmentName(const QVariantMap &record);
// The text, or a label by type for a message without one.
QString forwardPreviewText(const QVariantMap &record);

}  // namespace quelto::chat
