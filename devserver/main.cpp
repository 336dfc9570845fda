#include "core/server.h"
#include "core/store.h"
#include "features/accounts.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdlib>

namespace {
// What the crash hook ends the process with, so a test can tell it from a failure.
constexpr int kCrashExitCode = 86;
}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quelto-devserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in for the Quelto messaging server"));
    parser.addHelpOption();
    QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0 picks a free one)."),
                                  QStringLiteral("N"), QStringLiteral("8765"));
    QCommandLineOption mediaPortOption(QStringLiteral("media-port"),
                                       QStringLiteral("Port of the media HTTP endpoint on 127.0.0.1 (0 picks a free one)."),
                                       QStringLiteral("N"), QStringLiteral("0"));
    parser.addOption(portOption);
    // Tests lower the password-hash cost: the full cost under sanitizers and a loaded machine takes
    // longer than their waits. Anything below 1000 is refused so the option can't switch hashing off.
    QCommandLineOption hashIterationsOption(QStringLiteral("hash-iterations"),
                                            QStringLiteral("PBKDF2 iterations for new passwords (at least 1000)."),
                                            QStringLiteral("N"), QStringLiteral("600000"));
    QCommandLineOption dataOption(QStringLiteral("data"),
                                  QStringLiteral("Keep accounts, key bundles, contacts, undelivered messages, groups, "
                                                 "auto-reply settings and assistant threads in this SQLite file "
                                                 "(without it, everything is kept in memory only)."),
                                  QStringLiteral("FILE"));
    // For crash tests: the process ends at once, as if killed, right after the Nth statement that
    // changed the data file (each write and each commit) while handling frames of TYPE.
    QCommandLineOption crashOption(QStringLiteral("crash-after-writes"),
                                   QStringLiteral("End abruptly after the Nth data-file write of a TYPE frame."),
                                   QStringLiteral("TYPE:N"));
    crashOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(mediaPortOption);
    parser.addOption(hashIterationsOption);
    parser.addOption(dataOption);
    parser.addOption(crashOption);
    parser.process(application);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        QTextStream(stderr) << "invalid --port: " << parser.value(portOption) << Qt::endl;
        return 2;
    }
    const uint mediaPort = parser.value(mediaPortOption).toUInt(&ok);
    if (!ok || mediaPort > 65535) {
        QTextStream(stderr) << "invalid --media-port: " << parser.value(mediaPortOption) << Qt::endl;
        return 2;
    }

    const int hashIterations = parser.value(hashIterationsOption).toInt(&ok);
    if (!ok || hashIterations < 1000) {
        QTextStream(stderr) << "invalid --hash-iterations: " << parser.value(hashIterationsOption) << Qt::endl;
        return 2;
    }

    devserver::Server server;
    server.state<devserver::Accounts>().hashIterations = hashIterations;
    server.state<devserver::Accounts>().maxAccountsPerAddress = devserver::Accounts::defaultMaxAccountsPerAddress;
    if (parser.isSet(crashOption)) {
        const QString value = parser.value(crashOption);
        const QString type = value.section(QLatin1Char(':'), 0, -2);
        int remaining = value.section(QLatin1Char(':'), -1).toInt(&ok);
        if (!ok || remaining < 1 || type.isEmpty()) {
            QTextStream(stderr) << "invalid --crash-after-writes: " << value << Qt::endl;
            return 2;
        }
        server.data().afterWrite = [&server, type, remaining]() mutable {
            if (server.currentFrameType() == type && --remaining == 0)
                std::_Exit(kCrashExitCode);
        };
    }
    if (parser.isSet(dataOption)) {
        QString error;
        if (!server.openData(parser.value(dataOption), &error)) {
            QTextStream(stderr) << "cannot open --data " << parser.value(dataOption) << ": " << error << Qt::endl;
            return 1;
        }
    }
    if (!server.listen(static_cast<quint16>(port), static_cast<quint16>(mediaPort))) {
        QTextStream(stderr) << "cannot listen on 127.0.0.1:" << port << " (media " << mediaPort << ")" << Qt::endl;
        return 1;
    }
    // The first line is what tools read for the port; the media port follows on its own line.
    QTextStream(stdout) << "listening on " << server.port() << Qt::endl;
    QTextStream(stdout) << "media on " << server.mediaPort() << Qt::endl;
    return QCoreApplication::exec();
}
