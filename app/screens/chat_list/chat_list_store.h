#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace quelto::chat_list_store {

// Reads of the local store for drawing the list. A user name the store cannot hold (too long for
// a key) or a store that is not open reads as nothing, logged, instead of failing a redraw.
// The newest stored record of the conversation that `accept` takes, read from the end of the
// stored conversation without decoding the rest of it.
std::optional<QVariantMap> lastMessage(const QString &me, const QString &peer,
                                       const std::function<bool(const QVariantMap &)> &accept);
QStringList chatUsers(const QString &me);
QStringList pinnedChats(const QString &me);
qint64 unreadCount(const QString &me, const QString &peer);
std::optional<QString> avatar(const QString &user);

}  // namespace quelto::chat_list_store
