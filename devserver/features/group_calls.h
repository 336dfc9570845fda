#pragma once

// Group calls of the stand-in server, in memory: one call per group, its stage (at most four
// members who are not viewers) and viewers, the relay of their signals, and the host's and
// moderators' controls. A session belongs to the connection that opened it; every request about a
// joined call names its session (groupId, callId, sessionId) and is checked against the connection.
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

namespace devserver {

struct GroupCalls {
    static constexpr int stageLimit = 4;
    static constexpr int maxSignalBytes = 64 * 1024;
    static constexpr int maxIdLength = 64;

    struct Member {
        QString user;
        QString sessionId;
        quint64 clientId = 0;
        bool muted = false;
        bool videoEnabled = true;
        bool away = false;
        bool moderator = false;
        QString role;  // "host", "moderator", "guest" or "viewer"
        qint64 lastBeatMs = 0;

        bool isViewer() const { return role == QLatin1String("viewer"); }
    };

    struct Call {
        QString id;
        QString groupId;
        QString name;
        QString startedBy;
        QString owner;
        QString featuredUser;
        bool awaitingHost = false;
        std::optional<qint64> hostGraceUntil;
        std::optional<QJsonObject> pinnedMessage;
        QList<Member> participants;
        QSet<QString> moderators;     // kept across rejoins
        QSet<QString> joinRequests;   // users waiting for the host's answer
        // Users the host or a moderator removed: they come back only through a join request that
        // is accepted, as someone new to the call does.
        QSet<QString> removed;

        Member *member(const QString &user);
        Member *session(const QString &sessionId);
        int stageCount() const;
    };

    // Tests shorten these.
    qint64 heartbeatTimeoutMs = 30'000;
    qint64 hostGraceMs = 60'000;
    int sweepIntervalMs = 1'000;
    // Tests that need a known order of sessions (the lower one offers each link) queue the ids the
    // next joins get; once they are used up, ids are drawn at random again.
    QStringList nextSessionIds;

    QHash<QString, Call> byGroup;
    std::unique_ptr<QTimer> sweeper;
};

// The wire form of a call: the client's call object.
QJsonObject groupCallObject(const GroupCalls::Call &call);

class Server;
// Whether `callId` is the call running in the group now (a call's chat takes messages only then).
bool isRunningGroupCall(Server &server, const QString &groupId, const QString &callId);

}  // namespace devserver
