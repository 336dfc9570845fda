#include "config/server_config.h"

#ifndef VELMORA_SERVER_URL
#error "VELMORA_SERVER_URL must be defined by the build"
#endif

namespace quelto {

QString configuredServerUrl()
{
    return QStringLiteral(VELMORA_SERVER_URL);
}

}  // namespace quelto
