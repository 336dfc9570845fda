// A keyring that cannot be read (locked, refused by the bus, no service at all) is never taken for
// an empty one: reads fail, and the encryption keys are not made again over an identity that
// may well be there. Each case runs this program again in a session bus of its own, so that
// locking or refusing never touches the keyring the other tests share.
#include "platform/keychain_secret_store.h"

#include "services/crypto/signal_secure_store.h"
#include "support/await_task.h"
#include "support/error_kind.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

using quelto::ErrorKind;
using quelto::KeychainSecretStore;
using quelto::QueltoError;
using quelto::SecretStore;

namespace {

// Checks that a keyring which cannot be read leads to errors and not to new keys. The first test
// starts this program once for each of three cases, with this variable naming the case, and judges
// the child by its exit code and its output. The second test is what the child runs: it brings the
// keyring into the state wanted, then reads directly and through the identity store, with a
// counting store in between. Each of the two skips itself in the other's role, told apart by
// whether the variable is set.
constexpr const char *kCaseVariable = "QUELTO_TEST_KEYRING_CASE";

// Forwards to the keychain and counts the writes: a write is what making new keys would take.
class CountingStore final : public SecretStore {
public:
    // Keeps a reference, so the inner store has to outlive this one.
    explicit CountingStore(SecretStore &inner) : m_inner(inner) {}
    QCoro::Task<std::optional<QString>> read(QString key) override { co_return co_await m_inner.read(std::move(key)); }
    QCoro::Task<void> write(QString key, QString value) override
    {
        // Counted before the write is tried, so an attempt that the keyring refuses counts as
        // well.
        ++writes;
        co_await m_inner.write(std::move(key), std::move(value));
    }
    QCoro::Task<void> remove(QString key) override { co_await m_inner.remove(std::move(key)); }
    int writes = 0;

private:
    SecretStore &m_inner;
};

// Runs the task and gives the kind of its QueltoError, or nullopt if it finished; its result is
// dropped and other exceptions pass through. The task enters the lambda as a parameter, not a
// capture, so that it lives in the coroutine's own frame.
template <typename T>
std::optional<ErrorKind> failureOf(QCoro::Task<T> task)
{
    return quelto::test::runTask([](QCoro::Task<T> task) -> QCoro::Task<std::optional<ErrorKind>> {
        try {
            co_await std::move(task);
        } catch (const QueltoError &error) {
            co_return error.kind();
        }
        co_return std::nullopt;
    }(std::move(task)));
}

// Locks the keyring's default collection, as the desktop does when the session locks.
bool lockDefaultCollection()
{
    // Takes two calls: Lock wants object paths, so the alias "default" is first resolved to the
    // path of the collection behind it.
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage alias = QDBusMessage::createMethodCall("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                        "org.freedesktop.Secret.Service", "ReadAlias");
    alias << QStringLiteral("default");
    const QDBusMessage aliasReply = bus.call(alias);
    if (aliasReply.type() != QDBusMessage::ReplyMessage)
        return false;
    const QDBusObjectPath collection = aliasReply.arguments().value(0).value<QDBusObjectPath>();
    QDBusMessage lock = QDBusMessage::createMethodCall("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                       "org.freedesktop.Secret.Service", "Lock");
    // The argument has to be an array of object paths, even for a single collection.
    lock << QVariant::fromValue(QList<QDBusObjectPath>{collection});
    // Tells that the service answered the call; the reads that follow in the test show the effect.
    return bus.call(lock).type() == QDBusMessage::ReplyMessage;
}

// A session bus configuration without any service to start on demand; `denySecrets` also
// refuses every message to the Secret Service.
QString writeBusConfig(const QTemporaryDir &dir, bool denySecrets)
{
    const QString path = dir.filePath("bus.conf");
    QFile file(path);
    // An empty path tells the caller that no configuration was written.
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // The bus applies the last rule that matches, so the deny rule is put in after the rules that
    // allow everything.
    file.write(QStringLiteral(
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                   "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/>%2</policy></busconfig>\n")
                   .arg(dir.path(), denySecrets ? QStringLiteral("<deny send_destination=\"org.freedesktop.secrets\"/>")
                                                : QString())
                   .toUtf8());
    // The file is flushed and closed as the function returns, before the caller can start a bus
    // with it.
    return path;
}

}  // namespace

TEST(KeychainUnreadable, ALockedRefusedOrMissingKeyringFailsReadsAndMakesNoKeys)
{
    // Keeps a child from starting children of its own.
    if (qEnvironmentVariableIsSet(kCaseVariable))
        GTEST_SKIP() << "the child run";
    const QString withKeyring = QDir(QStringLiteral(QUELTO_TEST_SOURCE_DIR)).filePath("../scripts/with-keyring");
    for (const char *name : {"locked", "denied", "absent"}) {
        SCOPED_TRACE(name);
        const QString which = QString::fromLatin1(name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("INSIDE_QUELTO_KEYRING");
        // The child must not inherit the address of the bus the other tests share.
        environment.remove("DBUS_SESSION_BUS_ADDRESS");
        environment.insert(kCaseVariable, which);
        environment.insert("XDG_DATA_HOME", dir.filePath("data"));  // a keyring file of its own
        QDir().mkpath(dir.filePath("data"));
        const QString self = QCoreApplication::applicationFilePath();
        const QString filter = QStringLiteral("--gtest_filter=KeychainInOwnSession.*");
        QProcess child;
        child.setProcessEnvironment(environment);
        // One stream for both, so that a failure message shows the child's errors in place.
        child.setProcessChannelMode(QProcess::MergedChannels);
        // This case needs a keyring that works until the child locks it; the other two run on a
        // bus that starts no services by itself.
        if (which == "locked") {
            child.start(withKeyring, {self, filter});
        } else {
            const QString config = writeBusConfig(dir, which == "denied");
            ASSERT_FALSE(config.isEmpty());
            // For "denied" a daemon really runs, so that the bus's refusal and not a missing
            // service is what fails; the pause gives it time to come up. For "absent" nothing is
            // started.
            const QString daemon = which == "denied" ? QStringLiteral("printf '\\n' | gnome-keyring-daemon --unlock "
                                                                       "--components=secrets >/dev/null; sleep 0.5; ")
                                                     : QString();
            // The shell receives the program as $0 and the filter as $1, and exec replaces the
            // shell, so the exit code is the test program's own.
            child.start("dbus-run-session", {"--config-file", config, "--", "sh", "-c", daemon + "exec \"$0\" \"$1\"", self, filter});
        }
        ASSERT_TRUE(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // A skipped test also ends with exit code 0, so the output has to show that one test
        // really passed.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    }
}

TEST(KeychainInOwnSession, ReadsFailAndNoIdentityIsMade)
{
    const QString which = qEnvironmentVariable(kCaseVariable);
    if (which.isEmpty())
        GTEST_SKIP() << "run by KeychainUnreadable in a session bus of its own";
    const QString service =
        QStringLiteral("quelto-test-%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QChar(u'0'));
    KeychainSecretStore keychain(service);
    if (which == "locked") {
        // The value is stored and read back before locking, which shows that the failures below
        // come from the lock and not from a keyring that never worked.
        quelto::test::runTask(keychain.write("present", "value"));
        ASSERT_EQ(quelto::test::runTask(keychain.read("present")), QString("value"));
        ASSERT_TRUE(lockDefaultCollection());
    }
    EXPECT_EQ(failureOf(keychain.read("present")), ErrorKind::secretStore);
    // Answering nullopt here would look like an empty keyring, the very answer that would let new
    // keys be made.
    EXPECT_EQ(failureOf(keychain.read("never-stored")), ErrorKind::secretStore);

    CountingStore counting(keychain);
    const auto store = quelto::SignalSecureStore::create(QStringLiteral("anna"), counting);
    // The error has to come through the identity store with its kind intact, not be turned into a
    // first-time set-up.
    EXPECT_EQ(failureOf(store->ensureIdentity()), ErrorKind::secretStore);
    EXPECT_EQ(counting.writes, 0);
}
