#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace quelto {

class CallService;
class GroupCallRoute;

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
        // The one-to-one and group call pages; unset: the plain stand-in page for a one-to-one call.
        PageFactory callPage{};
        PageFactory groupCallPage{};
    };

    static constexpr int kResultNoticeMs = 6000;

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

private:
    QWidget *m_child;
    Sources m_sources;
    QPointer<QWidget> m_callPage;
    QPointer<QWidget> m_groupCallPage;
    int m_seenGroupNoticeCount = 0;
    bool m_syncScheduled = false;
    std::optional<QString> m_handledResultCallId;
    int m_syncCount = 0;
};

}  // namespace quelto
