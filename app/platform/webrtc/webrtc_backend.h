#pragma once

#include "platform/video_frame.h"

#include <QByteArray>
#include <QHash>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace quelto::webrtc {

// The media layer the call engines work with: capture, media streams and tracks, peer
// connections and video renderers. Only what the engines use is here. Every callback and every
// completion arrives on the UI thread; an implementation whose library signals on its own
// threads hands them over first.

// A captured or received audio or video track.
class MediaStreamTrack {
public:
    virtual ~MediaStreamTrack() = default;
    virtual QString id() const = 0;
    virtual QString kind() const = 0;  // "audio" or "video"
    virtual bool enabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual QCoro::Task<void> stop() = 0;
    // A made-up picture (the virtual camera's test picture with its label), not a camera: shown
    // to its own user as it is, since there is no mirror image to give.
    virtual bool isVirtualSource() const { return false; }
    // Why a captured track stopped for good while it was meant to run (its device failed again
    // and again); empty while it runs. It then sends black pictures or silence.
    virtual QString failure() const { return {}; }
};

using TrackPtr = std::shared_ptr<MediaStreamTrack>;

class MediaStream {
public:
    virtual ~MediaStream() = default;
    virtual QString id() const = 0;
    virtual QList<TrackPtr> tracks() const = 0;
    virtual QCoro::Task<void> addTrack(TrackPtr track) = 0;
    virtual QCoro::Task<void> dispose() = 0;

    QList<TrackPtr> tracksOfKind(const QString &kind) const;
    QList<TrackPtr> audioTracks() const { return tracksOfKind(QStringLiteral("audio")); }
    QList<TrackPtr> videoTracks() const { return tracksOfKind(QStringLiteral("video")); }
    bool hasTrack(const QString &trackId) const;

    // Why a captured stream lacks a kind ("audio", "video") it was asked for, in words for the
    // user; empty when nothing asked for is missing.
    QString missingReason(const QString &kind) const { return m_missing.value(kind); }
    void setMissingReason(const QString &kind, const QString &reason) { m_missing.insert(kind, reason); }

private:
    QHash<QString, QString> m_missing;
};

using StreamPtr = std::shared_ptr<MediaStream>;

struct SessionDescription {
    QString type;  // "offer" or "answer"
    QString sdp;
};

// Whether `sdp` reads as a session description with at least one media section: every line is
// "<letter>=<value>", it opens with "v=0", has its origin and session name before the first
// media line, and each "m=" line names a media kind, a port, a protocol and a format.
bool describesMedia(const QString &sdp);

struct IceCandidate {
    QString candidate;
    std::optional<QString> sdpMid;
    std::optional<int> sdpMLineIndex;
};

// Whether a remote candidate ("candidate:…", with or without its "a=") may be tried: one whose
// address is broadcast, multicast, unspecified or link-local leads to no peer and would send the
// call's checks onto the local network, so it is not. Host names and lines that name no address
// are left to the ICE agent.
bool isUsableRemoteCandidate(const QString &candidate);
// `sdp` without the candidate lines that isUsableRemoteCandidate() turns away.
QString withoutUnusableCandidates(const QString &sdp);

// One statistics report: its id, its type ("inbound-rtp", "candidate-pair", …) and its members by
// their standard names ("packetsReceived", "packetsLost", "jitter", "isRemote", "nominated",
// "selected", "currentRoundTripTime").
struct StatsReport {
    QString id;
    QString type;
    QVariantMap values;
};

enum class PeerConnectionState { newState, connecting, connected, disconnected, failed, closed };

// A remote track arrived, with the streams it belongs to (possibly none).
struct TrackEvent {
    TrackPtr track;
    QList<StreamPtr> streams;
};

// The four events of a peer connection. Each may be left empty.
struct PeerConnectionHandlers {
    std::function<void(const IceCandidate &)> onIceCandidate;
    std::function<void(const StreamPtr &)> onAddStream;
    std::function<void(const TrackEvent &)> onTrack;
    std::function<void(PeerConnectionState)> onConnectionState;
};

class PeerConnection {
public:
    virtual ~PeerConnection() = default;

