/*
 * Captures a camera or microphone with GStreamer and feeds any number of connections from one
 * pipeline. captureDescription() writes the pipeline as launch text; launch() builds it and looks
 * up the elements named feed, level and switch to hook up samples, metering and muting. Samples
 * reach onSample() on a streaming thread, which copies them to the outlets in Fanout, a list that
 * survives restarts. Bus errors are passed to the UI thread, where failed() starts the pipeline
 * again or gives up and feeds black pictures or silence to the same outlets.
 */
#include "platform/webrtc/gst/capture_pipeline.h"

#include "base/debug_log.h"
#include "base/errors.h"
#include "platform/media/gst/gst_support.h"

#include "platform/webrtc/gst/gst_webrtc_backend.h"
#include "platform/webrtc/gst/stats_mapping.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace quelto::webrtc {

namespace {

// The device sources of this platform.
#ifdef Q_OS_WIN
const QString kCameraSource = QStringLiteral("mfvideosrc");
const QString kMicrophoneSource = QStringLiteral("wasapisrc");
const char *const kDeviceProperty = "device-path";
#else
const QString kCameraSource = QStringLiteral("v4l2src");
const QString kMicrophoneSource = QStringLiteral("pulsesrc");
const char *const kDeviceProperty = "device";
#endif

// Readings older than this no longer count; at the meter's 100 ms interval about ten are held.
constexpr auto kLevelWindow = std::chrono::milliseconds(1000);

// Runs on whichever thread posts the message, often a streaming thread, so shared state is touched
// under a lock. `data` is the bus's own shared_ptr, copied here so that the report outlives the
// call.
GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer data)
{
    auto report = *static_cast<std::shared_ptr<BusReport> *>(data);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError *error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
        g_clear_error(&error);
        GstObject *source = GST_MESSAGE_SRC(message);
        std::function<void(GstObject *, const QString &)> onError;
        {
            std::lock_guard lock(report->mutex);
            // One fault often sets off further errors, so the first text is kept; launch() returns
            // it as the reason when the pipeline refuses to start.
            if (report->firstError.isEmpty())
                report->firstError = text;
            onError = report->onError;
        }
        // Called after the lock is released, so a handler that takes the mutex itself does not
        // deadlock.
        if (onError)
            onError(source, text);
        break;
    }
    case GST_MESSAGE_ELEMENT: {
        const GstStructure *s = gst_message_get_structure(message);
        if (!s || !gst_structure_has_name(s, "level"))
            break;
        // The element that posted the message carries its meter, put there by attachLevelMeter();
        // one without a meter is ignored.
        auto *meter = static_cast<std::shared_ptr<LevelMeter> *>(
            g_object_get_data(G_OBJECT(GST_MESSAGE_SRC(message)), "quelto-level-meter"));
        const GValue *rms = gst_structure_get_value(s, "rms");
        if (!meter || !rms)
            break;
        // One reading per channel: the loudest counts.
        double loudest = -700.0;
        // The values may come as a GValueArray, which GLib deprecates, or as a GStreamer list or
        // array, so both forms are read. With channels at -30 and -12 dB, -12 is recorded.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (G_VALUE_TYPE(rms) == g_value_array_get_type()) {
            const GValueArray *channels = static_cast<const GValueArray *>(g_value_get_boxed(rms));
            for (guint i = 0; channels && i < channels->n_values; ++i)
                loudest = std::max(loudest, g_value_get_double(g_value_array_get_nth(const_cast<GValueArray *>(channels), i)));
        } else if (GST_VALUE_HOLDS_LIST(rms) || GST_VALUE_HOLDS_ARRAY(rms)) {
            const guint size = GST_VALUE_HOLDS_LIST(rms) ? gst_value_list_get_size(rms) : gst_value_array_get_size(rms);
            for (guint i = 0; i < size; ++i) {
                const GValue *v = GST_VALUE_HOLDS_LIST(rms) ? gst_value_list_get_value(rms, i)
                                                            : gst_value_array_get_value(rms, i);
                if (G_VALUE_HOLDS_DOUBLE(v))
                    loudest = std::max(loudest, g_value_get_double(v));
            }
        }
        G_GNUC_END_IGNORE_DEPRECATIONS
        (*meter)->record(loudest);
        break;
    }
    default:
        break;
    }
    // A message this handler drops is its own to release: each holds a reference on the element
    // that posted it, and one left unreleased keeps that element, and with it the whole pipeline
    // (its threads, sockets and descriptors), alive after the pipeline is let go.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

