#include "platform/webrtc/gst/gst_webrtc_backend.h"
#include "platform/webrtc/gst/capture_pipeline.h"
#include "platform/webrtc/gst/frame_renderer.h"
#include "platform/webrtc/gst/gst_runtime.h"

#include "base/debug_log.h"
#include "base/pending_reply.h"
#include "platform/webrtc/gst/sdp_text.h"
#include "platform/webrtc/gst/stats_mapping.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace quelto::webrtc {

namespace {

[[noreturn]] void fail(const QString &text)
{
    throw std::runtime_error(text.toStdString());
}

void requireElements(const QStringList &elements)
{
    QString error;
    if (!gstElementsAvailable(elements, &error))
        fail(error);
}

// A captured or received track. A captured one runs its capture from the moment it is made, so
// its preview shows before any connection exists; every connection sending it feeds from it.
class GstTrack final : public MediaStreamTrack, public FrameFeed {
public:
    explicit GstTrack(QString kind)
        : m_id(QUuid::createUuid().toString(QUuid::WithoutBraces)), m_kind(std::move(kind))
    {
        m_slot->deliver = [this](const VideoFrame &frame) {
            for (const QPointer<FrameRenderer> &renderer : std::as_const(m_renderers))
                if (renderer)
                    renderer->acceptFrame(frame);
        };
    }
    // A received track, fed by the frames of `slot`.
    GstTrack(QString id, QString kind, std::shared_ptr<FrameSlot> slot) : GstTrack(std::move(kind))
    {
        m_id = std::move(id);
        m_remote = true;
        slot->deliver = std::move(m_slot->deliver);
        m_slot = std::move(slot);
    }
    ~GstTrack() override
    {
        m_slot->deliver = nullptr;
        if (m_capture)
            m_capture->stop();
    }

    QString id() const override { return m_id; }
    QString kind() const override { return m_kind; }
    bool enabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override
    {
        m_enabled = enabled;
        applySwitch();
    }
    QCoro::Task<void> stop() override
    {
        if (m_capture)
            m_capture->stop();
        co_return;
    }

    bool isRemote() const { return m_remote; }
    const std::shared_ptr<FrameSlot> &slot() const { return m_slot; }
    const std::shared_ptr<CapturePipeline> &capture() const { return m_capture; }
    void setCapture(std::shared_ptr<CapturePipeline> capture)
    {
        m_capture = std::move(capture);
        applySwitch();
    }

    void addRenderer(FrameRenderer *renderer) override { m_renderers.append(renderer); }
    void removeRenderer(FrameRenderer *renderer) override { m_renderers.removeAll(renderer); }

private:
    void applySwitch()
    {
        GstElement *element = m_capture && !m_capture->stopped() ? m_capture->switchElement() : nullptr;
        if (!element)
            return;
        if (m_kind == QLatin1String("audio"))
            g_object_set(element, "mute", gboolean(!m_enabled), nullptr);
        else  // black frames while disabled
            g_object_set(element, "brightness", m_enabled ? 0.0 : -1.0, "contrast", m_enabled ? 1.0 : 0.0,
                         "saturation", m_enabled ? 1.0 : 0.0, nullptr);
    }

