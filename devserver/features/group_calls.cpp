// Group calls over the groups' membership. Only members of a group see or enter its call; the
// user and the session of every request are the connection's own, never what a frame says.
// Refusals are "group_call_error" {requestId when given, callId when known, reason}.
#include "features/group_calls.h"

#include "features/accounts.h"
#include "features/groups.h"

#include "core/server.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

namespace devserver {
namespace {

// These are JSON field names followed by role values. kModerator is a role; the separate
// "moderator" flag in memberObject can be set while the role is still "viewer", so code that asks
// about moderators checks both.
const QString kGroupId = QStringLiteral("groupId");
const QString kCallId = QStringLiteral("callId");
const QString kSessionId = QStringLiteral("sessionId");
const QString kRequestId = QStringLiteral("requestId");
const QString kReason = QStringLiteral("reason");
const QString kTarget = QStringLiteral("target");
const QString kCall = QStringLiteral("call");
const QString kHost = QStringLiteral("host");
const QString kGuest = QStringLiteral("guest");
const QString kViewer = QStringLiteral("viewer");
const QString kModerator = QStringLiteral("moderator");

// Milliseconds of wall-clock time, the one clock behind heartbeats and the host's grace time, so
// the two can be compared directly.
qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// The number is written in hex without padding, so ids vary in length: with the prefix "gc", 255
// would give "gcff".
QString randomId(const char *prefix)
{
    return QLatin1String(prefix) + QString::number(QRandomGenerator::global()->generate64(), 16);
}

// Anything that is not a string becomes an empty string, which callers treat as absent. Text that
// is too long is cut, not refused, and spaces at both ends are removed before the cut, so they do
// not use up the length.
QString boundedText(const QJsonValue &value)
{
    return value.isString() ? value.toString().trimmed().left(GroupCalls::maxIdLength) : QString();
}

// A JSON object within the relay's bound, or nothing.
std::optional<QJsonObject> boundedObject(const QJsonValue &value)
{
    // The size is measured on the compact UTF-8 form, so it counts bytes, not characters: one
    // Cyrillic letter takes two. The sender's own spacing between fields does not count.
    if (!value.isObject() || QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).size() > GroupCalls::maxSignalBytes)
        return std::nullopt;
    return value.toObject();
}

// Takes the whole request so that its requestId can be echoed, which lets the client match the
// refusal to what it asked. It returns nothing, so handlers can write "return refuse(...)" and
// stop in one step.
void refuse(Server &server, Client &client, const QJsonObject &data, const QString &reason, const QString &callId = QString())
{
    QJsonObject out{{kReason, reason}};
    const QString requestId = boundedText(data.value(kRequestId));
    if (!requestId.isEmpty())
        out.insert(kRequestId, requestId);
    if (!callId.isEmpty())
        out.insert(kCallId, callId);
    server.send(client, QStringLiteral("group_call_error"), out);
}

// The public view of a member. The connection id and the time of the last heartbeat are left out,
// as they serve only the server's own checks.
QJsonObject memberObject(const GroupCalls::Member &member)
{
    return {{QStringLiteral("user"), member.user},
            {kSessionId, member.sessionId},
            {QStringLiteral("muted"), member.muted},
            {QStringLiteral("videoEnabled"), member.videoEnabled},
            {QStringLiteral("away"), member.away},
            {QStringLiteral("moderator"), member.moderator},
            {QStringLiteral("role"), member.role}};
}

// The connection must still be signed in as the member's user: the member record keeps the
// connection id from when the session was opened, and that id alone does not prove who is using it
// now.
Client *clientOf(Server &server, const GroupCalls::Member &member)
{
    Client *client = server.client(member.clientId);
    return client && !client->dropping && client->user == member.user ? client : nullptr;
}

// Reaches the one connection that opened the session, while sendToUser addresses the account by
// name. If that connection is gone, the message is dropped silently.
void sendToSession(Server &server, const GroupCalls::Member &member, const QString &type, const QJsonObject &data)
{
    if (Client *client = clientOf(server, member))
        server.send(*client, type, data);
}

// "group_call_state" to the group's online members: the call, or null once it has ended.
void broadcast(Server &server, const QString &groupId)
{
    // The group is looked up on each broadcast, so the state goes to its members as they are now,
    // including those who are not in the call.
    const auto group = findGroup(server, groupId);
    if (!group)
        return;
    auto &calls = server.state<GroupCalls>();
    const auto it = calls.byGroup.constFind(groupId);
    // The missing entry is what produces the null, so a caller that ends a call must remove it
    // from byGroup before broadcasting.
    const QJsonObject data{{kGroupId, groupId},
                           {kCall, it == calls.byGroup.cend() ? QJsonValue(QJsonValue::Null) : QJsonValue(groupCallObject(*it))}};
    for (const QString &member : group->members)
        server.sendToUser(member, QStringLiteral("group_call_state"), data);
}

// Destroys the call object: references and pointers to the call or its members must not be used
// after this returns.
void endCall(Server &server, const QString &groupId)
{
    server.state<GroupCalls>().byGroup.remove(groupId);
    broadcast(server, groupId);
}

// After members have gone: the call ends when nobody is left; when the host has no session any
// more, the call waits for the host for the grace time.
void afterDeparture(Server &server, GroupCalls::Call &call)
{
    // A copy, because endCall destroys the call and its groupId with it, while the id is still
    // needed for the broadcast.
    const QString groupId = call.groupId;
    if (call.participants.isEmpty())
        return endCall(server, groupId);
    // The awaitingHost check keeps the deadline fixed once it is set. With a grace of 60 s, a host
    // who leaves at 0 s sets the deadline to 60 s, and a guest who leaves at 40 s does not move
    // it. Any session of the host's account, even a viewer's, counts as the host being present.
    if (!call.member(call.startedBy) && !call.awaitingHost) {
        call.awaitingHost = true;
        call.hostGraceUntil = nowMs() + server.state<GroupCalls>().hostGraceMs;
    }
    broadcast(server, groupId);
}

// Shifts or frees the list's elements, so Member pointers taken earlier are stale afterwards.
// Callers that still need the member copy it first.
void removeSession(GroupCalls::Call &call, const QString &sessionId)
{
    call.participants.removeIf([&](const GroupCalls::Member &m) { return m.sessionId == sessionId; });
}

// Run by the timer. For each call it drops the sessions whose heartbeats stopped, then ends the
// call if the host's grace time is over, or else handles the departures as if those members had
// left themselves.
void sweep(Server &server)
{
    auto &calls = server.state<GroupCalls>();
    const qint64 now = nowMs();
    // The keys are copied because endCall removes entries from byGroup, which would break an
    // iteration over the hash itself.
    const QStringList groups = calls.byGroup.keys();
    for (const QString &groupId : groups) {
        GroupCalls::Call &call = calls.byGroup[groupId];
        const qsizetype before = call.participants.size();
        // A heartbeat exactly as old as the timeout still counts as alive; one millisecond more
        // and the session goes.
        call.participants.removeIf([&](const GroupCalls::Member &m) { return now - m.lastBeatMs > calls.heartbeatTimeoutMs; });
        // The call ends at the deadline even if others are still in it. The loop must move on at
        // once, since `call` refers to an entry that no longer exists.
        if (call.awaitingHost && call.hostGraceUntil && *call.hostGraceUntil <= now) {
            endCall(server, groupId);
            continue;
        }
        // Without this check every sweep would broadcast the state of every running call, even
        // when nothing changed.
        if (call.participants.size() != before)
            afterDeparture(server, call);
    }
}

// Called on every entry but creates the timer only once. The interval is read at that moment, so a
// later change of sweepIntervalMs does not affect a timer already running.
void armSweeper(Server &server)
{
    auto &calls = server.state<GroupCalls>();
    if (calls.sweeper)
        return;
    calls.sweeper = std::make_unique<QTimer>();
    // The server is the context object, so Qt drops the connection when the server is destroyed
    // and the captured reference is not used after that.
    QObject::connect(calls.sweeper.get(), &QTimer::timeout, &server, [&server] { sweep(server); });
    calls.sweeper->start(calls.sweepIntervalMs);
}

// The signed-in account and the group it names, when it is a member; null after refusing.
std::optional<GroupInfo> memberGroup(Server &server, Client &client, const QJsonObject &data, Account **account)
{
    *account = requireSignedIn(server, client);
    // `account` is filled in before the group is checked, so callers must go by the returned
    // group, not by the account, to know whether the request may go on.
    if (!*account)
        return std::nullopt;
    auto group = findGroup(server, boundedText(data.value(kGroupId)));
    // A group that does not exist and one the user is not in get the same answer, so an outsider
    // learns nothing about which groups exist.
    if (!group || !group->members.contains((*account)->name)) {
        refuse(server, client, data, QStringLiteral("Группа не найдена"));
        return std::nullopt;
    }
    return group;
}

// Both pointers are set or both are null, so checking one is enough. They point into byGroup and
// the call's participants, and hold only until that entry or list changes.
struct Leased {
    GroupCalls::Call *call = nullptr;
    GroupCalls::Member *member = nullptr;
};

// The call and own member that the request's lease names, opened by this very connection; empty
// after refusing. A `quiet` request (leaving, a heartbeat) about a call or session that has
// already gone is dropped without an answer: it has nothing left to do, and an error would reach
// a user who has just been told that the call ended.
Leased leased(Server &server, Client &client, const QJsonObject &data, bool quiet = false)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return {};
    auto &calls = server.state<GroupCalls>();
    const QString groupId = boundedText(data.value(kGroupId));
    const QString callId = boundedText(data.value(kCallId));
    auto it = calls.byGroup.find(groupId);
    // The group alone is not enough: a late request that names an earlier call of the same group
    // must not act on the one now running.
    if (it == calls.byGroup.end() || it->id != callId) {
        if (!quiet)
            refuse(server, client, data, QStringLiteral("Звонок не найден"), callId);
        return {};
    }
    GroupCalls::Member *member = it->session(boundedText(data.value(kSessionId)));
    // Knowing a session id gives no rights. The session must belong to the signed-in user and to
    // this connection, so a second device of the same user cannot act through the first one's
    // session.
    if (!member || member->user != account->name || member->clientId != client.id) {
        // Someone else's session is refused even then.
        if (!quiet || member)
            refuse(server, client, data, QStringLiteral("Сессия звонка не найдена"), callId);
        return {};
    }
    return {&*it, member};
}

