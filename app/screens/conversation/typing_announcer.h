#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

namespace quelto {

// The user's own typing as the other side sees it: on while the composer holds text and the user
// keeps changing it, off once it is emptied or after `idle` without a change. Each switch is sent
// once through `send`.
class TypingAnnouncer : public QObject {
    Q_OBJECT
public:
    TypingAnnouncer(std::chrono::milliseconds idle, std::function<void(bool typing)> send, QObject *parent = nullptr);

    bool isTyping() const { return m_typing; }
    bool timerActive() const { return m_idleTimer.isActive(); }

    // The composer's text changed.
    void textChanged(const QString &text);
    // Typing stops now (sent when it was on).
    void stop();
    // Closing: the timer stops and the state is cleared without sending; whether it was on (the
    // caller then says so itself).
    bool release();

private:
    std::function<void(bool)> m_send;
    QTimer m_idleTimer;
    bool m_typing = false;
};

}  // namespace quelto