    QString m_id;
    QString m_kind;
    bool m_remote = false;
    bool m_enabled = true;
    std::shared_ptr<CapturePipeline> m_capture;
    std::shared_ptr<FrameSlot> m_slot = std::make_shared<FrameSlot>();
    QList<QPointer<FrameRenderer>> m_renderers;
};

class GstStream final : public MediaStream {
public:
    explicit GstStream(QString id) : m_id(std::move(id)) {}
    QString id() const override { return m_id; }
    QList<TrackPtr> tracks() const override { return m_tracks; }
    QCoro::Task<void> addTrack(TrackPtr track) override
    {
        append(std::move(track));
        co_return;
    }
    void append(TrackPtr track)
    {
        if (track && !hasTrack(track->id()))
            m_tracks.append(std::move(track));
    }
    QCoro::Task<void> dispose() override
    {
        m_tracks.clear();
        co_return;
    }

private:
    QString m_id;
    QList<TrackPtr> m_tracks;
};

class GstPeerConnection;

// What GStreamer's callbacks hold: a way back to the connection that never keeps it alive.
struct PeerLink {
    std::weak_ptr<GstPeerConnection> peer;
    bool silentPlayback = false;
};

// A promise's outcome, read on GStreamer's thread and delivered on the UI thread.
struct PromiseContext {
    std::weak_ptr<PendingReply> reply;
    const char *field = nullptr;  // "offer", "answer", "stats", or none
};

QVariant plainValue(const GValue *value)
{
    const GType type = G_VALUE_TYPE(value);
    if (type == G_TYPE_INT)
        return g_value_get_int(value);
    if (type == G_TYPE_UINT)
        return g_value_get_uint(value);
    if (type == G_TYPE_INT64)
        return qint64(g_value_get_int64(value));
    if (type == G_TYPE_UINT64)
        return quint64(g_value_get_uint64(value));
    if (type == G_TYPE_DOUBLE)
        return g_value_get_double(value);
    if (type == G_TYPE_BOOLEAN)
        return bool(g_value_get_boolean(value));
    if (type == G_TYPE_STRING)
        return QString::fromUtf8(g_value_get_string(value));
    if (G_TYPE_IS_ENUM(type)) {
        GEnumClass *enums = G_ENUM_CLASS(g_type_class_ref(type));
        const GEnumValue *entry = g_enum_get_value(enums, g_value_get_enum(value));
        QVariant nick = entry ? QVariant(QString::fromUtf8(entry->value_nick)) : QVariant();
        g_type_class_unref(enums);
        return nick;
    }
    return {};
}

// get-stats answers with one structure per report, under the report's id.
QVariantList statsReports(const GstStructure *reply)
{
    QVariantList reports;
    const int count = gst_structure_n_fields(reply);
    for (int i = 0; i < count; ++i) {
        const char *name = gst_structure_nth_field_name(reply, guint(i));
        const GValue *value = gst_structure_get_value(reply, name);
        if (!value || G_VALUE_TYPE(value) != GST_TYPE_STRUCTURE)
            continue;
        const GstStructure *report = gst_value_get_structure(value);
        QVariantMap fields;
        const int fieldCount = gst_structure_n_fields(report);
        for (int f = 0; f < fieldCount; ++f) {
            const char *field = gst_structure_nth_field_name(report, guint(f));
            const QVariant plain = plainValue(gst_structure_get_value(report, field));
            if (plain.isValid())
                fields.insert(QString::fromUtf8(field), plain);
        }
        reports.append(QVariantMap{{QStringLiteral("id"), QString::fromUtf8(name)},
                                   {QStringLiteral("type"), fields.value(QStringLiteral("type"))},
                                   {QStringLiteral("fields"), fields}});
    }
    return reports;
}

void onPromiseReplied(GstPromise *promise, gpointer data)
{
    auto *context = static_cast<PromiseContext *>(data);
    QVariantMap value;
    QString error;
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
        error = QStringLiteral("webrtcbin did not answer");
    } else if (const GstStructure *reply = gst_promise_get_reply(promise)) {
        GError *gerror = nullptr;
        if (gst_structure_has_field(reply, "error")) {
            gst_structure_get(reply, "error", G_TYPE_ERROR, &gerror, nullptr);
            error = gerror ? QString::fromUtf8(gerror->message) : QStringLiteral("webrtcbin failed");
            g_clear_error(&gerror);
        } else if (context->field && std::strcmp(context->field, "stats") == 0) {
            value.insert(QStringLiteral("reports"), statsReports(reply));
        } else if (context->field) {
            GstWebRTCSessionDescription *description = nullptr;
            gst_structure_get(reply, context->field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
            if (description) {
                gchar *text = gst_sdp_message_as_text(description->sdp);
                value.insert(QStringLiteral("sdp"), QString::fromUtf8(text));
                g_free(text);
                gst_webrtc_session_description_free(description);
            } else {
                error = QStringLiteral("webrtcbin gave no description");
            }
        }
    } else if (context->field) {
        error = QStringLiteral("webrtcbin gave no description");
    }
    postToUi([reply = context->reply, value, error] {
        if (auto pending = reply.lock()) {
            if (error.isEmpty())
                pending->complete(value);
            else
                pending->fail(error);
        }
    });
}

GstPromise *promiseFor(const std::shared_ptr<PendingReply> &reply, const char *field = nullptr)
{
    return gst_promise_new_with_change_func(onPromiseReplied, new PromiseContext{reply, field},
                                            [](gpointer data) { delete static_cast<PromiseContext *>(data); });
}

QCoro::Task<QVariantMap> awaitReply(std::shared_ptr<PendingReply> reply, QString what)
{
    const bool answered = co_await reply->wait(std::chrono::milliseconds(10000));
    if (!answered)
        fail(QStringLiteral("%1: webrtcbin did not answer in time").arg(what));
    if (reply->failed())
        fail(QStringLiteral("%1: %2").arg(what, reply->error()));
    co_return reply->value();
}

bool onlyLoopbackUp()
{
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const auto flags = interface.flags();
        if ((flags & QNetworkInterface::IsUp) && (flags & QNetworkInterface::IsRunning)
            && !(flags & QNetworkInterface::IsLoopBack) && !interface.addressEntries().isEmpty())
            return false;
    }
    return true;
}

QString urlOf(const QVariant &urls)
{
    return urls.typeId() == QMetaType::QString ? urls.toString() : QString();
}