// The value of an "ideal"/"max" constraint, or a plain number.
int constraintValue(const QVariant &value, const char *key, int fallback)
{
    // A map is asked for `key`, anything else is taken as the number itself. Zero, negative and
    // non-numeric values give the fallback: a map with only ideal = 640 yields 640 for "ideal" and
    // the fallback for "max".
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariant inner = value.toMap().value(QString::fromLatin1(key));
        return inner.canConvert<int>() && inner.toInt() > 0 ? inner.toInt() : fallback;
    }
    return value.canConvert<int>() && value.toInt() > 0 ? value.toInt() : fallback;
}

}  // namespace

// The bus handler calls this while level() may run on another thread, hence the mutex. Readings
// are appended as they come, so the oldest are at the front and pruning can stop at the first
// recent one.
void LevelMeter::record(double rmsDb)
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_mutex);
    m_readings.push_back({now, rmsDb});
    while (!m_readings.empty() && now - m_readings.front().at > kLevelWindow)
        m_readings.pop_front();
}

double LevelMeter::level() const
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_mutex);
    double loudest = 0.0;
    // Age is checked again because record() prunes only when a new reading comes: the meter of a
    // stopped pipeline falls to 0.0 after a second instead of holding its last level.
    for (const Reading &reading : m_readings)
        if (now - reading.at <= kLevelWindow)
            loudest = std::max(loudest, audioLevelFromRmsDb(reading.rmsDb));
    return loudest;
}

// The element owns a heap-allocated shared_ptr to the meter, deleted when the element is finalized
// or another meter is attached under the same key.
void attachLevelMeter(GstElement *level, const std::shared_ptr<LevelMeter> &meter)
{
    g_object_set(level, "post-messages", TRUE, "interval", guint64(100 * GST_MSECOND), nullptr);
    g_object_set_data_full(G_OBJECT(level), "quelto-level-meter", new std::shared_ptr<LevelMeter>(meter),
                           [](gpointer data) { delete static_cast<std::shared_ptr<LevelMeter> *>(data); });
}

// The bus holds one reference to the report and the caller gets another, so the report can still
// be read after the pipeline is gone. It has to be called before the pipeline starts to catch the
// errors of the start.
std::shared_ptr<BusReport> watchBus(GstElement *pipeline)
{
    auto report = std::make_shared<BusReport>();
    GstBus *bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, onBusMessage, new std::shared_ptr<BusReport>(report),
                             [](gpointer data) { delete static_cast<std::shared_ptr<BusReport> *>(data); });
    gst_object_unref(bus);
    return report;
}

namespace {

std::mutex probesMutex;
QList<GstElement *> liveProbes;  // references of the captures that own them

// webrtcdsp finds its probe by name, so each gets its own: quelto-echo-0, then quelto-echo-1.
// Sinking the floating reference makes it an owned one, which keeps the probe alive while no
// pipeline contains it. Null when the element cannot be made.
GstElement *makeEchoProbe()
{
    static std::atomic<int> made{0};
    const QByteArray name = QByteArrayLiteral("quelto-echo-") + QByteArray::number(made.fetch_add(1));
    GstElement *probe = gst_element_factory_make("webrtcechoprobe", name.constData());
    return probe ? GST_ELEMENT(gst_object_ref_sink(probe)) : nullptr;
}

}  // namespace

