// One start of a program, run by the start-up bench as a process of its own, so that what a start
// costs (loading the libraries, the application object, the first paint) is inside what it measures.
// As soon as the wanted widget has been painted once, it prints "painted <resident bytes>" on its
// standard output and ends without tearing anything down.
//
//   start_up_probe app <support folder> <user> [empty]
//                                                the messenger's start: the local store, the
//                                                interface language, then the conversation list of
//                                                the signed-in user; done when a row is painted
//                                                (with "empty": when the list without rows is)
//   start_up_probe reference <box file>         a Qt Widgets window that reads the file's bytes
//                                                and shows their count; done when it is painted
//   start_up_probe hello                        a Qt Widgets window that says hello
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <functional>
#include <unistd.h>

#include "platform/known_folders.h"
#include "screens/auth/sign_in_environment.h"
#include "screens/chat_list/chat_list_pane.h"
#include "screens/chat_list/chat_list_screen.h"
#include "screens/chat_list/chat_list_tile.h"
#include "services/connection/socket_service.h"
#include "services/language/app_language.h"
#include "services/storage/storage_service.h"

using namespace quelto;

namespace {

long residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * sysconf(_SC_PAGESIZE) : 0;
}

// Reports the first paint of a widget that `wanted` accepts, once that paint is done.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(std::function<bool(QObject *)> wanted) : m_wanted(std::move(wanted)) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_reported && event->type() == QEvent::Paint && m_wanted(watched)) {
            m_reported = true;
            // After the paint event and the flush of the window that the same turn does.
            QTimer::singleShot(0, [] {
                std::printf("painted %ld\n", residentBytes());
                std::fflush(stdout);
                _exit(0);
            });
        }
        return false;
    }

private:
    std::function<bool(QObject *)> m_wanted;
    bool m_reported = false;
};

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
    QWidget *target = nullptr;
    const bool empty = argc > 4 && QByteArray(argv[4]) == "empty";
    FirstPaint watch([&](QObject *watched) {
        if (mode == "app")
            return empty ? qobject_cast<ChatListPane *>(watched) != nullptr
                         : qobject_cast<ChatListTile *>(watched) != nullptr;
        return watched == target;
    });
    application.installEventFilter(&watch);

    QWidget window;
    if (mode == "app") {
        if (argc < 4)
            return 2;
        QTimer::singleShot(0, [folder = QString::fromLocal8Bit(argv[2]), user = QString::fromLocal8Bit(argv[3])] {
            [[maybe_unused]] QCoro::Task<void> starting = startMessenger(folder, user);
        });
    } else {
        auto *layout = new QVBoxLayout(&window);
        auto *label = new QLabel(&window);
        layout->addWidget(label);
        target = label;
        if (mode == "reference") {
            if (argc < 3)
                return 2;
            QFile file(QString::fromLocal8Bit(argv[2]));
            if (!file.open(QIODevice::ReadOnly))
                return 1;
            const QByteArray bytes = file.readAll();
            label->setText(QStringLiteral("%1 bytes").arg(bytes.size()));
        } else {
            label->setText(QStringLiteral("Hello"));
        }
        window.resize(1200, 800);
        window.show();
    }
    return QApplication::exec();
}
