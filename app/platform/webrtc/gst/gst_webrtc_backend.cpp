/*
 * Turns media requests into streams of capturing tracks, and connection requests into started peer
 * connections. getUserMedia settles which devices are wanted and present, checks the GStreamer
 * elements they need, then starts one capture per device and gathers the tracks in a GstStream.
 * createPeerConnection checks its own elements and hands back a GstPeerConnection already started.
 * Both call ensureGst before any other GStreamer work and report trouble through fail. They share
 * the options given at construction, whose user name setUserName may change between calls.
 */
#include "platform/webrtc/gst/gst_webrtc_backend.h"
#include "platform/webrtc/gst/gst_peer_connection.h"
#include "platform/webrtc/gst/gst_runtime.h"
#include "platform/webrtc/gst/gst_tracks.h"
#include "platform/media/capture_sources.h"
#include "platform/media/module/media_module_parts.h"

#include <QUuid>

#include <gst/gst.h>

#include <algorithm>

namespace quelto::webrtc {

namespace {

// Said of this machine's devices, so that a page showing them beside the peer's name is not
// read as the peer's.
const QString kNoMicrophone = QStringLiteral("Ваш микрофон недоступен: на этом компьютере нет ни одного микрофона");
const QString kNoCamera = QStringLiteral("Ваша камера недоступна: на этом компьютере нет ни одной камеры");

// Runs before a capture or connection is made, so a missing element ends the request while there
// is still nothing to take down.
void requireElements(const QStringList &elements)
{
    QString error;
    if (!elementsInstalled(elements, &error))
        fail(error);
}

// Asks a short-lived device monitor for one class, such as "Audio/Source". A monitor that does not
// start counts as no device. The returned list and a reference to each device in it belong to the
// caller, so both are released here before the monitor is stopped.
bool deviceOfClassPresent(const char *deviceClass)
{
    GstDeviceMonitor *monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, deviceClass, nullptr);
    bool found = false;
    if (gst_device_monitor_start(monitor)) {
        GList *devices = gst_device_monitor_get_devices(monitor);
        found = devices != nullptr;
        g_list_free_full(devices, gst_object_unref);
        gst_device_monitor_stop(monitor);
    }
    gst_object_unref(monitor);
    return found;
}

// Keeps nothing but its options: streams and connections belong to whoever receives them.
class GstWebRtcBackend final : public WebRtcBackend {
public:
    explicit GstWebRtcBackend(GstBackendOptions options) : m_options(std::move(options)) {}

