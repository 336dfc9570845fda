#include "services/connection/frame_envelope.h"

#include "base/values.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string_view>

// The library is linked at start-up, never loaded later: its thread-locals can use the fast model.
#if defined(__GNUC__)
#define QUELTO_FAST_THREAD_LOCAL thread_local __attribute__((tls_model("initial-exec")))
#else
#define QUELTO_FAST_THREAD_LOCAL thread_local
#endif

namespace quelto {
namespace {

const QString kTypeKey = QStringLiteral("type");
const QString kDataKey = QStringLiteral("data");
constexpr QLatin1String kTypeKeyLatin1{"type"};
constexpr QLatin1String kDataKeyLatin1{"data"};

QString typeText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    return asText(jsonToVariant(value));
}

// Whether `"type"` occurs in `text` from `from` on (one search, no per-quote calls).
bool containsTypeKey(std::string_view text, size_t from)
{
    static constexpr std::string_view kNeedle = "\"type\"";
    static const std::boyer_moore_horspool_searcher searcher(kNeedle.begin(), kNeedle.end());
    const auto begin = text.begin() + static_cast<std::ptrdiff_t>(std::min(from, text.size()));
    return std::search(begin, text.end(), searcher) != text.end();
}

// The texts of recently seen types, so that decoding a frame of a familiar type allocates no new
// text for it. Direct-mapped by a cheap hash of the bytes.
QString sharedTypeText(std::string_view type)
{
    struct Slot {
        QByteArray bytes;
        QString text;
    };
    QUELTO_FAST_THREAD_LOCAL std::array<Slot, 64> slots;
    if (type.empty())
        return QString();
    const size_t n = type.size();
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(type[i]); };
    Slot &slot = slots[(n * 31 + byte(0) * 7 + byte(n - 1) * 3 + byte(n / 2)) & 63];
    if (slot.bytes.size() == static_cast<qsizetype>(n) && std::memcmp(slot.bytes.constData(), type.data(), n) == 0)
        return slot.text;
    slot.bytes = QByteArray(type.data(), static_cast<qsizetype>(n));
    slot.text = QString::fromUtf8(slot.bytes);
    return slot.text;
}

// Frames are written {"type":"…",…}. When a (validated) text starts that way, its type text holds
// no escapes and no other "type" occurs anywhere in it, the type is those bytes: the same answer as
// a lookup in the parsed object (which keeps the last of repeated keys), for a fraction of the cost.
std::optional<QString> leadingType(const QByteArray &utf8)
{
    constexpr std::string_view kPrefix = "{\"type\":\"";
    const std::string_view text(utf8.constData(), static_cast<size_t>(utf8.size()));
    if (!text.starts_with(kPrefix))
        return std::nullopt;
    const size_t end = text.find('"', kPrefix.size());
    if (end == std::string_view::npos)
        return std::nullopt;
    const std::string_view type = text.substr(kPrefix.size(), end - kPrefix.size());
    if (type.find('\\') != std::string_view::npos || containsTypeKey(text, end + 1))
        return std::nullopt;
    return sharedTypeText(type);
}

}  // namespace

FrameEnvelope::FrameEnvelope(QJsonObject object, QString type) : m_object(std::move(object)), m_type(std::move(type)) {}

FrameEnvelope::FrameEnvelope(QJsonObject object) : m_object(std::move(object))
{
    // Read through the reference: no intermediate QJsonValue for the common text type.
    const auto type = m_object.constFind(kTypeKeyLatin1);
    if (type != m_object.constEnd())
        m_type = type->isString() ? type->toString() : typeText(*type);
}

FrameEnvelope FrameEnvelope::localEvent(const QString &type, const QVariantMap &data)
{
    FrameEnvelope frame;
    frame.m_object.insert(kTypeKey, type);
    frame.m_type = type;
    frame.m_local = true;
    frame.m_rewritten = data;
    return frame;
}

std::optional<FrameEnvelope> FrameEnvelope::decode(const QString &text, QString *error)
{
    return decode(text.toUtf8(), error);
}