// Returns the earliest listed probe that sits in no pipeline, with a new reference the caller must
// release, or null. The parent is read under the probe's object lock because another thread may be
// adding the probe to a bin.
GstElement *takeFreeEchoProbe()
{
    std::lock_guard lock(probesMutex);
    for (GstElement *probe : std::as_const(liveProbes)) {
        GST_OBJECT_LOCK(probe);
        const bool free = GST_OBJECT_PARENT(probe) == nullptr;
        GST_OBJECT_UNLOCK(probe);
        if (free)
            return GST_ELEMENT(gst_object_ref(probe));
    }
    return nullptr;
}

// A constraint that is not a map, such as a plain `true`, leaves the default settings, and so does
// any constraint for sound.
CaptureSettings captureSettingsFor(const QVariant &constraint, bool video)
{
    CaptureSettings settings;
    settings.video = video;
    if (video && constraint.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = constraint.toMap();
        settings.width = constraintValue(map.value(QStringLiteral("width")), "ideal", settings.width);
        settings.height = constraintValue(map.value(QStringLiteral("height")), "ideal", settings.height);
        const int ideal = constraintValue(map.value(QStringLiteral("frameRate")), "ideal", settings.frameRate);
        // A missing `max` takes the ideal's value, so it can only lower the rate: ideal 30 with
        // max 15 gives 15, ideal 15 with max 30 stays 15, and a plain 20 gives 20.
        const int max = constraintValue(map.value(QStringLiteral("frameRate")), "max", ideal);
        settings.frameRate = std::min(ideal, max);
    }
    return settings;
}

// webrtcdsp and textoverlay are not listed because they are optional: start() checks for them
// itself and builds the pipeline without them.
QStringList captureElements(const CaptureSettings &settings)
{
    QStringList needed{QStringLiteral("appsink"), QStringLiteral("tee"), QStringLiteral("queue")};
    if (settings.video)
        needed << (settings.virtualSource ? QStringLiteral("videotestsrc") : kCameraSource)
               << QStringLiteral("videoconvert") << QStringLiteral("videoscale") << QStringLiteral("capsfilter")
               << QStringLiteral("videorate")
               << QStringLiteral("videobalance");
    else
        needed << (settings.virtualSource ? QStringLiteral("audiotestsrc") : kMicrophoneSource)
               << QStringLiteral("audioconvert") << QStringLiteral("audioresample") << QStringLiteral("volume")
               << QStringLiteral("level");
    return needed;
}

// The element names in the text are a contract with launch(). It skips a name it does not find, so
// renaming `feed`, `switch` or `level` here would silently unhook the samples, the muting or the
// metering.
QString captureDescription(const CaptureSettings &settings, const QString &echoProbe, bool withOverlay)
{
    // The leaky queue drops its oldest pictures when full, so a slow consumer costs pictures
    // rather than delay. The sink passes pictures on as they arrive (sync=false) and does not hold
    // up the state change until the first one (async=false).
    if (settings.video) {
        QString source;
        if (settings.virtualSource) {
            source = QStringLiteral("videotestsrc is-live=true pattern=ball");
            if (withOverlay) {
                QString label = settings.label;
                // The label goes inside a quoted string of the launch syntax, where a quote would
                // end it and a backslash would escape what follows.
                label.remove(QLatin1Char('"')).remove(QLatin1Char('\\'));
                // Small enough to stay whole inside the narrow crop of a portrait preview.
                source += QStringLiteral(" ! textoverlay text=\"%1\" valignment=bottom font-desc=\"Sans 12\"").arg(label);
            }
        } else {
            source = kCameraSource;
            if (!settings.device.isEmpty()) {
                QString device = settings.device;
                device.remove(QLatin1Char('"')).remove(QLatin1Char('\\'));
                source += QStringLiteral(" %1=\"%2\"").arg(QLatin1String(kDeviceProperty), device);
            }
        }
        if (!settings.sourceFilter.isEmpty())
            source += QStringLiteral(" ! ") + settings.sourceFilter;
        // Whatever the source gives becomes the asked-for size and rate, the one size every
        // consumer is fed; the preview scales on a branch of its own (previewDescription).
        return source
               + QStringLiteral(" ! videoconvert ! videoscale ! videorate"
                                " ! video/x-raw,format=I420,width=%1,height=%2,framerate=%3/1,pixel-aspect-ratio=1/1"
                                " ! videobalance name=switch"
                                " ! queue leaky=downstream max-size-buffers=2 ! appsink name=feed sync=false async=false")
                     .arg(settings.width)
                     .arg(settings.height)
                     .arg(settings.frameRate);
    }
    // The meter sits behind the volume switch, so a muted microphone shows no level, while the
    // echo canceller ahead of the switch keeps hearing the room.
    QString source = settings.virtualSource ? QStringLiteral("audiotestsrc is-live=true wave=ticks volume=0.3")
                                            : kMicrophoneSource;
    if (!settings.sourceFilter.isEmpty())
        source += QStringLiteral(" ! ") + settings.sourceFilter;
    // The echo canceller and the probe take 16-bit sound at one of their rates.
    return source
           + QStringLiteral(" ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=48000,channels=1")
           + (echoProbe.isEmpty() ? QString() : QStringLiteral(" ! webrtcdsp probe=%1").arg(echoProbe))
           + QStringLiteral(" ! volume name=switch ! level name=level ! tee name=split"
                            " split. ! queue leaky=downstream max-size-buffers=8 ! appsink name=feed sync=false async=false");
}

