#include "screens/group_chat/group_bubble_painter.h"

#include <QFontMetrics>
#include <QPainter>

#include "base/values.h"
#include "screens/group_chat/group_chat_rules.h"
#include "services/connection/message_record.h"
#include "theme/chat_style.h"
#include "theme/velmora_palette.h"

namespace quelto {

namespace {

constexpr int kChipHeight = 28;
constexpr int kChipGap = 6;
constexpr int kChipPadding = 9;

QFont chipFont(const BubbleContext &c)
{
    QFont f = ChatStyle::emojiFont(c.font, 13);
    f.setWeight(QFont::Bold);
    return f;
}

QString chipText(const chat::ReactionChip &chip) { return chip.emoji + QLatin1Char(' ') + QString::number(chip.count); }

}  // namespace

QVariantMap GroupBubblePainter::sharedLayoutRecord(const QVariantMap &record, const QString &me)
{
    QVariantMap shared = record;
    const QString from = trimmed(record.value(MessageKey::from));
    shared.insert(MessageKey::isMe, !from.isEmpty() && from == me);
    // Nothing of a group message is encrypted, generated, forwarded or a media body yet.
    for (const QString &key : {MessageKey::e2ee, MessageKey::forwardedFrom, MessageKey::forwardComment,
                               QStringLiteral("aiGenerated"), QStringLiteral("autoReply"), MessageKey::reactions})
        shared.remove(key);
    shared.insert(MessageKey::messageType, QStringLiteral("text"));
    return shared;
}

BubbleLayout GroupBubblePainter::layout(const QVariantMap &record, const std::optional<QString> &separator, int width,
                                        const BubbleContext &context) const
{
    std::optional<QString> label;
    if (separator)
        label = m_dateLabel ? m_dateLabel(record) : *separator;
    BubbleLayout l = layoutMessageRow(sharedLayoutRecord(record, context.currentUser), label, width, context);
    l.id = group::messageIdOf(record);
    l.status.reset();
    l.actions.clear();
    l.lock = false;

    const QString mine = group::reactionOf(record, context.currentUser);
    l.reactions = {};
    for (const auto &[emoji, count] : group::reactionCounts(record))
        l.reactions.chips.append(chat::ReactionChip{emoji, count, emoji == mine});
    l.reactionKey = QString();
    for (const auto &[user, emoji] : group::messageReactions(record))
        l.reactionKey += user + QLatin1Char(':') + emoji + QLatin1Char('|');
    if (l.reactions.chips.isEmpty())
        return l;

    // Chips wrap under the bubble, on its side of the list.
    const QFontMetrics metrics(chipFont(context));
    const int rowWidth = std::max(l.bubble.width(), std::min(width - 2 * ChatStyle::kListPadding, ChatStyle::kBubbleMaxWidth));
    int x = 0;
    int y = l.bubble.bottom() + 1 + 7;
    QList<QRect> placed;
    for (const chat::ReactionChip &chip : std::as_const(l.reactions.chips)) {
        const int w = metrics.horizontalAdvance(chipText(chip)) + 2 * kChipPadding;
        if (x > 0 && x + w > rowWidth) {
            x = 0;
            y += kChipHeight + 5;
        }
        placed.append(QRect(x, y, w, kChipHeight));
        x += w + kChipGap;
    }
    for (QRect &r : placed)
        r.translate(l.isMe ? l.bubble.right() + 1 - rowWidth : l.bubble.left(), 0);
    if (l.isMe) {
        // Own rows end at the bubble's right edge: shift each line of chips to it.
        int line = -1;
        int shift = 0;
        for (int i = int(placed.size()) - 1; i >= 0; --i) {
            if (placed[i].top() != line) {
                line = placed[i].top();
                shift = l.bubble.right() - placed[i].right();
            }
            placed[i].translate(shift, 0);
        }
    }
    l.chipRects = placed;
    l.height = std::max(l.height, placed.last().bottom() + 1 + ChatStyle::kBubbleMarginBottom);
    return l;
}

void GroupBubblePainter::paint(QPainter &painter, const BubbleLayout &layout, const BubblePaintState &state,
                               const BubbleContext &context) const
{
    BubbleLayout bubbleOnly = layout;
    bubbleOnly.reactions = {};
    bubbleOnly.chipRects.clear();
    paintMessageRow(painter, bubbleOnly, state, context);
    if (layout.chipRects.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(chipFont(context));
    for (int i = 0; i < layout.chipRects.size() && i < layout.reactions.chips.size(); ++i) {
        const chat::ReactionChip &chip = layout.reactions.chips[i];
        const QRectF r = QRectF(layout.chipRects[i]).adjusted(0.5, 0.5, -0.5, -0.5);
        const QRgb edge = !chip.selected ? VelmoraPalette::kOutline
                          : layout.isMe  ? VelmoraPalette::kSecondaryText
                                         : VelmoraPalette::kAccent;
        painter.setPen(QPen(QColor::fromRgba(edge), chip.selected ? 1.4 : 1.0));
        painter.setBrush(QColor::fromRgba(chip.selected ? VelmoraPalette::kChipSelected : VelmoraPalette::kRaised));
        painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        painter.setPen(QColor::fromRgba(VelmoraPalette::kOnSurface));
        painter.drawText(r, Qt::AlignCenter, chipText(chip));
    }
    painter.restore();
}

BubbleHit GroupBubblePainter::hitTest(const BubbleLayout &layout, const QPoint &point, bool) const
{
    // Never hovered: a group bubble has no hover actions.
    return hitTestMessageRow(layout, point, false);
}

}  // namespace quelto