// The user, the flag and the role are all checked because they can differ: a promoted viewer has
// the flag but keeps the viewer role, and a viewer who takes over as host manages the call only
// through startedBy.
bool canManage(const GroupCalls::Call &call, const GroupCalls::Member &member)
{
    return member.user == call.startedBy || member.moderator || member.role == kHost || member.role == kModerator;
}

// Start, join and watch: the new session of the connection, answered with `answer`.
void enter(Server &server, Client &client, const QJsonObject &data, bool start, bool viewer)
{
    Account *account = nullptr;
    const auto group = memberGroup(server, client, data, &account);
    if (!group)
        return;
    // The steps from here are ordered so that every refusal comes before the user's old session is
    // touched: a refused join leaves an existing session as it was.
    auto &calls = server.state<GroupCalls>();
    auto it = calls.byGroup.find(group->id);
    if (start) {
        // byGroup holds one call per group. Without this check the insert below would replace the
        // running call and its participants. The refusal carries the running call's id, so the
        // client can join that one.
        if (it != calls.byGroup.end())
            return refuse(server, client, data, QStringLiteral("В группе уже идёт звонок"), it->id);
        GroupCalls::Call call;
        call.id = randomId("gc");
        call.groupId = group->id;
        call.name = group->name;
        call.startedBy = account->name;
        call.owner = account->name;
        // The hash keeps a copy, so from here the call must be changed through `it`, not through
        // the local variable. A call just started passes the checks below, having no removed users
        // and an empty stage.
        it = calls.byGroup.insert(group->id, call);
    } else if (it == calls.byGroup.end() || it->id != boundedText(data.value(kCallId))) {
        return refuse(server, client, data, QStringLiteral("Звонок уже завершён"), boundedText(data.value(kCallId)));
    }
    GroupCalls::Call &call = *it;
    // A kicked user stays out until a manager accepts their join request, which takes the name off
    // this list. The owner is never held back by it.
    if (call.removed.contains(account->name) && account->name != call.owner)
        return refuse(server, client, data, QStringLiteral("Вернуться в звонок можно только с разрешения ведущего"), call.id);
    // A user is in a call once: a new session replaces the older one.
    GroupCalls::Member *old = call.member(account->name);
    const bool wasOnStage = old && !old->isViewer();
    // A user already on stage may reconnect while it is full, because the new session takes the
    // old one's place and the count stays the same. A viewer moving to the stage adds one, so they
    // are refused when it is full and go on watching.
    if (!viewer && !wasOnStage && call.stageCount() >= GroupCalls::stageLimit)
        return refuse(server, client, data, QStringLiteral("На сцене уже четыре участника"), call.id);
    if (old) {
        // A copy, because the removal makes `old` stale and the notice still needs the session and
        // connection ids.
        const GroupCalls::Member gone = *old;
        removeSession(call, gone.sessionId);
        // Only another connection is told that its session ended. The same connection learns of
        // its new session from the answer below.
        if (gone.clientId != client.id)
            sendToSession(server, gone, QStringLiteral("group_call_left"),
                          {{kGroupId, call.groupId}, {kCallId, call.id}, {kSessionId, gone.sessionId}});
    }
    GroupCalls::Member member;
    member.user = account->name;
    // Ids queued in nextSessionIds are used up first, in order; random ones are made once the
    // queue is empty.
    member.sessionId = calls.nextSessionIds.isEmpty() ? randomId("s") : calls.nextSessionIds.takeFirst();
    member.clientId = client.id;
    // Read from the call, not from the old session, so a promotion survives leaving and coming
    // back.
    member.moderator = call.moderators.contains(account->name);
    // A missing field means video on. Viewers always start with video off and muted, whatever they
    // ask for.
    member.videoEnabled = !viewer && data.value(QStringLiteral("videoEnabled")).toBool(true);
    member.muted = viewer;
    // The first match wins: watching outranks everything, so a host who watches gets "viewer", and
    // the host outranks a moderator.
    member.role = viewer ? kViewer : account->name == call.startedBy ? kHost : member.moderator ? kModerator : kGuest;
    // Starting the clock here gives the new session a full timeout before its first heartbeat is
    // due; otherwise the next sweep could drop it.
    member.lastBeatMs = nowMs();
    call.participants.append(member);
    call.joinRequests.remove(account->name);
    // The owner takes the host's place back even if a moderator had it last, but only by coming on
    // stage, not by watching.
    if (call.awaitingHost && account->name == call.owner && !viewer) {
        call.awaitingHost = false;
        call.hostGraceUntil.reset();
        call.startedBy = account->name;
        // Set on the list's element, as `member` is only a copy of it by now. The answer below
        // reads the list and so shows the new role.
        call.participants.last().role = kHost;
    }
    armSweeper(server);
    // Sent before the broadcast, so the client knows its session id by the time the general state
    // arrives.
    server.send(client, viewer ? QStringLiteral("group_call_watching") : QStringLiteral("group_call_joined"),
                {{kCall, groupCallObject(call)}, {kSessionId, member.sessionId}, {kRequestId, boundedText(data.value(kRequestId))}});
    broadcast(server, call.groupId);
    if (start) {
        for (const QString &user : group->members)
            if (user != account->name)
                server.sendToUser(user, QStringLiteral("group_call_invite"), {{kGroupId, call.groupId}, {kCall, groupCallObject(call)}});
    }
}

