#pragma once

// The application on one device against a server: its own services, the local store in the
// device's folder, and a window with the root screen whose first page is the splash screen. The
// sign-in leads to the real conversation list over these services.
#include <QMainWindow>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include "base/clock.h"
#include "platform/known_folders.h"
#include "platform/preferences_store.h"
#include "platform/secret_store.h"
#include "screens/auth/sign_in_connection.h"
#include "services/language/app_language.h"
#include "services/notify/app_visibility.h"
#include "services/trust/e2ee_settings_service.h"
#include "services/notify/notification_service.h"
#include "services/connection/socket_local_store.h"
#include "services/connection/socket_service.h"
#include "services/storage/storage_service.h"
#include "services/trust/velmora_trust_service.h"
#include "services/connection/web_socket_transport.h"
#include "services/notify/window_channel.h"
#include "support/fake_toast_backend.h"
#include "support/wait_until.h"
#include "ui/navigator.h"
#include "ui/velmora_chat_app.h"

namespace quelto::test {

// What outlives a restart of the application: the folders (preferences, boxes) and the protected store.
struct Device {
    QTemporaryDir folder;
    InMemorySecretStore secrets;
    CredentialStorageService credentials{secrets};

    QString preferencesPath() const { return folder.filePath(QStringLiteral("preferences.json")); }
};

// Only one run at a time opens its device's local store (the store is process-wide); `openStore`
// false leaves it closed.
struct AppRun {
    AppRun(Device &device, const QString &serverUrl, bool openStore = true, QSize size = QSize(1280, 720));
    ~AppRun();

    template <class Page>
    Page *waitForPage(int timeoutMs = kLiveWaitMs)
    {
        Page *page = nullptr;
        waitUntil(
            [&] {
                page = qobject_cast<Page *>(root->navigator()->top());
                return page != nullptr;
            },
            timeoutMs);
        return page;
    }

    FixedKnownFolders folders;
    PreferencesStore preferences;
    AppLanguageService language;
    WebSocketTransport transport;
    E2eeSettingsService settings;
    InMemorySocketLocalStore localStore;
    WindowChannel windowChannel;
    AppVisibility visibility{windowChannel};
    FakeToastBackend toasts;
    NotificationService notifications{toasts, visibility, SystemClock::instance()};
    SocketService service;
    SocketSignInConnection connection;
    VelmoraTrustService trust;
    QMainWindow window;
    VelmoraChatApp *root = nullptr;
    QStringList pagesShown;
    bool storeOpen = false;
};

}  // namespace quelto::test
