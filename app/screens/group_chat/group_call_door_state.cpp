/*
 * Links the group page to the call engine and to the gate that closes group chats until their
 * opening time. Banner and button answers are read from `m_env.calls` on each request, under the
 * group id the hooks give, so no copy of the call is kept here to go stale. User actions run as
 * coroutines that may outlive the page, so they check that the door still exists and is shown
 * before touching it again. The owner calls start() to follow engine changes and run the
 * countdown, and stop() to end both.
 */
#include "screens/group_chat/group_call_door_state.h"
#include "base/detach.h"

#include <QPointer>

#include "base/clock.h"
#include "screens/group_chat/group_chat_media_rules.h"
#include "services/connection/socket_service.h"
#include "ui/screen_host.h"

namespace quelto {

GroupChatCallDoor::GroupChatCallDoor(GroupChatEnvironment environment, ScreenHost &host, std::chrono::milliseconds countdownTick,
                             Hooks hooks, QObject *parent)
    : QObject(parent), m_env(environment), m_host(host), m_hooks(std::move(hooks))
{
    m_countdownTimer.setInterval(countdownTick);
    // The tick is emitted before the gate is checked, so the page can draw the last countdown
    // value and then gets one `changed` when the gate opens. A tick on a hidden page stops the
    // timer, and it takes another start() to resume it.
    connect(&m_countdownTimer, &QTimer::timeout, this, [this] {
        if (!m_hooks.isShown()) {
            m_countdownTimer.stop();
            return;
        }
        Q_EMIT countdownTicked();
        if (!isMaintenance()) {
            // The opening has come: the conversation replaces the countdown.
            m_countdownTimer.stop();
            m_hooks.changed();
        }
    });
}

void GroupChatCallDoor::start()
{
    // The handle is kept because stop() ends exactly this connection; it holds one at a time, so
    // start() and stop() go in pairs.
    m_callsConnection = connect(&m_env.calls, &GroupChatCalls::changed, this, [this] {
        if (m_hooks.isShown())
            m_hooks.changed();
    });
    m_env.calls.requestState(m_hooks.groupId());
    if (isMaintenance())
        m_countdownTimer.start();
}

void GroupChatCallDoor::stop()
{
    m_countdownTimer.stop();
    disconnect(m_callsConnection);
}

bool GroupChatCallDoor::hasBanner() const
{
    return m_env.calls.available() && m_env.calls.call(m_hooks.groupId()).has_value();
}

bool GroupChatCallDoor::bannerPending() const { return m_env.calls.isJoinPending(m_hooks.groupId()); }

QString GroupChatCallDoor::bannerText() const
{
    const std::optional<GroupChatCallInfo> call = m_env.calls.call(m_hooks.groupId());
    if (!call)
        return {};
    return group::callBannerText(call->stageCount(), isInCall(), bannerPending());
}

void GroupChatCallDoor::tapBanner()
{
    // A join request is already waiting, so a further tap must not send another.
    if (bannerPending())
        return;
    detach(startCall(true));
}

// Three outcomes: with no call in the group one is begun, a call the user is already in has its
// page shown, and a call of others is watched first. `video` matters just for a call begun here.
QCoro::Task<void> GroupChatCallDoor::startCall(bool video)
{
    if (!m_env.calls.available())
        co_return;
    if (m_hooks.isRecording()) {
        m_host.showSnackBar(SnackBarRequest::plain(QStringLiteral("Сначала завершите запись голосового сообщения"), 4000));
        co_return;
    }
    GroupChatCalls &calls = m_env.calls;
    const QString id = m_hooks.groupId();
    const QString name = m_hooks.groupName();
    const std::optional<GroupChatCallInfo> call = calls.call(id);
    if (!call) {
        // The call navigation host brings the call page up once the engine's phase leaves idle.
        co_await calls.begin(id, name, video);
        co_return;
    }
    if (calls.isInCallOf(id)) {
        co_await calls.showCallPage();
        co_return;
    }
    // The door may be destroyed while the watch is awaited, so afterwards `self` is tested before
    // any member is read.
    QPointer<GroupChatCallDoor> self(this);
    co_await calls.watch(id, name, call->id);
    if (!self || !self->m_hooks.isShown())
        co_return;
    // Also after a refused watch: the page then shows the user's current call. It is brought to
    // the front, never stacked.
    co_await calls.showCallPage();
}

QCoro::Task<void> GroupChatCallDoor::showOptions()
{
    if (!m_hooks.isShown())
        co_return;
    ActionSheetRequest sheet{.title = QString(),
                             .actions = {{QStringLiteral("plan"), QStringLiteral("calendar_month"),
                                          QStringLiteral("Запланировать звонок"), QStringLiteral("Сообщить группе дату и время")},
                                         {QStringLiteral("start"), QStringLiteral("videocam"), QStringLiteral("Начать звонок сейчас"),
                                          QStringLiteral("Участники войдут сами с разрешения ведущего")}}};
    QPointer<GroupChatCallDoor> self(this);
    ScreenHost &host = m_host;
    const std::optional<QString> answer = co_await host.chooseAction(std::move(sheet));
    if (!self || !self->m_hooks.isShown() || !answer)
        co_return;
    // These ids must match the ones given to the sheet above; another answer does nothing.
    if (*answer == QLatin1String("plan"))
        co_await planCall();
    else if (*answer == QLatin1String("start"))
        co_await startCall(true);
}

QCoro::Task<void> GroupChatCallDoor::planCall()
{
    // Read once, so both pickers start from the same moment however long the user takes over the
    // first.
    const QDateTime now = m_env.clock.nowLocal();
    QPointer<GroupChatCallDoor> self(this);
    ScreenHost &host = m_host;
    // 31 536 000 s is 365 days: opened at noon on 1 March 2025, the picker reaches 1 March 2026.
    DatePickRequest dateRequest{.initial = now.date(), .first = now.date(), .last = now.addSecs(31'536'000).date()};
    const std::optional<QDate> date = co_await host.pickDate(std::move(dateRequest));
    if (!self || !self->m_hooks.isShown() || !date)
        co_return;
    // Suggests an hour from now without the seconds: 14:20:45 gives 15:20.
    const QTime later = now.addSecs(3600).time();
    TimePickRequest timeRequest{.initial = QTime(later.hour(), later.minute())};
    const std::optional<QTime> time = co_await host.pickTime(std::move(timeRequest));
    if (!self || !self->m_hooks.isShown() || !time)
        co_return;
    const QDateTime at(*date, QTime(time->hour(), time->minute()));
    m_env.socket.sendGroupMessage(m_hooks.groupId(), group::plannedCallText(at));
}

QPointF GroupChatCallDoor::miniWindowPlace(const QSizeF &window) const
{
    // The lower limit is applied on reading too, since the inset can grow after the window was
    // placed.
    const double top = m_miniWindowTop.value_or(m_miniWindowTopInset + group::kMiniWindowDefaultTop);
    return {m_miniWindowLeft.value_or(group::miniWindowDefaultLeft(window.width())),
            std::max(top, m_miniWindowTopInset + group::kMiniWindowMargin)};
}

void GroupChatCallDoor::dragMiniWindow(const QPointF &delta, const QSizeF &window)
{
    // Starts from the place shown, not the stored values, so the first drag continues from the
    // default place without a jump.
    const QPointF place = miniWindowPlace(window) + delta;
    m_miniWindowLeft = group::boundMiniWindow(place.x(), window.width());
    // The header's limit is applied last, so it wins over the bound for the window's height.
    m_miniWindowTop = std::max(group::boundMiniWindow(place.y(), window.height()), m_miniWindowTopInset + group::kMiniWindowMargin);
    m_hooks.changed();
}

std::optional<GroupChatCallVideo> GroupChatCallDoor::miniWindowVideo() const
{
    for (const GroupChatCallVideo &video : m_env.calls.remoteRenderers())
        if (video.hasSourceStream)
            return video;
    return m_env.calls.localRenderer();
}

bool GroupChatCallDoor::isMaintenance() const
{
    // Both sides are in microseconds, and at the exact opening moment the gate already counts as
    // open.
    return m_env.clock.nowMicros() < group::groupChatsOpenAt().toMSecsSinceEpoch() * 1000;
}

QString GroupChatCallDoor::maintenanceCountdown() const
{
    return group::gateCountdownText(group::groupChatsOpenAt().toMSecsSinceEpoch() * 1000 - m_env.clock.nowMicros());
}

}  // namespace quelto
