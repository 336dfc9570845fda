// The application's side of the WebRTC backend: a stand-in that loads the media module the first
// time a call needs it and hands every step to the module's GStreamer backend.
#include "platform/media/media_module.h"
#include "platform/webrtc/frame_renderer.h"
#include "platform/webrtc/gst/gst_webrtc_backend.h"

#include "base/errors.h"

namespace quelto::webrtc {
namespace {

class ModuleWebRtcBackend final : public WebRtcBackend {
public:
    explicit ModuleWebRtcBackend(GstBackendOptions options) : m_options(std::move(options)) {}

    QCoro::Task<StreamPtr> getUserMedia(QVariantMap constraints) override
    {
        co_return co_await backend().getUserMedia(std::move(constraints));
    }
    QCoro::Task<PeerConnectionPtr> createPeerConnection(QVariantMap configuration) override
    {
        co_return co_await backend().createPeerConnection(std::move(configuration));
    }
    QCoro::Task<StreamPtr> createLocalMediaStream(QString id) override
    {
        co_return co_await backend().createLocalMediaStream(std::move(id));
    }
    // The renderer needs nothing of the module until a stream of the module's feeds it, so the
    // call engines, which make theirs at start-up, load nothing.
    std::unique_ptr<VideoRenderer> createRenderer() override { return std::make_unique<FrameRenderer>(); }
    void setUserName(const QString &name) override
    {
        m_options.userName = name;
        if (m_backend)
            m_backend->setUserName(name);
    }

private:
    WebRtcBackend *tryBackend(QString *error)
    {
        if (!m_backend) {
            if (const MediaModule *module = mediaModule(error))
                m_backend = module->createWebRtcBackend(m_options);
        }
        return m_backend.get();
    }
    // Throws the reason when the module cannot be loaded, so the call fails with it.
    WebRtcBackend &backend()
    {
        QString error;
        WebRtcBackend *loaded = tryBackend(&error);
        if (!loaded)
            throw QueltoError(ErrorKind::state, error);
        return *loaded;
    }

    GstBackendOptions m_options;
    std::unique_ptr<WebRtcBackend> m_backend;
};

}  // namespace

WebRtcBackend &WebRtcBackend::standard()
{
    static const std::unique_ptr<WebRtcBackend> backend = createGstWebRtcBackend();
    return *backend;
}

std::unique_ptr<WebRtcBackend> createGstWebRtcBackend(GstBackendOptions options)
{
    return std::make_unique<ModuleWebRtcBackend>(std::move(options));
}

bool gstElementsAvailable(const QStringList &elements, QString *error)
{
    const MediaModule *module = mediaModule(error);
    return module && module->elementsAvailable(elements, error);
}

int gstLivePipelineCount()
{
    // Without the module no pipeline was ever made.
    const MediaModule *module = loadedMediaModule();
    return module ? module->livePipelineCount() : 0;
}

int gstLiveWebRtcCount()
{
    const MediaModule *module = loadedMediaModule();
    return module ? module->liveWebRtcCount() : 0;
}

bool virtualSourcesRequested(bool forceTest, const QString &environmentValue)
{
    return forceTest || environmentValue.trimmed().compare(QLatin1String("test"), Qt::CaseInsensitive) == 0;
}

}  // namespace quelto::webrtc