// Shared by the capture and the sample callback of each pipeline it launches, so an outlet added
// once is still fed after a restart. The mutex guards the list between the streaming thread and
// the callers that add or remove outlets. Each outlet owns a reference to its appsrc and, once
// set, to its caps.
struct CapturePipeline::Fanout {
    struct Outlet {
        GstElement *appsrc;
        GstCaps *caps;  // the caps last set on it
    };
    std::mutex mutex;
    QList<Outlet> outlets;
};

namespace {

// What a capture given up feeds instead: black pictures at a low rate, or silence, in the
// capture's own format, so the far ends show no picture (or hear nothing) rather than the last
// picture frozen.
QString givenUpDescription(const CaptureSettings &settings)
{
    // The element names and the picture size match captureDescription(), so launch() hooks this
    // pipeline up like the device's.
    if (settings.video)
        return QStringLiteral("videotestsrc is-live=true pattern=black"
                              " ! video/x-raw,format=I420,width=%1,height=%2,framerate=5/1,pixel-aspect-ratio=1/1"
                              " ! videobalance name=switch ! queue leaky=downstream max-size-buffers=2"
                              " ! appsink name=feed sync=false async=false")
            .arg(settings.width)
            .arg(settings.height);
    return QStringLiteral("audiotestsrc is-live=true wave=silence ! audio/x-raw,format=S16LE,rate=48000,channels=1"
                          " ! volume name=switch ! level name=level"
                          " ! queue leaky=downstream max-size-buffers=8 ! appsink name=feed sync=false async=false");
}

// The preview's branch: pictures pushed into its appsrc are converted and scaled to the views'
// size in its own streaming thread. Whatever happens to it (a size it cannot take, a failure)
// stays in it.
QString previewDescription()
{
    // The appsrc and the appsink each have room for one buffer, which gives way to a newer one: a
    // slow preview skips pictures instead of making the capture wait.
    return QStringLiteral("appsrc name=in is-live=true format=time do-timestamp=true block=false max-bytes=0 max-buffers=1"
                          " leaky-type=downstream ! %1 ! appsink name=preview sync=false async=false max-buffers=1 drop=true")
        .arg(frameScalerDescription());
}

}  // namespace

