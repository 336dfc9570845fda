#include "services/pulse/pulse_service.h"

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/detach.h"
#include "base/values.h"
#include "services/calls/call_service.h"
#include "services/calls/group_call_service.h"
#include "services/connection/message_types.h"
#include "services/connection/socket_service.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace quelto {
namespace {

const QString kPending = QStringLiteral("pending");
const QString kMatched = QStringLiteral("matched");
// The longest window a request may ask for; its unanswered request is kept no longer.
constexpr qint64 kMaxWindowMinutes = 240;

// A number truncated toward zero; anything else read through its text form; none when absent or
// not an integer.
std::optional<qint64> _integer(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    const int type = value.typeId();
    if (type == QMetaType::Double || type == QMetaType::Float) {
        const double real = value.toDouble();
        if (!std::isfinite(real) || std::fabs(real) > 9.0e18)
            return std::nullopt;
        return qint64(std::trunc(real));
    }
    if (type == QMetaType::Bool)
        return std::nullopt;
    if (const auto integer = asInteger(value); integer && type != QMetaType::QString)
        return integer;
    bool ok = false;
    const qint64 parsed = asText(value).toLongLong(&ok);
    return ok ? std::optional<qint64>(parsed) : std::nullopt;
}

qint64 ceilDiv(qint64 amount, qint64 unit)
{
    return amount <= 0 ? 0 : (amount + unit - 1) / unit;
}

}  // namespace

std::optional<VelmoraPulse> VelmoraPulse::parse(const QVariant &value)
{
    if (value.typeId() != QMetaType::QVariantMap && value.typeId() != QMetaType::QVariantHash)
        return std::nullopt;
    const QVariantMap map = asMap(value);
    VelmoraPulse pulse;
    pulse.id = trimmed(map.value(QStringLiteral("id")));
    pulse.from = trimmed(map.value(QStringLiteral("from")));
    pulse.to = trimmed(map.value(QStringLiteral("to")));
    const auto createdAt = _integer(map.value(QStringLiteral("createdAt")));
    const auto expiresAt = _integer(map.value(QStringLiteral("expiresAt")));
    if (pulse.id.isEmpty() || pulse.from.isEmpty() || pulse.to.isEmpty() || !createdAt || !expiresAt)
        return std::nullopt;
    pulse.createdAt = *createdAt;
    pulse.expiresAt = *expiresAt;
    pulse.video = isTrue(map.value(QStringLiteral("video")));
    pulse.state = map.contains(QStringLiteral("state")) ? asText(map.value(QStringLiteral("state"))) : kPending;
    pulse.startsAt = _integer(map.value(QStringLiteral("startsAt")));
    return pulse;
}

VelmoraPulse VelmoraPulse::copyWith(const QString &newState) const
{
    VelmoraPulse copy = *this;
    copy.state = newState;
    return copy;
}

QString toString(VelmoraPulsePhase phase)
{
    switch (phase) {
    case VelmoraPulsePhase::idle:
        return QStringLiteral("VelmoraPulsePhase.idle");
    case VelmoraPulsePhase::outgoing:
        return QStringLiteral("VelmoraPulsePhase.outgoing");
    case VelmoraPulsePhase::incoming:
        return QStringLiteral("VelmoraPulsePhase.incoming");
    case VelmoraPulsePhase::matched:
        return QStringLiteral("VelmoraPulsePhase.matched");
    }
    return {};
}

PulseService::PulseService(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies))
{
    m_startTimer.setSingleShot(true);
    connect(&m_startTimer, &QTimer::timeout, this, [this] {
        if (m_currentPulse && m_phase == VelmoraPulsePhase::matched)
            detach(_startMatchedCall(m_currentPulse->id));
    });
    connect(&m_ticker, &QTimer::timeout, this, [this] {
        const bool countdown = m_ticker.intervalAsDuration() == m_deps.timings.matchTick &&
                               m_phase == VelmoraPulsePhase::matched;
        if (countdown || !m_pulseList.isEmpty())
            Q_EMIT changed();
    });
}

PulseService::~PulseService()
{
    dispose();
}

