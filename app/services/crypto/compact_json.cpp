#include "services/crypto/compact_json.h"

#include "services/crypto/wiped_bytes.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QLocale>
#include <QVariant>

#include <cmath>
#include <cstring>
#include <utility>

namespace quelto {

namespace {

constexpr char kHex[] = "0123456789abcdef";

class Writer {
public:
    // A payload's usual size, so that most are written without growing.
    Writer() : m_out(512, Qt::Uninitialized) {}
    ~Writer() { wipeBytes(m_out); }

    QByteArray take()
    {
        // Shrinking keeps the buffer: nothing is copied or freed.
        m_out.resize(m_size);
        return std::exchange(m_out, {});
    }

    void object(const QJsonObject &object)
    {
        put('{');
        bool first = true;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (!first)
                put(',');
            first = false;
            string(it.key());
            put(':');
            value(it.value());
        }
        put('}');
    }

private:
    // Room for `extra` more bytes. The buffer is used to its full size and m_size marks the end,
    // so growing is one copy that we control (and wipe), never a reallocation that frees bytes.
    char *room(qsizetype extra)
    {
        if (m_size + extra > m_out.size()) {
            QByteArray bigger(std::max(m_out.size() * 2, m_size + extra), Qt::Uninitialized);
            std::memcpy(bigger.data(), m_out.constData(), size_t(m_size));
            wipeBytes(m_out);
            m_out = std::move(bigger);
        }
        return m_out.data() + m_size;
    }
    void put(char c)
    {
        *room(1) = c;
        ++m_size;
    }
    void put(const char *text, qsizetype size)
    {
        std::memcpy(room(size), text, size_t(size));
        m_size += size;
    }

    void value(const QJsonValue &value)
    {
        switch (value.type()) {
        case QJsonValue::String:
            string(value.toString());
            return;
        case QJsonValue::Bool:
            value.toBool() ? put("true", 4) : put("false", 5);
            return;
        case QJsonValue::Object:
            object(value.toObject());
            return;
        case QJsonValue::Array:
            array(value.toArray());
            return;
        case QJsonValue::Double:
            number(value);
            return;
        default:
            put("null", 4);
            return;
        }
    }

    void array(const QJsonArray &array)
    {
        put('[');
        bool first = true;
        for (const QJsonValue &element : array) {
            if (!first)
                put(',');
            first = false;
            value(element);
        }
        put(']');
    }

    void number(const QJsonValue &value)
    {
        // An integer is kept as one and written in full; a real is written in its shortest form,
        // and one that is not finite as null, as JSON has no such numbers.
        const QVariant held = value.toVariant();
        QByteArray text;
        if (held.typeId() == QMetaType::LongLong) {
            text = QByteArray::number(held.toLongLong());
        } else {
            const double real = held.toDouble();
            text = std::isfinite(real) ? QByteArray::number(real, 'g', QLocale::FloatingPointShortest) : "null";
        }
        put(text.constData(), text.size());
    }

    void string(const QString &text)
    {
        const char16_t *in = reinterpret_cast<const char16_t *>(text.utf16());
        const char16_t *end = in + text.size();
        // At most six bytes per UTF-16 unit (\uXXXX), and the quotes.
        char *out = room(6 * text.size() + 2);
        char *const start = out;
        *out++ = '"';
        while (in < end) {
            const char16_t u = *in++;
            if (u < 0x80) {
                if (u >= 0x20 && u != u'"' && u != u'\\') {
                    *out++ = char(u);
                    continue;
                }
                *out++ = '\\';
                switch (u) {
                case u'"': *out++ = '"'; break;
                case u'\\': *out++ = '\\'; break;
                case u'\b': *out++ = 'b'; break;
                case u'\f': *out++ = 'f'; break;
                case u'\n': *out++ = 'n'; break;
                case u'\r': *out++ = 'r'; break;
                case u'\t': *out++ = 't'; break;
                default:
                    *out++ = 'u';
                    *out++ = '0';
                    *out++ = '0';
                    *out++ = kHex[u >> 4];
                    *out++ = kHex[u & 15];
                }
            } else if (u < 0x800) {
                *out++ = char(0xc0 | (u >> 6));
                *out++ = char(0x80 | (u & 63));
            } else if (u >= 0xd800 && u < 0xdc00 && in < end && *in >= 0xdc00 && *in < 0xe000) {
                const char32_t c = 0x10000 + ((char32_t(u) - 0xd800) << 10) + (char32_t(*in++) - 0xdc00);
                *out++ = char(0xf0 | (c >> 18));
                *out++ = char(0x80 | ((c >> 12) & 63));
                *out++ = char(0x80 | ((c >> 6) & 63));
                *out++ = char(0x80 | (c & 63));
            } else if (u >= 0xd800 && u < 0xe000) {
                // A lone surrogate has no UTF-8 form: it is written as its escape.
                *out++ = '\\';
                *out++ = 'u';
                *out++ = kHex[u >> 12];
                *out++ = kHex[(u >> 8) & 15];
                *out++ = kHex[(u >> 4) & 15];
                *out++ = kHex[u & 15];
            } else {
                *out++ = char(0xe0 | (u >> 12));
                *out++ = char(0x80 | ((u >> 6) & 63));
                *out++ = char(0x80 | (u & 63));
            }
        }
        *out++ = '"';
        m_size += out - start;
    }

    QByteArray m_out;
    qsizetype m_size = 0;
};

}  // namespace

QByteArray compactJson(const QJsonObject &object)
{
    Writer writer;
    writer.object(object);
    return writer.take();
}

}  // namespace quelto
