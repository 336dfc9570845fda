#include "screens/conversation/message_bubble.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "base/values.h"
#include "screens/conversation/chat_icons.h"
#include "services/connection/message_record.h"
#include "theme/bubble_style.h"
#include "theme/chat_style.h"
#include "widgets/elided_text.h"

namespace quelto {

namespace {

using BubbleStyle::kActionGap;
using BubbleStyle::kActionSize;
using BubbleStyle::kCallPanelHeight;
using BubbleStyle::kCallPanelMaxWidth;
using BubbleStyle::kChipHeight;
using BubbleStyle::kFooterHeight;
using BubbleStyle::kLine;
using BubbleStyle::kMediaBodyHeight;
using BubbleStyle::kMediaForwardHeight;
using BubbleStyle::kPadH;
using BubbleStyle::kPadV;
using BubbleStyle::kSeparatorLabelHeight;
using BubbleStyle::kSeparatorSpace;

QFont sized(const BubbleContext &c, int px, QFont::Weight weight = QFont::Normal, bool italic = false)
{
    QFont f = ChatStyle::emojiFont(c.font, px);
    f.setWeight(weight);
    f.setItalic(italic);
    return f;
}

// The most of a text a bubble lays out: far more than anyone reads in a bubble, and a bound on what a
// longer message costs to show (copying still takes the whole text).
constexpr qsizetype kMaxShownTextLength = qsizetype(1) << 20;

TextBlock shapeText(const QString &text, const QFont &font, int width)
{
    TextBlock block;
    block.text = WrappedText::shape(text.size() > kMaxShownTextLength ? previewPrefix(text, kMaxShownTextLength) : text, font, width);
    if (block.text)
        block.size = block.text->size();
    return block;
}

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

int chipWidth(const chat::ReactionChip &chip, const QFont &countFont)
{
    int w = 10 + 20 + 10;
    if (chip.count > 1)
        w += QFontMetrics(countFont).horizontalAdvance(QString::number(chip.count)) + 4;
    return w;
}

void layoutCallRow(BubbleLayout &l, const QVariantMap &record, int top, int width, const BubbleContext &c)
{
    const QVariantMap entry = asMap(record.value(MessageKey::call));
    l.callRow = true;
    l.callMissed = trimmed(entry.value(QStringLiteral("outcome"))) == QLatin1String("missed");
    l.callIncoming = isTrue(entry.value(QStringLiteral("incoming")));
    l.callVideo = isTrue(entry.value(QStringLiteral("video")));
    l.callTitle = c.callTitle ? c.callTitle(entry) : QString();
    l.callStatus = c.callStatus ? c.callStatus(entry) : QString();
    const int content = std::max(0, width - ChatStyle::kListLeftPadding - ChatStyle::kListPadding);
    const int panelWidth = std::min(kCallPanelMaxWidth, content);
    l.callPanel = QRect(ChatStyle::kListLeftPadding + (content - panelWidth) / 2, top + ChatStyle::kBubbleMarginTop, panelWidth,
                        kCallPanelHeight);
    l.height = l.callPanel.bottom() + 1 + ChatStyle::kBubbleMarginBottom;
}

}  // namespace

QString bubbleActionToolTip(BubbleAction action)
{
    switch (action) {
    case BubbleAction::reply:
        return QStringLiteral("Ответить");
    case BubbleAction::copy:
        return QStringLiteral("Копировать");
    case BubbleAction::forward:
        return QStringLiteral("Переслать");
    case BubbleAction::edit:
        return QStringLiteral("Изменить");
    case BubbleAction::heart:
        return QStringLiteral("Реакция ❤️");
    case BubbleAction::forwardMedia:
        return QStringLiteral("Переслать медиа");
    case BubbleAction::callBack:
    case BubbleAction::openMedia:
    case BubbleAction::saveMedia:
        break;
    }
    return {};
}

BubbleLayout layoutMessageRow(const QVariantMap &record, const std::optional<QString> &separator, int width,
                              const BubbleContext &c)
{
    BubbleLayout l;
    l.width = width;
    l.id = chat::messageId(record);
    int y = 0;
    if (separator) {
        l.hasSeparator = true;
        l.separatorLabel = separator->toUpper();
        if (!l.separatorLabel.isEmpty()) {
            l.separatorRect = QRect(ChatStyle::kListLeftPadding, kSeparatorSpace,
                                    std::max(0, width - ChatStyle::kListLeftPadding - ChatStyle::kListPadding), kSeparatorLabelHeight);
            y = l.separatorRect.bottom() + 1 + kSeparatorSpace;
        }
    }
    if (isTrue(record.value(MessageKey::localCallEntry))) {
        layoutCallRow(l, record, y, width, c);
        return l;
    }

    const QFont bodyFont = sized(c, BubbleStyle::kBodyPixels);
    const QFont smallFont = sized(c, BubbleStyle::kSmallPixels);
    const QFont senderFont = sized(c, BubbleStyle::kSmallPixels, QFont::DemiBold);
    const QFont timeFont = sized(c, BubbleStyle::kMetaPixels);
    const QFont editedFont = sized(c, BubbleStyle::kMetaPixels, QFont::Normal, true);
    const QFontMetrics smallMetrics(smallFont);

    l.isMe = isTrue(record.value(MessageKey::isMe));
    const QString forwardedFrom = trimmed(record.value(MessageKey::forwardedFrom));
    l.forwarded = !forwardedFrom.isEmpty();
    const int content = std::max(80, width - ChatStyle::kListLeftPadding - ChatStyle::kListPadding - 12);
    const int maxWidth = std::min(l.forwarded ? ChatStyle::kForwardedBubbleMaxWidth : ChatStyle::kBubbleMaxWidth, content);
    const int innerMax = std::max(40, maxWidth - 2 * kPadH);

    const QString from = trimmed(record.value(MessageKey::from));
    if (!l.isMe && !from.isEmpty() && !l.forwarded)
        l.sender = from;
    const QVariant replyTo = record.value(MessageKey::replyTo);
    if (replyTo.typeId() == QMetaType::QVariantMap) {
        const QVariantMap quote = replyTo.toMap();
        l.quoteText = trimmed(quote.value(MessageKey::text));
        l.hasQuote = !l.quoteText.isEmpty();
        l.quoteName = quoteAuthorLabel(trimmed(quote.value(MessageKey::from)), c.currentUser);
    }
    if (l.forwarded)
        l.forwardedLabel = QStringLiteral("Переслано от ") + forwardedFrom;
    const QString type = privateMessageType(record);
    if (isVoiceMessage(record)) {
        l.body = BubbleLayout::Body::voice;
        const qint64 ms = asIntegerOr(record.value(MessageKey::voiceDurationMs), 0);
        l.mediaLabel = QStringLiteral("Голосовое сообщение · %1:%2").arg(ms / 60000).arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'));
    } else if (isMediaMessage(record)) {
        l.body = BubbleLayout::Body::media;
        l.mediaLabel = trimmed(record.value(MessageKey::fileName));
        if (l.mediaLabel.isEmpty())
            l.mediaLabel = asText(record.value(MessageKey::text));
    } else {
        l.bodyText = shapeText(asText(record.value(MessageKey::text)), bodyFont, innerMax);
    }
    l.offersMediaForward = l.body != BubbleLayout::Body::text;
    std::optional<QSize> mediaSize;
    if (l.body != BubbleLayout::Body::text && c.media) {
        mediaSize = c.media->bodySize(record, innerMax);
        if (mediaSize) {
            l.media = c.media;
            l.mediaRecord = record;
        }
    }
    const QString comment = trimmed(record.value(MessageKey::forwardComment));
    if (!comment.isEmpty()) {
        l.commentAuthor = from.isEmpty() ? QStringLiteral("Комментарий") : from;
        l.commentText = shapeText(comment, sized(c, BubbleStyle::kTitlePixels), innerMax);
    }

    // Footer widths.
    l.lock = isTrue(record.value(MessageKey::e2ee));
    l.lockError = l.lock && isTrue(record.value(MessageKey::e2eeError));
    l.ai = isTrue(record.value(QStringLiteral("aiGenerated"))) || isTrue(record.value(QStringLiteral("autoReply")));
    l.time = formatMessageTime(record.value(MessageKey::time), c.zone);
    l.edited = isTrue(record.value(MessageKey::isEdited)) || !trimmed(record.value(MessageKey::editedAt)).isEmpty();
    if (l.isMe) {
        l.status = statusTickFor(record);
        l.statusLabel = c.text ? c.text(l.status->labelKey) : l.status->labelKey;
    }
    QList<BubbleAction> actions = {BubbleAction::reply, BubbleAction::copy, BubbleAction::forward};
    if (l.isMe && !l.forwarded && !isTrue(record.value(MessageKey::e2ee)))
        actions << BubbleAction::edit;
    actions << BubbleAction::heart;
    int footerWidth = 0;
    if (l.lock)
        footerWidth += 10 + 6;
    if (l.ai)
        footerWidth += 34 + 6;
    if (!l.time.isEmpty())
        footerWidth += QFontMetrics(timeFont).horizontalAdvance(l.time) + 6;
    if (l.edited)
        footerWidth += QFontMetrics(editedFont).horizontalAdvance(QStringLiteral("изменено")) + 6;
    if (l.status)
        footerWidth += 15 + 6;
    const int actionsWidth = int(actions.size()) * kActionSize + int(actions.size() - 1) * kActionGap;
    footerWidth += 10 + actionsWidth;

    int natural = footerWidth;
    if (!l.sender.isEmpty())
        natural = std::max(natural, QFontMetrics(senderFont).horizontalAdvance(l.sender));
    if (!l.forwardedLabel.isEmpty())
        natural = std::max(natural, smallMetrics.horizontalAdvance(l.forwardedLabel) + 20);
    if (!l.bodyText.isEmpty())
        natural = std::max(natural, l.bodyText.size.width());
    if (mediaSize)
        natural = std::max(natural, std::min(innerMax, mediaSize->width()));
    else if (l.body != BubbleLayout::Body::text)
        natural = std::max(natural, std::min(innerMax, 240));
    if (!l.commentText.isEmpty())
        natural = std::max(natural, l.commentText.size.width());
    if (l.hasQuote)
        natural = std::max(natural, std::min(innerMax, 160));
    const int inner = std::clamp(natural, std::min(footerWidth, innerMax), innerMax);
    const int bubbleWidth = inner + 2 * kPadH;
    const int bubbleLeft = l.isMe ? width - ChatStyle::kListPadding - bubbleWidth : ChatStyle::kTimelineX + 8;
    const int innerLeft = bubbleLeft + kPadH;

    const int top = y + ChatStyle::kBubbleMarginTop;
    int cy = top + kPadV;
    if (!l.sender.isEmpty()) {
        l.senderRect = QRect(innerLeft, cy, inner, 16);
        cy += 18;
    }
    if (l.hasQuote) {
        const QStringList lines = elidedLines(l.quoteText, smallFont, inner - 20, 2);
        const int h = 8 + (l.quoteName.isEmpty() ? 0 : 17) + int(lines.size()) * 16 + 8;
        l.quoteRect = QRect(innerLeft, cy, inner, h);
        cy += h + 6;
    }
    if (!l.forwardedLabel.isEmpty()) {
        l.forwardedRect = QRect(innerLeft, cy, inner, 16);
        cy += 20;
    }
    if (l.body == BubbleLayout::Body::text) {
        l.bodyRect = QRect(innerLeft, cy, inner, std::max(l.bodyText.size.height(), l.bodyText.isEmpty() ? 0 : kLine));
        cy += l.bodyRect.height();
    } else if (mediaSize) {
        l.bodyRect = QRect(innerLeft, cy, std::min(inner, mediaSize->width()), mediaSize->height());
        cy += mediaSize->height();
    } else {
        l.bodyRect = QRect(innerLeft, cy, inner, kMediaBodyHeight);
        cy += kMediaBodyHeight;
    }
    if (!l.commentText.isEmpty()) {
        cy += 6;
        l.commentRect = QRect(innerLeft, cy, inner, 1 + 4 + 16 + l.commentText.size.height());
        cy += l.commentRect.height();
    }
    if (l.offersMediaForward) {
        cy += 4;
        const int pillWidth = smallMetrics.horizontalAdvance(QStringLiteral("Переслать")) + 34;
        l.mediaForwardRect = QRect(innerLeft + inner - pillWidth, cy, pillWidth, kMediaForwardHeight);
        cy += kMediaForwardHeight;
    }
    cy += 4;
    // Footer row.
    int fx = innerLeft;
    const int fy = cy;
    if (l.lock) {
        l.lockRect = QRect(fx, fy + (kFooterHeight - 10) / 2, 10, 10);
        fx += 16;
    }
    if (l.ai) {
        l.aiRect = QRect(fx, fy + 3, 34, kFooterHeight - 6);
        fx += 40;
    }
    if (!l.time.isEmpty()) {
        const int w = QFontMetrics(timeFont).horizontalAdvance(l.time);
        l.timeRect = QRect(fx, fy, w, kFooterHeight);
        fx += w + 6;
    }
    if (l.edited) {
        const int w = QFontMetrics(editedFont).horizontalAdvance(QStringLiteral("изменено"));
        l.editedRect = QRect(fx, fy, w, kFooterHeight);
        fx += w + 6;
    }
    if (l.status) {
        l.statusRect = QRect(fx, fy + (kFooterHeight - 15) / 2, 15, 15);
        fx += 21;
    }
    int ax = innerLeft + inner - actionsWidth;
    for (BubbleAction action : actions) {
        l.actions.append({action, QRect(ax, fy + (kFooterHeight - kActionSize) / 2, kActionSize, kActionSize)});
        ax += kActionSize + kActionGap;
    }
    l.reactions = chat::reactionRow(record, c.currentUser);
    // Chips that hang over the bubble's lower edge must not cover the footer.
    cy += kFooterHeight + kPadV + (l.reactions.chips.isEmpty() ? 0 : kChipHeight - ChatStyle::kReactionDrop);
    l.bubble = QRect(bubbleLeft, top, bubbleWidth, cy - top);

    l.reactionKey = chat::reactionStateKey(record);
    int bottom = l.bubble.bottom() + 1 + ChatStyle::kBubbleMarginBottom;
    if (!l.reactions.chips.isEmpty()) {
        const QFont countFont = sized(c, BubbleStyle::kMetaPixels, QFont::Bold);
        QList<int> widths;
        int total = 0;
        for (const chat::ReactionChip &chip : l.reactions.chips) {
            widths << chipWidth(chip, countFont);
            total += widths.last() + 4;
        }
        if (l.reactions.showHeartButton)
            total += kChipHeight + 4;
        total -= 4;
        const int chipTop = l.bubble.bottom() + 1 + ChatStyle::kReactionDrop - kChipHeight;
        int x = l.isMe ? l.bubble.left() : l.bubble.right() + 1 - total;
        for (int w : widths) {
            l.chipRects << QRect(x, chipTop, w, kChipHeight);
            x += w + 4;
        }
        if (l.reactions.showHeartButton)
            l.heartRect = QRect(x, chipTop, kChipHeight, kChipHeight);
        bottom = std::max(bottom, chipTop + kChipHeight + 4);
    }
    l.height = bottom;
    return l;
}

void paintMessageRow(QPainter &p, const BubbleLayout &l, const BubblePaintState &state, const BubbleContext &c)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QColor gold(VelmoraPalette::kAccent);
    const QColor text(VelmoraPalette::kOnSurface);
    const QColor secondary(VelmoraPalette::kSecondaryText);

