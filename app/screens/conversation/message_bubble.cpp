// How a message row of the list is laid out (the separator, the bubble and its quote, media, text,
// footer, reactions and hover actions, a call row) and which part of it a point hits.
#include "screens/conversation/message_bubble.h"

#include <QFontMetrics>

#include <algorithm>

#include "base/values.h"
#include "screens/conversation/chat_icons.h"
#include "screens/conversation/message_bubble_detail.h"
#include "services/connection/message_record.h"
#include "theme/bubble_style.h"
#include "theme/chat_style.h"
#include "widgets/elided_text.h"

namespace quelto::bubble_detail {

// Turns a message record into a BubbleLayout of labels, shaped text and rectangles for one row
// width, and then finds the part of that layout under a point. layoutMessageRow places the
// separator, hands call entries to layoutCallRow, and for other rows gathers the contents, settles
// the bubble's width and stacks the parts downwards. All rectangles share coordinates in which the
// row's top is 0, and hit testing expects its point in the same ones. Hit testing works from the
// stored layout, so a row has to be laid out again when its record or width changes.
QFont sized(const BubbleContext &c, int px, QFont::Weight weight, bool italic)
{
    QFont f = ChatStyle::emojiFont(c.font, px);
    f.setWeight(weight);
    f.setItalic(italic);
    return f;
}

}  // namespace quelto::bubble_detail