// Returns a capture whose pipeline accepted the change to playing, or throws. A device that fails
// after that is handled by failed().
std::shared_ptr<CapturePipeline> CapturePipeline::start(const CaptureSettings &settings, std::shared_ptr<FrameSlot> preview)
{
    // The probe has to exist before the description is written, since its name goes into it.
    // Without a probe the sound passes through with no webrtcdsp at all.
    GstElement *probe = !settings.video && settings.processAudio && elementsInstalled({QStringLiteral("webrtcdsp")})
                            ? makeEchoProbe()
                            : nullptr;
    const bool withOverlay = settings.video && settings.virtualSource && elementsInstalled({QStringLiteral("textoverlay")});
    // launch() uses weak_from_this(), which is empty until a shared_ptr owns the object, so the
    // launch cannot move into the constructor.
    std::shared_ptr<CapturePipeline> capture(new CapturePipeline);
    capture->m_settings = settings;
    capture->m_description =
        captureDescription(settings, probe ? QString::fromUtf8(GST_OBJECT_NAME(probe)) : QString(), withOverlay);
    capture->m_probe = probe;
    if (probe) {
        std::lock_guard lock(probesMutex);
        // A second reference, for the list, beside the one in m_probe; stop() drops both.
        liveProbes.append(GST_ELEMENT(gst_object_ref(probe)));
    }
    capture->m_fanout = std::make_shared<Fanout>();
    capture->m_preview = settings.video ? std::move(preview) : nullptr;
    QString error;
    capture->m_pipeline = capture->launch(capture->m_description, &error);
    if (!capture->m_pipeline) {
        // Releases the probe taken above. The destructor calls stop() once more, which then finds
        // nothing left to release.
        capture->stop();
        // The device's own words say what went wrong (busy, absent, refused).
        throw QueltoError((settings.video ? QStringLiteral("Камера недоступна: %1") : QStringLiteral("Микрофон недоступен: %1"))
                              .arg(error.isEmpty() ? QStringLiteral("устройство не запускается") : error));
    }
    return capture;
}

// On failure returns null with the reason in `error`. An earlier pipeline must be let go first, as
// restart() and giveUp() do, because m_switch and m_previewBin are overwritten here.
GstElement *CapturePipeline::launch(const QString &description, QString *error)
{
    GError *parseError = nullptr;
    GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), &parseError);
    // gst_parse_launch can return a pipeline together with an error when it could partly recover;
    // that counts as a failure too, and the partial pipeline is released.
    if (!pipeline || parseError) {
        *error = QStringLiteral("Источник не собирается: %1")
                     .arg(parseError ? QString::fromUtf8(parseError->message) : QStringLiteral("ошибка"));
        g_clear_error(&parseError);
        if (pipeline)
            gst_object_unref(pipeline);
        return nullptr;
    }
    countLivePipeline(pipeline);
    auto bus = watchBus(pipeline);
    {
        std::lock_guard lock(bus->mutex);
        // Runs on the thread that posted the error, so the handling is left to the UI thread. The
        // weak pointer turns the posted call into nothing if the capture is gone by then.
        bus->onError = [weak = weak_from_this(), pipeline](GstObject *source, const QString &message) {
            gchar *path = gst_object_get_path_string(source);
            const QString element = QString::fromUtf8(path ? path : "?");
            g_free(path);
            // The pipeline is only compared, never touched: the restart that follows may have
            // let it go already.
            const bool inPreview = element.contains(QLatin1String("/quelto-preview"));
            postToUi([weak, pipeline, element, message, inPreview] {
                if (auto self = weak.lock())
                    self->failed(pipeline, element, message, inPreview);
            });
        };
    }
    // Video pipelines have no level element. The lookup returns an owned reference, hence the
    // unref once the meter is attached.
    if (GstElement *level = gst_bin_get_by_name(GST_BIN(pipeline), "level")) {
        attachLevelMeter(level, m_meter);
        gst_object_unref(level);
    }
    if (GstElement *feed = gst_bin_get_by_name(GST_BIN(pipeline), "feed")) {
        // The callback owns a shared_ptr to the fanout, not to the capture: a sample in flight
        // while the capture stops still finds the list, and the pipeline does not keep its own
        // capture alive.
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = [](GstAppSink *sink, gpointer data) { return onSample(GST_ELEMENT(sink), data); };
        gst_app_sink_set_callbacks(GST_APP_SINK(feed), &callbacks, new std::shared_ptr<Fanout>(m_fanout),
                                   [](gpointer data) { delete static_cast<std::shared_ptr<Fanout> *>(data); });
        gst_object_unref(feed);
    }
    if (m_preview)
        addPreview(pipeline);
    if (m_switch)
        gst_object_unref(m_switch);
    m_switch = gst_bin_get_by_name(GST_BIN(pipeline), "switch");
    // Applied before playing, so a capture disabled earlier comes back from a restart muted or
    // black from its first buffer.
    applySwitch();
    // Catches only an immediate refusal; a failure later in the start arrives through onError.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        {
            std::lock_guard lock(bus->mutex);
            *error = bus->firstError;
            // The return value reports this failure, so the handler is taken off to keep further
            // errors of the dying pipeline from being posted as well.
            bus->onError = nullptr;
        }
        if (m_switch)
            gst_object_unref(std::exchange(m_switch, nullptr));
        m_previewBin = nullptr;
        teardownPipeline(pipeline);
        return nullptr;
    }
    m_bus = std::move(bus);
    return pipeline;
}

