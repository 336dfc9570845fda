// The hovered bubble and avatar and the scroll-to-latest button of the private chat's list.

#include "screens/chat/chat_screen_state.h"

namespace quelto {

namespace {

// The comparison is strict: an offset of exactly 180 still counts as being at the newest end.
constexpr double kAwayThreshold = 180.0;

}  // namespace

void PrivateListIndicators::setHoveredMessageId(const std::optional<QString> &id)
{
    if (m_hoveredMessageId == id)
        return;
    m_hoveredMessageId = id;
    m_changed();
}

void PrivateListIndicators::clearHoveredMessageId(const QString &id)
{
    // Moving from bubble A to B can report B's enter before A's leave; the late leave for A then
    // finds B stored and changes nothing.
    if (m_hoveredMessageId == id)
        setHoveredMessageId(std::nullopt);
}

void PrivateListIndicators::setAvatarHovered(bool hovered)
{
    if (m_avatarHovered == hovered)
        return;
    m_avatarHovered = hovered;
    m_changed();
}

void PrivateListIndicators::setScrollToLatestHovered(bool hovered)
{
    if (m_scrollToLatestHovered == hovered)
        return;
    m_scrollToLatestHovered = hovered;
    m_changed();
}

void PrivateListIndicators::scrolledTo(double offset)
{
    const bool away = offset > kAwayThreshold;
    // Coming back with 3 unseen messages hides the button and zeroes the count under a single
    // m_changed call. Scrolling on within the same side of the threshold, with nothing to reset,
    // reports nothing.
    const bool reset = !away && m_unseenIncomingCount > 0;
    if (away != m_showScrollToLatest || reset) {
        m_showScrollToLatest = away;
        if (reset)
            m_unseenIncomingCount = 0;
        m_changed();
    }
}

void PrivateListIndicators::countIncoming()
{
    // Near the newest end the button is hidden and the message is not counted.
    if (m_showScrollToLatest)
        ++m_unseenIncomingCount;
}

void PrivateListIndicators::clearUnseen()
{
    if (m_unseenIncomingCount > 0) {
        m_unseenIncomingCount = 0;
        m_changed();
    }
}

QString PrivateListIndicators::scrollToLatestTooltip() const
{
    if (m_unseenIncomingCount < 1)
        return QStringLiteral("К последним сообщениям");
    return QStringLiteral("Новых сообщений: ") + QString::number(m_unseenIncomingCount);
}

QString PrivateListIndicators::scrollToLatestBadge() const
{
    if (m_unseenIncomingCount <= 0)
        return QString();
    // 99 is shown as it is and 100 becomes "99+", while the tooltip keeps the exact number.
    return m_unseenIncomingCount >= 100 ? QStringLiteral("99+") : QString::number(m_unseenIncomingCount);
}

}  // namespace quelto
