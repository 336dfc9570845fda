// Private messages: relay of "message", "media_message" and "e2ee_message" to the recipient's
// devices (kept until a device acknowledges it, and handed out again for "get_offline_messages"),
// "message_sent" to every device of the sender, and the receipts "message_delivered" and
// "message_read". The sender is always the signed-in user; the relayed record carries only the
// keys of a message record that travel between users, and a plain media message only an upload of
// its sender.
#include "features/messages.h"

#include "features/accounts.h"
#include "features/media_store.h"

#include "core/store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>
#include <QTimer>

#include <algorithm>

namespace devserver {
namespace {

constexpr int kMaxIdLength = 64;
constexpr int kMaxTextLength = 20000;
constexpr int kMaxCiphertextLength = 512 * 1024;

const QString kId = QStringLiteral("id");
const QString kFrom = QStringLiteral("from");
const QString kTo = QStringLiteral("to");
const QString kReason = QStringLiteral("reason");
const QString kMessageId = QStringLiteral("messageId");
const QString kAcceptedRecord = QStringLiteral("accepted");
const QString kPendingRecord = QStringLiteral("pending");

// The most room each field a message carries may take, as JSON text. A quoted reply and a
// forwarding comment hold message text; the rest are names, types and numbers.
constexpr qsizetype kMaxQuotedBytes = 6 * kMaxTextLength + 1024;
qsizetype maxFieldBytes(const QString &key)
{
    if (key == QLatin1String("text") || key == QLatin1String("replyTo") || key == QLatin1String("forwardComment"))
        return kMaxQuotedBytes;
    if (key == QLatin1String("ciphertext"))
        return 6 * kMaxCiphertextLength;
    if (key == QLatin1String("fileName"))
        return 1024;
    return 256;
}

qsizetype jsonSize(const QJsonValue &value)
{
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).size() - 2;
}

QString pendingKey(const QString &recipient, const QString &from, const QString &id)
{
    return recipient.toLower() + QLatin1Char('\n') + MessageRelay::key(from, id);
}
void logLine(const QString &line)
{
    QTextStream(stderr) << line << Qt::endl;
}

// The keys a private message carries from one user to another.
const QStringList &plainKeys()
{
    static const QStringList keys{"time",          "text",     "messageType", "mediaId",         "fileName",
                                  "fileSize",      "mimeType", "replyTo",     "forwardedFrom",   "forwardComment",
                                  "voiceDurationMs", "voiceMimeType"};
    return keys;
}
const QStringList &envelopeKeys()
{
    static const QStringList keys{"time", "e2ee", "e2eeVersion", "e2eeProtocol", "cipherType", "ciphertext"};
    return keys;
}

void refuse(Server &server, Client &client, const QString &id, const QString &reason)
{
    server.send(client, QStringLiteral("error"), {{kId, id}, {kReason, reason}});
}

void relay(Server &server, Client &client, const QJsonObject &data, bool encrypted)
{
    Account *sender = requireSignedIn(server, client);
    if (!sender)
        return;
    const QString id = data.value(kId).toString().trimmed();
    const QString to = accountName(server, data.value(kTo).toString());
    if (id.isEmpty() || id.size() > kMaxIdLength) {
        refuse(server, client, id.left(kMaxIdLength), QStringLiteral("Некорректный идентификатор сообщения"));
        return;
    }
    if (to.isEmpty()) {
        if (encrypted)
            server.send(client, QStringLiteral("e2ee_message_error"), {{kId, id}, {kReason, QStringLiteral("Пользователь не найден")}});
        else
            refuse(server, client, id, QStringLiteral("Пользователь не найден"));
        return;
    }

    QJsonObject record{{kId, id}, {kFrom, sender->name}, {kTo, to}};
    bool oversized = false;
    for (const QString &key : encrypted ? envelopeKeys() : plainKeys()) {
        if (data.contains(key)) {
            oversized = oversized || jsonSize(data.value(key)) > maxFieldBytes(key);
            record.insert(key, data.value(key));
        }
    }
    if (!encrypted) {
        if (oversized || record.value("text").toString().size() > kMaxTextLength
            || record.value("forwardComment").toString().size() > kMaxTextLength) {
            refuse(server, client, id, QStringLiteral("Слишком длинное сообщение"));
            return;
        }
        // A media message names an upload of its sender's own: nobody passes another user's file
        // off as theirs. The same answer for an unknown id and someone else's upload.
        const QJsonValue mediaId = record.value(QStringLiteral("mediaId"));
        if (!mediaId.isUndefined() && !mediaId.isNull() && !(mediaId.isString() && mediaId.toString().isEmpty())) {
            const auto &uploads = server.state<MediaStore>().byId;
            const auto upload = uploads.constFind(mediaId.toString());
            if (!mediaId.isString() || upload == uploads.cend() || upload->owner != sender->name) {
                refuse(server, client, id, QStringLiteral("Файл не найден"));
                return;
            }
        }
        record.insert(QStringLiteral("e2ee"), false);
    } else if (oversized || record.value("ciphertext").toString().isEmpty()
               || record.value("ciphertext").toString().size() > kMaxCiphertextLength) {
        server.send(client, QStringLiteral("e2ee_message_error"), {{kId, id}, {kReason, QStringLiteral("Некорректный конверт")}});
        return;
    }

    auto &state = server.state<MessageRelay>();
    const RelayedMessage *known = state.find(sender->name, id);
    // A message accepted before but neither delivered nor waiting for its recipient (a data file
    // written by a server that went down between the two) is delivered now; one that waits or was
    // delivered is only acknowledged again.
    // (One forgotten while it still waits is not queued twice either.)
    const bool deliver = !state.isPending(to, sender->name, id) && (!known || (!known->delivered && known->to == to));
    const qint64 recordBytes = QJsonDocument(record).toJson(QJsonDocument::Compact).size();
    if (deliver && (state.pendingCount(to) >= MessageRelay::maxPendingPerUser || !state.hasRoomFor(to, sender->name, recordBytes))) {
        // Nothing waiting is given up for it: the sender hears that this one was not taken.
        const QString reason = QStringLiteral("Слишком много недоставленных сообщений для этого пользователя");
        if (encrypted)
            server.send(client, QStringLiteral("e2ee_message_error"), {{kId, id}, {kReason, reason}});
        else
            refuse(server, client, id, reason);
        return;
    }
    if (!known) {
        state.rememberAccepted(RelayedMessage{id, sender->name, to, false});
        state.logRelayed(encodeFrame(QStringLiteral("message"), record));
    }
    if (deliver) {
        PendingMessage pending{record, {}, 0, recordBytes};
        // Every device of the recipient; a device that is offline asks with "get_offline_messages".
        // A device still being sent its backlog gets this one at the end of it.
        for (Client *device : server.clients()) {
            if (device->user == to && !state.sendingBacklog.contains(device->id)) {
                server.send(*device, QStringLiteral("message"), record);
                pending.sentTo.insert(device->id);
            }
        }
        state.addPending(to, std::move(pending));
        MediaStore &media = server.state<MediaStore>();
        if (encrypted)
            media.grantAllOf(sender->name, to);
        else if (record.contains(QStringLiteral("mediaId")))
            media.grant(record.value(QStringLiteral("mediaId")).toString(), to);
        if (!known && !encrypted)
            for (const auto &listener : state.plainRelayed)
                listener(server, record);
    }
    // The acknowledgement goes to every device of the sender (the others show the message too).
    QJsonObject sent = record;
    sent.insert(QStringLiteral("e2ee"), encrypted);
    server.sendToUser(sender->name, QStringLiteral("message_sent"), sent);
}

void handleMessage(Server &server, Client &client, const QJsonObject &data)
{
    relay(server, client, data, false);
}

void handleE2eeMessage(Server &server, Client &client, const QJsonObject &data)
{
    relay(server, client, data, true);
}

// The messages waiting for the user, paced by what the connection takes: a long backlog never
// piles up on the server as one burst, and a reader that reads gets every message.
void handleGetOfflineMessages(Server &server, Client &client, const QJsonObject &)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    const QString user = account->name.toLower();
    server.state<MessageRelay>().sendingBacklog.insert(client.id);
    server.sendPaced(client, [user, after = quint64(0)](Server &s, Client &c) mutable {
        auto &state = s.state<MessageRelay>();
        auto it = state.pending.find(user);
        if (it != state.pending.end() && c.user.toLower() == user) {
            QList<PendingMessage> &queue = *it;
            auto next = std::upper_bound(queue.begin(), queue.end(), after,
                                         [](quint64 seq, const PendingMessage &m) { return seq < m.sequence; });
            for (; next != queue.end(); ++next) {
                after = next->sequence;
                if (next->sentTo.contains(c.id))
                    continue;
                s.send(c, QStringLiteral("message"), next->record);
                next->sentTo.insert(c.id);
                return true;
            }
        }
        state.sendingBacklog.remove(c.id);
        s.send(c, QStringLiteral("offline_messages_complete"));
        return false;
    });
}

