#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QTimer;

namespace quelto {

class CallService;
class GroupCallRoute;
class PulseService;
class SnackBarHost;

// Sits once around the root page stack: opens the full-screen one-to-one and group call pages over
// whatever page is shown while a call runs, removes them when it ends, hangs up (or leaves) when
// the user closes a page of a running call, and turns call notices into snack bars. Every change
// of a watched service schedules one synchronisation on the next turn of the event loop.
class CallNavigationHost : public QWidget {
    Q_OBJECT
public:
    using PageFactory = std::function<QWidget *()>;

    struct Sources {
        CallService *calls = nullptr;
        // Unset until the group call engine exists: its part of the synchronisation is skipped.
        GroupCallRoute *groupCalls = nullptr;
        // The one-to-one and group call pages; unset: that kind of call opens no page.
        PageFactory callPage{};
        PageFactory groupCallPage{};
        // Unset: no pulse announcements.
        PulseService *pulses = nullptr;
        // The platform's alert sound for a new incoming pulse; unset: QApplication::beep.
        std::function<void()> alert{};
    };

    static constexpr int kResultNoticeMs = 6000;
    // How long the call page stays, telling why, after a lost connection ended its call.
    static constexpr int kLostConnectionPageMs = 4000;
    static constexpr int kPulseMatchMs = 12000;
    static constexpr int kPulseNoticeMs = 5000;

    CallNavigationHost(QWidget *child, Sources sources, QWidget *parent = nullptr);
    ~CallNavigationHost() override;

    // The host of the window, while one exists.
    static CallNavigationHost *current();
    // Brings the group call page to the front, closing the pages over it (or opens it when the
    // engine runs a call and none is open); completes when that page closes.
    QCoro::Task<void> showGroupCallPage();

    QWidget *child() const { return m_child; }
    QWidget *callPage() const { return m_callPage; }
    QWidget *groupCallPage() const { return m_groupCallPage; }
    int syncCount() const { return m_syncCount; }

    void _scheduleSync();
    void _syncCallRoute();
    void _syncPulseUi(SnackBarHost *messenger);
    void _hidePulseMatch(SnackBarHost *messenger);

private:
    QWidget *m_child;
    Sources m_sources;
    QPointer<QWidget> m_callPage;
    QPointer<QWidget> m_groupCallPage;
    int m_seenGroupNoticeCount = 0;
    int m_seenPulseNoticeCount = 0;
    std::optional<QString> m_announcedPulseId;
    std::optional<QString> m_matchedPulseId;
    int m_pulseMatchNoticeId = 0;  // the match card while it may be shown
    bool m_syncScheduled = false;
    std::optional<QString> m_handledResultCallId;
    // The call page of a call that a lost connection ended stays while this runs.
    QTimer *m_pageLinger = nullptr;
    std::optional<QString> m_lingeredCallId;
    int m_syncCount = 0;
};

}  // namespace quelto
