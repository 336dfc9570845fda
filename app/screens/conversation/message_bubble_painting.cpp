// How a message row of the list is painted: the separator, the bubble with its quote, media, text,
// footer, reactions and hover actions, the selection and the call row.
#include "screens/conversation/message_bubble.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "screens/conversation/chat_icons.h"
#include "screens/conversation/message_bubble_detail.h"
#include "theme/bubble_style.h"
#include "theme/chat_style.h"
#include "widgets/elided_text.h"

namespace quelto {

namespace {

using bubble_detail::sized;

// Walks an eight-point outline clockwise, and each argument is the length cut from both edges that
// meet at that corner. A cut of 0 makes its two points coincide and leaves a square corner.
// Nothing is clamped here, so two cuts on the same side must together be no longer than that side,
// or the outline crosses itself.
QPainterPath bevelled(const QRectF &r, qreal topLeft, qreal topRight, qreal bottomRight, qreal bottomLeft)
{
    QPainterPath path;
    path.moveTo(r.left() + topLeft, r.top());
    path.lineTo(r.right() - topRight, r.top());
    path.lineTo(r.right(), r.top() + topRight);
    path.lineTo(r.right(), r.bottom() - bottomRight);
    path.lineTo(r.right() - bottomRight, r.bottom());
    path.lineTo(r.left() + bottomLeft, r.bottom());
    path.lineTo(r.left(), r.bottom() - bottomLeft);
    path.lineTo(r.left(), r.top() + topLeft);
    path.closeSubpath();
    return path;
}

// Grey leaves the switch for the return below it, so a value without a case of its own also gets
// the muted colour and every path returns something.
QColor toneColor(StatusTone tone)
{
    switch (tone) {
    case StatusTone::red:
        return QColor(VelmoraPalette::kFailure);
    case StatusTone::gold:
        return QColor(VelmoraPalette::kAccent);
    case StatusTone::grey:
        break;
    }
    return QColor(VelmoraPalette::kMutedText);
}

// A single tick is the fallback: it leaves the switch for the last return, as grey does in
// toneColor.
ChatIcon statusIcon(StatusGlyph glyph)
{
    switch (glyph) {
    case StatusGlyph::clock:
        return ChatIcon::clock;
    case StatusGlyph::circularArrows:
        return ChatIcon::circularArrows;
    case StatusGlyph::errorOutline:
        return ChatIcon::errorOutline;
    case StatusGlyph::doubleTick:
        return ChatIcon::doubleTick;
    case StatusGlyph::singleTick:
        break;
    }
    return ChatIcon::tick;
}

// Both kinds of forwarding share one arrow. The three actions that break out of the switch get the
// phone from the last return.
ChatIcon actionIcon(BubbleAction action)
{
    switch (action) {
    case BubbleAction::reply:
        return ChatIcon::reply;
    case BubbleAction::copy:
        return ChatIcon::copy;
    case BubbleAction::forward:
    case BubbleAction::forwardMedia:
        return ChatIcon::forward;
    case BubbleAction::edit:
        return ChatIcon::edit;
    case BubbleAction::heart:
        return ChatIcon::heartOutline;
    case BubbleAction::callBack:
    case BubbleAction::openMedia:
    case BubbleAction::saveMedia:
        break;
    }
    return ChatIcon::phone;
}

}  // namespace

// Draws back to front, so the order of the blocks is also the stacking order: separator, shadow,
// glow, fill, contents, hover actions, reactions. Positions come from the rectangles of the
// layout, and a part that is absent there is skipped. Pen, brush and font carry over from one
// block to the next, so a new block must set the ones it uses.
void paintMessageRow(QPainter &p, const BubbleLayout &l, const BubblePaintState &state, const BubbleContext &c)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QColor gold(VelmoraPalette::kAccent);
    const QColor text(VelmoraPalette::kOnSurface);
    const QColor secondary(VelmoraPalette::kSecondaryText);

