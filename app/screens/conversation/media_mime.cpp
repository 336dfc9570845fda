/*
 * Finds a file's MIME type from the end of its name alone, by scanning a small fixed table; the
 * content is not looked at.
 */
#include "screens/conversation/media_mime.h"

#include <array>
#include <utility>

namespace quelto {

QString mimeTypeFromName(const QString &name, const QString &fallback)
{
    static constexpr std::array<std::pair<const char *, const char *>, 12> kEndings{{
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".png", "image/png"},
        {".webp", "image/webp"},
        {".gif", "image/gif"},
        {".mp4", "video/mp4"},
        {".mov", "video/quicktime"},
        {".webm", "video/webm"},
        {".m4a", "audio/mp4"},
        {".mp3", "audio/mpeg"},
        {".pdf", "application/pdf"},
        {".txt", "text/plain"},
    }};
    // " Photo.JPG " is matched as "photo.jpg". Only the end counts, so "a.jpg.txt" is text/plain,
    // and a bare "mp3" without its dot gets the fallback.
    const QString lower = name.trimmed().toLower();
    for (const auto &[ending, mime] : kEndings)
        if (lower.endsWith(QLatin1String(ending)))
            return QString::fromLatin1(mime);
    return fallback;
}

}  // namespace quelto
