#include "platform/webrtc/gst/gst_runtime.h"

#include "platform/webrtc/gst/gst_webrtc_backend.h"

#include "base/errors.h"
#include "platform/media/gst/gst_support.h"

#include <gst/app/gstappsink.h>

#include <algorithm>
#include <cmath>

namespace quelto::webrtc {
namespace {

std::atomic<int> livePipelines{0};

// A sample whose mapped bytes a frame borrows: unmapped and released with the last copy of
// the frame, so its buffer goes back to the converter's pool instead of being copied out.
struct HeldSample {
    GstSample *sample = nullptr;
    GstMapInfo map{};
    ~HeldSample()
    {
        if (!sample)
            return;
        gst_buffer_unmap(gst_sample_get_buffer(sample), &map);
        gst_sample_unref(sample);
    }
};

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
    auto held = std::make_shared<HeldSample>();
    if (width <= 0 || height <= 0 || !buffer || !gst_buffer_map(buffer, &held->map, GST_MAP_READ)) {
        held->sample = nullptr;
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
    held->sample = sample;
    const int stride = GST_ROUND_UP_4(width * 4);
    if (held->map.size < gsize(stride) * gsize(height))
        return GST_FLOW_OK;
    const auto *bytes = held->map.data;
    VideoFrame frame{width, height, stride,
                     QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), qsizetype(stride) * height),
                     VideoFrame::Order::bgrx, looksBlank(bytes, width, height, stride), std::move(held)};
    {
        std::lock_guard lock(slot->mutex);
        slot->pending = std::move(frame);
    }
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
    return GST_FLOW_OK;
}

// The scaler's input, in its streaming thread: a caps event tells the size the pictures come in;
// before each picture the size filter is told the size the views want now. Changed here, between
// two pictures of the thread that scales them, the filter never sees caps negotiated for another
// size: set from the UI thread while a picture was on its way, it refused them, and the branch
// stopped with "not-negotiated".
GstPadProbeReturn onScalerInput(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    const auto slot = static_cast<std::weak_ptr<FrameSlot> *>(data)->lock();
    if (!slot)
        return GST_PAD_PROBE_OK;
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
        if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
            return GST_PAD_PROBE_OK;
        GstCaps *caps = nullptr;
        gst_event_parse_caps(event, &caps);
        int width = 0;
        int height = 0;
        if (caps && gst_caps_get_size(caps) > 0) {
            const GstStructure *s = gst_caps_get_structure(caps, 0);
            gst_structure_get_int(s, "width", &width);
            gst_structure_get_int(s, "height", &height);
        }
        if (width > 0 && height > 0) {
            std::lock_guard lock(slot->mutex);
            slot->input = QSize(width, height);
        }
        return GST_PAD_PROBE_OK;
    }
    slot->applySize();
    return GST_PAD_PROBE_OK;
}

}  // namespace

bool ensureGst(QString *error)
{
    // One start for every pipeline of the process, the players' and recorders' as well.
    try {
        ensureGstStarted();
        return true;
    } catch (const QueltoError &failure) {
        if (failure.kind() != ErrorKind::state)
            throw;
        if (error)
            *error = failure.message();
        return false;
    }
}

void countLivePipeline(GstElement *pipeline)
{
    countUntilFinalised(G_OBJECT(pipeline), livePipelines);
}

void countUntilFinalised(GObject *object, std::atomic<int> &live)
{
    live.fetch_add(1);
    // Counted gone when GLib finalises the object, not when its owner lets it go: a reference
    // kept anywhere (a message, a callback, a pad) keeps it counted.
    g_object_weak_ref(object, [](gpointer data, GObject *) { static_cast<std::atomic<int> *>(data)->fetch_sub(1); }, &live);
}

void teardownPipeline(GstElement *pipeline, std::function<void()> done)
{
    teardownOffThread(pipeline, std::move(done));
}

FrameSlot::~FrameSlot()
{
    if (sizeFilter)
        gst_object_unref(sizeFilter);
}

