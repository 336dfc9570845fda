#pragma once

#include "platform/screen_wake_lock.h"

#include <QList>

namespace quelto::test {

// Records each request to keep the display on or let it sleep.
class FakeScreenWakeLock final : public ScreenWakeLock {
public:
    void setEnabled(bool enabled) override { requests.append(enabled); }
    QList<bool> requests;
};

}  // namespace quelto::test
