#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>

namespace quelto {

// Takes the text frames a socket hands over as they arrive and passes them to one handler, in
// order, a slice per turn of the event loop. A frame is handled at once while the current turn has
// budget left (so a lone frame is handled before its delivery returns); once a turn has spent its
// budget, later frames wait here and the rest is handled in the next turns, each after input and
// painting have had their turn. Nothing is dropped: at the bound, each new frame waits for the
// oldest one to be handled, so the socket is read only as fast as the frames are handled.
class FrameQueue final : public QObject {
public:
    struct Budget {
        // Frames every turn handles whatever they cost (the frames of one socket read in quiet
        // times are handled together, before the read returns).
        int leastPerTurn = 64;
        // Frames a turn handles at most, and the time after which it yields (checked between
        // frames, once the least number is handled).
        int mostPerTurn = 1'000;
        std::chrono::microseconds turn{8'000};
        // Frames that may wait; beyond, the oldest is handled before the new one is kept.
        std::size_t mostWaiting = 20'000;
    };
    using Handler = std::function<void(const QString &text)>;

    explicit FrameQueue(Handler handler, QObject *parent = nullptr);
    FrameQueue(Handler handler, Budget budget, QObject *parent = nullptr);
    ~FrameQueue() override;

    // One received frame: handled now, or after the frames that wait.
    void push(QString text);
    // Handles every waiting frame now, in order (before the connection's end is told, for one).
    void drain();
    // Forgets the waiting frames.
    void clear();
    std::size_t waiting() const { return m_waiting.size(); }
    // Frames waiting in every queue of the process (all live on the one UI thread).
    static std::size_t waitingInProcess() { return s_waitingInProcess; }

private:
    void _keep(QString text);
    QString _takeOldest();
    bool _turnHasBudget() const;
    // Starts counting a turn; its end is the next turn of the loop.
    void _enterTurn();
    void _handle(const QString &text);
    void _onNextTurn();

    Handler m_handler;
    Budget m_budget;
    std::deque<QString> m_waiting;
    QTimer m_nextTurn;
    QElapsedTimer m_turnClock;
    bool m_inTurn = false;
    int m_handledThisTurn = 0;
    int m_depth = 0;
    static inline std::size_t s_waitingInProcess = 0;
};

// Defined here so that the class needs no source file of its own.
inline FrameQueue::FrameQueue(Handler handler, QObject *parent) : FrameQueue(std::move(handler), Budget{}, parent) {}

inline FrameQueue::FrameQueue(Handler handler, Budget budget, QObject *parent)
    : QObject(parent), m_handler(std::move(handler)), m_budget(budget)
{
    m_nextTurn.setSingleShot(true);
    m_nextTurn.setInterval(0);
    QObject::connect(&m_nextTurn, &QTimer::timeout, this, &FrameQueue::_onNextTurn);
}

inline FrameQueue::~FrameQueue()
{
    clear();
}

inline void FrameQueue::_keep(QString text)
{
    m_waiting.push_back(std::move(text));
    ++s_waitingInProcess;
}

inline QString FrameQueue::_takeOldest()
{
    QString text = std::move(m_waiting.front());
    m_waiting.pop_front();
    --s_waitingInProcess;
    return text;
}

inline bool FrameQueue::_turnHasBudget() const
{
    if (!m_inTurn || m_handledThisTurn < m_budget.leastPerTurn)
        return true;
    if (m_handledThisTurn >= m_budget.mostPerTurn)
        return false;
    return m_turnClock.nsecsElapsed() < std::chrono::nanoseconds(m_budget.turn).count();
}

inline void FrameQueue::_enterTurn()
{
    if (m_inTurn)
        return;
    m_inTurn = true;
    m_handledThisTurn = 0;
    m_turnClock.start();
    // Fires once the loop has gone round: what this turn could not take goes on from there.
    m_nextTurn.start();
}

inline void FrameQueue::push(QString text)
{
    if (m_waiting.empty() && _turnHasBudget()) {
        _enterTurn();
        _handle(text);
        return;
    }
    _keep(std::move(text));
    if (!m_nextTurn.isActive())
        m_nextTurn.start();
    if (m_waiting.size() <= m_budget.mostWaiting)
        return;
    // Full: the reader waits for the oldest frame, as a socket nobody reads holds the sender back.
    _handle(_takeOldest());
}

inline void FrameQueue::drain()
{
    QPointer<FrameQueue> self(this);
    while (self && !m_waiting.empty()) {
        _handle(_takeOldest());
    }
}

inline void FrameQueue::clear()
{
    s_waitingInProcess -= m_waiting.size();
    m_waiting.clear();
}

inline void FrameQueue::_handle(const QString &text)
{
    QPointer<FrameQueue> self(this);
    ++m_handledThisTurn;
    ++m_depth;
    try {
        m_handler(text);
    } catch (...) {
        if (self)
            --m_depth;
        throw;
    }
    if (self)
        --m_depth;
}

inline void FrameQueue::_onNextTurn()
{
    m_inTurn = false;
    if (m_waiting.empty())
        return;
    if (m_depth > 0) {
        // Fired inside a handler that spins the loop: the slice goes on once that handler returns.
        m_nextTurn.start();
        return;
    }
    _enterTurn();
    QPointer<FrameQueue> self(this);
    while (self && !m_waiting.empty() && _turnHasBudget()) {
        _handle(_takeOldest());
    }
}

}  // namespace quelto
