// Each concern of the connection service installs its per-type frame steps and connection-loss
// steps here, once per service, in the constructor. A concern adds one line.
#include "services/connection/socket_service.h"

namespace quelto {

void SocketService::_installExtensions()
{
    _installLoginSteps();
    _installIncomingSteps();
    _installOutboxSteps();
    _installE2eeSteps();
}

}  // namespace quelto
