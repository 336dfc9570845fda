#pragma once

// Private messages of the stand-in server: what it relayed, what waits for delivery, and the
// checks that the features around messages (receipts, reactions, edits, deletions, pins) share.
#include "core/server.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <deque>
#include <functional>
#include <vector>

namespace devserver {

class Store;

// One private message the server has accepted.
struct RelayedMessage {
    QString id;
    QString from;  // account names
    QString to;
    bool delivered = false;
    qint64 acceptedMs = 0;  // the server's steady clock when it was accepted (or read back)
};

// A message no device of its recipient has acknowledged yet, with the connections that already
// have it (they are not given it again).
struct PendingMessage {
    QJsonObject record;
    QSet<quint64> sentTo;
    // Rises with every message queued, so a backlog being sent knows where it got to.
    quint64 sequence = 0;
    qint64 bytes = 0;  // the record's size as JSON
};

struct MessageRelay {
    // Messages a recipient's devices have not acknowledged yet, oldest first (per lower-cased
    // recipient). Sent live to the connections signed in as the recipient, and for
    // "get_offline_messages" to a connection that does not have them yet (a new connection after a
    // drop gets again what the old one may have lost).
    QHash<QString, QList<PendingMessage>> pending;
    // The same, as keys (lower-cased recipient, lower-cased sender, id), to tell at once whether one waits.
    QSet<QString> pendingKeys;
    // Accepted messages by sender and id: a message sent again with the same id (after a lost
    // acknowledgement) is acknowledged again but not relayed twice. Each sender's are kept in the
    // order they came, the newest maxAcceptedPerSender of them and none longer than acceptedKeepMs:
    // a resend comes from a sender's own outbox, which holds far fewer, and other senders' messages
    // never push a sender's out.
    QHash<QString, RelayedMessage> accepted;  // key: lower-cased sender + "\n" + id
    QHash<QString, std::deque<QString>> acceptedOrder;  // lower-cased sender -> keys, oldest first
    int maxAcceptedPerSender = 100'000;
    qint64 acceptedKeepMs = 30LL * 24 * 60 * 60 * 1000;
    qint64 acceptedForgotten = 0;
    // Forgets what is past either bound, for one sender or (empty) for all.
    void forgetOldAccepted(const QString &sender = {});

    // The records the relay passed on, as they went out (oldest first, the newest kept up to
    // maxRelayLog records and maxRelayLogBytes in all, past either the oldest eighth let go):
    // what the server saw of the users' messages.
    QList<QByteArray> relayLog;
    qint64 relayLogBytes = 0;
    qint64 maxRelayLogBytes = 16LL * 1024 * 1024;
    void logRelayed(const QByteArray &frame);

    // Called for every plain (not encrypted) message when it is first accepted, with the record as
    // it was relayed; other features (the auto-reply agent) follow the conversation through it.
    std::vector<std::function<void(Server &, const QJsonObject &record)>> plainRelayed;

    // Connections being sent their backlog: live messages for them join the end of it, in order.
    QSet<quint64> sendingBacklog;
    quint64 lastSequence = 0;

    static constexpr int maxPendingPerUser = 10000;
    // What undelivered messages may hold, as JSON, for one recipient and in all; a message past
    // either is refused to its sender. Tests lower them.
    qint64 maxPendingBytesPerUser = 64LL * 1024 * 1024;
    qint64 maxPendingBytesTotal = 1024LL * 1024 * 1024;
    // What one sender's undelivered messages may hold, to everyone: a share of the total, so that
    // a handful of senders cannot fill it for everyone else.
    qint64 maxPendingBytesPerSender = 64LL * 1024 * 1024;
    QHash<QString, qint64> pendingBytesByUser;  // lower-cased recipient
    QHash<QString, qint64> pendingBytesBySender;  // lower-cased sender
    qint64 pendingBytesTotal = 0;
    // Whether a message of `bytes` more fits in the recipient's, the sender's and the server's room.
    bool hasRoomFor(const QString &recipient, const QString &sender, qint64 bytes) const;
    static constexpr int maxRelayLog = 10000;

    // Where accepted and undelivered messages are kept across restarts (writes do nothing while
    // the server has no data file).
    Store *store = nullptr;

    static QString key(const QString &from, const QString &id) { return from.toLower() + QLatin1Char('\n') + id; }
    RelayedMessage *find(const QString &from, const QString &id);
    void rememberAccepted(const RelayedMessage &message);
    void forgetAccepted(const QString &from, const QString &id);
    void markDelivered(RelayedMessage &message);
    // Adds a message to its recipient's queue; the caller has checked maxPendingPerUser.
    void addPending(const QString &recipient, PendingMessage message);
    qsizetype pendingCount(const QString &recipient) const;
    bool isPending(const QString &recipient, const QString &from, const QString &id) const;
    // The message `id` between the two users, sent by either of them; null when unknown.
    RelayedMessage *findBetween(const QString &a, const QString &b, const QString &id);
    void dropPending(const QString &recipient, const QString &from, const QString &id);
};

// The canonical name of an existing account, or empty.
QString accountName(Server &server, const QString &name);

}  // namespace devserver
