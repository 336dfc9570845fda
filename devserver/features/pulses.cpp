// Pulses: "pulse_request", "pulse_accept", "pulse_decline", "pulse_cancel" and "pulse_sync". The
// parties are always the connection's signed-in user and a registered account; what a client
// writes as "from" is never read.
#include "features/pulses.h"

#include "features/accounts.h"
#include "features/messages.h"

#include <QDateTime>
#include <QJsonArray>
#include <QTimer>

namespace devserver {
namespace {

// Takes a pulse from invitation to end: pending at first, accepted once the invitee agrees,
// matched when the sender is online as well. The handlers find the pulse in the server's shared
// Pulses state and change it through match and close. A timer set with the request ends a pulse
// that has not matched in its window, and a second one, set by match, ends a matched pulse. When
// the sender is away at the moment of acceptance, handleAccept leaves the match to handleSync, so
// the sender has to send pulse_sync for the start to be named.
const QString kPulse = QStringLiteral("pulse");
const QString kPulseId = QStringLiteral("pulseId");
const QString kReason = QStringLiteral("reason");
const QString kMatched = QStringLiteral("matched");

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Account names are compared without regard to case, in line with the lower-cased keys other
// features use for users.
bool sameUser(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

void refuse(Server &server, Client &client, const QString &reason)
{
    server.send(client, QStringLiteral("pulse_error"), {{kReason, reason}});
}

void sendToBoth(Server &server, const Pulses::Pulse &pulse, const QString &type, const QJsonObject &data)
{
    server.sendToUser(pulse.from, type, data);
    server.sendToUser(pulse.to, type, data);
}

// An id that is not open any more is ignored, and nobody is told.
void close(Server &server, const QString &id, const QString &reason)
{
    auto &pulses = server.state<Pulses>();
    const auto it = pulses.byId.find(id);
    if (it == pulses.byId.end())
        return;
    // The erase destroys the entry, while the names of both parties are still needed to reach
    // them, so a copy is taken. Erasing before sending also means the pair no longer counts as
    // having an open pulse when the message goes out.
    const Pulses::Pulse pulse = *it;
    pulses.byId.erase(it);
    sendToBoth(server, pulse, QStringLiteral("pulse_closed"), {{kPulseId, id}, {kReason, reason}});
}

// A timer that closes the pulse unless it is gone by then or no longer in `state` (empty: any).
void closeLater(Server &server, const QString &id, qint64 delayMs, const QString &reason, const QString &unlessState)
{
    // The lambda keeps the id rather than a pointer, since the entry may be erased or moved within
    // the hash before the timer fires. A pulse whose state equals unlessState is left open; with
    // an empty unlessState it is closed in whatever state it is. Having the server as context
    // object drops the timer if the server is destroyed first.
    QTimer::singleShot(std::max<qint64>(0, delayMs), &server, [&server, id, reason, unlessState] {
        const auto &pulses = server.state<Pulses>();
        const auto it = pulses.byId.constFind(id);
        if (it == pulses.byId.constEnd() || (!unlessState.isEmpty() && it->state == unlessState))
            return;
        close(server, id, reason);
    });
}

// Both are ready: the start is a little ahead, the same instant for both.
void match(Server &server, Pulses::Pulse &pulse)
{
    const auto &settings = server.state<Pulses>();
    // From here on the expiry timer of the request passes this pulse by, because it spares matched
    // ones.
    pulse.state = kMatched;
    pulse.startsAt = now() + settings.startDelayMs;
    sendToBoth(server, pulse, QStringLiteral("pulse_match"), {{kPulse, pulse.wire()}});
    // With the default settings this fires 5000 + 30000 = 35000 ms after the match. No state is
    // spared here: with kMatched as the last argument, as in handleRequest, a matched pulse would
    // stay until one of the two ended it.
    closeLater(server, pulse.id, settings.startDelayMs + settings.closeAfterStartMs, QStringLiteral("started"), {});
}

// The pulse the connection's user may act on, or null after refusing.
Pulses::Pulse *known(Server &server, Client &client, const Account &account, const QJsonObject &data)
{
    auto &pulses = server.state<Pulses>();
    const auto it = pulses.byId.find(data.value(kPulseId).toString().trimmed());
    // Someone else's pulse gets the same answer as one that does not exist, so a guessed id
    // reveals nothing.
    if (it == pulses.byId.end() || (!sameUser(it->from, account.name) && !sameUser(it->to, account.name))) {
        refuse(server, client, QStringLiteral("QUELTO PULSE не найден"));
        return nullptr;
    }
    // Points into the hash, so it holds only until byId is next changed.
    return &*it;
}

void handleRequest(Server &server, Client &client, const QJsonObject &data)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    const QString to = accountName(server, data.value(QStringLiteral("to")).toString().trimmed());
    if (to.isEmpty()) {
        refuse(server, client, QStringLiteral("Пользователь не найден"));
        return;
    }
    if (sameUser(to, account->name)) {
        refuse(server, client, QStringLiteral("Нельзя отправить QUELTO PULSE самому себе"));
        return;
    }
    const QJsonValue window = data.value(QStringLiteral("windowMinutes"));
    const double minutes = window.toDouble(-1);
    // Takes only a JSON number without a fraction: 30 passes, 1.5 fails because it is cut to 1,
    // and text or a missing value fails the isDouble test.
    if (!window.isDouble() || minutes != double(qint64(minutes)) || minutes < Pulses::minWindowMinutes ||
        minutes > Pulses::maxWindowMinutes) {
        refuse(server, client, QStringLiteral("Окно QUELTO PULSE — от 1 до 240 минут"));
        return;
    }
    auto &pulses = server.state<Pulses>();
    // One open pulse per pair, whoever sent it; an invitation back is refused too until the first
    // is closed.
    if (pulses.between(account->name, to)) {
        refuse(server, client, QStringLiteral("QUELTO PULSE с этим собеседником уже открыт"));
        return;
    }
    Pulses::Pulse pulse;
    pulse.id = QStringLiteral("pulse-") + QString::number(pulses.nextNumber++);
    pulse.from = account->name;
    pulse.to = to;
    pulse.video = data.value(QStringLiteral("video")).toBool();
    pulse.createdAt = now();
    // For a window of 30 minutes and the default minuteMs this is 30 * 60000 = 1800000 ms.
    const qint64 windowMs = qint64(minutes) * pulses.minuteMs;
    pulse.expiresAt = pulse.createdAt + windowMs;
    pulses.byId.insert(pulse.id, pulse);
    // Spares matched pulses only, so one accepted while its sender stays away still expires at the
    // end of the window.
    closeLater(server, pulse.id, windowMs, QStringLiteral("expired"), kMatched);
    server.sendToUser(pulse.from, QStringLiteral("pulse_state"), {{kPulse, pulse.wire()}});
    server.sendToUser(pulse.to, QStringLiteral("pulse_invite"), {{kPulse, pulse.wire()}});
}

void handleAccept(Server &server, Client &client, const QJsonObject &data)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    Pulses::Pulse *pulse = known(server, client, *account, data);
    if (!pulse)
        return;
    // Only the invitee can accept, and only once: a second accept finds the state changed and is
    // refused, so no second match or closing timer is started.
    if (!sameUser(pulse->to, account->name) || pulse->state != QLatin1String("pending")) {
        refuse(server, client, QStringLiteral("Этот QUELTO PULSE нельзя принять"));
        return;
    }
    pulse->state = QStringLiteral("accepted");
    pulse->acceptedAt = now();
    if (isOnline(server, pulse->from)) {
        match(server, *pulse);
        return;
    }
    // Only the invitee is told; the pulse stays accepted until the sender syncs or the window runs
    // out.
    server.sendToUser(pulse->to, QStringLiteral("pulse_waiting"),
                      {{kPulse, pulse->wire()}, {kReason, pulse->from + QStringLiteral(" сейчас не в сети. Ждём подходящий момент…")}});
}

void handleDecline(Server &server, Client &client, const QJsonObject &data)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    Pulses::Pulse *pulse = known(server, client, *account, data);
    if (!pulse)
        return;
    // The state is not looked at, so a pulse already accepted or matched can be declined as well.
    if (!sameUser(pulse->to, account->name)) {
        refuse(server, client, QStringLiteral("Отклонить может только приглашённый"));
        return;
    }
    close(server, pulse->id, QStringLiteral("declined"));
}

