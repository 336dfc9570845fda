// A scripted messaging server for the flood benchmark, run as a process of its own so that its
// work and its send buffers weigh on neither the client's event loop nor its memory. It listens on
// a loopback port (printed as "port N"), answers "login" with "login_success" and, when asked
// with "bench_flood" {"kind", "rate", "seconds", "peer"}, sends frames of that kind at that rate
// for that long; "bench_count" is answered with "bench_count" {"sent"}. Like a real server it
// keeps only a few megabytes queued for a client that reads slowly: past that it waits, so a slow
// client is sent fewer frames rather than a growing backlog.
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cstdio>
#include <functional>

namespace {

constexpr qint64 kMostQueuedBytes = 8 * 1024 * 1024;

QString frame(const QString &type, const QJsonObject &data)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"type", type}, {"data", data}}).toJson(QJsonDocument::Compact));
}

QString namesList(int count, const QString &prefix)
{
    QString text = QStringLiteral("{\"type\":\"users\",\"data\":{\"users\":[");
    text.reserve(count * 14 + 64);
    for (int i = 0; i < count; ++i) {
        if (i)
            text += QLatin1Char(',');
        text += QLatin1Char('"') + prefix + QString::number(i) + QLatin1Char('"');
    }
    return text + QStringLiteral("]}}");
}

