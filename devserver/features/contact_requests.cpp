// Contact requests: a user asks another for permission to talk ("communication_request" with one
// short message), the other accepts or declines, and either can ask for the state between them.
#include "features/accounts.h"
#include "features/messages.h"

#include "core/store.h"

#include <QJsonArray>

namespace devserver {
namespace {

// Keeps who has asked whom for contact and who is already in contact, and answers the client
// frames that change or read this. Each handler resolves the signed-in account first and stops
// without one. The working state is a ContactRequests object held by the server; every change to
// it is also written to the data store, and loadContacts rebuilds it from there when the data is
// opened. A request moves from pending to accepted, or is simply dropped on a decline, and
// stateBetween turns the two sets into the status one user sees.
constexpr int kMaxMessageLength = 300;

const QString kFrom = QStringLiteral("from");
const QString kTo = QStringLiteral("to");
const QString kContact = QStringLiteral("contact");
const QString kStatus = QStringLiteral("status");
const QString kReason = QStringLiteral("reason");
const QString kRequestRecord = QStringLiteral("contact_request");
const QString kContactRecord = QStringLiteral("contact");

struct Request {
    QString from;
    QString to;
    QString message;
};

// The two containers use different keys because a request has a direction and a contact does not.
// Both keys are lower-cased, so the spelling of a name never splits one relation into two entries.
struct ContactRequests {
    QHash<QString, Request> pending;  // lower-cased from + "\n" + lower-cased to
    QSet<QString> accepted;           // the two lower-cased names, sorted, joined by "\n"

    // Order matters here: a request from Ann to Bob gives "ann\nbob", while one from Bob to Ann
    // gives "bob\nann", so requests crossing each other are held side by side.
    static QString pendingKey(const QString &from, const QString &to) { return from.toLower() + '\n' + to.toLower(); }
    static QString pairKey(const QString &a, const QString &b)
    {
        const QString x = a.toLower();
        const QString y = b.toLower();
        // Sorting makes the key the same whoever is named first: (Bob, Ann) and (Ann, Bob) both
        // give "ann\nbob". Records in the store use this key too, so changing it affects both
        // places.
        return x < y ? x + '\n' + y : y + '\n' + x;
    }
};

// The order of the checks decides the answer when several hold. Being in contact wins over a
// pending request, and when both users have asked each other, the incoming request is reported, as
// that is the one this user can answer.
QJsonObject stateBetween(ContactRequests &requests, const QString &me, const QString &contact)
{
    if (requests.accepted.contains(ContactRequests::pairKey(me, contact)))
        return {{kContact, contact}, {kStatus, "accepted"}, {kFrom, me}, {kTo, contact}, {"incoming", false}, {"outgoing", false}};
    if (requests.pending.contains(ContactRequests::pendingKey(contact, me)))
        return {{kContact, contact}, {kStatus, "pending"}, {kFrom, contact}, {kTo, me}, {"incoming", true}, {"outgoing", false}};
    if (requests.pending.contains(ContactRequests::pendingKey(me, contact)))
        return {{kContact, contact}, {kStatus, "pending"}, {kFrom, me}, {kTo, contact}, {"incoming", false}, {"outgoing", true}};
    return {{kContact, contact}, {kStatus, "none"}, {kFrom, me}, {kTo, contact}, {"incoming", false}, {"outgoing", false}};
}

void handleRequest(Server &server, Client &client, const QJsonObject &data)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    const QString to = accountName(server, data.value(kTo).toString());
    // Trimmed before it is cut, so surrounding blanks do not use up the limit. A text of 350
    // characters is shortened to its first 300, not refused.
    const QString message = data.value(QStringLiteral("message")).toString().trimmed().left(kMaxMessageLength);
    if (to.isEmpty() || to.toLower() == account->name.toLower()) {
        server.send(client, QStringLiteral("error"), {{kReason, QStringLiteral("Пользователь не найден")}});
        return;
    }
    auto &requests = server.state<ContactRequests>();
    // Two users already in contact need no new request: only the asking connection is told so, and
    // the other user hears nothing.
    if (requests.accepted.contains(ContactRequests::pairKey(account->name, to))) {
        server.send(client, QStringLiteral("communication_request_status"), {{kTo, to}, {"accepted", true}, {"pending", false}});
        return;
    }
    // Asking again while a request is pending replaces it under the same key, in memory and in the
    // store, so the latest message counts. The other user is notified each time.
    requests.pending.insert(ContactRequests::pendingKey(account->name, to), Request{account->name, to, message});
    server.data().put(kRequestRecord, ContactRequests::pendingKey(account->name, to),
                      {{kFrom, account->name}, {kTo, to}, {QStringLiteral("message"), message}});
    QJsonObject request{{kFrom, account->name}, {kTo, to}};
    if (!message.isEmpty())
        request.insert(QStringLiteral("message"), message);
    server.sendToUser(to, QStringLiteral("communication_request"), request);
    // The status goes to the user by name, not just to this connection, so it is addressed in the
    // same way as the notice to the other side.
    server.sendToUser(account->name, QStringLiteral("communication_request_status"),
                      {{kTo, to}, {"accepted", false}, {"pending", true}});
}

// "from" is the user who asked; the answer goes to both, from the one who answers.
void handleResponse(Server &server, Client &client, const QJsonObject &data)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    const QString requester = accountName(server, data.value(kFrom).toString());
    auto &requests = server.state<ContactRequests>();
    const bool accepted = data.value(QStringLiteral("accepted")).toBool();
    // The key is built with the requester first, so a user can only answer a request addressed to
    // them, not accept their own. Removing the entry also tells whether it existed, which makes
    // each request answerable once. The empty check comes first so that an unknown name never
    // reaches the lookup.
    const bool wasPending = !requester.isEmpty() && requests.pending.remove(ContactRequests::pendingKey(requester, account->name));
    // An acceptance given again (its answer was lost with a connection or a server that went down)
    // finds the two already in contact and is answered the same way again.
    const bool repeated = !wasPending && !requester.isEmpty() && accepted
        && requests.accepted.contains(ContactRequests::pairKey(requester, account->name));
    // A decline given twice ends here, since only an acceptance leaves a trace that a repeat can
    // be matched with.
    if (!wasPending && !repeated) {
        server.send(client, QStringLiteral("error"), {{kReason, QStringLiteral("Запрос не найден")}});
        return;
    }
    if (wasPending)
        server.data().remove(kRequestRecord, ContactRequests::pendingKey(requester, account->name));
    // A repeated acceptance skips this, as the contact is already in the set and only the answer
    // has to go out again.
    if (accepted && wasPending) {
        requests.accepted.insert(ContactRequests::pairKey(requester, account->name));
        server.data().put(kContactRecord, ContactRequests::pairKey(requester, account->name),
                          {{QStringLiteral("a"), requester}, {QStringLiteral("b"), account->name}});
    }
    // A decline is reported as "none", the same status as if nothing had been asked, so the
    // requester may ask again.
    const QJsonObject answer{{kFrom, account->name}, {kTo, requester}, {"accepted", accepted},
                             {kStatus, accepted ? "accepted" : "none"}, {"incoming", false}, {"outgoing", false}};
    server.sendToUser(requester, QStringLiteral("communication_request_response"), answer);
    server.sendToUser(account->name, QStringLiteral("communication_request_response"), answer);
}