// Answers with the running calls of all the user's groups at once. Groups without a call are
// skipped, so the list may be empty, but an answer is still sent.
void handleSync(Server &server, Client &client, const QJsonObject &)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    const auto &calls = server.state<GroupCalls>();
    QJsonArray list;
    for (const QString &groupId : groupIdsOf(server, account->name))
        if (const auto it = calls.byGroup.constFind(groupId); it != calls.byGroup.cend())
            list.append(groupCallObject(*it));
    server.send(client, QStringLiteral("group_call_sync"), {{QStringLiteral("calls"), list}});
}

void handleGet(Server &server, Client &client, const QJsonObject &data)
{
    Account *account = nullptr;
    const auto group = memberGroup(server, client, data, &account);
    if (!group)
        return;
    const auto &calls = server.state<GroupCalls>();
    const auto it = calls.byGroup.constFind(group->id);
    server.send(client, QStringLiteral("group_call_state"),
                {{kGroupId, group->id}, {kCall, it == calls.byGroup.cend() ? QJsonValue(QJsonValue::Null) : QJsonValue(groupCallObject(*it))}});
}

// Lets a member, including one who was kicked, ask the call's managers to be let in. It needs no
// session, only membership and the id of the running call.
void handleJoinRequest(Server &server, Client &client, const QJsonObject &data)
{
    Account *account = nullptr;
    const auto group = memberGroup(server, client, data, &account);
    if (!group)
        return;
    auto &calls = server.state<GroupCalls>();
    auto it = calls.byGroup.find(group->id);
    if (it == calls.byGroup.end() || it->id != boundedText(data.value(kCallId)))
        return refuse(server, client, data, QStringLiteral("Звонок уже завершён"), boundedText(data.value(kCallId)));
    // A set, so asking twice leaves one open request, though the managers are notified each time.
    // The entry goes when a manager answers or the user enters.
    it->joinRequests.insert(account->name);
    const QJsonObject request{{kGroupId, it->groupId}, {kCallId, it->id}, {QStringLiteral("user"), account->name},
                              {QStringLiteral("videoEnabled"), data.value(QStringLiteral("videoEnabled")).toBool(true)}};
    for (const GroupCalls::Member &member : std::as_const(it->participants))
        if (canManage(*it, member))
            sendToSession(server, member, QStringLiteral("group_call_join_request"), request);
    server.send(client, QStringLiteral("group_call_join_request_status"),
                {{kGroupId, it->groupId}, {kCallId, it->id}, {QStringLiteral("pending"), true}});
}

