/*
 * Keeps the list of call invitations, called pulses, exchanged with a server and places the agreed
 * call when its countdown ends. Frames enter through handleMessage(), which updates the list and
 * picks the current pulse and phase; user actions send a frame first and change the pulses only if
 * it went out. m_byId, m_order and m_byPeer hold the same pulses and change together in
 * _upsertPulse(), _evict() and _resetList(). m_sentByMe and m_acceptedByMe record what this user
 * agreed to, and a match is accepted only against them. One ticker redraws both the list and the
 * countdown, and observers follow changed().
 */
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
        // NaN, infinity and values past 9.0e18 are refused before the cast: 2^63 is about 9.22e18,
        // and converting a double beyond the range of qint64 is undefined. Within the bound 4.9
        // gives 4 and -4.9 gives -4.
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

// Rounds up, so a started unit counts in full: 61000 ms in units of 60000 gives 120999 / 60000 =
// 2. Zero and negative amounts give 0.
qint64 ceilDiv(qint64 amount, qint64 unit)
{
    return amount <= 0 ? 0 : (amount + unit - 1) / unit;
}

}  // namespace

// Yields nothing unless the value is a map with a non-empty id, from and to and readable creation
// and expiry times. A missing state means pending, and startsAt may stay empty, in which case
// _applyMatch() falls back to the default delay.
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
        // One timer serves two paces; the interval and the phase together tell a countdown from
        // the idle redraw.
        const bool countdown = m_ticker.intervalAsDuration() == m_deps.timings.matchTick &&
                               m_phase == VelmoraPulsePhase::matched;
        // A countdown stops ticking once its call is due: there is nothing left to redraw.
        if (countdown && _now() >= m_countdownEndsAt)
            m_ticker.stop();
        // The tick that stops a finished countdown still reports a change, so its end gets drawn.
        // An idle tick over an empty list reports nothing.
        if (countdown || !m_byId.isEmpty())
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
    // A second call changes nothing, even with another socket, until dispose() has removed the
    // handler.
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

// Lower priority first, then the newer pulse, then the smaller id. The id settles ties, so two
// pulses made in the same millisecond are not taken for one key. Priority 1 created at 500 comes
// before priority 1 at 400, and both before priority 2 at 900. Every comparison is counted through
// the comparisons pointer, which must be set.
bool PulseService::OrderLess::operator()(const OrderKey &a, const OrderKey &b) const
{
    ++*comparisons;
    if (a.priority != b.priority)
        return a.priority < b.priority;
    if (a.createdAt != b.createdAt)
        return a.createdAt > b.createdAt;
    return a.id < b.id;
}

QList<VelmoraPulse> PulseService::pulses() const
{
    QList<VelmoraPulse> list;
    list.reserve(qsizetype(m_order.size()));
    for (const OrderKey &key : m_order)
        list.append(m_byId.value(key.id).pulse);
    return list;
}

std::optional<VelmoraPulse> PulseService::_first() const
{
    if (m_order.empty())
        return std::nullopt;
    return m_byId.value(m_order.begin()->id).pulse;
}

bool PulseService::_counts(const QString &id) const
{
    return m_sentByMe.contains(id) || m_acceptedByMe.contains(id);
}

// Names the pulses _evictBeyondLimits() has to spare: the current one and those the user asked for
// or accepted, so a flood of invitations cannot push them out.
bool PulseService::_isProtected(const QString &id) const
{
    return (m_currentPulse && m_currentPulse->id == id) || _counts(id);
}

bool PulseService::_isKnownMatch(const VelmoraPulse &pulse) const
{
    const QString me = _me();
    // Exactly one end must be this user: a pulse between two others gives false on both sides, one
    // from the user to themselves gives true on both, and either way the inequality fails.
    const bool mine = (pulse.from == me) != (pulse.to == me);
    return !me.isEmpty() && mine && _isListed(pulse.id) && _counts(pulse.id);
}

// Guards a running countdown: while it holds, callers update the list but leave m_currentPulse,
// the phase and the timers alone.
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

