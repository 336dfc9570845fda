#pragma once

#include "platform/toast_backend.h"
#include "services/media/media_async.h"

#include <QList>

#include <memory>
#include <stdexcept>

namespace quelto::test {

// Records what would reach the desktop's toast service and lets the test click toasts.
class FakeToastBackend final : public ToastBackend {
public:
    QCoro::Task<void> initialize(ToastIdentity givenIdentity, ActivationHandler onActivated) override
    {
        ++initializeCalls;
        if (initializeGate) {
            const std::shared_ptr<SharedOutcome> gate = initializeGate;
            co_await gate->wait();
        }
        if (failInitializations > 0) {
            --failInitializations;
            throw std::runtime_error("toast service unavailable");
        }
        identity = std::move(givenIdentity);
        handler = std::move(onActivated);
    }

    QCoro::Task<void> show(Toast toast) override
    {
        if (failShows)
            throw std::runtime_error("toast refused");
        shown.append(std::move(toast));
        co_return;
    }

    QCoro::Task<void> cancelAll() override
    {
        ++cancelAllCalls;
        shown.clear();
        co_return;
    }

    void watchAvailability(std::function<void()> onChange) override { availabilityHandler = std::move(onChange); }

    // The toast service appears on the bus.
    void announceAvailable()
    {
        if (availabilityHandler)
            availabilityHandler();
    }

    // The user clicks a toast carrying `payload`.
    void click(const QString &payload)
    {
        if (handler)
            handler(payload);
    }

    const Toast *last() const { return shown.isEmpty() ? nullptr : &shown.last(); }

    QList<Toast> shown;
    ToastIdentity identity;
    ActivationHandler handler;
    std::function<void()> availabilityHandler;
    int initializeCalls = 0;
    int cancelAllCalls = 0;
    int failInitializations = 0;
    bool failShows = false;
    // When set, initialisation waits until the gate is finished.
    std::shared_ptr<SharedOutcome> initializeGate;
};

}  // namespace quelto::test
