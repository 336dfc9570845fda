#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <source_location>
#include <utility>

namespace quelto {

namespace detail {

// Writes the debug line of a detached task that ended in an exception, naming the place that
// detached it.
void logDetachedFailure(const QString &text, const std::source_location &where);
QString detachedFailureText(std::exception_ptr failure);

template <typename T>
QCoro::Task<void> runDetached(QCoro::Task<T> task, std::source_location where)
{
    try {
        co_await std::move(task);
    } catch (...) {
        logDetachedFailure(detachedFailureText(std::current_exception()), where);
    }
}

}  // namespace detail

// Lets a task whose result nobody waits for run to its end. The task keeps running after the
// caller has returned (its frame lives until it finishes); an exception it ends with is written
// to the debug log instead of vanishing with the task. Only tasks are accepted, so a value that
// is not one fails to compile rather than being silently dropped.
template <typename T>
void detach(QCoro::Task<T> &&task, std::source_location where = std::source_location::current())
{
    [[maybe_unused]] QCoro::Task<void> running = detail::runDetached(std::move(task), where);
}

}  // namespace quelto
