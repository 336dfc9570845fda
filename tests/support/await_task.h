#pragma once

#include "support/wait_until.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace quelto::test {

// Runs the event loop until `task` ends and returns its value, rethrowing what it threw. (A plain
// QCoro::waitFor never returns when the task throws.)
template <class T>
T runTask(QCoro::Task<T> task, int timeoutMs = 60000)
{
    struct State {
        bool done = false;
        std::exception_ptr error;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    };
    auto state = std::make_shared<State>();
    auto drive = [](QCoro::Task<T> task, std::shared_ptr<State> state) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                state->value = true;
            } else {
                state->value = co_await task;
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
    };
    auto running = drive(std::move(task), state);
    if (!waitUntil([&] { return state->done; }, timeoutMs))
        throw std::runtime_error("the task did not finish in time");
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

}  // namespace quelto::test