    virtual QCoro::Task<SessionDescription> createOffer() = 0;
    virtual QCoro::Task<SessionDescription> createAnswer() = 0;
    virtual QCoro::Task<void> setLocalDescription(SessionDescription description) = 0;
    virtual QCoro::Task<void> setRemoteDescription(SessionDescription description) = 0;
    virtual QCoro::Task<void> addTrack(TrackPtr track, StreamPtr stream) = 0;
    virtual QCoro::Task<void> addCandidate(IceCandidate candidate) = 0;
    virtual QCoro::Task<QList<StatsReport>> getStats() = 0;
    virtual QCoro::Task<void> close() = 0;
    virtual QCoro::Task<void> dispose() = 0;
    // A connection with nothing of `kind` ("audio", "video") to send still receives it: its
    // offer asks for the far end's media of that kind.
    virtual void addReceiveOnly(const QString &kind) { Q_UNUSED(kind); }
    // Whether media of `kind` ("audio", "video") goes to the far end as the exchanged
    // descriptions negotiated it; none before both are known (or when the backend cannot tell).
    virtual std::optional<bool> sends(const QString &kind) const
    {
        Q_UNUSED(kind);
        return std::nullopt;
    }

    // Installs the handlers (replacing any) and removes them; an implementation reports its events
    // through handlers() and drops them while none are installed.
    void setHandlers(PeerConnectionHandlers handlers) { m_handlers = std::move(handlers); }
    void removeHandlers() { m_handlers = {}; }
    const PeerConnectionHandlers &handlers() const { return m_handlers; }

private:
    PeerConnectionHandlers m_handlers;
};

using PeerConnectionPtr = std::shared_ptr<PeerConnection>;

// Frames reach the views as plain bytes (platform/video_frame.h).
using VideoFrame = quelto::VideoFrame;

// Shows one stream's video. Initialised once; only its source changes afterwards. It keeps the
// latest frame of its source: frames that arrive while the UI is busy replace the one waiting,
// so a slow view skips frames instead of queueing them.
class VideoRenderer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QCoro::Task<void> initialize();
    bool isInitialized() const { return m_initialized; }
    virtual void setSource(StreamPtr stream);
    // A peer's stream as it arrives: shown unless it carries no pictures while the current source
    // does. A peer may send its sound and its pictures in separate streams, or only one of them
    // in a stream, and whichever comes last must not take the pictures off the view.
    void showPeerStream(StreamPtr stream);
    const StreamPtr &source() const { return m_source; }

    const VideoFrame &latestFrame() const { return m_frame; }
    int frameCount() const { return m_frames; }
    // Called on the UI thread by whatever feeds the renderer; a null frame clears the picture.
    void acceptFrame(const VideoFrame &frame);
    // Whether there is a picture worth showing: a frame has come that is not black, and the
    // frames since have not all been black for kBlankFramesToHide frames (a camera switched off
    // sends black pictures; a view then shows the person instead). A single dark frame between
    // pictures does not make the view flicker.
    bool showsPicture() const { return m_showsPicture; }
    static constexpr int kBlankFramesToHide = 8;

    // The size, in device pixels, at which `view` paints this renderer's picture; an empty size
    // when it no longer does. A backend that can scales the frames in its own threads to cover
    // wantedSize(), so that a view of that size only copies them to the screen.
    void setViewSize(const QObject *view, const QSize &size);
    // The largest width and the largest height of the views' sizes; empty without views.
    QSize wantedSize() const { return m_wanted; }

Q_SIGNALS:
    void sourceChanged();
    void frameChanged();
    // showsPicture() changed.
    void pictureChanged(bool showsPicture);
    void wantedSizeChanged();

protected:
    bool m_initialized = false;
    StreamPtr m_source;

private:
    VideoFrame m_frame;
    int m_frames = 0;
    int m_blankRun = 0;
    bool m_showsPicture = false;
    QHash<const QObject *, QSize> m_viewSizes;
    QSize m_wanted;
};

class WebRtcBackend {
public:
    virtual ~WebRtcBackend() = default;

    // Captures microphone (and camera). `constraints` = {"audio": map, "video": map or false,
    // "receiveOnlyWithoutDevices": bool}. Throws with a readable text when capture is refused or
    // impossible; with "receiveOnlyWithoutDevices" a machine with neither device gives an empty
    // stream saying why (missingReason) instead. A video capture whose
    // microphone is absent or cannot start gives the camera alone, the stream saying why
    // (missingReason("audio")), so the call goes on with pictures.
    virtual QCoro::Task<StreamPtr> getUserMedia(QVariantMap constraints) = 0;
    // `configuration` = {"sdpSemantics": "unified-plan", "iceServers": list of maps}.
    virtual QCoro::Task<PeerConnectionPtr> createPeerConnection(QVariantMap configuration) = 0;
    // An empty stream of the application's own, to gather remote tracks in.
    virtual QCoro::Task<StreamPtr> createLocalMediaStream(QString id) = 0;
    virtual std::unique_ptr<VideoRenderer> createRenderer();
    // The signed-in user's name, which a virtual camera writes on its picture.
    virtual void setUserName(const QString &name) { Q_UNUSED(name); }

    // The process-wide backend.
    static WebRtcBackend &standard();
};

}  // namespace quelto::webrtc
