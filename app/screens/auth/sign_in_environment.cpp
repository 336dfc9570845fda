/*
 * Binds the sign-in pages to the process-wide services.
 */
#include "screens/auth/sign_in_environment.h"

#include "config/server_config.h"
#include "platform/preferences_store.h"
#include "screens/auth/sign_in_connection.h"
#include "services/language/app_language.h"
#include "services/storage/storage_service.h"

namespace quelto {

SignInEnvironment SignInEnvironment::standard()
{
    // The address is worked out when the lambda is called, so a throw there reaches its caller and
    // not standard().
    return SignInEnvironment{SignInConnection::instance(), PreferencesStore::instance(),
                             CredentialStorageService::instance(), AppLanguageService::instance(),
                             [] { return ServerConfig::websocketUri().toString(); }};
}

}  // namespace quelto
