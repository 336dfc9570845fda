/*
 * Turns the call engine's change signal into stored history entries. _observe keeps the running
 * call in m_current and passes copies to _persist when the call appears, when it ends and when the
 * engine returns to idle. _persist chains the writes through PendingReply objects, so each _write
 * reads, edits and stores the owner's list without another write cutting in. Nothing is recorded
 * until initialize has connected the signal.
 */
#include "services/calls/call_history_service.h"

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/detach.h"
#include "base/pending_reply.h"
#include "base/values.h"
#include "platform/box/box.h"
#include "services/calls/call_service.h"
#include "services/connection/message_record.h"
#include "services/connection/socket_service.h"
#include "services/field_names.h"
#include "services/storage/storage_service.h"

#include <QPointer>

#include <chrono>

namespace quelto {
namespace {

// These strings are keys inside the stored maps; renaming one would leave earlier entries without
// that field.
const QString kPeer = QStringLiteral("peer");
const QString kIncoming = QStringLiteral("incoming");
const QString kTime = QStringLiteral("time");
const QString kSeconds = QStringLiteral("seconds");
const QString kConnected = QStringLiteral("connected");
const QString kEnded = QStringLiteral("ended");
const QString kOutcome = QStringLiteral("outcome");

}  // namespace

CallHistoryService::CallHistoryService(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies))
{
}

CallHistoryService::~CallHistoryService() = default;

CallHistoryService &CallHistoryService::instance()
{
    // Created on first use and never deleted, so no destructor runs at program exit.
    static auto *service = new CallHistoryService(
        Dependencies{.calls = CallService::instance(), .socket = SocketService::instance(), .clock = SystemClock::instance()});
    return *service;
}

void CallHistoryService::initialize()
{
    // A second connection would run _observe twice for each change.
    if (m_initialized)
        return;
    m_initialized = true;
    connect(&m_deps.calls, &CallService::changed, this, &CallHistoryService::_observe);
}

box::Box &CallHistoryService::_box() const
{
    return m_deps.box ? m_deps.box() : StorageService::callHistoryBox();
}

QList<QVariantMap> CallHistoryService::items(const QString &owner) const
{
    QList<QVariantMap> entries;
    if (owner.isEmpty())
        return entries;
    const QVariant value = _box().get(owner);
    // A value that is no list reads as an empty history. A string list passes this test, but its
    // elements are no maps and drop out below.
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList)
        return entries;
    for (const QVariant &element : value.toList())
        if (element.typeId() == QMetaType::QVariantMap)
            entries.append(element.toMap());
    return entries;
}

void CallHistoryService::_observe()
{
    const CallService &calls = m_deps.calls;
    if (calls.phase() == CallPhase::idle) {
        // Also closes a call that went idle without an ended phase; such an entry is stored
        // without an outcome.
        if (m_current) {
            QVariantMap entry = *m_current;
            entry.insert(kEnded, true);
            m_current.reset();
            _persist(std::move(entry), m_owner);
        }
        return;
    }
    if (!calls.callId() || !calls.peer())
        return;
    if (!m_current || asText(m_current->value(MessageKey::id)) != *calls.callId()) {
        // The owner is fixed when the call appears, so a change of user during the call does not
        // move the entry to another history.
        m_owner = m_deps.socket.currentUserName();
        m_current = QVariantMap{{MessageKey::id, *calls.callId()},
                                {kPeer, *calls.peer()},
                                {kVideo, calls.isVideo()},
                                {kIncoming, calls.isIncoming()},
                                {kTime, m_deps.clock.nowLocal().toString(Qt::ISODateWithMs)},
                                {kSeconds, 0},
                                {kConnected, false},
                                {kEnded, false}};
        _persist(*m_current, m_owner);
    }
    QVariantMap &entry = *m_current;
    // Whole seconds only: 61.9 s is kept as 61. This updates the entry in memory; the box sees it
    // at the next _persist.
    entry.insert(kSeconds, qint64(std::chrono::duration_cast<std::chrono::seconds>(calls.clock().elapsed()).count()));
    // Once true, the flag stays true even if the clock later reports no connection.
    entry.insert(kConnected, isTrue(entry.value(kConnected)) || calls.clock().connected());
    if (calls.phase() == CallPhase::ended) {
        entry.insert(kEnded, true);
        entry.insert(kOutcome, calls.outcome() ? QVariant(callOutcomeName(*calls.outcome())) : QVariant());
        entry.insert(kReason, calls.statusText());
        _persist(entry, m_owner);
    }
}

