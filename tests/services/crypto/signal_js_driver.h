#pragma once

// Runs tests/services/crypto/signal_js/signal_cli.mjs with Node.js: the official Signal library as
// a peer that keeps its sessions between requests (see that script for the requests).

#include <QJsonObject>
#include <QProcess>
#include <QString>

namespace quelto::testing {

// Empty when Node.js and the pinned library are ready, else what is missing.
QString signalJsProblem();

class SignalJsOracle {
public:
    // Starts the script; a failure to start fails the calling test (ok() is false then).
    SignalJsOracle();
    ~SignalJsOracle();
    SignalJsOracle(const SignalJsOracle &) = delete;
    SignalJsOracle &operator=(const SignalJsOracle &) = delete;

    bool ok() const { return m_ok; }
    // One request and its reply; a reply with "error" is returned as it is. A script that stops
    // answering fails the calling test and gives an object with "error".
    QJsonObject ask(const QJsonObject &request);

private:
    QProcess m_node;
    bool m_ok = false;
};

}  // namespace quelto::testing