namespace quelto {

namespace {

using bubble_detail::sized;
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

// The most of a text a bubble lays out: far more than anyone reads in a bubble, and a bound on what a
// longer message costs to show (copying still takes the whole text).
constexpr qsizetype kMaxShownTextLength = qsizetype(1) << 20;

TextBlock shapeText(const QString &text, const QFont &font, int width)
{
    TextBlock block;
    // A text of up to 1,048,576 UTF-16 units is shaped whole; only a longer one is cut to a prefix
    // first.
    block.text = WrappedText::shape(text.size() > kMaxShownTextLength ? previewPrefix(text, kMaxShownTextLength) : text, font, width);
    // Without a shaped text the size keeps its initial value, so callers check isEmpty() before
    // they use its width.
    if (block.text)
        block.size = block.text->size();
    return block;
}

int chipWidth(const chat::ReactionChip &chip, const QFont &countFont)
{
    // A chip is 40 wide on its own, and the count is added only above 1: a count of 12 that
    // measures 14 gives 40 + 14 + 4 = 58.
    int w = 10 + 20 + 10;
    if (chip.count > 1)
        w += QFontMetrics(countFont).horizontalAdvance(QString::number(chip.count)) + 4;
    return w;
}

// Lays out a call entry as a centred panel below top, which is already past any separator. It sets
// the row's height itself, since the caller returns right after it.
void layoutCallRow(BubbleLayout &l, const QVariantMap &record, int top, int width, const BubbleContext &c)
{
    const QVariantMap entry = asMap(record.value(MessageKey::call));
    l.callRow = true;
    l.callMissed = trimmed(entry.value(QStringLiteral("outcome"))) == QLatin1String("missed");
    l.callIncoming = isTrue(entry.value(QStringLiteral("incoming")));
    l.callVideo = isTrue(entry.value(QStringLiteral("video")));
    // Both label callbacks are optional; without them the labels stay empty.
    l.callTitle = c.callTitle ? c.callTitle(entry) : QString();
    l.callStatus = c.callStatus ? c.callStatus(entry) : QString();
    const int content = std::max(0, width - ChatStyle::kListLeftPadding - ChatStyle::kListPadding);
    const int panelWidth = std::min(kCallPanelMaxWidth, content);
    // Half of the spare width goes to the left of the panel: content 60 wider than the panel moves
    // it 30 to the right of the list's padding.
    l.callPanel = QRect(ChatStyle::kListLeftPadding + (content - panelWidth) / 2, top + ChatStyle::kBubbleMarginTop, panelWidth,
                        kCallPanelHeight);
    // QRect::bottom() is the last row inside the rectangle (top + height - 1), so + 1 gives the
    // edge below it. The same correction recurs wherever bottom() or right() is used in this
    // layout.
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
    // These actions have no tooltip and fall through to the empty string. They are listed instead
    // of using a default, so a compiler that checks enum switches can point out a new action.
    case BubbleAction::callBack:
    case BubbleAction::openMedia:
    case BubbleAction::saveMedia:
        break;
    }
    return {};
}

namespace {

// The body of a message that could not be decrypted says how many of the sender's messages it
// stands for, and why when the reason is known; in the interface's language.
QString bodyTextOf(const QVariantMap &record, const BubbleContext &c)
{
    const QString stored = asText(record.value(MessageKey::text));
    // The stored text is the answer for every readable message, and also for a failed one when no
    // translator is supplied.
    if (!isTrue(record.value(MessageKey::e2eeError)) || !c.text)
        return stored;
    const qint64 count = asIntegerOr(record.value(MessageKey::e2eeFailedCount), 1);
    const bool newer = trimmed(record.value(MessageKey::e2eeErrorReason)) == E2eeFailure::newerVersion;
    // A single failure without the newer-version reason keeps its stored text; only the reason or
    // a count above 1 calls for a worded one.
    if (!newer && count <= 1)
        return stored;
    // A count of 3 without the newer-version reason picks e2eeUndecryptableCount with 3 filled in,
    // while a count of 1 with that reason picks e2eeNewerVersion.
    const QString key = newer ? (count > 1 ? QStringLiteral("e2eeNewerVersionCount") : QStringLiteral("e2eeNewerVersion"))
                              : QStringLiteral("e2eeUndecryptableCount");
    return c.text(key).replace(QStringLiteral("{count}"), QString::number(count));
}

}  // namespace

// Works in two passes: first it decides what the row contains and measures it, then it places the
// parts, because the left edge of an own bubble depends on the final width. A new part therefore
// has to be added to both the width calculation and the vertical stacking.
BubbleLayout layoutMessageRow(const QVariantMap &record, const std::optional<QString> &separator, int width,
                              const BubbleContext &c)
{
    BubbleLayout l;
    l.width = width;
    l.id = chat::messageId(record);
    int y = 0;
    if (separator) {
        l.hasSeparator = true;
        l.separatorLabel = c.look.upperCaseSeparator ? separator->toUpper() : *separator;
        // A separator with an empty label still sets hasSeparator but takes no room, so the bubble
        // starts at the top of the row.
        if (!l.separatorLabel.isEmpty()) {
            l.separatorRect = QRect(ChatStyle::kListLeftPadding, kSeparatorSpace,
                                    std::max(0, width - ChatStyle::kListLeftPadding - ChatStyle::kListPadding), kSeparatorLabelHeight);
            y = l.separatorRect.bottom() + 1 + kSeparatorSpace;
        }
    }
    // A call row ends here: it gets no bubble, footer, actions or reactions, and hit testing
    // checks callRow before it looks at any of those.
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
    // The floors of 80 here and 40 for innerMax keep the wrapping width positive however narrow
    // the row gets.
    const int content = std::max(80, width - ChatStyle::kListLeftPadding - ChatStyle::kListPadding - 12);
    const int maxWidth = std::min(l.forwarded ? ChatStyle::kForwardedBubbleMaxWidth : ChatStyle::kBubbleMaxWidth, content);
    const int innerMax = std::max(40, maxWidth - 2 * kPadH);

    const QString from = trimmed(record.value(MessageKey::from));
    // A sender line appears only on someone else's message that was not forwarded; a forwarded one
    // shows its origin label instead.
    if (!l.isMe && !from.isEmpty() && !l.forwarded)
        l.sender = from;
    const QVariant replyTo = record.value(MessageKey::replyTo);
    // Anything but a map in replyTo means no quote, and a quote whose text is blank after trimming
    // is dropped as well, even if it names an author.
    if (replyTo.typeId() == QMetaType::QVariantMap) {
        const QVariantMap quote = replyTo.toMap();
        l.quoteText = trimmed(quote.value(MessageKey::text));
        l.hasQuote = !l.quoteText.isEmpty();
        l.quoteName = quoteAuthorLabel(trimmed(quote.value(MessageKey::from)), c.currentUser);
    }
    if (l.forwarded)
        l.forwardedLabel = QStringLiteral("Переслано от ") + forwardedFrom;
    const QString type = privateMessageType(record);
    // Voice is tested before media, so a record that satisfies both is laid out as voice.
    if (isVoiceMessage(record)) {
        l.body = BubbleLayout::Body::voice;
        const qint64 ms = asIntegerOr(record.value(MessageKey::voiceDurationMs), 0);
        // Minutes are not wrapped into hours and seconds get two digits: 65,000 ms reads 1:05 and
        // 3,600,000 ms reads 60:00.
        l.mediaLabel = QStringLiteral("Голосовое сообщение · %1:%2").arg(ms / 60000).arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'));
    } else if (isMediaMessage(record)) {
        l.body = BubbleLayout::Body::media;
        l.mediaLabel = trimmed(record.value(MessageKey::fileName));
        if (l.mediaLabel.isEmpty())
            l.mediaLabel = asText(record.value(MessageKey::text));
    } else {
        // Only a text body is shaped. It wraps at innerMax because the final width is not known
        // yet; that width is never below the shaped text's unless innerMax limits it.
        l.bodyText = shapeText(bodyTextOf(record, c), bodyFont, innerMax);
    }
    l.offersMediaForward = l.body != BubbleLayout::Body::text;
    std::optional<QSize> mediaSize;
    if (l.body != BubbleLayout::Body::text && c.media) {
        mediaSize = c.media->bodySize(record, innerMax, c.maxMediaHeight);
        // The media view may decline to give a size. Then l.media is not set by this layout, the
        // body gets the fixed placeholder height, and hits on it count as hits on the bubble.
        if (mediaSize) {
            l.media = c.media;
            l.mediaRecord = record;
        }
    }
    const QString comment = trimmed(record.value(MessageKey::forwardComment));
    if (!comment.isEmpty()) {
        // The comment is credited to the message's sender, even though a forwarded message has no
        // sender line.
        l.commentAuthor = from.isEmpty() ? QStringLiteral("Комментарий") : from;
        l.commentText = shapeText(comment, sized(c, BubbleStyle::kTitlePixels), innerMax);
    }

    // Footer widths.
    l.lock = isTrue(record.value(MessageKey::e2ee));
    l.lockError = l.lock && isTrue(record.value(MessageKey::e2eeError));
    l.ai = isTrue(record.value(QStringLiteral("aiGenerated"))) || isTrue(record.value(QStringLiteral("autoReply")));
    l.time = formatMessageTime(record.value(MessageKey::time), c.zone);
    l.edited = isTrue(record.value(MessageKey::isEdited)) || !trimmed(record.value(MessageKey::editedAt)).isEmpty();
    l.notStored = isTrue(record.value(MessageKey::notStored));
    // The lock wins over this mark, so a record flagged both ways shows only the lock.
    if (isTrue(record.value(MessageKey::notEncrypted)) && !l.lock)
        l.notEncryptedLabel = c.text ? c.text(QStringLiteral("e2eeNotEncryptedMark")) : QStringLiteral("не зашифровано");
    if (l.isMe) {
        l.status = statusTickFor(record);
        l.statusLabel = c.text ? c.text(l.status->labelKey) : l.status->labelKey;
    }
    QList<BubbleAction> actions = {BubbleAction::reply, BubbleAction::copy, BubbleAction::forward};
    // Editing is offered only on one's own messages that are neither forwarded nor end-to-end
    // encrypted.
    if (l.isMe && !l.forwarded && !isTrue(record.value(MessageKey::e2ee)))
        actions << BubbleAction::edit;
    actions << BubbleAction::heart;
    // Each text is measured once (a measurement shapes the text anew): the footer's width and
    // its rectangles below use the same widths.
    const int timeWidth = l.time.isEmpty() ? 0 : QFontMetrics(timeFont).horizontalAdvance(l.time);
    const int editedWidth = l.edited ? QFontMetrics(editedFont).horizontalAdvance(c.look.editedMark) : 0;
    const int notStoredWidth = l.notStored ? QFontMetrics(editedFont).horizontalAdvance(BubbleLayout::kNotStoredLabel) : 0;
    const int notEncryptedWidth =
        l.notEncryptedLabel.isEmpty() ? 0 : QFontMetrics(editedFont).horizontalAdvance(l.notEncryptedLabel);
    // The widths summed here must match the steps of fx in the footer row below: 16 for the lock,
    // 40 for the AI mark, 21 for the tick, and each text plus its gap.
    int footerWidth = 0;
    if (l.lock)
        footerWidth += 10 + 6;
    if (l.ai)
        footerWidth += 34 + 6;
    if (!l.time.isEmpty())
        footerWidth += timeWidth + 6;
    if (l.edited)
        footerWidth += editedWidth + (c.look.editedBeforeTime ? 0 : 6);
    if (l.notStored)
        footerWidth += notStoredWidth + 6;
    if (notEncryptedWidth > 0)
        footerWidth += notEncryptedWidth + 6;
    if (l.status)
        footerWidth += 15 + 6;
    // There is one gap fewer than there are buttons: five buttons take five sizes and four gaps.
    // The room is reserved even when the row is not hovered, so hovering does not change the
    // bubble's width.
    const int actionsWidth = int(actions.size()) * kActionSize + int(actions.size() - 1) * kActionGap;
    footerWidth += 10 + actionsWidth;

    // The bubble becomes as wide as its widest part, starting from the footer, which is the least
    // it needs.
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
    // The lower bound is capped at innerMax because std::clamp is undefined when its bounds cross.
    // With innerMax 400, a footer of 450 gives 400, while a footer of 260 and a widest part of 300
    // give 300.
    const int inner = std::clamp(natural, std::min(footerWidth, innerMax), innerMax);
    const int bubbleWidth = inner + 2 * kPadH;
    // One's own bubbles are placed from the right edge of the row, the others start just right of
    // the timeline.
    const int bubbleLeft = l.isMe ? width - ChatStyle::kListPadding - bubbleWidth : ChatStyle::kTimelineX + 8;
    const int innerLeft = bubbleLeft + kPadH;

    const int top = y + ChatStyle::kBubbleMarginTop;
    int cy = top + kPadV;
    if (!l.sender.isEmpty()) {
        l.senderRect = QRect(innerLeft, cy, inner, 16);
        cy += 18;
    }
    if (l.hasQuote) {
        // The quote's height depends on how many lines its text takes at the final inner width, so
        // it can only be measured here. With a name and two lines it is 8 + 17 + 32 + 8 = 65 high,
        // and 32 with one line and no name.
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
        // A text that is not empty takes at least one line's height, and an empty one takes none.
        l.bodyRect = QRect(innerLeft, cy, inner, std::max(l.bodyText.size.height(), l.bodyText.isEmpty() ? 0 : kLine));
        cy += l.bodyRect.height();
    } else if (mediaSize) {
        // Media narrower than the bubble keeps its own width at the left. Hit testing passes
        // exactly this size to the media view, so the two must agree.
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
        // The forward pill sits at the right edge and always takes its height, although it can be
        // hit only while the row is hovered.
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
    const auto placeEdited = [&](int gap) {
        l.editedRect = QRect(fx, fy, editedWidth, kFooterHeight);
        fx += editedWidth + gap;
    };
    // The mark ends in its own separator where it comes first ("изменено • 10:00").
    if (l.edited && c.look.editedBeforeTime)
        placeEdited(0);
    if (!l.time.isEmpty()) {
        l.timeRect = QRect(fx, fy, timeWidth, kFooterHeight);
        fx += timeWidth + 6;
    }
    if (l.edited && !c.look.editedBeforeTime)
        placeEdited(6);
    if (l.notStored) {
        l.notStoredRect = QRect(fx, fy, notStoredWidth, kFooterHeight);
        fx += notStoredWidth + 6;
    }
    if (notEncryptedWidth > 0) {
        l.notEncryptedRect = QRect(fx, fy, notEncryptedWidth, kFooterHeight);
        fx += notEncryptedWidth + 6;
    }
    if (l.status) {
        l.statusRect = QRect(fx, fy + (kFooterHeight - 15) / 2, 15, 15);
        fx += 21;
    }
    // The buttons are placed from the right while the marks run from the left. As footerWidth
    // counts both plus 10, they stay apart whenever innerMax can hold the whole footer.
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
        // Each chip adds its width and a gap of 4, and the last gap is taken off again: chips of
        // 40 and 58 give 44 + 62 - 4 = 102. The heart button counts as one more chip.
        int total = 0;
        for (const chat::ReactionChip &chip : l.reactions.chips) {
            widths << chipWidth(chip, countFont);
            total += widths.last() + 4;
        }
        if (l.reactions.showHeartButton)
            total += kChipHeight + 4;
        total -= 4;
        // The chips' lower edge ends kReactionDrop below the bubble, so the part that overlaps the
        // bubble is exactly the height added under the footer above.
        const int chipTop = l.bubble.bottom() + 1 + ChatStyle::kReactionDrop - kChipHeight;
        // The chips start at the left edge of one's own bubble and end at the right edge of anyone
        // else's.
        int x = l.isMe ? l.bubble.left() : l.bubble.right() + 1 - total;
        for (int w : widths) {
            l.chipRects << QRect(x, chipTop, w, kChipHeight);
            x += w + 4;
        }
        // The heart button is placed only next to existing chips; without them heartRect stays
        // empty, which hit testing checks.
        if (l.reactions.showHeartButton)
            l.heartRect = QRect(x, chipTop, kChipHeight, kChipHeight);
        // The hanging chips can reach below the bubble's margin, so the row grows to hold them
        // with 4 to spare.
        bottom = std::max(bottom, chipTop + kChipHeight + 4);
    }
    l.height = bottom;
    return l;
}

// Asks the media view which of its parts lies under the point, converted to the body's own
// coordinates. No result means the caller should go on and treat the point as part of the bubble.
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

// The order of the tests is their priority. Chips come first because they overlap the bubble, then
// the hover buttons and the media, and the bubble itself last, since it contains most of the
// others.
BubbleHit hitTestMessageRow(const BubbleLayout &l, const QPoint &point, bool hovered)
{
    BubbleHit hit;
    if (l.callRow) {
        if (l.callPanel.contains(point))
            hit.kind = BubbleHit::Kind::callRow;
        return hit;
    }
    // chipRects and reactions.chips run in parallel, one rectangle for each chip in the same
    // order, so an index into one is valid in the other.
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
    // The button rectangles exist on every bubble row, so without this check a point would hit
    // buttons while the row is not hovered. Such a point falls through to the tests below.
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
        // The tick only adds its tooltip; the hit still counts as the bubble.
        if (l.status && l.statusRect.contains(point))
            hit.toolTip = l.statusLabel;
    }
    return hit;
}

}  // namespace quelto
