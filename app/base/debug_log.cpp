/*
 * Routes debug lines through one global pointer to the current capture, which captures push and
 * pop like a stack.
 */
#include "base/debug_log.h"

namespace quelto {

Q_LOGGING_CATEGORY(lcDebugLog, "quelto.app")

namespace {
DebugLogCapture *g_capture = nullptr;
}

bool debugLogEnabled()
{
    return g_capture != nullptr || lcDebugLog().isDebugEnabled();
}

void debugLog(const QString &line)
{
    if (g_capture)
        g_capture->m_lines.append(line);
    qCDebug(lcDebugLog).noquote() << line;
}

DebugLogCapture::DebugLogCapture() : m_previous(g_capture)
{
    g_capture = this;
}

DebugLogCapture::~DebugLogCapture()
{
    // Captures must end in reverse order of creation, or this pointer could name one already
    // destroyed.
    g_capture = m_previous;
}

bool DebugLogCapture::contains(const QString &text) const
{
    return count(text) > 0;
}

int DebugLogCapture::count(const QString &text) const
{
    int n = 0;
    for (const QString &line : m_lines)
        if (line.contains(text))
            ++n;
    // A line that holds the text twice counts once.
    return n;
}

}  // namespace quelto
