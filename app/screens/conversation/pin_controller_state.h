#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <optional>

namespace quelto {

class ConversationState;
class ScreenHost;

// What a kind of conversation decides about its pins: where a pin is kept, how the list is
// scrolled to a message, and what it says when the limit is reached.
class PinPolicy {
public:
    virtual ~PinPolicy() = default;

    virtual QString messageId(const QVariantMap &message) const = 0;
    // Whether a pin may change now at all (a message without an id, a page not shown: no).
    virtual bool mayToggle(const QVariantMap &message) const = 0;
    virtual bool isPinned(const QVariantMap &message) const = 0;
    // The pins counted against the limit.
    virtual int pinnedCount() const = 0;
    // The limit is reached and another message is to be pinned: frees a place (true), or refuses
    // and tells the user why (false).
    virtual bool makeRoom() = 0;
    // Pins or unpins the message where this kind keeps its pins.
    virtual void setPinned(const QVariantMap &message, bool pinned) = 0;
    // The pinned messages as the banner or the strip lists them, at most `limit` where the kind
    // bounds the list.
    virtual QList<QVariantMap> pinnedMessages(int limit) const = 0;
    // Whether the pin notice carries the pin icon and floats.
    virtual bool pinNoticeMarked() const = 0;

    // Whether a jump to the message can start (false: it cannot, and the user was told where
    // that is due).
    virtual bool prepareJump(const QString &id) = 0;
    // Scrolls the list to the message. True when its highlight is to end after its time; false
    // when the page went away (or was hidden, where the kind stops then).
    virtual QCoro::Task<bool> scrollToMessage(QString id) = 0;
    // Whether only the latest of overlapping jumps ends its highlight after its time.
    virtual bool onlyLatestJumpEndsHighlight() const = 0;
};

// The pins of a conversation and the jump to a message: the limit, pinning and unpinning with
// its notice, the pinned list, and the highlight a jump leaves on its message for a while.
class PinController {
public:
    // At most this many messages are pinned in a conversation.
    static constexpr int kLimit = 10;

    PinController(PinPolicy &policy, ConversationState &owner, ScreenHost &host, std::chrono::milliseconds highlight);
    PinController(const PinController &) = delete;
    PinController &operator=(const PinController &) = delete;

    // Pins the message, or unpins it when it is pinned; a notice tells which.
    void togglePinnedMessage(const QVariantMap &message);
    bool isPinned(const QVariantMap &message) const { return m_policy.isPinned(message); }
    QList<QVariantMap> pinnedMessages() const { return m_policy.pinnedMessages(kLimit); }

    // Scrolls to the message and outlines it for the highlight's time.
    QCoro::Task<void> jumpToMessage(QVariantMap message);
    const std::optional<QString> &highlightedMessageId() const { return m_highlighted; }
    bool highlightTimerActive() const { return m_highlightTimer.isActive(); }
    // The page closes: no highlight ends any more.
    void stop() { m_highlightTimer.stop(); }

private:
    PinPolicy &m_policy;
    ConversationState &m_owner;
    ScreenHost &m_host;
    std::optional<QString> m_highlighted;
    QTimer m_highlightTimer;
    QString m_highlightTarget;  // the jump whose outline the running timer ends
    // Counts jumps, so that a jump knows whether a later one replaced it.
    quint64 m_jumpGeneration = 0;
};

}  // namespace quelto
