#include "ui/call_navigation_host.h"

#include "base/pending_reply.h"
#include "services/calls/call_service.h"
#include "services/calls/group_call_route.h"
#include "theme/velmora_light_frame.h"
#include "theme/velmora_palette.h"
#include "ui/call_stand_in_page.h"
#include "ui/navigator.h"
#include "ui/root_keys.h"
#include "ui/snack_bar.h"
#include "ui/snack_bar_host.h"

#include <QTimer>
#include <QVBoxLayout>

namespace quelto {

namespace {

QPointer<CallNavigationHost> &currentHost()
{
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
    if (!m_groupCallPage)
        _syncCallRoute();
    QPointer<QWidget> page = m_groupCallPage.data();
    if (!page || !navigator->contains(page))
        co_return;
    if (navigator->top() != page)
        navigator->popUntil([page](QWidget *top) { return top == page; });
    auto closed = std::make_shared<PendingReply>();
    connect(navigator, &Navigator::pageClosed, closed.get(), [closed, page](QWidget *gone, const QVariant &) {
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
    if (m_sources.calls)
        connect(m_sources.calls, &CallService::changed, this, &CallNavigationHost::_scheduleSync);
    if (m_sources.groupCalls)
        connect(m_sources.groupCalls, &GroupCallRoute::changed, this, &CallNavigationHost::_scheduleSync);
    _scheduleSync();
}

CallNavigationHost::~CallNavigationHost()
{
    // The pages belong to the navigator; forgetting them first keeps their closing handlers from
    // hanging up because the window goes away.
    m_callPage.clear();
    m_groupCallPage.clear();
}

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
    if (!navigator) {
        _scheduleSync();
        return;
    }
    SnackBarHost *messenger = velmoraMessengerKey();
    CallService *calls = m_sources.calls;
    const bool oneToOneIdle = !calls || calls->phase() == CallPhase::idle;

    if (GroupCallRoute *group = m_sources.groupCalls) {
        if (!group->isIdle() && !m_groupCallPage && oneToOneIdle && m_sources.groupCallPage) {
            QWidget *page = m_sources.groupCallPage();
            VelmoraPalette::apply(page, VelmoraPalette::blueGoldTheme());
            m_groupCallPage = page;
            QPointer<GroupCallRoute> route(group);
            QPointer<CallNavigationHost> self(this);
            navigator->push(page, QStringLiteral("groupCall"), [self, route, page](const QVariant &) {
                if (!self || self->m_groupCallPage != page)
                    return;
                self->m_groupCallPage.clear();
                if (route && !route->isIdle()) {
                    [[maybe_unused]] QCoro::Task<void> leaving = route->leave();
                }
            });
        } else if (group->isIdle() && m_groupCallPage) {
            QWidget *page = m_groupCallPage;
            m_groupCallPage.clear();
            if (navigator->contains(page))
                navigator->remove(page);
        }
        if (group->noticeCount() != m_seenGroupNoticeCount && group->notice()) {
            m_seenGroupNoticeCount = group->noticeCount();
            if (messenger)
                messenger->show(SnackBarRequest::plain(*group->notice()));
        }
    }

    if (!calls)
        return;
    if (calls->shouldShowCallScreen() && !m_callPage) {
        QWidget *page = m_sources.callPage ? m_sources.callPage() : new CallStandInPage(*calls);
        VelmoraPalette::apply(page, VelmoraPalette::callTheme());
        m_callPage = page;
        QPointer<CallService> engine(calls);
        QPointer<CallNavigationHost> self(this);
        navigator->push(page, QStringLiteral("call"), [self, engine, page](const QVariant &) {
            if (!self || self->m_callPage != page)
                return;
            self->m_callPage.clear();
            if (engine && engine->shouldShowCallScreen()) {
                [[maybe_unused]] QCoro::Task<void> hanging = engine->hangUp();
            }
        });
        return;
    }
    if (!calls->shouldShowCallScreen() && m_callPage) {
        QWidget *page = m_callPage;
        m_callPage.clear();
        if (navigator->contains(page))
            navigator->remove(page);
    }
    const std::optional<CallResult> &result = calls->lastResult();
    if (calls->phase() == CallPhase::idle && result && result->callId != m_handledResultCallId) {
        m_handledResultCallId = result->callId;
        if ((result->outcome == CallOutcome::missed || result->outcome == CallOutcome::failed) && messenger)
            messenger->show(SnackBarRequest::plain(result->peer + QStringLiteral(": ") + result->message, kResultNoticeMs));
    }
}

}  // namespace quelto