// "turn:host:port?transport=udp" with its credentials → "turn://user:pass@host:port?transport=udp".
QString turnServerUri(const QString &url, const QString &user, const QString &credential)
{
    const bool secure = url.startsWith(QLatin1String("turns:"));
    QString rest = url.mid(secure ? 6 : 5);
    while (rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    return QStringLiteral("%1://%2:%3@%4")
        .arg(secure ? QStringLiteral("turns") : QStringLiteral("turn"),
             QString::fromLatin1(QUrl::toPercentEncoding(user)),
             QString::fromLatin1(QUrl::toPercentEncoding(credential)), rest);
}

class GstPeerConnection final : public PeerConnection, public std::enable_shared_from_this<GstPeerConnection> {
public:
    GstPeerConnection(const QVariantMap &configuration, const GstBackendOptions &options)
        : m_options(options)
    {
        m_pipeline = gst_pipeline_new(nullptr);
        countLivePipeline();
        watchBus(m_pipeline);
        m_webrtc = gst_element_factory_make("webrtcbin", nullptr);
        if (!m_webrtc)
            return;
        gst_bin_add(GST_BIN(m_pipeline), m_webrtc);
        gst_util_set_object_arg(G_OBJECT(m_webrtc), "bundle-policy", "max-bundle");
        if (options.iceTransportPolicy == QLatin1String("relay"))
            gst_util_set_object_arg(G_OBJECT(m_webrtc), "ice-transport-policy", "relay");
        applyIceServers(configuration.value(QStringLiteral("iceServers")).toList());
        if (options.addLoopbackAddress || onlyLoopbackUp()) {
            GObject *agent = nullptr;
            g_object_get(m_webrtc, "ice-agent", &agent, nullptr);
            if (agent) {
                gboolean added = FALSE;
                g_signal_emit_by_name(agent, "add-local-ip-address", "127.0.0.1", &added);
                g_object_unref(agent);
            }
        }
    }

    // Connects the callbacks once the connection is owned by a shared_ptr.
    void start()
    {
        auto *link = new PeerLink{weak_from_this(), m_options.silentPlayback};
        g_object_set_data_full(G_OBJECT(m_pipeline), "quelto-peer-link", link,
                               [](gpointer data) { delete static_cast<PeerLink *>(data); });
        g_signal_connect(m_webrtc, "on-ice-candidate", G_CALLBACK(onIceCandidate), link);
        g_signal_connect(m_webrtc, "notify::connection-state", G_CALLBACK(onConnectionState), link);
        g_signal_connect(m_webrtc, "pad-added", G_CALLBACK(onWebRtcPad), link);
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    }

    ~GstPeerConnection() override { release({}); }

    QCoro::Task<SessionDescription> createOffer() override
    {
        // Named locals around each co_await: g++ 12 mishandles one inside an initializer list.
        const QString sdp = co_await describe("create-offer", "offer");
        co_return SessionDescription{QStringLiteral("offer"), sdp};
    }
    QCoro::Task<SessionDescription> createAnswer() override
    {
        addReceivers();
        const QString sdp = co_await describe("create-answer", "answer");
        co_return SessionDescription{QStringLiteral("answer"), sdp};
    }
    QCoro::Task<void> setLocalDescription(SessionDescription description) override
    {
        co_await applyDescription("set-local-description", description, m_localSdp);
    }
    QCoro::Task<void> setRemoteDescription(SessionDescription description) override
    {
        co_await applyDescription("set-remote-description", description, m_remoteSdp);
    }

    QCoro::Task<void> addTrack(TrackPtr track, StreamPtr stream) override
    {
        auto *capture = dynamic_cast<GstTrack *>(track.get());
        if (!capture || capture->isRemote() || !capture->capture())
            fail(QStringLiteral("Эту дорожку нельзя отправить"));
        if (capture->capture()->stopped())
            fail(QStringLiteral("Захват уже остановлен"));
        if (!m_pipeline || m_closed)
            fail(QStringLiteral("Соединение уже закрыто"));
        const bool video = capture->kind() == QLatin1String("video");
        // The capture's raw media enters through an appsrc that stamps it in this pipeline's time
        // and drops its oldest buffer when the encoder falls behind.
        const QString entry = QStringLiteral("appsrc name=in is-live=true format=time do-timestamp=true block=false"
                                             " max-bytes=0 max-buffers=4 leaky-type=downstream");
        const QString description =
            video ? entry + (m_options.videoFilter.isEmpty() ? QString() : QStringLiteral(" ! ") + m_options.videoFilter)
                        + QStringLiteral(" ! queue ! vp8enc deadline=1 ! rtpvp8pay pt=96"
                                         " ! application/x-rtp,media=video,encoding-name=VP8,payload=96"
                                         " ! queue name=out")
                  : entry
                        + QStringLiteral(" ! audioconvert ! opusenc ! rtpopuspay pt=111"
                                         " ! application/x-rtp,media=audio,encoding-name=OPUS,payload=111"
                                         " ! queue name=out");
        GError *error = nullptr;
        GstElement *bin = gst_parse_bin_from_description(description.toUtf8().constData(), FALSE, &error);
        if (!bin) {
            const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("ошибка");
            g_clear_error(&error);
            fail(QStringLiteral("Дорожка не собирается: %1").arg(text));
        }
        g_clear_error(&error);
        GstElement *out = gst_bin_get_by_name(GST_BIN(bin), "out");
        GstPad *outPad = gst_element_get_static_pad(out, "src");
        gst_element_add_pad(bin, gst_ghost_pad_new("src", outPad));
        gst_object_unref(outPad);
        gst_object_unref(out);
        gst_bin_add(GST_BIN(m_pipeline), bin);
        GstPad *sink = gst_element_request_pad_simple(m_webrtc, "sink_%u");
        // The stream's id goes out as the "a=msid" of this track's media section.
        if (stream && g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "msid"))
            g_object_set(sink, "msid", stream->id().toUtf8().constData(), nullptr);
        GstPad *src = gst_element_get_static_pad(bin, "src");
        const GstPadLinkReturn linked = gst_pad_link(src, sink);
        gst_object_unref(src);
        gst_object_unref(sink);
        if (linked != GST_PAD_LINK_OK)
            fail(QStringLiteral("Дорожка не подключается к webrtcbin"));
        gst_element_sync_state_with_parent(bin);
        GstElement *appsrc = gst_bin_get_by_name(GST_BIN(bin), "in");
        capture->capture()->addOutlet(appsrc);
        m_outlets.append({capture->capture(), appsrc});
        if (!video)
            m_sentAudio.append(capture->capture()->meter());
        co_return;
    }

    QCoro::Task<void> addCandidate(IceCandidate candidate) override
    {
        if (!m_webrtc || m_closed)
            co_return;
        std::optional<int> index = candidate.sdpMLineIndex;
        if ((!index || *index < 0) && candidate.sdpMid)
            index = sdp::mediaOfMid(m_remoteSdp, *candidate.sdpMid);
        if (!index || *index < 0)
            fail(QStringLiteral("The candidate names no media section"));
        g_signal_emit_by_name(m_webrtc, "add-ice-candidate", guint(*index),
                              candidate.candidate.toUtf8().constData());
        co_return;
    }

    QCoro::Task<QList<StatsReport>> getStats() override
    {
        if (!m_webrtc || m_closed)
            fail(QStringLiteral("Соединение уже закрыто"));
        auto reply = std::make_shared<PendingReply>();
        GstPromise *promise = promiseFor(reply, "stats");
        g_signal_emit_by_name(m_webrtc, "get-stats", nullptr, promise);
        gst_promise_unref(promise);
        const QString what = QStringLiteral("get-stats");
        const QVariantMap value = co_await awaitReply(reply, what);
        QList<RawStatsReport> raw;
        const QVariantList reports = value.value(QStringLiteral("reports")).toList();
        for (const QVariant &entry : reports) {
            const QVariantMap report = entry.toMap();
            raw.append({report.value(QStringLiteral("id")).toString(), report.value(QStringLiteral("type")).toString(),
                        report.value(QStringLiteral("fields")).toMap()});
        }
        // webrtcbin names every inbound stream of a bundle after one transceiver's kind; the far
        // end's description says which kind each source really is.
        for (RawStatsReport &report : raw) {
            const QVariant ssrc = report.fields.value(QStringLiteral("ssrc"));
            if (report.type == QLatin1String("inbound-rtp") && ssrc.canConvert<quint32>())
                if (const auto kind = sdp::kindOfSsrc(m_remoteSdp, ssrc.toUInt()))
                    report.fields.insert(QStringLiteral("kind"), *kind);
        }
        AudioLevels levels;
        for (const auto &meter : std::as_const(m_receivedAudio))
            levels.received = std::max(levels.received.value_or(0.0), meter->level());
        for (const auto &meter : std::as_const(m_sentAudio))
            levels.sent = std::max(levels.sent.value_or(0.0), meter->level());
        co_return mapStatsReports(raw, levels);
    }

    QCoro::Task<void> close() override
    {
        if (m_closed)
            co_return;
        auto finished = std::make_shared<PendingReply>();
        release([weak = std::weak_ptr<PendingReply>(finished)] {
            if (auto reply = weak.lock())
                reply->complete();
        });
        // Bounded: a stuck element is left to its thread.
        const std::chrono::milliseconds bound(3000);
        co_await finished->wait(bound);
    }
    QCoro::Task<void> dispose() override
    {
        release({});
        co_return;
    }

private:
    void release(std::function<void()> done)
    {
        m_closed = true;
        m_silenceTimer.reset();
        // The captures stop feeding this connection first, so its teardown never holds them up.
        for (const Outlet &outlet : std::exchange(m_outlets, {})) {
            if (auto capture = outlet.capture.lock())
                capture->removeOutlet(outlet.appsrc);
            gst_object_unref(outlet.appsrc);
        }
        GstElement *pipeline = std::exchange(m_pipeline, nullptr);
        // Callbacks still running on GStreamer's threads find the connection closed.
        m_webrtc = nullptr;
        if (pipeline)
            teardownPipeline(pipeline, std::move(done));
        else if (done)
            done();
    }

    void applyIceServers(const QVariantList &servers)
    {
        bool haveStun = false;
        for (const QVariant &entry : servers) {
            const QVariantMap server = entry.toMap();
            QStringList urls;
            const QVariant value = server.value(QStringLiteral("urls"), server.value(QStringLiteral("url")));
            if (value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList)
                urls = value.toStringList();
            else if (!urlOf(value).isEmpty())
                urls.append(urlOf(value));
            for (const QString &url : std::as_const(urls)) {
                if (url.startsWith(QLatin1String("stun:")) && !haveStun) {
                    QString rest = url.mid(5);
                    while (rest.startsWith(QLatin1Char('/')))
                        rest.remove(0, 1);
                    g_object_set(m_webrtc, "stun-server", ("stun://" + rest).toUtf8().constData(), nullptr);
                    haveStun = true;
                } else if (url.startsWith(QLatin1String("turn:")) || url.startsWith(QLatin1String("turns:"))) {
                    const QString uri = turnServerUri(url, server.value(QStringLiteral("username")).toString(),
                                                      server.value(QStringLiteral("credential")).toString());
                    gboolean added = FALSE;
                    g_signal_emit_by_name(m_webrtc, "add-turn-server", uri.toUtf8().constData(), &added);
                }
            }
        }
    }

    QCoro::Task<QString> describe(const char *action, const char *field)
    {
        if (!m_webrtc || m_closed)
            fail(QStringLiteral("Соединение уже закрыто"));
        auto reply = std::make_shared<PendingReply>();
        GstPromise *promise = promiseFor(reply, field);
        g_signal_emit_by_name(m_webrtc, action, nullptr, promise);
        gst_promise_unref(promise);
        const QString what = QString::fromLatin1(action);
        const QVariantMap value = co_await awaitReply(reply, what);
        co_return value.value(QStringLiteral("sdp")).toString();
    }

    // A media section of the offer that no transceiver of ours answers (we send nothing of that
    // kind, or nothing at all) gets a receive-only one, so the answer takes the far end's media.
    void addReceivers()
    {
        if (!m_webrtc || m_closed)
            return;
        GArray *transceivers = nullptr;
        g_signal_emit_by_name(m_webrtc, "get-transceivers", &transceivers);
        // The remote offer has placed every transceiver it could take (ours by kind).
        QSet<int> answered;
        for (guint i = 0; transceivers && i < transceivers->len; ++i) {
            GstWebRTCRTPTransceiver *transceiver = g_array_index(transceivers, GstWebRTCRTPTransceiver *, i);
            guint index = G_MAXUINT;
            g_object_get(transceiver, "mlineindex", &index, nullptr);
            if (index != G_MAXUINT)
                answered.insert(int(index));
        }
        if (transceivers)
            g_array_unref(transceivers);
        for (int index = 0;; ++index) {
            const std::optional<QString> kind = sdp::kindOfMedia(m_remoteSdp, index);
            if (!kind)
                break;
            if (answered.contains(index) || (*kind != QLatin1String("audio") && *kind != QLatin1String("video")))
                continue;
            GstCaps *caps = gst_caps_from_string(*kind == QLatin1String("audio")
                                                     ? "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000"
                                                     : "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000");
            GstWebRTCRTPTransceiver *added = nullptr;
            g_signal_emit_by_name(m_webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &added);
            gst_caps_unref(caps);
            if (added)
                gst_object_unref(added);
        }
    }

    // Applies a description and keeps its text in `kept`. The text is kept first: candidates for
    // it may be gathered before the promise is answered.
    QCoro::Task<void> applyDescription(const char *action, const SessionDescription &description, QString &kept)
    {
        QString previous = std::exchange(kept, description.sdp);
        try {
            co_await applyDescriptionNow(action, description);
        } catch (...) {
            kept = std::move(previous);
            throw;
        }
    }

    QCoro::Task<void> applyDescriptionNow(const char *action, const SessionDescription &description)
    {
        if (!m_webrtc || m_closed)
            fail(QStringLiteral("Соединение уже закрыто"));
        GstSDPMessage *message = nullptr;
        gst_sdp_message_new(&message);
        const QByteArray text = description.sdp.toUtf8();
        if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(text.constData()), guint(text.size()),
                                         message) != GST_SDP_OK) {
            gst_sdp_message_free(message);
            fail(QStringLiteral("Описание сеанса не читается"));
        }
        const GstWebRTCSDPType type = description.type == QLatin1String("answer") ? GST_WEBRTC_SDP_TYPE_ANSWER
                                                                                    : GST_WEBRTC_SDP_TYPE_OFFER;
        GstWebRTCSessionDescription *session = gst_webrtc_session_description_new(type, message);
        auto reply = std::make_shared<PendingReply>();
        GstPromise *promise = promiseFor(reply);
        g_signal_emit_by_name(m_webrtc, action, session, promise);
        gst_promise_unref(promise);
        gst_webrtc_session_description_free(session);
        const QString what = QString::fromLatin1(action);
        co_await awaitReply(reply, what);
    }

    // A peer that vanished without ICE noticing: some seconds without inbound packets count as
    // "disconnected", and packets arriving again as "connected".
    void watchSilence()
    {
        if (m_silenceTimer)
            return;
        m_silenceTimer = std::make_unique<QTimer>();
        m_silenceTimer->setInterval(1000);
        QObject::connect(m_silenceTimer.get(), &QTimer::timeout, [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->sampleSilence();
        });
        m_lastInbound = std::chrono::steady_clock::now();
        m_silenceTimer->start();
    }

    void sampleSilence()
    {
        if (m_closed || m_sampling)
            return;
        m_sampling = true;
        [](std::shared_ptr<GstPeerConnection> self) -> QCoro::Task<void> {
            qint64 received = 0;
            try {
                const QList<StatsReport> reports = co_await self->getStats();
                for (const StatsReport &report : reports)
                    if (report.type == QLatin1String("inbound-rtp"))
                        received += report.values.value(QStringLiteral("packetsReceived")).toLongLong();
            } catch (...) {
                self->m_sampling = false;
                co_return;
            }
            self->m_sampling = false;
            if (self->m_closed)
                co_return;
            const auto now = std::chrono::steady_clock::now();
            if (received > self->m_inboundPackets) {
                self->m_inboundPackets = received;
                self->m_lastInbound = now;
                if (self->m_silent) {
                    self->m_silent = false;
                    self->emitState(self->m_iceState);
                }
            } else if (!self->m_silent && self->m_iceState == PeerConnectionState::connected
                       && now - self->m_lastInbound >= std::chrono::milliseconds(self->m_options.silenceLimitMs)) {
                self->m_silent = true;
                self->emitState(PeerConnectionState::disconnected);
            }
        }(shared_from_this());
    }

    void iceStateChanged(PeerConnectionState state)
    {
        m_iceState = state;
        if (state == PeerConnectionState::connected) {
            watchSilence();
            m_lastInbound = std::chrono::steady_clock::now();
        }
        if (!(m_silent && state == PeerConnectionState::connected))
            emitState(state);
    }

    void emitState(PeerConnectionState state)
    {
        if (m_lastState == state)
            return;
        m_lastState = state;
        if (handlers().onConnectionState)
            handlers().onConnectionState(state);
    }

    // GStreamer's threads -------------------------------------------------------------------

    static void onIceCandidate(GstElement *, guint mline, gchar *candidate, gpointer data)
    {
        auto peer = static_cast<PeerLink *>(data)->peer;
        postToUi([peer, mline, text = QString::fromUtf8(candidate)] {
            auto self = peer.lock();
            if (!self || self->m_closed || !self->handlers().onIceCandidate)
                return;
            self->handlers().onIceCandidate(IceCandidate{text, sdp::midOfMedia(self->m_localSdp, int(mline)),
                                                         int(mline)});
        });
    }

    static void onConnectionState(GstElement *webrtc, GParamSpec *, gpointer data)
    {
        GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
        g_object_get(webrtc, "connection-state", &state, nullptr);
        auto peer = static_cast<PeerLink *>(data)->peer;
        postToUi([peer, state] {
            auto self = peer.lock();
            if (!self || self->m_closed)
                return;
            // Both lists run new, connecting, connected, disconnected, failed, closed.
            self->iceStateChanged(static_cast<PeerConnectionState>(int(state)));
        });
    }

    struct DecodeContext {
        PeerLink *link;
        int mline;
    };

    static void onWebRtcPad(GstElement *webrtc, GstPad *pad, gpointer data)
    {
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
            return;
        int mline = -1;
        GstWebRTCRTPTransceiver *transceiver = nullptr;
        g_object_get(pad, "transceiver", &transceiver, nullptr);
        if (transceiver) {
            guint index = 0;
            g_object_get(transceiver, "mlineindex", &index, nullptr);
            mline = int(index);
            gst_object_unref(transceiver);
        }
        GstElement *decode = gst_element_factory_make("decodebin", nullptr);
        if (!decode)
            return;
        g_signal_connect_data(decode, "pad-added", G_CALLBACK(onDecodedPad),
                              new DecodeContext{static_cast<PeerLink *>(data), mline},
                              [](gpointer context, GClosure *) { delete static_cast<DecodeContext *>(context); },
                              GConnectFlags(0));
        GstElement *pipeline = GST_ELEMENT(gst_element_get_parent(webrtc));
        gst_bin_add(GST_BIN(pipeline), decode);
        gst_element_sync_state_with_parent(decode);
        GstPad *sink = gst_element_get_static_pad(decode, "sink");
        gst_pad_link(pad, sink);
        gst_object_unref(sink);
        gst_object_unref(pipeline);
    }

    static void onDecodedPad(GstElement *decode, GstPad *pad, gpointer data)
    {
        const auto *context = static_cast<DecodeContext *>(data);
        GstCaps *caps = gst_pad_get_current_caps(pad);
        if (!caps)
            caps = gst_pad_query_caps(pad, nullptr);
        const QString name = QString::fromUtf8(gst_structure_get_name(gst_caps_get_structure(caps, 0)));
        gst_caps_unref(caps);
        const bool video = name.startsWith(QLatin1String("video/"));
        if (!video && !name.startsWith(QLatin1String("audio/")))
            return;
        // Received sound is measured, then played through the echo probe when it is free (one
        // far end at a time is cancelled; a group's other voices play beside it).
        const char *description =
            video ? "videoconvert ! video/x-raw,format=RGBx ! appsink name=frames sync=false max-buffers=1 drop=true"
                  : "audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=48000 ! level name=level";
        GstElement *sinkBin = gst_parse_bin_from_description(description, TRUE, nullptr);
        if (!sinkBin)
            return;
        auto slot = std::make_shared<FrameSlot>();
        if (GstElement *frames = gst_bin_get_by_name(GST_BIN(sinkBin), "frames")) {
            attachFrameSlot(frames, slot);
            gst_object_unref(frames);
        }
        std::shared_ptr<LevelMeter> meter;
        if (GstElement *level = gst_bin_get_by_name(GST_BIN(sinkBin), "level")) {
            meter = std::make_shared<LevelMeter>();
            attachLevelMeter(level, meter);
            gst_object_unref(level);
        }
        GstElement *pipeline = GST_ELEMENT(gst_element_get_parent(decode));
        gst_bin_add(GST_BIN(pipeline), sinkBin);
        GstElement *tail = sinkBin;
        if (!video) {
            GstElement *speaker = context->link->silentPlayback
                                      ? gst_element_factory_make("fakesink", nullptr)
                                      : gst_element_factory_make("autoaudiosink", nullptr);
            if (speaker)
                g_object_set(speaker, "sync", gboolean(!context->link->silentPlayback), nullptr);
            if (GstElement *probe = context->link->silentPlayback ? nullptr : takeFreeEchoProbe()) {
                if (gst_bin_add(GST_BIN(pipeline), probe)) {
                    if (gst_element_link(tail, probe)) {
                        gst_element_sync_state_with_parent(probe);
                        tail = probe;
                    } else {
                        gst_bin_remove(GST_BIN(pipeline), probe);
                    }
                }
                gst_object_unref(probe);
            }
            if (speaker) {
                gst_bin_add(GST_BIN(pipeline), speaker);
                gst_element_link(tail, speaker);
                gst_element_sync_state_with_parent(speaker);
            }
        }
        gst_element_sync_state_with_parent(sinkBin);
        GstPad *sink = gst_element_get_static_pad(sinkBin, "sink");
        gst_pad_link(pad, sink);
        gst_object_unref(sink);
        gst_object_unref(pipeline);
        postToUi([peer = context->link->peer, meter] {
            if (auto self = peer.lock(); self && !self->m_closed && meter)
                self->m_receivedAudio.append(meter);
        });
        postToUi([peer = context->link->peer, mline = context->mline, video, slot] {
            if (auto self = peer.lock(); self && !self->m_closed)
                self->remoteTrackArrived(mline, video ? QStringLiteral("video") : QStringLiteral("audio"), slot);
        });
    }

    // UI thread: a decoded remote track, announced with its stream from the remote "a=msid".
    void remoteTrackArrived(int mline, const QString &kind, const std::shared_ptr<FrameSlot> &slot)
    {
        const auto msid = sdp::msidOfMedia(m_remoteSdp, mline);
        const QString trackId = msid && !msid->track.isEmpty() ? msid->track
                                                                : QStringLiteral("remote-%1-%2").arg(kind).arg(mline);
        auto track = std::make_shared<GstTrack>(trackId, kind, slot);
        m_remoteTracks.append(track);
        TrackEvent event{track, {}};
        if (msid) {
            StreamPtr &stream = m_remoteStreams[msid->stream];
            const bool fresh = !stream;
            if (fresh)
                stream = std::make_shared<GstStream>(msid->stream);
            static_cast<GstStream *>(stream.get())->append(track);
            event.streams.append(stream);
            if (fresh && handlers().onAddStream)
                handlers().onAddStream(stream);
        }
        if (handlers().onTrack)
            handlers().onTrack(event);
    }

    GstBackendOptions m_options;
    GstElement *m_pipeline = nullptr;
    GstElement *m_webrtc = nullptr;  // owned by the pipeline
    bool m_closed = false;
    QString m_localSdp;
    QString m_remoteSdp;
    std::optional<PeerConnectionState> m_lastState;
    PeerConnectionState m_iceState = PeerConnectionState::newState;
    std::unique_ptr<QTimer> m_silenceTimer;
    std::chrono::steady_clock::time_point m_lastInbound;
    qint64 m_inboundPackets = 0;
    bool m_silent = false;
    bool m_sampling = false;
    QList<std::shared_ptr<GstTrack>> m_remoteTracks;
    QHash<QString, StreamPtr> m_remoteStreams;
    struct Outlet {
        std::weak_ptr<CapturePipeline> capture;
        GstElement *appsrc;  // a reference of ours
    };
    QList<Outlet> m_outlets;
    QList<std::shared_ptr<LevelMeter>> m_sentAudio;
    QList<std::shared_ptr<LevelMeter>> m_receivedAudio;

