// The video player on GStreamer's playbin: the picture is converted to RGBx inside the pipeline
// and taken from an appsink on the streaming thread, so the UI thread only swaps in the newest
// frame. A busy UI thread then skips frames; it never holds up or breaks the pipeline (a sink
// that waits for the UI thread to take each frame stops playback for good after one slow turn).
//
// No pipeline with sound is ever left prepared for later. One prerolled with an audio sink and left
// paused waits, once set playing, as long as it sat before it shows its first frame (its clock is
// the audio sink's, whose time ran on while nothing played). So opening prerolls a silent pipeline
// only to learn the length and shape and to keep the first frame as the picture shown, and drops
// it; pressing play builds a fresh pipeline and sets it playing at once. The played pipelines run
// on the system clock, on which pausing, seeking and resuming start again at once too. Only the
// few players played last keep a pipeline; replay after the end starts a fresh one from the start.
#include "platform/media/gst/gst_support.h"
#include "platform/media/video_player.h"
#include "platform/media/module/media_module_parts.h"

#include "base/debug_log.h"
#include "base/errors.h"
#include "base/pending_reply.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <list>
#include <mutex>

namespace quelto {
namespace {

// How long opening a file may take before it counts as failed.
constexpr std::chrono::milliseconds openLimit{15000};
// How often the position is reported while playing.
constexpr std::chrono::milliseconds positionTick{200};
// How many players keep a played pipeline; one more played lets the least recently played go.
constexpr int kPlayedPipelines = 3;
// How many first frames are prepared at once (a screenful of bubbles prepares together).
constexpr int kPosterPipelines = 2;
// A paused or finished video lets its pipeline go after this long; playing again builds another.
constexpr std::chrono::milliseconds idleRelease{20000};
// A playing video whose position stays at its end this long counts as finished even without the
// end-of-stream message (a busy machine was seen to lose it).
constexpr std::chrono::milliseconds stalledEnd{3000};
constexpr qint64 kNearEndMs = 500;

// playbin's "flags": which streams it renders.
constexpr guint kPlayVideo = 0x1;
constexpr guint kPlayAudio = 0x2;
constexpr guint kPlayText = 0x4;

// The players' pipelines that GLib has not finalised yet, those being torn down included.
std::atomic<int> livePipelines{0};

class GstVideoPlayer;

// What the streaming threads hand to the UI thread. The player owns it for its whole life; a
// pipeline's callbacks carry the generation it was built in, and what an older pipeline (one
// being torn down) still sends is dropped. What a thread posts for a player that is gone finds it
// expired (or `player` cleared) and does nothing.
struct Shared {
    GstVideoPlayer *player = nullptr;  // read and cleared on the UI thread only
    std::atomic<int> generation{0};
    std::mutex mutex;
    VideoFrame frame;        // the newest frame, under `mutex`; kept across pipelines
    double pixelAspect = 1;  // under `mutex`
    std::atomic<bool> framePosted{false};
    // Set while a fresh pipeline prerolls only to seek: its first frame is not the one to show.
    std::atomic<bool> holdFrames{false};
};

struct Link {
    std::weak_ptr<Shared> shared;
    int generation = 0;
};

// The turns for preparing first frames: at most kPosterPipelines at once, the others wait in order.
struct PosterTurns {
    int busy = 0;
    std::deque<std::shared_ptr<PendingReply>> waiting;