// "message_delivered" and "message_read": only the recipient of a message reports on it, and only
// its sender hears of it.
void handleReceipt(Server &server, Client &client, const QJsonObject &data, const QString &type)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    const QString id = data.value(kMessageId).toString().trimmed();
    const QString from = accountName(server, data.value(kFrom).toString());
    auto &state = server.state<MessageRelay>();
    RelayedMessage *message = from.isEmpty() ? nullptr : state.find(from, id);
    if (!message || message->to.toLower() != account->name.toLower())
        return;  // not a message this user received: nothing to report
    if (type == QLatin1String("message_delivered") && !message->delivered) {
        state.markDelivered(*message);
        state.dropPending(account->name, from, id);
    }
    server.sendToUser(from, type, {{kMessageId, id}, {kFrom, from}, {kTo, account->name}});
}

QJsonObject acceptedRecord(const RelayedMessage &message)
{
    return {{kId, message.id}, {kFrom, message.from}, {kTo, message.to}, {QStringLiteral("delivered"), message.delivered}};
}

void loadMessages(Server &server)
{
    auto &state = server.state<MessageRelay>();
    for (const auto &[key, record] : server.data().load(kAcceptedRecord)) {
        RelayedMessage message{record.value(kId).toString(), record.value(kFrom).toString(), record.value(kTo).toString(),
                               record.value(QStringLiteral("delivered")).toBool()};
        message.acceptedMs = Accounts::nowMs();
        if (!message.id.isEmpty() && !message.from.isEmpty() && !message.to.isEmpty()
            && !state.accepted.contains(MessageRelay::key(message.from, message.id))) {
            state.accepted.insert(MessageRelay::key(message.from, message.id), message);
            state.acceptedOrder[message.from.toLower()].push_back(MessageRelay::key(message.from, message.id));
        }
    }
    int undelivered = 0;
    for (const auto &[key, record] : server.data().load(kPendingRecord)) {
        const QString to = record.value(kTo).toString();
        if (to.isEmpty() || record.value(kId).toString().isEmpty() || record.value(kFrom).toString().isEmpty())
            continue;
        const qint64 bytes = QJsonDocument(record).toJson(QJsonDocument::Compact).size();
        state.pending[to.toLower()].append(PendingMessage{record, {}, ++state.lastSequence, bytes});
        state.pendingKeys.insert(to.toLower() + QLatin1Char('\n') + MessageRelay::key(record.value(kFrom).toString(), record.value(kId).toString()));
        state.pendingBytesByUser[to.toLower()] += bytes;
        state.pendingBytesBySender[record.value(kFrom).toString().toLower()] += bytes;
        state.pendingBytesTotal += bytes;
        ++undelivered;
    }
    logLine(QStringLiteral("kept undelivered messages: %1").arg(undelivered));
    state.forgetOldAccepted();
}

}  // namespace