void handleJoinResponse(Server &server, Client &client, const QJsonObject &data)
{
    const Leased own = leased(server, client, data);
    if (!own.call)
        return;
    if (!canManage(*own.call, *own.member))
        return refuse(server, client, data, QStringLiteral("Недостаточно прав"), own.call->id);
    const QString target = boundedText(data.value(kTarget));
    // Only the first answer to a request counts: a second manager's answer finds nothing to remove
    // and is dropped, so the user does not get two verdicts.
    if (!own.call->joinRequests.remove(target))
        return;
    const bool accepted = data.value(QStringLiteral("accepted")).toBool();
    // Accepting only lifts the ban left by a kick. It opens no session; the user still has to send
    // a join, which goes through the checks in enter.
    if (accepted)
        own.call->removed.remove(target);
    QJsonObject answer{{kGroupId, own.call->groupId}, {kCallId, own.call->id}, {QStringLiteral("accepted"), accepted}};
    if (!accepted)
        answer.insert(kReason, QStringLiteral("Ведущий отклонил запрос"));
    server.sendToUser(target, QStringLiteral("group_call_join_response"), answer);
}

void handleLeave(Server &server, Client &client, const QJsonObject &data)
{
    const Leased own = leased(server, client, data, true);
    if (!own.call)
        return;
    GroupCalls::Call &call = *own.call;
    if (data.value(QStringLiteral("endForAll")).toBool() && own.member->user == call.owner)
        return endCall(server, call.groupId);
    // Also reached when someone other than the owner asks to end the call for all: they simply
    // leave.
    removeSession(call, own.member->sessionId);
    afterDeparture(server, call);
}

