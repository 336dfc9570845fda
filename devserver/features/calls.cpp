// One-to-one call signalling. The sender of every frame is the connection's signed-in user; a
// frame from anyone but the call's other party, or addressed elsewhere, is dropped. Session
// descriptions and sealed envelopes are relayed unread and never logged.
#include "features/calls.h"

#include "features/accounts.h"
#include "features/messages.h"

#include "core/server.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace devserver {
namespace {

const QString kCallId = QStringLiteral("callId");
const QString kFrom = QStringLiteral("from");
const QString kTo = QStringLiteral("to");
const QString kSdp = QStringLiteral("sdp");
const QString kE2eeCall = QStringLiteral("e2eeCall");
const QString kCandidate = QStringLiteral("candidate");
const QString kReason = QStringLiteral("reason");

// Sizes are counted in UTF-8 bytes of compact JSON, not in characters: {"a":1} counts as 7, and a
// Cyrillic letter inside a string as 2.
qint64 jsonBytes(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).size();
    if (value.isString())
        return value.toString().toUtf8().size();
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).size();
}

// An overlong id becomes empty, which callers treat as unusable. Cutting it instead could turn two
// long ids with the same beginning into one call.
QString boundedId(const QJsonValue &value)
{
    const QString id = value.toString().trimmed();
    return id.size() <= CallRelay::maxIdLength ? id : QString();
}

// User names are matched without regard to case, so "Ann" and "ann" are the same party throughout
// the call handling.
bool same(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A session description {"type", "sdp"} within its bound, or null.
std::optional<QJsonObject> boundedSdp(const QJsonValue &value, const QString &type)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject sdp = value.toObject();
    // The type must be the one the frame calls for, "offer" or "answer", and the size is that of
    // the whole object received, extra keys included.
    if (sdp.value(QStringLiteral("type")).toString() != type || !sdp.value(kSdp).isString()
        || sdp.value(kSdp).toString().isEmpty() || jsonBytes(sdp) > CallRelay::maxSdpBytes)
        return std::nullopt;
    // The object is built anew from the two known keys, so whatever else the sender put in is not
    // passed on.
    return QJsonObject{{QStringLiteral("type"), type}, {kSdp, sdp.value(kSdp).toString()}};
}

