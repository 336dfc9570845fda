// One end of a one-to-one video call for the call CPU bench, in a process of its own: our
// GStreamer backend with the virtual camera and microphone, captured with the constraints the call
// engine asks for, and the call page's video layers (the received video filling a 1280×720 page
// and the preview of one's own camera) painted as frames arrive. The bench relays the signalling
// between two of these: each line on stdin or stdout is one JSON object, {"description": {type,
// sdp}}, {"candidate": {candidate, sdpMid, sdpMLineIndex}} or, from the peer, {"state": "connected"}
// and {"frames": n} (received pictures so far, on request {"report": true}).
//
// call_cpu_peer offer|answer [unpainted]   (unpainted: the pictures reach the renderers, no page)
#include "platform/pipeline_teardowns.h"
#include "platform/webrtc/gst/gst_webrtc_backend.h"
#include "screens/call/call_screen.h"
#include "screens/call/call_screen_state.h"
#include "widgets/video_renderer_view.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <unistd.h>

using namespace quelto;

namespace {

void say(const QJsonObject &object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

// The constraints of the call engine's video call.
QVariantMap videoCallConstraints()
{
    return {{"audio", QVariantMap{{"echoCancellation", true}, {"noiseSuppression", true}, {"autoGainControl", true}}},
            {"video", QVariantMap{{"facingMode", "user"},
                                  {"width", QVariantMap{{"ideal", 1280}}},
                                  {"height", QVariantMap{{"ideal", 720}}},
                                  {"frameRate", QVariantMap{{"ideal", 30}}}}}};
}

class Peer : public QObject {
public:
    Peer(bool offering, bool painted) : m_offering(offering)
    {
        webrtc::GstBackendOptions options;
        options.forceTestSources = true;
        options.addLoopbackAddress = true;
        options.silentPlayback = true;
        m_backend = webrtc::createGstWebRtcBackend(options);
        m_local = m_backend->createRenderer();
        m_remote = m_backend->createRenderer();

        m_page.resize(1280, 720);
        m_full = new VideoRendererView(m_remote.get(), &m_page);
        m_full->setGeometry(m_page.rect());
        m_preview = new CallPreview(&m_page);
        const QSizeF size = callPreviewSize(m_page.width());
        m_preview->setGeometry(QRectF(QPointF(m_page.width() - size.width() - 17, 89), size + QSizeF(6, 6)).toRect());
        m_preview->display(m_local.get(), true, false, true);
        if (painted)
            m_page.show();

        m_input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(m_input, &QSocketNotifier::activated, this, [this] { _read(); });
    }

    QCoro::Task<void> start()
    {
        co_await m_local->initialize();
        co_await m_remote->initialize();
        m_stream = co_await m_backend->getUserMedia(videoCallConstraints());
        m_local->setSource(m_stream);
        // Named locals around each wait: g++ 12 mishandles a braced list inside one.
        const QVariantMap configuration{{"sdpSemantics", "unified-plan"}};
        m_connection = co_await m_backend->createPeerConnection(configuration);
        webrtc::PeerConnectionHandlers handlers;
        handlers.onIceCandidate = [](const webrtc::IceCandidate &candidate) {
            QJsonObject c{{"candidate", candidate.candidate}};
            if (candidate.sdpMid)
                c.insert("sdpMid", *candidate.sdpMid);
            if (candidate.sdpMLineIndex)
                c.insert("sdpMLineIndex", *candidate.sdpMLineIndex);
            say({{"candidate", c}});
        };
        handlers.onTrack = [this](const webrtc::TrackEvent &event) {
            [[maybe_unused]] QCoro::Task<void> attaching = _attach(event);
        };
        handlers.onConnectionState = [](webrtc::PeerConnectionState state) {
            if (state == webrtc::PeerConnectionState::connected)
                say({{"state", "connected"}});
        };
        m_connection->setHandlers(std::move(handlers));
        const QList<webrtc::TrackPtr> tracks = m_stream->tracks();
        for (const webrtc::TrackPtr &track : tracks)
            co_await m_connection->addTrack(track, m_stream);
        m_ready = true;
        if (m_offering) {
            const webrtc::SessionDescription offer = co_await m_connection->createOffer();
            co_await m_connection->setLocalDescription(offer);
            const QJsonObject description{{"type", offer.type}, {"sdp", offer.sdp}};
            say({{"description", description}});
        }
        const QList<QJsonObject> waiting = std::exchange(m_waiting, {});
        for (const QJsonObject &line : waiting)
            co_await _handle(line);
    }

private:
    // As the call engine does: the event's stream, else one stream of ours gathering the tracks.
    QCoro::Task<void> _attach(webrtc::TrackEvent event)
    {
        if (!event.streams.isEmpty()) {
            m_remoteStream = event.streams.first();
        } else {
            if (!m_remoteStream) {
                const QString id = QStringLiteral("remote");
                m_remoteStream = co_await m_backend->createLocalMediaStream(id);
            }
            if (!m_remoteStream->hasTrack(event.track->id()))
                co_await m_remoteStream->addTrack(event.track);
        }
        // Shown again, so the view takes a video track that joined the stream.
        m_remote->setSource(nullptr);
        m_remote->setSource(m_remoteStream);
    }

    void _read()
    {
        char chunk[65536];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            // The bench closed our input: the call is over.
            m_input->setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        m_buffer.append(chunk, got);
        qsizetype end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            const QJsonObject line = QJsonDocument::fromJson(m_buffer.left(end)).object();
            m_buffer.remove(0, end + 1);
            if (!m_ready)
                m_waiting.append(line);
            else
                [[maybe_unused]] QCoro::Task<void> handling = _handle(line);
        }
    }

    QCoro::Task<void> _handle(QJsonObject line)
    {
        if (line.contains("report")) {
            const QJsonObject counts{{"frames", m_remote->frameCount()}, {"paints", m_full->paintCount()}};
            say(counts);
        } else if (line.contains("description")) {
            const QJsonObject d = line.value("description").toObject();
            const webrtc::SessionDescription remote{d.value("type").toString(), d.value("sdp").toString()};
            co_await m_connection->setRemoteDescription(remote);
            if (!m_offering) {
                const webrtc::SessionDescription answer = co_await m_connection->createAnswer();
                co_await m_connection->setLocalDescription(answer);
                const QJsonObject description{{"type", answer.type}, {"sdp", answer.sdp}};
                say({{"description", description}});
            }
            m_described = true;
            const QList<webrtc::IceCandidate> early = std::exchange(m_early, {});
            for (const webrtc::IceCandidate &candidate : early)
                co_await m_connection->addCandidate(candidate);
        } else if (line.contains("candidate")) {
            const QJsonObject c = line.value("candidate").toObject();
            webrtc::IceCandidate candidate;
            candidate.candidate = c.value("candidate").toString();
            if (c.contains("sdpMid"))
                candidate.sdpMid = c.value("sdpMid").toString();
            if (c.contains("sdpMLineIndex"))
                candidate.sdpMLineIndex = c.value("sdpMLineIndex").toInt();
            if (m_described)
                co_await m_connection->addCandidate(candidate);
            else
                m_early.append(candidate);
        }
    }

    bool m_offering;
    bool m_ready = false;
    bool m_described = false;
    std::unique_ptr<webrtc::WebRtcBackend> m_backend;
    std::unique_ptr<webrtc::VideoRenderer> m_local;
    std::unique_ptr<webrtc::VideoRenderer> m_remote;
    webrtc::StreamPtr m_stream;
    webrtc::StreamPtr m_remoteStream;
    webrtc::PeerConnectionPtr m_connection;
    QWidget m_page;
    VideoRendererView *m_full = nullptr;
    CallPreview *m_preview = nullptr;
    QSocketNotifier *m_input = nullptr;
    QByteArray m_buffer;
    QList<QJsonObject> m_waiting;
    QList<webrtc::IceCandidate> m_early;
};

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const bool offering = argc > 1 && qstrcmp(argv[1], "offer") == 0;
    const bool painted = !(argc > 2 && qstrcmp(argv[2], "unpainted") == 0);
    int result = 0;
    {
        Peer peer(offering, painted);
        QCoro::Task<void> starting = peer.start();
        result = application.exec();
    }
    // As the application does when it quits: the call's pipelines, now let go, are stopped on
    // threads of their own, which the process must not exit under.
    quelto::waitForPipelineTeardowns(std::chrono::seconds(5));
    return result;
}
