/*
 * Measures, paints and hit-tests one saved item as a card. `layout` settles the geometry once per
 * record and width and stores it in a `BubbleLayout`; painting, hit testing and text selection
 * then work from those rectangles and the shaped text, so what is clicked matches what is drawn.
 * The painter holds no state of its own. An item with an attachment path passes its body to the
 * context's media object, while other items keep a wrapped text in the layout.
 */
#include "screens/saved_messages/saved_card_painter.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

#include "base/values.h"
#include "screens/conversation/chat_icons.h"
#include "screens/saved_messages/saved_messages_screen_state.h"
#include "theme/chat_style.h"
#include "theme/saved_style.h"

namespace quelto {

namespace {

QFont textFont(const BubbleContext &context) { return ChatStyle::emojiFont(context.font, SavedCardPainter::kTextPixels); }
QFont headerFont(const BubbleContext &context) { return ChatStyle::emojiFont(context.font, SavedCardPainter::kHeaderPixels); }

}  // namespace

BubbleLayout SavedCardPainter::layout(const QVariantMap &record, const std::optional<QString> &, int width,
                                      const BubbleContext &context) const
{
    // At width 800 the card may be 540 wide and the body 516; at width 300 they are 276 and 252.
    // Below 244 the minimum of 220 wins, so the card's left edge falls outside the row.
    BubbleLayout out;
    out.width = width;
    out.id = asText(record.value(QStringLiteral("id")));
    out.isMe = true;
    out.sender = SavedMessagesScreenState::headerOf(record);
    const int maxCard = std::max(kCardMinWidth, std::min(kCardMaxWidth, width - 2 * kSideMargin));
    const int maxInner = maxCard - 2 * kPadding;
    QSize body;
    // The attachment path alone picks the kind of body. With a path, the item's text is not
    // shaped, so it is neither drawn nor selectable.
    const bool media = !asText(record.value(QStringLiteral("localMediaPath"))).isEmpty();
    int cardWidth = maxCard;
    if (media) {
        out.body = BubbleLayout::Body::media;
        out.mediaRecord = record;
        out.media = context.media;
        const std::optional<QSize> size = context.media ? context.media->bodySize(record, maxInner, context.maxMediaHeight) : std::nullopt;
        // Without a media object, or when it reports no size, the body still gets a strip 24 high,
        // so the card keeps a valid body rectangle.
        body = size.value_or(QSize(maxInner, 24));
    } else {
        out.body = BubbleLayout::Body::text;
        const QString text = asText(record.value(QStringLiteral("text")));
        out.bodyText.text = WrappedText::shape(text, textFont(context), maxInner);
        // An empty note still takes one line of height, so its card does not collapse to the
        // header.
        out.bodyText.size = out.bodyText.isEmpty() ? QSize(0, QFontMetrics(textFont(context)).lineSpacing())
                                                   : out.bodyText.text->size();
        body = out.bodyText.size;
        // A short note gets a card that fits it (and its header).
        const int header = QFontMetrics(headerFont(context)).horizontalAdvance(out.sender) + kMenuButton + 8;
        // Text of several lines takes the full width. For one line, a body of 100 and a header
        // needing 150 give 150 + 24 = 174, raised to 220. `maxCard` is never below
        // `kCardMinWidth`, as `std::clamp` requires.
        cardWidth = !out.bodyText.isEmpty() && out.bodyText.text->lineCount() > 1
            ? maxCard
            : std::clamp(std::max(body.width(), header) + 2 * kPadding, kCardMinWidth, maxCard);
    }
    const int right = width - kSideMargin;
    // Half of the row gap goes above the card and half below, which leaves 8 between neighbours. A
    // body 20 high makes a card of 12 + 22 + 6 + 20 + 12 = 72 and a row of 80.
    out.bubble = QRect(right - cardWidth, kRowGap / 2, cardWidth, kPadding + kHeaderHeight + kBodyGap + body.height() + kPadding);
    out.senderRect = QRect(out.bubble.left() + kPadding, out.bubble.top() + kPadding,
                           cardWidth - 2 * kPadding - kMenuButton - 4, kHeaderHeight);
    // The button reaches 4 pixels into the right padding, leaving 8 clear pixels between it and
    // the header text.
    out.menuRect = QRect(out.bubble.right() - kPadding + 5 - kMenuButton, out.bubble.top() + kPadding - 1, kMenuButton, kMenuButton);
    // `QRect::bottom()` is the last row inside the rectangle, hence the + 1 here and in the row
    // height.
    out.bodyRect = QRect(out.bubble.left() + kPadding, out.senderRect.bottom() + 1 + kBodyGap, body.width(), body.height());
    out.height = out.bubble.bottom() + 1 + kRowGap / 2;
    return out;
}

void SavedCardPainter::paint(QPainter &p, const BubbleLayout &layout, const BubblePaintState &state,
                             const BubbleContext &context) const
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(SavedStyle::kCard));
    p.drawRoundedRect(QRectF(layout.bubble), SavedStyle::kCardRadius, SavedStyle::kCardRadius);

    const QFont header = headerFont(context);
    p.setFont(header);
    p.setPen(QColor(VelmoraPalette::kSecondaryText));
    p.drawText(layout.senderRect, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(header).elidedText(layout.sender, Qt::ElideRight, layout.senderRect.width()));
    paintChatIcon(p, ChatIcon::more, QRectF(layout.menuRect).adjusted(3, 3, -3, -3), QColor(VelmoraPalette::kSecondaryText));

    if (layout.body == BubbleLayout::Body::media) {
        // Uses the media object kept by `layout`, the same one that measured the body.
        if (layout.media)
            layout.media->paintBody(p, layout.bodyRect, layout.mediaRecord, true);
    } else if (!layout.bodyText.isEmpty()) {
        p.setPen(context.messageText.isValid() ? context.messageText : QColor(VelmoraPalette::kOnSurface));
        p.setFont(textFont(context));
        QColor selection(VelmoraPalette::kAccent);
        selection.setAlphaF(0.45);
        layout.bodyText.text->draw(p, QRectF(layout.bodyRect), QRectF(state.visible), state.selectionStart,
                                   state.selectionEnd, selection);
    }
    p.restore();
}

