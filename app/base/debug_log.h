#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <functional>

namespace quelto {

Q_DECLARE_LOGGING_CATEGORY(lcDebugLog)

// The debug log of the services: one line per event, written to the "quelto.app" logging
// category (the debug console). Lines never carry secrets (passwords, tokens, keys, message
// plaintext of encrypted conversations).
bool debugLogEnabled();
void debugLog(const QString &line);

// Captures every debug line while it lives, for tests; lines still reach the category. Captures
// nest: the innermost one receives the lines.
class DebugLogCapture {
public:
    DebugLogCapture();
    ~DebugLogCapture();
    DebugLogCapture(const DebugLogCapture &) = delete;
    DebugLogCapture &operator=(const DebugLogCapture &) = delete;

    const QStringList &lines() const { return m_lines; }
    // Whether any line contains `text`.
    bool contains(const QString &text) const;
    // How many lines contain `text`.
    int count(const QString &text) const;
    void clear() { m_lines.clear(); }

private:
    friend void debugLog(const QString &line);
    QStringList m_lines;
    DebugLogCapture *m_previous;
};

}  // namespace quelto

// Builds the line only when someone will read it.
#define QUELTO_LOG(line)                              \
    do {                                              \
        if (::quelto::debugLogEnabled())              \
            ::quelto::debugLog(line);                 \
    } while (false)
