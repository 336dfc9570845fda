/*
 * Supplies wall-clock time through one shared instance; readings can jump backwards when the
 * system time is adjusted.
 */
#include "base/clock.h"

#include <chrono>

namespace quelto {

qint64 SystemClock::nowMicros() const
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

SystemClock &SystemClock::instance()
{
    static SystemClock clock;
    return clock;
}

}  // namespace quelto