    // The constraints are taken by value because a coroutine's frame keeps its own copy, while a
    // reference could outlive the caller's map.
    QCoro::Task<StreamPtr> getUserMedia(QVariantMap constraints) override
    {
        QString error;
        if (!ensureGst(&error))
            fail(error);
        const QVariant videoConstraint = constraints.value(QStringLiteral("video"));
        // Video is wanted for a map of settings or a plain true. Audio below is wanted for
        // whatever value is present except a plain false, so {"audio": {}} asks for sound.
        const bool wantVideo = videoConstraint.typeId() == QMetaType::QVariantMap
                               || (videoConstraint.typeId() == QMetaType::Bool && videoConstraint.toBool());
        const bool wantAudio = constraints.contains(QStringLiteral("audio"))
                               && !(constraints.value(QStringLiteral("audio")).typeId() == QMetaType::Bool
                                    && !constraints.value(QStringLiteral("audio")).toBool());
        const QString environment = mediaSourceSetting();
        // The virtual sources asked for (by the option or QUELTO_MEDIA_SOURCE=test) stand in for
        // every device. Otherwise a test may tell which devices the machine has (those are then
        // the virtual ones), or the device monitor says.
        const bool forced = virtualSourcesRequested(m_options.forceTestSources, environment);
        const bool namedCamera = !m_options.cameraDevice.isEmpty();
        // The order matters: forced sources answer first, then what a test told, and the device
        // monitor is started only when neither decides.
        const auto present = [forced](const std::optional<bool> &told, const char *deviceClass) {
            return forced || (told ? *told : deviceOfClassPresent(deviceClass));
        };
        const bool microphone = wantAudio && present(m_options.microphonePresent, "Audio/Source");
        // A named camera counts as present without asking, so that opening it gives the device's
        // own error.
        const bool camera = wantVideo && (namedCamera || present(m_options.cameraPresent, "Video/Source"));
        // A missing device is left out, never replaced by a made-up one: a video call without a
        // microphone sends its pictures, one without a camera its sound (the peer then sees the
        // avatar); with neither there is nothing to send, and the caller either hears so or, when
        // it asks to, receives only.
        QString missingMicrophone = wantAudio && !microphone ? kNoMicrophone : QString();
        const QString missingCamera = wantVideo && !camera ? kNoCamera : QString();
        if (!microphone && !camera) {
            if (!constraints.value(QStringLiteral("receiveOnlyWithoutDevices")).toBool())
                fail(wantAudio ? kNoMicrophone : kNoCamera);
            // The stream has no tracks but still carries the reasons, so the caller can tell a
            // missing device from one it did not ask for.
            auto empty = std::make_shared<GstStream>(QUuid::createUuid().toString(QUuid::WithoutBraces));
            if (!missingMicrophone.isEmpty())
                empty->setMissingReason(QStringLiteral("audio"), missingMicrophone);
            if (!missingCamera.isEmpty())
                empty->setMissingReason(QStringLiteral("video"), missingCamera);
            co_return empty;
        }
        const bool captureAudio = microphone;
        CaptureSettings audio = captureSettingsFor(constraints.value(QStringLiteral("audio")), false);
        audio.virtualSource = forced || m_options.microphonePresent.has_value();
        CaptureSettings video = captureSettingsFor(videoConstraint, true);
        // A named camera is captured for real even when virtual sources are forced; the microphone
        // has no such exception.
        video.virtualSource = !namedCamera && (forced || m_options.cameraPresent.has_value());
        video.device = m_options.cameraDevice;
        video.sourceFilter = m_options.cameraFilter;
        video.label = m_options.userName.isEmpty() ? QStringLiteral("virtual camera")
                                                   : QStringLiteral("%1 · virtual camera").arg(m_options.userName);
        // Within the largest picture this machine is asked to encode, keeping the asked-for shape.
        if (video.width > m_options.maxVideoWidth || video.height > m_options.maxVideoHeight) {
            // The smaller ratio wins so that both sides fit. With limits of 640 × 360, a 1280 ×
            // 960 request gives min(0.5, 0.375) = 0.375 and becomes 480 × 360. Clearing the lowest
            // bit rounds each side down to an even number, and the floor of 2 keeps a very narrow
            // picture from shrinking to nothing.
            const double scale = std::min(double(m_options.maxVideoWidth) / video.width,
                                          double(m_options.maxVideoHeight) / video.height);
            video.width = std::max(2, int(video.width * scale) & ~1);
            video.height = std::max(2, int(video.height * scale) & ~1);
        }
        // Lists the encoder and payloader elements along with the capture ones, so a request fails
        // here, before a device is opened, and not later when a connection starts to send.
        QStringList needed;
        if (captureAudio)
            needed << captureElements(audio) << QStringLiteral("appsrc") << QStringLiteral("opusenc")
                   << QStringLiteral("rtpopuspay");
        if (camera)
            needed << captureElements(video) << QStringLiteral("appsrc") << QStringLiteral("vp8enc")
                   << QStringLiteral("rtpvp8pay");
        requireElements(needed);
        auto stream = std::make_shared<GstStream>(QUuid::createUuid().toString(QUuid::WithoutBraces));
        if (captureAudio) {
            auto track = std::make_shared<GstTrack>(QStringLiteral("audio"));
            try {
                // Sound has no pictures to show, so no frame slot is passed.
                track->setCapture(CapturePipeline::start(audio, nullptr));
                stream->append(track);
            } catch (const std::exception &error) {
                // With a camera wanted, a microphone that fails to start only becomes the missing
                // reason set below, and the call goes on with pictures. Without one there is
                // nothing left to send, so the error goes to the caller.
                if (!camera)
                    throw;
                missingMicrophone = QString::fromUtf8(error.what());
            }
        }
        if (!missingMicrophone.isEmpty())
            stream->setMissingReason(QStringLiteral("audio"), missingMicrophone);
        if (!missingCamera.isEmpty())
            stream->setMissingReason(QStringLiteral("video"), missingCamera);
        if (camera) {
            // The track is made before its capture because the pipeline delivers frames into the
            // track's own slot, which passes them on to the renderers.
            auto track = std::make_shared<GstTrack>(QStringLiteral("video"));
            track->setVirtualSource(video.virtualSource);
            // A camera that cannot start releases the microphone captured beside it.
            track->setCapture(CapturePipeline::start(video, track->slot()));
            stream->append(track);
        }
        co_return stream;
    }

    QCoro::Task<PeerConnectionPtr> createPeerConnection(QVariantMap configuration) override
    {
        QString error;
        if (!ensureGst(&error))
            fail(error);
        requireElements({QStringLiteral("webrtcbin"), QStringLiteral("decodebin"), QStringLiteral("videoconvert"), QStringLiteral("videoscale"),
                         QStringLiteral("audioconvert"), QStringLiteral("audioresample"), QStringLiteral("level"),
                         QStringLiteral("nicesrc"), QStringLiteral("dtlssrtpenc")});
        auto peer = std::make_shared<GstPeerConnection>(configuration, m_options);
        // Checked before start(), which must not run on a connection that has no webrtcbin.
        if (!peer->valid())
            fail(QStringLiteral("Не найден элемент GStreamer «webrtcbin»"));
        peer->start();
        co_return peer;
    }

    // Captures nothing and needs no GStreamer elements: the stream starts empty under the caller's
    // id and is filled through addTrack.
    QCoro::Task<StreamPtr> createLocalMediaStream(QString id) override
    {
        co_return std::make_shared<GstStream>(std::move(id));
    }

    std::unique_ptr<VideoRenderer> createRenderer() override { return std::make_unique<FrameRenderer>(); }
    // Read when getUserMedia builds the camera label, so a new name shows from the next capture
    // on.
    void setUserName(const QString &name) override { m_options.userName = name; }

private:
    GstBackendOptions m_options;
};

}  // namespace

// The class is local to this file, so other code reaches it only through this function and the
// WebRtcBackend interface.
std::unique_ptr<WebRtcBackend> makeGstWebRtcBackend(GstBackendOptions options)
{
    return std::make_unique<GstWebRtcBackend>(std::move(options));
}

}  // namespace quelto::webrtc
