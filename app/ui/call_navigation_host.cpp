/*
 * Keeps the call pages and snack bars in step with the state of the call, group call and pulse
 * services. Their change signals lead to _scheduleSync, which runs _syncCallRoute once control is
 * back in the event loop; that compares the services with the open pages and with the ids and
 * counters already handled, and acts only on differences. The page pointers also tell who closed a
 * page: they are cleared before the host removes one, so a close handler that still finds its page
 * there knows the close came from elsewhere and ends the call.
 */
#include "ui/call_navigation_host.h"

#include "base/detach.h"
#include "base/pending_reply.h"
#include "services/calls/call_service.h"
#include "services/calls/group_call_route.h"
#include "services/pulse/pulse_service.h"
#include "theme/icon_font.h"
#include "theme/velmora_light_frame.h"
#include "theme/velmora_palette.h"
#include "ui/navigator.h"
#include "ui/root_keys.h"
#include "ui/snack_bar.h"
#include "ui/snack_bar_host.h"
#include "widgets/pulse_match_card.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>

#include <QTimer>
#include <QVBoxLayout>

namespace quelto {

namespace {

QPointer<CallNavigationHost> &currentHost()
{
    // The pointer becomes null by itself when the host is destroyed, so current() never returns a
    // dangling one.
    static QPointer<CallNavigationHost> host;
    return host;
}

}  // namespace

CallNavigationHost *CallNavigationHost::current()
{
    return currentHost().data();
}

QCoro::Task<void> CallNavigationHost::showGroupCallPage()
{
    QPointer<CallNavigationHost> self(this);
    Navigator *navigator = velmoraNavigatorKey();
    if (!navigator)
        co_return;
    // Synchronises directly rather than through _scheduleSync, because the page is needed on the
    // very next line.
    if (!m_groupCallPage)
        _syncCallRoute();
    QPointer<QWidget> page = m_groupCallPage.data();
    if (!page || !navigator->contains(page))
        co_return;
    if (navigator->top() != page)
        navigator->popUntil([page](QWidget *top) { return top == page; });
    auto closed = std::make_shared<PendingReply>();
    connect(navigator, &Navigator::pageClosed, closed.get(), [closed, page](QWidget *gone, const QVariant &) {
        // A page that is already destroyed counts as closed too; otherwise the waiting caller
        // would miss its end.
        if (!page || gone == page)
            closed->complete();
    });
    co_await closed->wait(std::chrono::hours(24 * 365));
}

CallNavigationHost::CallNavigationHost(QWidget *child, Sources sources, QWidget *parent)
    : QWidget(parent), m_child(child), m_sources(std::move(sources))
{
    currentHost() = this;
    setObjectName(QStringLiteral("callNavigationHost"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new VelmoraLightFrame(child, this));
    // When the timer runs out it only schedules a synchronisation, which finds it inactive and
    // removes the page.
    m_pageLinger = new QTimer(this);
    m_pageLinger->setSingleShot(true);
    connect(m_pageLinger, &QTimer::timeout, this, &CallNavigationHost::_scheduleSync);
    if (m_sources.calls)
        connect(m_sources.calls, &CallService::changed, this, &CallNavigationHost::_scheduleSync);
    if (m_sources.groupCalls)
        connect(m_sources.groupCalls, &GroupCallRoute::changed, this, &CallNavigationHost::_scheduleSync);
    if (m_sources.pulses)
        connect(m_sources.pulses, &PulseService::changed, this, &CallNavigationHost::_scheduleSync);
    // Picks up a call that was already running before the host was built, for which no signal
    // would come.
    _scheduleSync();
}

CallNavigationHost::~CallNavigationHost()
{
    // The pages belong to the navigator; forgetting them first keeps their closing handlers from
    // hanging up because the window goes away.
    m_callPage.clear();
    m_groupCallPage.clear();
}

// Several changes in one turn of the event loop share one synchronisation. The flag is cleared
// before the work starts, so a change raised during it schedules another pass instead of being
// lost.
void CallNavigationHost::_scheduleSync()
{
    if (m_syncScheduled)
        return;
    m_syncScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_syncScheduled = false;
        _syncCallRoute();
    });
}

