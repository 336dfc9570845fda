/*
 * Drives a browser through a Node child process, exchanging one JSON object per line. Requests
 * carry a number and an expression; the output handler files each reply under its number, while
 * the caller runs the event loop until its own reply is there. A fatal message ends such waits
 * early. The peer must have started successfully before expressions are evaluated.
 */
#include "support/browser_peer.h"

#include "support/wait_until.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

#include <stdexcept>

namespace quelto::test {

namespace {

QString browserFolder()
{
    return QStringLiteral(QUELTO_TEST_SOURCE_DIR "/support/browser");
}

}  // namespace

BrowserPeer::BrowserPeer()
{
    // Error output goes straight to the test's own, which leaves standard output to the JSON
    // lines.
    m_node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&m_node, &QProcess::readyReadStandardOutput, [this] { readLines(); });
}

BrowserPeer::~BrowserPeer()
{
    if (m_node.state() != QProcess::NotRunning) {
        // End of input asks the script to finish by itself; it is killed only if it is still
        // running after five seconds.
        m_node.closeWriteChannel();
        if (!m_node.waitForFinished(5000)) {
            m_node.kill();
            m_node.waitForFinished(5000);
        }
    }
}

QString BrowserPeer::unavailableReason()
{
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty())
        return QStringLiteral("node is not on PATH (scripts/install-deps installs nodejs)");
    if (QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty()
        && QStandardPaths::findExecutable(QStringLiteral("chromium-browser")).isEmpty())
        return QStringLiteral("chromium is not on PATH (scripts/install-deps installs it)");
    return {};
}

bool BrowserPeer::start(QString *error)
{
    m_node.setWorkingDirectory(browserFolder());
    m_node.start(QStringLiteral("node"), {QStringLiteral("peer.mjs")});
    if (!m_node.waitForStarted(10000)) {
        *error = QStringLiteral("node does not start: ") + m_node.errorString();
        return false;
    }
    // The wait also ends on a fatal message or when the process exits, so readiness has to be
    // checked again afterwards.
    if (!waitUntil([&] { return m_ready || !m_fatal.isEmpty() || m_node.state() == QProcess::NotRunning; }, 60000)
        || !m_ready) {
        *error = m_fatal.isEmpty() ? QStringLiteral("the browser did not come up") : m_fatal;
        return false;
    }
    return true;
}

void BrowserPeer::readLines()
{
    // Output arrives in arbitrary pieces. A line without its newline stays in the buffer: after
    // {"id":3, nothing is parsed until the rest has come.
    m_buffer += m_node.readAllStandardOutput();
    for (qsizetype end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n')) {
        const QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        const QJsonObject reply = QJsonDocument::fromJson(line).object();
        if (reply.value(QStringLiteral("ready")).toBool())
            m_ready = true;
        else if (reply.contains(QStringLiteral("fatal")))
            m_fatal = reply.value(QStringLiteral("fatal")).toString();
        else if (reply.contains(QStringLiteral("id")))
            m_replies.insert(reply.value(QStringLiteral("id")).toInt(), reply);
    }
}

QJsonValue BrowserPeer::evaluate(const QString &expression, int timeoutMs)
{
    // Numbers are not reused, so a reply that comes after its caller timed out cannot be taken for
    // a later one.
    const int id = m_nextId++;
    m_node.write(QJsonDocument(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("expression"), expression}})
                     .toJson(QJsonDocument::Compact)
                 + '\n');
    if (!waitUntil([&] { return m_replies.contains(id) || !m_fatal.isEmpty(); }, timeoutMs))
        throw std::runtime_error("the browser did not answer: " + expression.toStdString());
    // A reply that did arrive is still used, even if a fatal message followed it.
    if (!m_replies.contains(id))
        throw std::runtime_error("the browser is gone: " + m_fatal.toStdString());
    const QJsonObject reply = m_replies.take(id);
    if (reply.contains(QStringLiteral("error")))
        throw std::runtime_error(expression.toStdString() + ": " + reply.value(QStringLiteral("error")).toString().toStdString());
    return reply.value(QStringLiteral("value"));
}

QString BrowserPeer::literal(const QString &text)
{
    // JSON does the quoting: x"y becomes the eight characters ["x\"y"], and dropping the two
    // brackets leaves the six of "x\"y".
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

}  // namespace quelto::test
