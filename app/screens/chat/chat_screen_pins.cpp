// Deleting an own message on both sides, and where a private chat keeps its pins: in the message
// records and the store's pinned entries, sent to the peer. The jump scrolls step by step, as the
// rows between are laid out only once they are near.

#include "screens/chat/chat_screen_state.h"

#include "base/values.h"
#include "screens/chat/chat_screen_panels.h"
#include "services/connection/message_record.h"
#include "services/connection/socket_service.h"
#include "ui/screen_host.h"

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <cmath>

namespace quelto {

namespace {

constexpr double kMinJumpStep = 220.0;
constexpr double kJumpStepFraction = 0.78;
constexpr int kMaxJumpSteps = 24;

}  // namespace

bool PrivateChatPolicy::mayDeleteForEveryone(const QVariantMap &record) const
{
    // Only the author can delete for everyone.
    const QString user = m_state.me();
    return !user.isEmpty() && trimmed(record.value(MessageKey::from)) == user;
}

QCoro::Task<bool> PrivateChatPolicy::confirmDeleteForEveryone()
{
    ScreenHost &host = m_state.m_host;
    const QVariant answer = co_await host.showSheet(chat_panels::deleteForEveryoneSheet(m_state.m_username));
    co_return isTrue(answer);
}

void PrivateChatPolicy::deleteForEveryone(const QVariantMap &record)
{
    if (!m_state.m_env.socket.deleteMessageForEveryone(chat::messageId(record), m_state.m_username)) {
        // The request never left: say so instead of leaving the message silently in place.
        m_state.m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Нет подключения к серверу")));
        return;
    }
    m_state.focusMessageComposer();
}

QString PrivateChatPolicy::messageId(const QVariantMap &message) const { return chat::messageId(message); }

bool PrivateChatPolicy::isPinned(const QVariantMap &message) const { return chat::isMessagePinned(message); }

int PrivateChatPolicy::pinnedCount() const
{
    // Those from further back than the list reaches count too.
    return int(std::count_if(m_state.m_messages.cbegin(), m_state.m_messages.cend(), &chat::isMessagePinned)
               + m_state.history().olderPinned().size());
}

bool PrivateChatPolicy::makeRoom()
{
    if (m_state.isShown())
        m_state.m_host.showSnackBar(SnackBarRequest::plain(m_state.chatText(QStringLiteral("pinLimit"))));
    return false;
}

void PrivateChatPolicy::setPinned(const QVariantMap &message, bool pinned)
{
    ChatScreenState &s = m_state;
    const QString id = chat::messageId(message);
    const int index = s.indexOfMessage(id);
    if (index >= 0) {
        s.m_messages[index].insert(MessageKey::isPinned, pinned);
        Q_EMIT s.messageUpdated(index);
        s._stateChanged();
        s.history().storeMessages({index});
    } else {
        s.history().changeUnlisted(id, [&](QVariantMap &record) { record.insert(MessageKey::isPinned, pinned); });
    }
    const QString user = s.me().trimmed();
    if (!user.isEmpty()) {
        if (!pinned)
            s.m_env.store.removePinnedMessage(user, s.m_username, id);
        else
            s.m_env.store.addPinnedMessage(user, s.m_username,
                                           QVariantMap{{QStringLiteral("messageId"), id}, {QStringLiteral("updatedAt"), s._nowIso()}});
    }
    // Sent whatever the connection state: the pin holds here and the peer learns it when it can.
    s.m_env.socket.setPinnedMessage(asText(message.value(MessageKey::from)), id, pinned, s.m_username);
}

QList<QVariantMap> PrivateChatPolicy::pinnedMessages(int limit) const
{
    // Those from further back than the list reaches come first, as in the whole conversation.
    QList<QVariantMap> pinned = m_state.history().olderPinned().mid(0, limit);
    for (const QVariantMap &record : m_state.m_messages) {
        if (pinned.size() >= limit)
            break;
        if (chat::isMessagePinned(record))
            pinned.append(record);
    }
    return pinned;
}

bool PrivateChatPolicy::prepareJump(const QString &id)
{
    // A message further back than the list reaches is loaded first, with what lies between.
    if (m_state.history().loadMessagesUpTo(id) && m_state.indexOfMessage(id) >= 0)
        return true;
    if (m_state.isShown())
        m_state.m_host.showSnackBar(SnackBarRequest::plain(QStringLiteral("Сообщение больше недоступно")));
    return false;
}

QCoro::Task<bool> PrivateChatPolicy::scrollToMessage(QString id)
{
    ChatScreenState &s = m_state;
    QPointer<ChatScreenState> self(&s);
    const int index = s.indexOfMessage(id);
    const ChatScreenTimings timings = s.m_timings;
    co_await QCoro::sleepFor(timings.jumpWait);
    if (!self)
        co_return false;

    auto alive = [&] { return self && self->isShown() && self->m_viewport && self->m_viewport->hasPosition(); };
    if (alive()) {
        // The list runs from the newest message at offset 0: the estimate counts from that end.
        const int count = int(s.m_messages.size());
        const int reverse = count - 1 - index;
        ChatMessageViewport *viewport = s.m_viewport;
        const double estimate = count > 1 ? viewport->maxScrollExtent() * reverse / double(count - 1) : 0.0;
        co_await viewport->animateTo(std::clamp(estimate, viewport->minScrollExtent(), viewport->maxScrollExtent()),
                                     timings.jumpFirstScroll);
        for (int step = 0; step < kMaxJumpSteps;) {
            if (!alive())
                break;
            co_await QCoro::sleepFor(timings.jumpWait);
            if (!alive())
                break;
            viewport = s.m_viewport;
            if (viewport->isRowBuilt(id)) {
                co_await viewport->revealCentred(id, timings.jumpRevealInLoop);
                break;
            }
            // The rows that are laid out, by their distance from the newest message.
            std::optional<int> lowest;
            std::optional<int> highest;
            const int total = int(s.m_messages.size());
            for (int i = 0; i < total; ++i) {
                const QString rowId = trimmed(s.m_messages.at(i).value(MessageKey::id));
                if (rowId.isEmpty() || !viewport->isRowBuilt(rowId))
                    continue;
                const int r = total - 1 - i;
                lowest = lowest ? std::min(*lowest, r) : r;
                highest = highest ? std::max(*highest, r) : r;
            }
            const double extent = viewport->viewportExtent();
            const double stepLength = extent > kMinJumpStep ? kJumpStepFraction * extent : kMinJumpStep;
            double target = estimate;
            if (highest && *highest < reverse)
                target = viewport->offset() + stepLength;
            else if (lowest && reverse < *lowest)
                target = viewport->offset() - stepLength;
            target = std::clamp(target, viewport->minScrollExtent(), viewport->maxScrollExtent());
            if (std::abs(target - viewport->offset()) < 1.0)
                break;
            co_await viewport->animateTo(target, timings.jumpStepScroll);
            ++step;
        }
        if (alive() && s.m_viewport->isRowBuilt(id))
            co_await s.m_viewport->revealCentred(id, timings.jumpRevealAfterLoop);
    }
    co_return bool(self);
}

}  // namespace quelto
