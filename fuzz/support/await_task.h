#pragma once

// Runs a coroutine to its end from a fuzz entry point and returns its value or rethrows its
// exception (QCoro::waitFor never returns when the task throws).

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace quelto::fuzz {

template <class T>
T awaitTask(QCoro::Task<T> task)
{
    struct State {
        bool done = false;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        std::exception_ptr error;
    } state;
    auto drive = [](QCoro::Task<T> inner, State *out) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
                out->value = true;
            } else {
                out->value = co_await std::move(inner);
            }
        } catch (...) {
            out->error = std::current_exception();
        }
        out->done = true;
    };
    QCoro::Task<> driver = drive(std::move(task), &state);
    while (!state.done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (state.error)
        std::rethrow_exception(state.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state.value);
}

}  // namespace quelto::fuzz
