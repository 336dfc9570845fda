#pragma once

#include "support/wait_until.h"

#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QVariantMap>

#include <optional>

namespace quelto::test {

// A coturn server on 127.0.0.1 for one test: listening and relaying on loopback only, loopback
// peers allowed, no TLS, no CLI, one long-term user whose name holds a ":" (so it can only be set
// through the user database, and the client must percent-encode it).
class TurnServer {
public:
    static inline const QString kUser = QStringLiteral("qu:elto");
    static inline const QString kCredential = QStringLiteral("s3cr:t/+@");
    static inline const QString kRealm = QStringLiteral("quelto");

    static bool installed() { return !QStandardPaths::findExecutable(QStringLiteral("turnserver")).isEmpty(); }

    // Starts the server; false (with the reason in `error`) when it does not come up.
    bool start(QString *error = nullptr)
    {
        const QString db = m_dir.filePath(QStringLiteral("users.sqlite"));
        QProcess admin;
        admin.start(QStringLiteral("turnadmin"), {QStringLiteral("-a"), QStringLiteral("-b"), db, QStringLiteral("-u"), kUser,
                                                   QStringLiteral("-r"), kRealm, QStringLiteral("-p"), kCredential});
        if (!admin.waitForFinished(15000) || admin.exitCode() != 0) {
            if (error)
                *error = QStringLiteral("turnadmin failed: ") + QString::fromUtf8(admin.readAllStandardError());
            return false;
        }
        m_port = freePort();
        const int relayBase = freePort();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("turnserver"),
                        {QStringLiteral("-n"), QStringLiteral("--listening-ip=127.0.0.1"), QStringLiteral("--relay-ip=127.0.0.1"),
                         QStringLiteral("--listening-port=%1").arg(m_port), QStringLiteral("--allow-loopback-peers"),
                         QStringLiteral("--no-tls"), QStringLiteral("--no-dtls"), QStringLiteral("--no-cli"),
                         QStringLiteral("--no-tcp-relay"), QStringLiteral("--lt-cred-mech"), QStringLiteral("--realm=%1").arg(kRealm),
                         QStringLiteral("--userdb=%1").arg(db), QStringLiteral("--min-port=%1").arg(relayBase),
                         QStringLiteral("--max-port=%1").arg(relayBase + 40), QStringLiteral("--log-file=stdout"),
                         QStringLiteral("--pidfile=%1").arg(m_dir.filePath(QStringLiteral("pid")))});
        if (!m_process.waitForStarted(10000)) {
            if (error)
                *error = QStringLiteral("turnserver did not start");
            return false;
        }
        // Up once it holds its port.
        const bool up = waitUntil([this] {
            QUdpSocket probe;
            return m_process.state() != QProcess::Running || !probe.bind(QHostAddress::LocalHost, quint16(m_port));
        }, 15000) && m_process.state() == QProcess::Running;
        if (!up && error)
            *error = QStringLiteral("turnserver did not come up: ") + QString::fromUtf8(m_process.readAll());
        return up;
    }

    ~TurnServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QString url() const { return QStringLiteral("turn:127.0.0.1:%1?transport=udp").arg(m_port); }
    // The server as an "iceServers" entry and as the sign-in reply's "turn" object.
    QVariantMap iceServer() const
    {
        return {{QStringLiteral("urls"), QStringList{url()}}, {QStringLiteral("username"), kUser},
                {QStringLiteral("credential"), kCredential}};
    }

private:
    static int freePort()
    {
        QUdpSocket socket;
        socket.bind(QHostAddress::LocalHost, 0);
        return socket.localPort();
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};

}  // namespace quelto::test