void MessageRelay::rememberAccepted(const RelayedMessage &given)
{
    RelayedMessage message = given;
    message.acceptedMs = Accounts::nowMs();
    const QString k = key(message.from, message.id);
    if (!accepted.contains(k))
        acceptedOrder[message.from.toLower()].push_back(k);
    accepted.insert(k, message);
    if (store)
        store->put(kAcceptedRecord, k, acceptedRecord(message));
    forgetOldAccepted(message.from.toLower());
}

void MessageRelay::forgetOldAccepted(const QString &sender)
{
    const qint64 now = Accounts::nowMs();
    const auto trim = [&](std::deque<QString> &order) {
        while (!order.empty()) {
            const auto found = accepted.constFind(order.front());
            // A key forgotten on its own (a deleted message) is only passed over.
            const bool gone = found == accepted.constEnd();
            const bool tooMany = qsizetype(order.size()) > maxAcceptedPerSender;
            const bool tooOld = !gone && now - found->acceptedMs > acceptedKeepMs;
            if (!gone && !tooMany && !tooOld)
                return;
            if (!gone) {
                if (store)
                    store->remove(kAcceptedRecord, order.front());
                accepted.erase(found);
                ++acceptedForgotten;
            }
            order.pop_front();
        }
    };
    if (!sender.isEmpty()) {
        if (auto it = acceptedOrder.find(sender); it != acceptedOrder.end()) {
            trim(*it);
            if (it->empty())
                acceptedOrder.erase(it);
        }
        return;
    }
    for (auto it = acceptedOrder.begin(); it != acceptedOrder.end();) {
        trim(*it);
        it = it->empty() ? acceptedOrder.erase(it) : std::next(it);
    }
}

