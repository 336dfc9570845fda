/*
 * Creates the process-wide service on first use and keeps it until exit.
 */
#include "services/notify/firebase_messaging_service.h"

namespace quelto {

FirebaseMessagingService &FirebaseMessagingService::instance()
{
    static FirebaseMessagingService *service = new FirebaseMessagingService();
    return *service;
}

}  // namespace quelto
