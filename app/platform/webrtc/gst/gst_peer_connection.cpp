// A connection's pipeline: webrtcbin with its ICE servers, the tracks it sends, the media it
// receives and decodes, and its teardown.
#include "platform/webrtc/gst/gst_peer_connection.h"

#include "base/debug_log.h"
#include "base/errors.h"
#include "platform/webrtc/gst/gst_runtime.h"
#include "platform/webrtc/gst/gst_tracks.h"
#include "platform/webrtc/gst/sdp_message.h"
#include "platform/webrtc/gst/sdp_text.h"

#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

#include <gst/webrtc/webrtc.h>

#include <cstring>
#include <stdexcept>

namespace quelto::webrtc {

void fail(const QString &text)
{
    throw QueltoError(text);
}

namespace {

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

// The call asks the ICE servers it is given and the peer for its ways through; it looks for nothing
// on the local network. libnice asks UPnP routers for a port mapping (SSDP searches to
// 239.255.255.250) unless told not to.
void turnOffDiscovery(GstElement *webrtc)
{
    GObject *ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (!ice)
        return;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
        GObject *agent = nullptr;
        g_object_get(ice, "agent", &agent, nullptr);
        if (agent) {
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp"))
                g_object_set(agent, "upnp", FALSE, nullptr);
            g_object_unref(agent);
        }
    }
    g_object_unref(ice);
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

}  // namespace

GstPeerConnection::GstPeerConnection(const QVariantMap &configuration, const GstBackendOptions &options)
    : m_options(options), m_liveness(std::chrono::milliseconds(options.silenceLimitMs))
{
    m_pipeline = gst_pipeline_new(nullptr);
    countLivePipeline(m_pipeline);
    m_bus = watchBus(m_pipeline);
    m_webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!m_webrtc)
        return;
    countUntilFinalised(G_OBJECT(m_webrtc), liveWebRtcElements());
    gst_bin_add(GST_BIN(m_pipeline), m_webrtc);
    gst_util_set_object_arg(G_OBJECT(m_webrtc), "bundle-policy", "max-bundle");
    turnOffDiscovery(m_webrtc);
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

void GstPeerConnection::start()
{
    auto *link = new PeerLink{weak_from_this(), m_options.silentPlayback, m_options.receivedVideoFilter};
    link->inboundCut = m_options.inboundCut;
    m_reports = link->reports;
    m_transportPackets = link->transportPackets;
    // The transport's elements are made inside webrtcbin as descriptions are applied.
    g_signal_connect(m_pipeline, "deep-element-added", G_CALLBACK(onDeepElementAdded), link);
    if (GstIterator *elements = gst_bin_iterate_recurse(GST_BIN(m_webrtc))) {
        gst_iterator_foreach(elements, [](const GValue *value, gpointer data) {
            countTransportPackets(GST_ELEMENT(g_value_get_object(value)), static_cast<PeerLink *>(data));
        }, link);
        gst_iterator_free(elements);
    }
    if (GstElement *rtpbin = gst_bin_get_by_name(GST_BIN(m_webrtc), "rtpbin")) {
        g_signal_connect(rtpbin, "on-ssrc-active", G_CALLBACK(onSourceActive), link);
        gst_object_unref(rtpbin);
    }
    g_object_set_data_full(G_OBJECT(m_pipeline), "quelto-peer-link", link,
                           [](gpointer data) { delete static_cast<PeerLink *>(data); });
    g_signal_connect(m_webrtc, "on-ice-candidate", G_CALLBACK(onIceCandidate), link);
    g_signal_connect(m_webrtc, "notify::connection-state", G_CALLBACK(onConnectionState), link);
    g_signal_connect(m_webrtc, "notify::ice-connection-state", G_CALLBACK(onIceConnectionState), link);
    {
        std::lock_guard lock(m_bus->mutex);
        m_bus->onError = [peer = weak_from_this(), webrtc = m_webrtc](GstObject *source, const QString &message) {
            // The transport's own elements (ICE, DTLS, SRTP, RTP sessions) live inside webrtcbin:
            // an error there ends this connection. One in a branch of ours (a decoder, the
            // speaker) is logged and the rest of the call goes on.
            const bool transport = source == GST_OBJECT(webrtc) || gst_object_has_as_ancestor(source, GST_OBJECT(webrtc));
            gchar *path = gst_object_get_path_string(source);
            QString element = QString::fromUtf8(path ? path : "?");
            g_free(path);
            postToUi([peer, element, message, transport] {
                if (auto self = peer.lock())
                    self->pipelineFailed(element, message, transport);
            });
        };
    }
    g_signal_connect(m_webrtc, "pad-added", G_CALLBACK(onWebRtcPad), link);
    gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
}

GstPeerConnection::~GstPeerConnection()
{
    release({});
}

QCoro::Task<void> GstPeerConnection::addTrack(TrackPtr track, StreamPtr stream)
{
    auto *capture = dynamic_cast<GstTrack *>(track.get());
    if (!capture || capture->isRemote() || !capture->capture())
        fail(QStringLiteral("Эту дорожку нельзя отправить"));
    if (capture->capture()->stopped())
        fail(QStringLiteral("Захват уже остановлен"));
    if (!m_pipeline || m_closed)
        fail(QStringLiteral("Соединение уже закрыто"));
    // The track is linked to webrtcbin when the first description is made: an offer of ours sends
    // our own formats, an answer those the remote offer names (its payload types, its header
    // extension ids). webrtcbin keeps the first caps a sink pad saw, so a branch once linked
    // cannot take the offer's payload type any more.
    m_unlinked.append({track, stream});
    if (m_tracksLinked)
        linkTracks(m_remoteOffer ? &*m_remoteOffer : nullptr);
    co_return;
}

namespace {

using SendFormat = RtpFormat;

}  // namespace

QString rtpCaps(const RtpFormat &format, bool video, quint32 ssrc)
{
    QString caps = QStringLiteral("application/x-rtp,media=%1,encoding-name=%2,payload=%3,clock-rate=%4")
                       .arg(video ? QStringLiteral("video") : QStringLiteral("audio"), format.encoding)
                       .arg(format.payload)
                       .arg(video ? 90000 : 48000);
    // RFC 7587: Opus is always "opus/48000/2".
    if (!video)
        caps += QStringLiteral(",encoding-params=(string)2");
    const QStringList parameters = format.parameters.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &parameter : parameters) {
        const QString key = parameter.section(QLatin1Char('='), 0, 0).trimmed();
        const QString value = parameter.section(QLatin1Char('='), 1).trimmed();
        // Only plain tokens go into the caps text.
        static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._-]+$"));
        // Of H.264's parameters the packetisation mode and the profile and level the answer
        // takes: the payloader's own profile-level-id is replaced by it (encoderFor), so that
        // webrtcbin pairs the stream with that format of the offer and writes it into the fmtp.
        if (format.encoding == QLatin1String("H264") && key != QLatin1String("packetization-mode")
            && key != QLatin1String("profile-level-id"))
            continue;
        if (plain.match(key).hasMatch() && plain.match(value).hasMatch())
            caps += QStringLiteral(",%1=(string)%2").arg(key, value);
    }
    if (ssrc)
        caps += QStringLiteral(",ssrc=(uint)%1").arg(ssrc);
    return caps;
}