void handleUnwatch(Server &server, Client &client, const QJsonObject &data)
{
    const Leased own = leased(server, client, data, true);
    if (!own.call)
        return;
    const GroupCalls::Member gone = *own.member;
    GroupCalls::Call &call = *own.call;
    removeSession(call, gone.sessionId);
    // Sent before afterDeparture, which may end the call and leave `call` dangling. `gone` was
    // copied for the same reason, as its list entry has already been removed.
    server.send(client, QStringLiteral("group_call_left"), {{kGroupId, call.groupId}, {kCallId, call.id}, {kSessionId, gone.sessionId}});
    afterDeparture(server, call);
}

// Moves forward the time that sweep measures against. There is no answer and no broadcast, since
// nothing that others can see has changed.
void handleHeartbeat(Server &server, Client &client, const QJsonObject &data)
{
    if (const Leased own = leased(server, client, data, true); own.member)
        own.member->lastBeatMs = nowMs();
}

// Presence, mute and video: one flag of the own member, then the new state.
void handleFlag(Server &server, Client &client, const QJsonObject &data, const QString &key)
{
    const Leased own = leased(server, client, data);
    if (!own.call)
        return;
    // A missing or non-boolean value counts as false, unlike on entry, where a missing
    // videoEnabled means on.
    const bool on = data.value(key).toBool();
    if (key == QLatin1String("away"))
        own.member->away = on;
    else if (key == QLatin1String("muted"))
        own.member->muted = on;
    else
        own.member->videoEnabled = on;
    broadcast(server, own.call->groupId);
}

