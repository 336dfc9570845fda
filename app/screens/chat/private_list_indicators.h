#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace quelto {

// What the private chat's message list shows over its rows, without widgets: the bubble and the
// header avatar under the pointer, and the scroll-to-latest button (shown once the list is
// scrolled away from its newest end) with its hover and its count of incoming messages that
// arrived meanwhile. Each writer is one state change, reported through `changed`.
class PrivateListIndicators {
public:
    explicit PrivateListIndicators(std::function<void()> changed) : m_changed(std::move(changed)) {}

    const std::optional<QString> &hoveredMessageId() const { return m_hoveredMessageId; }
    bool avatarHovered() const { return m_avatarHovered; }
    bool showScrollToLatest() const { return m_showScrollToLatest; }
    bool scrollToLatestHovered() const { return m_scrollToLatestHovered; }
    int unseenIncomingCount() const { return m_unseenIncomingCount; }

    void setHoveredMessageId(const std::optional<QString> &id);
    // Clears the hovered id only when it still holds `id` (the pointer left that bubble).
    void clearHoveredMessageId(const QString &id);
    void setAvatarHovered(bool hovered);
    void setScrollToLatestHovered(bool hovered);

    // The list is at `offset` from its newest end: away from it the button shows; back there the
    // count starts again.
    void scrolledTo(double offset);
    // An incoming message was inserted: counted while the button shows. The caller reports the
    // change with the insertion.
    void countIncoming();
    // The list goes back to the newest message: the count starts again.
    void clearUnseen();

    // The scroll-to-latest button's tooltip and badge text ("" without a badge).
    QString scrollToLatestTooltip() const;
    QString scrollToLatestBadge() const;

private:
    std::function<void()> m_changed;
    std::optional<QString> m_hoveredMessageId;
    bool m_avatarHovered = false;
    bool m_showScrollToLatest = false;
    bool m_scrollToLatestHovered = false;
    int m_unseenIncomingCount = 0;
};

}  // namespace quelto