PulseService &PulseService::instance()
{
    static auto *service = new PulseService(Dependencies{
        .isBusy = [] {
            return CallService::instance().phase() != CallPhase::idle || !GroupCallService::instance().isIdle();
        },
        .currentUser = [] { return SocketService::instance().currentUserName(); },
        .send = [](const QString &type, const QVariantMap &data) {
            return SocketService::instance().sendPulse(type, data);
        },
        .startCall = [](QString peer, bool video) { return CallService::instance().startCall(peer, video); },
        .clock = SystemClock::instance(),
    });
    return *service;
}

void PulseService::initialize()
{
    initialize(SocketService::instance());
}

void PulseService::initialize(SocketService &socket)
{
    if (m_handlerRegistered)
        return;
    socket.addMessageHandler(this, &PulseService::handleMessage);
    m_socket = &socket;
    m_handlerRegistered = true;
}

void PulseService::dispose()
{
    _stopTimers();
    if (m_handlerRegistered && m_socket)
        m_socket->removeMessageHandler(this, &PulseService::handleMessage);
    m_handlerRegistered = false;
    m_socket = nullptr;
}

qint64 PulseService::_now() const
{
    return m_deps.clock.nowMillis();
}

QString PulseService::_me() const
{
    return m_deps.currentUser ? m_deps.currentUser() : QString();
}

bool PulseService::_send(const QString &type, const QVariantMap &data)
{
    return m_deps.send && m_deps.send(type, data);
}

int PulseService::_indexOf(const QString &id) const
{
    for (int i = 0; i < m_pulseList.size(); ++i)
        if (m_pulseList.at(i).id == id)
            return i;
    return -1;
}

bool PulseService::_isKnownMatch(const VelmoraPulse &pulse) const
{
    const QString me = _me();
    const bool mine = (pulse.from == me) != (pulse.to == me);
    return !me.isEmpty() && mine && _indexOf(pulse.id) >= 0;
}

bool PulseService::_holdsOtherMatch(const QString &id) const
{
    return m_phase == VelmoraPulsePhase::matched && m_currentPulse && m_currentPulse->id != id;
}

void PulseService::handleMessage(const FrameEnvelope &frame)
{
    const QString &type = frame.type();
    if (type == MessageType::loginSuccess) {
        sync();
        return;
    }
    if (!type.startsWith(QLatin1String("pulse_")))
        return;
    const QVariantMap &data = frame.data();
    if (type == MessageType::pulseSync) {
        _handleSync(data);
    } else if (type == MessageType::pulseInvite || type == MessageType::pulseState ||
               type == MessageType::pulseMatch || type == MessageType::pulseWaiting) {
        const auto pulse = VelmoraPulse::parse(data.value(QStringLiteral("pulse")));
        // Both sides agreed on a pulse this device knows of (one it sent or was invited to,
        // between this user and another). A match of any other pulse is nobody's agreement: it
        // is neither counted down nor listed.
        if (pulse && type == MessageType::pulseMatch && !_isKnownMatch(*pulse))
            return;
        if (pulse && _holdsOtherMatch(pulse->id)) {
            // The agreed call of the running countdown stays; the other pulse is only listed.
            _upsertPulse(*pulse);
            Q_EMIT changed();
        } else if (pulse && type == MessageType::pulseMatch) {
            _applyMatch(*pulse);
        } else if (pulse) {
            _applyPulse(*pulse, type == MessageType::pulseInvite);
        }
        if (type == MessageType::pulseWaiting) {
            const QVariant reason = data.value(QStringLiteral("reason"));
            _showNotice(reason.isValid() && !reason.isNull() ? asText(reason)
                                                             : QStringLiteral("Ждём подходящий момент…"));
        }
    } else if (type == MessageType::pulseClosed) {
        _handleClosed(data);
    } else if (type == MessageType::pulseError) {
        const QVariant reason = data.value(QStringLiteral("reason"));
        _showNotice(reason.isValid() && !reason.isNull() ? asText(reason) : QStringLiteral("Ошибка QUELTO PULSE"));
    }
}

void PulseService::sync()
{
    if (!_me().isEmpty())
        _send(MessageType::pulseSync, {});
}