    static PosterTurns &instance()
    {
        static PosterTurns turns;
        return turns;
    }
    // Hands the turn to the next waiting open, else frees it.
    void release()
    {
        while (!waiting.empty()) {
            auto next = waiting.front();
            waiting.pop_front();
            if (!next->isDone()) {
                next->complete();
                return;
            }
        }
        busy = std::max(0, busy - 1);
    }
};

// Holds one turn while an open prepares its first frame; any way out of the open gives it back.
class PosterTurn {
public:
    PosterTurn() = default;
    PosterTurn(const PosterTurn &) = delete;
    PosterTurn &operator=(const PosterTurn &) = delete;
    ~PosterTurn()
    {
        if (m_held)
            PosterTurns::instance().release();
    }
    QCoro::Task<void> take()
    {
        PosterTurns &turns = PosterTurns::instance();
        if (turns.busy < kPosterPipelines) {
            ++turns.busy;
            m_held = true;
            co_return;
        }
        auto turn = std::make_shared<PendingReply>();
        turns.waiting.push_back(turn);
        const bool handed = co_await turn->wait(openLimit * 4);
        if (!handed) {
            // Waited far too long: prepares beside the others rather than never.
            std::erase(PosterTurns::instance().waiting, turn);
            ++PosterTurns::instance().busy;
        }
        m_held = true;
    }

private:
    bool m_held = false;
};

// The players that hold a played pipeline, the most recently played last.
std::list<GstVideoPlayer *> &playedPlayers()
{
    static std::list<GstVideoPlayer *> players;
    return players;
}

class GstVideoPlayer final : public VideoPlayer {
public:
    GstVideoPlayer()
    {
        m_shared->player = this;
        m_positionTimer.setInterval(positionTick);
        connect(&m_positionTimer, &QTimer::timeout, this, &GstVideoPlayer::_tick);
        m_idleTimer.setSingleShot(true);
        m_idleTimer.setInterval(idleRelease);
        connect(&m_idleTimer, &QTimer::timeout, this, [this] {
            if (!m_playing)
                _letGo();
        });
    }
    ~GstVideoPlayer() override
    {
        _dropPipeline();
        m_shared->player = nullptr;
        if (m_loaded && !m_loaded->isDone())
            m_loaded->fail(QStringLiteral("Проигрыватель закрыт"));
    }

    QCoro::Task<void> open(QUrl source) override
    {
        ensureGstStarted();
        _dropPipeline();
        if (m_loaded && !m_loaded->isDone())
            m_loaded->fail(QStringLiteral("Проигрыватель закрыт"));
        m_open = false;
        m_playing = false;
        m_ended = false;
        m_durationMs = 0;
        m_restMs = 0;
        m_source = source;
        QPointer<GstVideoPlayer> self(this);
        PosterTurn turn;
        co_await turn.take();
        if (!self)
            throw QueltoError(ErrorKind::state, QStringLiteral("Проигрыватель закрыт"));
        // Asked once per file: the device monitor is too slow to ask on every press.
        m_soundOutput = gstDevicePresent("Audio/Sink");
        // Silent: this pipeline only shows the first frame and tells the length, and it goes.
        _build(false);
        auto loaded = m_loaded;
        if (gst_element_set_state(m_pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
            loaded->fail(QStringLiteral("Файл не воспроизводится"));
        const bool done = co_await loaded->wait(openLimit);
        if (!self)
            throw QueltoError(ErrorKind::state, QStringLiteral("Проигрыватель закрыт"));
        if (!done || loaded->failed()) {
            const QString error = done ? loaded->error() : QStringLiteral("Файл не открылся вовремя");
            _dropPipeline();
            throw QueltoError(ErrorKind::file, error.isEmpty() ? QStringLiteral("Файл не воспроизводится") : error);
        }
        _readDuration();
        _dropPipeline();
        m_open = true;
        Q_EMIT changed();
    }
    bool isOpen() const override { return m_open; }

    void play() override
    {
        if (!m_open)
            return;
        if (m_ended || (m_durationMs > 0 && position() >= m_durationMs)) {
            // From the start on a pipeline of its own: a finished one may never start again.
            _dropPipeline();
            m_restMs = 0;
        }
        m_ended = false;
        m_playing = true;
        m_idleTimer.stop();
        if (!m_pipeline) {
            _build(m_soundOutput);
            if (m_restMs > 0) {
                // Prerolled just long enough to seek there; it plays once the seek is issued.
                m_startAt = m_restMs;
                m_shared->holdFrames = true;
                gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
            } else {
                gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
            }
            _markPlayed();
        } else {
            if (m_startAt < 0)
                gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
            _markPlayed();
        }
        m_stalledTicks = 0;
        m_positionTimer.start();
        Q_EMIT changed();
    }
    void pause() override
    {
        if (!m_open)
            return;
        m_restMs = position();
        m_playing = false;
        m_positionTimer.stop();
        if (m_pipeline && m_startAt < 0)
            gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
        if (m_pipeline)
            m_idleTimer.start();
        Q_EMIT changed();
    }
    void seek(qint64 positionMs) override
    {
        if (!m_open)
            return;
        positionMs = std::max<qint64>(0, positionMs);
        if (m_durationMs > 0)
            positionMs = std::min(positionMs, m_durationMs);
        // A pipeline that reached its end (its end-of-stream perhaps lost) is not trusted to start
        // again: the next play builds a fresh one there.
        if (m_pipeline && m_startAt < 0 && m_durationMs > 0 && position() >= m_durationMs)
            _dropPipeline();
        m_ended = false;
        m_restMs = positionMs;
        m_lastPositionMs = positionMs;
        m_stalledTicks = 0;
        if (m_pipeline) {
            if (m_startAt >= 0)
                m_startAt = positionMs;
            else
                gst_element_seek_simple(m_pipeline, GST_FORMAT_TIME,
                                        GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), positionMs * GST_MSECOND);
        } else if (m_playing) {
            play();
            return;
        }
        Q_EMIT changed();
    }

    bool isPlaying() const override { return m_playing; }
    qint64 position() const override
    {
        if (m_ended)
            return m_durationMs;
        if (!m_pipeline)
            return m_restMs;
        if (m_startAt >= 0)
            return m_startAt;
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
    void _build(bool withSound)
    {
        const int generation = m_shared->generation.fetch_add(1) + 1;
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
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new Link{m_shared, generation},
                                   [](gpointer data) { delete static_cast<Link *>(data); });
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
        // Without an audio output the video plays silent: an audio sink picked at random then
        // could open without a device and never advance.
        if (!withSound)
            flags &= ~kPlayAudio;
        // The address is a property, never part of a pipeline description: nothing in it is parsed.
        g_object_set(playbin, "uri", m_source.toEncoded().constData(), "video-sink", videoBin, "flags", flags, nullptr);
        // The system clock, not the audio sink's: on it a pipeline set playing after a pause or
        // a seek starts at once, and the audio sink follows it.
        GstClock *clock = gst_system_clock_obtain();
        gst_pipeline_use_clock(GST_PIPELINE(playbin), clock);
        gst_object_unref(clock);
        // The sound server hears which of its streams are a video's (for its routing and
        // volume rules), where the sink takes stream properties.
        g_signal_connect(playbin, "deep-element-added", G_CALLBACK(&GstVideoPlayer::_onElementAdded), nullptr);
        m_pipeline = playbin;
        countUntilFinalised(playbin, livePipelines);
        GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(playbin));
        gst_bus_set_sync_handler(bus, &GstVideoPlayer::_onBus, new Link{m_shared, generation},
                                 [](gpointer data) { delete static_cast<Link *>(data); });
        gst_object_unref(bus);
    }

