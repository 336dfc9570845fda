// Per-contact trust flags: "get_trust_state" answers "trust_state" with the stored flags (and
// whether any were ever stored), "trust_update" replaces them and answers "trust_updated" to every
// connection of the user, so that the user's other windows follow. Both need a signed-in
// connection; the flags belong to that user alone.
#include "features/accounts.h"
#include "features/trust.h"

#include "core/store.h"

#include <QJsonObject>
#include <QJsonValue>

namespace devserver {
namespace {

// Keeps one set of flags per owner and contact, in memory for answering and in the data store for
// the next start. Both handlers pass through contactOf, which checks the sign-in and the contact
// name, and then work on the shared TrustStates under the lower-cased user. An update changes
// memory first, then the stored record, then tells the user's connections. loadTrust rebuilds the
// memory from those records when the data is opened, so the fields written and read must stay in
// step.
constexpr int kMaxContactLength = 64;
constexpr int kMaxReasonLength = 200;

const QString kContact = QStringLiteral("contact");
const QString kTrustRecord = QStringLiteral("trust");

// The contact named by the frame, trimmed; empty (after answering "error") when it is unusable.
QString contactOf(Server &server, Client &client, const QJsonObject &data)
{
    if (!requireSignedIn(server, client))
        return {};
    // The name is checked for length only, not looked up among the accounts, so flags can be kept
    // for a name nobody has registered.
    const QString contact = data.value(kContact).toString().trimmed();
    if (contact.isEmpty() || contact.size() > kMaxContactLength) {
        server.send(client, QStringLiteral("error"), {{QStringLiteral("reason"), QStringLiteral("Некорректный контакт")}});
        return {};
    }
    return contact;
}

QJsonObject stateFrame(const QString &contact, const TrustFlags &flags)
{
    return QJsonObject{{kContact, contact},
                       {QStringLiteral("trusted"), flags.trusted},
                       {QStringLiteral("blocked"), flags.blocked},
                       {QStringLiteral("reported"), flags.reported},
                       {QStringLiteral("reportReason"), flags.reportReason}};
}

void handleGetTrustState(Server &server, Client &client, const QJsonObject &data)
{
    const QString contact = contactOf(server, client, data);
    if (contact.isEmpty())
        return;
    // Using value() gives an empty table for an unknown owner, where operator[] would add an entry
    // merely for asking.
    const auto &owned = server.state<TrustStates>().byOwner.value(client.user.toLower());
    const auto found = owned.constFind(TrustStates::contactKey(contact));
    const bool hasState = found != owned.constEnd();
    QJsonObject reply = stateFrame(contact, hasState ? *found : TrustFlags());
    // Tells flags that were stored as all false from flags never stored, which otherwise look the
    // same in the reply.
    reply.insert(QStringLiteral("hasState"), hasState);
    server.send(client, QStringLiteral("trust_state"), reply);
}

void handleTrustUpdate(Server &server, Client &client, const QJsonObject &data)
{
    const QString contact = contactOf(server, client, data);
    if (contact.isEmpty())
        return;
    // Only a JSON true sets a flag; the reason is kept only with a report.
    TrustFlags flags;
    // Comparing with a JSON true leaves the flag off for 1, "true" or a missing field. An update
    // replaces the whole set, so a field left out clears its flag.
    flags.trusted = data.value(QStringLiteral("trusted")) == QJsonValue(true);
    flags.blocked = data.value(QStringLiteral("blocked")) == QJsonValue(true);
    flags.reported = data.value(QStringLiteral("reported")) == QJsonValue(true);
    if (flags.reported)
        flags.reportReason = data.value(QStringLiteral("reportReason")).toString().trimmed().left(kMaxReasonLength);
    const QString owner = client.user.toLower();
    const QString key = TrustStates::contactKey(contact);
    auto &states = server.state<TrustStates>();
    QHash<QString, TrustFlags> &owned = states.byOwner[owner];
    // The limit stops new contacts only; a user who has reached it can still change the flags of
    // those already there.
    if (!owned.contains(key) && owned.size() >= states.maxContactsPerUser) {
        server.send(client, QStringLiteral("error"),
                    {{QStringLiteral("reason"), QStringLiteral("Слишком много контактов с отметками доверия")}});
        return;
    }
    owned.insert(key, flags);
    QJsonObject record = stateFrame(contact, flags);
    // The owner goes into the record because loadTrust reads it from there instead of taking the
    // store key apart. It is saved lower-cased, which is the form handleGetTrustState looks up.
    record.insert(QStringLiteral("owner"), owner);
    server.data().put(kTrustRecord, owner + QLatin1Char('\n') + key, record);
    // Built afresh so that the owner field, meant for the store, is not sent to clients.
    server.sendToUser(client.user, QStringLiteral("trust_updated"), stateFrame(contact, flags));
}

void loadTrust(Server &server)
{
    auto &states = server.state<TrustStates>();
    for (const auto &[key, record] : server.data().load(kTrustRecord)) {
        const QString owner = record.value(QStringLiteral("owner")).toString();
        const QString contact = record.value(kContact).toString().trimmed();
        // Unusable records are skipped one by one, and the rest still load. The limit on contacts
        // per user is not applied here.
        if (owner.isEmpty() || contact.isEmpty() || contact.size() > kMaxContactLength)
            continue;
        TrustFlags flags;
        flags.trusted = record.value(QStringLiteral("trusted")).toBool();
        flags.blocked = record.value(QStringLiteral("blocked")).toBool();
        flags.reported = record.value(QStringLiteral("reported")).toBool();
        // Keeps the rule of handleTrustUpdate that a reason exists only alongside a report, even
        // if the record holds one without it.
        flags.reportReason = flags.reported ? record.value(QStringLiteral("reportReason")).toString() : QString();
        states.byOwner[owner].insert(TrustStates::contactKey(contact), flags);
    }
}

}  // namespace
}  // namespace devserver

DEVSERVER_FEATURE(trust)
{
    // Loading is tied to the opening of the data, since there are no records to read before that.
    server.onDataOpened(devserver::loadTrust);
    server.on(QStringLiteral("get_trust_state"), devserver::handleGetTrustState);
    server.on(QStringLiteral("trust_update"), devserver::handleTrustUpdate);
}