namespace {

// The encoder and payloader of a format, ending in the payloader named "pay".
QString encoderFor(const SendFormat &format, const QString &payload)
{
    // Realtime, at a fixed fast speed, on one thread: more threads only spin for a picture this
    // small.
    if (format.encoding == QLatin1String("VP8"))
        return QStringLiteral("vp8enc deadline=1 cpu-used=-8 threads=1 ! rtpvp8pay name=pay %1").arg(payload);
    if (format.encoding == QLatin1String("VP9"))
        return QStringLiteral("vp9enc deadline=1 cpu-used=8 threads=1 ! rtpvp9pay name=pay %1").arg(payload);
    if (format.encoding == QLatin1String("H264")) {
        // The encoder makes constrained baseline, a stream every baseline decoder takes too; the
        // payloader labels it with the level the encoder picked, and the label becomes the
        // format of the offer that was chosen (sdp::h264Fit), whose profile and level the
        // answer must repeat.
        static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{6}$"));
        const QString level = sdp::fmtpValue(format.parameters, QStringLiteral("profile-level-id"));
        const QString label = hex.match(level).hasMatch() ? level.toLower() : QStringLiteral("42e01f");
        // The caps also name the profile in words, as webrtcbin reads it from the offer.
        const QString profile = sdp::h264Fit(QStringLiteral("packetization-mode=1;profile-level-id=") + label) == 2
                                    ? QStringLiteral("constrained-baseline")
                                    : QStringLiteral("baseline");
        return QStringLiteral("openh264enc complexity=low usage-type=camera gop-size=60 bitrate=600000"
                              " ! video/x-h264,profile=constrained-baseline ! h264parse"
                              " ! rtph264pay name=pay config-interval=-1 aggregate-mode=zero-latency %1"
                              " ! capssetter join=true replace=false"
                              " caps=\"application/x-rtp,profile-level-id=(string)%2,profile=(string)%3\"")
            .arg(payload, label, profile);
    }
    return QStringLiteral("opusenc ! rtpopuspay name=pay %1").arg(payload);
}

bool canEncode(const QString &encoding)
{
    if (encoding == QLatin1String("VP8") || encoding == QLatin1String("OPUS"))
        return true;
    if (encoding == QLatin1String("VP9"))
        return elementsInstalled({QStringLiteral("vp9enc"), QStringLiteral("rtpvp9pay")});
    if (encoding == QLatin1String("H264"))
        return elementsInstalled({QStringLiteral("openh264enc"), QStringLiteral("h264parse"), QStringLiteral("rtph264pay"),
                                  QStringLiteral("capssetter")});
    return false;
}

}  // namespace