    // Lets the pipeline go (off the UI thread); the frame shown stays.
    void _dropPipeline()
    {
        m_positionTimer.stop();
        m_idleTimer.stop();
        m_startAt = -1;
        m_shared->holdFrames = false;
        playedPlayers().remove(this);
        if (!m_pipeline)
            return;
        // What the old pipeline still sends is dropped from here on.
        m_shared->generation.fetch_add(1);
        teardownOffThread(std::exchange(m_pipeline, nullptr));
    }

    // Stops playing where it is and lets the pipeline go; playing again builds another.
    void _letGo()
    {
        if (!m_pipeline) {
            playedPlayers().remove(this);
            return;
        }
        if (!m_ended)
            m_restMs = position();
        const bool wasPlaying = m_playing;
        m_playing = false;
        _dropPipeline();
        if (wasPlaying)
            Q_EMIT changed();
    }

    void _markPlayed()
    {
        auto &played = playedPlayers();
        played.remove(this);
        played.push_back(this);
        while (int(played.size()) > kPlayedPipelines)
            played.front()->_letGo();  // removes itself from the list
    }

    void _finish()
    {
        _readDuration();
        m_playing = false;
        m_ended = true;
        m_restMs = m_durationMs;
        _dropPipeline();
        Q_EMIT finished();
        Q_EMIT changed();
    }

    void _tick()
    {
        if (m_playing && m_pipeline && m_startAt < 0 && m_durationMs > 0) {
            const qint64 before = m_lastPositionMs;
            const qint64 now = position();
            m_stalledTicks = now == before ? m_stalledTicks + 1 : 0;
            if (now >= m_durationMs - kNearEndMs && m_stalledTicks * positionTick >= stalledEnd) {
                QUELTO_LOG(QStringLiteral("🎥 Video stays at its end without an end of stream: counted finished"));
                _finish();
                return;
            }
        }
        Q_EMIT changed();
    }

    void _readDuration()
    {
        gint64 length = 0;
        if (m_pipeline && gst_element_query_duration(m_pipeline, GST_FORMAT_TIME, &length) && length > 0)
            m_durationMs = length / GST_MSECOND;
    }

    // --- from the streaming threads ----------------------------------------------------------

    static void _onElementAdded(GstBin *, GstBin *, GstElement *element, gpointer)
    {
        if (!g_object_class_find_property(G_OBJECT_GET_CLASS(element), "stream-properties"))
            return;
        GstStructure *properties = gst_structure_new("properties", "media.role", G_TYPE_STRING, "video", nullptr);
        g_object_set(element, "stream-properties", properties, nullptr);
        gst_structure_free(properties);
    }

