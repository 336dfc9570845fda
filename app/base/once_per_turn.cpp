/*
 * Merges repeated requests into one queued call, tracking separately whether the step is wanted
 * and whether a call is queued.
 */
#include "base/once_per_turn.h"

namespace quelto {

OncePerTurn::OncePerTurn(std::function<void()> step, QObject *parent) : QObject(parent), m_step(std::move(step)) {}

void OncePerTurn::request()
{
    m_pending = true;
    if (m_queued)
        return;
    m_queued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_queued = false;
            runPending();
        },
        Qt::QueuedConnection);
}

void OncePerTurn::runPending()
{
    if (!m_pending)
        return;
    // Cleared first so that a request made inside the step survives.
    m_pending = false;
    m_step();
}

}  // namespace quelto
