#pragma once

#include <QObject>

#include <functional>

namespace quelto {

// A step that runs once in the next turn of the event loop however many times it is asked for in
// this one: a burst of changes (thousands of frames read from one socket notification) costs one
// run of the step instead of one per change. runPending() runs it at once when it is asked for,
// for a reader that needs the result now; the queued run then does nothing.
class OncePerTurn : public QObject {
public:
    explicit OncePerTurn(std::function<void()> step, QObject *parent = nullptr);

    void request();
    // Runs the step now if it was asked for and has not run since.
    void runPending();
    // Forgets a request that has not run yet.
    void cancel() { m_pending = false; }
    bool isPending() const { return m_pending; }

private:
    std::function<void()> m_step;
    bool m_pending = false;
    bool m_queued = false;
};

}  // namespace quelto
