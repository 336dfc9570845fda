/*
 * Turns loosely typed record values and file names into the names, types and size texts of
 * attachments. The functions keep no state: humanSize() reads its number through wholeNumber(),
 * and the kind of chat selects the few rules that differ.
 */
#include "screens/conversation/attachment_rules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "base/values.h"
#include "services/connection/message_record.h"
#include "services/media/velmora_download_service.h"

namespace quelto::conversation {

qint64 wholeNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        if (!std::isfinite(number))
            return 0;
        // Converting a double outside the range of qint64 is undefined, so it is bounded just
        // inside first. Truncation goes towards zero: -3.9 gives -3.
        return qint64(std::clamp(std::trunc(number), -9.0e18, 9.0e18));
    }
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::QString: {
        bool ok = false;
        // The whole text must be an integer: " 42 " gives 42, "12.5" gives 0.
        const qint64 parsed = value.toString().trimmed().toLongLong(&ok);
        return ok ? parsed : 0;
    }
    default:
        return 0;
    }
}

QString mimeTypeFromName(const QString &name, const QString &fallback, ChatKind kind)
{
    struct Ending {
        const char *ending;
        const char *mime;
        bool groupOnly;
    };
    static constexpr std::array<Ending, 12> kEndings{{
        {".jpg", "image/jpeg", false},
        {".jpeg", "image/jpeg", false},
        {".png", "image/png", false},
        {".webp", "image/webp", false},
        {".gif", "image/gif", false},
        {".mp4", "video/mp4", false},
        {".mov", "video/quicktime", false},
        {".webm", "video/webm", false},
        {".m4a", "audio/mp4", true},
        {".mp3", "audio/mpeg", true},
        {".pdf", "application/pdf", false},
        {".txt", "text/plain", false},
    }};
    const bool group = kind == ChatKind::group;
    // "a.png " with its trailing space matches in a group; in a private chat it gets the fallback.
    const QString lower = (group ? name.trimmed() : name).toLower();
    // A private chat skips the audio endings, so "song.mp3" gets the fallback there.
    for (const Ending &entry : kEndings)
        if ((group || !entry.groupOnly) && lower.endsWith(QLatin1String(entry.ending)))
            return QString::fromLatin1(entry.mime);
    return fallback;
}

QString humanSize(const QVariant &fileSize)
{
    const qint64 n = wholeNumber(fileSize);
    if (n < 1)
        return {};
    if (n < 1024)
        return QString::number(n) + QStringLiteral(" Б");
    // 1536 bytes show as "1.5 КБ" and 153600 as "150 КБ". МБ is the largest unit, so 2147483648
    // bytes show as "2048 МБ".
    const auto shown = [](double value, const QString &unit) {
        return QString::number(value, 'f', value < 100 ? 1 : 0) + unit;
    };
    if (n < 1024 * 1024)
        return shown(double(n) / 1024.0, QStringLiteral(" КБ"));
    return shown(double(n) / 1048576.0, QStringLiteral(" МБ"));
}

// A name in the record wins over its type. A voice message without one is "file.bin" in a private
// chat.
QString attachmentName(const QVariantMap &record, ChatKind kind)
{
    const QString name = trimmed(record.value(MessageKey::fileName));
    if (!name.isEmpty())
        return name;
    const QString type = trimmed(record.value(MessageKey::messageType)).toLower();
    if (type == QLatin1String("image"))
        return QStringLiteral("photo.jpg");
    if (type == QLatin1String("video"))
        return QStringLiteral("video.mp4");
    if (kind == ChatKind::group && type == QLatin1String("voice"))
        return QStringLiteral("voice.m4a");
    return QStringLiteral("file.bin");
}

QString safeFileName(const QString &name, qint64 nowMillis)
{
    return VelmoraDownloadService::safeFileName(name, nowMillis);
}

}  // namespace quelto::conversation
