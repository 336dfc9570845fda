/*
 * Runs a Node.js script as a child process and talks to it in lines: a request goes out as one
 * JSON object ended by a newline, and the next line that comes back is taken as its reply. Nothing
 * else pairs the two, so requests go strictly one at a time. A shared flag, set once the process
 * has started and cleared when a reply fails to come, decides whether later requests are sent at
 * all.
 */
#include "signal_js_driver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>

namespace quelto::testing {

namespace {

constexpr int kReplyTimeoutMs = 120'000;

// QUELTO_SIGNAL_JS_DIR names another folder with the script and an installed library, to see how
// another version of the library answers; the tests expect the pinned one.
QString signalJsDirectory()
{
    const QString other = qEnvironmentVariable("QUELTO_SIGNAL_JS_DIR");
    return other.isEmpty() ? QStringLiteral(QUELTO_TEST_SOURCE_DIR "/services/crypto/signal_js") : other;
}

}  // namespace

QString signalJsProblem()
{
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty())
        return QStringLiteral("node is not on PATH (scripts/install-deps installs nodejs)");
    const QDir dir(signalJsDirectory());
    if (!QFileInfo(dir.filePath(QStringLiteral("node_modules/@signalapp/libsignal-client/package.json"))).isFile())
        return QStringLiteral("@signalapp/libsignal-client is not installed in %1 (run scripts/install-deps)").arg(dir.path());
    return {};
}

SignalJsOracle::SignalJsOracle()
{
    const QString problem = signalJsProblem();
    if (!problem.isEmpty()) {
        ADD_FAILURE() << problem.toStdString();
        return;
    }
    m_node.setWorkingDirectory(signalJsDirectory());
    // Keeps stderr out of the reply stream, where a warning would be parsed as JSON; it is read
    // only to explain a failure.
    m_node.setProcessChannelMode(QProcess::SeparateChannels);
    m_node.start(QStringLiteral("node"), {QStringLiteral("signal_cli.mjs")});
    m_ok = m_node.waitForStarted();
    if (!m_ok)
        ADD_FAILURE() << "cannot start node: " << m_node.errorString().toStdString();
}

SignalJsOracle::~SignalJsOracle()
{
    if (m_node.state() == QProcess::NotRunning)
        return;
    // Ends the script's input so that it can finish by itself; it is killed only if it is still
    // running after the timeout.
    m_node.closeWriteChannel();
    if (!m_node.waitForFinished(kReplyTimeoutMs)) {
        m_node.kill();
        m_node.waitForFinished();
    }
}

QJsonObject SignalJsOracle::ask(const QJsonObject &request)
{
    if (!m_ok)
        return {{QStringLiteral("error"), QStringLiteral("the official library is not running")}};
    // Compact JSON escapes line breaks inside strings, so the added newline is the only one and
    // marks the end of the request.
    m_node.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    // A long reply can arrive in pieces, so this waits for a whole line; the timeout starts anew
    // with each piece.
    while (!m_node.canReadLine()) {
        if (!m_node.waitForReadyRead(kReplyTimeoutMs)) {
            // Later requests now fail at once, instead of waiting again or taking a late reply for
            // their own.
            m_ok = false;
            ADD_FAILURE() << "signal_cli.mjs stopped answering: " << m_node.readAllStandardError().toStdString();
            return {{QStringLiteral("error"), QStringLiteral("no reply")}};
        }
    }
    QJsonParseError error{};
    const QJsonDocument reply = QJsonDocument::fromJson(m_node.readLine(), &error);
    if (error.error != QJsonParseError::NoError || !reply.isObject()) {
        ADD_FAILURE() << "unexpected reply from signal_cli.mjs: " << error.errorString().toStdString();
        return {{QStringLiteral("error"), QStringLiteral("bad reply")}};
    }
    return reply.object();
}

}  // namespace quelto::testing