void handleCancel(Server &server, Client &client, const QJsonObject &data)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    // Either party may cancel, in any state; known has already turned away everyone else.
    if (Pulses::Pulse *pulse = known(server, client, *account, data))
        close(server, pulse->id, QStringLiteral("cancelled"));
}

// The user's open pulses, newest first; a pulse the invitee accepted while this sender was away
// is matched right after the list.
void handleSync(Server &server, Client &client, const QJsonObject &)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    auto &pulses = server.state<Pulses>();
    QList<Pulses::Pulse *> mine;
    for (auto it = pulses.byId.begin(); it != pulses.byId.end(); ++it)
        if (sameUser(it->from, account->name) || sameUser(it->to, account->name))
            mine.append(&*it);
    // Hash order is arbitrary, so equal creation times are settled by id to keep the list stable
    // between calls.
    std::sort(mine.begin(), mine.end(), [](const Pulses::Pulse *a, const Pulses::Pulse *b) {
        return a->createdAt != b->createdAt ? a->createdAt > b->createdAt : a->id > b->id;
    });
    QJsonArray list;
    for (const Pulses::Pulse *pulse : std::as_const(mine))
        list.append(pulse->wire());
    server.send(client, QStringLiteral("pulse_sync"), {{QStringLiteral("pulses"), list}});
    // Ids are gathered first and looked up again for each match, so the loop does not rely on
    // pointers into the hash while messages are being sent. The list sent above still shows these
    // pulses as accepted; the pulse_match that follows brings the new state.
    QStringList waiting;
    for (const Pulses::Pulse *pulse : std::as_const(mine))
        if (sameUser(pulse->from, account->name) && pulse->state == QLatin1String("accepted"))
            waiting.append(pulse->id);
    for (const QString &id : std::as_const(waiting))
        if (auto it = pulses.byId.find(id); it != pulses.byId.end())
            match(server, *it);
}

}  // namespace

