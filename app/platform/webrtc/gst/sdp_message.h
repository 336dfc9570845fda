#pragma once

// Session descriptions read and completed with GStreamer's SDP message API: which formats a
// remote offer names, what a local description must carry for a standard peer to take it, whether
// an answer accepted anything, and the media lines that go to the log.
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include <gst/sdp/sdp.h>

namespace quelto::webrtc::sdp {

inline constexpr const char *kTransportCcUri = "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

// One format of a media section: its payload type and "encoding/clock[/channels]", with its fmtp.
struct Format {
    int payload = -1;
    QString encoding;  // upper case: "OPUS", "VP8", "VP9", "H264", …
    int clockRate = 0;
    int channels = 0;  // 0 when the rtpmap names none
    QString parameters;  // the "a=fmtp" value, empty without one
};

// One media section of a description.
struct Section {
    QString kind;  // "audio", "video", "application", …
    bool rejected = false;  // port 0
    QString direction;  // "sendrecv", "sendonly", "recvonly", "inactive"
    QString mid;
    QList<Format> formats;  // in the order the "m=" line names them
    int transportCcId = -1;  // the id of its transport-cc header extension, -1 without one
};

// The sections of `sdp` in order; empty when it does not parse.
QList<Section> sectionsOf(const QString &sdp);

// The first format of `section` with encoding `encoding`; for H.264 the one our encoder's stream
// fits best (h264Fit), whatever its place. None when it names none that fits.
std::optional<Format> formatNamed(const Section &section, const QString &encoding);
// How well the stream of our H.264 encoder (constrained baseline, packetisation mode 1) fits an
// H.264 format with these fmtp parameters: 2 constrained baseline, 1 baseline, 0 not at all
// (another profile, or another packetisation mode).
int h264Fit(const QString &parameters);
// The value under `key` in fmtp parameters ("k=v;k=v"), keys compared without case; empty when
// absent.
QString fmtpValue(const QString &parameters, const QString &key);

// Completes a description webrtcbin wrote before it leaves: every section that sends a stream
// gets its "a=msid:<stream> <track>" line (webrtcbin writes the ids only on its "a=ssrc" lines),
// and a section that announces transport-cc feedback without the header extension that carries it
// loses the feedback (both or neither).
void completeLocalDescription(GstSDPMessage *message);

// Why the answer `answer` to our offer ends the attempt: it rejects every media section, or a
// section that would have carried what we send. Empty when the answer will do.
QString rejectionOf(const QString &answer, const QStringList &sentKinds);

// Whether, after `local` and `remote` were exchanged, media of `kind` flows from us (`outgoing`)
// or to us: some section of that kind is accepted by both and its direction, as each side wrote
// it, lets it.
bool flows(const QString &local, const QString &remote, const QString &kind, bool outgoing);

// The media lines of `sdp` for the log, one per section ("audio mid=0 sendrecv 111 OPUS/48000/2,
// …"); no keys, fingerprints, addresses or credentials.
QString mediaSummary(const QString &sdp);

}  // namespace quelto::webrtc::sdp
