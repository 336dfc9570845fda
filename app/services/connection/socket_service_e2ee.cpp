// The encryption glue of the connection service: the publication of the own key bundle, peers'
// bundle requests, the encrypted send of private messages and call signals, the opening of
// incoming envelopes, the encryption invitations and their answers, and the device switch.
//
// Waits on the server (bundle publication, bundle requests) are PendingReply objects completed by
// the answer frames or by a connection loss, each bounded by Timings::e2eeReply. Log lines carry
// the causes of failures but never keys or plaintext.
#include "services/connection/socket_service.h"

#include "base/debug_log.h"
#include "base/errors.h"
#include "base/values.h"
#include "base/detach.h"
#include "services/crypto/signal_e2ee_service.h"
#include "services/crypto/signal_errors.h"
#include "services/field_names.h"
#include "services/trust/e2ee_settings_service.h"
#include "services/connection/socket_local_store.h"

namespace quelto {
namespace {

const QString kOk = QStringLiteral("ok");
const QString kRefill = QStringLiteral("refill");
const QString kReady = QStringLiteral("ready");
const QString kAvailable = QStringLiteral("available");
const QString kAccepted = QStringLiteral("accepted");
const QString kDisabled = QStringLiteral("disabled");
// Set by this device on an acceptance of an invitation that another install of this account sent.
const QString kAnsweredElsewhere = QStringLiteral("answeredElsewhere");
const QString kKind = QStringLiteral("kind");
const QString kSdp = QStringLiteral("sdp");
const QString kE2eeCall = QStringLiteral("e2eeCall");
const QString kCallE2ee = QStringLiteral("callE2ee");
const QString kCallOffer = QStringLiteral("call_offer");
const QString kCallAnswer = QStringLiteral("call_answer");
const QString kCallIceCandidate = QStringLiteral("call_ice_candidate");

const QString kNotReadyReason = QStringLiteral("Контакт ещё не готов к защищённой переписке");
const QString kNoConnection = QStringLiteral("Нет соединения с сервером");
const QString kConnectionLost = QStringLiteral("Соединение с сервером потеряно");
const QString kRequestTimedOut = QStringLiteral("E2EE key request timed out");

// How much longer than one server answer a publication that joins another may wait for it: the
// first one also opens the key store and builds its bundle.
constexpr int kJoinedPublicationFactor = 3;

bool hasValue(const QVariant &value)
{
    return value.isValid() && !value.isNull();
}

// The sealed content of a private message. The id and the recipient are the trimmed ones the
// outer frame carries, so that the receiver's comparison of inner and outer values holds.
QVariantMap privateE2eePayload(const QVariantMap &message, const QString &me, const QString &id, const QString &to)
{
    QVariantMap payload{{MessageKey::id, id},
                        {MessageKey::from, me},
                        {MessageKey::to, to},
                        {MessageKey::text, message.value(MessageKey::text)},
                        {MessageKey::time, message.value(MessageKey::time)}};
    const QVariant replyTo = message.value(MessageKey::replyTo);
    if (replyTo.typeId() == QMetaType::QVariantMap)
        payload.insert(MessageKey::replyTo, replyTo);
    for (const QString *key : {&MessageKey::forwardedFrom, &MessageKey::forwardComment, &MessageKey::messageType,
                               &MessageKey::mediaId, &MessageKey::fileName, &MessageKey::fileSize,
                               &MessageKey::mimeType, &MessageKey::voiceDurationMs, &MessageKey::voiceMimeType}) {
        const QVariant value = message.value(*key);
        if (hasValue(value))
            payload.insert(*key, value);
    }
    const QVariant media = message.value(MessageKey::e2eeMedia);
    if (media.typeId() == QMetaType::QVariantMap)
        payload.insert(MessageKey::e2eeMedia, media.toMap());
    return payload;
}

}  // namespace

void SocketService::_installE2eeSteps()
{
    // Key bundle replies and publication acknowledgements belong to the encryption glue alone.
    _setAsyncFrameStep(QStringLiteral("e2ee_prekey_bundle"), &SocketService::_onPrekeyBundle);
    _setFrameStep(QStringLiteral("e2ee_bundle_published"), &SocketService::_onBundlePublished);
    _setAsyncFrameStep(QStringLiteral("e2ee_invite_response"), &SocketService::_onE2eeInviteResponse);
    _addConnectionLossStep([this] { _failE2eeWaits(); });
}

SignalSessions &SocketService::_signal()
{
    if (!m_signal)
        m_signal = &SignalE2eeService::instance();
    return *m_signal;
}

void SocketService::_failE2eeWaits()
{
    // Waiters resume later (PendingReply wakes them on the next turn of the event loop). A
    // publication of the lost connection is not joined by those of the next one.
    _bundlePublication.reset();
    if (std::shared_ptr<PendingReply> wait = std::exchange(_bundlePublishWait, nullptr))
        wait->fail(QStringLiteral("E2EE bundle rejected: connection lost"));
    const auto requests = std::exchange(_pendingBundleRequests, {});
    for (const std::shared_ptr<PendingReply> &request : requests)
        request->fail(kConnectionLost);
}

// --- peers ---

QCoro::Task<bool> SocketService::isE2eeReadyWith(QString peer)
{
    QPointer<SocketService> self(this);
    const QString me = currentUserName().trimmed();
    const QString name = peer.trimmed();
    if (me.isEmpty() || name.isEmpty())
        co_return false;
    if (m_activeE2eePeers.contains(name))
        co_return true;
    try {
        QSet<QString> stored = co_await m_e2eeSettings.activePeers(me);
        if (!self)
            co_return false;
        m_activeE2eePeers = std::move(stored);
        co_return m_activeE2eePeers.contains(name);
    } catch (const std::exception &error) {
        if (self)
            QUELTO_LOG(QStringLiteral("🔒 E2EE: список защищённых чатов недоступен: ") + errorText(error));
    }
    co_return false;
}

QCoro::Task<void> SocketService::_forgetPeer(QString me, QString peer)
{
    // Each part is tried on its own: a session that cannot be reset still loses its verified mark.
    QPointer<SocketService> self(this);
    co_await _resetSession(me, peer);
    if (!self)
        co_return;
    try {
        co_await m_e2eeSettings.clearFingerprintVerification(me, peer);
    } catch (const std::exception &error) {
        if (self)
            QUELTO_LOG(QStringLiteral("🔒 E2EE: отметка проверки не снята: ") + errorText(error));
    }
}

QCoro::Task<void> SocketService::_setPeerE2ee(QString me, QString peer, bool active)
{
    QPointer<SocketService> self(this);
    if (active)
        m_activeE2eePeers.insert(peer);
    else
        m_activeE2eePeers.remove(peer);
    co_await m_e2eeSettings.setPeerActive(me, peer, active);
    if (!self || active)
        co_return;
    co_await _forgetPeer(me, peer);
}

// --- bundle publication ---

QCoro::Task<bool> SocketService::_prepareE2ee(QString user)
{
    QPointer<SocketService> self(this);
    if (_bundlePublication && !_bundlePublication->isDone() && _bundlePublicationUser == user) {
        // One publication is on its way: this one shares its outcome instead of cutting it short.
        const std::shared_ptr<PendingReply> running = _bundlePublication;
        const bool finished = co_await running->wait(m_timings.e2eeReply * kJoinedPublicationFactor);
        if (!self)
            co_return false;
        if (finished && isTrue(running->value().value(kOk)))
            co_return true;
        if (!finished) {
            QUELTO_LOG(QStringLiteral("🔒 E2EE не удалось подготовить: E2EE bundle rejected: no answer"));
            _notifyHandlers(FrameEnvelope::localEvent(
                QStringLiteral("e2ee_status"),
                QVariantMap{{kReady, false}, {kReason, QStringLiteral("Не удалось подготовить E2EE")}}));
        }
        co_return false;
    }
    const auto publication = std::make_shared<PendingReply>();
    _bundlePublication = publication;
    _bundlePublicationUser = user;
    const bool published = co_await _publishBundle(std::move(user));
    publication->complete(QVariantMap{{kOk, published}});
    if (self && _bundlePublication == publication)
        _bundlePublication.reset();
    co_return published;
}

QCoro::Task<bool> SocketService::_publishBundle(QString user)
{
    QPointer<SocketService> self(this);
    QString failure;
    QString reason = QStringLiteral("Не удалось подготовить E2EE");
    try {
        co_await _signal().initializeForUser(user);
        if (!self)
            co_return false;
        QVariantMap bundle = co_await _signal().createPublicBundle();
        if (!self)
            co_return false;

        if (std::shared_ptr<PendingReply> stale = std::exchange(_bundlePublishWait, nullptr))
            stale->complete(QVariantMap{{kOk, false}});
        const auto wait = std::make_shared<PendingReply>();
        _bundlePublishWait = wait;
        if (!_send(QStringLiteral("e2ee_publish_bundle"), bundle)) {
            if (_bundlePublishWait == wait)
                _bundlePublishWait.reset();
            throw QueltoError(ErrorKind::state, QStringLiteral("E2EE server unavailable"));
        }
        const bool answered = co_await wait->wait(m_timings.e2eeReply);
        if (!self)
            co_return false;
        if (!answered) {
            if (_bundlePublishWait == wait)
                _bundlePublishWait.reset();
            throw QueltoError(ErrorKind::state, QStringLiteral("E2EE bundle rejected: no answer"));
        }
        if (wait->failed())
            throw QueltoError(ErrorKind::state, wait->error());
        if (!isTrue(wait->value().value(kOk)))
            throw QueltoError(ErrorKind::state, QStringLiteral("E2EE bundle rejected"));
        QUELTO_LOG(QStringLiteral("🔐 Signal E2EE готов"));
        co_return true;
    } catch (const QueltoError &error) {
        failure = errorText(error);
        // The keys could not be read (a locked or refused keyring): none were made in their place,
        // and the user learns what to do.
        if (error.kind() == ErrorKind::secretStore)
            reason = QStringLiteral("Не удалось подготовить E2EE: хранилище ключей заблокировано или недоступно. "
                                    "Новые ключи не созданы; разблокируйте его и войдите снова.");
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self)
        co_return false;
    QUELTO_LOG(QStringLiteral("🔒 E2EE не удалось подготовить: ") + failure);
    _notifyHandlers(FrameEnvelope::localEvent(QStringLiteral("e2ee_status"), QVariantMap{{kReady, false}, {kReason, reason}}));
    co_return false;
}

bool SocketService::_onBundlePublished(FrameEnvelope &frame)
{
    // The answer to a publication carries "ok"; the server also uses this frame, without "ok", to
    // say on its own that the published stock runs low ("refill").
    if (hasValue(frame.dataValue(kOk))) {
        if (std::shared_ptr<PendingReply> wait = std::exchange(_bundlePublishWait, nullptr))
            wait->complete(QVariantMap{{kOk, isTrue(frame.dataValue(kOk))}});
    }
    if (isTrue(frame.dataValue(kRefill)))
        detach(_renewPreKeys());
    return false;
}

QCoro::Task<void> SocketService::_renewPreKeys()
{
    QPointer<SocketService> self(this);
    const QString me = currentUserName().trimmed();
    // A renewal on its way answers every notice until it is published; its own publication's
    // answer may still speak of the old stock.
    if (_renewingPreKeys || me.isEmpty() || !m_isE2eeEnabled || !m_isConnected || !m_isAuthenticated)
        co_return;
    _renewingPreKeys = true;
    try {
        co_await _signal().initializeForUser(me);
        if (self)
            co_await _signal().renewPreKeys();
        if (self && _bundlePublication && !_bundlePublication->isDone()) {
            // A publication already on its way carries the old stock: publish after it.
            const std::shared_ptr<PendingReply> running = _bundlePublication;
            co_await running->wait(m_timings.e2eeReply * kJoinedPublicationFactor);
        }
        if (self) {
            const bool published = co_await _prepareE2ee(me);
            if (self && published)
                QUELTO_LOG(QStringLiteral("🔐 E2EE: запас ключей обновлён"));
        }
    } catch (const std::exception &error) {
        if (self)
            QUELTO_LOG(QStringLiteral("🔒 E2EE: запас ключей не обновлён: ") + errorText(error));
    }
    if (self)
        _renewingPreKeys = false;
}

void SocketService::_republishAfterPreKeyMessage()
{
    // The peer used one of the published one-time keys: publish a topped-up stock. Not awaited;
    // the publication catches its own failures.
    detach(_prepareE2ee(currentUserName()));
}

// --- bundle requests ---

QCoro::Task<void> SocketService::_requestE2eeBundle(QString peer)
{
    QPointer<SocketService> self(this);
    if (const auto it = _pendingBundleRequests.constFind(peer); it != _pendingBundleRequests.constEnd()) {
        // Shares the answer of the request on the wire; the first requester's time-out releases it.
        const std::shared_ptr<PendingReply> shared = *it;
        const bool answered = co_await shared->wait(m_timings.e2eeReply);
        if (!answered)
            throw QueltoError(ErrorKind::state, kRequestTimedOut);
        if (shared->failed())
            throw QueltoError(ErrorKind::state, shared->error());
        co_return;
    }

    const auto request = std::make_shared<PendingReply>();
    _pendingBundleRequests.insert(peer, request);
    if (!_send(QStringLiteral("e2ee_get_bundle"), QVariantMap{{kUsername, peer}})) {
        if (_pendingBundleRequests.value(peer) == request)
            _pendingBundleRequests.remove(peer);
        throw QueltoError(ErrorKind::state, kNoConnection);
    }
    const bool answered = co_await request->wait(m_timings.e2eeReply);
    if (!answered) {
        if (self && _pendingBundleRequests.value(peer) == request)
            _pendingBundleRequests.remove(peer);
        request->fail(kRequestTimedOut);
        throw QueltoError(ErrorKind::state, kRequestTimedOut);
    }
    if (request->failed())
        throw QueltoError(ErrorKind::state, request->error());
}

QCoro::Task<bool> SocketService::_onPrekeyBundle(FrameEnvelope &frame)
{
    QPointer<SocketService> self(this);
    const QString user = trimmed(frame.dataValue(kUsername));
    const std::shared_ptr<PendingReply> request = _pendingBundleRequests.take(user);
    if (!request || request->isDone())
        co_return false;
    const QVariantMap data = frame.data();
    if (!isTrue(data.value(kAvailable))) {
        const QVariant reason = data.value(kReason);
        request->fail(hasValue(reason) ? asText(reason) : QStringLiteral("E2EE keys unavailable"));
        co_return false;
    }
    try {
        co_await _signal().processRemoteBundle(user, data);
        request->complete();
    } catch (const std::exception &error) {
        request->fail(errorText(error));
    }
    co_return false;
}

// --- sealing ---

QCoro::Task<QJsonObject> SocketService::_encryptFor(QString me, QString peer, QVariantMap payloadMap)
{
    const QJsonObject payload = QJsonObject::fromVariantMap(payloadMap);
    QPointer<SocketService> self(this);
    const auto requireService = [&self] {
        if (!self)
            throw QueltoError(ErrorKind::state, QStringLiteral("connection service closed"));
    };
    co_await _signal().initializeForUser(me);
    requireService();
    bool sessionMissing = false;
    try {
        QJsonObject envelope = co_await _signal().encryptObject(peer, payload);
        co_return envelope;
    } catch (const QueltoError &caught) {
        if (caught.kind() != ErrorKind::sessionMissing)
            throw;
        sessionMissing = true;
    }
    requireService();
    if (sessionMissing) {
        co_await _requestE2eeBundle(peer);
        requireService();
    }
    // Once more after the session was built; a second failure is final.
    QJsonObject envelope = co_await _signal().encryptObject(peer, payload);
    co_return envelope;
}

QCoro::Task<void> SocketService::_sendE2eeMessage(QVariantMap message)
{
    QPointer<SocketService> self(this);
    const QString me = currentUserName().trimmed();
    const QString id = trimmed(message.value(MessageKey::id));
    const QString to = trimmed(message.value(MessageKey::to));
    if (me.isEmpty() || id.isEmpty() || to.isEmpty())
        co_return;
    if (_sendingE2eeIds.contains(id))
        co_return;  // the same message is already on its way
    _sendingE2eeIds.insert(id);
    // After a connection loss the set belongs to the next connection's sends.
    const quint64 generation = _connectionGeneration;

    QString failure;
    try {
        QVariantMap payload = privateE2eePayload(message, me, id, to);
        const QJsonObject envelope = co_await _encryptFor(me, to, std::move(payload));
        if (!self)
            co_return;
        QJsonObject wire = mapToJson(
            QVariantMap{{MessageKey::id, id}, {MessageKey::to, to}, {MessageKey::time, message.value(MessageKey::time)}});
        for (auto it = envelope.constBegin(); it != envelope.constEnd(); ++it)
            wire.insert(it.key(), it.value());
        if (!_send(QStringLiteral("e2ee_message"), wire))
            throw QueltoError(ErrorKind::state, kNoConnection);
        // The id stays in _sendingE2eeIds until the server's answer or a connection loss.
        co_return;
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self)
        co_return;
    if (generation != _connectionGeneration) {
        // A newer connection has taken the entry over (its flush sends it again); this late
        // failure changes nothing of it.
        QUELTO_LOG(QStringLiteral("🔒 E2EE: сообщение не отправлено: ") + failure);
        co_return;
    }
    _sendingE2eeIds.remove(id);
    m_localStore.setOutboxStatus(me, id, DeliveryStatus::failed);
    message.insert(MessageKey::status, DeliveryStatus::failed);
    message.insert(kReason, kNotReadyReason);
    _notifyHandlers(FrameEnvelope::localEvent(QStringLiteral("outbox_failed"), message));
    // The user sees one fixed text for every cause; the log keeps the real one.
    QUELTO_LOG(QStringLiteral("🔒 E2EE: сообщение не отправлено: ") + failure);
}

QCoro::Task<QVariantMap> SocketService::_decryptPrivateMessage(QString user, QString sender, QJsonObject envelope)
{
    QPointer<SocketService> self(this);
    co_await _signal().initializeForUser(user);
    if (!self)
        throw QueltoError(ErrorKind::state, QStringLiteral("connection service closed"));
    const QJsonObject inner = co_await _signal().decryptObject(sender, envelope);
    co_return inner.toVariantMap();
}

// --- call signals ---

QCoro::Task<bool> SocketService::_sendProtectedCallSignal(QString type, QString callId, QVariantMap payload, QString to)
{
    QPointer<SocketService> self(this);
    const QString recipient = to.trimmed();
    const QString call = callId.trimmed();
    const QString me = currentUserName().trimmed();
    if (recipient.isEmpty() || call.isEmpty() || me.isEmpty())
        co_return false;

    const bool ready = co_await isE2eeReadyWith(recipient);
    if (!self)
        co_return false;
    if (!ready) {
        QVariantMap wire{{MessageKey::to, recipient}, {MessageKey::callId, call}};
        writeOverMap(wire, payload);
        co_return _send(type, wire);
    }

    QString failure;
    try {
        QVariantMap plain{{kKind, type}, {MessageKey::callId, call}, {MessageKey::from, me}, {MessageKey::to, recipient}};
        writeOverMap(plain, payload);
        const QJsonObject envelope = co_await _encryptFor(me, recipient, plain);
        if (!self)
            co_return false;
        QVariantMap outer{{MessageKey::to, recipient}, {MessageKey::callId, call}};
        if (hasValue(payload.value(kVideo)))
            outer.insert(kVideo, payload.value(kVideo));
        QJsonObject wire = mapToJson(outer);
        wire.insert(kE2eeCall, envelope);
        co_return _send(type, wire);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (self)
        QUELTO_LOG(QStringLiteral("🔒 E2EE CALL: защищённый сигнал не отправлен (") + failure + QStringLiteral(")"));
    co_return false;
}

// The payload maps are named locals: g++ 12 cannot take an initializer list inside co_await.
QCoro::Task<bool> SocketService::sendCallOffer(QString callId, QVariant sdp, QString to, bool video)
{
    QVariantMap payload;
    payload.insert(kVideo, video);
    payload.insert(kSdp, sdp);
    const bool sent = co_await _sendProtectedCallSignal(kCallOffer, std::move(callId), std::move(payload), std::move(to));
    co_return sent;
}

QCoro::Task<bool> SocketService::sendCallAnswer(QString callId, QVariant sdp, QString to)
{
    QVariantMap payload;
    payload.insert(kSdp, sdp);
    const bool sent = co_await _sendProtectedCallSignal(kCallAnswer, std::move(callId), std::move(payload), std::move(to));
    co_return sent;
}

QCoro::Task<bool> SocketService::sendCallIceCandidate(QString callId, QVariantMap candidate, QString to)
{
    QVariantMap payload;
    payload.insert(kCandidate, candidate);
    const bool sent =
        co_await _sendProtectedCallSignal(kCallIceCandidate, std::move(callId), std::move(payload), std::move(to));
    co_return sent;
}

QCoro::Task<bool> SocketService::_unwrapProtectedCallSignal(FrameEnvelope &frame)
{
    QPointer<SocketService> self(this);
    const QString type = frame.type();
    QVariantMap data = frame.data();
    const QString sender = trimmed(data.value(MessageKey::from));
    const QString to = trimmed(data.value(MessageKey::to));
    const QString call = trimmed(data.value(MessageKey::callId));
    const QString me = currentUserName();

    bool ready = false;
    if (!me.isEmpty())
        ready = co_await isE2eeReadyWith(sender);
    if (!self)
        co_return false;
    if (!ready) {
        QUELTO_LOG(QStringLiteral("🔒 E2EE CALL: защищённый сигнал отклонён"));
        co_return false;
    }

    QString failure;
    try {
        co_await _signal().initializeForUser(me);
        if (!self)
            co_return false;
        const QJsonObject sealed = frame.dataObject().value(kE2eeCall).toObject();
        const QJsonObject opened = co_await _signal().decryptObject(sender, sealed);
        if (!self)
            co_return false;
        QVariantMap inner = opened.toVariantMap();
        if (asText(inner.value(kKind)) != type || asText(inner.value(MessageKey::callId)) != call
            || asText(inner.value(MessageKey::from)) != sender || asText(inner.value(MessageKey::to)) != to)
            throw QueltoError(ErrorKind::state, QStringLiteral("E2EE call envelope mismatch"));
        removeLocalOnlyKeys(inner);
        writeOverMap(data, inner);
        data.remove(kE2eeCall);
        data.insert(kCallE2ee, true);
        frame.setData(data);
        co_return true;
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self)
        co_return false;
    QUELTO_LOG(QStringLiteral("🔒 E2EE CALL: сигнал не расшифрован (") + failure + QStringLiteral(")"));
    if (!sender.isEmpty() && !call.isEmpty())
        _send(QStringLiteral("call_reject"), QVariantMap{{MessageKey::to, sender},
                                                         {MessageKey::callId, call},
                                                         {kReason, QStringLiteral("e2ee_signal_error")}});
    co_return false;
}

// --- invitations and the device switch ---

QCoro::Task<bool> SocketService::inviteE2ee(QString peer)
{
    QPointer<SocketService> self(this);
    const QString name = peer.trimmed();
    if (name.isEmpty() || !m_isConnected || !m_isAuthenticated)
        co_return false;
    if (!m_isE2eeEnabled) {
        const bool enabled = co_await setE2eeEnabled(true);
        if (!self || !enabled)
            co_return false;
    }
    // Recorded before the send: the answer may come back before anything after the send runs.
    const QString me = currentUserName().trimmed();
    // Whatever session there was with the peer (one side may have lost it, or kept it after a
    // switch-off it never heard of) goes: once accepted, the first message either way starts a
    // new one, and the peer's accepting side does the same before it answers.
    co_await _resetSession(me, name);
    if (!self)
        co_return false;
    try {
        co_await m_e2eeSettings.addPendingInvite(me, name);
    } catch (const std::exception &error) {
        // Without the record the peer's acceptance would be refused: do not invite.
        if (self)
            QUELTO_LOG(QStringLiteral("🔒 E2EE: приглашение не сохранено: ") + errorText(error));
        co_return false;
    }
    if (!self)
        co_return false;
    const bool sent = _send(QStringLiteral("e2ee_invite"), QVariantMap{{MessageKey::to, name}});
    if (!sent) {
        try {
            co_await m_e2eeSettings.takePendingInvite(me, name);
        } catch (const std::exception &) {
            // An invitation that never left stays recorded: the worst it does is accept the
            // answer of a peer this user did want to invite.
        }
    }
    co_return sent;
}

QCoro::Task<bool> SocketService::respondToE2eeInvite(QString peer, bool accepted)
{
    QPointer<SocketService> self(this);
    const QString name = peer.trimmed();
    const QString me = currentUserName().trimmed();
    if (name.isEmpty() || me.isEmpty() || !m_isConnected || !m_isAuthenticated)
        co_return false;
    if (accepted && !m_isE2eeEnabled) {
        const bool enabled = co_await setE2eeEnabled(true);
        if (!self || !enabled)
            co_return false;
    }
    QVariantMap answer{{MessageKey::to, name}, {kAccepted, accepted}};
    if (accepted) {
        // A fresh start on both sides (the inviter dropped its session before inviting).
        co_await _resetSession(me, name);
        if (!self)
            co_return false;
    } else if (co_await isE2eeReadyWith(name)) {
        // Switching encryption off in a chat where it is on: the server passes this on to the peer
        // without an invitation to answer, and the peer drops its session as this side does.
        if (!self)
            co_return false;
        answer.insert(kDisabled, true);
    }
    if (!self)
        co_return false;
    const bool sent = _send(QStringLiteral("e2ee_invite_response"), answer);
    if (!sent && accepted)
        co_return false;  // an acceptance that did not reach the peer changes nothing here
    try {
        co_await _setPeerE2ee(me, name, accepted);
    } catch (const std::exception &error) {
        if (self)
            QUELTO_LOG(QStringLiteral("🔒 E2EE: ответ на приглашение не сохранён: ") + errorText(error));
    }
    co_return true;
}

QCoro::Task<bool> SocketService::_onE2eeInviteResponse(FrameEnvelope &frame)
{
    QPointer<SocketService> self(this);
    const QString from = trimmed(frame.dataValue(MessageKey::from));
    const QString me = currentUserName().trimmed();
    if (from.isEmpty() || me.isEmpty())
        co_return true;
    const bool accepted = isTrue(frame.dataValue(kAccepted));
    if (frame.dataContains(kAnsweredElsewhere)) {
        QVariantMap data = frame.data();
        data.remove(kAnsweredElsewhere);
        frame.setData(data);
    }
    // An answer counts only for an invitation this device sent and has not seen answered; anyone
    // else could otherwise make themselves an encrypted peer. A decline from a peer that is
    // already encrypted counts too: it is how that peer tells it switched encryption off.
    bool applies = false;
    try {
        applies = co_await m_e2eeSettings.takePendingInvite(me, from);
        if (!self)
            co_return false;
        if (!applies && !accepted)
            applies = co_await isE2eeReadyWith(from);
    } catch (const std::exception &error) {
        if (self)
            QUELTO_LOG(QStringLiteral("🔒 E2EE: приглашения недоступны: ") + errorText(error));
        co_return false;
    }
    if (!self)
        co_return false;
    if (!applies && accepted) {
        // An acceptance of an invitation this install never sent (another install of this account
        // sent it, or nobody did). It does not make the chat encrypted here (anyone could
        // otherwise make themselves an encrypted peer); the peer is told this chat is not
        // encrypted, so that it does not send what this install cannot read, and the chat says so.
        QUELTO_LOG(QStringLiteral("🔒 E2EE: ответ без приглашения: собеседнику сообщено, что чат не защищён: ") + from);
        _send(QStringLiteral("e2ee_invite_response"), QVariantMap{{MessageKey::to, from}, {kAccepted, false}, {kDisabled, true}});
        QVariantMap data = frame.data();
        data.insert(kAnsweredElsewhere, true);
        data.insert(kAccepted, false);
        frame.setData(data);
        co_return true;
    }
    if (!applies) {
        QUELTO_LOG(QStringLiteral("🔒 E2EE: ответ без приглашения отброшен: ") + from);
        co_return false;
    }
    co_await _setPeerE2ee(me, from, accepted);
    co_return true;
}

QCoro::Task<void> SocketService::_resetSession(QString me, QString peer)
{
    QPointer<SocketService> self(this);
    try {
        co_await _signal().initializeForUser(me);
        if (!self)
            co_return;
        co_await _signal().resetPeerSession(peer);
    } catch (const std::exception &error) {
        if (self)
            QUELTO_LOG(QStringLiteral("🔒 E2EE: сессия не сброшена: ") + errorText(error));
    }
}

QCoro::Task<bool> SocketService::setE2eeEnabled(bool enabled)
{
    QPointer<SocketService> self(this);
    const QString me = currentUserName().trimmed();
    const bool signedIn = m_isConnected && m_isAuthenticated;
    try {
        if (enabled && signedIn && !me.isEmpty()) {
            const bool prepared = co_await _prepareE2ee(me);
            if (!self || !prepared)
                co_return false;
        }
        if (!enabled && signedIn) {
            const QSet<QString> peers = m_activeE2eePeers;
            for (const QString &peer : peers) {
                _send(QStringLiteral("e2ee_invite_response"),
                      QVariantMap{{MessageKey::to, peer}, {kAccepted, false}, {kDisabled, true}});
                co_await _forgetPeer(me, peer);
                if (!self)
                    co_return false;
            }
            _send(QStringLiteral("e2ee_remove_bundle"), QVariantMap{});
        }
        co_await m_e2eeSettings.setEnabled(enabled);
        if (!self)
            co_return false;
        m_isE2eeEnabled = enabled;
        if (!enabled) {
            m_activeE2eePeers.clear();
            if (!me.isEmpty()) {
                co_await m_e2eeSettings.clearActivePeers(me);
                // Switching off withdraws the invitations too: a late acceptance changes nothing.
                co_await m_e2eeSettings.clearPendingInvites(me);
            }
        }
        co_return true;
    } catch (const std::exception &error) {
        if (self)
            QUELTO_LOG(QStringLiteral("🔒 E2EE: переключатель не сохранён: ") + errorText(error));
    }
    co_return false;
}

}  // namespace quelto
