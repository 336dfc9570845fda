#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>

namespace quelto {

// How a bounded wait ended: the step finished, threw (its text in `error`), or was still running
// at the limit (`timedOut`, with a readable `error`). A step abandoned at its limit keeps running
// by itself; nothing waits for it any more.
struct BoundedOutcome {
    bool finished = false;
    bool timedOut = false;
    QString error;
};

// Awaits `step` for at most `limit`. Never throws.
QCoro::Task<BoundedOutcome> awaitWithin(QCoro::Task<void> step, std::chrono::milliseconds limit);

}  // namespace quelto
