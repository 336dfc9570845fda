/*
 * Fills in a media failure, storing its text twice.
 */
#include "services/media/media_errors.h"

namespace quelto {

// `what()` yields UTF-8; `message()` keeps the QString.
MediaError::MediaError(Kind kind, const QString &message, const QString &detail, int httpStatus)
    : std::runtime_error(message.toStdString()), m_kind(kind), m_message(message), m_detail(detail),
      m_httpStatus(httpStatus)
{
}

}  // namespace quelto
