#pragma once

#include <memory>

#include "screens/conversation/message_bubble.h"

namespace quelto {

// How a conversation's list measures, paints and hit-tests one row (a bubble of its kind with the
// day separator above it). The list keeps the measured layout per row and width, and asks again
// only when the row or the width changes. The private chat's bubbles are the default; a
// conversation whose bubbles differ (senders, no receipts) brings a painter of its own.
class MessageRowPainter {
public:
    virtual ~MessageRowPainter() = default;
    virtual BubbleLayout layout(const QVariantMap &record, const std::optional<QString> &separator, int width,
                                const BubbleContext &context) const = 0;
    // Paints with the row's top-left corner at the painter's origin.
    virtual void paint(QPainter &painter, const BubbleLayout &layout, const BubblePaintState &state,
                       const BubbleContext &context) const = 0;
    // What is under `point` (row coordinates); hover actions answer only while `hovered`.
    virtual BubbleHit hitTest(const BubbleLayout &layout, const QPoint &point, bool hovered) const = 0;

    // A row whose text the mouse selects: the caret position under `point` (row coordinates), or
    // none where the row has no selectable text. The list keeps one selection at a time and
    // hands it back in BubblePaintState.
    virtual std::optional<int> textPositionAt(const BubbleLayout &, const QPoint &, bool /*dragging*/) const
    {
        return std::nullopt;
    }
    // The text those positions count in.
    virtual QString selectableText(const BubbleLayout &) const { return {}; }
    // Whether the list draws the conversation's timeline behind the rows.
    virtual bool drawsTimeline() const { return true; }
};

// The private chat's bubbles: call-log rows, receipts, encryption marks, hover actions.
class PrivateBubblePainter final : public MessageRowPainter {
public:
    BubbleLayout layout(const QVariantMap &record, const std::optional<QString> &separator, int width,
                        const BubbleContext &context) const override
    {
        return layoutMessageRow(record, separator, width, context);
    }
    void paint(QPainter &painter, const BubbleLayout &layout, const BubblePaintState &state,
               const BubbleContext &context) const override
    {
        paintMessageRow(painter, layout, state, context);
    }
    BubbleHit hitTest(const BubbleLayout &layout, const QPoint &point, bool hovered) const override
    {
        return hitTestMessageRow(layout, point, hovered);
    }
};

}  // namespace quelto