// Passes a signal from one session to another without looking inside it. Once the lease holds, a
// signal that is too large or has a wrong target is dropped without an answer.
void handleSignal(Server &server, Client &client, const QJsonObject &data)
{
    const Leased own = leased(server, client, data);
    if (!own.call)
        return;
    const std::optional<QJsonObject> signal = boundedObject(data.value(QStringLiteral("signal")));
    if (!signal)
        return;
    const GroupCalls::Member *target = own.call->session(boundedText(data.value(QStringLiteral("toSession"))));
    // The session and the user must both match, so a signal cannot reach a different user than the
    // sender named, and nobody can signal themselves.
    if (!target || target->user != boundedText(data.value(QStringLiteral("to"))) || target == own.member)
        return;
    // The sender's name and session come from the lease, so the receiver can rely on them whatever
    // the frame claimed.
    sendToSession(server, *target, QStringLiteral("group_call_signal"),
                  {{kGroupId, own.call->groupId}, {kCallId, own.call->id}, {QStringLiteral("from"), own.member->user},
                   {QStringLiteral("fromSession"), own.member->sessionId}, {QStringLiteral("toSession"), target->sessionId},
                   {QStringLiteral("signal"), *signal}});
}

// The host's and moderators' requests: the leased member must manage the call; null after refusing.
Leased manager(Server &server, Client &client, const QJsonObject &data)
{
    Leased own = leased(server, client, data);
    if (own.call && !canManage(*own.call, *own.member)) {
        refuse(server, client, data, QStringLiteral("Недостаточно прав"), own.call->id);
        return {};
    }
    return own;
}

void handleModerate(Server &server, Client &client, const QJsonObject &data)
{
    const Leased own = manager(server, client, data);
    if (!own.call)
        return;
    GroupCalls::Call &call = *own.call;
    GroupCalls::Member *target = call.member(boundedText(data.value(kTarget)));
    if (!target || target == own.member)
        return refuse(server, client, data, QStringLiteral("Участник не найден"), call.id);
    const bool senderIsHost = own.member->user == call.startedBy;
    // The flag is checked as well as the role, because a promoted viewer keeps the role "viewer"
    // and would otherwise pass as an ordinary member.
    const bool targetIsModerator = target->moderator || target->role == kModerator;
    // Nobody acts on the host, and only the host acts on moderators. So a moderator may mute a
    // guest but not a fellow moderator, while the host may mute either.
    if (target->user == call.startedBy || target->role == kHost || (!senderIsHost && targetIsModerator))
        return refuse(server, client, data, QStringLiteral("Недостаточно прав"), call.id);
    const QString action = boundedText(data.value(QStringLiteral("action")));
    const QJsonObject notice{{kGroupId, call.groupId}, {kCallId, call.id}, {QStringLiteral("action"), action}};
    if (action == QLatin1String("mute")) {
        target->muted = true;
        sendToSession(server, *target, QStringLiteral("group_call_moderation"), notice);
    } else if (action == QLatin1String("video_off")) {
        target->videoEnabled = false;
        sendToSession(server, *target, QStringLiteral("group_call_moderation"), notice);
    } else if (action == QLatin1String("kick")) {
        // A copy, since the session is removed before its connection is told. The name goes into
        // `removed` first, so that enter refuses a return.
        const GroupCalls::Member gone = *target;
        call.removed.insert(gone.user);
        removeSession(call, gone.sessionId);
        sendToSession(server, gone, QStringLiteral("group_call_left"),
                      {{kGroupId, call.groupId}, {kCallId, call.id}, {kSessionId, gone.sessionId},
                       {kReason, QStringLiteral("Ведущий удалил вас из звонка")}});
        // Returns here because afterDeparture already broadcasts the new state; falling through
        // would send it twice.
        return afterDeparture(server, call);
    } else if (action == QLatin1String("promote") || action == QLatin1String("demote")) {
        // Tied to the owner, not the current host: a moderator who took over as host can kick and
        // mute but cannot appoint others.
        if (own.member->user != call.owner)
            return refuse(server, client, data, QStringLiteral("Назначать модераторов может только владелец"), call.id);
        const bool promote = action == QLatin1String("promote");
        target->moderator = promote;
        // A viewer's role must stay "viewer", because stageCount and the stage invitation go by
        // it. The flag alone carries the promotion until they come on stage.
        if (!target->isViewer())
            target->role = promote ? kModerator : kGuest;
        // The set outlives the session: enter reads it when the user comes back, so a demotion has
        // to clear it too.
        if (promote)
            call.moderators.insert(target->user);
        else
            call.moderators.remove(target->user);
    } else {
        return refuse(server, client, data, QStringLiteral("Неизвестное действие"), call.id);
    }
    broadcast(server, call.groupId);
}

