// The freedesktop toast backend against a stand-in notification service on the test's private
// session bus (a second connection, a unique name per test).
#include "base/errors.h"
#include "platform/freedesktop_toast_backend.h"
#include "support/socket_service_harness.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

using namespace quelto;
using namespace quelto::test;

namespace {

// Runs the toast backend against a QObject exported on a second connection to the same session
// bus, so calls and signals really cross the bus. Toasts shown by a test arrive in the server's
// Notify slot, which keeps each call as one of these records together with the id it answered.
// Signals sent by the server travel back the other way and end, through the activation handler, in
// the fixture's list of clicks. The server has to be registered before the backend is initialised,
// and signals are seen once the event loop runs, hence the waits. The last two tests do without
// the fixture, because their service is absent or appears late.
struct Notified {
    QString appName;
    uint replacesId = 0;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = 0;
    uint id = 0;
};

// Answers like a notification daemon and records every call.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // The copy refers to the same underlying bus connection, so signals leave from the connection
    // that owns the service name.
    explicit FakeNotificationServer(QDBusConnection connection) : m_connection(std::move(connection)) {}

    // Answered as it stands when asked; a test that wants another capability has to add it before
    // initialize().
    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};
    QList<Notified> notified;
    QList<uint> closed;

    // The id is not checked against the recorded calls, so a test can also click a notification
    // that was never shown.
    void invokeAction(uint id, const QString &action)
    {
        QDBusMessage signal = QDBusMessage::createSignal(FreedesktopToastBackend::objectPath,
                                                         FreedesktopToastBackend::interfaceName, "ActionInvoked");
        signal << id << action;
        m_connection.send(signal);
    }
    void closeFromServer(uint id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(FreedesktopToastBackend::objectPath,
                                                         FreedesktopToastBackend::interfaceName, "NotificationClosed");
        // Both arguments have to be unsigned, as the signal carries two uint32 values; a plain 2
        // would go out as a signed integer.
        signal << id << 2u;
        m_connection.send(signal);
    }

public Q_SLOTS:
    // ExportAllSlots publishes these slots under their C++ names, so renaming one or changing a
    // parameter type changes the D-Bus method the backend calls.
    QStringList GetCapabilities() { return capabilities; }
    // The unnamed string is unused here but has to keep its place: D-Bus matches the call by the
    // types of its arguments in order.
    uint Notify(const QString &appName, uint replacesId, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int expireTimeout)
    {
        // A replacement keeps its id and does not advance the counter: two new toasts get 41 and
        // 42, one that replaces 41 gets 41 again, and the next new one gets 43.
        const uint id = replacesId != 0 ? replacesId : m_next++;
        notified.append({appName, replacesId, summary, body, actions, hints, expireTimeout, id});
        return id;
    }
    // Sends no NotificationClosed signal back, so the backend cannot count on one to learn that
    // its toasts are gone.
    void CloseNotification(uint id) { closed.append(id); }

private:
    QDBusConnection m_connection;
    // Has to start above 0, because Notify takes 0 to mean that nothing is replaced.
    uint m_next = 41;
};

// The process id keeps parallel runs apart and the counter the tests of one run. The letters are
// needed because an element of a bus name may not begin with a digit: process 1234 gets "p1234.n1"
// first.
QString uniqueServiceName()
{
    static int counter = 0;
    return QStringLiteral("org.quelto.test.Notifications.p%1.n%2").arg(QCoreApplication::applicationPid()).arg(++counter);
}