void GstPeerConnection::linkTracks(const QList<sdp::Section> *offer)
{
    m_tracksLinked = true;
    const QList<Unlinked> pending = std::exchange(m_unlinked, {});
    if (!m_pipeline || m_closed)
        return;
    // Our own offer: a stream without sound still receives the far end's sound, in a section
    // placed before the pictures' as a stream with sound would place its own, so the far end
    // pairs its tracks with them in order; a video call without a camera still receives pictures,
    // in a section after its sound. An answer takes the offer's sections as they come.
    bool anyAudio = false;
    for (const Unlinked &entry : pending)
        anyAudio = anyAudio || entry.track->kind() == QLatin1String("audio");
    if (!offer && !anyAudio && !pending.isEmpty() && pending.first().stream && pending.first().stream->audioTracks().isEmpty())
        addSoundReceiverWhenSilent();
    for (const Unlinked &entry : pending) {
        const bool video = entry.track->kind() == QLatin1String("video");
        SendFormat format;
        if (!offer) {
            format = video ? SendFormat{QStringLiteral("VP8"), 96, {}}
                           : SendFormat{QStringLiteral("OPUS"), 111, QStringLiteral("minptime=10;useinbandfec=1")};
        } else {
            // The first section of the track's kind that the offer does not reject and another of
            // our tracks does not take, in a format both ends know: the offer's payload type.
            for (qsizetype index = 0; index < offer->size() && format.payload < 0; ++index) {
                const sdp::Section &section = offer->at(index);
                if (section.kind != entry.track->kind() || section.rejected || m_sendingSections.contains(int(index)))
                    continue;
                const QStringList wanted = video ? QStringList{QStringLiteral("VP8"), QStringLiteral("VP9"), QStringLiteral("H264")}
                                                 : QStringList{QStringLiteral("OPUS")};
                for (const QString &encoding : wanted) {
                    const auto found = sdp::formatNamed(section, encoding);
                    if (!found || !canEncode(encoding))
                        continue;
                    format = SendFormat{encoding, found->payload, found->parameters};
                    m_sendingSections.insert(int(index));
                    break;
                }
            }
            if (format.payload < 0) {
                QUELTO_LOG(QStringLiteral("Call media: the offer takes no %1 we can send; it is received only")
                               .arg(entry.track->kind()));
                continue;
            }
        }
        try {
            linkTrack(entry, format.encoding, format.payload, format.parameters);
        } catch (const std::exception &error) {
            QUELTO_LOG(QStringLiteral("Call media: the %1 track could not be linked: %2")
                           .arg(entry.track->kind(), QString::fromUtf8(error.what())));
        }
    }
    if (!offer && !pending.isEmpty()) {
        const StreamPtr &stream = pending.first().stream;
        bool anyVideo = false;
        for (const Unlinked &entry : pending)
            anyVideo = anyVideo || entry.track->kind() == QLatin1String("video");
        if (!anyVideo && stream && stream->videoTracks().isEmpty() && !stream->missingReason(QStringLiteral("video")).isEmpty())
            addPictureReceiverWhenBlind();
    }
}