// Checks the peer, the user and the line before sending, and reports each refusal as a notice. No
// pulse is listed yet: the server's frame brings it, and _rememberSent() then ties it to the entry
// kept here.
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
    // The window is held between 1 and 240 minutes: 0 lapses after 60000 ms and 1000 after
    // 14400000 ms. The video flag is kept because _startMatchedCall() later needs the user's own
    // choice.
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

// Only the addressee of a listed, pending pulse can accept it. Accepting starts no call: the phase
// turns to outgoing until the server sends a match.
void PulseService::acceptPulse(const QString &id)
{
    if (!_isListed(id))
        return;
    const VelmoraPulse pulse = m_byId.value(id).pulse;
    if (pulse.to != _me() || pulse.state != kPending)
        return;
    if (!_send(MessageType::pulseAccept, {{QStringLiteral("pulseId"), id},
                                          {QStringLiteral("requestId"), QStringLiteral("accept-") + QString::number(_now())}})) {
        _showNotice(kNoConnection);
        return;
    }
    m_seenIds.insert(id);
    // Recorded before _upsertPulse(), whose limits spare accepted pulses; the other way round, a
    // full list could drop this one.
    m_acceptedByMe.insert(id);
    const VelmoraPulse accepted = pulse.copyWith();
    _upsertPulse(accepted);
    m_currentPulse = accepted;
    m_phase = VelmoraPulsePhase::outgoing;
    _showNotice(QStringLiteral("Готовность подтверждена. Ищем общий момент…"));
}

void PulseService::declinePulse(const QString &id)
{
    if (!_isListed(id) || m_byId.value(id).pulse.to != _me())
        return;
    if (!_send(MessageType::pulseDecline, {{QStringLiteral("pulseId"), id},
                                           {QStringLiteral("requestId"), QStringLiteral("decline-") + QString::number(_now())}})) {
        _showNotice(kNoConnection);
        return;
    }
    m_seenIds.insert(id);
    _removePulse(id);
}

// Unlike declining, this does not ask who sent the pulse, so either side may withdraw it.
void PulseService::cancelPulse(const QString &id)
{
    if (!_isListed(id))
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
    // Taken before the marks are set; afterwards the count would be 0 and listeners would not hear
    // of the change.
    const int before = unreadCount();
    const QString me = _me();
    for (const Listed &listed : std::as_const(m_byId))
        if (listed.pulse.to == me && listed.pulse.state == kPending)
            m_seenIds.insert(listed.pulse.id);
    if (before > 0)
        Q_EMIT changed();
}

int PulseService::unreadCount() const
{
    const QString me = _me();
    return int(std::count_if(m_byId.cbegin(), m_byId.cend(), [&](const Listed &listed) {
        return listed.pulse.to == me && listed.pulse.state == kPending && !m_seenIds.contains(listed.pulse.id);
    }));
}

