// One instance per user: two runs of a small program that starts the way the host does, with its
// own runtime folder.

#include "support/wait_until.h"

#include <functional>

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

using namespace quelto::test;

namespace {

// One run of the probe, with what it printed.
class Probe {
public:
    explicit Probe(const QString &runtimeFolder)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(QUELTO_INSTANCE_PROBE), {QStringLiteral("quelto-probe")});
    }
    ~Probe()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QStringList lines()
    {
        output += process.readAllStandardOutput();
        return QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    bool says(const QString &prefix)
    {
        return waitUntil([&] {
            const QStringList all = lines();
            return !all.isEmpty() && all.first().startsWith(prefix);
        });
    }
    int restores() { return static_cast<int>(lines().count(QStringLiteral("restore"))); }
    bool finished() { return waitUntil([&] { return process.state() == QProcess::NotRunning; }); }
    QString socketPath() { return lines().value(0).section(QLatin1Char(' '), 1); }

    QProcess process;
    QByteArray output;
};

class SingleInstance : public testing::Test {
protected:
    SingleInstance() { QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); }

    std::unique_ptr<Probe> start() { return std::make_unique<Probe>(runtime.path()); }

    // A second start: ends with 0, having said "second".
    void handOverOnce()
    {
        auto second = start();
        ASSERT_TRUE(second->says("second"));
        ASSERT_TRUE(second->finished());
        EXPECT_EQ(second->process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second->process.exitCode(), 0);
    }

    QTemporaryDir runtime;
};

}  // namespace

TEST_F(SingleInstance, ASecondStartHandsOverToTheFirstAndEnds)
{
    auto first = start();
    ASSERT_TRUE(first->says("first"));
    // The socket is the user's alone, in the user's own folder.
    const QFileInfo socket(first->socketPath());
    EXPECT_EQ(socket.absolutePath(), QFileInfo(runtime.path()).absoluteFilePath());
    EXPECT_EQ(socket.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());

    for (int handOvers = 1; handOvers <= 2; ++handOvers) {
        handOverOnce();
        EXPECT_TRUE(waitUntil([&] { return first->restores() == handOvers; }));
    }
    spinFor(200);
    EXPECT_EQ(first->restores(), 2) << "one restore for each second start";
}

TEST_F(SingleInstance, OnceTheFirstHasEndedANewStartBecomesTheFirst)
{
    struct Ending {
        const char *name;
        std::function<void(Probe &)> end;
    };
    // A killed first leaves its socket file behind; the next first removes it while holding the
    // lock.
    const Ending endings[] = {
        {"ended normally", [](Probe &p) { p.process.closeWriteChannel(); }},
        {"killed", [](Probe &p) { p.process.kill(); }},
    };
    for (const Ending &ending : endings) {
        SCOPED_TRACE(ending.name);
        auto first = start();
        ASSERT_TRUE(first->says("first"));
        ending.end(*first);
        ASSERT_TRUE(first->finished());

        auto next = start();
        ASSERT_TRUE(next->says("first"));
        handOverOnce();
        EXPECT_TRUE(waitUntil([&] { return next->restores() == 1; }));
        next->process.closeWriteChannel();
        ASSERT_TRUE(next->finished());
    }
}

TEST_F(SingleInstance, AnythingButTheExactRequestChangesNothing)
{
    auto first = start();
    ASSERT_TRUE(first->says("first"));
    const QByteArray payloads[] = {
        "",
        "restor",
        "RESTORE",
        "restore\n",
        " restore",
        "restorerestore",
        QByteArray("restore\0", 8),
        QByteArray(16, 'r'),
        "restore" + QByteArray(1 << 20, 'x'),
        QByteArray(1 << 20, '\xff'),
    };
    for (const QByteArray &payload : payloads) {
        SCOPED_TRACE(payload.left(20).toStdString());
        QLocalSocket socket;
        socket.connectToServer(first->socketPath());
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write(payload);
        // The server drops a long payload after its first bytes; either way the peer ends.
        waitUntil([&] { return socket.bytesToWrite() == 0 || socket.state() != QLocalSocket::ConnectedState; }, 5000);
        socket.disconnectFromServer();
    }
    spinFor(300);
    EXPECT_EQ(first->restores(), 0);

    // The first still listens and acts on a real hand-over.
    handOverOnce();
    EXPECT_TRUE(waitUntil([&] { return first->restores() == 1; }));
}