public:
    bool valid() const { return m_webrtc != nullptr; }
};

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

class GstWebRtcBackend final : public WebRtcBackend {
public:
    explicit GstWebRtcBackend(GstBackendOptions options) : m_options(std::move(options)) {}

    QCoro::Task<StreamPtr> getUserMedia(QVariantMap constraints) override
    {
        QString error;
        if (!ensureGst(&error))
            fail(error);
        const QVariant videoConstraint = constraints.value(QStringLiteral("video"));
        const bool wantVideo = videoConstraint.typeId() == QMetaType::QVariantMap
                               || (videoConstraint.typeId() == QMetaType::Bool && videoConstraint.toBool());
        const bool wantAudio = constraints.contains(QStringLiteral("audio"))
                               && !(constraints.value(QStringLiteral("audio")).typeId() == QMetaType::Bool
                                    && !constraints.value(QStringLiteral("audio")).toBool());
        const QString environment = qEnvironmentVariable("QUELTO_MEDIA_SOURCE");
        const bool forced = m_options.forceTestSources || environment == QLatin1String("test");
        const bool namedCamera = !m_options.cameraDevice.isEmpty();
        const SourceChoice choice = chooseSources(
            m_options.forceTestSources, environment, !forced && wantAudio && deviceOfClassPresent("Audio/Source"),
            namedCamera || (!forced && wantVideo && deviceOfClassPresent("Video/Source")));
        CaptureSettings audio = captureSettingsFor(constraints.value(QStringLiteral("audio")), false);
        audio.virtualSource = choice.virtualAudio;
        CaptureSettings camera = captureSettingsFor(videoConstraint, true);
        camera.virtualSource = choice.virtualVideo && !namedCamera;
        camera.device = m_options.cameraDevice;
        camera.label = m_options.userName.isEmpty() ? QStringLiteral("virtual camera")
                                                    : QStringLiteral("%1 · virtual camera").arg(m_options.userName);
        // Within the largest picture this machine is asked to encode, keeping the asked-for shape.
        if (camera.width > m_options.maxVideoWidth || camera.height > m_options.maxVideoHeight) {
            const double scale = std::min(double(m_options.maxVideoWidth) / camera.width,
                                          double(m_options.maxVideoHeight) / camera.height);
            camera.width = std::max(2, int(camera.width * scale) & ~1);
            camera.height = std::max(2, int(camera.height * scale) & ~1);
        }
        QStringList needed;
        if (wantAudio)
            needed << captureElements(audio) << QStringLiteral("appsrc") << QStringLiteral("opusenc")
                   << QStringLiteral("rtpopuspay");
        if (wantVideo)
            needed << captureElements(camera) << QStringLiteral("appsrc") << QStringLiteral("vp8enc")
                   << QStringLiteral("rtpvp8pay");
        requireElements(needed);
        auto stream = std::make_shared<GstStream>(QUuid::createUuid().toString(QUuid::WithoutBraces));
        if (wantAudio) {
            auto track = std::make_shared<GstTrack>(QStringLiteral("audio"));
            track->setCapture(CapturePipeline::start(audio, nullptr));
            stream->append(track);
        }
        if (wantVideo) {
            auto track = std::make_shared<GstTrack>(QStringLiteral("video"));
            // A camera that cannot start releases the microphone captured beside it.
            track->setCapture(CapturePipeline::start(camera, track->slot()));
            stream->append(track);
        }
        co_return stream;
    }

