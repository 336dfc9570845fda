#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>

namespace quelto {

class AppLanguageService;
class Clock;
class PreferencesStore;
class SocketService;

// The group page's only view of the group call engine: it asks for a group's call state when it
// opens and rebuilds whenever the engine says something changed. The standard one knows of no
// calls (it asks nothing and never changes); the call engine brings its own.
class GroupChatCalls : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void requestState(const QString &groupId) = 0;

    static GroupChatCalls &standard();

Q_SIGNALS:
    void changed();
};

// The services a group page works with. standard() gives the process-wide ones.
struct GroupChatEnvironment {
    SocketService &socket;
    PreferencesStore &preferences;
    AppLanguageService &language;
    const Clock &clock;
    GroupChatCalls &calls;

    static GroupChatEnvironment standard();
};

// The list as the group page's widgets show it. Offsets are in logical pixels from the top, where
// the oldest loaded message is (the list is not reversed). The state works without one (then it
// neither pages nor jumps).
class GroupMessageViewport {
public:
    virtual ~GroupMessageViewport() = default;
    // Whether the list is laid out and has a scroll position.
    virtual bool hasPosition() const = 0;
    virtual double offset() const = 0;
    virtual double maxOffset() const = 0;
    // Whether the row of the message with this id is laid out now.
    virtual bool isRowBuilt(const QString &messageId) const = 0;
    // Moves at once (bounded to 0 … maxOffset()).
    virtual void jumpTo(double offset) = 0;
    // Scrolls with an ease-out cubic curve; completes when the animation ends.
    virtual QCoro::Task<void> animateTo(double offset, std::chrono::milliseconds duration) = 0;
    // Brings the built row of the message to `alignment` of the visible height (0 top, 1 bottom).
    virtual QCoro::Task<void> reveal(const QString &messageId, double alignment, std::chrono::milliseconds duration) = 0;
};

}  // namespace quelto
