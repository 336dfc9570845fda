#include "platform/media/gst/gst_voice_recorder.h"

#include "base/errors.h"
#include "base/pending_reply.h"

#include <QCoreApplication>
#include <QPointer>

#include <gst/gst.h>

#include <chrono>
#include <mutex>

namespace quelto {
namespace {

// The end-of-stream lets mp4mux write the index without which the file does not play; a source
// that hangs must not hold the screen, so the wait is bounded.
constexpr std::chrono::milliseconds endOfStreamLimit{4000};
constexpr std::chrono::milliseconds startLimit{4000};

void ensureGstStarted()
{
    static std::once_flag once;
    static QString failure;
    std::call_once(once, [] {
        GError *error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            failure = QStringLiteral("GStreamer не запускается: %1")
                          .arg(error ? QString::fromUtf8(error->message) : QStringLiteral("ошибка"));
            g_clear_error(&error);
        }
    });
    if (!failure.isEmpty())
        throw StateError(failure);
}

// What the bus reports, kept on the UI thread. Messages arrive on GStreamer's threads and are
// handed over through queued calls; a call that finds the recorder gone does nothing.
struct BusState {
    std::shared_ptr<PendingReply> playing = std::make_shared<PendingReply>();
    std::shared_ptr<PendingReply> endOfStream = std::make_shared<PendingReply>();
};

void onUiThread(std::weak_ptr<BusState> state, std::function<void(BusState &)> step)
{
    if (QCoreApplication *app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            app,
            [state = std::move(state), step = std::move(step)] {
                if (auto alive = state.lock())
                    step(*alive);
            },
            Qt::QueuedConnection);
    }
}

GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer data)
{
    auto state = *static_cast<std::weak_ptr<BusState> *>(data);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError *error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("ошибка записи");
        g_clear_error(&error);
        onUiThread(state, [text](BusState &s) {
            s.playing->fail(text);
            // A failed pipeline sends no end-of-stream; stopping need not wait for one.
            s.endOfStream->fail(text);
        });
        break;
    }
    case GST_MESSAGE_EOS:
        onUiThread(state, [](BusState &s) { s.endOfStream->complete(); });
        break;
    case GST_MESSAGE_STATE_CHANGED:
        if (GST_IS_PIPELINE(GST_MESSAGE_SRC(message))) {
            GstState newState = GST_STATE_NULL;
            gst_message_parse_state_changed(message, nullptr, &newState, nullptr);
            if (newState == GST_STATE_PLAYING)
                onUiThread(state, [](BusState &s) { s.playing->complete(); });
        }
        break;
    default:
        break;
    }
    return GST_BUS_DROP;
}

GstElement *makeElement(const char *factory)
{
    GstElement *element = gst_element_factory_make(factory, nullptr);
    if (!element)
        throw StateError(QStringLiteral("Нет элемента GStreamer: %1").arg(QString::fromLatin1(factory)));
    return element;
}

class GstVoiceRecorder final : public VoiceRecorder {
public:
    explicit GstVoiceRecorder(VoiceRecorderSettings settings) : m_settings(settings) {}
    ~GstVoiceRecorder() override { _release(); }

    QCoro::Task<bool> hasPermission() override
    {
        if (m_settings.testSource)
            co_return true;
        ensureGstStarted();
        // There is no permission prompt on the desktop: access means a microphone is there.
        GstDeviceMonitor *monitor = gst_device_monitor_new();
        gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
        GList *devices = gst_device_monitor_get_devices(monitor);
        const bool found = devices != nullptr;
        g_list_free_full(devices, gst_object_unref);
        gst_object_unref(monitor);
        co_return found;
    }

    QCoro::Task<void> start(QString path) override
    {
        if (m_pipeline)
            throw StateError(QStringLiteral("Запись уже идёт"));
        ensureGstStarted();
        _build(path);
        auto state = m_bus;
        if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            _release();
            throw StateError(QStringLiteral("Запись не запускается"));
        }
        const bool settled = co_await state->playing->wait(startLimit);
        if (state != m_bus)
            throw StateError(QStringLiteral("Запись остановлена"));
        if (!settled || state->playing->failed()) {
            const QString error = state->playing->failed() ? state->playing->error()
                                                           : QStringLiteral("Запись не запустилась вовремя");
            _release();
            throw StateError(error);
        }
        m_path = path;
    }

    QCoro::Task<QString> stop() override
    {
        if (!m_pipeline)
            co_return QString();
        auto state = m_bus;
        const QString path = m_path.isEmpty() ? m_plannedPath : m_path;
        gst_element_send_event(m_pipeline, gst_event_new_eos());
        co_await state->endOfStream->wait(endOfStreamLimit);
        if (state == m_bus)
            _release();
        co_return path;
    }

    bool isRecording() const override { return m_pipeline != nullptr && !m_path.isEmpty(); }