    static GstFlowReturn _takeSample(GstSample *sample, const Link &link)
    {
        auto shared = link.shared.lock();
        if (!sample || !shared || shared->generation.load() != link.generation || shared->holdFrames.load()) {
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
            _onUiThread(link, [](GstVideoPlayer &player, Shared &s) {
                s.framePosted = false;
                player._frameArrived();
            }, /*anyGeneration=*/true);
        return GST_FLOW_OK;
    }
    static GstFlowReturn _onSample(GstAppSink *sink, gpointer data)
    {
        return _takeSample(gst_app_sink_pull_sample(sink), *static_cast<Link *>(data));
    }
    static GstFlowReturn _onPreroll(GstAppSink *sink, gpointer data)
    {
        return _takeSample(gst_app_sink_pull_preroll(sink), *static_cast<Link *>(data));
    }

    // Runs `step` on the UI thread for the player that owns `link`, when it is still there and
    // (unless `anyGeneration`) still plays the pipeline that sent it.
    template <class Step>
    static void _onUiThread(const Link &link, Step step, bool anyGeneration = false)
    {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [link, step = std::move(step), anyGeneration] {
                const auto shared = link.shared.lock();
                if (shared && shared->player && (anyGeneration || shared->generation.load() == link.generation))
                    step(*shared->player, *shared);
            },
            Qt::QueuedConnection);
    }

    static GstBusSyncReply _onBus(GstBus *, GstMessage *message, gpointer data)
    {
        const Link &link = *static_cast<Link *>(data);
        const GstMessageType type = GST_MESSAGE_TYPE(message);
        switch (type) {
        case GST_MESSAGE_ERROR: {
            GError *gerror = nullptr;
            gst_message_parse_error(message, &gerror, nullptr);
            const QString error = gerror ? QString::fromUtf8(gerror->message) : QStringLiteral("Файл не воспроизводится");
            g_clear_error(&gerror);
            _onUiThread(link, [error](GstVideoPlayer &player, Shared &) { player._onMessage(GST_MESSAGE_ERROR, error); });
            break;
        }
        case GST_MESSAGE_EOS:
        case GST_MESSAGE_ASYNC_DONE:
        case GST_MESSAGE_DURATION_CHANGED:
            _onUiThread(link, [type](GstVideoPlayer &player, Shared &) { player._onMessage(type, QString()); });
            break;
        default:
            break;
        }
        // A dropped message is this handler's to release; one left unreleased keeps the element that
        // posted it, and with it the whole pipeline, alive after the pipeline is let go.
        gst_message_unref(message);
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
            if (m_startAt >= 0 && m_pipeline) {
                // A fresh pipeline resuming where the last one stopped: there, then on.
                const qint64 at = std::exchange(m_startAt, -1);
                m_shared->holdFrames = false;
                gst_element_seek_simple(m_pipeline, GST_FORMAT_TIME,
                                        GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), at * GST_MSECOND);
                m_lastPositionMs = at;
                if (m_playing)
                    gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
            }
            break;
        case GST_MESSAGE_DURATION_CHANGED:
            _readDuration();
            Q_EMIT changed();
            break;
        case GST_MESSAGE_EOS:
            if (m_pipeline && m_startAt < 0)
                _finish();
            break;
        case GST_MESSAGE_ERROR:
            if (!m_loaded->isDone()) {
                m_loaded->fail(error);
                break;
            }
            m_playing = false;
            if (!m_ended)
                m_restMs = position();
            _dropPipeline();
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
    QUrl m_source;
    QTimer m_positionTimer;
    QTimer m_idleTimer;
    bool m_open = false;
    bool m_soundOutput = false;
    bool m_playing = false;
    bool m_ended = false;
    qint64 m_durationMs = 0;
    qint64 m_restMs = 0;   // the position while no pipeline plays
    qint64 m_startAt = -1;  // where a fresh pipeline seeks once prerolled; -1: none pending
    int m_stalledTicks = 0;
    mutable qint64 m_lastPositionMs = 0;
    double m_reportedAspect = 0.0;
};

}  // namespace

std::unique_ptr<VideoPlayer> makeGstVideoPlayer()
{
    return std::make_unique<GstVideoPlayer>();
}

int gstVideoPipelineCount()
{
    return livePipelines.load();
}

}  // namespace quelto