    QCoro::Task<PeerConnectionPtr> createPeerConnection(QVariantMap configuration) override
    {
        QString error;
        if (!ensureGst(&error))
            fail(error);
        requireElements({QStringLiteral("webrtcbin"), QStringLiteral("decodebin"), QStringLiteral("videoconvert"),
                         QStringLiteral("audioconvert"), QStringLiteral("audioresample"), QStringLiteral("level"),
                         QStringLiteral("nicesrc"), QStringLiteral("dtlssrtpenc")});
        auto peer = std::make_shared<GstPeerConnection>(configuration, m_options);
        if (!peer->valid())
            fail(QStringLiteral("Не найден элемент GStreamer «webrtcbin»"));
        peer->start();
        co_return peer;
    }

    QCoro::Task<StreamPtr> createLocalMediaStream(QString id) override
    {
        co_return std::make_shared<GstStream>(std::move(id));
    }

    std::unique_ptr<VideoRenderer> createRenderer() override { return std::make_unique<FrameRenderer>(); }
    void setUserName(const QString &name) override { m_options.userName = name; }

private:
    GstBackendOptions m_options;
};

}  // namespace

WebRtcBackend &WebRtcBackend::standard()
{
    static const std::unique_ptr<WebRtcBackend> backend = createGstWebRtcBackend();
    return *backend;
}

std::unique_ptr<WebRtcBackend> createGstWebRtcBackend(GstBackendOptions options)
{
    return std::make_unique<GstWebRtcBackend>(std::move(options));
}

}  // namespace quelto::webrtc
