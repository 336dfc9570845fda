#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace devserver {
class Server;
}

namespace quelto::test {

// A stand-in server inside the test process, on 127.0.0.1 and a free port. Tests may reach into
// `server()` to add handlers or inspect state.
class InProcessDevServer {
public:
    InProcessDevServer();
    ~InProcessDevServer();
    devserver::Server &server() { return *m_server; }
    QString url() const;
    quint16 port() const;

private:
    std::unique_ptr<devserver::Server> m_server;
};

// The real quelto-devserver program, started with --port 0 (and `extraArguments`); the port is
// read from its first line. With `descriptorLimit`, the program runs with that many descriptors
// (soft and hard limit alike).
class DevServerProcess {
public:
    explicit DevServerProcess(const QStringList &extraArguments = {}, int descriptorLimit = 0);
    ~DevServerProcess();
    bool started() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QString url() const;
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

}  // namespace quelto::test
