#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <utility>

namespace quelto {

namespace detail {

// Writes the debug line of a detached task that ended in an exception, naming the place that
// detached it.
void logDetachedFailure(const QString &text, const char *file, int line);
QString detachedFailureText(std::exception_ptr failure);

template <typename T>
QCoro::Task<void> runDetached(QCoro::Task<T> task, const char *file, int line)
{
    try {
        co_await std::move(task);
    } catch (...) {
        logDetachedFailure(detachedFailureText(std::current_exception()), file, line);
    }
}

}  // namespace detail

// Lets a task whose result nobody waits for run to its end. The task keeps running after the
// caller has returned (its frame lives until it finishes); an exception it ends with is written
// to the debug log instead of vanishing with the task. Only tasks are accepted, so a value that
// is not one fails to compile rather than being silently dropped. The place of the call comes
// from the compiler's builtins (std::source_location is not there in every compiler we build with).
template <typename T>
void detach(QCoro::Task<T> &&task, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    [[maybe_unused]] QCoro::Task<void> running = detail::runDetached(std::move(task), file, line);
}

}  // namespace quelto