// Only the shape and the size are checked; the content goes on as it came, since the server does
// not read it.
std::optional<QJsonObject> boundedEnvelope(const QJsonValue &value)
{
    if (!value.isObject() || jsonBytes(value) > CallRelay::maxEnvelopeBytes)
        return std::nullopt;
    return value.toObject();
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Removes calls that rang too long without an answer and tells nobody. An answered call has no
// deadline. With ringMs at 30000, an offer made at 1000 is dropped from 31000 on, the deadline
// itself included. Handlers that test whether a call exists or count ringing ones run this first.
void dropExpired(CallRelay &relay)
{
    const qint64 now = nowMs();
    for (auto it = relay.calls.begin(); it != relay.calls.end();) {
        if (!it->answered && it->expiresAt <= now)
            it = relay.calls.erase(it);
        else
            ++it;
    }
}

// Sends the offer to each connection of the callee not yet handed it; how many got it.
int handOffer(Server &server, CallRelay::Call &call)
{
    int handed = 0;
    for (Client *client : server.clients()) {
        // handedTo remembers connections, not users, so a callee with two devices gets the offer
        // on both, and a later get_pending_call does not repeat it on either.
        if (!client || client->dropping || !same(client->user, call.callee) || call.handedTo.contains(client->id))
            continue;
        server.send(*client, QStringLiteral("call_offer"), call.offer);
        call.handedTo.insert(client->id);
        ++handed;
    }
    return handed;
}

void handleOffer(Server &server, Client &client, const QJsonObject &data)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    const QString id = boundedId(data.value(kCallId));
    // The result may be empty when no account fits the name; that case is answered further down,
    // after the frame itself has been checked.
    const QString callee = accountName(server, data.value(kTo).toString().trimmed());
    // A call to oneself is dropped without an answer. The name is compared as sent, because callee
    // may be empty here.
    if (id.isEmpty() || same(data.value(kTo).toString().trimmed(), account->name))
        return;
    auto &relay = server.state<CallRelay>();
    // Expired calls go first, so that their ids can be used again and they do not count towards
    // the ringing limits below.
    dropExpired(relay);
    if (relay.calls.contains(id))
        return;  // an id in use belongs to its call
    // The caller's name comes from the account, so a "from" in the frame has no effect.
    QJsonObject offer{{kCallId, id}, {kFrom, account->name}, {kTo, callee},
                      {QStringLiteral("video"), data.value(QStringLiteral("video")).toBool()}};
    // A sealed envelope takes precedence: when it is present, a plain "sdp" in the same frame is
    // not looked at, and a bad envelope drops the offer instead of falling back to it.
    if (data.contains(kE2eeCall)) {
        const auto envelope = boundedEnvelope(data.value(kE2eeCall));
        if (!envelope)
            return;
        offer.insert(kE2eeCall, *envelope);
    } else {
        const auto sdp = boundedSdp(data.value(kSdp), QStringLiteral("offer"));
        if (!sdp)
            return;
        offer.insert(kSdp, *sdp);
    }
    if (callee.isEmpty()) {
        // "from" names the person called, as if the answer came from them. Here it is the name the
        // client sent, cut to a bounded length, since there is no account name to use.
        server.send(client, QStringLiteral("call_unavailable"), {{kCallId, id}, {kFrom, data.value(kTo).toString().trimmed().left(CallRelay::maxIdLength)}});
        return;
    }
    int ringingForCallee = 0;
    int ringingFromCaller = 0;
    // The new call is not in the table yet, so the comparison with >= allows exactly
    // maxRingingPerUser ringing calls. Answered calls are left out, and the limit holds separately
    // for calls to the callee and calls from the caller.
    for (const CallRelay::Call &other : std::as_const(relay.calls)) {
        if (other.answered)
            continue;
        ringingForCallee += same(other.callee, callee) ? 1 : 0;
        ringingFromCaller += same(other.caller, account->name) ? 1 : 0;
    }
    if (ringingForCallee >= CallRelay::maxRingingPerUser || ringingFromCaller >= CallRelay::maxRingingPerUser) {
        server.send(client, QStringLiteral("call_unavailable"),
                    {{kCallId, id}, {kFrom, callee}, {QStringLiteral("reason"), QStringLiteral("Слишком много звонков сразу")}});
        return;
    }
    CallRelay::Call call{id, account->name, callee, offer, nowMs() + relay.ringMs, false, {}};
    // The deadline goes into the stored offer, so a connection that fetches the call later sees
    // the same moment. JSON numbers are doubles here, and milliseconds since the epoch fit one
    // exactly.
    call.offer.insert(QStringLiteral("expiresAt"), double(call.expiresAt));
    // The offer is handed out before the call is stored, so a call that reached no connection
    // leaves nothing behind. The insert below then keeps handedTo already filled.
    if (handOffer(server, call) == 0) {
        server.send(client, QStringLiteral("call_unavailable"), {{kCallId, id}, {kFrom, callee}});
        return;
    }
    relay.calls.insert(id, std::move(call));
}

// The call a signal of `sender` belongs to, with `to` its other party; null otherwise.
CallRelay::Call *callBetween(CallRelay &relay, const QString &id, const QString &sender, const QString &to)
{
    auto it = relay.calls.find(id);
    if (it == relay.calls.end())
        return nullptr;
    // For a call from Ann to Bob, a signal by Bob must be addressed to Ann; a third user, or Bob
    // naming someone else, gets null. The pointer leads into relay.calls and must not be used once
    // that entry is removed.
    CallRelay::Call &call = *it;
    const bool fromCaller = same(sender, call.caller);
    const bool fromCallee = same(sender, call.callee);
    if (!fromCaller && !fromCallee)
        return nullptr;
    const QString &other = fromCaller ? call.callee : call.caller;
    return same(to, other) ? &call : nullptr;
}

