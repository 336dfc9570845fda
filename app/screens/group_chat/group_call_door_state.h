#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

#include "screens/group_chat/group_chat_environment.h"

namespace quelto {

class ScreenHost;

// The group page's door to the group's call: the banner, the header's call buttons, the options
// sheet with its planned-call announcement and the mini window while the user is in this group's
// call; and the maintenance gate that counts down to the opening of group chats.
class GroupChatCallDoor : public QObject {
    Q_OBJECT
public:
    // What the door needs of its page.
    struct Hooks {
        std::function<QString()> groupId;
        std::function<QString()> groupName;
        // A voice note is being recorded (a call does not start over it).
        std::function<bool()> isRecording;
        std::function<bool()> isShown;
        // One change of what the page shows.
        std::function<void()> changed;
    };

    GroupChatCallDoor(GroupChatEnvironment environment, ScreenHost &host, std::chrono::milliseconds countdownTick, Hooks hooks,
                  QObject *parent = nullptr);

    // Follows the engine and starts the countdown while the gate is closed; stop() undoes both.
    void start();
    void stop();

    // Whether the banner shows, its text, and whether it waits for the host.
    bool hasBanner() const;
    QString bannerText() const;
    bool bannerPending() const;
    bool buttonsShown() const { return m_env.calls.available(); }
    bool isInCall() const { return m_env.calls.isInCallOf(m_hooks.groupId()); }
    void tapBanner();
    QCoro::Task<void> startCall(bool video);
    QCoro::Task<void> showOptions();
    QCoro::Task<void> planCall();

    // The mini window's place in a window of that size, and a drag by an offset. It keeps below
    // the top `inset` (the header with its buttons), by its margin.
    void setMiniWindowTopInset(double inset) { m_miniWindowTopInset = std::max(0.0, inset); }
    QPointF miniWindowPlace(const QSizeF &window) const;
    void dragMiniWindow(const QPointF &delta, const QSizeF &window);
    // The picture the mini window shows: the first remote renderer with a stream, else one's own;
    // none: the call icon.
    std::optional<GroupChatCallVideo> miniWindowVideo() const;

    // Whether the maintenance page replaces the conversation now, and its countdown.
    bool isMaintenance() const;
    QString maintenanceCountdown() const;

Q_SIGNALS:
    // A second of the maintenance countdown passed (a change follows when the gate opens).
    void countdownTicked();

private:
    GroupChatEnvironment m_env;
    ScreenHost &m_host;
    Hooks m_hooks;
    QMetaObject::Connection m_callsConnection;
    QTimer m_countdownTimer;
    std::optional<double> m_miniWindowLeft;
    std::optional<double> m_miniWindowTop;
    double m_miniWindowTopInset = 0;
};

}  // namespace quelto
