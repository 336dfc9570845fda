#pragma once

#include <QString>

#include <optional>

namespace quelto::webrtc::sdp {

// Small readers over session description text, for the pieces the ICE exchange and the remote
// tracks need. They accept any text: a malformed description simply yields nothing.

// The "a=mid" of media section `index` (0-based), if it has one.
std::optional<QString> midOfMedia(const QString &sdp, int index);
// The index of the media section whose "a=mid" is `mid`.
std::optional<int> mediaOfMid(const QString &sdp, const QString &mid);
// The stream and track ids of "a=msid:<stream> <track>" in media section `index`.
struct Msid {
    QString stream;
    QString track;
};
std::optional<Msid> msidOfMedia(const QString &sdp, int index);
// The media kind of the section that announces synchronisation source `ssrc` ("a=ssrc:<n> …").
std::optional<QString> kindOfSsrc(const QString &sdp, quint32 ssrc);
// The media kind ("audio", "video", …) of section `index`.
std::optional<QString> kindOfMedia(const QString &sdp, int index);
// Whether the side that wrote `sdp` sends audio or video: some audio or video section with a
// non-zero port is "a=sendrecv" or "a=sendonly" (a section without a direction takes the
// session's, and without either it sends).
bool sendsMedia(const QString &sdp);

}  // namespace quelto::webrtc::sdp
