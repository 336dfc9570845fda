/*
 * Gathers the shared service instances into one SettingsEnvironment, so the settings code receives
 * its services from outside instead of looking each one up itself.
 */
#include "screens/settings/settings_environment.h"

#include "platform/known_folders.h"
#include "services/connection/socket_service.h"
#include "services/language/app_language.h"
#include "services/trust/e2ee_settings_service.h"

namespace quelto {

SettingsEnvironment SettingsEnvironment::standard()
{
    return SettingsEnvironment{SocketService::instance(), E2eeSettingsService::instance(),
                               AppLanguageService::instance(), SystemKnownFolders::instance()};
}

}  // namespace quelto
