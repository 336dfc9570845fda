/*
 * Keeps a write past the file-size limit from killing the process.
 */
#include "platform/file_size_limit.h"

#include <csignal>

namespace quelto {

void ignoreFileSizeLimitSignal()
{
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

}  // namespace quelto
