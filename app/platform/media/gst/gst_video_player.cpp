// The video player on GStreamer's playbin: the picture is converted to RGBx inside the pipeline
// and taken from an appsink on the streaming thread, so the UI thread only swaps in the newest
// frame. A busy UI thread then skips frames; it never holds up or breaks the pipeline (a sink
// that waits for the UI thread to take each frame stops playback for good after one slow turn).
#include "platform/media/gst/gst_support.h"
#include "platform/media/video_player.h"

#include "base/errors.h"
#include "base/pending_reply.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <mutex>

namespace quelto {
namespace {

// How long opening a file may take before it counts as failed.
constexpr std::chrono::milliseconds openLimit{15000};
// How often the position is reported while playing.
constexpr std::chrono::milliseconds positionTick{200};

// playbin's "flags": which streams it renders.
constexpr guint kPlayVideo = 0x1;
constexpr guint kPlayAudio = 0x2;
constexpr guint kPlayText = 0x4;

class GstVideoPlayer;

// What the streaming threads hand to the UI thread. The player owns it; what a thread posts for
// a player that is gone finds it expired (or `player` cleared) and does nothing.
struct Shared {
    GstVideoPlayer *player = nullptr;  // read and cleared on the UI thread only
    std::mutex mutex;
    VideoFrame frame;        // the newest frame, under `mutex`
    double pixelAspect = 1;  // under `mutex`
    std::atomic<bool> framePosted{false};
};

class GstVideoPlayer final : public VideoPlayer {
public:
    GstVideoPlayer()
    {
        m_positionTimer.setInterval(positionTick);
        connect(&m_positionTimer, &QTimer::timeout, this, &VideoPlayer::changed);
    }
    ~GstVideoPlayer() override
    {
        _release();
        m_shared->player = nullptr;
    }

    QCoro::Task<void> open(QUrl source) override
    {
        ensureGstStarted();
        _release();
        m_open = false;
        _build(source);
        auto loaded = m_loaded;
        if (gst_element_set_state(m_pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
            loaded->fail(QStringLiteral("Файл не воспроизводится"));
        QPointer<GstVideoPlayer> self(this);
        const bool done = co_await loaded->wait(openLimit);
        if (!self)
            throw QueltoError(ErrorKind::state, QStringLiteral("Проигрыватель закрыт"));
        if (!done || loaded->failed()) {
            const QString error = done ? loaded->error() : QStringLiteral("Файл не открылся вовремя");
            _release();
            throw QueltoError(ErrorKind::file, error.isEmpty() ? QStringLiteral("Файл не воспроизводится") : error);
        }
        _readDuration();
        m_open = true;
        Q_EMIT changed();
    }
    bool isOpen() const override { return m_open; }

    void play() override
    {
        if (!m_pipeline)
            return;
        if (m_ended || (duration() > 0 && position() >= duration()))
            _seekTo(0);
        m_ended = false;
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
        m_playing = true;
        m_positionTimer.start();
        Q_EMIT changed();
    }
    void pause() override
    {
        if (!m_pipeline)
            return;
        gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
        m_playing = false;
        m_positionTimer.stop();
        Q_EMIT changed();
    }
    void seek(qint64 positionMs) override
    {
        if (!m_pipeline)
            return;
        m_ended = false;
        _seekTo(positionMs);
        Q_EMIT changed();
    }

    bool isPlaying() const override { return m_playing; }
    qint64 position() const override
    {
        if (!m_pipeline)
            return 0;
        if (m_ended)
            return m_durationMs;
        gint64 now = 0;
        if (!gst_element_query_position(m_pipeline, GST_FORMAT_TIME, &now) || now < 0)
            return m_lastPositionMs;
        m_lastPositionMs = now / GST_MSECOND;
        return m_durationMs > 0 ? std::min(m_lastPositionMs, m_durationMs) : m_lastPositionMs;
    }
    qint64 duration() const override { return m_durationMs; }
    double aspectRatio() const override
    {
        std::lock_guard lock(m_shared->mutex);
        const VideoFrame &frame = m_shared->frame;
        if (frame.width <= 0 || frame.height <= 0)
            return 0.0;
        return double(frame.width) * m_shared->pixelAspect / double(frame.height);
    }
    VideoFrame currentFrame() const override
    {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->frame;
    }

private:
    void _build(const QUrl &source)
    {
        m_shared->player = nullptr;
        m_shared = std::make_shared<Shared>();
        m_shared->player = this;
        m_loaded = std::make_shared<PendingReply>();
        GstElement *playbin = gst_element_factory_make("playbin", nullptr);
        GstElement *convert = gst_element_factory_make("videoconvert", nullptr);
        GstElement *filter = gst_element_factory_make("capsfilter", nullptr);
        GstElement *sink = gst_element_factory_make("appsink", nullptr);
        if (!playbin || !convert || !filter || !sink) {
            for (GstElement *element : {playbin, convert, filter, sink})
                if (element)
                    gst_object_unref(element);
            throw QueltoError(ErrorKind::state, QStringLiteral("Нет элементов GStreamer для видео"));
        }
        // The picture in the layout the views paint, converted once, here.
        GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBx", nullptr);
        g_object_set(filter, "caps", caps, nullptr);
        gst_caps_unref(caps);
        g_object_set(sink, "sync", TRUE, "max-buffers", 1u, "drop", TRUE, nullptr);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &GstVideoPlayer::_onSample;
        callbacks.new_preroll = &GstVideoPlayer::_onPreroll;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::weak_ptr<Shared>(m_shared),
                                   [](gpointer data) { delete static_cast<std::weak_ptr<Shared> *>(data); });
        GstElement *videoBin = gst_bin_new(nullptr);
        gst_bin_add_many(GST_BIN(videoBin), convert, filter, sink, nullptr);
        gst_element_link_many(convert, filter, sink, nullptr);
        GstPad *input = gst_element_get_static_pad(convert, "sink");
        gst_element_add_pad(videoBin, gst_ghost_pad_new("sink", input));
        gst_object_unref(input);

        guint flags = 0;
        g_object_get(playbin, "flags", &flags, nullptr);
        flags &= ~kPlayText;
        flags |= kPlayVideo;
        // Without an audio output the video plays silent on the system clock: an audio sink
        // picked at random then could open without a device and never advance its clock.
        if (!gstDevicePresent("Audio/Sink"))
            flags &= ~kPlayAudio;
        // The address is a property, never part of a pipeline description: nothing in it is parsed.
        g_object_set(playbin, "uri", source.toEncoded().constData(), "video-sink", videoBin, "flags", flags, nullptr);
        m_pipeline = playbin;
        GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(playbin));
        gst_bus_set_sync_handler(bus, &GstVideoPlayer::_onBus, new std::weak_ptr<Shared>(m_shared),
                                 [](gpointer data) { delete static_cast<std::weak_ptr<Shared> *>(data); });
        gst_object_unref(bus);
    }

