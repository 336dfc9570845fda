#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>

#include "screens/conversation/attachment_rules.h"
#include "services/connection/socket_service.h"

namespace quelto {

class MediaCacheService;
class MediaTransferService;

// Forwarding a message from any conversation: copies always go to private chats, so they take
// the private chats' limits and MIME defaults whichever chat they come from.
namespace conversation {

// The upload limit of a copy in bytes by message type: video 1 GiB, file 512 MiB, image and voice 20 MiB.
qint64 forwardUploadLimit(const QString &type);
// The MIME type a copy of that type gets when nothing else names one.
QString forwardDefaultMimeType(const QString &type);
// The MIME type a copy of `record` is uploaded with: the record's own, else its voice type, else
// the one its file name's ending names in the table of the chat it comes from, else the default.
QString forwardMimeType(const QVariantMap &record, const QString &fileName, const QString &type, ChatKind kind);
// The forward sheet's preview of a message of `type`: its text, else a label by type ("📎 " and
// `attachmentName` for a file); empty for a text-less message of any other type.
QString forwardPreviewText(const QVariantMap &record, const QString &type, const QString &attachmentName);

// What a copy of an attachment is uploaded as, worked out from the record once its file is cached.
struct ForwardAttachment {
    QString fileName;
    QString mimeType;
    qint64 durationMs = 0;  // voice only
};
using DescribeForwardAttachment = std::function<ForwardAttachment(const QVariantMap &cached)>;

struct ForwardServices {
    SocketService &socket;
    MediaTransferService &transfer;
    MediaCacheService &cache;
};

// Sends one copy of `record` to each recipient as a private message. A text goes as text. Any
// other type is an attachment: its file is fetched into the cache once (from the server or the
// embedded bytes), then each recipient gets an upload of its own (encrypted for a peer with
// encryption active) and a voice or media message. Answers how many copies the private senders
// took (sent, or queued for later). Throws when the attachment cannot be had or an upload fails;
// copies sent before that stay sent.
QCoro::Task<int> sendForwardedCopies(ForwardServices services, QVariantMap record, QString type, QStringList recipients,
                                     MessageSendOptions options, DescribeForwardAttachment describe);

}  // namespace conversation
}  // namespace quelto
