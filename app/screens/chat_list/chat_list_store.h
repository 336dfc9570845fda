#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace quelto::chat_list_store {

// Reads of the local store for drawing the list. A user name the store cannot hold (too long for
// a key) or a store that is not open reads as nothing, logged, instead of failing a redraw.
// The stored conversation itself, shared with the store rather than copied (skip elements that
// are not maps).
QVariantList messages(const QString &me, const QString &peer);
QStringList chatUsers(const QString &me);
QStringList pinnedChats(const QString &me);
qint64 unreadCount(const QString &me, const QString &peer);
std::optional<QString> avatar(const QString &user);

}  // namespace quelto::chat_list_store
