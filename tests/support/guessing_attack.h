#pragma once

#include "support/raw_ws_client.h"

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace quelto::test {

// Connections that guess one user's password as fast as they are answered, and open a new
// connection whenever one is told to wait (or, when each guess comes from a fresh address, after
// every answer; or, in the last shape, after every second answer, so that no connection's own
// wait ever begins). `context` is the object on whose thread the server runs (the server itself).
class GuessingAttack {
public:
    enum class From {
        otherAddresses,          // `connections` spread over four fixed addresses not the owner's
        ownersAddress,           // all of them on the owner's address, 127.0.0.1
        aFreshAddressEachGuess,  // every guess on a connection from an address never seen before
        ownersAddressTwoGuessesAConnection,  // on the owner's address, a new connection every two guesses
    };

    GuessingAttack(QObject &context, quint16 port, QString user, From from, int connections = 40)
        : m_context(context), m_port(port), m_user(std::move(user)), m_from(from), m_clients(size_t(connections))
    {
    }

    void start()
    {
        m_running = true;
        for (size_t i = 0; i < m_clients.size(); ++i)
            connect(i);
    }
    // Stops guessing; connections already open stay until the attack is destroyed.
    void stop() { m_running = false; }
    int guesses() const { return m_guesses; }
    int connections() const { return int(m_clients.size()); }

private:
    QString addressFor(size_t i)
    {
        switch (m_from) {
        case From::ownersAddress:
        case From::ownersAddressTwoGuessesAConnection:
            return QStringLiteral("127.0.0.1");
        case From::otherAddresses:
            return QStringLiteral("127.0.0.%1").arg(2 + i * 4 / m_clients.size());
        case From::aFreshAddressEachGuess:
            break;
        }
        const int n = m_freshAddresses++;
        return QStringLiteral("127.1.%1.%2").arg(n / 250 % 250).arg(1 + n % 250);
    }

    void reconnectLater(size_t i)
    {
        QMetaObject::invokeMethod(&m_context, [this, i] { if (m_running) connect(i); }, Qt::QueuedConnection);
    }

    void connect(size_t i)
    {
        m_clients[i] = std::make_unique<RawClient>(m_port, addressFor(i));
        RawClient *self = m_clients[i].get();
        const auto guess = [this, self] {
            if (m_running)
                self->send("login", {{"username", m_user}, {"password", QStringLiteral("guess%1").arg(m_guesses++)}});
        };
        self->onOpen = guess;
        self->onFrame = [this, i, guess, self](const QJsonObject &frame) {
            // Only the answer to a guess counts: the server greets every connection first.
            if (!m_running || frame.value("type").toString() != QLatin1String("login_error"))
                return;
            const bool toldToWait = frame.value("data").toObject().value("reason").toString().contains("попробуйте через");
            const bool twoAnswered = m_from == From::ownersAddressTwoGuessesAConnection && self->count("login_error") >= 2;
            if (toldToWait || twoAnswered || m_from == From::aFreshAddressEachGuess) {
                reconnectLater(i);
                return;
            }
            guess();
        };
    }

    QObject &m_context;
    const quint16 m_port;
    const QString m_user;
    const From m_from;
    std::vector<std::unique_ptr<RawClient>> m_clients;
    bool m_running = false;
    int m_guesses = 0;
    int m_freshAddresses = 0;
};

}  // namespace quelto::test
