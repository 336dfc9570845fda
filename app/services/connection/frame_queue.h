#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "services/connection/frame_envelope.h"

namespace quelto {

// A received text as a worker decoded it.
struct DecodedFrame {
    // None for a text that is not a JSON object.
    std::optional<FrameEnvelope> frame;
    // Why the text is not JSON; empty otherwise.
    QString error;
};

// One received frame as the handler gets it: its text, or, for a large one, what a worker thread
// made of the text while the frames before it were handled (the text itself is then gone).
struct ReceivedFrame {
    QString text;
    std::optional<DecodedFrame> decoded;
};

// Takes the text frames a socket hands over as they arrive and passes them to one handler, in
// order, a slice per turn of the event loop. A frame is handled at once while the current turn has
// budget left (so a lone frame is handled before its delivery returns); once a turn has spent its
// budget, later frames wait here and the rest is handled in the next turns, each after input and
// painting have had their turn. Nothing is dropped: at the bound, each new frame waits for the
// oldest one to be handled, so the socket is read only as fast as the frames are handled.
//
// A large frame (a list of a hundred thousand names) is decoded on a worker thread from the
// moment it arrives; it keeps its place, and the frames after it wait until it is decoded and
// handled, so every frame is still handled in the order it came.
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
        // Texts of at least this many characters are decoded on a worker thread.
        qsizetype decodeAheadFrom = 64 * 1024;
        // Large frames decoded or being decoded at a time; the large frames after them wait as
        // text, and a worker takes the oldest of them each time one decoded is handled. The UI
        // thread never waits for a worker meanwhile.
        std::size_t mostAhead = 4;
        // A large text the same as the last one handed to a worker (a server sending its list
        // again word for word) is not decoded again: it gets what that one was decoded into, kept
        // this long after the last such text came.
        std::chrono::milliseconds keepDecodedFor{1'000};
    };
    using Handler = std::function<void(ReceivedFrame &frame)>;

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
    // Of those, the large frames decoded (or being decoded) on a worker.
    std::size_t waitingAhead() const { return m_ahead; }
    // Whether the last large text and what it was decoded into are kept for a repeat of it.
    bool keepsLastLarge() const { return m_lastLarge.has_value(); }
    // Frames waiting in every queue of the process (all live on the one UI thread).
    static std::size_t waitingInProcess() { return s_waitingInProcess; }

private:
    // A large frame on a worker: the decoded frame once `ready`.
    struct Ahead {
        std::atomic<bool> ready{false};
        std::mutex mutex;
        std::condition_variable done;
        DecodedFrame result;
    };
    struct Entry {
        QString text;
        std::shared_ptr<Ahead> ahead;
        // Large: to be decoded on a worker (it is, once `ahead` is set).
        bool large = false;
        // The same text as an earlier frame's: `ahead` is that one's, not a decoding of its own.
        bool repeat = false;
    };
    // The last large text handed to a worker, and what it is decoded into.
    struct LastLarge {
        QString text;
        std::shared_ptr<Ahead> ahead;
    };
    static QThreadPool &_decoders();
    void _keep(Entry entry);
    // The oldest frame; one still being decoded is waited for.
    ReceivedFrame _takeOldest();
    // Whether the oldest frame can be handled now (it is not still being decoded).
    bool _oldestReady() const;
    bool _turnHasBudget() const;
    // Starts counting a turn; its end is the next turn of the loop.
    void _enterTurn();
    // Hands the text of a large frame to a worker.
    std::shared_ptr<Ahead> _decodeAhead(QString text);
    // Hands the oldest large frames still waiting as text to workers, as far as the bound allows.
    void _decodeWaitingLarge();
    // Within the bound of waiting frames again: the reader waits for the oldest ones meanwhile.
    void _keepWithinBounds();
    void _handle(ReceivedFrame frame);
    void _onNextTurn();

    Handler m_handler;
    Budget m_budget;
    std::deque<Entry> m_waiting;
    std::size_t m_ahead = 0;
    std::optional<LastLarge> m_lastLarge;
    QTimer m_forgetLastLarge;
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
    m_forgetLastLarge.setSingleShot(true);
    m_forgetLastLarge.setInterval(m_budget.keepDecodedFor);
    QObject::connect(&m_forgetLastLarge, &QTimer::timeout, this, [this] { m_lastLarge.reset(); });
}

inline FrameQueue::~FrameQueue()
{
    clear();
}

inline QThreadPool &FrameQueue::_decoders()
{
    // Two threads, kept for the life of the process: a large frame is decoded while the one before
    // it is, and the UI thread has the other cores.
    struct Decoders : QThreadPool {
        Decoders()
        {
            setMaxThreadCount(2);
            setExpiryTimeout(-1);
        }
    };
    static Decoders pool;
    return pool;
}

inline void FrameQueue::_keep(Entry entry)
{
    m_waiting.push_back(std::move(entry));
    ++s_waitingInProcess;
}

