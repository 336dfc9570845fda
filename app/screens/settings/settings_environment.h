#pragma once

#include "config/support_config.h"

namespace quelto {

class AppLanguageService;
class E2eeSettingsService;
class KnownFolders;
class SocketService;

// The services of the settings page. The appearance choices and the stored avatar are in
// StorageService, whose operations are static: it must be open (its own setup names the
// preferences and folders tests use).
struct SettingsEnvironment {
    SocketService &socket;
    E2eeSettingsService &e2ee;
    AppLanguageService &language;
    // documents() holds the chat background's folder.
    const KnownFolders &folders;
    // The support card's addresses; a test puts its own.
    SupportWallets wallets = SupportWallets::builtIn();

    // Over the process-wide services and the system folders.
    static SettingsEnvironment standard();
};

}  // namespace quelto