int PulseService::remainingMinutes(const VelmoraPulse &pulse) const
{
    return int(ceilDiv(pulse.expiresAt - _now(), 60'000));
}

// 2500 ms before the start gives 3. A match without a start time shows 0, although the call still
// waits the default delay.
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

// Returns the whole delay the timer was started with, not what is left of it, and nothing on a
// side that places no call.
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

// Ties a pulse from the server to a request made on this device; the peer's name is the link
// between the two. The first entry for that name, in any letter case, is used up, so two requests
// claim two pulses. A pulse from this user without such an entry is not recorded, and a match of
// it is then ignored.
void PulseService::_rememberSent(const VelmoraPulse &pulse)
{
    const QString me = _me();
    if (me.isEmpty() || pulse.from != me || pulse.state != kPending || m_sentByMe.contains(pulse.id))
        return;
    const qint64 now = _now();
    // Lapsed entries go first, so an old request cannot claim a later pulse; one ending exactly
    // now still can.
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

// Ranks by m_orderedFor rather than _me(), because the keys in m_order must all be worked out for
// one user; _reorderIfUserChanged() keeps that name current. Pending invitations to the user get
// 1, and pulses that fit neither case get 2.
int PulseService::_priority(const VelmoraPulse &pulse) const
{
    // A match heads the list only when it is the user's own agreement.
    if (pulse.state == kMatched && _counts(pulse.id))
        return 0;
    if (pulse.to == m_orderedFor && pulse.state == kPending)
        return 1;
    return 2;
}

// A pulse pending for one user is not so for the next, so the stored priorities are redone when
// the account changes. The key in m_byId is updated along with m_order, because _evict() finds the
// set entry by that key.
void PulseService::_reorderIfUserChanged()
{
    const QString me = _me();
    if (me == m_orderedFor)
        return;
    m_orderedFor = me;
    m_order.clear();
    for (auto it = m_byId.begin(); it != m_byId.end(); ++it) {
        it->key.priority = _priority(it->pulse);
        m_order.insert(it->key);
    }
}

// Takes a pulse out of all three list structures and does nothing for an unknown id. The marks in
// m_seenIds, m_sentByMe and m_acceptedByMe stay, which lets _upsertPulse() evict and reinsert a
// pulse without losing them.
void PulseService::_evict(const QString &id)
{
    const auto found = m_byId.constFind(id);
    if (found == m_byId.cend())
        return;
    m_order.erase(found->key);
    // Copied, because erasing from m_byId below destroys the entry that holds it.
    const QString peerKey = found->peerKey;
    m_byId.erase(found);
    if (auto peer = m_byPeer.find(peerKey); peer != m_byPeer.end()) {
        peer->removeOne(id);
        if (peer->isEmpty())
            m_byPeer.erase(peer);
    }
}

// Drops pulses from the end of the list order, first for the given peer and then overall, with
// both limits taken as at least 1. With a share of 3 and four pending invitations from one person
// created at 100, 200, 300 and 400, the one from 100 goes. When only protected pulses remain the
// loops stop, so the list can stay above a limit.
void PulseService::_evictBeyondLimits(const QString &peerKey)
{
    const auto lastUnprotected = [this](const QStringList &ids) -> std::optional<QString> {
        std::optional<OrderKey> last;
        for (const QString &id : ids) {
            if (_isProtected(id))
                continue;
            const OrderKey &key = m_byId.find(id)->key;
            if (!last || m_order.key_comp()(*last, key))
                last = key;
        }
        return last ? std::optional<QString>(last->id) : std::nullopt;
    };
    // One person's pulses beyond their share: the one last in the list's order goes.
    while (m_byPeer.value(peerKey).size() > std::max(1, m_deps.limits.perPeer)) {
        const std::optional<QString> last = lastUnprotected(m_byPeer.value(peerKey));
        if (!last)
            break;
        _evict(*last);
    }
    // The whole list beyond its bound: the last pulse that is neither current nor the user's own.
    while (int(m_order.size()) > std::max(1, m_deps.limits.total)) {
        std::optional<QString> last;
        for (auto it = m_order.end(); it != m_order.begin();) {
            --it;
            if (!_isProtected(it->id)) {
                last = it->id;
                break;
            }
        }
        if (!last)
            break;
        _evict(*last);
    }
}

// Inserts or replaces a pulse and tells whether it survived the limits. The order of steps
// matters: the user name is brought up to date before priorities are taken, the request is matched
// before the limits could drop the user's own pulse, and the old entry leaves before its key is
// lost.
bool PulseService::_upsertPulse(const VelmoraPulse &pulse)
{
    _reorderIfUserChanged();
    _rememberSent(pulse);
    _evict(pulse.id);
    // Case folding lets "Anna" and "anna" share one allowance.
    Listed listed{pulse, OrderKey{_priority(pulse), pulse.createdAt, pulse.id},
                  pulse.peerFor(m_orderedFor).toCaseFolded()};
    m_order.insert(listed.key);
    m_byPeer[listed.peerKey].append(pulse.id);
    const QString peerKey = listed.peerKey;
    m_byId.insert(pulse.id, std::move(listed));
    _evictBeyondLimits(peerKey);
    if (_isListed(pulse.id))
        return true;
    // The new pulse itself was the one dropped, so its seen mark goes too.
    m_seenIds.remove(pulse.id);
    return false;
}

void PulseService::_resetList()
{
    m_order.clear();
    m_byId.clear();
    m_byPeer.clear();
}

// Gives the phase of a pulse that becomes current after another is removed. A matched state the
// user did not agree to falls through to outgoing.
VelmoraPulsePhase PulseService::_phaseFor(const VelmoraPulse &pulse) const
{
    if (pulse.state == kMatched && _counts(pulse.id))
        return VelmoraPulsePhase::matched;
    if (pulse.to == _me() && pulse.state == kPending)
        return VelmoraPulsePhase::incoming;
    return VelmoraPulsePhase::outgoing;
}

// Makes a listed pulse current and swaps any countdown for the idle ticker. The incoming flag, set
// for an invite frame, forces the incoming phase whatever the addressee or state.
void PulseService::_applyPulse(const VelmoraPulse &pulse, bool incoming)
{
    // A pulse the list has no room for does not become the current one either.
    if (!_upsertPulse(pulse)) {
        Q_EMIT changed();
        return;
    }
    _stopTimers();
    m_currentPulse = pulse;
    m_phase = incoming || (pulse.to == _me() && pulse.state == kPending) ? VelmoraPulsePhase::incoming
                                                                          : VelmoraPulsePhase::outgoing;
    _startIdleTicker();
    Q_EMIT changed();
}

// Starts the countdown for an agreed pulse. Either side can show it, but the start timer is armed
// on the sender's side alone, so the two do not call each other.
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
    // The delay is held between 0 and the longest allowed: if that were 10000 ms, a start 12000 ms
    // ahead would wait 10000 and one already 500 ms past would wait 0.
    const qint64 delay = std::clamp<qint64>(startAt - now, 0, m_deps.timings.maxStartDelay.count());
    // The countdown is redrawn until the call is due (the shown start, at most the longest delay).
    m_countdownEndsAt = now + std::clamp<qint64>(pulse.startsAt.value_or(startAt) - now, 0,
                                                 m_deps.timings.maxStartDelay.count());
    if (m_countdownEndsAt > now)
        m_ticker.start(m_deps.timings.matchTick);

    const QString me = _me();
    if (sentByMe && pulse.from == me && !pulse.to.isEmpty() && pulse.to != me) {
        m_startDelay = std::chrono::milliseconds(delay);
        m_startTimer.start(m_startDelay);
    }
    Q_EMIT changed();
}

// Repeats the checks made when the timer was set, since the pulse or the user may have changed
// during the countdown. The id is taken by value because the coroutine can outlast its caller's
// argument.
QCoro::Task<void> PulseService::_startMatchedCall(QString id)
{
    if (!m_currentPulse || m_currentPulse->id != id || m_phase != VelmoraPulsePhase::matched)
        co_return;
    // A copy, because cancel() and listeners of changed() can replace or reset m_currentPulse
    // while this still runs.
    const VelmoraPulse pulse = *m_currentPulse;
    const QString me = _me();
    if (pulse.from != me || pulse.to.isEmpty() || pulse.to == me || !m_sentByMe.contains(id))
        co_return;
    // Video needs both the pulse and the user's own request: asked for as audio, the call stays
    // audio even if the server's pulse says video.
    const bool video = pulse.video && m_sentByMe.value(id);
    if (m_deps.isBusy && m_deps.isBusy()) {
        // For a listed pulse cancel() puts up its own notice, so the busy notice has to follow to
        // be the one left showing.
        cancel();
        _showNotice(QStringLiteral("Общий момент найден, но линия уже занята"));
        co_return;
    }
    _showNotice(QStringLiteral("Соединяем с ") + pulse.to + QStringLiteral("…"));
    if (m_deps.startCall)
        co_await m_deps.startCall(pulse.to, video);
}

// Replaces the list with the server's and makes its first pulse current, unless a countdown for
// another one is running. Entries that cannot be parsed are skipped. An empty list leaves the
// sent, accepted and seen marks in place.
void PulseService::_handleSync(const QVariantMap &data)
{
    const QVariantList raw = asList(data.value(QStringLiteral("pulses")));
    if (raw.isEmpty()) {
        // A countdown survives an empty list.
        _resetList();
        if (m_phase != VelmoraPulsePhase::matched)
            _clear();
        return;
    }
    QSet<QString> named;
    QList<VelmoraPulse> parsed;
    for (const QVariant &value : raw)
        if (auto pulse = VelmoraPulse::parse(value)) {
            named.insert(pulse->id);
            parsed.append(std::move(*pulse));
        }
    // What the user asked for or accepted stays the user's only while the server still names it.
    for (auto it = m_sentByMe.begin(); it != m_sentByMe.end();)
        it = named.contains(it.key()) ? std::next(it) : m_sentByMe.erase(it);
    m_acceptedByMe.intersect(named);
    // Refilled after the sent and accepted marks are pruned, because _upsertPulse() reads them for
    // priority and protection.
    _resetList();
    for (const VelmoraPulse &pulse : std::as_const(parsed))
        _upsertPulse(pulse);
    for (auto it = m_seenIds.begin(); it != m_seenIds.end();)
        it = m_byId.contains(*it) ? std::next(it) : m_seenIds.erase(it);

    const std::optional<VelmoraPulse> first = _first();
    if (!first) {
        if (m_phase != VelmoraPulsePhase::matched)
            _clear();
        else
            Q_EMIT changed();
        return;
    }
    if (_holdsOtherMatch(first->id)) {
        // The countdown in progress keeps its call; the new list is only shown.
        Q_EMIT changed();
        return;
    }
    // A pulse the server calls matched but this user did not agree to is applied as an ordinary
    // one and starts no countdown.
    const bool match = first->state == kMatched && _counts(first->id);
    if (match && m_phase == VelmoraPulsePhase::matched && m_currentPulse && m_currentPulse->id == first->id) {
        Q_EMIT changed();  // the same countdown goes on over the new list
        return;
    }
    if (match)
        _applyMatch(*first);
    else
        _applyPulse(*first);
}

void PulseService::_handleClosed(const QVariantMap &data)
{
    const QString id = asText(data.value(QStringLiteral("pulseId")));
    if (id.isEmpty() || !_isListed(id))
        return;
    // Read before _removePulse() deletes the record, since the declined notice names the peer.
    const QString peer = m_byId.value(id).pulse.peerFor(_me());
    _removePulse(id);
    const QString reason = asText(data.value(QStringLiteral("reason")));
    if (reason == QLatin1String("declined"))
        _showNotice(peer + QStringLiteral(" сейчас не готов к звонку"));
    else if (reason == QLatin1String("expired"))
        _showNotice(QStringLiteral("Время QUELTO PULSE истекло"));
    else if (reason == QLatin1String("cancelled"))
        _showNotice(QStringLiteral("QUELTO PULSE отменён"));
}

// Forgets the pulse and all its marks. If it was current, the new first of the list takes its
// place; with nothing left, _clear() resets the phase and emits changed() itself, hence the early
// return.
void PulseService::_removePulse(const QString &id)
{
    const bool wasCurrent = m_currentPulse && m_currentPulse->id == id;
    _evict(id);
    m_seenIds.remove(id);
    m_sentByMe.remove(id);
    m_acceptedByMe.remove(id);
    // Timers belong to the current pulse: removing another one leaves them running.
    if (wasCurrent) {
        _stopTimers();
        const std::optional<VelmoraPulse> first = _first();
        if (!first) {
            _clear();
            return;
        }
        m_currentPulse = first;
        m_phase = _phaseFor(*m_currentPulse);
        if (m_phase != VelmoraPulsePhase::matched)
            _startIdleTicker();
    }
    Q_EMIT changed();
}

// Leaves the timers alone: an idle tick over an empty list emits nothing.
void PulseService::_clear()
{
    m_currentPulse.reset();
    m_phase = VelmoraPulsePhase::idle;
    Q_EMIT changed();
}

void PulseService::_showNotice(const QString &text)
{
    m_notice = text;
    // Rises even when the text repeats, so two equal notices in a row can be told apart.
    ++m_noticeCount;
    Q_EMIT changed();
}

}  // namespace quelto
