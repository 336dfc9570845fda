#pragma once

// What other features may read of the groups: a group's name and members, and the groups of a
// user. Read-only; the groups feature alone changes them.
#include <QString>
#include <QStringList>

#include <optional>

namespace devserver {

class Server;

struct GroupInfo {
    QString id;
    QString name;
    QStringList members;  // account names, creator first
};

std::optional<GroupInfo> findGroup(Server &server, const QString &groupId);
// Ids of the groups that `user` is a member of, in creation order.
QStringList groupIdsOf(Server &server, const QString &user);

}  // namespace devserver
