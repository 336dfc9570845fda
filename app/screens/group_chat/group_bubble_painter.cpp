/*
 * Lays out, paints and hit-tests one message of a group chat by reusing the shared row functions
 * and adding media bodies and reaction chips. layout() turns the record into a plain text one,
 * lets layoutMessageRow() place it, then grows the body to the media's size and appends wrapped
 * chips. The media body it worked out is kept in m_bodies under the message id, where paint() and
 * hitTest() look it up, so layout() has to run first for a media message. The state of a video is
 * asked for anew in all three steps through _videoShown().
 */
#include "screens/group_chat/group_bubble_painter.h"

#include <QFile>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "base/values.h"
#include "platform/media/video_player.h"
#include "screens/conversation/animated_values.h"
#include "screens/conversation/attachment_rules.h"
#include "screens/group_chat/group_chat_media_rules.h"
#include "screens/group_chat/group_chat_rules.h"
#include "screens/conversation/inline_video_state.h"
#include "screens/conversation/picture_placeholder.h"
#include "services/media/media_cache_service.h"
#include "theme/bubble_style.h"
#include "theme/icon_font.h"
#include "services/connection/message_record.h"
#include "theme/chat_style.h"
#include "theme/velmora_palette.h"

namespace quelto {

namespace {


// layout() measures the chips with this font and paint() draws with it; a different one in either
// place would make the text miss its pill.
QFont chipFont(const BubbleContext &c)
{
    QFont f = ChatStyle::emojiFont(c.font, BubbleStyle::kGroupChipPixels);
    f.setWeight(QFont::Bold);
    return f;
}

QString chipText(const chat::ReactionChip &chip) { return chip.emoji + QLatin1Char(' ') + QString::number(chip.count); }

bool isMediaRecord(const QVariantMap &record)
{
    const QString type = group::groupMessageType(record);
    return type == QLatin1String("image") || type == QLatin1String("voice") || type == QLatin1String("video")
           || type == QLatin1String("file") || group::isVideoAttachment(record);
}

// Makes the bubble's body `box` large: what lies below it moves down, and a wider body widens the
// bubble on its open side.
void fitBody(BubbleLayout &l, const QSize &box)
{
    // Taken before the body changes, so that the rects below it are told apart by the old edge;
    // those beside the body keep their place.
    const int bodyBottom = l.bodyRect.bottom();
    const int dy = box.height() - l.bodyRect.height();
    for (QRect *r : {&l.timeRect, &l.editedRect, &l.statusRect, &l.lockRect, &l.aiRect, &l.commentRect, &l.mediaForwardRect})
        if (r->isValid() && r->top() > bodyBottom)
            r->translate(0, dy);
    l.bodyRect.setHeight(box.height());
    l.bubble.setHeight(l.bubble.height() + dy);
    l.height += dy;
    const int dx = box.width() - l.bodyRect.width();
    // A body wider than the media keeps its width, so the bubble isn't narrowed here.
    if (dx <= 0)
        return;
    l.bodyRect.setWidth(box.width());
    if (!l.isMe) {
        l.bubble.setRight(l.bubble.right() + dx);
        return;
    }
    // An own bubble is fixed at its right edge and grows to the left. A body at x = 300, 100 wide,
    // that has to hold 260 gives dx = 160: it is widened to 260 and then moved to x = 140, so its
    // right edge stays where it was.
    l.bubble.setLeft(l.bubble.left() - dx);
    // The body is moved even when its rect is invalid, since layout() takes the media's position
    // from it; other invalid rects stay untouched.
    for (QRect *r : {&l.senderRect, &l.quoteRect, &l.forwardedRect, &l.bodyRect, &l.timeRect, &l.editedRect, &l.statusRect,
                     &l.lockRect, &l.aiRect, &l.commentRect, &l.mediaForwardRect})
        if (r->isValid() || r == &l.bodyRect)
            r->translate(-dx, 0);
}

}  // namespace

// Body size, painting and hit test take this same look; separate numbers would put the clickable
// parts somewhere other than where they are drawn.
const InlineVideoLook &GroupBubblePainter::videoLook()
{
    static const InlineVideoLook look{.loadingBox = QSize(270, 152),
                                      .tile = QSize(270, 56),
                                      .minWidth = 240,
                                      .maxWidth = 390,
                                      .bar = 44,
                                      .playMark = 54,
                                      .corner = 12,
                                      .fullScreenButton = false,
                                      .failureRow = true};
    return look;
}

// Without a callback, without a state for the record or while it loads, the loading look is
// returned. An error or a missing player gives the failure text, so the ready branch can rely on a
// player.
InlineVideoShown GroupBubblePainter::_videoShown(const QVariantMap &record) const
{
    InlineVideoShown shown;
    shown.phase = InlineVideoShown::Phase::loading;
    InlineVideoState *video = m_videos ? m_videos(record) : nullptr;
    if (!video || video->loading())
        return shown;
    if (video->error() || !video->player()) {
        shown.phase = InlineVideoShown::Phase::failed;
        shown.tileText = QStringLiteral("Видео не удалось открыть");
        return shown;
    }
    shown.phase = InlineVideoShown::Phase::ready;
    shown.player = video->player();
    shown.aspectRatio = video->session()->aspectRatio();
    shown.title = video->title();
    shown.sizeLabel = video->sizeLabel();
    shown.playMarkOpacity = video->playMarkMotion() ? video->playMarkMotion()->value() : 1.0;
    return shown;
}

// Picks the body's kind and measures it, with the box at the origin; layout() moves the box into
// place later, while the button stays relative to the box. A local file is preferred to embedded
// bytes.
GroupBubblePainter::MediaBody GroupBubblePainter::_mediaBody(const QVariantMap &record, int maxWidth, int maxHeight) const
{
    MediaBody body;
    const QString type = group::groupMessageType(record);
    const std::optional<QString> local = MediaCacheService::existingLocalPath(record);
    const bool embedded = MediaCacheService::hasEmbeddedData(record);
    const bool remote = MediaCacheService::hasRemoteMedia(record);
    if (type == QLatin1String("image")) {
        if (!local && !embedded && !remote) {
            body.title = QStringLiteral("📷 Фото недоступно");
            body.box = QRect(0, 0, std::min(maxWidth, 200), 22);
            return body;
        }
        body.kind = MediaBody::Kind::image;
        // Assumed size where no local header gives a better one; embedded and remote pictures are
        // laid out with it too.
        QSize natural(260, 200);
        if (local)
            body.picturePath = *local;
        else if (embedded)
            body.pictureBytes = MediaCacheService::readBytesSync(record).value_or(QByteArray());
        if (local || embedded) {
            // The header alone: a picture too large is refused before anything of it is decoded.
            const PictureHeader header = m_pictures.header(group::messageIdOf(record), body.picturePath, body.pictureBytes);
            body.refused = header.verdict == PictureVerdict::tooLarge;
            if (local && header.verdict == PictureVerdict::shown)
                natural = header.size;
        }
        if (body.refused) {
            body.box = QRect(0, 0, std::min(maxWidth, 260), 120);
            return body;
        }
        // The inner max keeps the upper bound from dropping below 160, as std::clamp requires; a
        // maxWidth of 120 therefore still gives 160. A 1600 by 1200 picture with maxWidth 300 and
        // no height limit becomes 300 by 225, while a 2000 by 200 one would be 30 high and is
        // raised to 90.
        const int w = std::clamp(std::min(natural.width(), 420), 160, std::max(160, std::min(420, maxWidth)));
        // A maxHeight of 0 or less means no limit beyond 360; a small one can't go under 90, the
        // lower bound of the clamp below.
        const int tallest = maxHeight > 0 ? std::max(90, std::min(360, maxHeight)) : 360;
        const int h = std::clamp(int(double(w) * natural.height() / std::max(1, natural.width())), 90, tallest);
        body.box = QRect(0, 0, w, h);
        return body;
    }
    if (type == QLatin1String("voice")) {
        body.kind = MediaBody::Kind::voice;
        body.title = QStringLiteral("Голосовое сообщение");
        body.subtitle = group::durationText(record.value(MessageKey::voiceDurationMs));
        body.box = QRect(0, 0, std::min(maxWidth, 230), 44);
        body.button = QRect(0, 2, 40, 40);
        return body;
    }
    if (group::isVideoAttachment(record)) {
        if (!local && !embedded && !remote) {
            body.title = QStringLiteral("🎥 Видео недоступно");
            body.box = QRect(0, 0, std::min(maxWidth, 200), 22);
            return body;
        }
        body.kind = MediaBody::Kind::video;
        body.title = conversation::attachmentName(record, conversation::ChatKind::group);
        body.subtitle = conversation::humanSize(record.value(MessageKey::fileSize));
        body.record = record;
        body.box = QRect(QPoint(0, 0), inline_video::bodySize(videoLook(), _videoShown(record), maxWidth, maxHeight));
        return body;
    }
    // What is left is shown as a file, including a record of type video that isVideoAttachment()
    // turned down.
    body.kind = MediaBody::Kind::file;
    body.title = conversation::attachmentName(record, conversation::ChatKind::group);
    body.subtitle = conversation::humanSize(record.value(MessageKey::fileSize));
    const int w = std::min(maxWidth, 260);
    body.box = QRect(0, 0, w, 52);
    // At the widest, 260, the button starts at 224 and the text painted by _paintMedia() spans 40
    // to 219, so the two don't meet.
    body.button = QRect(w - 36, 10, 32, 32);
    return body;
}

// Expects `body.box` already in the row's coordinates, as layout() leaves it. save() and restore()
// enclose the whole switch because the image case sets a clip that would cut off whatever is
// painted next.
void GroupBubblePainter::_paintMedia(QPainter &p, const BubbleLayout &l, const MediaBody &body) const
{
    const QRect box = body.box;
    const QColor light = QColor::fromRgba(VelmoraPalette::kOnSurface);
    const QColor muted = QColor::fromRgba(VelmoraPalette::kSecondaryText);
    const QColor gold = QColor::fromRgba(VelmoraPalette::kAccent);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QFont titleFont = p.font();
    titleFont.setPixelSize(BubbleStyle::kGroupMediaTitlePixels);
    QFont smallFont = p.font();
    smallFont.setPixelSize(BubbleStyle::kGroupMediaSmallPixels);
    switch (body.kind) {
    case MediaBody::Kind::image: {
        if (body.refused) {
            paintPicturePlaceholder(p, QRectF(box), BubbleStyle::kPictureRadius,
                                    m_refusedText ? m_refusedText() : QStringLiteral("Фото слишком большое"));
            break;
        }
        QPainterPath clip;
        clip.addRoundedRect(QRectF(box), BubbleStyle::kPictureRadius, BubbleStyle::kPictureRadius);
        const bool hasSource = !body.picturePath.isEmpty() || !body.pictureBytes.isEmpty();
        const PictureCache::Shown shown = hasSource ? m_pictures.picture(l.id, body.picturePath, body.pictureBytes, box.size(),
                                                                         PictureCache::Mode::cover)
                                                    : PictureCache::Shown{};
        if (shown.image.isNull()) {
            p.fillPath(clip, QColor::fromRgba(VelmoraPalette::kRaised));
            // Being decoded: the well alone; not to be had: its icon.
            if (shown.status != PictureCache::Shown::Status::decoding)
                p.drawPixmap(QRect(box.center().x() - 18, box.center().y() - 18, 36, 36),
                             materialIcon(hasSource ? QStringLiteral("broken_image") : QStringLiteral("image"), 36, muted)
                                 .pixmap(36, 36));
        } else {
            p.setClipPath(clip);
            // An earlier size's picture, while this size decodes, is stretched over the box.
            if (shown.image.size() == box.size())
                p.drawImage(box.topLeft(), shown.image);
            else
                p.drawImage(QRectF(box), shown.image);
        }
        break;
    }
    case MediaBody::Kind::voice: {
        const bool playing = m_playing && m_playing() == l.id;
        p.setPen(Qt::NoPen);
        p.setBrush(gold);
        const QRect button = body.button.translated(box.topLeft());
        p.drawEllipse(button);
        p.drawPixmap(button.adjusted(8, 8, -8, -8),
                     materialIcon(playing ? QStringLiteral("stop") : QStringLiteral("play_arrow"), 24,
                                  QColor::fromRgba(VelmoraPalette::kOnAccent))
                         .pixmap(24, 24));
        p.setPen(light);
        p.setFont(titleFont);
        p.drawText(QRect(button.right() + 10, box.top() + 2, box.width() - 52, 20), Qt::AlignLeft | Qt::AlignVCenter, body.title);
        p.setPen(muted);
        p.setFont(smallFont);
        p.drawText(QRect(button.right() + 10, box.top() + 22, box.width() - 52, 18), Qt::AlignLeft | Qt::AlignVCenter, body.subtitle);
        break;
    }
    case MediaBody::Kind::video:
        // The state is asked for again at paint time, so a video that became ready since layout is
        // drawn in its new phase, in the box measured before.
        inline_video::paint(p, box, videoLook(), _videoShown(body.record));
        break;
    case MediaBody::Kind::file: {
        p.drawPixmap(QRect(box.left(), box.top() + 10, 32, 32), materialIcon(QStringLiteral("description"), 32, gold).pixmap(32, 32));
        p.setPen(light);
        p.setFont(titleFont);
        const int textWidth = box.width() - 40 - 40;
        p.drawText(QRect(box.left() + 40, box.top() + 4, textWidth, 24), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(titleFont).elidedText(body.title, Qt::ElideMiddle, textWidth));
        if (!body.subtitle.isEmpty()) {
            p.setPen(muted);
            p.setFont(smallFont);
            p.drawText(QRect(box.left() + 40, box.top() + 28, textWidth, 18), Qt::AlignLeft | Qt::AlignVCenter, body.subtitle);
        }
        p.drawPixmap(body.button.translated(box.topLeft()).adjusted(4, 4, -4, -4),
                     materialIcon(QStringLiteral("download"), 24, gold).pixmap(24, 24));
        break;
    }
    case MediaBody::Kind::missing:
        p.setPen(muted);
        p.setFont(titleFont);
        p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, body.title);
        break;
    }
    p.restore();
}

