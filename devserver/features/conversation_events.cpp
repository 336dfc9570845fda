// What happens around private messages once they are sent: typing, reactions, edits, deletions
// for everyone and pins. Each names the two users of the conversation and a message the server
// relayed between them; the server checks that the signed-in user is one of them (and, for edits
// and deletions, the sender), then tells both.
#include "features/accounts.h"
#include "features/messages.h"

#include <QDateTime>
#include <QJsonObject>

namespace devserver {
namespace {

// Checks events about private messages and passes them on to the two users of the conversation.
// Apart from typing, each handler looks the message up in the shared MessageRelay state, which is
// what proves that it exists and who its sender and recipient are; names given by the client are
// only compared with that record. Reactions are the one thing kept here, in their own server
// state, and deleting a message clears them along with the relay's records. Refused events are
// answered with an error to the asking connection, while typing notices that do not fit are
// dropped in silence.
constexpr int kMaxReactionLength = 16;
constexpr int kMaxIdLength = 64;
// Counted after trimming. A longer edit is refused as a whole, not cut.
constexpr int kMaxTextLength = 20000;

const QString kMessageId = QStringLiteral("messageId");
const QString kFrom = QStringLiteral("from");
const QString kTo = QStringLiteral("to");
const QString kReason = QStringLiteral("reason");

// Holds one emoji at most for each user and message, since the inner hash is keyed by account
// name. It is kept in memory only.
struct Reactions {
    // lower-cased sender + "\n" + id -> reacting user -> emoji
    QHash<QString, QHash<QString, QString>> byMessage;
};

// Local time to the millisecond, written without a zone offset.
QString nowIso()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
}

void refuse(Server &server, Client &client, const QString &reason)
{
    server.send(client, QStringLiteral("error"), {{kReason, reason}});
}

// When both names are the same account, as in a conversation with oneself, the event is sent once,
// so that user does not get it twice.
void toBoth(Server &server, const QString &a, const QString &b, const QString &type, const QJsonObject &data)
{
    server.sendToUser(a, type, data);
    if (a.toLower() != b.toLower())
        server.sendToUser(b, type, data);
}

void handleTyping(Server &server, Client &client, const QJsonObject &data)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    const QString to = accountName(server, data.value(kTo).toString());
    if (to.isEmpty() || to.toLower() == account->name.toLower())
        return;
    // A missing or non-boolean "isTyping" reads as false, so such a frame tells the other side
    // that typing has stopped.
    server.sendToUser(to, QStringLiteral("typing"),
                      {{kFrom, account->name}, {kTo, to}, {QStringLiteral("isTyping"), data.value("isTyping").toBool()}});
}

// "from" and "to" name the message's sender and recipient; the reacting user is one of them.
void handleReaction(Server &server, Client &client, const QJsonObject &data)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    const QString id = data.value(kMessageId).toString().trimmed();
    const QString from = accountName(server, data.value(kFrom).toString());
    const QString to = accountName(server, data.value(kTo).toString());
    const QString reaction = data.value(QStringLiteral("reaction")).toString().trimmed();
    const QString me = account->name.toLower();
    // The lookup is by sender and id, and it is skipped for an unknown sender or an overlong id.
    // Null therefore covers both bad input and a message that is not there.
    const RelayedMessage *message = from.isEmpty() || id.size() > kMaxIdLength ? nullptr
                                                                                : server.state<MessageRelay>().find(from, id);
    // Being one of the two named users is not enough. If Ann wrote to Bob, Carol could name
    // herself as "to" and pass that test, but the recorded recipient is Bob and the frame is
    // refused. The null test must stay ahead of the read of message->to.
    if (id.isEmpty() || from.isEmpty() || to.isEmpty() || reaction.isEmpty() || reaction.size() > kMaxReactionLength
        || (from.toLower() != me && to.toLower() != me) || !message || message->to.toLower() != to.toLower()) {
        refuse(server, client, QStringLiteral("Реакция не принята"));
        return;
    }
    // The entry is created on the first reaction. It is a reference into the shared hash, so
    // nothing may be added to byMessage while it is in use.
    QHash<QString, QString> &reactions = server.state<Reactions>().byMessage[MessageRelay::key(from, id)];
    // The same reaction again takes it back; another one replaces it.
    const bool added = reactions.value(account->name) != reaction;
    if (added)
        reactions.insert(account->name, reaction);
    else
        reactions.remove(account->name);
    // The full set after the change is sent, not just the difference, so a client that missed an
    // earlier update still ends up with the right reactions.
    QJsonObject map;
    for (auto it = reactions.cbegin(); it != reactions.cend(); ++it)
        map.insert(it.key(), it.value());
    toBoth(server, from, to, QStringLiteral("reaction_update"),
           {{kMessageId, id},
            {kFrom, from},
            {kTo, to},
            {QStringLiteral("reactions"), map},
            {QStringLiteral("reaction"), reaction},
            {QStringLiteral("reactionAdded"), added},
            {QStringLiteral("changedBy"), account->name}});
}

