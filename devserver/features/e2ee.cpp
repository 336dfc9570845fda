// End-to-end encryption support of the stand-in server. It never sees plaintext: it stores the
// users' public key bundles ("e2ee_publish_bundle", answered by "e2ee_bundle_published"; removed
// by "e2ee_remove_bundle"), answers "e2ee_get_bundle" with "e2ee_prekey_bundle" carrying one
// one-time pre-key (while any are left) and one Kyber pre-key taken out of the peer's stock, asks
// the owner for fresh keys with an unrequested "e2ee_bundle_published" {"refill": true} when the
// stock runs low, and passes encryption
// invitations ("e2ee_invite", with "e2ee_invite_status" to the inviter) and their answers
// ("e2ee_invite_response") between users. Encrypted messages go through the message relay.
#include "features/e2ee.h"

#include "features/accounts.h"
#include "features/messages.h"

#include <QElapsedTimer>
#include <QJsonValue>

#include <algorithm>
#include <variant>

namespace devserver {
namespace {

const QString kUsername = QStringLiteral("username");
const QString kTo = QStringLiteral("to");
const QString kFrom = QStringLiteral("from");
const QString kReason = QStringLiteral("reason");
const QString kId = QStringLiteral("id");
const QString kPublicKey = QStringLiteral("publicKey");
const QString kSignature = QStringLiteral("signature");

// A whole number above 0, given as a number or as its decimal text; 0 when it is neither.
qint64 positiveId(const QJsonValue &value)
{
    qint64 number = 0;
    if (value.isDouble()) {
        const double d = value.toDouble();
        if (d >= 1 && d <= 9007199254740991.0 && d == static_cast<double>(static_cast<qint64>(d)))
            number = static_cast<qint64>(d);
    } else if (value.isString()) {
        bool ok = false;
        number = value.toString().toLongLong(&ok);
        if (!ok)
            number = 0;
    }
    return number > 0 ? number : 0;
}

bool isKeyText(const QJsonValue &value)
{
    const QString text = value.toString();
    return value.isString() && !text.isEmpty() && text.size() <= KeyBundles::maxKeyLength;
}

// A key entry {id, publicKey[, signature]} with the fields checked; empty when unusable.
QJsonObject keyEntry(const QJsonValue &value, bool signedKey)
{
    const QJsonObject entry = value.toObject();
    if (!value.isObject() || positiveId(entry.value(kId)) == 0 || !isKeyText(entry.value(kPublicKey)))
        return {};
    if (signedKey && !isKeyText(entry.value(kSignature)))
        return {};
    QJsonObject out{{kId, entry.value(kId)}, {kPublicKey, entry.value(kPublicKey)}};
    if (signedKey)
        out.insert(kSignature, entry.value(kSignature));
    return out;
}

// The bundle as stored, or an error text.
std::variant<StoredBundle, QString> parseBundle(const QJsonObject &data)
{
    StoredBundle bundle;
    if (positiveId(data.value(QStringLiteral("registrationId"))) == 0 || positiveId(data.value(QStringLiteral("deviceId"))) == 0)
        return QStringLiteral("Некорректный идентификатор устройства");
    if (!isKeyText(data.value(QStringLiteral("identityKey"))))
        return QStringLiteral("Некорректный ключ личности");
    const QJsonObject signedPreKey = keyEntry(data.value(QStringLiteral("signedPreKey")), true);
    if (signedPreKey.isEmpty())
        return QStringLiteral("Некорректный подписанный ключ");
    const QJsonArray preKeys = data.value(QStringLiteral("preKeys")).toArray();
    const QJsonArray kyberPreKeys = data.value(QStringLiteral("kyberPreKeys")).toArray();
    if (preKeys.isEmpty() || kyberPreKeys.isEmpty() || preKeys.size() > KeyBundles::maxPreKeys
        || kyberPreKeys.size() > KeyBundles::maxPreKeys)
        return QStringLiteral("Нет одноразовых ключей");
    for (const QJsonValue &value : preKeys) {
        const QJsonObject entry = keyEntry(value, false);
        if (entry.isEmpty())
            return QStringLiteral("Некорректный одноразовый ключ");
        bundle.preKeys.append(entry);
    }
    for (const QJsonValue &value : kyberPreKeys) {
        const QJsonObject entry = keyEntry(value, true);
        if (entry.isEmpty())
            return QStringLiteral("Некорректный ключ Kyber");
        bundle.kyberPreKeys.append(entry);
    }
    // Optional: a device that keeps no last-resort key publishes none.
    const QJsonValue lastResort = data.value(QStringLiteral("lastResortKyberPreKey"));
    if (!lastResort.isUndefined() && !lastResort.isNull()) {
        bundle.lastResortKyberPreKey = keyEntry(lastResort, true);
        if (bundle.lastResortKyberPreKey.isEmpty())
            return QStringLiteral("Некорректный ключ Kyber");
    }
    for (const char *key : {"protocol", "version", "registrationId", "deviceId", "identityKey"}) {
        const QJsonValue value = data.value(QLatin1String(key));
        if (!value.isUndefined())
            bundle.base.insert(QLatin1String(key), value);
    }
    bundle.base.insert(QStringLiteral("signedPreKey"), signedPreKey);
    return bundle;
}

qint64 monotonicMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

bool isStockLow(const StoredBundle &bundle)
{
    return bundle.preKeys.size() <= KeyBundles::lowStock || bundle.kyberPreKeys.size() <= KeyBundles::lowStock;
}

// Takes one fetch of the owner's bundle from the requester's allowance; false when none is left.
bool allowFetch(KeyBundles &state, const QString &requester, const QString &owner)
{
    const qint64 now = monotonicMs();
    const double perMs = state.fetchRefillMs > 0 ? 1.0 / double(state.fetchRefillMs) : 1.0;
    const auto refilled = [&](const FetchAllowance &allowance) {
        return std::min(double(state.fetchBurst), allowance.left + double(now - allowance.updatedMs) * perMs);
    };
    if (state.fetchAllowances.size() >= KeyBundles::maxAllowances) {
        state.fetchAllowances.removeIf(
            [&](QHash<QString, FetchAllowance>::iterator entry) { return refilled(entry.value()) >= state.fetchBurst; });
    }
    const QString pair = requester.toLower() + QLatin1Char('\n') + owner.toLower();
    const auto found = state.fetchAllowances.constFind(pair);
    FetchAllowance allowance{found == state.fetchAllowances.constEnd() ? double(state.fetchBurst) : refilled(*found), now};
    if (allowance.left < 1)
        return false;
    allowance.left -= 1;
    state.fetchAllowances.insert(pair, allowance);
    return true;
}

// Tells the owner, once per publication, that the stock runs low. An owner who is not signed in
// hears it in the answer to the next publication.
void askForRefill(Server &server, const QString &owner, StoredBundle &bundle)
{
    if (bundle.refillAsked)
        return;
    const int delivered = server.sendToUser(owner, QStringLiteral("e2ee_bundle_published"),
                                            {{QStringLiteral("refill"), true},
                                             {QStringLiteral("preKeys"), int(bundle.preKeys.size())},
                                             {QStringLiteral("kyberPreKeys"), int(bundle.kyberPreKeys.size())}});
    bundle.refillAsked = delivered > 0;
}

void handlePublishBundle(Server &server, Client &client, const QJsonObject &data)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    auto parsed = parseBundle(data);
    if (const QString *error = std::get_if<QString>(&parsed)) {
        server.send(client, QStringLiteral("e2ee_bundle_published"), {{QStringLiteral("ok"), false}, {kReason, *error}});
        return;
    }
    auto &state = server.state<KeyBundles>();
    const QString key = account->name.toLower();
    StoredBundle bundle = std::get<StoredBundle>(std::move(parsed));
    const QSet<qint64> &usedPreKeys = state.handedOutPreKeys[key];
    const QSet<qint64> &usedKyber = state.handedOutKyberPreKeys[key];
    bundle.preKeys.removeIf([&](const QJsonObject &entry) { return usedPreKeys.contains(positiveId(entry.value(kId))); });
    bundle.kyberPreKeys.removeIf([&](const QJsonObject &entry) { return usedKyber.contains(positiveId(entry.value(kId))); });
    QJsonObject answer{{QStringLiteral("ok"), true}};
    if (isStockLow(bundle)) {
        // Published again with keys already handed out: the owner is to make fresh ones.
        answer.insert(QStringLiteral("refill"), true);
        bundle.refillAsked = true;
    }
    state.byUser.insert(key, std::move(bundle));
    server.send(client, QStringLiteral("e2ee_bundle_published"), answer);
}

void handleRemoveBundle(Server &server, Client &client, const QJsonObject &)
{
    if (Account *account = requireSignedIn(server, client))
        server.state<KeyBundles>().byUser.remove(account->name.toLower());
}

void handleGetBundle(Server &server, Client &client, const QJsonObject &data)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    // The answer carries the name as asked: the requester matches it to its request.
    const QString asked = data.value(kUsername).toString().trimmed();
    const QString name = accountName(server, asked);
    auto &state = server.state<KeyBundles>();
    const auto refuse = [&](const QString &reason) {
        server.send(client, QStringLiteral("e2ee_prekey_bundle"),
                    {{kUsername, asked}, {QStringLiteral("available"), false}, {kReason, reason}});
    };
    const auto found = name.isEmpty() ? state.byUser.end() : state.byUser.find(name.toLower());
    if (found == state.byUser.end()) {
        refuse(QStringLiteral("Пользователь ещё не включил E2EE"));
        return;
    }
    if (!allowFetch(state, account->name, name)) {
        refuse(QStringLiteral("Слишком много запросов ключей, попробуйте позже"));
        return;
    }
    if (found->kyberPreKeys.isEmpty() && found->lastResortKyberPreKey.isEmpty()) {
        askForRefill(server, name, *found);
        refuse(QStringLiteral("Ключи пользователя закончились"));
        return;
    }
    QJsonObject reply = found->base;
    reply.insert(kUsername, asked);
    reply.insert(QStringLiteral("available"), true);
    // Without one-time pre-keys left the bundle goes out without one.
    if (!found->preKeys.isEmpty()) {
        const QJsonObject preKey = found->preKeys.takeFirst();
        state.handedOutPreKeys[name.toLower()].insert(positiveId(preKey.value(kId)));
        reply.insert(QStringLiteral("preKey"), preKey);
    }
    if (found->kyberPreKeys.isEmpty()) {
        // The last-resort key is handed out as often as asked and stays.
        reply.insert(QStringLiteral("kyberPreKey"), found->lastResortKyberPreKey);
    } else {
        const QJsonObject kyberPreKey = found->kyberPreKeys.takeFirst();
        state.handedOutKyberPreKeys[name.toLower()].insert(positiveId(kyberPreKey.value(kId)));
        reply.insert(QStringLiteral("kyberPreKey"), kyberPreKey);
    }
    server.send(client, QStringLiteral("e2ee_prekey_bundle"), reply);
    if (isStockLow(*found))
        askForRefill(server, name, *found);
}