// Makes a copy that the shared row layout can treat as plain text. An empty sender never counts as
// own, even when `me` is empty too.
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

// Besides returning the layout, this stores the media body for paint() and hitTest(), or drops an
// old one when the message is not media.
BubbleLayout GroupBubblePainter::layout(const QVariantMap &record, const std::optional<QString> &separator, int width,
                                        const BubbleContext &context) const
{
    std::optional<QString> label;
    // The separator decides whether a label is shown; its text is used only if no m_dateLabel is
    // set.
    if (separator)
        label = m_dateLabel ? m_dateLabel(record, context.zone) : *separator;
    const bool media = isMediaRecord(record);
    QVariantMap shared = sharedLayoutRecord(record, context.currentUser);
    // The text is emptied so the row is laid out with no words in its body, which fitBody() then
    // sizes for the media.
    if (media)
        shared.insert(MessageKey::text, QString());
    BubbleLayout l = layoutMessageRow(shared, label, width, context);
    l.id = group::messageIdOf(record);
    l.status.reset();
    l.actions.clear();
    // No hover actions in a group: no forward pill either (it would answer no click).
    l.offersMediaForward = false;
    l.mediaForwardRect = QRect();
    l.lock = false;
    if (media) {
        const int maxWidth = std::max(120, std::min(width - 2 * ChatStyle::kListPadding - 40, ChatStyle::kBubbleMaxWidth - 28));
        MediaBody body = _mediaBody(record, maxWidth, context.maxMediaHeight);
        fitBody(l, body.box.size());
        // Done after fitBody(), which may move the body to the left in an own bubble.
        body.box.moveTopLeft(l.bodyRect.topLeft());
        m_bodies.insert(l.id, body);
    } else {
        m_bodies.remove(l.id);
    }

    const QString mine = group::reactionOf(record, context.currentUser);
    l.reactions = {};
    for (const auto &[emoji, count] : group::reactionCounts(record))
        l.reactions.chips.append(chat::ReactionChip{emoji, count, emoji == mine});
    // The key names who reacted with what, so two users who swap their reactions change it though
    // the counts stay equal.
    l.reactionKey = QString();
    for (const auto &[user, emoji] : group::messageReactions(record))
        l.reactionKey += user + QLatin1Char(':') + emoji + QLatin1Char('|');
    if (l.reactions.chips.isEmpty())
        return l;

    // Chips wrap under the bubble, on its side of the list.
    const QFontMetrics metrics(chipFont(context));
    // Chips may run wider than a narrow bubble: the row gets at least the list's usable width,
    // capped at the bubble maximum.
    const int rowWidth = std::max(l.bubble.width(), std::min(width - 2 * ChatStyle::kListPadding, ChatStyle::kBubbleMaxWidth));
    int x = 0;
    // bottom() is the last pixel row inside the rect, hence the + 1; 7 px stay free. A bubble
    // ending at 49 puts the first chips at 57.
    int y = l.bubble.bottom() + 1 + 7;
    QList<QRect> placed;
    for (const chat::ReactionChip &chip : std::as_const(l.reactions.chips)) {
        const int w = metrics.horizontalAdvance(chipText(chip)) + 2 * BubbleStyle::kGroupChipPadding;
        // A line's first chip never wraps, so one wider than the row doesn't leave an empty line.
        // With a row of 100 and two chips of 60, the second goes to the next line at x = 0.
        if (x > 0 && x + w > rowWidth) {
            x = 0;
            y += BubbleStyle::kGroupChipHeight + 5;
        }
        placed.append(QRect(x, y, w, BubbleStyle::kGroupChipHeight));
        x += w + BubbleStyle::kGroupChipGap;
    }
    for (QRect &r : placed)
        r.translate(l.isMe ? l.bubble.right() + 1 - rowWidth : l.bubble.left(), 0);
    if (l.isMe) {
        // Own rows end at the bubble's right edge: shift each line of chips to it.
        int line = -1;
        int shift = 0;
        // Going backwards meets the last chip of a line first, and its distance to the bubble's
        // edge is the shift for the rest of that line. With the edge at 499 and that chip ending
        // at 470, the line moves 29 to the right.
        for (int i = int(placed.size()) - 1; i >= 0; --i) {
            if (placed[i].top() != line) {
                line = placed[i].top();
                shift = l.bubble.right() - placed[i].right();
            }
            placed[i].translate(shift, 0);
        }
    }
    l.chipRects = placed;
    // `placed` isn't empty here, as a message without chips has returned above, and its last chip
    // is on the lowest line.
    l.height = std::max(l.height, placed.last().bottom() + 1 + ChatStyle::kBubbleMarginBottom);
    return l;
}