void CapturePipeline::addPreview(GstElement *pipeline)
{
    // FALSE asks for no ghost pads: the branch is not linked to the rest of the pipeline but fed
    // through its appsrc, as one more outlet. If it cannot be built, the capture runs without it.
    GstElement *bin = gst_parse_bin_from_description(previewDescription().toUtf8().constData(), FALSE, nullptr);
    if (!bin)
        return;
    gst_object_set_name(GST_OBJECT(bin), "quelto-preview");
    if (GstElement *frames = gst_bin_get_by_name(GST_BIN(bin), "preview")) {
        attachFrameSlot(frames, m_preview);
        gst_object_unref(frames);
    }
    attachScalerOf(bin, m_preview);
    GstElement *in = gst_bin_get_by_name(GST_BIN(bin), "in");
    gst_bin_add(GST_BIN(pipeline), bin);
    // The earlier branch's appsrc leaves the fanout first, so a restart ends with one preview
    // outlet, not two. m_previewIn and the outlet each own a reference, while m_previewBin is a
    // bare pointer, valid only as long as the pipeline contains the bin.
    if (m_previewIn) {
        removeOutlet(m_previewIn);
        gst_object_unref(m_previewIn);
    }
    m_previewIn = in;
    m_previewBin = bin;
    if (in) {
        std::lock_guard lock(m_fanout->mutex);
        m_fanout->outlets.append({GST_ELEMENT(gst_object_ref(in)), nullptr});
    }
}

void CapturePipeline::setEnabled(bool enabled)
{
    // Remembered even when there is no pipeline, as launch() applies it to the next one.
    m_enabled = enabled;
    applySwitch();
}

// Buffers keep flowing while disabled, so the connections stay fed. For pictures, contrast 0
// removes the detail, saturation 0 the colour, and brightness -1 pushes the rest to black; 0, 1
// and 1 are the neutral values.
void CapturePipeline::applySwitch()
{
    if (!m_switch)
        return;
    if (!m_settings.video)
        g_object_set(m_switch, "mute", gboolean(!m_enabled), nullptr);
    else  // black frames while disabled
        g_object_set(m_switch, "brightness", m_enabled ? 0.0 : -1.0, "contrast", m_enabled ? 1.0 : 0.0, "saturation",
                     m_enabled ? 1.0 : 0.0, nullptr);
}