BubbleHit SavedCardPainter::hitTest(const BubbleLayout &layout, const QPoint &point, bool) const
{
    BubbleHit hit;
    // The menu button lies inside the card, so it has to be tested before the card as a whole; the
    // same goes for the attachment's parts below.
    if (layout.menuRect.contains(point)) {
        hit.kind = BubbleHit::Kind::menu;
        hit.toolTip = QStringLiteral("Действия с сохранённым");
        return hit;
    }
    if (std::optional<BubbleHit> media = hitTestMediaBody(layout, point)) {
        if (media->mediaPart == MediaPart::voicePlay || media->mediaPart == MediaPart::videoPlay)
            media->toolTip = QStringLiteral("Воспроизвести / пауза");
        else if (media->mediaPart == MediaPart::fileCard)
            media->toolTip = QStringLiteral("Скачать сохранённый файл");
        return *media;
    }
    if (layout.bubble.contains(point))
        hit.kind = BubbleHit::Kind::bubble;
    return hit;
}

std::optional<int> SavedCardPainter::textPositionAt(const BubbleLayout &layout, const QPoint &point, bool dragging) const
{
    if (layout.body != BubbleLayout::Body::text || layout.bodyText.isEmpty())
        return std::nullopt;
    // A press must land within 2 pixels of the text to start a selection. While dragging, a point
    // anywhere is accepted, so the selection keeps following the pointer outside the body.
    if (!dragging && !layout.bodyRect.adjusted(-2, -2, 2, 2).contains(point))
        return std::nullopt;
    return layout.bodyText.text->positionAt(QPointF(point - layout.bodyRect.topLeft()));
}

QString SavedCardPainter::selectableText(const BubbleLayout &layout) const
{
    return layout.bodyText.isEmpty() ? QString() : layout.bodyText.text->text();
}

}  // namespace quelto
