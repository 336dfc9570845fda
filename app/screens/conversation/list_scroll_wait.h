#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>

#include <chrono>

namespace quelto {

class MessageListView;

// Completes when the list's scroll animation has ended, or a little after it should have (also at
// once when nothing animates). The list may be gone by then.
QCoro::Task<void> waitForListScroll(QPointer<MessageListView> list, std::chrono::milliseconds duration);

}  // namespace quelto
