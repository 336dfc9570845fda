#pragma once

// One webrtcbin connection, shared by the files that implement it: its pipeline and media, its
// descriptions, candidates and state, and its statistics.
#include "platform/webrtc/gst/capture_pipeline.h"
#include "platform/webrtc/gst/gst_webrtc_backend.h"
#include "platform/webrtc/gst/link_liveness.h"
#include "platform/webrtc/gst/sdp_message.h"

#include "base/pending_reply.h"

#include <QHash>
#include <QSet>
#include <QList>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quelto::webrtc {

[[noreturn]] void fail(const QString &text);

class GstPeerConnection;
class GstTrack;

// What GStreamer's callbacks hold: a way back to the connection that never keeps it alive.
struct PeerLink {
    std::weak_ptr<GstPeerConnection> peer;
    bool silentPlayback = false;
    QString receivedVideoFilter;
    // How many RTCP reports the far end's sources have sent: a peer on hold sends no media but
    // goes on reporting what it receives.
    std::shared_ptr<std::atomic<quint64>> reports = std::make_shared<std::atomic<quint64>>(0);
    // How many packets the ICE transport delivered (media, reports, DTLS alike).
    std::shared_ptr<std::atomic<quint64>> transportPackets = std::make_shared<std::atomic<quint64>>(0);
    std::shared_ptr<std::atomic<bool>> inboundCut;  // GstBackendOptions::inboundCut
};

// A webrtcbin promise whose reply (the description under `field`, "stats", or none) completes
// `reply` on the UI thread.
GstPromise *promiseFor(const std::shared_ptr<PendingReply> &reply, const char *field = nullptr);
// Waits for such a reply; throws, naming `what`, when it failed or did not come in time.
QCoro::Task<QVariantMap> awaitReply(std::shared_ptr<PendingReply> reply, QString what);
// One RTP format of a section: its encoding ("OPUS", "VP8", …), payload type and fmtp parameters
// ("key=value;…").
//
// No format carries the transport-cc header extension: with it in the caps webrtcbin 1.22 stops
// delivering received pictures after the first few, so our descriptions offer and answer neither
// the extension nor its feedback (completeLocalDescription drops the feedback webrtcbin writes).
struct RtpFormat {
    QString encoding;
    int payload = -1;
    QString parameters;
};
// The caps of RTP in `format`: what webrtcbin writes into a section's rtpmap, fmtp and (with a
// non-zero `ssrc`) ssrc lines.
QString rtpCaps(const RtpFormat &format, bool video, quint32 ssrc = 0);

// A get-stats reply's reports, as {"id", "type", "fields"} maps.
QVariantList statsReports(const GstStructure *reply);

class GstPeerConnection final : public PeerConnection, public std::enable_shared_from_this<GstPeerConnection> {
public:
    GstPeerConnection(const QVariantMap &configuration, const GstBackendOptions &options);
    // Connects the callbacks once the connection is owned by a shared_ptr.
    void start();
    ~GstPeerConnection() override;

    // The pipeline: the tracks it sends and its teardown.
    QCoro::Task<void> addTrack(TrackPtr track, StreamPtr stream) override;
    QCoro::Task<void> close() override;
    QCoro::Task<void> dispose() override;
    // Signalling.
    QCoro::Task<SessionDescription> createOffer() override;
    QCoro::Task<SessionDescription> createAnswer() override;
    QCoro::Task<void> setLocalDescription(SessionDescription description) override;
    QCoro::Task<void> setRemoteDescription(SessionDescription description) override;
    QCoro::Task<void> addCandidate(IceCandidate candidate) override;
    // Statistics.
    QCoro::Task<QList<StatsReport>> getStats() override;

    std::optional<bool> sends(const QString &kind) const override;
    void addReceiveOnly(const QString &kind) override;