    if (!l.separatorRect.isEmpty()) {
        QFont f = sized(c, BubbleStyle::kMetaPixels, QFont::DemiBold);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
        const QFontMetrics m(f);
        const int labelWidth = m.horizontalAdvance(l.separatorLabel) + 22;
        const QRect r = l.separatorRect;
        const QRect label(r.center().x() - labelWidth / 2, r.top(), labelWidth, r.height());
        QColor line(VelmoraPalette::kOutline);
        p.setPen(QPen(line, 1));
        p.drawLine(QPointF(r.left(), r.center().y() + 0.5), QPointF(label.left() - 10, r.center().y() + 0.5));
        p.drawLine(QPointF(label.right() + 10, r.center().y() + 0.5), QPointF(r.right(), r.center().y() + 0.5));
        p.setBrush(QColor(VelmoraPalette::kSeparatorChip));
        p.setPen(QPen(QColor(VelmoraPalette::kOutline), 1));
        p.drawRoundedRect(QRectF(label).adjusted(0.5, 0.5, -0.5, -0.5), r.height() / 2.0, r.height() / 2.0);
        p.setFont(f);
        p.setPen(secondary);
        p.drawText(label, Qt::AlignCenter, l.separatorLabel);
    }

    if (l.callRow) {
        const QColor accent = l.callMissed ? QColor(VelmoraPalette::kFailure) : gold;
        const QRectF panel = QRectF(l.callPanel).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setBrush(QColor(VelmoraPalette::kSurfaceGlass));
        QColor border = accent;
        border.setAlphaF(0.6f);
        p.setPen(QPen(border, 1));
        p.drawRoundedRect(panel, BubbleStyle::kCallPanelRadius, BubbleStyle::kCallPanelRadius);
        paintChatIcon(p, l.callVideo ? ChatIcon::videoCamera : ChatIcon::phone, QRectF(panel.left() + 14, panel.center().y() - 11, 22, 22), accent);
        QFont title = sized(c, BubbleStyle::kTitlePixels, QFont::Bold);
        p.setFont(title);
        p.setPen(l.callMissed ? accent : text);
        const QRectF textBox(panel.left() + 48, panel.top() + 9, panel.width() - 48 - 40, 20);
        p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(title).elidedText(l.callTitle, Qt::ElideRight, int(textBox.width())));
        p.setFont(sized(c, BubbleStyle::kSmallPixels));
        p.setPen(QColor(VelmoraPalette::kMutedText));
        p.drawText(textBox.translated(0, 20), Qt::AlignLeft | Qt::AlignVCenter, l.callStatus);
        paintChatIcon(p, l.callIncoming ? ChatIcon::arrowIn : ChatIcon::arrowOut, QRectF(panel.right() - 32, panel.center().y() - 9, 18, 18), accent);
        p.restore();
        return;
    }

    // Bubble body.
    const QRectF b = QRectF(l.bubble).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = l.isMe ? bevelled(b, 13, 5, 13, 5) : bevelled(b, 5, 13, 5, 13);
    if (state.highlighted || state.hovered) {
        QColor glow = gold;
        const int rings = state.highlighted ? 6 : 3;
        for (int i = rings; i >= 1; --i) {
            glow.setAlphaF(float((state.highlighted ? 0.07 : 0.045) * (rings + 1 - i) / rings));
            p.setPen(QPen(glow, i * 2.0));
            p.setBrush(Qt::NoBrush);
            p.drawPath(shape);
        }
    }
    QLinearGradient fill(b.topLeft(), b.bottomRight());
    fill.setColorAt(0, QColor(l.isMe ? VelmoraPalette::kOwnBubbleTop : VelmoraPalette::kPeerBubbleTop));
    fill.setColorAt(1, QColor(l.isMe ? VelmoraPalette::kOwnBubbleBottom : VelmoraPalette::kPeerBubbleBottom));
    p.setBrush(fill);
    QColor border = state.highlighted ? gold : QColor(VelmoraPalette::kBubbleBorder);
    if (state.hovered && !state.highlighted)
        border = QColor(VelmoraPalette::kBubbleBorderHover);
    p.setPen(QPen(border, state.highlighted ? 2.0 : state.hovered ? 0.9 : 0.75));
    p.drawPath(shape);
    if (l.isMe) {
        p.setPen(Qt::NoPen);
        QColor bar = gold;
        bar.setAlphaF(0.8f);
        p.setBrush(bar);
        p.drawRect(QRectF(b.right() - 4, b.top() + 10, 1.6, b.height() - 20));
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(gold);
        p.drawEllipse(QPointF(ChatStyle::kTimelineX + 0.5, b.top() + 22), 3.5, 3.5);
    }

    if (!l.sender.isEmpty()) {
        const QFont f = sized(c, BubbleStyle::kSmallPixels, QFont::DemiBold);
        p.setFont(f);
        p.setPen(gold);
        p.drawText(l.senderRect, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(f).elidedText(l.sender, Qt::ElideRight, l.senderRect.width()));
    }
    if (l.hasQuote) {
        const QRectF q = l.quoteRect;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(l.isMe ? VelmoraPalette::kLightWash : VelmoraPalette::kAccentWash));
        p.drawRoundedRect(q, BubbleStyle::kQuoteRadius, BubbleStyle::kQuoteRadius);
        p.setBrush(gold);
        p.drawRoundedRect(QRectF(q.left(), q.top() + 4, 3, q.height() - 8), BubbleStyle::kQuoteBarRadius, BubbleStyle::kQuoteBarRadius);
        qreal ty = q.top() + 8;
        if (!l.quoteName.isEmpty()) {
            const QFont f = sized(c, BubbleStyle::kSmallPixels, QFont::Bold);
            p.setFont(f);
            p.setPen(gold);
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
        p.drawText(l.forwardedRect.adjusted(20, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(f).elidedText(l.forwardedLabel, Qt::ElideRight, l.forwardedRect.width() - 20));
    }
    if (l.body == BubbleLayout::Body::text) {
        if (l.bodyText.text) {
            p.setPen(c.messageText.isValid() ? c.messageText : text);
            l.bodyText.text->draw(p, l.bodyRect, state.visible);
        }
    } else if (l.media) {
        p.save();
        l.media->paintBody(p, l.bodyRect, l.mediaRecord, l.isMe);
        p.restore();
    } else {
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
        p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(f).elidedText(l.mediaLabel, Qt::ElideMiddle, int(label.width())));
    }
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
        l.commentText.text->draw(p, QRectF(r.left(), r.top() + 21, r.width(), l.commentText.size.height()), state.visible);
    }
    if (l.offersMediaForward && state.hovered) {
        const QRectF r = l.mediaForwardRect;
        p.setPen(QPen(gold, 1));
        p.setBrush(QColor(VelmoraPalette::kAccentWash));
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
    if (l.edited) {
        p.setFont(sized(c, BubbleStyle::kMetaPixels, QFont::Normal, true));
        p.setPen(secondary);
        p.drawText(l.editedRect, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("изменено"));
    }
    if (l.status)
        paintChatIcon(p, statusIcon(l.status->glyph), l.statusRect, toneColor(l.status->tone));
    if (state.actionsOpacity > 0.0) {
        p.save();
        p.setOpacity(state.actionsOpacity);
        const qreal scale = 0.9 + 0.1 * state.actionsOpacity;
        for (const auto &[action, rect] : l.actions) {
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
        if (state.reactionsScale < 1.0) {
            QRect all = l.chipRects.value(0);
            for (const QRect &r : l.chipRects)
                all |= r;
            if (!l.heartRect.isEmpty())
                all |= l.heartRect;
            const QPointF centre = QRectF(all).center();
            p.translate(centre);
            p.scale(state.reactionsScale, state.reactionsScale);
            p.translate(-centre);
        }
        const QFont emojiFont = sized(c, BubbleStyle::kBodyPixels);
        const QFont countFont = sized(c, BubbleStyle::kMetaPixels, QFont::Bold);
        for (int i = 0; i < l.chipRects.size(); ++i) {
            const chat::ReactionChip &chip = l.reactions.chips[i];
            const QRectF r = QRectF(l.chipRects[i]).adjusted(0.7, 0.7, -0.7, -0.7);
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
    p.restore();
}

std::optional<BubbleHit> hitTestMediaBody(const BubbleLayout &l, const QPoint &point)
{
    if (!l.media || !l.bodyRect.contains(point))
        return std::nullopt;
    const QPoint inBody = point - l.bodyRect.topLeft();
    const MediaPart part = l.media->partAt(l.mediaRecord, l.bodyRect.size(), inBody);
    if (part == MediaPart::none)
        return std::nullopt;
    BubbleHit hit;
    hit.kind = BubbleHit::Kind::media;
    hit.mediaPart = part;
    hit.mediaPoint = inBody;
    hit.mediaSize = l.bodyRect.size();
    return hit;
}

BubbleHit hitTestMessageRow(const BubbleLayout &l, const QPoint &point, bool hovered)
{
    BubbleHit hit;
    if (l.callRow) {
        if (l.callPanel.contains(point))
            hit.kind = BubbleHit::Kind::callRow;
        return hit;
    }
    for (int i = 0; i < l.chipRects.size(); ++i) {
        if (l.chipRects[i].contains(point)) {
            hit.kind = BubbleHit::Kind::chip;
            hit.emoji = l.reactions.chips[i].emoji;
            return hit;
        }
    }
    if (!l.heartRect.isEmpty() && l.heartRect.contains(point)) {
        hit.kind = BubbleHit::Kind::heart;
        hit.emoji = QStringLiteral("❤️");
        return hit;
    }
    if (hovered) {
        for (const auto &[action, rect] : l.actions) {
            if (rect.contains(point)) {
                hit.kind = BubbleHit::Kind::action;
                hit.action = action;
                hit.toolTip = bubbleActionToolTip(action);
                return hit;
            }
        }
        if (l.offersMediaForward && l.mediaForwardRect.contains(point)) {
            hit.kind = BubbleHit::Kind::action;
            hit.action = BubbleAction::forwardMedia;
            hit.toolTip = bubbleActionToolTip(BubbleAction::forwardMedia);
            return hit;
        }
    }
    if (std::optional<BubbleHit> media = hitTestMediaBody(l, point))
        return *media;
    if (l.bubble.contains(point)) {
        hit.kind = BubbleHit::Kind::bubble;
        if (l.status && l.statusRect.contains(point))
            hit.toolTip = l.statusLabel;
    }
    return hit;
}

}  // namespace quelto