void GroupBubblePainter::paint(QPainter &painter, const BubbleLayout &layout, const BubblePaintState &state,
                               const BubbleContext &context) const
{
    // The copy drops the reactions so paintMessageRow() doesn't draw them; the group chips are
    // drawn below from the original layout.
    BubbleLayout bubbleOnly = layout;
    bubbleOnly.reactions = {};
    bubbleOnly.chipRects.clear();
    paintMessageRow(painter, bubbleOnly, state, context);
    // m_bodies holds one body per message id, from the latest layout(). A body at another position
    // belongs to a different layout of the message and is not painted.
    if (const auto body = m_bodies.constFind(layout.id); body != m_bodies.cend() && body->box.topLeft() == layout.bodyRect.topLeft())
        _paintMedia(painter, layout, *body);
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
    if (const auto body = m_bodies.constFind(layout.id); body != m_bodies.cend() && body->kind != MediaBody::Kind::missing) {
        const QRect button = body->button.translated(body->box.topLeft());
        if (body->kind == MediaBody::Kind::video) {
            BubbleHit hit;
            hit.mediaPoint = point - body->box.topLeft();
            hit.mediaSize = body->box.size();
            hit.mediaPart = inline_video::partAt(videoLook(), _videoShown(body->record), hit.mediaSize, hit.mediaPoint);
            if (hit.mediaPart != MediaPart::none && body->box.contains(point)) {
                hit.kind = BubbleHit::Kind::media;
                if (hit.mediaPart == MediaPart::videoDownload)
                    hit.toolTip = QStringLiteral("Сохранить видео");
                return hit;
            }
            return hitTestMessageRow(layout, point, false);
        }
        BubbleHit hit;
        hit.kind = BubbleHit::Kind::action;
        // The button means play or stop for voice and save for a file; no button is set for an
        // image.
        if (body->kind != MediaBody::Kind::voice && body->button.isValid() && button.contains(point)) {
            hit.action = BubbleAction::saveMedia;
            hit.toolTip = QStringLiteral("Сохранить");
            return hit;
        }
        // A file opens nothing here and has just its save button; a refused picture isn't opened
        // either, and a voice message reacts on its button alone.
        const bool opens = body->kind == MediaBody::Kind::voice ? button.contains(point)
                           : body->kind == MediaBody::Kind::file || body->refused ? false
                                                                                  : body->box.contains(point);
        if (opens) {
            hit.action = BubbleAction::openMedia;
            if (body->kind == MediaBody::Kind::voice)
                hit.toolTip = m_playing && m_playing() == layout.id ? QStringLiteral("Стоп") : QStringLiteral("Воспроизвести");
            return hit;
        }
    }
    // Never hovered: a group bubble has no hover actions.
    return hitTestMessageRow(layout, point, false);
}

}  // namespace quelto
