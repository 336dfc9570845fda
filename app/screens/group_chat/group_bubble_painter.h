#pragma once

#include <functional>

#include "screens/conversation/message_row_painter.h"

namespace quelto {

// The group conversation's bubbles, on the shared bubble layout: the sender above other members'
// messages, no delivery ticks, no hover actions and no lock, the day chip from the group's own
// date rule, and reaction chips in the order the emoji first occur, each with its count. Media
// bodies show their text until group media exist.
class GroupBubblePainter final : public MessageRowPainter {
public:
    // The day chip's text of a message (the state's date rule, which knows today).
    using DateLabel = std::function<QString(const QVariantMap &record)>;
    explicit GroupBubblePainter(DateLabel dateLabel) : m_dateLabel(std::move(dateLabel)) {}

    // The record the shared layout reads for a group message.
    static QVariantMap sharedLayoutRecord(const QVariantMap &record, const QString &me);

    BubbleLayout layout(const QVariantMap &record, const std::optional<QString> &separator, int width,
                        const BubbleContext &context) const override;
    void paint(QPainter &painter, const BubbleLayout &layout, const BubblePaintState &state,
               const BubbleContext &context) const override;
    BubbleHit hitTest(const BubbleLayout &layout, const QPoint &point, bool hovered) const override;

private:
    DateLabel m_dateLabel;
};

}  // namespace quelto