void FrameSlot::setWanted(const QSize &size)
{
    std::lock_guard lock(mutex);
    wanted = size;
}

void FrameSlot::applySize()
{
    if (!sizeFilter)
        return;
    QSize out;
    {
        std::lock_guard lock(mutex);
        if (input.isEmpty())
            return;
        // Until a view wants a size, the filter names none and the pictures pass at theirs.
        if (wanted.isEmpty() && applied.isEmpty())
            return;
        out = scaledToCover(input, wanted);
        if (out == applied)
            return;
        applied = out;
    }
    GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, kPaintedVideoFormat, "width", G_TYPE_INT,
                                        out.width(), "height", G_TYPE_INT, out.height(), "pixel-aspect-ratio",
                                        GST_TYPE_FRACTION, 1, 1, nullptr);
    // The scaler reads the filter again before it scales the picture on its way.
    g_object_set(sizeFilter, "caps", caps, nullptr);
    gst_caps_unref(caps);
}

QSize scaledToCover(const QSize &input, const QSize &wanted, qint64 maxArea)
{
    if (input.isEmpty() || wanted.isEmpty())
        return input;
    const double scale = std::max(double(wanted.width()) / input.width(), double(wanted.height()) / input.height());
    QSize out(std::max(1, int(std::ceil(input.width() * scale - 1e-6))), std::max(1, int(std::ceil(input.height() * scale - 1e-6))));
    if (qint64(out.width()) * out.height() > maxArea) {
        const double shrink = std::sqrt(double(maxArea) / (double(out.width()) * out.height()));
        out = QSize(std::max(1, int(out.width() * shrink)), std::max(1, int(out.height() * shrink)));
    }
    return out;
}

QString frameScalerDescription()
{
    // The painted format first, at the size the pictures come in, then the size: converting and
    // scaling in one pass costs nearly twice as much for a picture made larger. The shape is the
    // caller's to keep, so no borders are added.
    return QStringLiteral("videoconvert ! video/x-raw,format=%1 ! videoscale name=scale add-borders=false"
                          " ! capsfilter name=size caps=video/x-raw,format=%1")
        .arg(QLatin1String(kPaintedVideoFormat));
}

void attachFrameScaler(GstElement *scale, GstElement *sizeFilter, const std::shared_ptr<FrameSlot> &slot)
{
    if (!scale || !sizeFilter)
        return;
    if (slot->sizeFilter)
        gst_object_unref(slot->sizeFilter);
    slot->sizeFilter = GST_ELEMENT(gst_object_ref(sizeFilter));
    if (GstPad *pad = gst_element_get_static_pad(scale, "sink")) {
        gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_BUFFER), onScalerInput,
                          new std::weak_ptr<FrameSlot>(slot),
                          [](gpointer data) { delete static_cast<std::weak_ptr<FrameSlot> *>(data); });
        gst_object_unref(pad);
    }
}

void attachScalerOf(GstElement *bin, const std::shared_ptr<FrameSlot> &slot)
{
    GstElement *scale = gst_bin_get_by_name(GST_BIN(bin), "scale");
    GstElement *size = gst_bin_get_by_name(GST_BIN(bin), "size");
    attachFrameScaler(scale, size, slot);
    if (scale)
        gst_object_unref(scale);
    if (size)
        gst_object_unref(size);
}

void attachFrameSlot(GstElement *appsink, const std::shared_ptr<FrameSlot> &slot)
{
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, new std::shared_ptr<FrameSlot>(slot),
                               [](gpointer data) { delete static_cast<std::shared_ptr<FrameSlot> *>(data); });
}


bool elementsInstalled(const QStringList &elements, QString *error)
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

int livePipelineCount()
{
    return livePipelines.load();
}

std::atomic<int> &liveWebRtcElements()
{
    static std::atomic<int> live{0};
    return live;
}

int liveWebRtcCount()
{
    return liveWebRtcElements().load();
}

}  // namespace quelto::webrtc
