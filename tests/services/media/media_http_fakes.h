/*
 * Runs an HTTP server inside the test's own process and keeps a record of what it was asked. No
 * routes are registered, so the missing-request handler gets each request: it copies the request
 * into a SeenRequest, appends that to the list, then lets the current script write the answer.
 * Without a script the answer is 404. Script and list are plain members, so a test can swap the
 * script between transfers and read the list afterwards.
 */
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace quelto::test {

// What a scripted server was asked.
struct SeenRequest {
    QString path;  // as sent, percent-encoded
    QByteArray method;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // Returns the first match, ignoring case. An absent header and an empty one both give an empty
    // array; hasHeader tells them apart.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &entry : headers) {
            if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
                return entry.second;
        }
        return {};
    }
    bool hasHeader(const QByteArray &name) const
    {
        for (const auto &entry : headers) {
            if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }
};

// An HTTP server on 127.0.0.1 that answers every request with a script, for answers the
// stand-in server never gives (odd statuses, inconsistent ranges, redirects).
class ScriptedHttpServer {
public:
    using Script = std::function<void(const SeenRequest &, QHttpServerResponder &)>;

    ScriptedHttpServer() : m_server(std::make_unique<QHttpServer>())
    {
        // The handler captures this, so the object must stay at the address where it was built.
        m_server->setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            SeenRequest seen;
            seen.path = request.url().path(QUrl::FullyEncoded);
            seen.method = methodName(request.method());
            seen.headers = request.headers();
            seen.body = request.body();
            requests.append(seen);
            if (script)
                script(seen, responder);
            else
                responder.write(QHttpServerResponder::StatusCode::NotFound);
        });
        // Port 0 lets the system choose a free port.
        m_port = m_server->listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_port; }

    Script script;
    QList<SeenRequest> requests;

private:
    static QByteArray methodName(QHttpServerRequest::Method method)
    {
        switch (method) {
        case QHttpServerRequest::Method::Get:
            return "GET";
        case QHttpServerRequest::Method::Post:
            return "POST";
        default:
            return "OTHER";
        }
    }

    std::unique_ptr<QHttpServer> m_server;
    quint16 m_port = 0;
};

}  // namespace quelto::test