QString invitationKey(const QString &inviter, const QString &invitee)
{
    return inviter.toLower() + QLatin1Char('\n') + invitee.toLower();
}

void handleInvite(Server &server, Client &client, const QJsonObject &data)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    const QString asked = data.value(kTo).toString().trimmed();
    const QString peer = accountName(server, asked);
    const auto status = [&](bool sent, const QString &reason) {
        QJsonObject reply{{kTo, peer.isEmpty() ? asked : peer}, {QStringLiteral("sent"), sent}};
        if (!reason.isEmpty())
            reply.insert(kReason, reason);
        server.send(client, QStringLiteral("e2ee_invite_status"), reply);
    };
    if (peer.isEmpty() || peer.toLower() == account->name.toLower()) {
        status(false, QStringLiteral("Пользователь не найден"));
        return;
    }
    if (!server.state<KeyBundles>().byUser.contains(account->name.toLower())) {
        status(false, QStringLiteral("Сначала включите E2EE на этом устройстве"));
        return;
    }
    const int delivered =
        server.sendToUser(peer, QStringLiteral("e2ee_invite"), {{kFrom, account->name}, {kTo, peer}});
    if (delivered > 0)
        server.state<KeyBundles>().pendingInvitations.insert(invitationKey(account->name, peer));
    status(delivered > 0, delivered > 0 ? QString() : QStringLiteral("Пользователь не в сети"));
}

