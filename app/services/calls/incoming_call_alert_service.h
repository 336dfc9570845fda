#pragma once

#include "platform/sound/sound_player.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

namespace quelto {

class PendingReply;

// The looping ringtone of an incoming call. Start and stop run one after the other on one chain,
// so a stop issued after a start always wins, and the ring ends by itself after `limit`.
class IncomingCallAlertService : public QObject {
    Q_OBJECT
public:
    static inline const QString kRingtone = QStringLiteral("sounds/velmora_kavrisa_call.wav");
    static constexpr double kVolume = 0.75;

    explicit IncomingCallAlertService(SoundPlayerFactory players = {},
                                      std::chrono::milliseconds limit = std::chrono::seconds(75),
                                      QObject *parent = nullptr);
    ~IncomingCallAlertService() override;

    static IncomingCallAlertService &instance();

    // Rings for `callId`; nothing when empty or already ringing for it.
    QCoro::Task<void> start(QString callId);
    // Silences the current ring; finishes at once when none runs.
    QCoro::Task<void> stop();

    std::optional<QString> ringingCallId() const { return m_callId; }
    bool hasPlayer() const { return bool(m_player); }

private:
    // Chains `operation` behind the previous ones; completes when it has run.
    QCoro::Task<void> _enqueue(std::function<QCoro::Task<void>()> operation, QString failureText);
    QCoro::Task<void> _startOperation(QString callId);
    QCoro::Task<void> _stopOperation();

    SoundPlayerFactory m_players;
    std::chrono::milliseconds m_limit;
    std::unique_ptr<SoundPlayer> m_player;
    std::shared_ptr<PendingReply> m_queue;
    QTimer m_stopTimer;
    std::optional<QString> m_callId;
};

}  // namespace quelto