class FreedesktopToasts : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip here leaves out the test body but not TearDown(), which therefore has to cope
        // with a null serverConnection.
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus";
        serverConnection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, serviceName + QStringLiteral(".server")));
        ASSERT_TRUE(serverConnection->isConnected());
        server = std::make_unique<FakeNotificationServer>(*serverConnection);
        // The object is exported before the name is taken, so nobody can find the service by name
        // and miss the object.
        ASSERT_TRUE(serverConnection->registerObject(FreedesktopToastBackend::objectPath, server.get(),
                                                     QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(serverConnection->registerService(serviceName));
        backend = std::make_unique<FreedesktopToastBackend>(QDBusConnection::sessionBus(), serviceName);
    }
    void TearDown() override
    {
        // The backend goes first, while the service it talks to is still on the bus.
        backend.reset();
        if (serverConnection) {
            serverConnection->unregisterService(serviceName);
            serverConnection->unregisterObject(FreedesktopToastBackend::objectPath);
            // Drops Qt's own reference under the name given in SetUp(); the connection closes when
            // the copies held by the fixture and the server are gone too.
            QDBusConnection::disconnectFromBus(serviceName + QStringLiteral(".server"));
        }
    }

    // Kept out of SetUp() so that a test can change the server's capabilities first.
    void initialize()
    {
        ToastIdentity identity{"QUELTO", "Velmor.VelmoraChat.Desktop", "{guid}"};
        ToastBackend::ActivationHandler handler = [this](const QString &payload) { clicks.append(payload); };
        runTask(backend->initialize(std::move(identity), std::move(handler)));
    }
    void show(const Toast &toast) { runTask(backend->show(toast)); }

    QString serviceName = uniqueServiceName();
    std::unique_ptr<QDBusConnection> serverConnection;
    std::unique_ptr<FakeNotificationServer> server;
    std::unique_ptr<FreedesktopToastBackend> backend;
    QStringList clicks;
};

}  // namespace

// The message toast has to name a sound and leave the timeout at -1; the call toast, with its two
// trailing flags set, has to suppress the sound and carry a positive timeout.
TEST_F(FreedesktopToasts, ShowsATitleBodyAndClickActionWithTheSound)
{
    initialize();
    show(Toast{123456, "Anna", "привет <b>", "message:Anna", "ms-winsoundevent:Notification.IM"});
    ASSERT_EQ(server->notified.size(), 1);
    const Notified &n = server->notified.first();
    EXPECT_EQ(n.appName, "QUELTO");
    EXPECT_EQ(n.replacesId, 0u);
    EXPECT_EQ(n.summary, "Anna");
    EXPECT_EQ(n.body, "привет <b>");  // this service shows bodies as plain text
    EXPECT_TRUE(n.actions.contains("default"));
    EXPECT_EQ(n.hints.value("sound-name").toString(), "message-new-instant");
    EXPECT_FALSE(n.hints.contains("suppress-sound"));
    EXPECT_EQ(n.expireTimeout, -1);

    Toast call{654321, "erin", "Входящий аудиозвонок — открыть VELMORA", "call:c1",
               "ms-winsoundevent:Notification.Default", true, true};
    show(call);
    ASSERT_EQ(server->notified.size(), 2);
    EXPECT_TRUE(server->notified.last().hints.value("suppress-sound").toBool());
    EXPECT_FALSE(server->notified.last().hints.contains("sound-name"));
    EXPECT_GT(server->notified.last().expireTimeout, 0);
}

TEST_F(FreedesktopToasts, PeerTextIsEscapedWhereTheServiceReadsMarkup)
{
    // Added before initialize(), so the service offers markup from the first question on.
    server->capabilities.append("body-markup");
    initialize();
    show(Toast{1, "<i>Anna</i>", "<a href=\"file:///etc\">x</a> & <img src=y>", "message:Anna",
               "ms-winsoundevent:Notification.IM"});
    ASSERT_EQ(server->notified.size(), 1);
    EXPECT_EQ(server->notified.first().body, "&lt;a href=&quot;file:///etc&quot;&gt;x&lt;/a&gt; &amp; &lt;img src=y&gt;");
    EXPECT_EQ(server->notified.first().summary, "<i>Anna</i>");  // the summary is never markup
}

TEST_F(FreedesktopToasts, ANewToastWithTheSameIdReplacesTheShownOne)
{
    initialize();
    show(Toast{100, "Anna", "1", "message:Anna", {}});
    show(Toast{200, "Bob", "1", "message:Bob", {}});
    show(Toast{100, "Anna", "2", "message:Anna", {}});
    ASSERT_EQ(server->notified.size(), 3);
    // The third request has to name the id the service answered to the first one, 41, and not the
    // toast's own id, 100.
    EXPECT_EQ(server->notified.at(2).replacesId, server->notified.at(0).id);
    EXPECT_NE(server->notified.at(1).id, server->notified.at(0).id);

    // Once the service has closed it, the next toast with that id is a new one.
    // Signals of one sender arrive in order: once the click on Bob's toast that follows the close
    // is back, the close has been handled.
    server->closeFromServer(server->notified.at(0).id);
    server->invokeAction(server->notified.at(1).id, "default");
    // Comparing the whole list also shows that the close itself was not reported as a click.
    ASSERT_TRUE(waitUntil([&] { return clicks == QStringList{"message:Bob"}; }));
    show(Toast{100, "Anna", "3", "message:Anna", {}});
    EXPECT_EQ(server->notified.last().replacesId, 0u);
}

