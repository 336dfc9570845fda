/*
 * Builds and takes down one run of the application: the services are wired together, the local
 * store is opened on request, and the window gets a root whose splash screen leads to the
 * conversation list. Pages use the services, so they must go first at the end.
 */
#include "support/app_run.h"

#include <QCoreApplication>

#include "screens/auth/sign_in_environment.h"
#include "screens/chat_list/chat_list_screen.h"
#include "screens/splash/splash_screen.h"
#include "support/socket_service_harness.h"

namespace quelto::test {

AppRun::AppRun(Device &device, const QString &serverUrl, bool openStore, QSize size)
    : folders(device.folder.path()),
      preferences(device.preferencesPath()),
      language(preferences, TextTable::fromFile(TextTable::kResourcePath), [] { return QStringLiteral("ru"); }),
      settings(preferences),
      service(SocketService::Dependencies{transport, settings, localStore, SystemClock::instance(), SocketService::Timings{},
                                          &visibility, &notifications}),
      connection(service),
      trust(preferences, service)
{
    if (openStore) {
        StorageService::Setup setup{&folders, &preferences,
                                    [](QVariantMap message) -> QCoro::Task<QVariantMap> { co_return message; }};
        runTask(StorageService::init(setup));
        // Remembered so that the destructor resets the process-wide store only if this run opened
        // it.
        storeOpen = true;
    }
    SignInEnvironment environment{connection, preferences, device.credentials, language,
                                  [serverUrl] { return serverUrl; }};
    // Must be set before the root is created, because the page factory there keeps a copy of the
    // environment.
    environment.signedInPage = [this](const SignInEnvironment &signIn) -> QWidget * {
        return new ChatListScreen(ChatListEnvironment{signIn, service, trust, notifications});
    };
    window.resize(size);
    root = new VelmoraChatApp(language, [environment] { return new SplashScreen(environment); });
    window.setCentralWidget(root);
    QObject::connect(root->navigator(), &Navigator::currentPageChanged, &window, [this](QWidget *page) {
        if (page)
            pagesShown.append(QString::fromLatin1(page->metaObject()->className()));
    });
    window.show();
}

AppRun::~AppRun()
{
    // The root is deleted by hand, and deletions its pages postponed are carried out at once,
    // while the services and the store they may use still exist.
    window.close();
    delete root;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (storeOpen)
        StorageService::resetForTests();
}

}  // namespace quelto::test