// Only the sender edits a message.
void handleEdit(Server &server, Client &client, const QJsonObject &data)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    const QString id = data.value(kMessageId).toString().trimmed();
    const QString to = accountName(server, data.value(kTo).toString());
    const QString text = data.value(QStringLiteral("newText")).toString().trimmed();
    // Searching under the signed-in user's own name is what enforces the rule above: a message
    // written by the other side is not found, whatever the client claims.
    RelayedMessage *message = server.state<MessageRelay>().find(account->name, id);
    if (to.isEmpty() || text.isEmpty() || text.size() > kMaxTextLength || !message
        || message->to.toLower() != to.toLower()) {
        refuse(server, client, QStringLiteral("Сообщение нельзя изменить"));
        return;
    }
    toBoth(server, account->name, to, QStringLiteral("message_edited"),
           {{kMessageId, id}, {kFrom, account->name}, {kTo, to}, {QStringLiteral("newText"), text},
            {QStringLiteral("editedAt"), nowIso()}});
}

// Only the sender deletes a message for both.
void handleDelete(Server &server, Client &client, const QJsonObject &data)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    const QString id = data.value(kMessageId).toString().trimmed();
    const QString to = accountName(server, data.value(kTo).toString());
    auto &relay = server.state<MessageRelay>();
    RelayedMessage *message = to.isEmpty() ? nullptr : relay.find(account->name, id);
    if (!message || message->to.toLower() != to.toLower()) {
        refuse(server, client, QStringLiteral("Сообщение не найдено"));
        return;
    }
    // Copied before the relay is told to forget the message, so the steps after that do not read
    // the name through the message pointer.
    const QString sender = message->from;
    relay.dropPending(message->to, sender, id);
    relay.forgetAccepted(sender, id);
    // Uses the same key as handleReaction, so the reactions go with the message and are not left
    // behind under its id.
    server.state<Reactions>().byMessage.remove(MessageRelay::key(sender, id));
    toBoth(server, account->name, to, QStringLiteral("message_deleted"),
           {{kMessageId, id}, {kFrom, account->name}, {kTo, to}});
}

// A pin is shown to each side with the other as "peer". It names an existing other account, a
// message relayed between the two, and as "messageFrom" one of the two or nothing.
void handlePin(Server &server, Client &client, const QJsonObject &data, bool pinned)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    const QString id = data.value(kMessageId).toString().trimmed();
    const QString to = accountName(server, data.value(kTo).toString());
    // Lower-cased once here so that it can be compared with both names. It serves only as a check;
    // the "messageFrom" sent out comes from the relay's record.
    const QString claimedFrom = data.value(QStringLiteral("messageFrom")).toString().trimmed().toLower();
    const bool fromOneOfThem =
        claimedFrom.isEmpty() || claimedFrom == account->name.toLower() || claimedFrom == to.toLower();
    const bool otherAccount = !to.isEmpty() && to.toLower() != account->name.toLower();
    // Either of the two may have written the message, so the search covers both directions, unlike
    // the one by sender used for edits. It runs only once the names and the id length have passed.
    const RelayedMessage *message = !otherAccount || !fromOneOfThem || id.size() > kMaxIdLength
        ? nullptr
        : server.state<MessageRelay>().findBetween(account->name, to, id);
    if (id.isEmpty() || !message) {
        refuse(server, client, QStringLiteral("Закрепление не принято"));
        return;
    }
    // Taken once, so both sides get the same time for the same change.
    const QString updatedAt = nowIso();
    QJsonObject common{{kMessageId, id},
                       {QStringLiteral("pinned"), pinned},
                       {QStringLiteral("updatedAt"), updatedAt},
                       {QStringLiteral("messageFrom"), message->from},
                       {QStringLiteral("changedBy"), account->name}};
    // The two frames differ only in "peer": when Ann pins a message in her chat with Bob, she gets
    // "Bob" and he gets "Ann".
    QJsonObject forMe = common;
    forMe.insert(QStringLiteral("peer"), to);
    QJsonObject forPeer = common;
    forPeer.insert(QStringLiteral("peer"), account->name);
    server.sendToUser(account->name, QStringLiteral("pinned_message_updated"), forMe);
    server.sendToUser(to, QStringLiteral("pinned_message_updated"), forPeer);
}

}  // namespace
}  // namespace devserver

DEVSERVER_FEATURE(conversation_events)
{
    server.on(QStringLiteral("typing"), devserver::handleTyping);
    server.on(QStringLiteral("message_reaction"), devserver::handleReaction);
    server.on(QStringLiteral("edit_message"), devserver::handleEdit);
    server.on(QStringLiteral("delete_message_for_everyone"), devserver::handleDelete);
    // Pinning and unpinning share one handler and differ only in the flag, which these wrappers
    // supply because a registered handler takes just the server, the client and the data.
    server.on(QStringLiteral("pin_message"), [](devserver::Server &s, devserver::Client &c, const QJsonObject &d) {
        devserver::handlePin(s, c, d, true);
    });
    server.on(QStringLiteral("unpin_message"), [](devserver::Server &s, devserver::Client &c, const QJsonObject &d) {
        devserver::handlePin(s, c, d, false);
    });
}
