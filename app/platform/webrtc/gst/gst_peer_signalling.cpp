// A connection's signalling: offers, answers and the descriptions applied to webrtcbin (each a
// promise answered on a GStreamer thread), ICE candidates and the connection state.
#include "platform/webrtc/gst/gst_peer_connection.h"
#include "platform/webrtc/gst/gst_runtime.h"
#include "platform/webrtc/gst/sdp_message.h"
#include "platform/webrtc/gst/sdp_text.h"

#include "base/debug_log.h"

#include <QSet>

#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <cstring>

namespace quelto::webrtc {

namespace {

// A promise's outcome, read on GStreamer's thread and delivered on the UI thread.
struct PromiseContext {
    // Held weakly: when awaitReply gives up and the waiting coroutine unwinds, a late answer finds
    // no reply to complete and is dropped.
    std::weak_ptr<PendingReply> reply;
    // Not copied, so the text has to outlive the promise; createOffer and createAnswer pass string
    // literals.
    const char *field = nullptr;  // "offer", "answer", "stats", or none
};

// Turns the promise's outcome into either a value or an error text, then hands both by copy to the
// UI thread, since the promise and its context may be gone by the time that code runs.
void onPromiseReplied(GstPromise *promise, gpointer data)
{
    auto *context = static_cast<PromiseContext *>(data);
    QVariantMap value;
    QString error;
    // The promise is already settled when its change function runs, so this wait returns at once.
    // An interrupted or expired promise counts as no answer.
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
        error = QStringLiteral("webrtcbin did not answer");
    } else if (const GstStructure *reply = gst_promise_get_reply(promise)) {
        GError *gerror = nullptr;
        // Looked for before the expected field, so that a refusal by webrtcbin reaches the waiter
        // with its own message and not as a missing description.
        if (gst_structure_has_field(reply, "error")) {
            gst_structure_get(reply, "error", G_TYPE_ERROR, &gerror, nullptr);
            error = gerror ? QString::fromUtf8(gerror->message) : QStringLiteral("webrtcbin failed");
            g_clear_error(&gerror);
        } else if (context->field && std::strcmp(context->field, "stats") == 0) {
            value.insert(QStringLiteral("reports"), statsReports(reply));
        } else if (context->field) {
            GstWebRTCSessionDescription *description = nullptr;
            // Hands out a copy that belongs to us, hence the free below once its text is taken.
            gst_structure_get(reply, context->field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
            if (description) {
                // Completed before it becomes text, so what createOffer and createAnswer return is
                // already the final wording that goes to the far end and back into
                // setLocalDescription.
                sdp::completeLocalDescription(description->sdp);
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

}  // namespace

// The promise owns the context and deletes it through the destroy function. The caller owns the
// returned reference and drops it after emitting the signal.
GstPromise *promiseFor(const std::shared_ptr<PendingReply> &reply, const char *field)
{
    return gst_promise_new_with_change_func(onPromiseReplied, new PromiseContext{reply, field},
                                            [](gpointer data) { delete static_cast<PromiseContext *>(data); });
}

QCoro::Task<QVariantMap> awaitReply(std::shared_ptr<PendingReply> reply, QString what)
{
    // Ten seconds at most. A false result means nothing came in that time; a reply that came but
    // carries an error passes this check and is caught by failed() below.
    const bool answered = co_await reply->wait(std::chrono::milliseconds(10000));
    if (!answered)
        fail(QStringLiteral("%1: webrtcbin did not answer in time").arg(what));
    if (reply->failed())
        fail(QStringLiteral("%1: %2").arg(what, reply->error()));
    co_return reply->value();
}

QCoro::Task<SessionDescription> GstPeerConnection::createOffer()
{
    // Without a remote offer the tracks go out in our own formats. setRemoteDescription tests the
    // same flag, so tracks already linked to a remote offer's formats are not linked again here.
    if (!m_tracksLinked)
        linkTracks(nullptr);
    // Named locals around each co_await: g++ 12 mishandles one inside an initializer list.
    const QString sdp = co_await describe("create-offer", "offer");
    co_return SessionDescription{QStringLiteral("offer"), sdp};
}

// Expects the remote offer to have been applied: addReceivers reads its kept text and the sections
// webrtcbin has assigned. The receivers have to exist before create-answer is emitted, or the
// answer would not take that media.
QCoro::Task<SessionDescription> GstPeerConnection::createAnswer()
{
    addReceivers();
    const QString sdp = co_await describe("create-answer", "answer");
    co_return SessionDescription{QStringLiteral("answer"), sdp};
}

QCoro::Task<void> GstPeerConnection::setLocalDescription(SessionDescription description)
{
    // The member goes by reference: applyDescription replaces it, restores it on failure, and
    // tells local from remote by its address.
    co_await applyDescription("set-local-description", description, m_localSdp);
}

QCoro::Task<void> GstPeerConnection::setRemoteDescription(SessionDescription description)
{
    // Filtered before any other use, so the sections read, the text kept and the message webrtcbin
    // parses all come from the same wording.
    description.sdp = withoutUnusableCandidates(description.sdp);
    if (description.type == QLatin1String("answer")) {
        // An answer that takes none of our media, or refuses what we send, can never carry the
        // call: the attempt ends now, not at the connection's time-out.
        const QString rejection = sdp::rejectionOf(description.sdp, m_sentKinds);
        if (!rejection.isEmpty()) {
            QUELTO_LOG(QStringLiteral("Call media: remote answer refused (%1): %2")
                           .arg(rejection, sdp::mediaSummary(description.sdp)));
            fail(rejection);
        }
    } else {
        // Any type but "answer" is handled as an offer. The sections are stored first because
        // linkTracks gets a pointer to them, and the tracks are linked before the offer is applied
        // so that webrtcbin can place their transceivers on its sections.
        m_remoteOffer = sdp::sectionsOf(description.sdp);
        if (!m_tracksLinked)
            linkTracks(&*m_remoteOffer);
    }
    co_await applyDescription("set-remote-description", description, m_remoteSdp);
}

// Emits the create signal without options and returns the text onPromiseReplied stored under
// "sdp". The description is not applied here; that takes a separate setLocalDescription.
QCoro::Task<QString> GstPeerConnection::describe(const char *action, const char *field)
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

void GstPeerConnection::addReceivers()
{
    if (!m_webrtc || m_closed)
        return;
    GArray *transceivers = nullptr;
    g_signal_emit_by_name(m_webrtc, "get-transceivers", &transceivers);
    // The remote offer has placed every transceiver it could take (ours by kind).
    QSet<int> answered;
    for (guint i = 0; transceivers && i < transceivers->len; ++i) {
        GstWebRTCRTPTransceiver *transceiver = g_array_index(transceivers, GstWebRTCRTPTransceiver *, i);
        // G_MAXUINT marks a transceiver that has no section yet. Such a one must not be counted,
        // or converting it to int would put a false index in the set.
        guint index = G_MAXUINT;
        g_object_get(transceiver, "mlineindex", &index, nullptr);
        if (index != G_MAXUINT)
            answered.insert(int(index));
    }
    if (transceivers)
        g_array_unref(transceivers);
    // Ends at the first index for which the remote text has no section, so an empty remote
    // description adds nothing.
    for (int index = 0;; ++index) {
        const std::optional<QString> kind = sdp::kindOfMedia(m_remoteSdp, index);
        if (!kind)
            break;
        // Sections of other kinds, such as a data channel's, need no receiver.
        if (answered.contains(index) || (*kind != QLatin1String("audio") && *kind != QLatin1String("video")))
            continue;
        // Received in the first format of the section that we decode, under the offer's
        // payload type.
        const bool video = *kind == QLatin1String("video");
        // The fallback when the section's formats were not read or none of them is decodable here:
        // the encoding alone, with no payload type.
        RtpFormat format{video ? QStringLiteral("VP8") : QStringLiteral("OPUS"), -1, {}};
        if (m_remoteOffer && index < m_remoteOffer->size()) {
            const sdp::Section &section = m_remoteOffer->at(index);
            const QStringList decoded = video ? QStringList{QStringLiteral("VP8"), QStringLiteral("VP9"), QStringLiteral("H264")}
                                              : QStringList{QStringLiteral("OPUS")};
            // The order of this list decides, not that of the section: one that offers H264 as 102
            // and then VP8 as 96 is received as VP8 under 96.
            for (const QString &encoding : decoded) {
                const sdp::Format *found = nullptr;
                // An encoding may be listed several times with different parameters, as H264 often
                // is. The first entry wins, and its payload type and parameters are taken
                // together.
                for (const sdp::Format &offered : section.formats)
                    if (offered.encoding == encoding) {
                        found = &offered;
                        break;
                    }
                if (found) {
                    format = RtpFormat{encoding, found->payload, found->parameters};
                    break;
                }
            }
        }
        QString text = rtpCaps(format, video);
        // -1 is no RTP payload type, so the field is left out of the caps. The text removed has to
        // match the way rtpCaps writes it.
        if (format.payload < 0)
            text.remove(QStringLiteral(",payload=-1"));
        GstCaps *caps = gst_caps_from_string(text.toUtf8().constData());
        if (!caps)
            continue;
        GstWebRTCRTPTransceiver *added = nullptr;
        // The signal returns a reference of ours, dropped below; webrtcbin keeps the transceiver
        // itself.
        g_signal_emit_by_name(m_webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &added);
        gst_caps_unref(caps);
        if (added)
            gst_object_unref(added);
    }
}

void GstPeerConnection::addSoundReceiverWhenSilent()
{
    if (!m_webrtc || m_closed || m_soundReceiverAdded)
        return;
    // Set before adding, so repeated requests through addReceiveOnly never create a second audio
    // section.
    m_soundReceiverAdded = true;
    // No remote offer dictates the numbers here, so they are ours. 111 differs from the 96 used
    // for pictures, which keeps the two payload types apart when both sections share one
    // transport.
    const QString text = rtpCaps({QStringLiteral("OPUS"), 111, QStringLiteral("minptime=10;useinbandfec=1")}, false);
    GstCaps *caps = gst_caps_from_string(text.toUtf8().constData());
    GstWebRTCRTPTransceiver *added = nullptr;
    g_signal_emit_by_name(m_webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &added);
    gst_caps_unref(caps);
    if (added)
        gst_object_unref(added);
}

void GstPeerConnection::addPictureReceiverWhenBlind()
{
    if (!m_webrtc || m_closed || m_pictureReceiverAdded)
        return;
    m_pictureReceiverAdded = true;
    // VP8 needs no fmtp parameters, so they stay empty.
    const QString text = rtpCaps({QStringLiteral("VP8"), 96, {}}, true);
    GstCaps *caps = gst_caps_from_string(text.toUtf8().constData());
    GstWebRTCRTPTransceiver *added = nullptr;
    g_signal_emit_by_name(m_webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &added);
    gst_caps_unref(caps);
    if (added)
        gst_object_unref(added);
}

QCoro::Task<void> GstPeerConnection::applyDescription(const char *action, const SessionDescription &description, QString &kept)
{
    QUELTO_LOG(QStringLiteral("Call media: %1 %2: %3")
                   .arg(&kept == &m_localSdp ? QStringLiteral("local") : QStringLiteral("remote"), description.type,
                        sdp::mediaSummary(description.sdp)));
    // onIceCandidate looks up a candidate's mid in this text, and sends() reads it too, so both
    // see the new description while webrtcbin is still working on it.
    QString previous = std::exchange(kept, description.sdp);
    try {
        co_await applyDescriptionNow(action, description);
    } catch (...) {
        // A refused description must not stay behind. If it was the first one, the text is empty
        // again and sends() goes back to having no answer.
        kept = std::move(previous);
        throw;
    }
}

QCoro::Task<void> GstPeerConnection::applyDescriptionNow(const char *action, const SessionDescription &description)
{
    if (!m_webrtc || m_closed)
        fail(QStringLiteral("Соединение уже закрыто"));
    GstSDPMessage *message = nullptr;
    gst_sdp_message_new(&message);
    const QByteArray text = description.sdp.toUtf8();
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(text.constData()), guint(text.size()),
                                     message) != GST_SDP_OK) {
        // Still ours at this point, as no session description has taken it over yet.
        gst_sdp_message_free(message);
        fail(QStringLiteral("Описание сеанса не читается"));
    }
    const GstWebRTCSDPType type = description.type == QLatin1String("answer") ? GST_WEBRTC_SDP_TYPE_ANSWER
                                                                                : GST_WEBRTC_SDP_TYPE_OFFER;
    // Takes ownership of the message, so freeing the session below frees both; a separate free of
    // the message would be a double one.
    GstWebRTCSessionDescription *session = gst_webrtc_session_description_new(type, message);
    auto reply = std::make_shared<PendingReply>();
    // No field is named, so a reply without content counts as success.
    GstPromise *promise = promiseFor(reply);
    g_signal_emit_by_name(m_webrtc, action, session, promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(session);
    const QString what = QString::fromLatin1(action);
    co_await awaitReply(reply, what);
}

void GstPeerConnection::addReceiveOnly(const QString &kind)
{
    if (kind == QLatin1String("audio"))
        addSoundReceiverWhenSilent();
    else if (kind == QLatin1String("video"))
        addPictureReceiverWhenBlind();
}

// Has no answer until both descriptions are kept. After that, a kind with no linked track is false
// whatever the descriptions say; a linked one depends on what the two negotiated.
std::optional<bool> GstPeerConnection::sends(const QString &kind) const
{
    if (m_localSdp.isEmpty() || m_remoteSdp.isEmpty())
        return std::nullopt;
    return m_sentKinds.contains(kind) && sdp::flows(m_localSdp, m_remoteSdp, kind, true);
}

QCoro::Task<void> GstPeerConnection::addCandidate(IceCandidate candidate)
{
    if (!m_webrtc || m_closed)
        co_return;
    // Candidates we cannot use are skipped quietly, so one of them does not fail the call as a
    // candidate without a section does.
    if (!isUsableRemoteCandidate(candidate.candidate))
        co_return;
    std::optional<int> index = candidate.sdpMLineIndex;
    // A valid index takes precedence; the mid is consulted when the index is absent or negative.
    // It is looked up in the remote text, so the remote description has to be kept before such
    // candidates arrive.
    if ((!index || *index < 0) && candidate.sdpMid)
        index = sdp::mediaOfMid(m_remoteSdp, *candidate.sdpMid);
    if (!index || *index < 0)
        fail(QStringLiteral("The candidate names no media section"));
    // This signal carries no promise: returning means the candidate was handed over, not that it
    // was accepted.
    g_signal_emit_by_name(m_webrtc, "add-ice-candidate", guint(*index),
                          candidate.candidate.toUtf8().constData());
    co_return;
}

namespace {

QString nickOf(GType type, int value)
{
    GEnumClass *enums = G_ENUM_CLASS(g_type_class_ref(type));
    const GEnumValue *entry = g_enum_get_value(enums, value);
    // Copied before the class reference is dropped, since the entry belongs to the class. A value
    // the enum does not know is shown as its number.
    QString nick = entry ? QString::fromUtf8(entry->value_nick) : QString::number(value);
    g_type_class_unref(enums);
    return nick;
}

}  // namespace

void GstPeerConnection::pipelineFailed(const QString &element, const QString &message, bool transport)
{
    if (m_closed)
        return;
    qCWarning(lcDebugLog).noquote() << QStringLiteral("Call media: pipeline error in %1: %2").arg(element, message);
    QUELTO_LOG(QStringLiteral("Call media: pipeline error in %1: %2%3")
                   .arg(element, message, transport ? QStringLiteral(" (the connection fails)") : QString()));
    // Other errors are just logged and the connection goes on. The flag is set before the state is
    // sent out, and from then on iceStateChanged ignores what webrtcbin reports, so "failed" is
    // not followed by a later "connected".
    if (transport) {
        m_failed = true;
        emitState(PeerConnectionState::failed);
    }
}

void GstPeerConnection::iceStateChanged(PeerConnectionState state)
{
    QUELTO_LOG(QStringLiteral("Call media: connection state %1")
                   .arg(nickOf(GST_TYPE_WEBRTC_PEER_CONNECTION_STATE, int(state))));
    if (m_failed)
        return;
    // Recorded even when it is not passed on below, so the member holds what webrtcbin last said
    // and not what the handler was last told.
    m_iceState = state;
    if (state == PeerConnectionState::connected) {
        watchSilence();
        // Silence is measured from this moment, so the time spent connecting does not count
        // against the far end.
        m_liveness.restart(std::chrono::steady_clock::now());
    }
    // While the link still counts as quiet, webrtcbin's "connected" is held back, as it would
    // contradict the silence already noticed. Every other state goes through.
    if (!(m_liveness.quiet() && state == PeerConnectionState::connected))
        emitState(state);
}

void GstPeerConnection::emitState(PeerConnectionState state)
{
    // webrtcbin's reports and transport errors both come through here, and a repeated state is
    // dropped. The first one passes because the optional starts empty.
    if (m_lastState == state)
        return;
    // Stored before the handler runs, so a call back into this method from the handler compares
    // against the new state.
    m_lastState = state;
    if (handlers().onConnectionState)
        handlers().onConnectionState(state);
}

void GstPeerConnection::onIceCandidate(GstElement *, guint mline, gchar *candidate, gpointer data)
{
    auto peer = static_cast<PeerLink *>(data)->peer;
    // The candidate's text belongs to the emitter, so it is copied here on GStreamer's thread. The
    // mid is looked up later on the UI thread, where m_localSdp is changed.
    postToUi([peer, mline, text = QString::fromUtf8(candidate)] {
        auto self = peer.lock();
        if (!self || self->m_closed || !self->handlers().onIceCandidate)
            return;
        self->handlers().onIceCandidate(IceCandidate{text, sdp::midOfMedia(self->m_localSdp, int(mline)),
                                                     int(mline)});
    });
}

void GstPeerConnection::onConnectionState(GstElement *webrtc, GParamSpec *, gpointer data)
{
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    // Read on the notifying thread and passed by value, so the UI thread handles the state as it
    // was at this notification.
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

// ICE's own state goes to the log and nowhere else; the state given to the handler follows
// webrtcbin's connection state, through onConnectionState.
void GstPeerConnection::onIceConnectionState(GstElement *webrtc, GParamSpec *, gpointer data)
{
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "ice-connection-state", &state, nullptr);
    auto peer = static_cast<PeerLink *>(data)->peer;
    postToUi([peer, state] {
        auto self = peer.lock();
        if (!self || self->m_closed)
            return;
        QUELTO_LOG(QStringLiteral("Call media: ICE state %1").arg(nickOf(GST_TYPE_WEBRTC_ICE_CONNECTION_STATE, int(state))));
    });
}

}  // namespace quelto::webrtc
