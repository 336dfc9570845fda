#pragma once

#include "platform/webrtc/webrtc_backend.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace quelto::webrtc {

// One statistics report as webrtcbin gives it: its id, its type's nick ("inbound-rtp",
// "remote-inbound-rtp", "candidate-pair", "codec", …) and its fields under webrtcbin's names.
struct RawStatsReport {
    QString id;
    QString type;
    QVariantMap fields;
};

// The levels (0 … 1) of the sound a connection receives and sends, as its level elements read
// them; webrtcbin's reports carry none.
struct AudioLevels {
    std::optional<double> received;
    std::optional<double> sent;
};

// Turns webrtcbin's reports into the standard ones the call engines read: inbound-rtp with
// packetsReceived, packetsLost, jitter (seconds) and kind; a candidate-pair, nominated, whose
// currentRoundTripTime (seconds) comes from the remote-inbound-rtp reports. Unknown types and
// unreadable fields are left out. With `levels`, the audio inbound-rtp carries "audioLevel"
// and a media-source {kind "audio", audioLevel} stands for the sent sound.
QList<StatsReport> mapStatsReports(const QList<RawStatsReport> &raw, const AudioLevels &levels = {});

// The audio level (0 … 1) of a level element's RMS reading in dB.
double audioLevelFromRmsDb(double rmsDb);

}  // namespace quelto::webrtc