    // The empty test also covers the zero-height slot kept for a time that could not be parsed,
    // which must show neither lines nor a chip.
    if (!l.separatorRect.isEmpty()) {
        QFont f = sized(c, BubbleStyle::kMetaPixels, QFont::DemiBold);
        // The spacing has to be set before the metrics are made, otherwise the label is measured
        // narrower than it is drawn.
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
        const QFontMetrics m(f);
        // 11 px of padding on each side of the text. In a row from 0 to 399, a text 60 px wide
        // gives a chip of 82 px that starts at 199 - 41 = 158, and the left line stops 10 px
        // earlier, at 148.
        const int labelWidth = m.horizontalAdvance(l.separatorLabel) + 22;
        const QRect r = l.separatorRect;
        const QRect label(r.center().x() - labelWidth / 2, r.top(), labelWidth, r.height());
        QColor line(VelmoraPalette::kOutline);
        p.setPen(QPen(line, 1));
        // The half pixel puts a 1 px pen on the middle of a pixel row. On a whole coordinate
        // antialiasing would spread it over two rows at half strength.
        p.drawLine(QPointF(r.left(), r.center().y() + 0.5), QPointF(label.left() - 10, r.center().y() + 0.5));
        p.drawLine(QPointF(label.right() + 10, r.center().y() + 0.5), QPointF(r.right(), r.center().y() + 0.5));
        p.setBrush(QColor(VelmoraPalette::kSeparatorChip));
        p.setPen(QPen(QColor(VelmoraPalette::kOutline), 1));
        // Pulled in by half the pen's width so that the border stays within the label's rectangle.
        p.drawRoundedRect(QRectF(label).adjusted(0.5, 0.5, -0.5, -0.5), r.height() / 2.0, r.height() / 2.0);
        p.setFont(f);
        p.setPen(secondary);
        p.drawText(label, Qt::AlignCenter, l.separatorLabel);
    }