void handleFeature(Server &server, Client &client, const QJsonObject &data)
{
    const Leased own = manager(server, client, data);
    if (!own.call)
        return;
    const QString target = boundedText(data.value(kTarget));
    const GroupCalls::Member *member = own.call->member(target);
    // An empty target is allowed and clears the featured user. A viewer cannot be featured, as
    // they are not on stage.
    if (!target.isEmpty() && (!member || member->isViewer()))
        return refuse(server, client, data, QStringLiteral("Участник не найден"), own.call->id);
    own.call->featuredUser = target;
    broadcast(server, own.call->groupId);
}

void handlePin(Server &server, Client &client, const QJsonObject &data)
{
    const Leased own = manager(server, client, data);
    if (!own.call)
        return;
    // A request without a message unpins: boundedObject then yields nothing, and groupCallObject
    // leaves the field out.
    own.call->pinnedMessage = boundedObject(data.value(QStringLiteral("message")));
    broadcast(server, own.call->groupId);
}

// Only delivers the offer and changes nothing in the call, so there is no broadcast. Someone
// already on stage cannot be invited.
void handleStageInvite(Server &server, Client &client, const QJsonObject &data)
{
    const Leased own = manager(server, client, data);
    if (!own.call)
        return;
    const GroupCalls::Member *target = own.call->member(boundedText(data.value(kTarget)));
    if (!target || !target->isViewer())
        return refuse(server, client, data, QStringLiteral("Зритель не найден"), own.call->id);
    sendToSession(server, *target, QStringLiteral("group_call_stage_invite"),
                  {{kGroupId, own.call->groupId}, {kCallId, own.call->id}, {QStringLiteral("by"), own.member->user}});
}

// Passes the viewer's answer to everyone who can manage the call. Accepting does not itself move
// anybody: the viewer has to join, and enter then swaps the viewer session for one on stage,
// subject to the stage limit.
void handleStageInviteResponse(Server &server, Client &client, const QJsonObject &data)
{
    const Leased own = leased(server, client, data);
    if (!own.call)
        return;
    const QJsonObject answer{{kGroupId, own.call->groupId}, {kCallId, own.call->id}, {QStringLiteral("from"), own.member->user},
                             {QStringLiteral("accepted"), data.value(QStringLiteral("accepted")).toBool()}};
    for (const GroupCalls::Member &member : std::as_const(own.call->participants))
        if (canManage(*own.call, member))
            sendToSession(server, member, QStringLiteral("group_call_stage_invite_response"), answer);
}

void handleTakeHost(Server &server, Client &client, const QJsonObject &data)
{
    const Leased own = leased(server, client, data);
    if (!own.call)
        return;
    GroupCalls::Call &call = *own.call;
    // Possible only while the call waits for its host. The first moderator to ask clears the wait,
    // so a second one is refused.
    if (!call.awaitingHost || !(own.member->moderator || own.member->role == kModerator))
        return refuse(server, client, data, QStringLiteral("Недостаточно прав"), call.id);
    call.awaitingHost = false;
    call.hostGraceUntil.reset();
    // Only the host changes, not the owner, so the owner keeps the right to appoint moderators.
    // Clearing the deadline above is what stops sweep from ending the call.
    call.startedBy = own.member->user;
    if (!own.member->isViewer())
        own.member->role = kHost;
    broadcast(server, call.groupId);
}

// A closed connection has left every call it was in.
void onClosed(Server &server, Client &closing)
{
    auto &calls = server.state<GroupCalls>();
    // Copied for the same reason as in sweep: afterDeparture may remove the entry being visited.
    const QStringList groups = calls.byGroup.keys();
    for (const QString &groupId : groups) {
        GroupCalls::Call &call = calls.byGroup[groupId];
        if (call.participants.removeIf([&](const GroupCalls::Member &m) { return m.clientId == closing.id; }) > 0)
            afterDeparture(server, call);
    }
}

}  // namespace

// enter keeps at most one session per user, so the first match is the only one. The pointer is
// valid until the participants change.
GroupCalls::Member *GroupCalls::Call::member(const QString &user)
{
    for (Member &m : participants)
        if (m.user == user)
            return &m;
    return nullptr;
}

GroupCalls::Member *GroupCalls::Call::session(const QString &sessionId)
{
    // The empty check makes a request without a session id match nobody.
    for (Member &m : participants)
        if (!sessionId.isEmpty() && m.sessionId == sessionId)
            return &m;
    return nullptr;
}

