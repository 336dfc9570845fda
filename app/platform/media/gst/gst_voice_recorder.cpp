#include "platform/media/gst/gst_voice_recorder.h"

#include "base/errors.h"
#include "base/pending_reply.h"

#include "platform/media/capture_sources.h"
#include "platform/media/gst/gst_support.h"
#include "platform/media/module/media_module_parts.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <mutex>

namespace quelto {
namespace {

// The end-of-stream lets mp4mux write the index without which the file does not play; a source
// that hangs must not hold the screen, so the wait is bounded.
constexpr std::chrono::milliseconds endOfStreamLimit{4000};
constexpr std::chrono::milliseconds startLimit{4000};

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
    // A dropped message is this handler's to release; one left unreleased keeps the element that
    // posted it, and with it the whole pipeline, alive after the pipeline is let go.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

// The raw samples on their way to the encoder, counted on the streaming thread. Each buffer is
// stamped with the time its first sample has in the recording, so the file starts at zero and
// plays exactly as long as the samples it holds, whatever clock the source stamped them by.
struct SampleCount {
    SampleCount(int rate, int bytesPerFrame) : rate(rate), bytesPerFrame(bytesPerFrame) {}
    const int rate;
    const int bytesPerFrame;
    std::atomic<quint64> frames{0};

    qint64 durationMs() const { return qint64(frames.load() * 1000 / quint64(rate)); }
};

GstPadProbeReturn stampFromSamples(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    SampleCount *count = static_cast<std::shared_ptr<SampleCount> *>(data)->get();
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer)
        return GST_PAD_PROBE_OK;
    const quint64 frames = gst_buffer_get_size(buffer) / gsize(count->bytesPerFrame);
    const quint64 first = count->frames.fetch_add(frames);
    buffer = gst_buffer_make_writable(buffer);
    const GstClockTime start = gst_util_uint64_scale_int(first, GST_SECOND, count->rate);
    GST_BUFFER_PTS(buffer) = start;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale_int(first + frames, GST_SECOND, count->rate) - start;
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

void removeQuietly(const QString &path)
{
    if (!path.isEmpty())
        QFile::remove(path);
}

GstElement *makeElement(const char *factory)
{
    GstElement *element = gst_element_factory_make(factory, nullptr);
    if (!element)
        throw QueltoError(ErrorKind::state, QStringLiteral("Нет элемента GStreamer: %1").arg(QString::fromLatin1(factory)));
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
        co_return gstDevicePresent("Audio/Source");
    }

    QCoro::Task<void> start(QString path) override
    {
        if (m_pipeline)
            throw QueltoError(ErrorKind::state, QStringLiteral("Запись уже идёт"));
        ensureGstStarted();
        m_lastDurationMs = 0;
        _build(path);
        // The file is made here, open to its owner only, before the sink opens it.
        {
            QFile file(path);
            const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly) || !file.setPermissions(ownerOnly)) {
                const QString error = file.errorString();
                _release();
                throw QueltoError(ErrorKind::file, QStringLiteral("Файл записи не создаётся: %1").arg(error));
            }
        }
        auto state = m_bus;
        if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            _release();
            removeQuietly(path);
            throw QueltoError(ErrorKind::state, QStringLiteral("Запись не запускается"));
        }
        const bool settled = co_await state->playing->wait(startLimit);
        if (state != m_bus)
            throw QueltoError(ErrorKind::state, QStringLiteral("Запись остановлена"));
        if (!settled || state->playing->failed()) {
            const QString error = state->playing->failed() ? state->playing->error()
                                                           : QStringLiteral("Запись не запустилась вовремя");
            _release();
            removeQuietly(path);
            throw QueltoError(ErrorKind::state, error);
        }
        m_path = path;
    }

    QCoro::Task<QString> stop() override
    {
        if (!m_pipeline)
            co_return QString();
        auto state = m_bus;
        auto samples = m_samples;
        const QString path = m_path.isEmpty() ? m_plannedPath : m_path;
        gst_element_send_event(m_pipeline, gst_event_new_eos());
        const bool ended = co_await state->endOfStream->wait(endOfStreamLimit);
        if (state == m_bus)
            _release();
        m_lastDurationMs = samples->durationMs();
        // A file the muxer did not finish, or one without a single sample, does not play: it
        // goes, and the caller hears why.
        QString failure;
        if (state->endOfStream->failed())
            failure = state->endOfStream->error();
        else if (!ended)
            failure = QStringLiteral("Запись не завершилась вовремя");
        else if (samples->frames.load() == 0)
            failure = QStringLiteral("Запись пуста");
        if (!failure.isEmpty()) {
            removeQuietly(path);
            m_lastDurationMs = 0;
            throw QueltoError(ErrorKind::state, failure);
        }
        co_return path;
    }

    bool isRecording() const override { return m_pipeline != nullptr && !m_path.isEmpty(); }
    qint64 recordedDurationMs() const override { return m_samples ? m_samples->durationMs() : m_lastDurationMs; }

private:
    void _build(const QString &path)
    {
        GstElement *pipeline = gst_pipeline_new("voice-recorder");
        GstElement *source = nullptr;
        GstElement *encoder = nullptr;
        std::shared_ptr<SampleCount> samples;
        try {
            if (!m_settings.sourceElement.isEmpty()) {
                source = makeElement(m_settings.sourceElement.toLatin1().constData());
            } else if (m_settings.testSource) {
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
            // 16-bit interleaved samples at this point, so that a buffer's size tells its samples.
            GstCaps *caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING,
                                                "interleaved", "rate", G_TYPE_INT, m_settings.sampleRate, "channels",
                                                G_TYPE_INT, m_settings.channels, nullptr);
            g_object_set(filter, "caps", caps, nullptr);
            gst_caps_unref(caps);
            // …and into whatever sample format the encoder takes.
            GstElement *encoderInput = makeElement("audioconvert");
            gst_bin_add(GST_BIN(pipeline), encoderInput);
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
            if (!gst_element_link_many(source, convert, resample, filter, encoderInput, encoder, mux, sink, nullptr))
                throw QueltoError(ErrorKind::state, QStringLiteral("Запись не собирается"));
            samples = std::make_shared<SampleCount>(m_settings.sampleRate, 2 * m_settings.channels);
            GstPad *raw = gst_element_get_static_pad(filter, "src");
            gst_pad_add_probe(raw, GST_PAD_PROBE_TYPE_BUFFER, stampFromSamples, new std::shared_ptr<SampleCount>(samples),
                              [](gpointer data) { delete static_cast<std::shared_ptr<SampleCount> *>(data); });
            gst_object_unref(raw);
        } catch (...) {
            gst_object_unref(pipeline);
            throw;
        }
        m_pipeline = pipeline;
        m_samples = std::move(samples);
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
        m_samples.reset();
        m_path.clear();
        m_plannedPath.clear();
    }

    VoiceRecorderSettings m_settings;
    GstElement *m_pipeline = nullptr;
    std::shared_ptr<BusState> m_bus;
    std::shared_ptr<SampleCount> m_samples;
    qint64 m_lastDurationMs = 0;
    QString m_path;
    QString m_plannedPath;
};

}  // namespace

std::unique_ptr<VoiceRecorder> makeGstVoiceRecorder(VoiceRecorderSettings settings)
{
    return std::make_unique<GstVoiceRecorder>(settings);
}

}  // namespace quelto
