#pragma once

#include "base/errors.h"

#include <QString>
#include <QtGlobal>

#include <stdexcept>

namespace quelto::box {

// A key of a box: an unsigned 32-bit integer or a text of at most 255 UTF-8 bytes. Integer keys
// sort before text keys; integers ascend numerically, texts by their UTF-16 code units.
class BoxKey {
public:
    BoxKey() = default;
    BoxKey(const QString &text) : m_text(text) {}  // NOLINT: keys are usually plain texts
    BoxKey(const char *text) : m_text(QString::fromUtf8(text)) {}  // NOLINT
    static BoxKey integer(quint32 value)
    {
        BoxKey key;
        key.m_isInteger = true;
        key.m_integer = value;
        return key;
    }

    bool isInteger() const { return m_isInteger; }
    bool isText() const { return !m_isInteger; }
    quint32 integerValue() const { return m_integer; }
    const QString &text() const { return m_text; }
    // The key as a text for log lines and listings: the text itself or the integer in decimal.
    QString toString() const { return m_isInteger ? QString::number(m_integer) : m_text; }

    friend bool operator==(const BoxKey &a, const BoxKey &b)
    {
        return a.m_isInteger == b.m_isInteger && (a.m_isInteger ? a.m_integer == b.m_integer : a.m_text == b.m_text);
    }
    friend bool operator!=(const BoxKey &a, const BoxKey &b) { return !(a == b); }
    friend bool operator<(const BoxKey &a, const BoxKey &b)
    {
        if (a.m_isInteger != b.m_isInteger)
            return a.m_isInteger;
        if (a.m_isInteger)
            return a.m_integer < b.m_integer;
        return a.m_text < b.m_text;  // QString compares UTF-16 code units
    }

private:
    bool m_isInteger = false;
    quint32 m_integer = 0;
    QString m_text;
};

}  // namespace quelto::box