    void _release()
    {
        m_positionTimer.stop();
        if (m_pipeline) {
            gst_element_set_state(m_pipeline, GST_STATE_NULL);
            gst_object_unref(m_pipeline);
            m_pipeline = nullptr;
        }
        m_playing = false;
        m_ended = false;
        m_durationMs = 0;
        m_lastPositionMs = 0;
        if (m_loaded && !m_loaded->isDone())
            m_loaded->fail(QStringLiteral("Проигрыватель закрыт"));
    }

    void _seekTo(qint64 positionMs)
    {
        gst_element_seek_simple(m_pipeline, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                std::max<qint64>(0, positionMs) * GST_MSECOND);
        m_lastPositionMs = positionMs;
    }

    void _readDuration()
    {
        gint64 length = 0;
        if (m_pipeline && gst_element_query_duration(m_pipeline, GST_FORMAT_TIME, &length) && length > 0)
            m_durationMs = length / GST_MSECOND;
    }

    // --- from the streaming threads ----------------------------------------------------------

    static GstFlowReturn _takeSample(GstSample *sample, std::weak_ptr<Shared> weak)
    {
        auto shared = weak.lock();
        if (!sample || !shared) {
            if (sample)
                gst_sample_unref(sample);
            return GST_FLOW_OK;
        }
        GstCaps *caps = gst_sample_get_caps(sample);
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        int width = 0, height = 0, parN = 1, parD = 1;
        if (caps) {
            const GstStructure *s = gst_caps_get_structure(caps, 0);
            gst_structure_get_int(s, "width", &width);
            gst_structure_get_int(s, "height", &height);
            if (!gst_structure_get_fraction(s, "pixel-aspect-ratio", &parN, &parD) || parN <= 0 || parD <= 0)
                parN = parD = 1;
        }
        GstMapInfo map;
        if (buffer && width > 0 && height > 0 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const int stride = int(map.size / gsize(height));
            if (stride >= width * 4) {
                std::lock_guard lock(shared->mutex);
                shared->frame = VideoFrame{width, height, stride,
                                           QByteArray(reinterpret_cast<const char *>(map.data), qsizetype(stride) * height)};
                shared->pixelAspect = double(parN) / double(parD);
            }
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        // One hand-over at a time: a UI thread that is behind takes the newest frame when it comes to it.
        if (!shared->framePosted.exchange(true))
            _onUiThread(weak, [](GstVideoPlayer &player, Shared &s) {
                s.framePosted = false;
                player._frameArrived();
            });
        return GST_FLOW_OK;
    }
    static GstFlowReturn _onSample(GstAppSink *sink, gpointer data)
    {
        return _takeSample(gst_app_sink_pull_sample(sink), *static_cast<std::weak_ptr<Shared> *>(data));
    }
    static GstFlowReturn _onPreroll(GstAppSink *sink, gpointer data)
    {
        return _takeSample(gst_app_sink_pull_preroll(sink), *static_cast<std::weak_ptr<Shared> *>(data));
    }

    // Runs `step` on the UI thread for the player that owns `weak`, when it is still there.
    template <class Step>
    static void _onUiThread(std::weak_ptr<Shared> weak, Step step)
    {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [weak = std::move(weak), step = std::move(step)] {
                const auto shared = weak.lock();
                if (shared && shared->player)
                    step(*shared->player, *shared);
            },
            Qt::QueuedConnection);
    }