void MessageRelay::logRelayed(const QByteArray &frame)
{
    relayLog.append(frame);
    relayLogBytes += frame.size();
    if (relayLog.size() <= maxRelayLog && relayLogBytes <= maxRelayLogBytes)
        return;
    // Past a bound, the oldest go an eighth at a time, so that a long log is not moved for every
    // record.
    qsizetype drop = 0;
    qsizetype count = relayLog.size();
    qint64 bytes = relayLogBytes;
    while (drop < relayLog.size() && (count > maxRelayLog * 7 / 8 || bytes > maxRelayLogBytes * 7 / 8)) {
        bytes -= relayLog.at(drop).size();
        --count;
        ++drop;
    }
    relayLog.remove(0, drop);
    relayLogBytes = bytes;
}

void MessageRelay::forgetAccepted(const QString &from, const QString &id)
{
    accepted.remove(key(from, id));
    if (store)
        store->remove(kAcceptedRecord, key(from, id));
}

void MessageRelay::markDelivered(RelayedMessage &message)
{
    message.delivered = true;
    if (store)
        store->put(kAcceptedRecord, key(message.from, message.id), acceptedRecord(message));
}

void MessageRelay::addPending(const QString &recipient, PendingMessage message)
{
    if (store)
        store->put(kPendingRecord,
                   pendingKey(recipient, message.record.value(kFrom).toString(), message.record.value(kId).toString()),
                   message.record);
    message.sequence = ++lastSequence;
    pendingBytesByUser[recipient.toLower()] += message.bytes;
    pendingBytesBySender[message.record.value(kFrom).toString().toLower()] += message.bytes;
    pendingBytesTotal += message.bytes;
    pendingKeys.insert(recipient.toLower() + QLatin1Char('\n')
                       + key(message.record.value(kFrom).toString(), message.record.value(kId).toString()));
    pending[recipient.toLower()].append(std::move(message));
}

qsizetype MessageRelay::pendingCount(const QString &recipient) const
{
    const auto it = pending.constFind(recipient.toLower());
    return it == pending.constEnd() ? 0 : it->size();
}

