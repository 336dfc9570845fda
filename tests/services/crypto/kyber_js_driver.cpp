/*
 * Feeds JSON requests to a Node.js script in a child process and parses what it prints back into
 * an array. The packages are probed first, then the process is started, fed, awaited and its reply
 * checked; a failure at one of these steps is recorded against the running test and gives an empty
 * array. The hex helpers carry binary data through JSON strings.
 */
#include "kyber_js_driver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

namespace quelto::testing {

namespace {
// Covers the whole batch, not one request: 240,000 ms is four minutes.
constexpr int kNodeTimeoutMs = 240'000;
}

QString kyberJsDirectory()
{
    return QStringLiteral(QUELTO_TEST_SOURCE_DIR "/services/crypto/kyber_js");
}

QString kyberJsProblem()
{
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty())
        return QStringLiteral("node is not on PATH (scripts/install-deps installs nodejs)");
    const QDir dir(kyberJsDirectory());
    for (const char *package : {"crystals-kyber", "crystals-kyber-js"})
        if (!QFileInfo(dir.filePath(QStringLiteral("node_modules/") + QLatin1String(package))).isDir())
            return QStringLiteral("%1 is not installed in %2 (run scripts/install-deps)")
                .arg(QLatin1String(package), dir.path());
    return {};
}

QJsonArray runKyberJs(const QJsonArray &requests)
{
    const QString problem = kyberJsProblem();
    if (!problem.isEmpty()) {
        ADD_FAILURE() << problem.toStdString();
        return {};
    }
    QProcess node;
    node.setWorkingDirectory(kyberJsDirectory());
    node.start(QStringLiteral("node"), {QStringLiteral("kyber_cli.mjs")});
    if (!node.waitForStarted()) {
        ADD_FAILURE() << "cannot start node: " << node.errorString().toStdString();
        return {};
    }
    node.write(QJsonDocument(requests).toJson(QJsonDocument::Compact));
    // Ends the script's standard input, so a reader waiting for end of file can go on.
    node.closeWriteChannel();
    if (!node.waitForFinished(kNodeTimeoutMs) || node.exitStatus() != QProcess::NormalExit || node.exitCode() != 0) {
        ADD_FAILURE() << "kyber_cli.mjs failed: " << node.readAllStandardError().toStdString();
        // After a timeout the child is still running, so it is killed and reaped before `node` is
        // destroyed.
        node.kill();
        node.waitForFinished();
        return {};
    }
    QJsonParseError error{};
    const QJsonDocument reply = QJsonDocument::fromJson(node.readAllStandardOutput(), &error);
    // Equal counts let callers pair results with requests by index.
    if (error.error != QJsonParseError::NoError || !reply.isArray() || reply.array().size() != requests.size()) {
        ADD_FAILURE() << "unexpected reply from kyber_cli.mjs: " << error.errorString().toStdString();
        return {};
    }
    return reply.array();
}

QString toHex(std::span<const std::uint8_t> bytes)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())).toHex());
}

std::vector<std::uint8_t> fromHex(const QJsonValue &value)
{
    // A value that is not a string becomes empty text, hence an empty vector.
    const QByteArray bytes = QByteArray::fromHex(value.toString().toLatin1());
    return {bytes.begin(), bytes.end()};
}

}  // namespace quelto::testing