QJsonObject Pulses::Pulse::wire() const
{
    // Times travel as JSON numbers; milliseconds since the epoch are far below 2^53, so a double
    // holds them exactly.
    QJsonObject object{{"id", id}, {"from", from}, {"to", to}, {"video", video},
                       {"createdAt", double(createdAt)}, {"expiresAt", double(expiresAt)}, {"state", state}};
    // Zero means it has not happened yet, and the field is then left out rather than sent as 0.
    if (acceptedAt)
        object.insert(QStringLiteral("acceptedAt"), double(acceptedAt));
    if (startsAt)
        object.insert(QStringLiteral("startsAt"), double(startsAt));
    return object;
}

Pulses::Pulse *Pulses::between(const QString &a, const QString &b)
{
    // A plain scan over all open pulses, trying both directions for each.
    for (auto it = byId.begin(); it != byId.end(); ++it)
        if ((sameUser(it->from, a) && sameUser(it->to, b)) || (sameUser(it->from, b) && sameUser(it->to, a)))
            return &*it;
    return nullptr;
}

}  // namespace devserver

DEVSERVER_FEATURE(pulses)
{
    server.on(QStringLiteral("pulse_request"), devserver::handleRequest);
    server.on(QStringLiteral("pulse_accept"), devserver::handleAccept);
    server.on(QStringLiteral("pulse_decline"), devserver::handleDecline);
    server.on(QStringLiteral("pulse_cancel"), devserver::handleCancel);
    server.on(QStringLiteral("pulse_sync"), devserver::handleSync);
}
