/*
 * Plays a looping ringtone for one call at a time and stops it on request or when the time limit
 * runs out. start() and stop() change m_callId at once, then queue the player work through
 * _enqueue(), where each operation waits for the one before. The queued work compares its own call
 * id with m_callId, so a ring that was stopped or replaced while it waited gives up.
 */
#include "services/calls/incoming_call_alert_service.h"

#include "base/debug_log.h"
#include "base/detach.h"
#include "base/pending_reply.h"

#include <QPointer>

namespace quelto {

IncomingCallAlertService::IncomingCallAlertService(SoundPlayerFactory players, std::chrono::milliseconds limit,
                                                   QObject *parent)
    : QObject(parent), m_players(std::move(players)), m_limit(limit)
{
    m_stopTimer.setSingleShot(true);
}

IncomingCallAlertService::~IncomingCallAlertService() = default;

IncomingCallAlertService &IncomingCallAlertService::instance()
{
    static auto *service = new IncomingCallAlertService();
    return *service;
}

QCoro::Task<void> IncomingCallAlertService::_enqueue(std::function<QCoro::Task<void>()> operation, QString failureText)
{
    // Each operation waits for the one before; a hung operation holds the chain only for as long
    // as the longest sound step, which the players bound themselves.
    std::shared_ptr<PendingReply> previous = m_queue;
    auto mine = std::make_shared<PendingReply>();
    // Made the tail before the first co_await, so that a call arriving while this one waits lines
    // up behind it.
    m_queue = mine;
    QPointer<IncomingCallAlertService> self(this);
    while (previous && !previous->isDone())
        co_await previous->wait(std::chrono::hours(1));
    if (self) {
        try {
            co_await operation();
        } catch (const std::exception &error) {
            QUELTO_LOG(failureText + QStringLiteral(": ") + QString::fromUtf8(error.what()));
        }
    }
    // Reached after a logged failure and also when the service is gone; without it the next
    // operation would wait forever.
    mine->complete();
}

QCoro::Task<void> IncomingCallAlertService::start(QString callId)
{
    if (callId.isEmpty() || m_callId == callId)
        co_return;
    m_callId = callId;
    m_stopTimer.stop();
    // Drops the connection made for the previous call id; otherwise each start would leave one
    // more handler on the timer.
    m_stopTimer.disconnect();
    QPointer<IncomingCallAlertService> self(this);
    connect(&m_stopTimer, &QTimer::timeout, this, [this, callId] {
        if (m_callId == callId) {
            detach(stop());
        }
    });
    m_stopTimer.start(m_limit);
    {
        auto awaited = _enqueue([this, callId] { return _startOperation(callId); }, QStringLiteral("Windows ringtone unavailable"));
        co_await std::move(awaited);
    }
}

QCoro::Task<void> IncomingCallAlertService::_startOperation(QString callId)
{
    if (m_callId != callId)
        co_return;
    QPointer<IncomingCallAlertService> self(this);
    if (!m_player)
        m_player = m_players ? m_players() : standardSoundPlayerFactory()();
    {
        auto awaited = m_player->setLooping(true);
        co_await std::move(awaited);
    }
    // stop() or a start for another call may have run during the await, so the id is checked again
    // before any sound.
    if (!self || m_callId != callId)
        co_return;
    {
        auto awaited = m_player->setVolume(kVolume);
        co_await std::move(awaited);
    }
    {
        auto awaited = m_player->play(kRingtone);
        co_await std::move(awaited);
    }
    if (self && m_callId != callId)
        co_await m_player->stop();
}

QCoro::Task<void> IncomingCallAlertService::stop()
{
    // Cleared before queueing: a start still waiting in the chain then finds the id gone and
    // returns without playing.
    const std::optional<QString> had = std::exchange(m_callId, std::nullopt);
    m_stopTimer.stop();
    if (!had)
        co_return;
    {
        auto awaited = _enqueue([this] { return _stopOperation(); }, QStringLiteral("Windows ringtone stop unavailable"));
        co_await std::move(awaited);
    }
}

QCoro::Task<void> IncomingCallAlertService::_stopOperation()
{
    if (m_player)
        co_await m_player->stop();
}

}  // namespace quelto
