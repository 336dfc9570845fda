#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>

#include <QString>

#include <chrono>

namespace quelto {

class MessageListView;

// Completes when the list's scroll animation has ended, or a little after it should have (also at
// once when nothing animates). The list may be gone by then.
QCoro::Task<void> waitForListScroll(QPointer<MessageListView> list, std::chrono::milliseconds duration);

// What both chats' views of their list ask of it, a list that may be gone meanwhile:
// whether it shows rows (changes still queued applied first), whether a message's row is laid
// out, and scrolling to an offset or bringing a row to `alignment` of the height (0 top, 1
// bottom), each completing once the list is there.
bool listHasRows(MessageListView *list);
bool listRowBuilt(MessageListView *list, const QString &messageId);
QCoro::Task<void> animateList(QPointer<MessageListView> list, double offset, std::chrono::milliseconds duration);
QCoro::Task<void> revealListRow(QPointer<MessageListView> list, QString messageId, double alignment,
                                std::chrono::milliseconds duration);

}  // namespace quelto
