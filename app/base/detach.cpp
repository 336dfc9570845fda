/*
 * Turns the exception that ended a detached task into one debug line, since no caller is left to
 * catch it.
 */
#include "base/detach.h"

#include "base/debug_log.h"

#include <stdexcept>

namespace quelto::detail {

QString detachedFailureText(std::exception_ptr failure)
{
    try {
        // An exception_ptr gives no direct access to its exception, so it is rethrown to be caught
        // by type.
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("an exception of an unknown type");
    }
}

void logDetachedFailure(const QString &text, const char *file, int line)
{
    // Only the file's name: the folder is the build machine's.
    const QString name = QString::fromUtf8(file).section(QLatin1Char('/'), -1);
    QUELTO_LOG(QStringLiteral("⚠️ Detached task failed (%1:%2): %3").arg(name, QString::number(line), text));
}

}  // namespace quelto::detail