void CallNavigationHost::_syncCallRoute()
{
    ++m_syncCount;
    Navigator *navigator = velmoraNavigatorKey();
    // Until a navigator exists, nothing is marked as handled; the whole pass is tried again on the
    // next turn.
    if (!navigator) {
        _scheduleSync();
        return;
    }
    SnackBarHost *messenger = velmoraMessengerKey();
    CallService *calls = m_sources.calls;
    // Without a call service the one-to-one side counts as idle, so group calls can still open
    // their page.
    const bool oneToOneIdle = !calls || calls->phase() == CallPhase::idle;

    if (GroupCallRoute *group = m_sources.groupCalls) {
        // A group page opens only while no one-to-one call is active; if one is, a later
        // synchronisation opens it once that call is idle.
        if (!group->isIdle() && !m_groupCallPage && oneToOneIdle && m_sources.groupCallPage) {
            _hidePulseMatch(messenger);
            QWidget *page = m_sources.groupCallPage();
            VelmoraPalette::apply(page, VelmoraPalette::blueGoldTheme());
            // Stored before the push, so that the close handler and any nested synchronisation
            // already see the page as open.
            m_groupCallPage = page;
            QPointer<GroupCallRoute> route(group);
            QPointer<CallNavigationHost> self(this);
            navigator->push(page, QStringLiteral("groupCall"), [self, route, page](const QVariant &) {
                // A mismatch means the host cleared the pointer itself or has since opened another
                // page, so the group must not be left.
                if (!self || self->m_groupCallPage != page)
                    return;
                self->m_groupCallPage.clear();
                if (route && !route->isIdle()) {
                    detach(route->leave());
                }
            });
        } else if (group->isIdle() && m_groupCallPage) {
            QWidget *page = m_groupCallPage;
            // Cleared before remove(), or the close handler would take this for a close by the
            // user.
            m_groupCallPage.clear();
            if (navigator->contains(page))
                navigator->remove(page);
        }
        // Compares counters, not texts, so the same notice raised twice is shown twice.
        if (group->noticeCount() != m_seenGroupNoticeCount && group->notice()) {
            m_seenGroupNoticeCount = group->noticeCount();
            if (messenger)
                messenger->show(SnackBarRequest::plain(*group->notice()));
        }
    }

    // Runs before the one-to-one part: if this pass shows a match card and then opens a call page,
    // the card is hidden again below.
    _syncPulseUi(messenger);

    if (!calls)
        return;
    if (calls->shouldShowCallScreen() && !m_callPage && m_sources.callPage) {
        _hidePulseMatch(messenger);
        QWidget *page = m_sources.callPage();
        VelmoraPalette::apply(page, VelmoraPalette::callTheme());
        m_callPage = page;
        QPointer<CallService> engine(calls);
        QPointer<CallNavigationHost> self(this);
        navigator->push(page, QStringLiteral("call"), [self, engine, page](const QVariant &) {
            // Same rule as for the group page: hang up only if the page was still the current one
            // and its call still wants a screen.
            if (!self || self->m_callPage != page)
                return;
            self->m_callPage.clear();
            if (engine && engine->shouldShowCallScreen()) {
                detach(engine->hangUp());
            }
        });
        return;
    }
    const std::optional<CallResult> &result = calls->lastResult();
    const bool lostConnection = result && endedByLostConnection(result->message);
    if (calls->shouldShowCallScreen()) {
        // A new call takes over a page that still tells of the last one.
        m_pageLinger->stop();
    } else if (m_callPage) {
        // A call cut off by a lost connection keeps its page a moment, saying why, instead of
        // vanishing without a word.
        if (lostConnection && result->callId != m_lingeredCallId) {
            // Remembering the id starts the timer once per call. For a lost call "c1" the first
            // pass starts 4000 ms and keeps the page; the pass after the timeout sees "c1" again,
            // does not restart, and removes it. Without the id each pass after a timeout would
            // start the timer anew and the page would stay.
            m_lingeredCallId = result->callId;
            m_pageLinger->start(kLostConnectionPageMs);
        }
        if (!m_pageLinger->isActive()) {
            QWidget *page = m_callPage;
            m_callPage.clear();
            if (navigator->contains(page))
                navigator->remove(page);
        }
    }
    if (calls->phase() == CallPhase::idle && result && result->callId != m_handledResultCallId) {
        // Every result is marked as handled, even one that shows no notice, so each call is judged
        // once.
        m_handledResultCallId = result->callId;
        if ((result->outcome == CallOutcome::missed || result->outcome == CallOutcome::failed || lostConnection) && messenger)
            messenger->show(SnackBarRequest::plain(result->peer + QStringLiteral(": ") + result->message, kResultNoticeMs));
    }
}