bool MessageRelay::hasRoomFor(const QString &recipient, const QString &sender, qint64 bytes) const
{
    return pendingBytesByUser.value(recipient.toLower()) + bytes <= maxPendingBytesPerUser
        && pendingBytesBySender.value(sender.toLower()) + bytes <= maxPendingBytesPerSender
        && pendingBytesTotal + bytes <= maxPendingBytesTotal;
}

bool MessageRelay::isPending(const QString &recipient, const QString &from, const QString &id) const
{
    return pendingKeys.contains(recipient.toLower() + QLatin1Char('\n') + key(from, id));
}

RelayedMessage *MessageRelay::find(const QString &from, const QString &id)
{
    auto it = accepted.find(key(from, id));
    return it == accepted.end() ? nullptr : &it.value();
}

RelayedMessage *MessageRelay::findBetween(const QString &a, const QString &b, const QString &id)
{
    if (RelayedMessage *m = find(a, id); m && m->to.toLower() == b.toLower())
        return m;
    if (RelayedMessage *m = find(b, id); m && m->to.toLower() == a.toLower())
        return m;
    return nullptr;
}

void MessageRelay::dropPending(const QString &recipient, const QString &from, const QString &id)
{
    auto it = pending.find(recipient.toLower());
    if (it == pending.end())
        return;
    qint64 freed = 0;
    const qsizetype removed = it->removeIf([&](const PendingMessage &message) {
        const bool match = message.record.value(kId).toString() == id
                        && message.record.value(kFrom).toString().toLower() == from.toLower();
        if (match)
            freed += message.bytes;
        return match;
    });
    pendingBytesTotal -= freed;
    if ((pendingBytesByUser[recipient.toLower()] -= freed) <= 0)
        pendingBytesByUser.remove(recipient.toLower());
    if (freed > 0 && (pendingBytesBySender[from.toLower()] -= freed) <= 0)
        pendingBytesBySender.remove(from.toLower());
    if (removed > 0)
        pendingKeys.remove(recipient.toLower() + QLatin1Char('\n') + key(from, id));
    if (removed > 0 && store)
        store->remove(kPendingRecord, pendingKey(recipient, from, id));
    if (it->isEmpty())
        pending.erase(it);
}

QString accountName(Server &server, const QString &name)
{
    Account *account = server.state<Accounts>().find(name);
    return account ? account->name : QString();
}

}  // namespace devserver

DEVSERVER_FEATURE(messages)
{
    server.state<devserver::MessageRelay>().store = &server.data();
    // Ids of senders quiet for long are forgotten in time too, not only when they send again.
    auto *sweep = new QTimer(&server);
    sweep->setInterval(10 * 60 * 1000);
    QObject::connect(sweep, &QTimer::timeout, &server, [owner = &server] { owner->state<devserver::MessageRelay>().forgetOldAccepted(); });
    sweep->start();
    server.onDataOpened(devserver::loadMessages);
    server.onDisconnected([](devserver::Server &s, devserver::Client &client) {
        s.state<devserver::MessageRelay>().sendingBacklog.remove(client.id);
    });
    server.on(QStringLiteral("message"), devserver::handleMessage);
    server.on(QStringLiteral("media_message"), devserver::handleMessage);
    server.on(QStringLiteral("e2ee_message"), devserver::handleE2eeMessage);
    server.on(QStringLiteral("get_offline_messages"), devserver::handleGetOfflineMessages);
    server.on(QStringLiteral("message_delivered"),
              [](devserver::Server &s, devserver::Client &c, const QJsonObject &d) {
                  devserver::handleReceipt(s, c, d, QStringLiteral("message_delivered"));
              });
    server.on(QStringLiteral("message_read"), [](devserver::Server &s, devserver::Client &c, const QJsonObject &d) {
        devserver::handleReceipt(s, c, d, QStringLiteral("message_read"));
    });
}
