/*
 * Lets callers await the scrolling of a message list and ask about its rows, although the list may
 * be destroyed while they wait. animateList() and revealListRow() start a scroll and then rely on
 * waitForListScroll(), which ends on the list's signal or on a timer, whichever comes first.
 */
#include "screens/conversation/list_scroll_wait.h"

#include <QCoreApplication>
#include <QTimer>

#include "screens/conversation/message_list_model.h"
#include "screens/conversation/message_list_view.h"
#include "ui/completion.h"

namespace quelto {

QCoro::Task<void> waitForListScroll(QPointer<MessageListView> list, std::chrono::milliseconds duration)
{
    if (!list || !list->isAnimating())
        co_return;
    // A completion rather than a signal awaited with a time-out: when both the signal and the
    // time-out are due, the late one must not reach an awaiter that has already gone.
    Completion<bool> done;
    const QMetaObject::Connection finished = QObject::connect(
        list.data(), &MessageListView::scrollAnimationFinished, list.data(), [done] { done.complete(true); });
    // A 300 ms scroll is given up on after 500 ms. The timer belongs to the application rather
    // than the list, so the wait also ends when the list is destroyed and its signal never comes.
    QTimer::singleShot(duration + std::chrono::milliseconds(200), qApp, [done] { done.complete(false); });
    co_await done.wait();
    QObject::disconnect(finished);
    if (list)
        list->ensureLayout();
}

bool listHasRows(MessageListView *list)
{
    if (!list || !list->model())
        return false;
    list->model()->applyPendingChanges();
    return list->model()->rowCount() > 0;
}

bool listRowBuilt(MessageListView *list, const QString &messageId)
{
    if (!list)
        return false;
    // Laid out first, so that the answer reflects the list's current rows.
    list->ensureLayout();
    return list->isRowBuilt(messageId);
}

QCoro::Task<void> animateList(QPointer<MessageListView> list, double offset, std::chrono::milliseconds duration)
{
    if (!list)
        co_return;
    list->animateToOffset(offset, int(duration.count()));
    co_await waitForListScroll(list, duration);
}

QCoro::Task<void> revealListRow(QPointer<MessageListView> list, QString messageId, double alignment,
                                std::chrono::milliseconds duration)
{
    if (!list)
        co_return;
    list->ensureLayout();
    // Waits only when the list reports that it took up the request.
    if (list->revealRow(messageId, alignment, int(duration.count())))
        co_await waitForListScroll(list, duration);
}

}  // namespace quelto
