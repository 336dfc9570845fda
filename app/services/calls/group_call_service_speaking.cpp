// Who is speaking, from the connections' audio levels: the loudest level above the threshold
// names the speaker, who stays the speaker for a short hold after falling silent.
#include "services/calls/group_call_service.h"

#include "base/debug_log.h"
#include "base/detach.h"
#include "base/values.h"

#include <QPointer>

namespace quelto {
namespace {

// "audioLevel" as a number or a decimal text; 0 when missing or unparsable.
double audioLevel(const QVariant &value)
{
    bool ok = false;
    const double level = value.typeId() == QMetaType::QString ? value.toString().trimmed().toDouble(&ok) : value.toDouble(&ok);
    return ok ? level : 0.0;
}

// A "kind" key wins by being present, so an empty or null "kind" is not replaced by "mediaType".
// Lower case lets _pollSpeaking compare with plain "audio".
QString reportKind(const QVariantMap &values)
{
    const QVariant kind = values.contains(QStringLiteral("kind")) ? values.value(QStringLiteral("kind")) : values.value(QStringLiteral("mediaType"));
    return asText(kind).toLower();
}

}  // namespace

void GroupCallService::_startSpeakingMonitor(int generation)
{
    // Stopping first clears the busy flag, the hold time and the speaker of an earlier run, so the
    // new call starts with nobody speaking.
    _stopSpeakingMonitor();
    // Each start connects a new lambda bound to its own generation; without this, the earlier ones
    // would stay connected and fire on every tick as well.
    disconnect(&m_speakingTimer, &QTimer::timeout, this, nullptr);
    connect(&m_speakingTimer, &QTimer::timeout, this, [this, generation] {
        if (m_generation == generation && m_phase == GroupCallPhase::active)
            detach(_pollSpeaking(generation));
    });
    m_speakingTimer.start(m_deps.timings.speakingPoll);
}

void GroupCallService::_stopSpeakingMonitor()
{
    m_speakingTimer.stop();
    // A poll may still be suspended in getStats() at this point. With the flag cleared, a newly
    // started monitor can poll without waiting for it.
    m_speakingPollBusy = false;
    m_lastSpokeAt.reset();
    if (m_activeSpeaker) {
        m_activeSpeaker.reset();
        _notify();
    }
}

// Asks the peers for their stats one after another, keeps the loudest remote and own levels, and
// decides once after the loop. A tick that comes while a poll is still waiting returns at the busy
// flag, so slow stats cost skipped ticks, not overlapping polls.
QCoro::Task<void> GroupCallService::_pollSpeaking(int generation)
{
    if (m_speakingPollBusy || m_generation != generation || m_phase != GroupCallPhase::active)
        co_return;
    _checkOwnCamera();
    m_speakingPollBusy = true;
    // The service can be destroyed while the coroutine is suspended, so after each await this
    // pointer is tested before any member is touched.
    QPointer<GroupCallService> self(this);
    double loudestRemote = 0.0;
    QString remoteUser;
    double loudestOwn = 0.0;
    // The loop walks its own list, so m_peers may gain or lose entries during an await without
    // upsetting the iteration.
    const QList<GroupPeerPtr> peers = m_peers.values();
    for (const GroupPeerPtr &peer : peers) {
        if (m_generation != generation || m_phase != GroupCallPhase::active)
            break;
        QList<webrtc::StatsReport> reports;
        try {
            auto stats = peer->connection->getStats();
            reports = co_await std::move(stats);
        } catch (const std::exception &) {
            // The failure can surface after the wait too, hence the same test here. Otherwise only
            // this peer is skipped and the rest still count.
            if (!self)
                co_return;
            continue;
        }
        if (!self)
            co_return;
        for (const webrtc::StatsReport &report : reports) {
            if (reportKind(report.values) != QLatin1String("audio"))
                continue;
            const double level = audioLevel(report.values.value(QStringLiteral("audioLevel")));
            if (level <= 0.0)
                continue;
            if (report.type == QLatin1String("inbound-rtp") && level > loudestRemote) {
                loudestRemote = level;
                remoteUser = peer->member.user;
            } else if (report.type == QLatin1String("media-source") && level > loudestOwn) {
                loudestOwn = level;
            }
        }
    }
    // A poll of a superseded call ends without a word; a stop has already cleared the flag.
    if (m_generation != generation || m_phase != GroupCallPhase::active)
        co_return;
    m_speakingPollBusy = false;
    std::optional<QString> loudest;
    double level = 0.0;
    // On a tie the remote speaker wins: 0.4 against 0.4 names the peer. With no level above zero,
    // nobody is named.
    if (loudestOwn > loudestRemote) {
        loudest = user();
        level = loudestOwn;
    } else if (!remoteUser.isEmpty()) {
        loudest = remoteUser;
        level = loudestRemote;
    }
    const qint64 now = m_steady.elapsed();
    if (loudest && level >= kSpeakingLevel) {
        // Every loud poll renews the hold, but listeners are told only when the speaker changes. A
        // different loudest user takes over at once, without waiting for the hold to end.
        m_lastSpokeAt = now;
        if (m_activeSpeaker != loudest) {
            m_activeSpeaker = loudest;
            _notify();
        }
    } else if (m_activeSpeaker && (!m_lastSpokeAt || now - *m_lastSpokeAt > m_deps.timings.speakingHold.count())) {
        // With a hold of 1000 and the last loud poll at 5000, a quiet poll at 6000 keeps the
        // speaker and one at 6001 clears it.
        m_activeSpeaker.reset();
        _notify();
    }
}

// Runs with each poll that gets past the guards. The first failure text found on a video track
// ends the camera for this call.
void GroupCallService::_checkOwnCamera()
{
    if (!m_localStream || !m_videoEnabled)
        return;
    const QList<webrtc::TrackPtr> tracks = m_localStream->videoTracks();
    QString failure;
    for (const webrtc::TrackPtr &track : tracks)
        if (failure.isEmpty())
            failure = track->failure();
    if (failure.isEmpty())
        return;
    QUELTO_LOG(QStringLiteral("Group call camera stopped: ") + failure);
    // With the flag down, the next poll returns at the top, so the message and the error go out
    // once per failure.
    m_videoEnabled = false;
    for (const webrtc::TrackPtr &track : tracks)
        track->setEnabled(false);
    _send(QStringLiteral("group_call_video"), _lease({{QStringLiteral("videoEnabled"), false}}));
    _notifyError(QStringLiteral("Камера недоступна. Войдите в звонок повторно с камерой."));
    _notify();
}

}  // namespace quelto