// The i-th frame of a kind.
class Script {
public:
    Script(QString kind, QString me, QString peer) : m_kind(std::move(kind)), m_me(std::move(me)), m_peer(std::move(peer))
    {
        m_start = QDateTime::currentDateTime().addSecs(-3600);
        if (m_kind == QLatin1String("users_repeated") || m_kind == QLatin1String("users_growing"))
            m_list = namesList(100'000, QStringLiteral("user"));
    }

    QString at(qint64 i)
    {
        const QString n = QString::number(i);
        if (m_kind == QLatin1String("messages"))
            return frame("message", {{"id", m_peer + "-" + n}, {"from", m_peer}, {"to", m_me},
                                     {"text", QStringLiteral("Сообщение номер %1 из длинной очереди").arg(i)},
                                     {"time", m_start.addMSecs(i).toString(Qt::ISODateWithMs)}});
        if (m_kind == QLatin1String("e2ee"))
            return frame("message", {{"id", m_peer + "-x" + n}, {"from", m_peer}, {"to", m_me}, {"e2ee", true},
                                     {"cipherType", 2}, {"body", QStringLiteral("AAECAwQFBgcICQoLDA0ODw%1==").arg(i)},
                                     {"time", m_start.addMSecs(i).toString(Qt::ISODateWithMs)}});
        if (m_kind == QLatin1String("pulses")) {
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            const QString sender = QStringLiteral("sender%1").arg(i % 20'000);
            return frame("pulse_invite", {{"pulse", QJsonObject{{"id", "pulse-" + n}, {"from", sender}, {"to", m_me},
                                                                {"video", i % 2 == 0}, {"createdAt", double(now)},
                                                                {"expiresAt", double(now + 15 * 60'000)},
                                                                {"state", "pending"}}}});
        }
        if (m_kind == QLatin1String("users_repeated"))
            return m_list;
        if (m_kind == QLatin1String("users_growing")) {
            // The last list and three names more.
            m_list.chop(3);
            for (int k = 0; k < 3; ++k)
                m_list += QStringLiteral(",\"joined%1_%2\"").arg(i).arg(k);
            m_list += QStringLiteral("]}}");
            return m_list;
        }
        if (m_kind == QLatin1String("presence"))
            return frame("user_status", {{"username", QStringLiteral("present%1").arg(i % 100'000)}, {"online", true}});
        if (m_kind == QLatin1String("user_status"))
            return frame("user_status", {{"username", QStringLiteral("user%1").arg(i % 10'000)}, {"online", (i / 10'000) % 2 == 0}});
        if (m_kind == QLatin1String("typing"))
            return frame("typing", {{"from", QStringLiteral("user%1").arg(i % 10'000)}, {"to", m_me}, {"isTyping", (i / 10'000) % 2 == 0}});
        if (m_kind == QLatin1String("reactions")) {
            const QString reaction = i % 2 ? QStringLiteral("👍") : QStringLiteral("🔥");
            return frame("reaction_update", {{"messageId", QStringLiteral("m%1").arg(i % 10'000)}, {"from", m_peer},
                                             {"to", m_me}, {"reactions", QJsonObject{{m_peer, reaction}}},
                                             {"reaction", reaction}, {"reactionAdded", true}, {"changedBy", m_peer}});
        }
        if (m_kind == QLatin1String("group"))
            return frame("group_message", {{"id", "g-" + n}, {"groupId", m_peer}, {"from", i % 2 ? "bob" : "carol"},
                                           {"text", QStringLiteral("Сообщение %1 в группе").arg(i)},
                                           {"time", m_start.addMSecs(i).toString(Qt::ISODateWithMs)}});
        return frame("ping", {});
    }

private:
    QString m_kind;
    QString m_me;
    QString m_peer;
    QDateTime m_start;
    QString m_list;
};

class FloodServer : public QObject {
public:
    explicit FloodServer(QString me) : m_me(std::move(me)), m_server(QStringLiteral("flood"), QWebSocketServer::NonSecureMode)
    {
        m_server.setMaxPendingConnections(4);
        connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket *socket = m_server.nextPendingConnection()) {
                if (m_client)
                    m_client->deleteLater();
                m_client = socket;
                connect(socket, &QWebSocket::textMessageReceived, this, &FloodServer::_received);
                connect(socket, &QWebSocket::disconnected, this, [this, socket] {
                    if (m_client == socket) {
                        m_client = nullptr;
                        m_tick.stop();
                    }
                    socket->deleteLater();
                });
            }
        });
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(1);
        connect(&m_tick, &QTimer::timeout, this, &FloodServer::_send);
    }

    int listen()
    {
        return m_server.listen(QHostAddress::LocalHost, 0) ? m_server.serverPort() : -1;
    }

private:
    void _reply(const QString &type, const QJsonObject &data)
    {
        if (m_client)
            m_client->sendTextMessage(frame(type, data));
    }

    void _received(const QString &text)
    {
        const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
        const QString type = object.value("type").toString();
        const QJsonObject data = object.value("data").toObject();
        if (type == QLatin1String("login")) {
            _reply("login_success", {{"username", data.value("username").toString()}});
        } else if (type == QLatin1String("bench_flood")) {
            m_script = std::make_unique<Script>(data.value("kind").toString(), m_me, data.value("peer").toString());
            m_rate = data.value("rate").toInt();
            m_length = qint64(data.value("seconds").toDouble() * 1000);
            m_next = 0;
            m_sent = 0;
            m_held = 0;
            m_clock.start();
            m_tick.start();
        } else if (type == QLatin1String("bench_count")) {
            _reply("bench_count", {{"sent", double(m_sent)}, {"held", double(m_held)}});
        }
    }

    void _send()
    {
        const qint64 elapsed = m_clock.elapsed();
        if (!m_client || !m_script || elapsed >= m_length) {
            m_tick.stop();
            return;
        }
        const qint64 due = m_rate * elapsed / 1000;
        while (m_next < due) {
            if (m_client->bytesToWrite() > kMostQueuedBytes) {
                // The client reads slower than the rate: the frames of this moment are not sent.
                m_held += due - m_next;
                m_next = due;
                break;
            }
            m_client->sendTextMessage(m_script->at(m_next++));
            ++m_sent;
        }
    }

    QString m_me;
    QWebSocketServer m_server;
    QWebSocket *m_client = nullptr;
    std::unique_ptr<Script> m_script;
    QTimer m_tick;
    QElapsedTimer m_clock;
    qint64 m_rate = 0;
    qint64 m_length = 0;
    qint64 m_next = 0;
    qint64 m_sent = 0;
    qint64 m_held = 0;
};

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    FloodServer server(QStringLiteral("alice"));
    const int port = server.listen();
    std::printf("port %d\n", port);
    std::fflush(stdout);
    if (port < 0)
        return 1;
    // Ends with its parent: the benchmark closes its end of the pipe.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] {});
    return app.exec();
}