// Counts everyone who is not a viewer, the host included, against stageLimit.
int GroupCalls::Call::stageCount() const
{
    int count = 0;
    for (const Member &m : participants)
        count += m.isViewer() ? 0 : 1;
    return count;
}

// True only for the call running now: the id of an earlier call in the same group gives false, and
// so does an empty id.
bool isRunningGroupCall(Server &server, const QString &groupId, const QString &callId)
{
    const auto &calls = server.state<GroupCalls>().byGroup;
    const auto it = calls.constFind(groupId);
    return !callId.isEmpty() && it != calls.cend() && it->id == callId;
}

// The form in which clients see a call. The ban list, the open join requests and the set of
// moderators are not included.
QJsonObject groupCallObject(const GroupCalls::Call &call)
{
    QJsonArray participants;
    for (const GroupCalls::Member &member : call.participants)
        participants.append(memberObject(member));
    QJsonObject out{{QStringLiteral("id"), call.id},
                    {kGroupId, call.groupId},
                    {QStringLiteral("name"), call.name},
                    {QStringLiteral("startedBy"), call.startedBy},
                    {QStringLiteral("owner"), call.owner},
                    {QStringLiteral("featuredUser"), call.featuredUser},
                    {QStringLiteral("awaitingHost"), call.awaitingHost},
                    {QStringLiteral("participants"), participants}};
    // JSON numbers are doubles, which hold millisecond timestamps exactly. The field is present
    // only while a deadline is set.
    if (call.hostGraceUntil)
        out.insert(QStringLiteral("hostGraceUntil"), double(*call.hostGraceUntil));
    if (call.pinnedMessage)
        out.insert(QStringLiteral("pinnedMessage"), *call.pinnedMessage);
    return out;
}

}  // namespace devserver

DEVSERVER_FEATURE(group_calls)
{
    using namespace devserver;
    server.on(QStringLiteral("group_call_sync"), handleSync);
    server.on(QStringLiteral("group_call_get"), handleGet);
    // The two flags are `start` and `viewer`. The three ways in share enter, so the ban, the stage
    // limit and the replacing of an old session apply to all of them alike.
    server.on(QStringLiteral("group_call_start"), [](Server &s, Client &c, const QJsonObject &d) { enter(s, c, d, true, false); });
    server.on(QStringLiteral("group_call_join"), [](Server &s, Client &c, const QJsonObject &d) { enter(s, c, d, false, false); });
    server.on(QStringLiteral("group_call_watch"), [](Server &s, Client &c, const QJsonObject &d) { enter(s, c, d, false, true); });
    server.on(QStringLiteral("group_call_join_request"), handleJoinRequest);
    server.on(QStringLiteral("group_call_join_response"), handleJoinResponse);
    server.on(QStringLiteral("group_call_leave"), handleLeave);
    server.on(QStringLiteral("group_call_unwatch"), handleUnwatch);
    server.on(QStringLiteral("group_call_heartbeat"), handleHeartbeat);
    // The flag's name is fixed here and not taken from the frame, so a client can reach only these
    // three. handleFlag treats any other key as video, so a new flag needs its own branch there.
    server.on(QStringLiteral("group_call_presence"), [](Server &s, Client &c, const QJsonObject &d) { handleFlag(s, c, d, QStringLiteral("away")); });
    server.on(QStringLiteral("group_call_mute"), [](Server &s, Client &c, const QJsonObject &d) { handleFlag(s, c, d, QStringLiteral("muted")); });
    server.on(QStringLiteral("group_call_video"), [](Server &s, Client &c, const QJsonObject &d) { handleFlag(s, c, d, QStringLiteral("videoEnabled")); });
    server.on(QStringLiteral("group_call_signal"), handleSignal);
    server.on(QStringLiteral("group_call_moderate"), handleModerate);
    server.on(QStringLiteral("group_call_feature"), handleFeature);
    server.on(QStringLiteral("group_call_pin"), handlePin);
    server.on(QStringLiteral("group_call_stage_invite"), handleStageInvite);
    server.on(QStringLiteral("group_call_stage_invite_response"), handleStageInviteResponse);
    server.on(QStringLiteral("group_call_take_host"), handleTakeHost);
    // Clears a lost connection's sessions at once; without it they would linger until their
    // heartbeats time out.
    server.onDisconnected(onClosed);
}
