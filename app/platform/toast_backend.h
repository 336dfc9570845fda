#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

namespace quelto {

// How the application introduces itself to the desktop's toast service.
struct ToastIdentity {
    QString displayName;
    QString appUserModelId;
    QString activatorGuid;
};

// One desktop toast. `id` is the application's own identity of the toast: a toast with the id of
// one still shown replaces it (one toast per sender, group or call). `payload` is handed back when
// the user clicks the toast. Title and body are plain text; a backend that shows markup escapes it.
struct Toast {
    int id = 0;
    QString title;
    QString body;
    QString payload;
    QString sound;  // the sound event's name, for example "ms-winsoundevent:Notification.IM"
    bool silent = false;
    bool shortDuration = false;
};

// The desktop's toast service: freedesktop notifications over D-Bus on Linux; a fake in tests.
class ToastBackend {
public:
    using ActivationHandler = std::function<void(const QString &payload)>;

    virtual ~ToastBackend() = default;

    // Connects to the toast service; `onActivated` receives the payload of every clicked toast.
    // Throws when the service cannot be reached.
    virtual QCoro::Task<void> initialize(ToastIdentity identity, ActivationHandler onActivated) = 0;
    // Shows (or replaces) one toast; throws when it cannot.
    virtual QCoro::Task<void> show(Toast toast) = 0;
    // Removes every toast of the application.
    virtual QCoro::Task<void> cancelAll() = 0;
    // `onChange` runs whenever the toast service may have become reachable (it appeared on the
    // bus, or changed owner), so a failed connection can be tried again then instead of on every
    // toast. Backends that cannot tell never call it.
    virtual void watchAvailability(std::function<void()> onChange) { (void)onChange; }
};

}  // namespace quelto
