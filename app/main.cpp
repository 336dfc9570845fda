#include "app_entry.h"
#include "base/detach.h"

#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include "screens/auth/sign_in_environment.h"
#include "screens/call/call_screen.h"
#include "screens/group_call/group_call_screen.h"
#include "screens/group_call/group_call_service_engine.h"
#include "screens/splash/splash_screen.h"
#include "platform/pipeline_teardowns.h"
#include "platform/sound/sound_player.h"
#include "services/calls/call_history_service.h"
#include "services/calls/call_service.h"
#include "services/calls/group_call_service.h"
#include "services/language/app_language.h"
#include "services/pulse/pulse_service.h"
#include "services/notify/app_visibility.h"
#include "services/notify/notification_service.h"
#include "services/storage/storage_service.h"
#include "theme/application_theme.h"
#include "theme/icon_font.h"
#include "theme/velmora_palette.h"
#include "ui/call_navigation_host.h"
#include "ui/qt_sound_player.h"
#include "ui/startup_sequence.h"
#include "ui/velmora_chat_app.h"

namespace quelto {

QList<StartupStep> standardStartupSteps(QMainWindow &window)
{
    QList<StartupStep> steps;
    // The boxes must be open before any service reads or writes them (the outbox, avatars, pins).
    steps.append({QStringLiteral("storage"), QStringLiteral("Локальное хранилище / Local storage"),
                  []() -> QCoro::Task<void> { co_await StorageService::init(); }});
    steps.append({QStringLiteral("language"), QStringLiteral("Язык интерфейса / Interface language"),
                  []() -> QCoro::Task<void> { co_await AppLanguageService::instance().initialize(); }});
    // A synchronous registration of the window channel's handler.
    steps.append({QStringLiteral("visibility"), QStringLiteral("Окно / Window"), []() -> QCoro::Task<void> {
                      AppVisibility &visibility = AppVisibility::instance();
                      visibility.initialize();
                      // A hidden window may be the last of the app before the machine sleeps or
                      // shuts down: the histories' waiting writes go to the file now.
                      QObject::connect(&visibility, &AppVisibility::foregroundChanged, &visibility, [](bool foreground) {
                          if (!foreground)
                              StorageService::flushHistoryWrites();
                      });
                      co_return;
                  }});
    // Never fails: a toast service that cannot be reached is logged and tried again at the next toast.
    // The service's answer comes over the session bus; the first paint does not wait for it, and a
    // toast asked before it waits for it.
    steps.append({QStringLiteral("notifications"), QStringLiteral("Уведомления / Notifications"),
                  []() -> QCoro::Task<void> {
                      NotificationService::instance().startInitialization();
                      co_return;
                  },
                  false});
    // The call engine registers its socket handler before any screen, so it sees every frame first.
    steps.append({QStringLiteral("calls"), QStringLiteral("Звонки / Calls"), []() -> QCoro::Task<void> {
                      standardSoundPlayerFactory() = qtSoundPlayerFactory();
                      CallService::instance().initialize();
                      co_return;
                  }});
    // The two engines exclude each other: the one-to-one engine asks the group one whether it
    // runs a call and makes it leave before placing or accepting one.
    steps.append({QStringLiteral("callHooks"), QStringLiteral("Связь звонков / Call hooks"), []() -> QCoro::Task<void> {
                      CallService &calls = CallService::instance();
                      calls.isOtherCallActive = [] { return !GroupCallService::instance().isIdle(); };
                      calls.endOtherCall = []() -> QCoro::Task<void> { co_await GroupCallService::instance().leave(); };
                      co_return;
                  }});
    steps.append({QStringLiteral("groupCalls"), QStringLiteral("Групповые звонки / Group calls"), []() -> QCoro::Task<void> {
                      GroupCallService::instance().initialize();
                      co_return;
                  }});
    // Pulses follow every sign-in ("login_success" asks the server for them again).
    steps.append({QStringLiteral("pulse"), QStringLiteral("QUELTO PULSE"), []() -> QCoro::Task<void> {
                      PulseService::instance().initialize();
                      co_return;
                  }});
    steps.append({QStringLiteral("callHistory"), QStringLiteral("История звонков / Call history"),
                  []() -> QCoro::Task<void> {
                      CallHistoryService::instance().initialize();
                      co_return;
                  }});
    // Last, the root screen, its page stack inside the call host.
    steps.append({QStringLiteral("root"), QStringLiteral("Главное окно / Main window"),
                  [&window]() -> QCoro::Task<void> {
                      AppLanguageService &language = AppLanguageService::instance();
                      // The splash screen signs in by itself or leads to the sign-in screen.
                      window.setCentralWidget(new VelmoraChatApp(
                          language, [] { return new SplashScreen(SignInEnvironment::standard()); },
                          [](QWidget *pageStack) -> QWidget * {
                              return new CallNavigationHost(
                                  pageStack, {.calls = &CallService::instance(),
                                              .groupCalls = &GroupCallService::instance(),
                                              .callPage = [] { return new CallScreen(CallService::instance()); },
                                              .groupCallPage = [] {
                                                  return new GroupCallScreen(
                                                      GroupCallScreenEnvironment::standard(GroupCallServiceEngine::standard()));
                                              },
                                              .pulses = &PulseService::instance()});
                          }));
                      co_return;
                  }});
    return steps;
}

void appMain(QMainWindow &window, const QStringList &arguments)
{
    Q_UNUSED(arguments);  // the application takes nothing from the command line
    preferGStreamerMediaBackend();
    installApplicationTheme();
    // The icon font is found and loaded once, before the first screen draws an icon.
    IconFont::instance();
    // Until the root screen exists the window shows the page background, not a blank flash.
    auto *waiting = new QWidget(&window);
    waiting->setObjectName(QStringLiteral("startupPage"));
    VelmoraPalette::apply(waiting, VelmoraPalette::blueGoldTheme());
    window.setCentralWidget(waiting);
    // Media pipelines stop on threads of their own; the last ones get a bounded time to finish
    // before the process unwinds.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &window,
                     [] { waitForPipelineTeardowns(); });
    // The sequence runs inside the event loop, so a failure can end it with a status.
    QTimer::singleShot(0, &window, [&window] {
        QPointer<QMainWindow> guard(&window);
        detach(startApplication(standardStartupSteps(window),
                                [guard](const StartupFailure &failure) { showStartupFailure(guard, failure); }));
    });
}

}  // namespace quelto
