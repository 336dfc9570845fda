#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>
#include <span>

namespace quelto {

// One frame of the server protocol, as the handlers receive it: {"type": …, "data": …} plus any
// other top-level keys the server sent. Also the shape of the connection service's local events.
//
// "data" reads type-tolerantly: `data()` is the data object, or an empty map when the frame carried
// something else (or nothing) there; `rawData()` is the value exactly as received. When the
// connection service rewrites the data (decryption, merging), `setData` replaces it for every later
// reader. Conversion to a QVariantMap happens once, on the first call that needs it, so handlers
// that only look at the type cost nothing more.
class FrameEnvelope {
public:
    FrameEnvelope() = default;

    // A received top-level JSON object.
    explicit FrameEnvelope(QJsonObject object);

    // A local event {"type": type, "data": data}; it never goes on the wire.
    static FrameEnvelope localEvent(const QString &type, const QVariantMap &data = {});

    // Decodes one received text frame. `error` (when given) is set to the parse error for a text
    // that is not JSON; a text that is JSON but not an object gives nullopt with `error` empty.
    static std::optional<FrameEnvelope> decode(const QString &text, QString *error = nullptr);
    static std::optional<FrameEnvelope> decode(const QByteArray &utf8, QString *error = nullptr);

    // The outgoing frame text: exactly {"type":…,"data":{…}}, "type" written first (a JSON object
    // built by Qt would sort the keys).
    static QByteArray encode(QStringView type, const QJsonObject &data);
    static QByteArray encode(QStringView type, const QVariantMap &data);

    // "type" as text (see asText); empty when absent.
    const QString &type() const { return m_type; }
    bool isLocalEvent() const { return m_local; }

    // The data object for reading: a copy of "data" when it is an object (or the rewritten data),
    // otherwise empty.
    const QVariantMap &data() const;

    // One key of the data object (an invalid QVariant when absent), without converting the rest.
    QVariant dataValue(const QString &key) const;
    // Whether the data object has `key`, without converting it.
    bool dataContains(const QString &key) const;
    // Whether `key` may be a key anywhere in the frame: false only when the received text, written
    // without escapes, nowhere holds it in quotes, so that a caller may skip looking it up. True
    // for frames not decoded from a text and once the data is rewritten.
    bool mayHaveKey(QLatin1StringView key) const { return mayHaveAnyKey({&key, 1}); }
    // The same for several keys, in one pass over the text.
    bool mayHaveAnyKey(std::span<const QLatin1StringView> keys) const;
    // Whether "data" is (or was rewritten to) an object.
    bool hasObjectData() const;
    // The data object as JSON: as received (nothing converted), or the rewritten data; empty when
    // "data" is no object.
    QJsonObject dataObject() const;
    // "data" as received (any JSON value converted, or invalid when absent); the rewritten data
    // once `setData` was called.
    QVariant rawData() const;
    // Replaces "data" for every later reader (handlers see the rewritten object).
    void setData(const QVariantMap &data);
    bool isDataRewritten() const { return m_rewritten.has_value(); }

    // Any top-level key (an invalid QVariant when absent); "data" follows setData.
    QVariant value(const QString &key) const;
    bool contains(const QString &key) const;
    // The whole frame as a map, every top-level key included.
    QVariantMap toMap() const;
    // The received top-level object (for a local event: only its "type").
    const QJsonObject &object() const { return m_object; }
    // The UTF-8 text the frame was decoded from (shared, not copied); empty for a frame made
    // otherwise. Two frames with the same text say the same, which a byte comparison tells far
    // sooner than a comparison of what they hold.
    const QByteArray &receivedText() const { return m_text; }

private:
    FrameEnvelope(QJsonObject object, QString type);

    QJsonObject m_object;
    // The received text, and whether it holds an escape (mayHaveKey then cannot tell).
    QByteArray m_text;
    bool m_textHasEscapes = false;
    QString m_type;
    bool m_local = false;
    std::optional<QVariantMap> m_rewritten;
    mutable std::optional<QVariantMap> m_dataCache;
    // "data" as a JSON object, looked up once for the handlers that read single keys.
    mutable std::optional<QJsonObject> m_dataObject;
};

}  // namespace quelto
