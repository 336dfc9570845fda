#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>

#include <optional>

namespace quelto::test {

// A standard WebRTC peer nobody here wrote: headless Chromium (Debian's `chromium`, found on
// PATH) with fake camera and microphone, driven over its DevTools protocol by
// support/browser/peer.mjs, running support/browser/call_page.html. The page signs in to the
// stand-in server and speaks the call frames; `evaluate` runs an expression on its `peer`
// object while this thread's event loop keeps turning, so a Quelto engine in the same test goes
// on meanwhile.
class BrowserPeer {
public:
    BrowserPeer();
    ~BrowserPeer();
    BrowserPeer(const BrowserPeer &) = delete;
    BrowserPeer &operator=(const BrowserPeer &) = delete;

    // Why the browser cannot run here (no node, no chromium), or empty.
    static QString unavailableReason();

    // Starts the browser; false with `error` set when it does not come up.
    bool start(QString *error);
    // The expression's value (a promise is awaited); throws with the page's error text, or when
    // no answer comes in `timeoutMs`.
    QJsonValue evaluate(const QString &expression, int timeoutMs = 30000);
    // peer.status(): the call's states and inbound counters, the descriptions exchanged.
    QJsonObject status() { return evaluate(QStringLiteral("peer.status()")).toObject(); }

    // A JavaScript string literal of `text`.
    static QString literal(const QString &text);

private:
    void readLines();

    QProcess m_node;
    QByteArray m_buffer;
    int m_nextId = 1;
    QHash<int, QJsonObject> m_replies;
    bool m_ready = false;
    QString m_fatal;
};

}  // namespace quelto::test