// The common part of a relayed frame. The sender's name is the account's own, and the other
// party's is the one stored with the call.
QJsonObject relayed(const QString &id, const Account &sender, const QString &other)
{
    return {{kCallId, id}, {kFrom, sender.name}, {kTo, other}};
}

void handleAnswer(Server &server, Client &client, const QJsonObject &data)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    const QString id = boundedId(data.value(kCallId));
    if (id.isEmpty())
        return;
    auto &relay = server.state<CallRelay>();
    // Without this an answer could still reach a call whose ringing time has run out. A missing
    // call is reported to the client, while the mismatches below are dropped silently.
    dropExpired(relay);
    if (!relay.calls.contains(id)) {
        server.send(client, QStringLiteral("call_error"), {{kCallId, id}, {kReason, QStringLiteral("Звонок уже завершён")}});
        return;
    }
    CallRelay::Call *call = callBetween(relay, id, account->name, data.value(kTo).toString().trimmed());
    // Only the callee may answer, and only once: when two of their devices answer, the first valid
    // answer wins and the second is ignored.
    if (!call || !same(account->name, call->callee) || call->answered)
        return;
    QJsonObject out = relayed(id, *account, call->caller);
    if (data.contains(kE2eeCall)) {
        const auto envelope = boundedEnvelope(data.value(kE2eeCall));
        if (!envelope)
            return;
        out.insert(kE2eeCall, *envelope);
    } else {
        const auto sdp = boundedSdp(data.value(kSdp), QStringLiteral("answer"));
        if (!sdp)
            return;
        out.insert(kSdp, *sdp);
    }
    // Set only after the description or envelope has passed, so a malformed answer leaves the call
    // ringing and a proper one can follow. From here on the call no longer expires or counts as
    // ringing.
    call->answered = true;
    server.sendToUser(call->caller, QStringLiteral("call_answer"), out);
}

void handleCandidate(Server &server, Client &client, const QJsonObject &data)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    auto &relay = server.state<CallRelay>();
    const QString id = boundedId(data.value(kCallId));
    // Either party may send candidates, and "answered" is not checked, so the caller's can go out
    // while the call still rings.
    CallRelay::Call *call = id.isEmpty() ? nullptr : callBetween(relay, id, account->name, data.value(kTo).toString().trimmed());
    if (!call)
        return;
    const QString other = same(account->name, call->caller) ? call->callee : call->caller;
    QJsonObject out = relayed(id, *account, other);
    if (data.contains(kE2eeCall)) {
        const auto envelope = boundedEnvelope(data.value(kE2eeCall));
        if (!envelope)
            return;
        out.insert(kE2eeCall, *envelope);
    } else {
        // A value that is not an object becomes an empty one and fails the string check. An empty
        // candidate string passes, as only its type is tested.
        const QJsonObject candidate = data.value(kCandidate).toObject();
        if (!candidate.value(kCandidate).isString() || jsonBytes(candidate) > CallRelay::maxCandidateBytes)
            return;
        // Rebuilt from known keys like a session description. The two optional fields are copied
        // only when they have the expected type; otherwise they are left out and the candidate is
        // still sent.
        QJsonObject clean{{kCandidate, candidate.value(kCandidate).toString()}};
        if (candidate.value(QStringLiteral("sdpMid")).isString())
            clean.insert(QStringLiteral("sdpMid"), candidate.value(QStringLiteral("sdpMid")).toString());
        if (candidate.value(QStringLiteral("sdpMLineIndex")).isDouble())
            clean.insert(QStringLiteral("sdpMLineIndex"), candidate.value(QStringLiteral("sdpMLineIndex")).toInt());
        out.insert(kCandidate, clean);
    }
    server.sendToUser(other, QStringLiteral("call_ice_candidate"), out);
}