inline bool FrameQueue::_oldestReady() const
{
    const Entry &oldest = m_waiting.front();
    if (oldest.ahead)
        return oldest.ahead->ready.load(std::memory_order_acquire);
    return !oldest.large;
}

inline ReceivedFrame FrameQueue::_takeOldest()
{
    if (m_waiting.front().large && !m_waiting.front().ahead) {
        // Only in a drain, or past the bound of waiting frames, is a large frame handled before a
        // worker took it: it is decoded here.
        Entry &oldest = m_waiting.front();
        oldest.ahead = _decodeAhead(std::move(oldest.text));
        ++m_ahead;
    }
    Entry entry = std::move(m_waiting.front());
    m_waiting.pop_front();
    --s_waitingInProcess;
    if (!entry.ahead)
        return ReceivedFrame{std::move(entry.text), std::nullopt};
    if (!entry.repeat)
        --m_ahead;
    ReceivedFrame frame;
    {
        Ahead &ahead = *entry.ahead;
        std::unique_lock lock(ahead.mutex);
        ahead.done.wait(lock, [&ahead] { return ahead.ready.load(std::memory_order_acquire); });
        // Another frame of the same text may still want it: each handler gets a copy of its own
        // (sharing what was decoded), which it may change.
        if (entry.ahead.use_count() > 1)
            frame.decoded = ahead.result;
        else
            frame.decoded = std::move(ahead.result);
    }
    _decodeWaitingLarge();
    return frame;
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
    if (text.size() >= m_budget.decodeAheadFrom) {
        if (m_lastLarge && m_lastLarge->text == text) {
            _keep(Entry{QString(), m_lastLarge->ahead, true, true});
            m_forgetLastLarge.start();
            // Decoded already: it is handled in the next turn; still being decoded: its worker
            // starts that turn.
            if (m_lastLarge->ahead->ready.load(std::memory_order_acquire) && !m_nextTurn.isActive())
                m_nextTurn.start();
            _keepWithinBounds();
            return;
        }
        _keep(Entry{std::move(text), nullptr, true});
        _decodeWaitingLarge();
        _keepWithinBounds();
        return;
    }
    if (m_waiting.empty() && _turnHasBudget()) {
        _enterTurn();
        _handle(ReceivedFrame{std::move(text), std::nullopt});
        return;
    }
    _keep(Entry{std::move(text), nullptr});
    if (!m_nextTurn.isActive())
        m_nextTurn.start();
    _keepWithinBounds();
}

inline void FrameQueue::_decodeWaitingLarge()
{
    const std::size_t most = std::max<std::size_t>(1, m_budget.mostAhead);
    for (auto it = m_waiting.begin(); it != m_waiting.end() && m_ahead < most; ++it) {
        if (!it->large || it->ahead)
            continue;
        it->ahead = _decodeAhead(std::move(it->text));
        it->text = QString();
        ++m_ahead;
    }
}

inline std::shared_ptr<FrameQueue::Ahead> FrameQueue::_decodeAhead(QString text)
{
    auto ahead = std::make_shared<Ahead>();
    m_lastLarge = LastLarge{text, ahead};
    m_forgetLastLarge.start();
    // Told on this thread, through its event loop, once the frame is decoded; a queue gone by
    // then is not told.
    QObject *home = QThread::currentThread();
    std::function<void()> decoded = [self = QPointer<FrameQueue>(this)] {
        if (self && !self->m_nextTurn.isActive())
            self->m_nextTurn.start();
    };
    _decoders().start([ahead, text = std::move(text), home, decoded = std::move(decoded)]() mutable {
        DecodedFrame result;
        result.frame = FrameEnvelope::decode(text, &result.error);
        text = QString();
        {
            std::lock_guard lock(ahead->mutex);
            ahead->result = std::move(result);
            ahead->ready.store(true, std::memory_order_release);
        }
        ahead->done.notify_all();
        QMetaObject::invokeMethod(home, std::move(decoded), Qt::QueuedConnection);
    });
    return ahead;
}

inline void FrameQueue::_keepWithinBounds()
{
    // Full: the reader waits for the oldest frame, as a socket nobody reads holds the sender back.
    QPointer<FrameQueue> self(this);
    while (self && m_waiting.size() > m_budget.mostWaiting)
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
    // A worker still decoding one of them finishes into nothing.
    s_waitingInProcess -= m_waiting.size();
    m_waiting.clear();
    m_ahead = 0;
    m_lastLarge.reset();
}

inline void FrameQueue::_handle(ReceivedFrame frame)
{
    QPointer<FrameQueue> self(this);
    ++m_handledThisTurn;
    ++m_depth;
    try {
        m_handler(frame);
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
    if (!_oldestReady())
        return;  // its worker starts the next turn once it is decoded
    _enterTurn();
    QPointer<FrameQueue> self(this);
    while (self && !m_waiting.empty() && _oldestReady() && _turnHasBudget()) {
        _handle(_takeOldest());
    }
}

}  // namespace quelto
