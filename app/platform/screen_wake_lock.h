#pragma once

#include <QObject>

#include <optional>

namespace quelto {

// Keeps the display on while a call page is open. Only on and off are asked for; a lock that
// cannot be had is swallowed quietly, and the page works without it.
class ScreenWakeLock {
public:
    virtual ~ScreenWakeLock() = default;
    virtual void setEnabled(bool enabled) = 0;

    // The platform's lock: org.freedesktop.ScreenSaver on Linux, the thread's execution state on
    // Windows.
    static ScreenWakeLock &standard();
};

// The freedesktop screen saver's Inhibit and UnInhibit over the session bus. The cookie of the
// running inhibition is kept until it is released; a release before the answer came drops the
// cookie as soon as it arrives.
class FreedesktopScreenWakeLock final : public QObject, public ScreenWakeLock {
public:
    explicit FreedesktopScreenWakeLock(QObject *parent = nullptr);
    ~FreedesktopScreenWakeLock() override;
    void setEnabled(bool enabled) override;

    bool isInhibiting() const { return m_cookie.has_value(); }

private:
    void _release(uint cookie);

    bool m_wanted = false;
    bool m_asking = false;
    std::optional<uint> m_cookie;
};

}  // namespace quelto