// Lists only the requests addressed to this user, found by going through all pending ones. The
// container is a hash, so the order of the list is not defined.
void handleGetRequests(Server &server, Client &client, const QJsonObject &)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    QJsonArray list;
    for (const Request &request : server.state<ContactRequests>().pending)
        if (request.to.toLower() == account->name.toLower())
            list.append(QJsonObject{{kFrom, request.from}, {kTo, request.to}, {"message", request.message}});
    server.send(client, QStringLiteral("communication_requests"), {{QStringLiteral("requests"), list}});
}

void handleGetState(Server &server, Client &client, const QJsonObject &data)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    const QString contact = accountName(server, data.value(kContact).toString());
    if (contact.isEmpty()) {
        server.send(client, QStringLiteral("error"), {{kReason, QStringLiteral("Пользователь не найден")}});
        return;
    }
    server.send(client, QStringLiteral("communication_state"),
                stateBetween(server.state<ContactRequests>(), account->name, contact));
}

// The keys are built again from the names inside each record instead of being taken from the
// store. Records lacking a name are skipped, because they would end up under a key that matches no
// real pair.
void loadContacts(Server &server)
{
    auto &requests = server.state<ContactRequests>();
    for (const auto &[key, record] : server.data().load(kRequestRecord)) {
        const Request request{record.value(kFrom).toString(), record.value(kTo).toString(),
                              record.value(QStringLiteral("message")).toString().left(kMaxMessageLength)};
        if (!request.from.isEmpty() && !request.to.isEmpty())
            requests.pending.insert(ContactRequests::pendingKey(request.from, request.to), request);
    }
    for (const auto &[key, record] : server.data().load(kContactRecord)) {
        const QString a = record.value(QStringLiteral("a")).toString();
        const QString b = record.value(QStringLiteral("b")).toString();
        if (!a.isEmpty() && !b.isEmpty())
            requests.accepted.insert(ContactRequests::pairKey(a, b));
    }
}

}  // namespace
}  // namespace devserver

DEVSERVER_FEATURE(contact_requests)
{
    // Loading is tied to the opening of the data, since the store has to be readable before the
    // state can be rebuilt from it.
    server.onDataOpened(devserver::loadContacts);
    server.on(QStringLiteral("communication_request"), devserver::handleRequest);
    server.on(QStringLiteral("communication_request_response"), devserver::handleResponse);
    server.on(QStringLiteral("get_communication_requests"), devserver::handleGetRequests);
    server.on(QStringLiteral("get_communication_state"), devserver::handleGetState);
}
