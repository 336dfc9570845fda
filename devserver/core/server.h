#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QHttpServer;
class QWebSocket;
class QWebSocketServer;

namespace devserver {

// One WebSocket connection. `user` is set by the sign-in feature once the client has signed in;
// relayed frames take their sender from here, never from what the client wrote.
struct Client {
    quint64 id = 0;
    QWebSocket *socket = nullptr;
    QString user;
};

class Server;
using FrameHandler = std::function<void(Server &, Client &, const QJsonObject &data)>;
using ClientHook = std::function<void(Server &, Client &)>;

// The stand-in messaging server: WebSocket frames {"type":…,"data":{…}} on 127.0.0.1, path "/ws".
// Each feature file adds the handlers of its frame types when a server is created.
class Server : public QObject {
    Q_OBJECT
public:
    explicit Server(QObject *parent = nullptr);
    ~Server() override;

    // Listens on 127.0.0.1; port 0 picks a free one. When a feature has asked for http(), the HTTP
    // endpoint listens too, on `httpPort` (0: a free one). Returns false when a port is taken.
    bool listen(quint16 port, quint16 httpPort = 0);
    quint16 port() const;
    QString url() const;
    // Stops listening and drops every connection at once, as a server that goes down would; the
    // state of the features stays, so listen() on the same port brings the same server back.
    void close();
    bool isListening() const;

    // The HTTP endpoint (media files) on its own port, beside the WebSocket one. Features register
    // their routes on it while they are installed; it is created on first use.
    QHttpServer &http();
    // The port of the HTTP endpoint; 0 before listen() or when no feature uses HTTP. The sign-in
    // reply hands it to the client as "mediaPort".
    quint16 mediaPort() const;

    // Registration, used by the features. A second handler for a type replaces the first.
    void on(const QString &type, FrameHandler handler);
    // The handler of a type (empty when none), so that a test can wrap it.
    FrameHandler handler(const QString &type) const { return m_handlers.value(type); }
    void onConnected(ClientHook hook);
    void onDisconnected(ClientHook hook);

    void send(Client &client, const QString &type, const QJsonObject &data = {});
    // Sends to every connection signed in as `user`; returns how many received it.
    int sendToUser(const QString &user, const QString &type, const QJsonObject &data = {});
    std::vector<Client *> clients();

    // Per-feature state that lives as long as the server: one instance per type T.
    template <class T>
    T &state()
    {
        auto &slot = m_states[typeid(T).name()];
        if (!slot)
            slot = std::shared_ptr<void>(new T(), [](void *p) { delete static_cast<T *>(p); });
        return *static_cast<T *>(slot.get());
    }

    // Handles one text frame as if `client` had sent it (also used by the fuzz target).
    void handleText(Client &client, const QString &text);

private:
    void acceptConnection();

    QWebSocketServer *m_server;
    QHttpServer *m_http = nullptr;
    quint16 m_httpPort = 0;
    quint64 m_nextClientId = 1;
    QHash<quint64, std::shared_ptr<Client>> m_clients;
    QHash<QString, FrameHandler> m_handlers;
    std::vector<ClientHook> m_connectedHooks;
    std::vector<ClientHook> m_disconnectedHooks;
    QHash<QByteArray, std::shared_ptr<void>> m_states;
};

// Bearer tokens of the media endpoint, one per user: the sign-in feature issues the token that its
// "login_success" reply carries as "mediaToken" (with Server::mediaPort() as "mediaPort"); the media
// feature accepts only tokens found here. Reached as server.state<MediaTokens>().
struct MediaTokens {
    // The user's token, made (random, 256 bits) on first use; the same token for every connection
    // of that user, so a second sign-in does not break the first one's downloads.
    QString issue(const QString &user);
    // The user a token belongs to; empty for an unknown or empty token.
    QString userFor(const QString &token) const;
    void revoke(const QString &user);

    QHash<QString, QString> tokenByUser;
};

// Self-registration of feature files: each installs its handlers on every new server.
using FeatureInstaller = void (*)(Server &);
bool registerFeature(const char *name, FeatureInstaller installer);
void installFeatures(Server &server);

// Writes the outgoing frame with "type" first, as the real server does.
QByteArray encodeFrame(const QString &type, const QJsonObject &data);

}  // namespace devserver

#define DEVSERVER_FEATURE(name)                                                         \
    static void devserverInstall_##name(::devserver::Server &server);                   \
    [[maybe_unused]] static const bool devserverRegistered_##name =                     \
        ::devserver::registerFeature(#name, &devserverInstall_##name);                  \
    static void devserverInstall_##name(::devserver::Server &server)