    // A call row has no bubble: it draws its panel and returns, so what follows can take for
    // granted that the row is a message.
    if (l.callRow) {
        const QColor accent = l.callMissed ? QColor(VelmoraPalette::kFailure) : gold;
        const QRectF panel = QRectF(l.callPanel).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setBrush(QColor(VelmoraPalette::kSurfaceGlass));
        // The transparency goes on a copy, because the icons and a missed call's title still need
        // the opaque accent.
        QColor border = accent;
        border.setAlphaF(0.6f);
        p.setPen(QPen(border, 1));
        p.drawRoundedRect(panel, BubbleStyle::kCallPanelRadius, BubbleStyle::kCallPanelRadius);
        paintChatIcon(p, l.callVideo ? ChatIcon::videoCamera : ChatIcon::phone, QRectF(panel.left() + 14, panel.center().y() - 11, 22, 22), accent);
        QFont title = sized(c, BubbleStyle::kTitlePixels, QFont::Bold);
        p.setFont(title);
        p.setPen(l.callMissed ? accent : text);
        // The 48 px on the left hold the icon (14 + 22) and a 12 px gap. The 40 px on the right
        // hold the arrow, which starts 32 px from the edge, and an 8 px gap. A panel 300 px wide
        // leaves 212 px for the title, and the status uses the same box moved down by 20.
        const QRectF textBox(panel.left() + 48, panel.top() + 9, panel.width() - 48 - 40, 20);
        p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(title).elidedText(l.callTitle, Qt::ElideRight, int(textBox.width())));
        p.setFont(sized(c, BubbleStyle::kSmallPixels));
        p.setPen(QColor(VelmoraPalette::kMutedText));
        p.drawText(textBox.translated(0, 20), Qt::AlignLeft | Qt::AlignVCenter, l.callStatus);
        paintChatIcon(p, l.callIncoming ? ChatIcon::arrowIn : ChatIcon::arrowOut, QRectF(panel.right() - 32, panel.center().y() - 9, 18, 18), accent);
        // This early return must undo the save made at the top itself, or the caller's painter
        // would keep the row's state.
        p.restore();
        return;
    }

    // Bubble body.
    const QRectF b = QRectF(l.bubble).adjusted(0.5, 0.5, -0.5, -0.5);
    const BubbleLook &look = c.look;
    QPainterPath shape;
    // One path serves the shadow, glow, fill and border, so they keep the same corners. The
    // bevelled form mirrors by side: own bubbles have the long 13 px cuts at top left and bottom
    // right, the others' at top right and bottom left.
    if (look.cornerRadius > 0)
        shape.addRoundedRect(b, look.cornerRadius, look.cornerRadius);
    else
        shape = l.isMe ? bevelled(b, 13, 5, 13, 5) : bevelled(b, 5, 13, 5, 13);
    if (look.shadow) {
        // A faint shadow: the shape a few times, each lower and fainter, under the bubble.
        p.setPen(Qt::NoPen);
        // The constant carries its own alpha, which fromRgba keeps. A plain QColor would be
        // opaque, and the alpha read next would be 1.
        QColor shade = QColor::fromRgba(VelmoraPalette::kBubbleShadow);
        const float alpha = shade.alphaF();
        // Goes from the lowest, faintest copy up to the one just under the bubble. With a depth of
        // 3 the copies at offsets 3, 2 and 1 get 1/4, 2/4 and 3/4 of the alpha, and where they
        // overlap the shade builds up towards the bubble.
        for (int i = BubbleStyle::kGroupBubbleShadow; i >= 1; --i) {
            shade.setAlphaF(alpha * float(BubbleStyle::kGroupBubbleShadow + 1 - i) / float(BubbleStyle::kGroupBubbleShadow + 1));
            p.setBrush(shade);
            p.drawPath(shape.translated(0, i));
        }
    }
    // An invalid colour here is what selects the gradient look below, both for the glow and for
    // the fill.
    const QColor flat = l.isMe ? look.ownFill : look.peerFill;
    // The glow belongs to the gradient look only. Strokes are centred on the outline, widest and
    // faintest first: a highlight uses widths 12 down to 2 with alpha rising from 0.07/6 to 0.07.
    // It reaches 6 px beyond the bubble, and it is drawn before the fill so that its inner half
    // lies underneath.
    if ((state.highlighted || state.hovered) && !flat.isValid()) {
        QColor glow = gold;
        const int rings = state.highlighted ? 6 : 3;
        for (int i = rings; i >= 1; --i) {
            glow.setAlphaF(float((state.highlighted ? 0.07 : 0.045) * (rings + 1 - i) / rings));
            p.setPen(QPen(glow, i * 2.0));
            p.setBrush(Qt::NoBrush);
            p.drawPath(shape);
        }
    }
    if (flat.isValid()) {
        // A flat fill with no border, save the gold outline of a highlighted message.
        p.setBrush(flat);
        p.setPen(state.highlighted ? QPen(gold, 2.0) : QPen(Qt::NoPen));
        p.drawPath(shape);
    } else {
        // Tied to the bubble's own corners, so the whole range of colour shows whatever the
        // bubble's size.
        QLinearGradient fill(b.topLeft(), b.bottomRight());
        fill.setColorAt(0, QColor(l.isMe ? VelmoraPalette::kOwnBubbleTop : VelmoraPalette::kPeerBubbleTop));
        fill.setColorAt(1, QColor(l.isMe ? VelmoraPalette::kOwnBubbleBottom : VelmoraPalette::kPeerBubbleBottom));
        p.setBrush(fill);
        // Highlight wins over hover in both colour and width: a row that is both gets the 2 px
        // gold border, not the hover one.
        QColor border = state.highlighted ? gold : QColor(VelmoraPalette::kBubbleBorder);
        if (state.hovered && !state.highlighted)
            border = QColor(VelmoraPalette::kBubbleBorderHover);
        p.setPen(QPen(border, state.highlighted ? 2.0 : state.hovered ? 0.9 : 0.75));
        p.drawPath(shape);
    }
    // The side marker: own messages carry a bar inside the right edge, the others a dot out on the
    // timeline.
    if (l.isMe) {
        p.setPen(Qt::NoPen);
        QColor bar = gold;
        bar.setAlphaF(0.8f);
        p.setBrush(bar);
        p.drawRect(QRectF(b.right() - 4, b.top() + 10, 1.6, b.height() - 20));
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(gold);
        // The x is a fixed column of the row and does not follow the bubble's left edge, so the
        // dots of successive rows line up. Only the height follows the bubble.
        p.drawEllipse(QPointF(ChatStyle::kTimelineX + 0.5, b.top() + 22), 3.5, 3.5);
    }

    if (!l.sender.isEmpty()) {
        const QFont f = sized(c, BubbleStyle::kSmallPixels, QFont::DemiBold);
        p.setFont(f);
        p.setPen(gold);
        // Elided with the metrics of the very font that is set on the painter. With another font
        // the shortened name could still overrun its rectangle.
        p.drawText(l.senderRect, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(f).elidedText(l.sender, Qt::ElideRight, l.senderRect.width()));
    }
    if (l.hasQuote) {
        const QRectF q = l.quoteRect;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(l.isMe ? VelmoraPalette::kLightWash : VelmoraPalette::kAccentWash));
        p.drawRoundedRect(q, BubbleStyle::kQuoteRadius, BubbleStyle::kQuoteRadius);
        p.setBrush(gold);
        p.drawRoundedRect(QRectF(q.left(), q.top() + 4, 3, q.height() - 8), BubbleStyle::kQuoteBarRadius, BubbleStyle::kQuoteBarRadius);
        // A running top for the quote's lines. With a name they start at 8, 25 and 41 px and two
        // lines of text end at 57; without one they start at 8 and 24 and end at 40. quoteRect has
        // to be tall enough for the case at hand.
        qreal ty = q.top() + 8;
        if (!l.quoteName.isEmpty()) {
            const QFont f = sized(c, BubbleStyle::kSmallPixels, QFont::Bold);
            p.setFont(f);
            p.setPen(gold);
            // The text begins 12 px in, past the bar, and the width less 20 leaves 8 px free on
            // the right. The eliding must use the same width.
            p.drawText(QRectF(q.left() + 12, ty, q.width() - 20, 17), Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetrics(f).elidedText(l.quoteName, Qt::ElideRight, int(q.width() - 20)));
            ty += 17;
        }
        const QFont f = sized(c, BubbleStyle::kSmallPixels);
        p.setFont(f);
        p.setPen(secondary);
        for (const QString &line : elidedLines(l.quoteText, f, int(q.width() - 20), 2)) {
            p.drawText(QRectF(q.left() + 12, ty, q.width() - 20, 16), Qt::AlignLeft | Qt::AlignVCenter, line);
            ty += 16;
        }
    }
    if (!l.forwardedRect.isEmpty()) {
        paintChatIcon(p, ChatIcon::forward, QRectF(l.forwardedRect.left(), l.forwardedRect.top() + 1, 14, 14), secondary);
        const QFont f = sized(c, BubbleStyle::kSmallPixels, QFont::Normal, true);
        p.setFont(f);
        p.setPen(secondary);
        // The 20 px are the 14 px icon and a 6 px gap. They are taken off both the box and the
        // eliding width, and the two have to change together.
        p.drawText(l.forwardedRect.adjusted(20, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(f).elidedText(l.forwardedLabel, Qt::ElideRight, l.forwardedRect.width() - 20));
    }
    // The body is drawn in one of three ways: laid-out text, the media painter when the layout
    // carries one, or a placeholder row.
    if (l.body == BubbleLayout::Body::text) {
        // A text block without a text is a valid empty body, and nothing is drawn for it.
        if (l.bodyText.text) {
            p.setPen(c.messageText.isValid() ? c.messageText : text);
            l.bodyText.text->draw(p, l.bodyRect, state.visible);
        }
    } else if (l.media) {
        // The media painter may change pen, clip or transform. Its own save and restore keep that
        // away from the comment and footer drawn after it.
        p.save();
        l.media->paintBody(p, l.bodyRect, l.mediaRecord, l.isMe);
        p.restore();
    } else {
        // The placeholder's measures follow its height. At 44 px the disc is 32 px across, the
        // icon in it 18 px, and the label starts 48 px from the left.
        const QRectF r = l.bodyRect;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(VelmoraPalette::kShadowWash));
        p.drawRoundedRect(r, BubbleStyle::kMediaBodyRadius, BubbleStyle::kMediaBodyRadius);
        p.setBrush(gold);
        p.drawEllipse(QRectF(r.left() + 6, r.top() + 6, r.height() - 12, r.height() - 12));
        paintChatIcon(p, l.body == BubbleLayout::Body::voice ? ChatIcon::microphone : ChatIcon::copy,
                      QRectF(r.left() + 13, r.top() + 13, r.height() - 26, r.height() - 26), QColor(VelmoraPalette::kOnAccent));
        const QFont f = sized(c, BubbleStyle::kMediaPixels);
        p.setFont(f);
        p.setPen(text);
        const QRectF label(r.left() + r.height() + 4, r.top(), r.width() - r.height() - 10, r.height());
        // Elided in the middle so that a long file name keeps both its beginning and its
        // extension.
        p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(f).elidedText(l.mediaLabel, Qt::ElideMiddle, int(label.width())));
    }
    // A non-empty commentRect promises a laid-out commentText: the text pointer is used below
    // without a test, so a layout must set both or neither.
    if (!l.commentRect.isEmpty()) {
        const QRect r = l.commentRect;
        p.setPen(QPen(QColor(VelmoraPalette::kLightHairline), 1));
        p.drawLine(QPointF(r.left(), r.top() + 0.5), QPointF(r.right(), r.top() + 0.5));
        paintChatIcon(p, ChatIcon::speechBubble, QRectF(r.left(), r.top() + 5, 13, 13), gold);
        const QFont f = sized(c, BubbleStyle::kMetaPixels, QFont::DemiBold);
        p.setFont(f);
        p.setPen(gold);
        p.drawText(QRect(r.left() + 18, r.top() + 4, r.width() - 18, 16), Qt::AlignLeft | Qt::AlignVCenter, l.commentAuthor);
        p.setPen(text);
        // The author's line ends at 20 px, so the text starts at 21. Its height is the one
        // measured with the block.
        l.commentText.text->draw(p, QRectF(r.left(), r.top() + 21, r.width(), l.commentText.size.height()), state.visible);
    }
    if (l.offersMediaForward && state.hovered) {
        const QRectF r = l.mediaForwardRect;
        // A translucent wash (fromRgba: a QColor made from a QRgb would be solid gold and hide
        // the gold label).
        p.setPen(QPen(gold, 1));
        p.setBrush(QColor::fromRgba(VelmoraPalette::kAccentWash));
        // Half the height as radius makes the ends full half circles.
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), r.height() / 2, r.height() / 2);
        paintChatIcon(p, ChatIcon::forward, QRectF(r.left() + 8, r.top() + 5, 14, 14), gold);
        p.setFont(sized(c, BubbleStyle::kSmallPixels));
        p.setPen(gold);
        p.drawText(r.adjusted(26, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Переслать"));
    }

    // Footer.
    if (l.lock)
        paintChatIcon(p, l.lockError ? ChatIcon::lockReset : ChatIcon::lock, l.lockRect, l.lockError ? QColor(VelmoraPalette::kFailure) : gold);
    if (l.ai) {
        p.setPen(QPen(gold, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(l.aiRect).adjusted(0.5, 0.5, -0.5, -0.5), BubbleStyle::kAiBadgeRadius, BubbleStyle::kAiBadgeRadius);
        paintChatIcon(p, ChatIcon::robot, QRectF(l.aiRect.left() + 3, l.aiRect.top() + 2, 12, 12), gold);
        p.setFont(sized(c, BubbleStyle::kBadgePixels, QFont::Bold));
        p.drawText(l.aiRect.adjusted(16, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("AI"));
    }
    if (!l.time.isEmpty()) {
        p.setFont(sized(c, BubbleStyle::kMetaPixels));
        p.setPen(secondary);
        p.drawText(l.timeRect, Qt::AlignLeft | Qt::AlignVCenter, l.time);
    }
    // Whether the mark stands before or after the time is not decided here: editedRect and
    // timeRect already hold the order. A change of look.editedBeforeTime therefore needs a new
    // layout, not just a repaint.
    if (l.edited) {
        p.setFont(sized(c, BubbleStyle::kMetaPixels, QFont::Normal, true));
        p.setPen(secondary);
        p.drawText(l.editedRect, Qt::AlignLeft | Qt::AlignVCenter, look.editedMark);
    }
    if (l.notStored) {
        p.setFont(sized(c, BubbleStyle::kMetaPixels, QFont::Normal, true));
        p.setPen(QColor(VelmoraPalette::kFailure));
        p.drawText(l.notStoredRect, Qt::AlignLeft | Qt::AlignVCenter, BubbleLayout::kNotStoredLabel);
    }
    // The label doubles as the flag: an empty one means there is no mark to draw.
    if (!l.notEncryptedLabel.isEmpty()) {
        p.setFont(sized(c, BubbleStyle::kMetaPixels, QFont::Normal, true));
        p.setPen(QColor(VelmoraPalette::kWarningOrange));
        p.drawText(l.notEncryptedRect, Qt::AlignLeft | Qt::AlignVCenter, l.notEncryptedLabel);
    }
    // Shape and colour are chosen separately, since statusTickFor gives delivered and read the
    // same double tick and tells them apart by tone alone.
    if (l.status)
        paintChatIcon(p, statusIcon(l.status->glyph), l.statusRect, toneColor(l.status->tone));
    if (state.actionsOpacity > 0.0) {
        p.save();
        // setOpacity replaces the painter's opacity for everything drawn later, so the fade is
        // enclosed in its own save and restore to keep the reactions opaque.
        p.setOpacity(state.actionsOpacity);
        // The buttons grow from 90% to full size while they fade in: at opacity 0.5 the scale is
        // 0.95, and a 30 px button is drawn 28.5 px wide.
        const qreal scale = 0.9 + 0.1 * state.actionsOpacity;
        for (const auto &[action, rect] : l.actions) {
            // The centre is taken in floating point. QRect's own centre is rounded to whole pixels
            // and would put the circle off its place.
            const QPointF centre = QRectF(rect).center();
            const qreal half = rect.width() * scale / 2;
            const QRectF r(centre.x() - half, centre.y() - half, 2 * half, 2 * half);
            p.setPen(QPen(QColor(VelmoraPalette::kAccentEdge), 1));
            p.setBrush(QColor(VelmoraPalette::kBackgroundGlass));
            p.drawEllipse(r);
            paintChatIcon(p, actionIcon(action), QRectF(centre.x() - 7 * scale, centre.y() - 7 * scale, 14 * scale, 14 * scale), gold);
        }
        p.restore();
    }

    // Reactions hang below the bubble.
    if (!l.reactions.chips.isEmpty()) {
        p.save();
        // While the row scales in, chips and heart shrink around their common centre, so they move
        // as one group and not each on its own.
        if (state.reactionsScale < 1.0) {
            QRect all = l.chipRects.value(0);
            for (const QRect &r : l.chipRects)
                all |= r;
            if (!l.heartRect.isEmpty())
                all |= l.heartRect;
            const QPointF centre = QRectF(all).center();
            // Qt applies the last transform first: the centre goes to the origin, is scaled, and
            // moves back. With the centre at x 100 and a scale of 0.5, a point at 120 lands on 110
            // and the centre stays put.
            p.translate(centre);
            p.scale(state.reactionsScale, state.reactionsScale);
            p.translate(-centre);
        }
        const QFont emojiFont = sized(c, BubbleStyle::kBodyPixels);
        const QFont countFont = sized(c, BubbleStyle::kMetaPixels, QFont::Bold);
        // Rectangles and chips are matched by index, so the layout must give no more rectangles
        // than there are chips, in the same order.
        for (int i = 0; i < l.chipRects.size(); ++i) {
            const chat::ReactionChip &chip = l.reactions.chips[i];
            // 0.7 is half of the widest border, 1.4 px, so a selected chip's edge stays inside its
            // rectangle and selecting a chip does not move its outline.
            const QRectF r = QRectF(l.chipRects[i]).adjusted(0.7, 0.7, -0.7, -0.7);
            // A wide faint stroke laid down first as a halo. The chip's fill then covers its inner
            // half.
            if (chip.selected) {
                QColor glow = gold;
                glow.setAlphaF(0.18f);
                p.setPen(QPen(glow, 5));
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
            }
            QColor edge = gold;
            edge.setAlphaF(chip.selected ? 1.0f : 0.75f);
            p.setPen(QPen(edge, chip.selected ? 1.4 : 1.0));
            p.setBrush(QColor(chip.selected ? VelmoraPalette::kChipSelected : VelmoraPalette::kRaised));
            p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
            p.setFont(emojiFont);
            p.setPen(text);
            p.drawText(QRectF(r.left() + 8, r.top(), 22, r.height()), Qt::AlignCenter, chip.emoji);
            // A single reaction shows only the emoji. From two on, the number stands to the right
            // of the emoji's box, which ends at 30 px.
            if (chip.count > 1) {
                p.setFont(countFont);
                p.drawText(QRectF(r.left() + 31, r.top(), r.width() - 35, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                           QString::number(chip.count));
            }
        }
        if (!l.heartRect.isEmpty()) {
            const QRectF r = QRectF(l.heartRect).adjusted(0.5, 0.5, -0.5, -0.5);
            QColor edge = gold;
            edge.setAlphaF(0.75f);
            p.setPen(QPen(edge, 1));
            p.setBrush(QColor(VelmoraPalette::kRaised));
            p.drawEllipse(r);
            paintChatIcon(p, ChatIcon::heartOutline, r.adjusted(7, 7, -7, -7), gold);
        }
        p.restore();
    }
    // Pairs with the save at the top of the function. The reactions and actions have already
    // restored their own.
    p.restore();
}

}  // namespace quelto