void GstPeerConnection::linkTrack(const Unlinked &entry, const QString &encoding, int payload, const QString &parameters)
{
    auto *capture = static_cast<GstTrack *>(entry.track.get());
    if (!capture->capture() || capture->capture()->stopped())
        fail(QStringLiteral("Захват уже остановлен"));
    const bool video = capture->kind() == QLatin1String("video");
    const SendFormat format{encoding, payload, parameters};
    const quint32 ssrc = QRandomGenerator::global()->generate() | 1u;
    const QString caps = rtpCaps(format, video, ssrc);
    const QString payloader = QStringLiteral("pt=%1 ssrc=%2").arg(payload).arg(ssrc);
    // The capture's raw media enters through an appsrc that stamps it in this pipeline's time
    // and drops its oldest buffer when the encoder falls behind.
    const QString entryText = QStringLiteral("appsrc name=in is-live=true format=time do-timestamp=true block=false"
                                             " max-bytes=0 max-buffers=4 leaky-type=downstream");
    // The caps after the payloader are the whole format (channels, fmtp, ssrc):
    // webrtcbin describes the section from them before the encoder's first buffer has come.
    const QString description =
        video ? entryText + (m_options.videoFilter.isEmpty() ? QString() : QStringLiteral(" ! ") + m_options.videoFilter)
                    // Two raw pictures at most wait for the encoder; when it falls behind the
                    // older is dropped rather than a second of them held.
                    + QStringLiteral(" ! queue max-size-buffers=2 max-size-bytes=0 max-size-time=0 leaky=downstream ! ")
                    + encoderFor(format, payloader) + QStringLiteral(" ! capsfilter caps=\"%1\" ! queue name=out").arg(caps)
              : entryText + QStringLiteral(" ! audioconvert ! ") + encoderFor(format, payloader)
                    + QStringLiteral(" ! capsfilter caps=\"%1\" ! queue name=out").arg(caps);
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
    // Asked for with the track's caps, the pad's transceiver knows its kind from the start: the
    // answer to an offer pairs each section with a transceiver of its kind, never one of another.
    // Without the ssrc: the pad's caps become the transceiver's preferences, which also shape
    // what it receives, and a source of ours there would not be the far end's.
    GstCaps *kind = gst_caps_from_string(rtpCaps(format, video).toUtf8().constData());
    GstPadTemplate *templ = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(m_webrtc), "sink_%u");
    GstPad *sink = kind ? gst_element_request_pad(m_webrtc, templ, nullptr, kind) : nullptr;
    if (kind)
        gst_caps_unref(kind);
    if (!sink)
        fail(QStringLiteral("Дорожка не подключается к webrtcbin"));
    // The stream's id goes out as the "a=msid" of this track's media section.
    if (entry.stream && g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "msid"))
        g_object_set(sink, "msid", entry.stream->id().toUtf8().constData(), nullptr);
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
    m_sentKinds.append(capture->kind());
    if (!video)
        m_sentAudio.append(capture->capture()->meter());
    QUELTO_LOG(QStringLiteral("Call media: sending %1 as %2/%3")
                   .arg(capture->kind(), format.encoding)
                   .arg(payload));
}

QCoro::Task<void> GstPeerConnection::close()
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

QCoro::Task<void> GstPeerConnection::dispose()
{
    release({});
    co_return;
}