std::optional<FrameEnvelope> FrameEnvelope::decode(const QByteArray &utf8, QString *error)
{
    if (error)
        error->clear();
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // Qt's parser takes only objects and arrays at the top; a lone number, text, boolean or
        // null is valid JSON that is not an object, and is ignored like an array.
        QJsonParseError scalarError{};
        const QJsonDocument wrapped = QJsonDocument::fromJson('[' + utf8 + ']', &scalarError);
        if (scalarError.error == QJsonParseError::NoError && wrapped.array().size() == 1)
            return std::nullopt;
        if (error)
            *error = QStringLiteral("%1 (offset %2)").arg(parseError.errorString()).arg(parseError.offset);
        return std::nullopt;
    }
    if (!document.isObject())
        return std::nullopt;
    if (std::optional<QString> type = leadingType(utf8))
        return FrameEnvelope(document.object(), std::move(*type));
    return FrameEnvelope(document.object());
}

QByteArray FrameEnvelope::encode(QStringView type, const QJsonObject &data)
{
    const QByteArray body = QJsonDocument(data).toJson(QJsonDocument::Compact);
    QByteArray out;
    out.reserve(body.size() + type.size() + 20);
    out.append("{\"type\":");
    appendJsonString(out, type);
    out.append(",\"data\":");
    out.append(body);
    out.append('}');
    return out;
}

QByteArray FrameEnvelope::encode(QStringView type, const QVariantMap &data)
{
    return encode(type, mapToJson(data));
}

const QVariantMap &FrameEnvelope::data() const
{
    if (m_rewritten)
        return *m_rewritten;
    if (!m_dataCache) {
        const QJsonValue raw = m_object.value(kDataKey);
        m_dataCache = raw.isObject() ? jsonToMap(raw.toObject()) : QVariantMap{};
    }
    return *m_dataCache;
}

QVariant FrameEnvelope::dataValue(const QString &key) const
{
    if (m_rewritten)
        return m_rewritten->value(key);
    if (m_dataCache)
        return m_dataCache->value(key);
    if (!m_dataObject) {
        const QJsonValue raw = m_object.value(kDataKeyLatin1);
        m_dataObject = raw.isObject() ? raw.toObject() : QJsonObject();
    }
    const auto it = m_dataObject->constFind(key);
    if (it == m_dataObject->constEnd())
        return {};
    if (it->isString())
        return it->toString();
    return jsonToVariant(*it);
}

bool FrameEnvelope::dataContains(const QString &key) const
{
    if (m_rewritten)
        return m_rewritten->contains(key);
    if (m_dataCache)
        return m_dataCache->contains(key);
    if (!m_dataObject) {
        const QJsonValue raw = m_object.value(kDataKeyLatin1);
        m_dataObject = raw.isObject() ? raw.toObject() : QJsonObject();
    }
    return m_dataObject->contains(key);
}

QJsonObject FrameEnvelope::dataObject() const
{
    if (m_rewritten)
        return mapToJson(*m_rewritten);
    if (m_dataObject)
        return *m_dataObject;
    return m_object.value(kDataKeyLatin1).toObject();
}

bool FrameEnvelope::hasObjectData() const
{
    return m_rewritten || m_object.value(kDataKey).isObject();
}

QVariant FrameEnvelope::rawData() const
{
    if (m_rewritten)
        return *m_rewritten;
    const auto it = m_object.constFind(kDataKey);
    if (it == m_object.constEnd())
        return {};
    if (it->isObject())
        return data();
    return jsonToVariant(*it);
}

void FrameEnvelope::setData(const QVariantMap &data)
{
    m_rewritten = data;
    m_dataCache.reset();
    m_dataObject.reset();
}

QVariant FrameEnvelope::value(const QString &key) const
{
    if (key == kDataKey)
        return rawData();
    const auto it = m_object.constFind(key);
    return it == m_object.constEnd() ? QVariant() : jsonToVariant(*it);
}

bool FrameEnvelope::contains(const QString &key) const
{
    return (key == kDataKey && m_rewritten) || m_object.contains(key);
}

QVariantMap FrameEnvelope::toMap() const
{
    QVariantMap map;
    for (auto it = m_object.constBegin(); it != m_object.constEnd(); ++it) {
        if (it.key() != kDataKey)
            map.insert(it.key(), jsonToVariant(it.value()));
    }
    if (contains(kDataKey))
        map.insert(kDataKey, rawData());
    return map;
}

}  // namespace quelto
