#pragma once

// What other features may read of the groups: a group's name and members, and the groups of a
// user. Read-only; the groups feature alone changes them.
#include <QString>
#include <QtGlobal>
#include <QStringList>

#include <optional>

namespace devserver {

class Server;

struct GroupInfo {
    QString id;
    QString name;
    QStringList members;  // account names, creator first
};

// What the groups may hold, in all and per account, reached as server.state<GroupLimits>(); tests
// lower them. Each account may take at most a share of each total, so that a handful of accounts
// cannot fill it for everyone else.
struct GroupLimits {
    int maxGroups = 10'000;
    // Groups one user may have created (and not deleted).
    int maxGroupsPerCreator = 50;
    // A group keeps its last messages up to these (the oldest go first); every group's history
    // may hold maxHistoryBytes in all, each sender's messages a sixteenth of it; past either a new
    // message is refused.
    int maxMessagesPerGroup = 20'000;
    qint64 maxHistoryBytesPerGroup = 16LL * 1024 * 1024;
    qint64 maxHistoryBytes = 512LL * 1024 * 1024;
    qint64 maxHistoryBytesPerSender = 32LL * 1024 * 1024;
};

std::optional<GroupInfo> findGroup(Server &server, const QString &groupId);
// Ids of the groups that `user` is a member of, in creation order.
QStringList groupIdsOf(Server &server, const QString &user);

}  // namespace devserver