TEST_F(FreedesktopToasts, AClickOnTheDefaultActionHandsBackThePayload)
{
    initialize();
    show(Toast{100, "Anna", "1", "message:Anna", {}});
    show(Toast{900001, "Группа · Bob", "1", "group:g1", {}});
    server->invokeAction(server->notified.at(1).id, "default");
    ASSERT_TRUE(waitUntil([&] { return clicks.size() == 1; }));
    EXPECT_EQ(clicks, QStringList{"group:g1"});

    // Other actions and notifications of other programs are ignored.
    server->invokeAction(server->notified.at(0).id, "snooze");
    // The server has handed out 41 and 42 in this test, so 9999 belongs to no toast of this
    // backend.
    server->invokeAction(9999, "default");
    // There is no event to wait for when nothing should happen, so the loop runs for a while to
    // let a wrong click arrive.
    spinFor(100);
    EXPECT_EQ(clicks.size(), 1);
}

TEST_F(FreedesktopToasts, CancelAllClosesEveryShownToast)
{
    initialize();
    show(Toast{1, "a", "1", "message:a", {}});
    show(Toast{2, "b", "1", "message:b", {}});
    runTask(backend->cancelAll());
    // The close calls may reach the server after the task has finished, so their number is waited
    // for.
    ASSERT_TRUE(waitUntil([&] { return server->closed.size() == 2; }));
    // Nothing left to close the second time.
    runTask(backend->cancelAll());
    spinFor(50);
    EXPECT_EQ(server->closed.size(), 2);
}

TEST(FreedesktopToastsWithoutService, InitialisationFailsWhenNobodyShowsNotifications)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    // Nobody registers this name, so the bus itself works and just the service is missing.
    FreedesktopToastBackend backend(QDBusConnection::sessionBus(), uniqueServiceName() + QStringLiteral(".absent"));
    ToastIdentity identity{"QUELTO", "id", "{guid}"};
    ToastBackend::ActivationHandler handler = [](const QString &) {};
    EXPECT_THROW(runTask(backend.initialize(std::move(identity), std::move(handler))), std::runtime_error);
}

TEST(FreedesktopToastsOnTheSessionBus, TheBusOpensAtTheFirstUseAndAnEarlierWatchSeesTheServiceAppear)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    // Built as the application builds it, and watched before anything was asked of it.
    const QString name = uniqueServiceName() + QStringLiteral(".later");
    FreedesktopToastBackend backend(name);
    int appeared = 0;
    // Registered before the first initialize(), so the watch has to be remembered until the bus is
    // in use.
    backend.watchAvailability([&] { ++appeared; });
    ToastIdentity identity{"QUELTO", "id", "{guid}"};
    // The identity is passed without a move because the second attempt below needs it again.
    EXPECT_THROW(runTask(backend.initialize(identity, [](const QString &) {})), std::runtime_error);

    // The service appears after the failed attempt: the watch, started with the bus, sees it.
    QDBusConnection serverConnection =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, name + QStringLiteral(".server"));
    ASSERT_TRUE(serverConnection.isConnected());
    FakeNotificationServer server(serverConnection);
    ASSERT_TRUE(serverConnection.registerObject(FreedesktopToastBackend::objectPath, &server,
                                                QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serverConnection.registerService(name));
    // At least one call is asked for, not exactly one.
    EXPECT_TRUE(waitUntil([&] { return appeared > 0; }));

    // The same backend object has to recover: its earlier failure must not stick.
    runTask(backend.initialize(identity, [](const QString &) {}));
    runTask(backend.show(Toast{7, "Anna", "hi", "message:Anna", ""}));
    ASSERT_EQ(server.notified.size(), 1);
    EXPECT_EQ(server.notified.first().summary, "Anna");
    serverConnection.unregisterService(name);
    serverConnection.unregisterObject(FreedesktopToastBackend::objectPath);
    QDBusConnection::disconnectFromBus(name + QStringLiteral(".server"));
}

#include "freedesktop_toast_backend_test.moc"
