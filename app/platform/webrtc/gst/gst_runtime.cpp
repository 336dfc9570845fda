#include "platform/webrtc/gst/gst_runtime.h"

#include "platform/webrtc/gst/gst_webrtc_backend.h"

#include "base/errors.h"
#include "platform/media/gst/gst_support.h"

#include <gst/app/gstappsink.h>

#include <thread>

namespace quelto::webrtc {
namespace {

std::atomic<int> livePipelines{0};

GstFlowReturn onSample(GstAppSink *sink, gpointer data)
{
    auto slot = *static_cast<std::shared_ptr<FrameSlot> *>(data);
    GstSample *sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    GstCaps *caps = gst_sample_get_caps(sample);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    int width = 0;
    int height = 0;
    if (caps && buffer) {
        const GstStructure *s = gst_caps_get_structure(caps, 0);
        gst_structure_get_int(s, "width", &width);
        gst_structure_get_int(s, "height", &height);
    }
    GstMapInfo map;
    if (width > 0 && height > 0 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const int stride = GST_ROUND_UP_4(width * 4);
        if (map.size >= gsize(stride) * gsize(height)) {
            // The one copy of a picture, made here on the streaming thread; the UI thread shares it.
            VideoFrame frame{width, height, stride,
                             QByteArray(reinterpret_cast<const char *>(map.data), qsizetype(stride) * height),
                             VideoFrame::Order::bgrx, looksBlank(map.data, width, height, stride)};
            std::lock_guard lock(slot->mutex);
            slot->pending = std::move(frame);
        }
        gst_buffer_unmap(buffer, &map);
        if (!slot->queued.exchange(true)) {
            postToUi([slot] {
                VideoFrame frame;
                {
                    std::lock_guard lock(slot->mutex);
                    frame = std::move(slot->pending);
                    slot->pending = VideoFrame();
                }
                slot->queued = false;
                if (slot->deliver && !frame.isNull())
                    slot->deliver(frame);
            });
        }
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

}  // namespace

bool ensureGst(QString *error)
{
    // One start for every pipeline of the process, the players' and recorders' as well.
    try {
        ensureGstStarted();
        return true;
    } catch (const StateError &failure) {
        if (error)
            *error = failure.message();
        return false;
    }
}

void countLivePipeline()
{
    livePipelines.fetch_add(1);
}

void teardownPipeline(GstElement *pipeline, std::function<void()> done)
{
    std::thread([pipeline, done = std::move(done)]() mutable {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        livePipelines.fetch_sub(1);
        if (done)
            postToUi(std::move(done));
    }).detach();
}

void attachFrameSlot(GstElement *appsink, const std::shared_ptr<FrameSlot> &slot)
{
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, new std::shared_ptr<FrameSlot>(slot),
                               [](gpointer data) { delete static_cast<std::shared_ptr<FrameSlot> *>(data); });
}


bool gstElementsAvailable(const QStringList &elements, QString *error)
{
    if (!ensureGst(error))
        return false;
    for (const QString &name : elements) {
        GstElementFactory *factory = gst_element_factory_find(name.toUtf8().constData());
        if (!factory) {
            if (error)
                *error = QStringLiteral("Не найден элемент GStreamer «%1»: звонки недоступны").arg(name);
            return false;
        }
        gst_object_unref(factory);
    }
    return true;
}

int gstLivePipelineCount()
{
    return livePipelines.load();
}

SourceChoice chooseSources(bool forceTest, const QString &environmentValue, bool haveAudioDevice,
                           bool haveVideoDevice)
{
    const bool test = forceTest || environmentValue.trimmed().compare(QLatin1String("test"), Qt::CaseInsensitive) == 0;
    return SourceChoice{test || !haveAudioDevice, test || !haveVideoDevice};
}

}  // namespace quelto::webrtc