// An id of 0 means no card. Hiding by id leaves an unrelated snack bar alone.
void CallNavigationHost::_hidePulseMatch(SnackBarHost *messenger)
{
    // The match card has done its part once a call page comes: it must not cover the page's
    // buttons for the rest of its time.
    if (messenger && m_pulseMatchNoticeId)
        messenger->hide(m_pulseMatchNoticeId);
    m_pulseMatchNoticeId = 0;
}

// Shows at most one thing per pass: a new incoming pulse first, then a match, then a plain notice.
// Incoming and matched remember their ids separately, so one pulse can be announced once in each
// phase, while repeated change signals for it stay silent.
void CallNavigationHost::_syncPulseUi(SnackBarHost *messenger)
{
    PulseService *pulses = m_sources.pulses;
    // Without the messenger nothing counts as announced: it waits for a later synchronisation.
    if (!pulses || !messenger)
        return;
    const std::optional<VelmoraPulse> pulse = pulses->currentPulse();
    const VelmoraPulsePhase phase = pulses->phase();
    if (phase == VelmoraPulsePhase::incoming && pulse && pulse->id != m_announcedPulseId) {
        m_announcedPulseId = pulse->id;
        messenger->hideCurrent();
        // The desktop has no haptics: the alert sound alone calls attention.
        if (m_sources.alert)
            m_sources.alert();
        else
            QApplication::beep();
        SnackBarRequest request = SnackBarRequest::plain(QStringLiteral("Новый PULSE: ") + pulse->from +
                                                         QStringLiteral(" · ") +
                                                         (pulse->video ? QStringLiteral("видеозвонок")
                                                                       : QStringLiteral("аудиозвонок")));
        request.floating = true;
        // Copied out because the request is moved away below, while the content function needs the
        // text whenever it is called.
        const QString text = request.text;
        request.content = [text](QWidget *parent) -> QWidget * {
            auto *row = new QWidget(parent);
            row->setObjectName(QStringLiteral("pulseInviteNotice"));
            auto *layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(10);
            auto *bolt = new QLabel(row);
            bolt->setTextFormat(Qt::PlainText);
            bolt->setObjectName(QStringLiteral("pulseInviteBolt"));
            bolt->setPixmap(materialIcon(QStringLiteral("bolt"), 22, QColor(VelmoraPalette::kAccent)).pixmap(22, 22));
            layout->addWidget(bolt);
            auto *label = new QLabel(text, row);
            // The text holds the sender's name; as plain text, any markup in it is shown as typed.
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            layout->addWidget(label, 1);
            return row;
        };
        messenger->show(std::move(request));
        return;
    }
    if (phase == VelmoraPulsePhase::matched && pulse && pulse->id != m_matchedPulseId) {
        m_matchedPulseId = pulse->id;
        messenger->hideCurrent();
        SnackBarRequest request;
        request.text = QStringLiteral("ОБА ГОТОВЫ");
        request.durationMs = kPulseMatchMs;
        request.floating = true;
        request.background = QColor(VelmoraPalette::kSurface);
        // The content function and the card's callback may run after the service or the snack bar
        // host is gone, hence the guarded pointers. The pulse itself is copied, so the card does
        // not depend on the service's current one.
        QPointer<PulseService> service(pulses);
        QPointer<SnackBarHost> bars(messenger);
        const VelmoraPulse matched = *pulse;
        request.content = [service, bars, matched](QWidget *parent) -> QWidget * {
            if (!service)
                return nullptr;
            return new PulseMatchCard(*service, matched, [bars] {
                if (bars)
                    bars->hideCurrent();
            }, parent);
        };
        // Kept so that _hidePulseMatch can take down exactly this card when a call page opens.
        m_pulseMatchNoticeId = messenger->show(std::move(request));
        return;
    }
    if (pulses->noticeCount() != m_seenPulseNoticeCount && pulses->notice()) {
        m_seenPulseNoticeCount = pulses->noticeCount();
        // An announcement or a countdown is on screen: the notice is not shown, now or later.
        if (phase == VelmoraPulsePhase::incoming || phase == VelmoraPulsePhase::matched)
            return;
        messenger->hideCurrent();
        messenger->show(SnackBarRequest::plain(*pulses->notice(), kPulseNoticeMs));
    }
}

}  // namespace quelto
