// Pinning, the pinned list and the jump's highlight, shared by both kinds of conversation.

#include "screens/conversation/pin_controller_state.h"

#include <QPointer>

#include "screens/conversation/conversation_state.h"
#include "ui/screen_host.h"

namespace quelto {

PinController::PinController(PinPolicy &policy, ConversationState &owner, ScreenHost &host,
                             std::chrono::milliseconds highlight)
    : m_policy(policy), m_owner(owner), m_host(host)
{
    m_highlightTimer.setSingleShot(true);
    m_highlightTimer.setInterval(highlight);
    // Clears the outline only if it still belongs to the jump that started the timer; a newer
    // jump's outline stays.
    QObject::connect(&m_highlightTimer, &QTimer::timeout, &m_highlightTimer, [this] {
        if (m_owner.isShown() && m_highlighted == m_highlightTarget) {
            m_highlighted.reset();
            Q_EMIT m_owner.changed();
        }
    });
}

void PinController::togglePinnedMessage(const QVariantMap &message)
{
    if (!m_policy.mayToggle(message))
        return;
    const bool wasPinned = m_policy.isPinned(message);
    // Unpinning skips the limit. With 9 pins a tenth goes straight in; with 10, makeRoom must free
    // a place or nothing changes.
    if (!wasPinned && m_policy.pinnedCount() >= kLimit && !m_policy.makeRoom())
        return;
    m_policy.setPinned(message, !wasPinned);
    if (!m_owner.isShown())
        return;
    SnackBarRequest notice = SnackBarRequest::plain(
        wasPinned ? QStringLiteral("Сообщение откреплено") : QStringLiteral("Сообщение закреплено"), 1100);
    if (m_policy.pinNoticeMarked()) {
        notice.icon = wasPinned ? QStringLiteral("📍") : QStringLiteral("📌");
        notice.floating = true;
    }
    m_host.showSnackBar(notice);
}

QCoro::Task<void> PinController::jumpToMessage(QVariantMap message)
{
    // Taken before the wait, because the page can be destroyed while the list scrolls.
    QPointer<ConversationState> owner(&m_owner);
    const QString id = m_policy.messageId(message);
    if (id.isEmpty() || !m_policy.prepareJump(id))
        co_return;
    // Otherwise an earlier jump's timer could end this outline during the scroll, when both target
    // the same message.
    m_highlightTimer.stop();
    const quint64 jump = ++m_jumpGeneration;
    if (m_owner.isShown()) {
        m_highlighted = id;
        Q_EMIT m_owner.changed();
    }
    const bool ends = co_await m_policy.scrollToMessage(id);
    // The owner is tested before any member is touched after the wait.
    if (!owner || !ends)
        co_return;
    // If jump 2 starts while jump 1 scrolls, jump 1 resumes with 1 != 2 and leaves the timer to
    // jump 2.
    if (m_policy.onlyLatestJumpEndsHighlight() && jump != m_jumpGeneration)
        co_return;
    m_highlightTarget = id;
    m_highlightTimer.start();
}

}  // namespace quelto
