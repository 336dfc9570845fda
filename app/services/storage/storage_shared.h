#pragma once

// What the storage service's files share: the opened boxes and the conversations' indexes, and
// the small helpers over stored lists.

#include "services/storage/message_index.h"

#include "platform/box/box.h"
#include "platform/preferences_store.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QVariant>

#include <map>

namespace quelto::storage_detail {

Q_DECLARE_LOGGING_CATEGORY(lcStorage)

using box::Box;

struct State {
    bool initialized = false;
    PreferencesStore *preferences = nullptr;
    Box *chatMessages = nullptr;
    Box *avatars = nullptr;
    Box *unreadMessages = nullptr;
    Box *outbox = nullptr;
    Box *savedMessages = nullptr;
    Box *callHistory = nullptr;
    // Per conversation key: the index of the list it was last built from or appended to.
    std::map<QString, MessageIndex> messageIndexes;
};

inline State &state()
{
    static State s;
    return s;
}

inline const QString kLocalMediaPath = QStringLiteral("localMediaPath");
inline const QString kIsPinned = QStringLiteral("isPinned");

// Copies of the map elements of a stored list; anything else gives an empty list.
inline QList<QVariantMap> mapsOf(const QVariant &value)
{
    QList<QVariantMap> out;
    if (value.typeId() != QMetaType::QVariantList)
        return out;
    const QVariantList list = value.toList();
    out.reserve(list.size());
    for (const QVariant &element : list)
        if (element.typeId() == QMetaType::QVariantMap)
            out.append(element.toMap());
    return out;
}

inline QVariantList toList(const QList<QVariantMap> &maps)
{
    QVariantList out;
    out.reserve(maps.size());
    for (const QVariantMap &map : maps)
        out.append(map);
    return out;
}

// Starts a box write without waiting for it: the box has the value at once, and a failed file
// write is undone in memory and logged by the box store itself.
inline void startWrite(QCoro::Task<void> &&write)
{
    Q_UNUSED(write);
}

}  // namespace quelto::storage_detail
