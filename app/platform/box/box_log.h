/*
 * Declares the logging category lcBox for the source files that include it.
 */
#pragma once

#include <QLoggingCategory>

namespace quelto::box {
Q_DECLARE_LOGGING_CATEGORY(lcBox)
}
