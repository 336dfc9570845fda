#include "services/connection/frame_envelope.h"

#include "base/values.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringEncoder>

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

// Runs `find` with the key as Latin-1 text when it is short and plain ASCII, as keys are: the parsed
// object holds such keys as Latin-1, and a search comparing like with like costs well under the
// one that compares them with UTF-16 (the answer is the same for an ASCII key).
template <class Find>
auto findByKey(const QString &key, Find &&find)
{
    constexpr qsizetype kLongest = 32;
    const qsizetype size = key.size();
    if (size <= kLongest) {
        char latin1[kLongest];
        const QChar *chars = key.constData();
        qsizetype i = 0;
        for (; i < size && chars[i].unicode() < 0x80; ++i)
            latin1[i] = char(chars[i].unicode());
        if (i == size)
            return find(QLatin1StringView(latin1, size));
    }
    return find(key);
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
    // The parser reads UTF-8: each frame is encoded into one buffer kept for the next frame, so
    // that a frame costs no allocation for it (the parsed values own their own copies).
    static constexpr qsizetype kKeptCapacity = 64 * 1024;
    QUELTO_FAST_THREAD_LOCAL QByteArray *buffer = nullptr;
    if (!buffer)
        buffer = new QByteArray;  // never freed: one per thread that decodes frames
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    buffer->resize(encoder.requiredSpace(text.size()));
    char *end = encoder.appendToBuffer(buffer->data(), text);
    buffer->resize(end - buffer->constData());
    std::optional<FrameEnvelope> frame = decode(*buffer, error);
    if (buffer->capacity() > kKeptCapacity) {
        // The frame keeps a copy of its own size, not the buffer made for the worst case.
        if (frame)
            frame->m_text.squeeze();
        *buffer = QByteArray();
    }
    return frame;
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
    std::optional<QString> type = leadingType(utf8);
    FrameEnvelope frame = type ? FrameEnvelope(document.object(), std::move(*type)) : FrameEnvelope(document.object());
    frame.m_text = utf8;
    frame.m_textHasEscapes = utf8.contains('\\');
    return frame;
}

bool FrameEnvelope::mayHaveAnyKey(std::span<const QLatin1StringView> keys) const
{
    if (m_text.isEmpty() || m_textHasEscapes || m_rewritten)
        return true;
    // One walk from quote to quote: at each, the keys are compared only when the text there starts
    // with the first letter of one of them (a frame is mostly quoted texts, so searching for each
    // key on its own would stop at every quote once per key).
    std::array<bool, 256> firstLetters{};
    for (QLatin1StringView key : keys) {
        if (key.isEmpty())
            return true;
        firstLetters[static_cast<unsigned char>(key.front().toLatin1())] = true;
    }
    const char *text = m_text.constData();
    const char *const end = text + m_text.size();
    for (const char *at = text; at < end;) {
        const char *quote = static_cast<const char *>(std::memchr(at, '"', size_t(end - at)));
        if (!quote || quote + 1 >= end)
            return false;
        const char *word = quote + 1;
        if (firstLetters[static_cast<unsigned char>(*word)]) {
            for (QLatin1StringView key : keys) {
                const qsizetype n = key.size();
                if (end - word > n && word[n] == '"' && std::memcmp(word, key.data(), size_t(n)) == 0)
                    return true;
            }
        }
        at = word;
    }
    return false;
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
    const QJsonObject &object = *m_dataObject;
    return findByKey(key, [&object](const auto &lookup) -> QVariant {
        const auto it = object.constFind(lookup);
        if (it == object.constEnd())
            return {};
        if (it->isString())
            return it->toString();
        return jsonToVariant(*it);
    });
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
    const QJsonObject &object = *m_dataObject;
    return findByKey(key, [&object](const auto &lookup) { return object.contains(lookup); });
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