void PulseService::request(const QString &peer, bool video, int windowMinutes)
{
    const QString to = peer.trimmed();
    if (to.isEmpty() || _me().isEmpty()) {
        _showNotice(QStringLiteral("Не удалось определить собеседника"));
        return;
    }
    if (m_deps.isBusy && m_deps.isBusy()) {
        _showNotice(QStringLiteral("Сначала завершите текущий звонок"));
        return;
    }
    const bool sent = _send(MessageType::pulseRequest,
                            {{QStringLiteral("to"), to},
                             {QStringLiteral("video"), video},
                             {QStringLiteral("windowMinutes"), windowMinutes},
                             {QStringLiteral("requestId"), QStringLiteral("pulse-") + QString::number(_now())}});
    if (!sent) {
        _showNotice(kNoConnection);
        return;
    }
    // The server's answer is recognised by its peer; an unanswered request lapses with its window.
    const qint64 window = std::clamp<qint64>(windowMinutes, 1, kMaxWindowMinutes) * 60'000;
    m_requested.append({to, video, _now() + window});
    _showNotice(video ? QStringLiteral("Видеоприглашение QUELTO PULSE отправлено")
                          : QStringLiteral("Аудиоприглашение QUELTO PULSE отправлено"));
}

void PulseService::accept()
{
    if (m_phase == VelmoraPulsePhase::incoming && m_currentPulse)
        acceptPulse(m_currentPulse->id);
}

void PulseService::decline()
{
    if (m_currentPulse)
        declinePulse(m_currentPulse->id);
}

void PulseService::cancel()
{
    if (m_currentPulse)
        cancelPulse(m_currentPulse->id);
}

void PulseService::acceptPulse(const QString &id)
{
    const int at = _indexOf(id);
    if (at < 0)
        return;
    const VelmoraPulse pulse = m_pulseList.at(at);
    if (pulse.to != _me() || pulse.state != kPending)
        return;
    if (!_send(MessageType::pulseAccept, {{QStringLiteral("pulseId"), id},
                                          {QStringLiteral("requestId"), QStringLiteral("accept-") + QString::number(_now())}})) {
        _showNotice(kNoConnection);
        return;
    }
    m_seenIds.insert(id);
    const VelmoraPulse accepted = pulse.copyWith();
    _upsertPulse(accepted);
    m_currentPulse = accepted;
    m_phase = VelmoraPulsePhase::outgoing;
    _showNotice(QStringLiteral("Готовность подтверждена. Ищем общий момент…"));
}

void PulseService::declinePulse(const QString &id)
{
    const int at = _indexOf(id);
    if (at < 0 || m_pulseList.at(at).to != _me())
        return;
    if (!_send(MessageType::pulseDecline, {{QStringLiteral("pulseId"), id},
                                           {QStringLiteral("requestId"), QStringLiteral("decline-") + QString::number(_now())}})) {
        _showNotice(kNoConnection);
        return;
    }
    m_seenIds.insert(id);
    _removePulse(id);
}

void PulseService::cancelPulse(const QString &id)
{
    if (_indexOf(id) < 0)
        return;
    if (!_send(MessageType::pulseCancel, {{QStringLiteral("pulseId"), id},
                                          {QStringLiteral("requestId"), QStringLiteral("cancel-") + QString::number(_now())}})) {
        _showNotice(kNoConnection);
        return;
    }
    _removePulse(id);
    _showNotice(QStringLiteral("QUELTO PULSE отменён"));
}

void PulseService::markAllSeen()
{
    const int before = unreadCount();
    const QString me = _me();
    for (const VelmoraPulse &pulse : std::as_const(m_pulseList))
        if (pulse.to == me && pulse.state == kPending)
            m_seenIds.insert(pulse.id);
    if (before > 0)
        Q_EMIT changed();
}

int PulseService::unreadCount() const
{
    const QString me = _me();
    return int(std::count_if(m_pulseList.cbegin(), m_pulseList.cend(), [&](const VelmoraPulse &pulse) {
        return pulse.to == me && pulse.state == kPending && !m_seenIds.contains(pulse.id);
    }));
}

