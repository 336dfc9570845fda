// One start of the messenger, run by the start-up bench as a process of its own, so that what a
// start costs (loading the libraries, the application object, the first paint) is inside what it
// measures: the local store, the interface language, then the conversation list of the signed-in
// user. As soon as a row of the list has been painted once (with "empty": the list without rows),
// it prints "painted <resident bytes>" on its standard output and ends without tearing anything
// down. The reference side is start_up_window.
//
//   start_up_probe app <support folder> <user> [empty]
#include <QApplication>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "platform/known_folders.h"
#include "screens/auth/sign_in_environment.h"
#include "screens/chat_list/chat_list_pane.h"
#include "screens/chat_list/chat_list_screen.h"
#include "screens/chat_list/chat_list_tile.h"
#include "services/connection/socket_service.h"
#include "services/language/app_language.h"
#include "services/storage/storage_service.h"
#include "support/first_paint.h"

using namespace quelto;

namespace {

QCoro::Task<void> startMessenger(QString folder, QString user)
{
    static FixedKnownFolders known;
    known.setApplicationSupport(folder);
    known.setDocuments(folder + QStringLiteral("/documents"));
    StorageService::Setup setup;
    setup.folders = &known;
    co_await StorageService::init(setup);
    co_await AppLanguageService::instance().initialize();
    // What the splash screen does when the server accepts the saved sign-in.
    SocketService::instance().setCurrentUser(user);
    auto *screen = ChatListScreen::standard(SignInEnvironment::standard());
    screen->resize(1200, 800);
    screen->show();
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const QByteArray mode = argv[1];
    QApplication application(argc, argv);
    const bool empty = argc > 4 && QByteArray(argv[4]) == "empty";
    if (mode != "app" || argc < 4)
        return 2;
    bench::FirstPaint watch([&](QObject *watched) {
        return empty ? qobject_cast<ChatListPane *>(watched) != nullptr
                     : qobject_cast<ChatListTile *>(watched) != nullptr;
    });
    application.installEventFilter(&watch);
    QTimer::singleShot(0, [folder = QString::fromLocal8Bit(argv[2]), user = QString::fromLocal8Bit(argv[3])] {
        [[maybe_unused]] QCoro::Task<void> starting = startMessenger(folder, user);
    });
    return QApplication::exec();
}
