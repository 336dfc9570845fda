#pragma once

// What the storage service's files share: the opened boxes and the conversations' indexes, and
// the small helpers over stored lists.

#include "services/storage/message_index.h"
#include "services/storage/storage_service.h"

#include "platform/box/box.h"
#include "platform/preferences_store.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QVariant>

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>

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
    // The conversations whose index is being built a part per turn, the most records a part
    // adds (besides its time), and the owner of the call of the next part (gone with the state).
    std::set<QString> indexesBuilding;
    qsizetype indexSlice = std::numeric_limits<qsizetype>::max();
    bool indexBuildScheduled = false;
    std::shared_ptr<QObject> indexContext;
    // Per conversation key: history writes started and not finished yet.
    std::map<QString, int> writesInFlight;
    // Per conversation key: the writes numbered as they start (the box writes them in that
    // order), the last one that reached the file, and the records whose write has not yet, with
    // the number of the write that holds them. A record counts as written once its write did,
    // whatever writes came after it.
    struct Tickets {
        quint64 issued = 0;
        quint64 durable = 0;
        std::map<QString, quint64> waiting;
    };
    std::map<QString, Tickets> tickets;
    // Records whose write failed: held here, in the order they came, until a later write of them
    // reaches the file.
    struct Unsaved {
        QString me;
        QString peer;
        QString key;
        QString id;
        QVariantMap record;
        QString beforeId;  // stored before this record, as it was meant to be; empty: at the end
        quint64 ticket = 0;  // the write that failed
    };
    QList<Unsaved> unsaved;
    bool unsavedEpisode = false;  // some failed since everything was last written
    std::shared_ptr<QObject> retryContext;  // owns the retry timer, gone with the state
    // What the user should hear about the boxes (a file damaged or changed and kept aside), not
    // yet shown.
    QStringList storageNotices;
    // How far apart history writes go (see StorageService::setHistoryWriteInterval).
    int historyWriteIntervalMs = StorageService::kHistoryWriteIntervalMs;
    const Clock *historyWriteClock = nullptr;
    // Bumped by every reset, so that a write finishing afterwards leaves the new state alone.
    quint64 generation = 0;
};

// Never destroyed: a box closed as the process ends may still report its writes here.
inline State &state()
{
    static State *s = new State;
    return *s;
}

// The conversation's index when it describes the stored list as it is (so that it can follow a
// change, whether built whole or in part), else null.
MessageIndex *currentIndex(Box &box, const QString &key);
// The record at `position` of the stored list, when it is a map.
std::optional<QVariantMap> storedRecordAt(Box &box, const QString &key, qsizetype position);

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

// Starts a write of the conversation me/peer and follows it: until it ends the conversation's
// records count as waiting; when it reaches the file, ConversationChanges says historyWritten;
// when it fails, the `kept` records (new ones this write was to store, each before the record
// with `beforeId`, or at the end) wait in memory, are written again later, and ConversationChanges
// says historyWriteFailed.
void trackHistoryWrite(const QString &me, const QString &peer, QCoro::Task<void> &&write,
                       QList<QVariantMap> kept = {}, const QString &beforeId = {}, const QStringList &covered = {});

}  // namespace quelto::storage_detail
