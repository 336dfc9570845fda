#pragma once

#include <QString>

namespace quelto {

// The MIME type a file name's ending names (lower-cased, first match): jpg/jpeg, png, webp, gif,
// mp4, mov, webm, m4a, mp3, pdf and txt; `fallback` for any other name. Group chats and the group
// call's chat share it; the private chat keeps its own wider table.
QString mimeTypeFromName(const QString &name, const QString &fallback);

}  // namespace quelto
