#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace quelto {

// A one-shot result that a coroutine can await: a page, sheet or dialog completes it when it
// closes. Only the first complete() counts. The awaiting coroutine is resumed from the event loop,
// never from inside complete(), so whatever closed the page finishes its own work first (and a
// widget being destroyed is never re-entered by the code that awaited it).
template<typename T>
class Completion {
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };

public:
    Completion() : m_state(std::make_shared<State>()) {}

    // Returns false when the completion already had a value.
    bool complete(T value) const
    {
        if (m_state->value)
            return false;
        m_state->value = std::move(value);
        if (std::coroutine_handle<> waiter = std::exchange(m_state->waiter, {})) {
            if (auto *app = QCoreApplication::instance())
                QMetaObject::invokeMethod(app, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
        return true;
    }

    bool isDone() const { return m_state->value.has_value(); }
    // The value once done (the default value before).
    T value() const { return m_state->value.value_or(T{}); }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->value.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
        T await_resume() const { return *state->value; }
    };

    // co_await completion.wait(): suspends until complete() has been called.
    Awaiter wait() const { return Awaiter{m_state}; }

private:
    std::shared_ptr<State> m_state;
};

}  // namespace quelto