void handleInviteResponse(Server &server, Client &client, const QJsonObject &data)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    const QString peer = accountName(server, data.value(kTo).toString());
    if (peer.isEmpty() || peer.toLower() == account->name.toLower())
        return;
    // An answer goes only to someone who invited this user and has not been answered yet. A
    // "disabled" notice (the sender switched encryption off) ends only the sender's own encrypted
    // chat with the peer, so it needs no invitation; it never accepts.
    const bool disabled = data.value(QStringLiteral("disabled")) == QJsonValue(true);
    const bool invited = server.state<KeyBundles>().pendingInvitations.remove(invitationKey(peer, account->name));
    if (!invited && !disabled)
        return;
    // Only a JSON true accepts; "disabled" is passed on only when set.
    QJsonObject answer{{kFrom, account->name},
                       {kTo, peer},
                       {QStringLiteral("accepted"), !disabled && data.value(QStringLiteral("accepted")) == QJsonValue(true)}};
    if (disabled)
        answer.insert(QStringLiteral("disabled"), true);
    server.sendToUser(peer, QStringLiteral("e2ee_invite_response"), answer);
}

}  // namespace
}  // namespace devserver

DEVSERVER_FEATURE(e2ee)
{
    server.on(QStringLiteral("e2ee_publish_bundle"), devserver::handlePublishBundle);
    server.on(QStringLiteral("e2ee_remove_bundle"), devserver::handleRemoveBundle);
    server.on(QStringLiteral("e2ee_get_bundle"), devserver::handleGetBundle);
    server.on(QStringLiteral("e2ee_invite"), devserver::handleInvite);
    server.on(QStringLiteral("e2ee_invite_response"), devserver::handleInviteResponse);
}
