// The door to the group's call: the banner, the header's call buttons, the options sheet with its
// planned-call announcement and the mini window while the user is in this group's call; and the
// maintenance gate that counts down to the opening of group chats.

#include "screens/group_chat/group_chat_screen_state.h"

#include <QPointer>

#include "base/clock.h"
#include "screens/group_chat/group_chat_media_rules.h"
#include "services/connection/socket_service.h"
#include "ui/screen_host.h"

namespace quelto {

// True when calls can be used at all and one is known for this group, whether or not the user is
// in it.
bool GroupChatScreenState::hasCallBanner() const
{
    return m_env.calls.available() && m_env.calls.call(_groupId()).has_value();
}

bool GroupChatScreenState::callBannerPending() const { return m_env.calls.isJoinPending(_groupId()); }

// Empty when the group has no call. Otherwise the wording depends on the number of people on
// stage, on whether the user is already in the call and on whether a join is pending.
QString GroupChatScreenState::callBannerText() const
{
    const std::optional<GroupChatCallInfo> call = m_env.calls.call(_groupId());
    if (!call)
        return {};
    return group::callBannerText(call->stageCount(), isInGroupCall(), callBannerPending());
}

void GroupChatScreenState::_tapCallBanner()
{
    // A second tap while a join is pending would otherwise run the whole start again.
    if (callBannerPending())
        return;
    // The task is not awaited; the coroutine runs on after this handle is gone. The video flag
    // counts only if the call has ended since the banner was drawn and a new one is begun.
    [[maybe_unused]] QCoro::Task<void> starting = _startGroupCall(true);
}

// Takes one of three ways: begins a call when the group has none, brings up the call page when the
// user is already in it, and otherwise watches the existing call and then shows the page. The
// video flag is used by the first way only.
QCoro::Task<void> GroupChatScreenState::_startGroupCall(bool video)
{
    if (!m_env.calls.available())
        co_return;
    // A running recording is left alone and the user has to finish it. The check comes before all
    // three ways, so it holds back a return to the current call as well.
    if (m_voice.isRecording()) {
        m_host.showSnackBar(SnackBarRequest::plain(QStringLiteral("Сначала завершите запись голосового сообщения"), 4000));
        co_return;
    }
    GroupChatCalls &calls = m_env.calls;
    const QString id = _groupId();
    const QString name = _groupName();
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
    // The page can be closed while the watch is under way, so it is tested before anything more is
    // done for it.
    QPointer<GroupChatScreenState> self(this);
    co_await calls.watch(id, name, call->id);
    if (!self || !self->isShown())
        co_return;
    // Also after a refused watch: the page then shows the user's current call. It is brought to
    // the front, never stacked.
    co_await calls.showCallPage();
}

QCoro::Task<void> GroupChatScreenState::_showGroupCallOptions()
{
    if (!isShown())
        co_return;
    ActionSheetRequest sheet{.title = QString(),
                             .actions = {{QStringLiteral("plan"), QStringLiteral("calendar_month"),
                                          QStringLiteral("Запланировать звонок"), QStringLiteral("Сообщить группе дату и время")},
                                         {QStringLiteral("start"), QStringLiteral("videocam"), QStringLiteral("Начать звонок сейчас"),
                                          QStringLiteral("Участники войдут сами с разрешения ведущего")}}};
    QPointer<GroupChatScreenState> self(this);
    ScreenHost &host = m_host;
    const std::optional<QString> answer = co_await host.chooseAction(std::move(sheet));
    // Either wait may outlast the page: self must be tested first, since isShown() and the calls
    // below need a living object.
    if (!self || !self->isShown() || !answer)
        co_return;
    if (*answer == QLatin1String("plan"))
        co_await _planGroupCall();
    else if (*answer == QLatin1String("start"))
        co_await _startGroupCall(true);
}

// Asks for a date, then a time, and sends the result to the group as an ordinary text message; no
// call is created here. Giving up at either step sends nothing.
QCoro::Task<void> GroupChatScreenState::_planGroupCall()
{
    const QDateTime now = m_env.clock.nowLocal();
    QPointer<GroupChatScreenState> self(this);
    ScreenHost &host = m_host;
    // The range is 365 days of 86,400 seconds from now. With a leap day in between, the last date
    // falls a day before the same date next year.
    DatePickRequest dateRequest{.initial = now.date(), .first = now.date(), .last = now.addSecs(31'536'000).date()};
    const std::optional<QDate> date = co_await host.pickDate(std::move(dateRequest));
    if (!self || !self->isShown() || !date)
        co_return;
    // The time offered is an hour ahead, with the seconds cut off: at 14:20:45 it is 15:20.
    const QTime later = now.addSecs(3600).time();
    TimePickRequest timeRequest{.initial = QTime(later.hour(), later.minute())};
    const std::optional<QTime> time = co_await host.pickTime(std::move(timeRequest));
    if (!self || !self->isShown() || !time)
        co_return;
    // Built in local time, like the clock reading the pickers started from.
    const QDateTime at(*date, QTime(time->hour(), time->minute()));
    m_env.socket.sendGroupMessage(_groupId(), group::plannedCallText(at));
}

// A side that has not been dragged yet uses its default. The top limit is applied to a stored
// place too, because the inset may have grown since the drag.
QPointF GroupChatScreenState::miniWindowPlace(const QSizeF &window) const
{
    const double top = m_miniWindowTop.value_or(m_miniWindowTopInset + group::kMiniWindowDefaultTop);
    return {m_miniWindowLeft.value_or(group::miniWindowDefaultLeft(window.width())),
            std::max(top, m_miniWindowTopInset + group::kMiniWindowMargin)};
}

// Starts from the place as displayed, so the first drag moves on from the default position. Both
// coordinates are stored even if one of them did not change.
void GroupChatScreenState::dragMiniWindow(const QPointF &delta, const QSizeF &window)
{
    const QPointF place = miniWindowPlace(window) + delta;
    m_miniWindowLeft = group::boundMiniWindow(place.x(), window.width());
    // The inset limit comes last and so wins when the window is too low to satisfy both bounds.
    m_miniWindowTop = std::max(group::boundMiniWindow(place.y(), window.height()), m_miniWindowTopInset + group::kMiniWindowMargin);
    _stateChanged();
}

// Prefers the first remote video that has a stream and falls back to the user's own picture, which
// may be missing as well.
std::optional<GroupChatCallVideo> GroupChatScreenState::miniWindowVideo() const
{
    for (const GroupChatCallVideo &video : m_env.calls.remoteRenderers())
        if (video.hasSourceStream)
            return video;
    return m_env.calls.localRenderer();
}

bool GroupChatScreenState::_isGroupMaintenance() const
{
    // Milliseconds are scaled to the clock's microseconds. The comparison is strict, so the gate
    // is already open at the exact opening moment.
    return m_env.clock.nowMicros() < group::groupChatsOpenAt().toMSecsSinceEpoch() * 1000;
}

QString GroupChatScreenState::maintenanceCountdown() const
{
    // Passes on the microseconds left: 90 seconds before the opening that is 90,000,000. From the
    // opening on the value is zero or negative.
    return group::gateCountdownText(group::groupChatsOpenAt().toMSecsSinceEpoch() * 1000 - m_env.clock.nowMicros());
}

}  // namespace quelto