bool CallHistoryService::writing() const
{
    // Testing the newest write is enough, because it finishes after the ones before it.
    return m_writes && !m_writes->isDone();
}

void CallHistoryService::_persist(QVariantMap entry, QString owner)
{
    if (owner.isEmpty())
        return;
    std::shared_ptr<PendingReply> previous = m_writes;
    auto mine = std::make_shared<PendingReply>();
    // Replaced before the write starts, so the next caller queues behind this one: of three
    // writes, the third waits for the second and the second for the first.
    m_writes = mine;
    detach(_write(std::move(entry), std::move(owner), previous, mine));
}

QCoro::Task<void> CallHistoryService::_write(QVariantMap entry, QString owner, std::shared_ptr<PendingReply> previous,
                                             std::shared_ptr<PendingReply> mine)
{
    QPointer<CallHistoryService> self(this);
    // The hour limits a single wait, not the queue; the loop waits again until the previous write
    // is done.
    while (previous && !previous->isDone())
        co_await previous->wait(std::chrono::hours(1));
    if (!self) {
        // Completed even without a service, or the next write in the chain would keep waiting.
        mine->complete();
        co_return;
    }
    try {
        const QString id = asText(entry.value(MessageKey::id));
        // The entry goes on top and any stored one with its id is skipped, so a call's later write
        // replaces its first. With 200 other calls stored, 199 are kept and the oldest drops out.
        QVariantList list{entry};
        for (const QVariantMap &existing : items(owner)) {
            if (list.size() >= kMaxEntries)
                break;
            if (asText(existing.value(MessageKey::id)) != id)
                list.append(existing);
        }
        {
            auto awaited = _box().put(owner, list);
            co_await std::move(awaited);
        }
        if (self) {
            ++m_changes;
            Q_EMIT changed();
        }
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("Не удалось сохранить историю звонков: ") + QString::fromUtf8(error.what()));
    }
    // Reached after a caught failure too, so one failed write does not block the rest.
    mine->complete();
}

QString CallHistoryService::status(const QVariantMap &entry)
{
    if (isTrue(entry.value(kConnected))) {
        // A negative length is shown as zero.
        const QString duration = CallClock::formatSeconds(std::max<qint64>(0, asIntegerOr(entry.value(kSeconds), 0)));
        // A talk cut off by a lost connection says so beside its length.
        const QString reason = trimmed(entry.value(kReason));
        return endedByLostConnection(reason) ? duration + QStringLiteral(" · ") + reason : duration;
    }
    const QString outcome = trimmed(entry.value(kOutcome));
    if (outcome == QLatin1String("missed"))
        return QStringLiteral("Пропущенный звонок");
    if (outcome == QLatin1String("declined"))
        return QStringLiteral("Отклонён");
    if (outcome == QLatin1String("cancelled"))
        return QStringLiteral("Отменён");
    if (outcome == QLatin1String("failed")) {
        const QString reason = trimmed(entry.value(kReason));
        return reason.isEmpty() ? QStringLiteral("Не удалось соединиться") : reason;
    }
    // Catches entries whose outcome is absent or has none of the names above.
    return QStringLiteral("Без соединения");
}

QString CallHistoryService::title(const QVariantMap &entry)
{
    // An entry with both flags true gives "Входящий видеозвонок".
    return QString(isTrue(entry.value(kIncoming)) ? QStringLiteral("Входящий") : QStringLiteral("Исходящий"))
        + QLatin1Char(' ')
        + (isTrue(entry.value(kVideo)) ? QStringLiteral("видеозвонок") : QStringLiteral("аудиозвонок"));
}

}  // namespace quelto