int PulseService::remainingMinutes(const VelmoraPulse &pulse) const
{
    return int(ceilDiv(pulse.expiresAt - _now(), 60'000));
}

int PulseService::countdownSeconds() const
{
    if (m_phase != VelmoraPulsePhase::matched || !m_currentPulse || !m_currentPulse->startsAt)
        return 0;
    return int(ceilDiv(*m_currentPulse->startsAt - _now(), 1'000));
}

std::optional<VelmoraPulse> PulseService::activeFor(const QString &peer) const
{
    if (m_currentPulse && m_currentPulse->peerFor(_me()) == peer)
        return m_currentPulse;
    return std::nullopt;
}

std::optional<std::chrono::milliseconds> PulseService::startDelay() const
{
    if (!m_startTimer.isActive())
        return std::nullopt;
    return m_startDelay;
}

void PulseService::_stopTimers()
{
    m_startTimer.stop();
    m_ticker.stop();
}

void PulseService::_startIdleTicker()
{
    m_ticker.start(m_deps.timings.idleTick);
}

void PulseService::_rememberSent(const VelmoraPulse &pulse)
{
    const QString me = _me();
    if (me.isEmpty() || pulse.from != me || pulse.state != kPending || m_sentByMe.contains(pulse.id))
        return;
    const qint64 now = _now();
    m_requested.removeIf([now](const Requested &request) { return request.until < now; });
    for (qsizetype i = 0; i < m_requested.size(); ++i) {
        const Requested &request = m_requested.at(i);
        if (request.to.compare(pulse.to, Qt::CaseInsensitive) == 0) {
            m_sentByMe.insert(pulse.id, request.video);
            m_requested.removeAt(i);
            return;
        }
    }
}

void PulseService::_sortPulses(QList<VelmoraPulse> &list) const
{
    const QString me = _me();
    const auto priority = [&me](const VelmoraPulse &pulse) {
        if (pulse.state == kMatched)
            return 0;
        if (pulse.to == me && pulse.state == kPending)
            return 1;
        return 2;
    };
    std::stable_sort(list.begin(), list.end(), [&](const VelmoraPulse &a, const VelmoraPulse &b) {
        const int pa = priority(a);
        const int pb = priority(b);
        if (pa != pb)
            return pa < pb;
        return a.createdAt > b.createdAt;
    });
}

void PulseService::_upsertPulse(const VelmoraPulse &pulse)
{
    _rememberSent(pulse);
    const int at = _indexOf(pulse.id);
    if (at >= 0)
        m_pulseList[at] = pulse;
    else
        m_pulseList.append(pulse);
    _sortPulses(m_pulseList);
}

VelmoraPulsePhase PulseService::_phaseFor(const VelmoraPulse &pulse) const
{
    if (pulse.state == kMatched)
        return VelmoraPulsePhase::matched;
    if (pulse.to == _me() && pulse.state == kPending)
        return VelmoraPulsePhase::incoming;
    return VelmoraPulsePhase::outgoing;
}

void PulseService::_applyPulse(const VelmoraPulse &pulse, bool incoming)
{
    _stopTimers();
    _upsertPulse(pulse);
    m_currentPulse = pulse;
    m_phase = incoming || (pulse.to == _me() && pulse.state == kPending) ? VelmoraPulsePhase::incoming
                                                                          : VelmoraPulsePhase::outgoing;
    _startIdleTicker();
    Q_EMIT changed();
}

void PulseService::_applyMatch(const VelmoraPulse &pulse)
{
    if (m_currentPulse && m_currentPulse->id == pulse.id && m_phase == VelmoraPulsePhase::matched)
        return;  // a repeated match keeps its start time and timers
    // Only a pulse this device asked for, still pending here before the match, may place a call.
    const bool sentByMe = m_sentByMe.contains(pulse.id);
    _stopTimers();
    _upsertPulse(pulse);
    m_seenIds.insert(pulse.id);
    m_currentPulse = pulse;
    m_phase = VelmoraPulsePhase::matched;

    const qint64 now = _now();
    const qint64 startAt = pulse.startsAt.value_or(now + m_deps.timings.defaultStartDelay.count());
    const qint64 delay = std::clamp<qint64>(startAt - now, 0, m_deps.timings.maxStartDelay.count());
    m_ticker.start(m_deps.timings.matchTick);

    const QString me = _me();
    if (sentByMe && pulse.from == me && !pulse.to.isEmpty() && pulse.to != me) {
        m_startDelay = std::chrono::milliseconds(delay);
        m_startTimer.start(m_startDelay);
    }
    Q_EMIT changed();
}

QCoro::Task<void> PulseService::_startMatchedCall(QString id)
{
    if (!m_currentPulse || m_currentPulse->id != id || m_phase != VelmoraPulsePhase::matched)
        co_return;
    const VelmoraPulse pulse = *m_currentPulse;
    const QString me = _me();
    if (pulse.from != me || pulse.to.isEmpty() || pulse.to == me || !m_sentByMe.contains(id))
        co_return;
    const bool video = pulse.video && m_sentByMe.value(id);
    if (m_deps.isBusy && m_deps.isBusy()) {
        cancel();
        _showNotice(QStringLiteral("Общий момент найден, но линия уже занята"));
        co_return;
    }
    _showNotice(QStringLiteral("Соединяем с ") + pulse.to + QStringLiteral("…"));
    if (m_deps.startCall)
        co_await m_deps.startCall(pulse.to, video);
}

void PulseService::_handleSync(const QVariantMap &data)
{
    const QVariantList raw = asList(data.value(QStringLiteral("pulses")));
    if (raw.isEmpty()) {
        // A countdown survives an empty list.
        m_pulseList.clear();
        if (m_phase != VelmoraPulsePhase::matched)
            _clear();
        return;
    }
    QList<VelmoraPulse> parsed;
    for (const QVariant &value : raw)
        if (auto pulse = VelmoraPulse::parse(value))
            parsed.append(*pulse);
    _sortPulses(parsed);
    m_pulseList = parsed;
    QSet<QString> listed;
    for (const VelmoraPulse &pulse : std::as_const(parsed))
        listed.insert(pulse.id);
    m_seenIds.intersect(listed);
    for (auto it = m_sentByMe.begin(); it != m_sentByMe.end();)
        it = listed.contains(it.key()) ? std::next(it) : m_sentByMe.erase(it);
    for (const VelmoraPulse &pulse : std::as_const(parsed))
        _rememberSent(pulse);

    if (parsed.isEmpty()) {
        if (m_phase != VelmoraPulsePhase::matched)
            _clear();
        else
            Q_EMIT changed();
        return;
    }
    const VelmoraPulse &first = parsed.first();
    if (_holdsOtherMatch(first.id)) {
        // The countdown in progress keeps its call; the new list is only shown.
        Q_EMIT changed();
        return;
    }
    if (first.state == kMatched && m_phase == VelmoraPulsePhase::matched && m_currentPulse &&
        m_currentPulse->id == first.id) {
        Q_EMIT changed();  // the same countdown goes on over the new list
        return;
    }
    if (first.state == kMatched)
        _applyMatch(first);
    else
        _applyPulse(first);
}

void PulseService::_handleClosed(const QVariantMap &data)
{
    const QString id = asText(data.value(QStringLiteral("pulseId")));
    const int at = _indexOf(id);
    if (id.isEmpty() || at < 0)
        return;
    const QString peer = m_pulseList.at(at).peerFor(_me());
    _removePulse(id);
    const QString reason = asText(data.value(QStringLiteral("reason")));
    if (reason == QLatin1String("declined"))
        _showNotice(peer + QStringLiteral(" сейчас не готов к звонку"));
    else if (reason == QLatin1String("expired"))
        _showNotice(QStringLiteral("Время QUELTO PULSE истекло"));
    else if (reason == QLatin1String("cancelled"))
        _showNotice(QStringLiteral("QUELTO PULSE отменён"));
}

void PulseService::_removePulse(const QString &id)
{
    const bool wasCurrent = m_currentPulse && m_currentPulse->id == id;
    m_pulseList.removeIf([&id](const VelmoraPulse &pulse) { return pulse.id == id; });
    m_seenIds.remove(id);
    m_sentByMe.remove(id);
    // Timers belong to the current pulse: removing another one leaves them running.
    if (wasCurrent) {
        _stopTimers();
        if (m_pulseList.isEmpty()) {
            _clear();
            return;
        }
        m_currentPulse = m_pulseList.first();
        m_phase = _phaseFor(*m_currentPulse);
        if (m_phase != VelmoraPulsePhase::matched)
            _startIdleTicker();
    }
    Q_EMIT changed();
}

void PulseService::_clear()
{
    m_currentPulse.reset();
    m_phase = VelmoraPulsePhase::idle;
    Q_EMIT changed();
}

void PulseService::_showNotice(const QString &text)
{
    m_notice = text;
    ++m_noticeCount;
    Q_EMIT changed();
}

}  // namespace quelto