private:
    void _build(const QString &path)
    {
        GstElement *pipeline = gst_pipeline_new("voice-recorder");
        GstElement *source = nullptr;
        GstElement *encoder = nullptr;
        try {
            if (m_settings.testSource) {
                source = makeElement("audiotestsrc");
                g_object_set(source, "is-live", TRUE, "wave", 0 /* sine */, nullptr);
            } else {
                source = makeElement("autoaudiosrc");
            }
            gst_bin_add(GST_BIN(pipeline), source);
            GstElement *convert = makeElement("audioconvert");
            gst_bin_add(GST_BIN(pipeline), convert);
            GstElement *resample = makeElement("audioresample");
            gst_bin_add(GST_BIN(pipeline), resample);
            GstElement *filter = makeElement("capsfilter");
            gst_bin_add(GST_BIN(pipeline), filter);
            GstCaps *caps = gst_caps_new_simple("audio/x-raw", "rate", G_TYPE_INT, m_settings.sampleRate,
                                                "channels", G_TYPE_INT, m_settings.channels, nullptr);
            g_object_set(filter, "caps", caps, nullptr);
            gst_caps_unref(caps);
            encoder = gst_element_factory_make("voaacenc", nullptr);
            if (!encoder)
                encoder = makeElement("avenc_aac");
            gst_bin_add(GST_BIN(pipeline), encoder);
            // voaacenc takes bit/s as int, avenc_aac as int64 ("bitrate" in both).
            GParamSpec *spec = g_object_class_find_property(G_OBJECT_GET_CLASS(encoder), "bitrate");
            if (spec && spec->value_type == G_TYPE_INT64)
                g_object_set(encoder, "bitrate", gint64(m_settings.bitrate), nullptr);
            else if (spec)
                g_object_set(encoder, "bitrate", gint(m_settings.bitrate), nullptr);
            GstElement *mux = makeElement("mp4mux");
            gst_bin_add(GST_BIN(pipeline), mux);
            GstElement *sink = makeElement("filesink");
            gst_bin_add(GST_BIN(pipeline), sink);
            // The path is a property, never part of a pipeline description: nothing in it is parsed.
            g_object_set(sink, "location", path.toUtf8().constData(), nullptr);
            if (!gst_element_link_many(source, convert, resample, filter, encoder, mux, sink, nullptr))
                throw StateError(QStringLiteral("Запись не собирается"));
        } catch (...) {
            gst_object_unref(pipeline);
            throw;
        }
        m_pipeline = pipeline;
        m_plannedPath = path;
        m_bus = std::make_shared<BusState>();
        GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
        gst_bus_set_sync_handler(bus, onBusMessage, new std::weak_ptr<BusState>(m_bus),
                                 [](gpointer data) { delete static_cast<std::weak_ptr<BusState> *>(data); });
        gst_object_unref(bus);
    }

    void _release()
    {
        if (m_pipeline) {
            gst_element_set_state(m_pipeline, GST_STATE_NULL);
            gst_object_unref(m_pipeline);
            m_pipeline = nullptr;
        }
        m_bus.reset();
        m_path.clear();
        m_plannedPath.clear();
    }

    VoiceRecorderSettings m_settings;
    GstElement *m_pipeline = nullptr;
    std::shared_ptr<BusState> m_bus;
    QString m_path;
    QString m_plannedPath;
};

}  // namespace

std::unique_ptr<VoiceRecorder> createGstVoiceRecorder(VoiceRecorderSettings settings)
{
    return std::make_unique<GstVoiceRecorder>(settings);
}

VoiceRecorderFactory standardVoiceRecorderFactory()
{
    return [](VoiceRecorderSettings settings) {
        if (qEnvironmentVariable("QUELTO_VOICE_SOURCE") == QLatin1String("test"))
            settings.testSource = true;
        return createGstVoiceRecorder(settings);
    };
}

}  // namespace quelto
