#pragma once

#include <QString>

namespace quelto {

// The messaging server's WebSocket address, fixed when the application is built.
QString configuredServerUrl();

}  // namespace quelto