    static GstBusSyncReply _onBus(GstBus *, GstMessage *message, gpointer data)
    {
        const std::weak_ptr<Shared> weak = *static_cast<std::weak_ptr<Shared> *>(data);
        const GstMessageType type = GST_MESSAGE_TYPE(message);
        switch (type) {
        case GST_MESSAGE_ERROR: {
            GError *gerror = nullptr;
            gst_message_parse_error(message, &gerror, nullptr);
            const QString error = gerror ? QString::fromUtf8(gerror->message) : QStringLiteral("Файл не воспроизводится");
            g_clear_error(&gerror);
            _onUiThread(weak, [error](GstVideoPlayer &player, Shared &) { player._onMessage(GST_MESSAGE_ERROR, error); });
            break;
        }
        case GST_MESSAGE_EOS:
        case GST_MESSAGE_ASYNC_DONE:
        case GST_MESSAGE_DURATION_CHANGED:
            _onUiThread(weak, [type](GstVideoPlayer &player, Shared &) { player._onMessage(type, QString()); });
            break;
        default:
            break;
        }
        return GST_BUS_DROP;
    }

    // --- on the UI thread --------------------------------------------------------------------

    void _frameArrived()
    {
        const double aspect = aspectRatio();
        Q_EMIT frameChanged();
        if (aspect != m_reportedAspect) {
            m_reportedAspect = aspect;
            Q_EMIT changed();
        }
    }

    void _onMessage(GstMessageType type, const QString &error)
    {
        switch (type) {
        case GST_MESSAGE_ASYNC_DONE:
            if (!m_loaded->isDone())
                m_loaded->complete();
            _readDuration();
            break;
        case GST_MESSAGE_DURATION_CHANGED:
            _readDuration();
            Q_EMIT changed();
            break;
        case GST_MESSAGE_EOS:
            _readDuration();
            m_playing = false;
            m_ended = true;
            m_positionTimer.stop();
            // It stays at the end, paused; playing again starts over.
            gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
            Q_EMIT finished();
            Q_EMIT changed();
            break;
        case GST_MESSAGE_ERROR:
            if (!m_loaded->isDone()) {
                m_loaded->fail(error);
                break;
            }
            m_playing = false;
            m_positionTimer.stop();
            Q_EMIT failed(error);
            Q_EMIT changed();
            break;
        default:
            break;
        }
    }

    GstElement *m_pipeline = nullptr;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::shared_ptr<PendingReply> m_loaded;
    QTimer m_positionTimer;
    bool m_open = false;
    bool m_playing = false;
    bool m_ended = false;
    qint64 m_durationMs = 0;
    mutable qint64 m_lastPositionMs = 0;
    double m_reportedAspect = 0.0;
};

}  // namespace

VideoPlayerFactory standardVideoPlayerFactory()
{
    return [] { return std::unique_ptr<VideoPlayer>(new GstVideoPlayer()); };
}

}  // namespace quelto
