#include "support/devserver_fixture.h"

#include "core/server.h"
#include "features/media_store.h"
#include "support/wait_until.h"

#include <stdexcept>

#include <sys/resource.h>

namespace quelto::test {

InProcessDevServer::InProcessDevServer() : m_server(std::make_unique<devserver::Server>())
{
    // Tests read which ranges were asked for; the server keeps no such log of its own.
    m_server->state<devserver::MediaStore>().keepDownloadRanges = true;
    if (!m_server->listen(0))
        throw std::runtime_error("in-process devserver could not listen");
}

// Defined here, where devserver::Server is a complete type, as the unique_ptr needs that to delete
// it.
InProcessDevServer::~InProcessDevServer() = default;

QString InProcessDevServer::url() const
{
    return m_server->url();
}

quint16 InProcessDevServer::port() const
{
    return m_server->port();
}

DevServerProcess::DevServerProcess(const QStringList &extraArguments, int descriptorLimit)
{
    // Keeps error output out of readLine(), which must find the port announcement first.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    if (descriptorLimit > 0) {
        // Runs in the child before the program is executed, so the limit does not touch the test
        // process; it has to be set before start().
        m_process.setChildProcessModifier([descriptorLimit] {
            const rlimit limit{rlim_t(descriptorLimit), rlim_t(descriptorLimit)};
            setrlimit(RLIMIT_NOFILE, &limit);
        });
    }
    m_process.start(QStringLiteral(QUELTO_DEVSERVER_PATH),
                    QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--hash-iterations"),
                                QStringLiteral("1000")}
                        + extraArguments);
    if (!m_process.waitForStarted(10000))
        return;
    // Also ends when the program exits, so a failed start does not use up the 20 seconds.
    waitUntil([this] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; }, 20000);
    const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
    const QString prefix = QStringLiteral("listening on ");
    // "listening on 41235" gives port 41235; another line, or a number that does not parse, leaves
    // 0.
    if (line.startsWith(prefix))
        m_port = static_cast<quint16>(line.mid(prefix.size()).toUInt());
}

DevServerProcess::~DevServerProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        // A program that ignores the polite request for 5 seconds is killed, then waited for so
        // that it does not outlive the fixture.
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString DevServerProcess::url() const
{
    return QStringLiteral("ws://127.0.0.1:%1/ws").arg(m_port);
}

}  // namespace quelto::test
