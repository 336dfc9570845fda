#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace quelto::conversation {

// How attachments are named, typed and sized, for every conversation. Pure functions over names
// and records; where the chats differ they take the kind of chat.

// Whose rules: the private chat's, or the group chats' (which the group call's chat shares).
enum class ChatKind { privateChat, group };

// The MIME type a file name's ending names, first match, any case: .jpg/.jpeg, .png, .webp,
// .gif, .mp4, .mov, .webm, .pdf and .txt for both kinds; the group kind also knows .m4a and
// .mp3 and reads the name trimmed. `fallback` for any other name.
QString mimeTypeFromName(const QString &name, const QString &fallback, ChatKind kind);

// A number (truncated, bounded) or a text holding an integer; 0 for anything else.
qint64 wholeNumber(const QVariant &value);

// A size in bytes as a number (truncated) or a text holding an integer: "" below 1, "N Б" below
// 1024, else КБ or МБ with one decimal below 100 and none from 100 on.
QString humanSize(const QVariant &fileSize);

// The trimmed "fileName", else a name by the message's type: photo.jpg, video.mp4, file.bin; the
// group kind names a voice message voice.m4a.
QString attachmentName(const QVariantMap &record, ChatKind kind);

// The name an upload or a saved copy gets: the downloads folder's rule (reserved and control
// characters replaced by "_", trimmed; "velmora_<nowMillis>.bin" when nothing usable is left).
QString safeFileName(const QString &name, qint64 nowMillis);

}  // namespace quelto::conversation
