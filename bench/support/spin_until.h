#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace quelto::bench {

// Turns the event loop until `done` holds; false after `timeoutMs`.
inline bool spinUntil(const std::function<bool()> &done, int timeoutMs = 60'000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

}  // namespace quelto::bench
