/*
 * Runs one call at a time, with the socket for signalling and a WebRTC peer connection for media.
 * An outgoing call goes through startCall and then _handleAnswer; an incoming one goes through
 * _handleOffer and then acceptIncoming. m_phase, m_callId and m_peer say which call is current,
 * and the coroutines check them again after waiting, because frames, timers and the user can end
 * the call meanwhile. One timeout timer serves the ringing and the connecting stage in turn.
 * Endings pass through _finishWithMessage or go straight to _cleanup.
 */
#include "services/calls/call_service.h"

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/detach.h"
#include "base/errors.h"
#include "base/pending_reply.h"
#include "base/values.h"
#include "services/calls/incoming_call_alert_service.h"
#include "services/calls/system_call_service.h"
#include "services/connection/frame_envelope.h"
#include "services/connection/socket_service.h"
#include "services/field_names.h"
#include "services/notify/app_visibility.h"
#include "services/notify/notification_service.h"

#include <QPointer>

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

namespace quelto {
namespace {

// Used both to read incoming frames and to build the outgoing sdp maps, so a changed string
// changes what goes over the wire.
const QString kCallId = QStringLiteral("callId");
const QString kFrom = QStringLiteral("from");
const QString kTo = QStringLiteral("to");
const QString kSdp = QStringLiteral("sdp");
const QString kType = QStringLiteral("type");

}  // namespace

CallService::CallService(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_localRenderer(m_deps.webrtc.createRenderer()),
      m_remoteRenderer(m_deps.webrtc.createRenderer()), m_clock(m_deps.monotonic)
{
    m_timeoutTimer.setSingleShot(true);
    m_disconnectTimer.setSingleShot(true);
}

CallService::~CallService()
{
    // A handler left registered would let the socket call into a destroyed object.
    m_deps.socket.removeMessageHandler(this, &CallService::_handleFrame);
}

CallService &CallService::instance()
{
    // Never deleted, so the destructor does not run for this shared instance.
    static auto *service = new CallService(Dependencies{
        .socket = SocketService::instance(),
        .webrtc = webrtc::WebRtcBackend::standard(),
        .visibility = AppVisibility::instance(),
        .notifications = NotificationService::instance(),
        .ringtone = IncomingCallAlertService::instance(),
        .system = SystemCallService::instance(),
        .clock = SystemClock::instance(),
    });
    return *service;
}

void CallService::initialize()
{
    // Keeps a repeated call from registering the frame handler and the foreground slot twice.
    if (m_initialized)
        return;
    m_initialized = true;
    m_deps.socket.addMessageHandler(this, &CallService::_handleFrame);
    connect(&m_deps.visibility, &AppVisibility::foregroundChanged, this, &CallService::_onForegroundChanged);
}

QString CallService::newCallId()
{
    unsigned char bytes[16];
    // A failed generator throws instead of letting an id be built from unset bytes.
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw QueltoError(ErrorKind::crypto, "secure random generator unavailable");
    // Marks the random bytes as a version 4 UUID: the high half of byte 6 becomes 4 and the top
    // two bits of byte 8 become 10. For example 0xAB turns into 0x4B here, and 0xFF into 0xBF on
    // the next line.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    const QString hex = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), 16).toHex());
    // The 32 hex digits are cut into groups of 8, 4, 4, 4 and 12, which gives 36 characters with
    // the dashes.
    return hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' + hex.mid(20);
}

QString CallService::readableError(const QString &error, bool video)
{
    QString text = error;
    const qsizetype at = text.indexOf(QStringLiteral("Bad state: "));
    // The marker is 11 characters long: "Bad state: no device" becomes "no device". Only its first
    // occurrence is removed, and text before it stays.
    if (at >= 0)
        text.remove(at, 11);
    text = text.trimmed();
    const QString lower = text.toLower();
    // Any text that mentions permission or denial, in whatever case, is replaced by a hint on
    // which access to grant.
    if (lower.contains(QStringLiteral("permission")) || lower.contains(QStringLiteral("denied")))
        return video ? QStringLiteral("Разрешите доступ к камере и микрофону") : QStringLiteral("Разрешите доступ к микрофону");
    if (text.isEmpty())
        return QStringLiteral("Не удалось начать звонок");
    return text;
}

bool CallService::_isCurrent(const QString &id) const
{
    // False for an ended or idle call, during cleanup and for another call's id. A coroutine that
    // resumes late uses this to notice that its call is over.
    return m_callId && *m_callId == id && !m_cleaningUp && m_phase != CallPhase::idle && m_phase != CallPhase::ended;
}

bool CallService::_isCurrentFrame(const QVariantMap &data) const
{
    // Both the call id and the sender must match, so a frame from another user about this id is
    // ignored. The names are compared exactly, including case.
    return m_callId && _isCurrent(trimmed(data.value(kCallId))) && m_peer && trimmed(data.value(kFrom)) == *m_peer;
}

bool CallService::_signedIn() const
{
    return m_deps.socket.isConnected() && m_deps.socket.isAuthenticated();
}

void CallService::_handleFrame(const FrameEnvelope &frame)
{
    const QString &type = frame.type();
    const QVariantMap data = frame.data();
    if (type == QLatin1String("call_offer")) {
        _handleOffer(data);
    } else if (type == QLatin1String("call_answer")) {
        // The coroutine takes its map by value, since this function's local copy may be gone when
        // it resumes.
        detach(_handleAnswer(data));
    } else if (type == QLatin1String("call_ice_candidate")) {
        detach(_handleIceCandidate(data));
    } else if (type == QLatin1String("call_reject")) {
        // Only "busy" has its own text; other reasons, such as "declined" or "media_error", read
        // as a rejected call.
        _handleRemoteEnd(data, trimmed(data.value(kReason)) == QLatin1String("busy") ? QStringLiteral("Пользователь занят")
                                                                                      : QStringLiteral("Вызов отклонён"));
    } else if (type == QLatin1String("call_unavailable")) {
        _handleRemoteEnd(data, QStringLiteral("Пользователь не в сети"));
    } else if (type == QLatin1String("call_end")) {
        _handleRemoteEnd(data, QStringLiteral("Звонок завершён"));
    } else if (type == QLatin1String("call_error")) {
        // Only the id has to match here; the frame need not name the peer.
        if (m_callId && _isCurrent(trimmed(data.value(kCallId)))) {
            const QString reason = trimmed(data.value(kReason));
            detach(_finishWithMessage(reason.isEmpty() ? QStringLiteral("Ошибка звонка") : reason));
        }
    } else if (type == QLatin1String("pending_call_empty")) {
        // Ignored while a call is running, so a late answer of this kind cannot disturb it.
        if (m_phase == CallPhase::idle) {
            detach(m_deps.system.noPendingCall());
        }
    } else if (type == QLatin1String("login_success")) {
        detach(m_deps.system.signedIn());
        // An offer that comes back is handled by _handleOffer like any other, and is accepted at
        // once if its id matches pendingAcceptCallId and the app is in the foreground.
        m_deps.socket.requestPendingCall(QString());
    } else if (type == QLatin1String("user_status")) {
        // The online field must be a real boolean; a missing or differently typed value is not
        // taken as offline.
        if (m_callId && m_peer && trimmed(data.value(QStringLiteral("username"))).compare(*m_peer, Qt::CaseInsensitive) == 0
            && data.value(QStringLiteral("online")).typeId() == QMetaType::Bool)
            _peerPresence(*m_callId, data.value(QStringLiteral("online")).toBool());
    } else if (type == QLatin1String("avatar_data") || type == QLatin1String("avatar_updated")) {
        if (m_peer) {
            _loadAvatar(*m_peer);
            _notify();
        }
    } else if (type == QLatin1String("disconnected") && frame.isLocalEvent()) {
        // The type name alone is not enough: the frame must also be a local event to end the call.
        if (m_phase != CallPhase::idle) {
            detach(_finishWithMessage(kServerConnectionLostText));
        }
    }
}

// The name is taken by value because the coroutine can outlive the caller's argument.
QCoro::Task<void> CallService::startCall(QString peerName, bool video)
{
    QPointer<CallService> self(this);
    const QString peer = peerName.trimmed();
    if (peer.isEmpty() || m_phase != CallPhase::idle || !_signedIn())
        co_return;
    if (isOtherCallActive()) {
        if (!endOtherCall)
            co_return;
        co_await endOtherCall();
        // Everything tested before the wait is tested again, since an offer or a lost connection
        // may have come in while the other call was ending.
        if (!self || m_phase != CallPhase::idle || isOtherCallActive() || !_signedIn())
            co_return;
    }
    const QString id = newCallId();
    m_callId = id;
    m_peer = peer;
    _loadAvatar(peer);
    m_deps.socket.requestAvatar(peer);
    m_isVideo = video;
    m_isIncoming = false;
    // A placeholder phase keeps the call current while the encryption state is asked.
    m_phase = CallPhase::outgoing;
    auto protectedCallStep = m_deps.socket.isE2eeReadyWith(peer);
    const bool protectedCall = co_await std::move(protectedCallStep);
    // Returns without cleaning up: once the call is no longer current, the shared fields belong to
    // whatever ended or replaced it.
    if (!self || !_isCurrent(id))
        co_return;
    m_isProtected = protectedCall;
    m_accepted = false;
    m_outcome.reset();
    m_microphoneEnabled = true;
    m_cameraEnabled = video;
    m_microphoneUnavailable.clear();
    m_statusText = video ? QStringLiteral("Видеозвонок…") : QStringLiteral("Аудиозвонок…");
    // Armed before the media is prepared, so the ring limit also covers a setup that stalls.
    _armTimeout(id, m_deps.timings.ring, QStringLiteral("Нет ответа"));
    _notify();

    QString failure;
    bool failed = false;
    try {
        auto connectionStep = _prepareConnection(id, video);
        const webrtc::PeerConnectionPtr connection = co_await std::move(connectionStep);
        if (!self || !connection || !_isCurrent(id))
            co_return;
        const webrtc::SessionDescription offer = co_await connection->createOffer();
        if (!self || !_isCurrent(id))
            co_return;
        {
            auto awaited = connection->setLocalDescription(offer);
            co_await std::move(awaited);
        }
        if (!self || !_isCurrent(id))
            co_return;
        const QVariantMap sdp{{kType, offer.type}, {kSdp, offer.sdp}};
        auto sentStep = m_deps.socket.sendCallOffer(id, sdp, peer, video);
        const bool sent = co_await std::move(sentStep);
        if (!self || !_isCurrent(id))
            co_return;
        // The text is meant for the user: readableError passes it through unchanged.
        if (!sent)
            throw QueltoError(ErrorKind::crypto, "Не удалось защитить данные звонка");
        // Called only once the offer has been sent, so what it sends cannot overtake the offer.
        _flushLocalCandidates(id);
        m_statusText = QStringLiteral("Ожидание ответа…");
        _notify();
        // Detached, so startCall does not wait for the tone.
        detach(_startRingback(id));
    } catch (const std::exception &error) {
        failed = true;
        failure = QString::fromUtf8(error.what());
    }
    // Handled after the try block because C++ does not allow co_await inside a catch handler.
    if (failed && self && _isCurrent(id)) {
        m_deps.socket.sendCallEnd(id, peer);
        {
            auto awaited = _finishWithMessage(readableError(failure, video));
            co_await std::move(awaited);
        }
    }
}

void CallService::_handleOffer(const QVariantMap &data)
{
    const QString id = trimmed(data.value(kCallId));
    const QString from = trimmed(data.value(kFrom));
    // An offer addressed to someone else is no call of this user's: it neither rings nor is answered.
    const QString me = m_deps.socket.currentUserName().trimmed();
    if (me.isEmpty() || trimmed(data.value(kTo)).compare(me, Qt::CaseInsensitive) != 0)
        return;
    // An offer for a call that already finished here is declined again instead of ringing a second
    // time. This comes before the sdp check, so it works for an incomplete offer too.
    if (!id.isEmpty() && m_finishedCallIds.contains(id)) {
        if (!from.isEmpty())
            m_deps.socket.sendCallReject(id, from, QStringLiteral("declined"));
        return;
    }
    const QVariantMap sdp = asMap(data.value(kSdp));
    // An incomplete offer is dropped without an answer to the sender.
    if (id.isEmpty() || from.isEmpty() || asText(sdp.value(kType)) != QLatin1String("offer")
        || asText(sdp.value(kSdp)).isEmpty())
        return;
    // With endOtherCall set the offer may ring; the other call is ended only if this one is
    // accepted.
    if (isOtherCallActive() && !endOtherCall) {
        m_deps.socket.sendCallReject(id, from, QStringLiteral("busy"));
        return;
    }
    if (m_phase == CallPhase::idle) {
        m_callId = id;
        m_peer = from;
        _loadAvatar(from);
        m_deps.socket.requestAvatar(from);
        m_isProtected = isTrue(data.value(QStringLiteral("callE2ee")));
        m_isVideo = isTrue(data.value(QStringLiteral("video")));
        m_isIncoming = true;
        m_accepted = false;
        m_outcome.reset();
        m_microphoneEnabled = true;
        m_cameraEnabled = m_isVideo;
        m_microphoneUnavailable.clear();
        // Kept until acceptIncoming has sent its answer; without it an accept returns at once.
        m_pendingOffer = sdp;
        m_phase = CallPhase::incoming;
        m_statusText = m_isVideo ? QStringLiteral("Входящий видеозвонок") : QStringLiteral("Входящий аудиозвонок");
        qint64 remaining = m_deps.timings.ring.count();
        // Read through its text form, so a number and a numeric string both work. Without a usable
        // value the full ring time applies.
        if (const std::optional<qint64> expiresAt = asInteger(QVariant(asText(data.value(QStringLiteral("expiresAt"))))))
            remaining = *expiresAt - m_deps.clock.nowMillis();
        if (remaining < 1) {
            // Rang out before it arrived: no sound, no outcome, nothing sent.
            detach(_cleanup());
            return;
        }
        // With expiresAt at 100000 and the clock at 88000, 12000 ms are left. The ring limit caps
        // this, so a sender's clock that runs ahead cannot prolong the ringing.
        _armTimeout(id, std::min(std::chrono::milliseconds(remaining), m_deps.timings.ring),
                    QStringLiteral("Пропущенный звонок"));
        // A call already accepted elsewhere is answered without ringing, but only in the
        // foreground; otherwise it rings as usual.
        if (m_deps.system.pendingAcceptCallId == id && m_deps.visibility.isForeground()) {
            detach(acceptIncoming());
        } else {
            detach(_alertIncoming(id));
        }
        _notify();
        return;
    }
    if (m_callId == id && m_peer == from) {
        // The server replays a call that already rings here.
        if (m_phase == CallPhase::incoming && m_deps.system.pendingAcceptCallId == id && m_deps.visibility.isForeground()) {
            detach(acceptIncoming());
        }
        return;
    }
    // Reached while a call with another id or peer is in progress; that call is left untouched.
    m_deps.socket.sendCallReject(id, from, QStringLiteral("busy"));
}

void CallService::_onForegroundChanged(bool foreground)
{
    // Carries out an accept that was noted while the app was in the background, where _handleOffer
    // does not act on it.
    if (foreground && m_phase == CallPhase::incoming && m_callId && m_deps.system.pendingAcceptCallId == m_callId
        && m_deps.visibility.isForeground()) {
        detach(acceptIncoming());
    }
}

// Sound, window flash and notification follow one another. A call that is answered or ended while
// the sound starts gets neither of the other two.
QCoro::Task<void> CallService::_alertIncoming(QString id)
{
    QPointer<CallService> self(this);
    if (!_isCurrent(id) || m_phase != CallPhase::incoming)
        co_return;
    {
        auto awaited = m_deps.ringtone.start(id);
        co_await std::move(awaited);
    }
    if (!self || !_isCurrent(id) || m_phase != CallPhase::incoming)
        co_return;
    try {
        co_await m_deps.visibility.flash();
    } catch (const std::exception &) {
        // The host may be gone; the ring goes on.
    }
    if (!self || !_isCurrent(id) || !m_peer)
        co_return;
    {
        auto awaited = m_deps.notifications.showIncomingCall(*m_peer, id, m_isVideo);
        co_await std::move(awaited);
    }
}

QCoro::Task<void> CallService::acceptIncoming()
{
    QPointer<CallService> self(this);
    // A second accept also stops here once the first has moved the phase on.
    if (m_phase != CallPhase::incoming || !m_pendingOffer || !m_peer || !m_callId)
        co_return;
    const QString id = *m_callId;
    if (isOtherCallActive()) {
        if (!endOtherCall)
            co_return;
        co_await endOtherCall();
        if (!self || !_isCurrent(id))
            co_return;
    }
    // Without a signed-in connection the accept is only remembered. The phase stays incoming, so a
    // replayed offer or a return to the foreground can try again.
    if (!_signedIn()) {
        m_deps.system.pendingAcceptCallId = id;
        m_statusText = QStringLiteral("Восстановление связи с сервером…");
        co_await m_deps.ringtone.stop();
        if (self)
            _notify();
        co_return;
    }
    // Changed before the waits below, so a repeated accept during them finds the phase gone.
    m_phase = CallPhase::connecting;
    m_accepted = true;
    m_statusText = QStringLiteral("Подключение…");
    _armTimeout(id, m_deps.timings.connect, QStringLiteral("Не удалось установить соединение"));
    _notify();

    // Copied because the members can be reset or replaced during the waits, while the failure path
    // still needs the peer.
    const QString peer = *m_peer;
    const QVariantMap offer = *m_pendingOffer;
    QString failure;
    bool failed = false;
    try {
        // An offer that describes no media is refused before the camera or microphone opens.
        if (!webrtc::describesMedia(asText(offer.value(kSdp))))
            throw QueltoError(ErrorKind::format, "Входящий звонок не содержит описания медиа");
        co_await m_deps.ringtone.stop();
        if (!self || !_isCurrent(id))
            co_return;
        {
            auto awaited = m_deps.system.accepted(id);
            co_await std::move(awaited);
        }
        auto connectionStep = _prepareConnection(id, m_isVideo);
        const webrtc::PeerConnectionPtr connection = co_await std::move(connectionStep);
        if (!self || !connection || !_isCurrent(id))
            co_return;
        {
            auto awaited = connection->setRemoteDescription({QStringLiteral("offer"), asText(offer.value(kSdp))});
            co_await std::move(awaited);
        }
        if (!self || !_isCurrent(id))
            co_return;
        // WebRTC takes remote candidates only after the remote description is set, so earlier ones
        // wait for the flush that follows.
        m_remoteDescriptionSet = true;
        {
            auto awaited = _flushPendingCandidates(id, connection);
            co_await std::move(awaited);
        }
        if (!self || !_isCurrent(id))
            co_return;
        const webrtc::SessionDescription answer = co_await connection->createAnswer();
        if (!self || !_isCurrent(id))
            co_return;
        {
            auto awaited = connection->setLocalDescription(answer);
            co_await std::move(awaited);
        }
        if (!self || !_isCurrent(id))
            co_return;
        const QVariantMap sdp{{kType, answer.type}, {kSdp, answer.sdp}};
        auto sentStep = m_deps.socket.sendCallAnswer(id, sdp, peer);
        const bool sent = co_await std::move(sentStep);
        if (!self || !_isCurrent(id))
            co_return;
        if (!sent)
            throw QueltoError(ErrorKind::crypto, "Не удалось защитить ответ звонка");
        _flushLocalCandidates(id);
        m_pendingOffer.reset();
        // Media can already be flowing by the time the answer is sent; the status of an active
        // call is then kept.
        if (m_phase != CallPhase::active)
            m_statusText = QStringLiteral("Соединение…");
        _notify();
    } catch (const std::exception &error) {
        failed = true;
        failure = QString::fromUtf8(error.what());
    }
    if (failed && self && _isCurrent(id)) {
        // Here the caller gets a reject with its own reason, whereas startCall reports its
        // failures with an end frame.
        m_deps.socket.sendCallReject(id, peer, QStringLiteral("media_error"));
        {
            auto awaited = _finishWithMessage(readableError(failure, m_isVideo));
            co_await std::move(awaited);
        }
    }
}

QCoro::Task<void> CallService::declineIncoming()
{
    if (m_peer && m_callId) {
        // The frame needs the id and the peer, so it is sent before _cleanup runs.
        m_deps.socket.sendCallReject(*m_callId, *m_peer, QStringLiteral("declined"));
        _recordFinished(CallOutcome::declined, QStringLiteral("Вызов отклонён"));
    }
    co_await _cleanup();
}

QCoro::Task<void> CallService::hangUp()
{
    if (m_callId) {
        if (m_peer)
            m_deps.socket.sendCallEnd(*m_callId, *m_peer);
        // A call that connected counts as completed. Otherwise the direction decides: hanging up
        // on an incoming call declines it, and giving up an outgoing one cancels it.
        const CallOutcome outcome = m_clock.connected() ? CallOutcome::completed
            : m_isIncoming                              ? CallOutcome::declined
                                                        : CallOutcome::cancelled;
        _recordFinished(outcome, QStringLiteral("Звонок завершён"));
    }
    co_await _cleanup();
}

QCoro::Task<void> CallService::_handleAnswer(QVariantMap data)
{
    QPointer<CallService> self(this);
    // Only the first answer to an outgoing call is used. m_applyingAnswer blocks a repeat while
    // the description is being set, and m_remoteDescriptionSet blocks it afterwards.
    if (!_isCurrentFrame(data) || m_isIncoming || m_applyingAnswer || m_remoteDescriptionSet || !m_peerConnection)
        co_return;
    const QVariantMap sdp = asMap(data.value(kSdp));
    const QString text = asText(sdp.value(kSdp));
    if (asText(sdp.value(kType)) != QLatin1String("answer") || text.isEmpty())
        co_return;
    const QString id = *m_callId;
    const QString peer = *m_peer;
    // The local copy stays with this call's connection even if m_peerConnection is replaced during
    // a wait.
    const webrtc::PeerConnectionPtr connection = m_peerConnection;
    detach(_stopRingback());
    m_applyingAnswer = true;
    m_phase = CallPhase::connecting;
    m_statusText = QStringLiteral("Соединение…");
    // Replaces the ring limit, so a call that was answered no longer ends with the "no answer"
    // text.
    _armTimeout(id, m_deps.timings.connect, QStringLiteral("Не удалось установить соединение"));
    _notify();
    QString failure;
    bool failed = false;
    try {
        {
            auto awaited = connection->setRemoteDescription({QStringLiteral("answer"), text});
            co_await std::move(awaited);
        }
        if (self && _isCurrent(id)) {
            m_remoteDescriptionSet = true;
            {
                auto awaited = _flushPendingCandidates(id, connection);
                co_await std::move(awaited);
            }
        }
    } catch (const std::exception &error) {
        failed = true;
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (failed && _isCurrent(id)) {
        m_deps.socket.sendCallEnd(id, peer);
        if (m_callId == id)
            m_applyingAnswer = false;
        {
            auto awaited = _finishWithMessage(readableError(failure, m_isVideo));
            co_await std::move(awaited);
        }
        co_return;
    }
    // Cleared only while the id is unchanged, so a late return does not clear the flag of a newer
    // call.
    if (m_callId == id)
        m_applyingAnswer = false;
}

void CallService::_handleRemoteEnd(const QVariantMap &data, const QString &text)
{
    if (!_isCurrentFrame(data))
        return;
    // A caller who gives up while this side still rings leaves a missed call, and the text below
    // then replaces the one passed in. An outgoing or accepted call that never connected counts as
    // failed.
    const CallOutcome outcome = m_clock.connected()          ? CallOutcome::completed
        : (!m_isIncoming || m_accepted)                       ? CallOutcome::failed
                                                              : CallOutcome::missed;
    detach(_finishWithMessage(outcome == CallOutcome::missed ? QStringLiteral("Пропущенный звонок") : text, outcome));
}

void CallService::_armTimeout(const QString &id, std::chrono::milliseconds duration, const QString &text)
{
    m_timeoutTimer.stop();
    // Drops the previous stage's lambda; otherwise a timeout would also run the handler with the
    // old id and text.
    m_timeoutTimer.disconnect();
    m_armedTimeout = duration;
    connect(&m_timeoutTimer, &QTimer::timeout, this, [this, id, text] { _onTimeout(id, text); });
    m_timeoutTimer.start(duration);
}

void CallService::_onTimeout(const QString &id, const QString &text)
{
    // A timeout for a call that has already ended or been replaced does nothing.
    if (!_isCurrent(id))
        return;
    if (m_peer)
        m_deps.socket.sendCallEnd(id, *m_peer);
    // An incoming call that was never accepted is missed; one that timed out while connecting, or
    // an outgoing one without an answer, has failed.
    const CallOutcome outcome = (m_isIncoming && !m_accepted) ? CallOutcome::missed : CallOutcome::failed;
    detach(_finishWithMessage(text, outcome));
}

}  // namespace quelto