void CapturePipeline::failed(GstElement *pipeline, const QString &element, const QString &message, bool inPreview)
{
    // Errors of a pipeline already replaced (the rest of one failure) are not a new failure.
    if (pipeline != m_pipeline || !m_pipeline)
        return;
    const QString what = m_settings.video ? QStringLiteral("Camera") : QStringLiteral("Microphone");
    if (inPreview) {
        // The preview alone failed: a new branch of its own; the capture and its links go on.
        QUELTO_LOG(QStringLiteral("%1 preview error in %2: %3; the preview starts again").arg(what, element, message));
        qCWarning(lcDebugLog).noquote() << QStringLiteral("%1 preview error in %2: %3").arg(what, element, message);
        if (GstElement *old = std::exchange(m_previewBin, nullptr)) {
            // gst_bin_remove drops the pipeline's reference, so one is taken first to keep the old
            // branch alive for its teardown.
            gst_object_ref(old);
            gst_bin_remove(GST_BIN(m_pipeline), old);
            teardownOffThread(old);
        }
        addPreview(m_pipeline);
        // A bin added to a running pipeline does not follow its state by itself; in launch() the
        // branch is added before the pipeline starts, so this is not needed there.
        if (m_previewBin)
            gst_element_sync_state_with_parent(m_previewBin);
        return;
    }
    qCWarning(lcDebugLog).noquote() << QStringLiteral("%1 pipeline error in %2: %3").arg(what, element, message);
    // Once given up, an error of the black or silent pipeline is logged but starts nothing again.
    if (!m_failure.isEmpty())
        return;
    const auto now = std::chrono::steady_clock::now();
    // Restarts older than the window are forgotten, so only failures close together count. If the
    // limit were 3, three restarts would be made and a fourth failure within the window would give
    // up, which is why the log adds one to the limit.
    while (!m_recentRestarts.empty() && now - m_recentRestarts.front() > kRestartWindow)
        m_recentRestarts.pop_front();
    if (int(m_recentRestarts.size()) >= kRestartLimit) {
        QUELTO_LOG(QStringLiteral("%1 pipeline error in %2: %3; it failed %4 times within %5 s and is given up")
                       .arg(what, element, message)
                       .arg(kRestartLimit + 1)
                       .arg(kRestartWindow.count()));
        giveUp(message);
        return;
    }
    QUELTO_LOG(QStringLiteral("%1 pipeline error in %2: %3; it starts again").arg(what, element, message));
    m_recentRestarts.push_back(now);
    restart();
}

void CapturePipeline::restart()
{
    // Emptying m_pipeline first makes failed() ignore errors still queued from the old pipeline.
    // The old one is torn down before launch() opens the same device again.
    if (GstElement *old = std::exchange(m_pipeline, nullptr)) {
        m_previewBin = nullptr;
        teardownPipeline(old);
    }
    QString error;
    m_pipeline = launch(m_description, &error);
    if (!m_pipeline) {
        QUELTO_LOG(QStringLiteral("%1 pipeline does not start again: %2")
                       .arg(m_settings.video ? QStringLiteral("Camera") : QStringLiteral("Microphone"), error));
        giveUp(error);
        return;
    }
    ++m_restartCount;
}

void CapturePipeline::giveUp(const QString &reason)
{
    // Set before the replacement is launched, because failed() reads it to leave that pipeline's
    // errors alone.
    m_failure = (m_settings.video ? QStringLiteral("Камера остановилась: %1") : QStringLiteral("Микрофон остановился: %1"))
                    .arg(reason);
    if (GstElement *old = std::exchange(m_pipeline, nullptr)) {
        m_previewBin = nullptr;
        teardownPipeline(old);
    }
    QString error;
    // If this fails too, m_pipeline stays null: nothing more is fed and addOutlet() takes no new
    // outlets.
    m_pipeline = launch(givenUpDescription(m_settings), &error);
}

CapturePipeline::~CapturePipeline()
{
    stop();
}

