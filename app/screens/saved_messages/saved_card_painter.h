#pragma once

#include "screens/conversation/message_row_painter.h"

namespace quelto {

// The saved-messages list draws each item as a card rather than a bubble: right-aligned, at most
// 540 wide, on a blue-grey background, with a header line ("Из чата: …" or "Заметка") and a menu
// button above the body. The body is the item's text, selectable with the mouse, or its
// attachment as the context's media draws it. No day separators, no timeline.
class SavedCardPainter final : public MessageRowPainter {
public:
    static constexpr int kCardMaxWidth = 540;
    static constexpr int kCardMinWidth = 220;
    static constexpr int kSideMargin = 12;
    static constexpr int kRowGap = 8;
    static constexpr int kPadding = 12;
    static constexpr int kHeaderHeight = 22;
    static constexpr int kMenuButton = 24;
    static constexpr int kBodyGap = 6;
    static constexpr int kTextPixels = 15;
    static constexpr int kHeaderPixels = 12;

    BubbleLayout layout(const QVariantMap &record, const std::optional<QString> &separator, int width,
                        const BubbleContext &context) const override;
    void paint(QPainter &painter, const BubbleLayout &layout, const BubblePaintState &state,
               const BubbleContext &context) const override;
    BubbleHit hitTest(const BubbleLayout &layout, const QPoint &point, bool hovered) const override;
    std::optional<int> textPositionAt(const BubbleLayout &layout, const QPoint &point, bool dragging) const override;
    QString selectableText(const BubbleLayout &layout) const override;
    bool drawsTimeline() const override { return false; }
};

}  // namespace quelto