// call_reject, call_end (both close the call) and call_connected.
void relayPlain(Server &server, Client &client, const QJsonObject &data, const QString &type, bool closes)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    auto &relay = server.state<CallRelay>();
    const QString id = boundedId(data.value(kCallId));
    CallRelay::Call *call = id.isEmpty() ? nullptr : callBetween(relay, id, account->name, data.value(kTo).toString().trimmed());
    if (!call)
        return;
    // This is a copy, not a reference into the call: it is needed for sending after the call may
    // have been removed below.
    const QString other = same(account->name, call->caller) ? call->callee : call->caller;
    QJsonObject out = relayed(id, *account, other);
    // Only a rejection carries a reason; a missing one is sent as an empty string and a long one
    // is cut.
    if (type == QLatin1String("call_reject"))
        out.insert(kReason, data.value(kReason).toString().trimmed().left(CallRelay::maxIdLength));
    // The call is not to be touched through its pointer after this line. With the entry gone,
    // later signals for the same id find no call and are dropped.
    if (closes)
        relay.calls.remove(id);
    server.sendToUser(other, type, out);
}

void handlePendingCall(Server &server, Client &client, const QJsonObject &)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    auto &relay = server.state<CallRelay>();
    dropExpired(relay);
    // At most one call is sent per request, and it is marked as handed over, so asking again
    // brings the next one. "pending_call_empty" therefore also comes when calls still ring but
    // this connection already has their offers.
    for (CallRelay::Call &call : relay.calls) {
        if (call.answered || !same(call.callee, account->name) || call.handedTo.contains(client.id))
            continue;
        server.send(client, QStringLiteral("call_offer"), call.offer);
        call.handedTo.insert(client.id);
        return;
    }
    server.send(client, QStringLiteral("pending_call_empty"), {});
}

// A caller whose last connection closed has left its calls.
void onClosed(Server &server, Client &closing)
{
    auto &relay = server.state<CallRelay>();
    QStringList gone;
    for (const CallRelay::Call &call : std::as_const(relay.calls)) {
        bool stillThere = false;
        // The closing connection may still be in the list, so it is left out by address. Another
        // live connection of the same caller keeps the call going.
        for (Client *client : server.clients())
            if (client && client != &closing && !client->dropping && same(client->user, call.caller))
                stillThere = true;
        if (!stillThere)
            gone.append(call.id);
    }
    // Ids are gathered first and removed here, because erasing from the table inside the loop over
    // it would break the iteration. take() hands back the call, whose names are still needed for
    // the "call_end" frame. Answered calls are ended the same way as ringing ones.
    for (const QString &id : gone) {
        const CallRelay::Call call = relay.calls.take(id);
        server.sendToUser(call.callee, QStringLiteral("call_end"), {{kCallId, id}, {kFrom, call.caller}, {kTo, call.callee}});
    }
}

}  // namespace
}  // namespace devserver

DEVSERVER_FEATURE(calls)
{
    using namespace devserver;
    server.on(QStringLiteral("call_offer"), handleOffer);
    server.on(QStringLiteral("call_answer"), handleAnswer);
    server.on(QStringLiteral("call_ice_candidate"), handleCandidate);
    // These three types share one handler; the last argument says whether the signal removes the
    // call. "call_connected" passes false, so the call stays and a later "call_end" can still find
    // it.
    server.on(QStringLiteral("call_reject"), [](Server &s, Client &c, const QJsonObject &d) { relayPlain(s, c, d, QStringLiteral("call_reject"), true); });
    server.on(QStringLiteral("call_end"), [](Server &s, Client &c, const QJsonObject &d) { relayPlain(s, c, d, QStringLiteral("call_end"), true); });
    server.on(QStringLiteral("call_connected"), [](Server &s, Client &c, const QJsonObject &d) { relayPlain(s, c, d, QStringLiteral("call_connected"), false); });
    server.on(QStringLiteral("get_pending_call"), handlePendingCall);
    server.onDisconnected(onClosed);
}