// May run more than once, since each member is emptied as it is released. With m_pipeline null, a
// failure still queued is ignored.
void CapturePipeline::stop()
{
    GstElement *pipeline = std::exchange(m_pipeline, nullptr);
    if (m_switch)
        gst_object_unref(std::exchange(m_switch, nullptr));
    if (GstElement *probe = std::exchange(m_probe, nullptr)) {
        {
            std::lock_guard lock(probesMutex);
            // Taken off the list so that takeFreeEchoProbe() cannot hand out the probe of a
            // stopped capture.
            if (liveProbes.removeOne(probe))
                gst_object_unref(probe);
        }
        gst_object_unref(probe);
    }
    if (m_fanout) {
        QList<Fanout::Outlet> outlets;
        {
            std::lock_guard lock(m_fanout->mutex);
            // Taken out under the lock and released outside it: dropping a last reference can run
            // an element's cleanup, which should not hold up the streaming thread.
            outlets = std::exchange(m_fanout->outlets, {});
        }
        for (const Fanout::Outlet &outlet : outlets) {
            if (outlet.caps)
                gst_caps_unref(outlet.caps);
            gst_object_unref(outlet.appsrc);
        }
    }
    if (m_previewIn)
        gst_object_unref(std::exchange(m_previewIn, nullptr));
    m_previewBin = nullptr;
    if (pipeline)
        teardownPipeline(pipeline);
}

// The outlet owns a reference to `appsrc` until removeOutlet() or stop(). Its null caps make
// onSample() set the format before the first buffer.
void CapturePipeline::addOutlet(GstElement *appsrc)
{
    if (!m_pipeline)
        return;
    std::lock_guard lock(m_fanout->mutex);
    m_fanout->outlets.append({GST_ELEMENT(gst_object_ref(appsrc)), nullptr});
}

// An appsrc that is not in the list is ignored. onSample() holds the same mutex for its whole
// loop, so once the entry is out, no further buffer is pushed through it.
void CapturePipeline::removeOutlet(GstElement *appsrc)
{
    Fanout::Outlet removed{nullptr, nullptr};
    {
        std::lock_guard lock(m_fanout->mutex);
        for (qsizetype i = 0; i < m_fanout->outlets.size(); ++i) {
            if (m_fanout->outlets.at(i).appsrc == appsrc) {
                removed = m_fanout->outlets.takeAt(i);
                break;
            }
        }
    }
    if (removed.caps)
        gst_caps_unref(removed.caps);
    if (removed.appsrc)
        gst_object_unref(removed.appsrc);
}

// The capture's streaming thread: one buffer to every connection. Each gets a copy without
// timestamps, which its own appsrc stamps in its own pipeline's time.
GstFlowReturn CapturePipeline::onSample(GstElement *sink, gpointer data)
{
    const auto fanout = *static_cast<std::shared_ptr<Fanout> *>(data);
    GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (!sample)
        return GST_FLOW_OK;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstCaps *caps = gst_sample_get_caps(sample);
    if (buffer && caps) {
        std::lock_guard lock(fanout->mutex);
        for (Fanout::Outlet &outlet : fanout->outlets) {
            // Comparing pointers is enough, because the outlet's own reference keeps the old caps'
            // address from being reused. A restarted pipeline brings new caps, which are then set
            // again.
            if (outlet.caps != caps) {
                gst_app_src_set_caps(GST_APP_SRC(outlet.appsrc), caps);
                if (outlet.caps)
                    gst_caps_unref(outlet.caps);
                outlet.caps = gst_caps_ref(caps);
            }
            // The picture or sound data is shared where the memory allows it, and the timestamps
            // belong to the copy, so clearing them leaves the capture's buffer alone. The push
            // takes over the copy, hence no unref.
            GstBuffer *copy = gst_buffer_copy(buffer);
            GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
            GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
            // Never blocks: a full outlet drops its oldest buffer; a closed one refuses.
            gst_app_src_push_buffer(GST_APP_SRC(outlet.appsrc), copy);
        }
    }
    gst_sample_unref(sample);
    // Returned whatever an outlet answered, so one closed connection does not stop the capture for
    // the others.
    return GST_FLOW_OK;
}

}  // namespace quelto::webrtc