void GstPeerConnection::release(std::function<void()> done)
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

void GstPeerConnection::applyIceServers(const QVariantList &servers)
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

void GstPeerConnection::onDeepElementAdded(GstBin *, GstBin *, GstElement *element, gpointer data)
{
    countTransportPackets(element, static_cast<PeerLink *>(data));
}

void GstPeerConnection::countTransportPackets(GstElement *element, PeerLink *link)
{
    GstElementFactory *factory = gst_element_get_factory(element);
    if (!factory || std::strcmp(GST_OBJECT_NAME(factory), "nicesrc") != 0)
        return;
    GstPad *pad = gst_element_get_static_pad(element, "src");
    if (!pad)
        return;
    struct Count {
        std::shared_ptr<std::atomic<quint64>> packets;
        std::shared_ptr<std::atomic<bool>> cut;
    };
    gst_pad_add_probe(
        pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        [](GstPad *, GstPadProbeInfo *info, gpointer data) {
            const auto *count = static_cast<Count *>(data);
            if (count->cut && count->cut->load())
                return GST_PAD_PROBE_DROP;
            const quint64 packets = (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST)
                                        ? gst_buffer_list_length(GST_PAD_PROBE_INFO_BUFFER_LIST(info))
                                        : 1;
            count->packets->fetch_add(packets);
            return GST_PAD_PROBE_OK;
        },
        new Count{link->transportPackets, link->inboundCut}, [](gpointer data) { delete static_cast<Count *>(data); });
    gst_object_unref(pad);
}

void GstPeerConnection::onSourceActive(GstElement *, guint, guint, gpointer data)
{
    static_cast<PeerLink *>(data)->reports->fetch_add(1);
}

void GstPeerConnection::onWebRtcPad(GstElement *webrtc, GstPad *pad, gpointer data)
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
    // Each received stream comes out on a pad of its own whose caps name its source and its
    // kind: the statistics, which name every stream of a bundle after one kind, are told apart
    // by it.
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    if (caps && gst_caps_get_size(caps) > 0) {
        const GstStructure *s = gst_caps_get_structure(caps, 0);
        guint ssrc = 0;
        const char *media = gst_structure_get_string(s, "media");
        if (media && gst_structure_get_uint(s, "ssrc", &ssrc)) {
            postToUi([peer = static_cast<PeerLink *>(data)->peer, ssrc, kind = QString::fromUtf8(media)] {
                if (auto self = peer.lock())
                    self->m_receivedKinds.insert(ssrc, kind);
            });
        }
    }
    if (caps)
        gst_caps_unref(caps);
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

void GstPeerConnection::onDecodedPad(GstElement *decode, GstPad *pad, gpointer data)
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
    // Received pictures are decoded in the jitter buffer's thread, which must never wait on the
    // view: when converting falls behind, the one-picture queue drops the older picture, so a slow
    // machine shows fewer pictures instead of ever older ones. Received sound is measured, then
    // played through the echo probe when it is free (one far end at a time is cancelled; a group's
    // other voices play beside it).
    const QString filter = context->link->receivedVideoFilter;
    const QString description =
        video ? QStringLiteral("queue leaky=downstream max-size-buffers=1 max-size-bytes=0 max-size-time=0 ! ")
                    + (filter.isEmpty() ? QString() : filter + QStringLiteral(" ! "))
                    + frameScalerDescription()
                    + QStringLiteral(" ! appsink name=frames sync=false max-buffers=1 drop=true")
              : QStringLiteral("audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=48000 ! level name=level");
    GstElement *sinkBin = gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, nullptr);
    if (!sinkBin)
        return;
    auto slot = std::make_shared<FrameSlot>();
    if (GstElement *frames = gst_bin_get_by_name(GST_BIN(sinkBin), "frames")) {
        attachFrameSlot(frames, slot);
        gst_object_unref(frames);
        attachScalerOf(sinkBin, slot);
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

void GstPeerConnection::remoteTrackArrived(int mline, const QString &kind, const std::shared_ptr<FrameSlot> &slot)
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

}  // namespace quelto::webrtc