    bool valid() const { return m_webrtc != nullptr; }

private:
    void release(std::function<void()> done);
    struct Unlinked {
        TrackPtr track;
        StreamPtr stream;
    };
    // Links the tracks added so far to webrtcbin: in our own formats for an offer of ours (no
    // `offer`), in the formats the remote offer names otherwise. A track whose kind the offer
    // does not take, or takes only in formats we cannot encode, is not sent.
    void linkTracks(const QList<sdp::Section> *offer);
    void linkTrack(const Unlinked &entry, const QString &encoding, int payload, const QString &parameters);
    void applyIceServers(const QVariantList &servers);
    QCoro::Task<QString> describe(const char *action, const char *field);
    // A media section of the offer that no transceiver of ours answers (we send nothing of that
    // kind, or nothing at all) gets a receive-only one, so the answer takes the far end's media.
    void addReceivers();
    // A connection that sends pictures but no sound (no microphone) still receives the far end's
    // sound: one receive-only audio section, placed before the pictures' section as a stream
    // with sound would place its own, so that the far end pairs its tracks with them in order.
    void addSoundReceiverWhenSilent();
    // Likewise a video call without a camera still receives the far end's pictures: one
    // receive-only video section after its sound.
    void addPictureReceiverWhenBlind();
    // Applies a description and keeps its text in `kept`. The text is kept first: candidates for
    // it may be gathered before the promise is answered.
    QCoro::Task<void> applyDescription(const char *action, const SessionDescription &description, QString &kept);
    QCoro::Task<void> applyDescriptionNow(const char *action, const SessionDescription &description);
    // A peer that vanished without ICE noticing (webrtcbin's ICE agent checks no consent): some
    // seconds in which nothing comes from it, neither media nor RTCP reports nor anything else at
    // the transport, count as "disconnected", and anything arriving again, after however long,
    // as "connected". A peer that holds or mutes still reports, so it stays. Only a far end whose
    // description sends media is watched.
    void watchSilence();
    void sampleSilence();
    // Counts what the transport's ICE source of `element` delivers, when it is one.
    static void countTransportPackets(GstElement *element, PeerLink *link);
    static void onDeepElementAdded(GstBin *, GstBin *, GstElement *element, gpointer data);
    void iceStateChanged(PeerConnectionState state);
    void emitState(PeerConnectionState state);
    // UI thread: an error on the pipeline's bus, from `element` (its path); one of the transport
    // fails the connection.
    void pipelineFailed(const QString &element, const QString &message, bool transport);

    // GStreamer's threads -------------------------------------------------------------------

    static void onIceCandidate(GstElement *, guint mline, gchar *candidate, gpointer data);
    static void onConnectionState(GstElement *webrtc, GParamSpec *, gpointer data);
    static void onIceConnectionState(GstElement *webrtc, GParamSpec *, gpointer data);
    static void onSourceActive(GstElement *, guint session, guint ssrc, gpointer data);
    struct DecodeContext {
        PeerLink *link;
        int mline;
    };
    static void onWebRtcPad(GstElement *webrtc, GstPad *pad, gpointer data);
    static void onDecodedPad(GstElement *decode, GstPad *pad, gpointer data);

    // UI thread: a decoded remote track, announced with its stream from the remote "a=msid".
    void remoteTrackArrived(int mline, const QString &kind, const std::shared_ptr<FrameSlot> &slot);

    GstBackendOptions m_options;
    GstElement *m_pipeline = nullptr;
    GstElement *m_webrtc = nullptr;  // owned by the pipeline
    std::shared_ptr<BusReport> m_bus;
    bool m_closed = false;
    bool m_failed = false;  // a transport error failed it for good
    QString m_localSdp;
    QString m_remoteSdp;
    std::optional<PeerConnectionState> m_lastState;
    PeerConnectionState m_iceState = PeerConnectionState::newState;
    std::unique_ptr<QTimer> m_silenceTimer;
    LinkLiveness m_liveness;
    std::shared_ptr<std::atomic<quint64>> m_reports;
    std::shared_ptr<std::atomic<quint64>> m_transportPackets;
    QList<std::shared_ptr<GstTrack>> m_remoteTracks;
    QHash<QString, StreamPtr> m_remoteStreams;
    struct Outlet {
        std::weak_ptr<CapturePipeline> capture;
        GstElement *appsrc;  // a reference of ours
    };
    QList<Outlet> m_outlets;
    QList<std::shared_ptr<LevelMeter>> m_sentAudio;
    QList<Unlinked> m_unlinked;
    bool m_tracksLinked = false;
    // The sections of the last remote offer, read once.
    std::optional<QList<sdp::Section>> m_remoteOffer;
    // The remote offer's sections our tracks send on.
    QSet<int> m_sendingSections;
    // The kinds ("audio", "video") of the tracks linked.
    QStringList m_sentKinds;
    bool m_soundReceiverAdded = false;
    bool m_pictureReceiverAdded = false;
    QList<std::shared_ptr<LevelMeter>> m_receivedAudio;
    // The kind ("audio", "video") of each received source, from the pad it came out on.
    QHash<quint32, QString> m_receivedKinds;
};

}  // namespace quelto::webrtc
