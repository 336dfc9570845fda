/*
 * Sizes, paints and hit-tests the media part of a message, then turns presses and clicks on it
 * into calls on the chat's state. bodySize, paintBody and partAt sort a record in the same order,
 * voice first, then image, video and anything else as a file card, and must go on agreeing. Shared
 * rectangles are worked out relative to the body's own corner: painting shifts them by the body's
 * position, while partAt and pressed take relative points. What a record shows is read from the
 * state at each call; kept here are pictures and animations, keyed by message id.
 */
#include "screens/chat/private_chat_media.h"
#include "base/detach.h"

#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "base/values.h"
#include "platform/media/video_player.h"
#include "screens/chat/chat_screen_state.h"
#include "screens/conversation/animated_values.h"
#include "screens/conversation/attachment_rules.h"
#include "screens/conversation/chat_icons.h"
#include "screens/conversation/inline_video_row.h"
#include "screens/conversation/message_decorations.h"
#include "screens/conversation/picture_placeholder.h"
#include "services/connection/message_record.h"
#include "theme/bubble_style.h"
#include "theme/chat_style.h"
#include "widgets/video_renderer_view.h"

namespace quelto {

namespace {


// Sizing, painting, hit testing and seeking all pass this same look to inline_video, so a change
// here moves the drawn row and its touch areas together. It is built on the first call and shared
// afterwards.
const InlineVideoLook &videoLook()
{
    static const InlineVideoLook look{.loadingBox = PrivateChatMedia::kVideoTile,
                                      .tile = PrivateChatMedia::kVideoTile,
                                      .minWidth = PrivateChatMedia::kVideoMinWidth,
                                      .maxWidth = PrivateChatMedia::kVideoMaxWidth,
                                      .bar = PrivateChatMedia::kVideoBar,
                                      .playMark = 54,
                                      .corner = 14,
                                      .fullScreenButton = true,
                                      .failureRow = false};
    return look;
}

// The weight is set last, on the font that emojiFont returns, so it holds whatever weight came
// with that font.
QFont sizedFont(int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font = ChatStyle::emojiFont(QFont(), pixels);
    font.setWeight(weight);
    return font;
}

// The chip ends flush with the waveform's right edge: QRect::right() is the last pixel inside,
// hence the + 1. Likewise bottom() is 35 for a wave 36 high, so + 3 puts the chip at 38 and leaves
// two empty rows between them.
QRect rateChipRect(const QSize &body)
{
    const QRect wave = PrivateChatMedia::waveRect(body);
    return QRect(wave.right() - BubbleStyle::kRateChipWidth + 1, wave.bottom() + 3, BubbleStyle::kRateChipWidth,
        BubbleStyle::kRateChipHeight);
}

QRect pictureDownloadRect(const QSize &body)
{
    return QRect(
        body.width() - 6 - BubbleStyle::kDownloadButton, 6, BubbleStyle::kDownloadButton, BubbleStyle::kDownloadButton);
}

// The icon is inset by a quarter of the width on each side, so it fills about half of the circle.
void paintRoundButton(QPainter &p, const QRect &r, ChatIcon icon, const QColor &fill, const QColor &iconColor)
{
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(r);
    const int inset = r.width() / 4;
    paintChatIcon(p, icon, QRectF(r.adjusted(inset, inset, -inset, -inset)), iconColor);
}

}  // namespace

// The state is held through a QPointer, which turns null when the state is destroyed. The public
// entry points that need it check for that; the private helpers rely on their callers having
// checked.
PrivateChatMedia::PrivateChatMedia(ChatScreenState &state, QObject *parent)
    : QObject(parent), m_state(&state)
{
    // Decoding ends after the paint that asked for it, so this signal brings the second paint, the
    // one that can show the finished picture.
    connect(&m_pictures, &PictureCache::decoded, this, &PrivateChatMedia::repaintRequested);
}

AnimatedValues &PrivateChatMedia::motion(QHash<QString, AnimatedValues *> &motions, const QString &id,
                                         std::chrono::milliseconds duration, const QEasingCurve &curve, const QList<double> &targets)
{
    // Retargets the existing motion, so a change during an animation goes on with the same object.
    // The id alone finds it: the duration and curve of a later call are ignored.
    if (AnimatedValues *found = motions.value(id)) {
        found->setTargets(targets);
        return *found;
    }
    auto *made = new AnimatedValues(duration, curve, this);
    // The targets are set before the signal is connected, so creating a motion in the middle of a
    // paint does not ask for another one. The object is a child of this one and stays in the hash
    // as long as this lives.
    made->setTargets(targets);
    connect(made, &AnimatedValues::changed, this, &PrivateChatMedia::repaintRequested);
    motions.insert(id, made);
    return *made;
}

QRect PrivateChatMedia::waveRect(const QSize &body)
{
    // The wave starts at 46 + 10 = 56, so a body 272 wide leaves it 216. A body narrower than 56
    // gives width 0 instead of a negative one, and pressed checks for that before dividing.
    const int left = kVoiceButton + 10;
    return QRect(left, 0, std::max(0, body.width() - left), kWaveHeight);
}

// --- sizes ---------------------------------------------------------------------------------

std::optional<QSize> PrivateChatMedia::bodySize(const QVariantMap &record, int maxWidth, int maxHeight)
{
    if (!m_state)
        return std::nullopt;
    if (isVoiceMessage(record))
        return QSize(std::min(kVoiceWidth, maxWidth), kVoiceHeight);
    const QString type = privateMessageType(record);
    if (type == QLatin1String("image"))
        return pictureSize(record, maxWidth, maxHeight);
    if (type == QLatin1String("video")) {
        // Without a source the row is a single line of text, 28 high, which paintVideo fills with
        // the unavailable notice and partAt treats as not clickable.
        if (!m_state->media().sources(record).hasAny())
            return QSize(std::min(kFileMinWidth, maxWidth), 28);
        // The size depends on the video's current phase, so the same record can change its size
        // once its video is loading or prepared.
        return inline_video::bodySize(videoLook(), videoShown(m_state->media().inlineVideo(record)), maxWidth, maxHeight);
    }
    // Takes the offered width up to 330: 280 stays 280 and 400 becomes 330. The lower bound is
    // itself cut to maxWidth, so an offer of 200 gives 200 and the card does not outgrow the
    // bubble.
    return QSize(std::clamp(maxWidth, std::min(kFileMinWidth, maxWidth), kFileMaxWidth), kFileHeight);
}

QSize PrivateChatMedia::naturalSize(const QString &key, const QString &path, const QByteArray &bytes)
{
    return m_pictures.naturalSize(key, path, bytes);
}

// Pictures that are loading, failed or of unknown size share one fixed box, cut to maxWidth. Only
// a ready picture with a known size gets its own proportions.
std::optional<QSize> PrivateChatMedia::pictureSize(const QVariantMap &record, int maxWidth, int maxHeight)
{
    const MediaPicture picture = m_state->media().picture(record);
    switch (picture.status) {
    case MediaPicture::Status::unavailable:
        return QSize(std::min(kFileMinWidth, maxWidth), 28);
    case MediaPicture::Status::loading:
    case MediaPicture::Status::failed:
        return QSize(std::min(kPictureBox.width(), maxWidth), kPictureBox.height());
    case MediaPicture::Status::ready:
        break;
    }
    const QSize natural = naturalSize(chat::messageId(record), picture.path, picture.bytes);
    // Also keeps a zero width away from the division below.
    if (!natural.isValid() || natural.isEmpty())
        return QSize(std::min(kPictureBox.width(), maxWidth), kPictureBox.height());
    // Both bounds are cut to maxWidth, which keeps them in order for clamp when the bubble is
    // narrow: at maxWidth 100 both are 100. Otherwise a picture 100 wide is enlarged to 150 and
    // one 1000 wide is reduced to at most 340.
    const int width = std::clamp(natural.width(), std::min(kPictureMinWidth, maxWidth), std::min(kPictureMaxWidth, maxWidth));
    // A maxHeight of zero or less means that the caller sets no limit, and kPictureMaxHeight alone
    // holds.
    const int tallest = maxHeight > 0 ? std::min(kPictureMaxHeight, maxHeight) : kPictureMaxHeight;
    // The height follows the chosen width: 1000 x 500 shown 300 wide is 150 high. At width 340 a
    // 400 x 2000 picture would need 1700 and is held at 330, the rest being cropped in cover mode.
    // A very flat one, 5000 x 5, rounds to 0 and is raised to 1.
    const int height = std::clamp(int(std::lround(double(width) * natural.height() / natural.width())), 1, tallest);
    return QSize(width, height);
}

// --- painting ------------------------------------------------------------------------------

void PrivateChatMedia::paintBody(QPainter &p, const QRect &body, const QVariantMap &record, bool isMe)
{
    if (!m_state)
        return;
    p.setRenderHint(QPainter::Antialiasing);
    if (isVoiceMessage(record)) {
        paintVoice(p, body, record, isMe);
        return;
    }
    const QString type = privateMessageType(record);
    if (type == QLatin1String("image"))
        paintPicture(p, body, record);
    else if (type == QLatin1String("video"))
        paintVideo(p, body, record);
    else
        paintFile(p, body, record, isMe);
}

// Draws the button, the bars and the line below them from one snapshot of the player, so they
// agree within a paint. A message sent by the user differs only in its base colour.
void PrivateChatMedia::paintVoice(QPainter &p, const QRect &body, const QVariantMap &record, bool isMe)
{
    const VoicePlayerView view = m_state->voice().playerView(record);
    const QColor strong = isMe ? QColor(VelmoraPalette::kOnSurface) : QColor(VelmoraPalette::kAccent);
    QColor weak = strong;
    weak.setAlphaF(0.35);

    // Centring gives an offset of (58 - 46) / 2 = 6 and the - 4 lifts it to 2, so the button
    // covers 2 to 48 of the body's 58.
    const QRectF button(body.left(), body.top() + (kVoiceHeight - kVoiceButton) / 2.0 - 4, kVoiceButton, kVoiceButton);
    QColor fill = strong;
    fill.setAlphaF(view.playing ? 0.35 : 0.18);
    QColor ring = strong;
    ring.setAlphaF(view.active ? 0.9 : 0.45);
    p.setPen(QPen(ring, 1.5));
    p.setBrush(fill);
    p.drawEllipse(button.adjusted(1, 1, -1, -1));
    paintChatIcon(p, view.playing ? ChatIcon::pause : ChatIcon::play, button.adjusted(12, 12, -12, -12), strong);

    const QRect wave = waveRect(body.size()).translated(body.topLeft());
    // Each bar has an equal slot with 0.55 free on both sides; the lower limit of 1 keeps bars
    // visible when the wave is very narrow.
    const qreal slot = qreal(wave.width()) / VoiceNoteController::kBars;
    const qreal barWidth = std::max<qreal>(1.0, slot - 2 * 0.55);
    // A bar counts as played only when progress has reached the end of its slot, so the last one
    // turns at exactly 1.0. These are targets; the colour drawn below is the animated value on its
    // way there.
    QList<double> played(VoiceNoteController::kBars);
    for (int i = 0; i < VoiceNoteController::kBars; ++i)
        played[i] = view.progress >= double(i + 1) / VoiceNoteController::kBars ? 1.0 : 0.0;
    const AnimatedValues &colours =
        motion(m_waves, chat::messageId(record), kWaveMotion, AnimatedValues::easeOut(), played);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < VoiceNoteController::kBars; ++i) {
        const int h = VoiceNoteController::barHeight(view.seed, i);
        // Keeps the mix between the two colours, so that no channel can leave the 0..1 range
        // fromRgbF works with.
        const double share = std::clamp(colours.value(i), 0.0, 1.0);
        // weak is strong with another alpha, so in effect only the opacity moves: with an opaque
        // strong colour, a share of 0.5 gives 0.35 + 0.65 * 0.5 = 0.675.
        p.setBrush(QColor::fromRgbF(weak.redF() + (strong.redF() - weak.redF()) * share,
                                    weak.greenF() + (strong.greenF() - weak.greenF()) * share,
                                    weak.blueF() + (strong.blueF() - weak.blueF()) * share,
                                    weak.alphaF() + (strong.alphaF() - weak.alphaF()) * share));
        const QRectF bar(wave.left() + i * slot + 0.55, wave.top() + (kWaveHeight - h) / 2.0, barWidth, h);
        p.drawRoundedRect(bar, std::min<qreal>(3, barWidth / 2), 3);
    }

    const QRect chip = rateChipRect(body.size()).translated(body.topLeft());
    p.setFont(sizedFont(BubbleStyle::kSmallPixels));
    p.setPen(QColor(VelmoraPalette::kSecondaryText));
    // The time takes the space left of the rate chip on the same line and stops 4 pixels short of
    // it.
    p.drawText(QRect(wave.left(), chip.top(), chip.left() - wave.left() - 4, chip.height()), Qt::AlignLeft | Qt::AlignVCenter,
               view.timeText);
    QColor chipFill = strong;
    chipFill.setAlphaF(0.18);
    p.setPen(Qt::NoPen);
    p.setBrush(chipFill);
    p.drawRoundedRect(chip, chip.height() / 2.0, chip.height() / 2.0);
    p.setFont(sizedFont(BubbleStyle::kMetaPixels, QFont::DemiBold));
    p.setPen(strong);
    p.drawText(chip, Qt::AlignCenter, view.rateText);
}

PictureCache::Shown PrivateChatMedia::displayedPicture(const QString &key, const QString &path, const QByteArray &bytes,
                                                      const QSize &size)
{
    return m_pictures.picture(key, path, bytes, size, PictureCache::Mode::cover);
}

// The status is tested first, so the header is read only for a picture that is ready. partAt uses
// the answer to stop a refused picture from being opened.
bool PrivateChatMedia::pictureRefused(const QVariantMap &record, const MediaPicture &picture)
{
    return picture.status == MediaPicture::Status::ready
           && m_pictures.header(chat::messageId(record), picture.path, picture.bytes).verdict == PictureVerdict::tooLarge;
}

// Goes through the states in order, each returning early: no picture to be had, loading, failed,
// refused for size, decoding, undecodable, and last the picture itself. The body's size has to
// come from bodySize, which picks its box by the same status.
void PrivateChatMedia::paintPicture(QPainter &p, const QRect &body, const QVariantMap &record)
{
    const MediaPicture picture = m_state->media().picture(record);
    const QRectF box(body);
    if (picture.status == MediaPicture::Status::unavailable) {
        paintUnavailable(p, body, QStringLiteral("📷 ") + m_state->chatText(QStringLiteral("photoUnavailable")));
        return;
    }
    // This pen and brush serve the plain boxes drawn further down for loading, decoding and broken
    // pictures.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(VelmoraPalette::kShadowWash));
    if (picture.status == MediaPicture::Status::loading) {
        p.drawRoundedRect(box, BubbleStyle::kPictureRadius, BubbleStyle::kPictureRadius);
        inline_video::paintSpinner(p, body);
        return;
    }
    if (picture.status == MediaPicture::Status::failed) {
        // Its download failed or was cut: the box says so (a tap fetches it as the user's own).
        paintPicturePlaceholder(p, box, BubbleStyle::kPictureRadius, m_state->chatText(QStringLiteral("photoUnavailable")));
        return;
    }
    using Shown = PictureCache::Shown;
    // The body's size is part of the request, so a bubble that changes its width asks for the
    // picture at the new size.
    const Shown shown = displayedPicture(chat::messageId(record), picture.path, picture.bytes, body.size());
    if (shown.status == Shown::Status::tooLarge) {
        paintPicturePlaceholder(p, box, BubbleStyle::kPictureRadius, m_state->chatText(QStringLiteral("photoTooLarge")));
        // The button stays on a refused picture because partAt tests the download area before it
        // tests for refusal.
        paintRoundButton(p, pictureDownloadRect(body.size()).translated(body.topLeft()), ChatIcon::download,
                         QColor::fromRgba(VelmoraPalette::kBackgroundGlass), QColor(VelmoraPalette::kOnSurface));
        return;
    }
    // Only a decode with nothing to show yet leaves the box empty. If an image of another size is
    // at hand, it falls through and is drawn until the new one arrives.
    if (shown.status == Shown::Status::decoding && shown.image.isNull()) {
        p.drawRoundedRect(box, BubbleStyle::kPictureRadius, BubbleStyle::kPictureRadius);
        return;
    }
    const QImage &image = shown.image;
    // No decode is running and there is still no image, so the broken picture icon stands in the
    // box.
    if (image.isNull()) {
        p.drawRoundedRect(box, BubbleStyle::kPictureRadius, BubbleStyle::kPictureRadius);
        const QRectF icon(box.center().x() - 20, box.center().y() - 20, 40, 40);
        paintChatIcon(p, ChatIcon::brokenImage, icon, QColor(VelmoraPalette::kSecondaryText));
        return;
    }
    QPainterPath clip;
    clip.addRoundedRect(box, BubbleStyle::kPictureRadius, BubbleStyle::kPictureRadius);
    // The rounded clip must not outlive the image, or it would cut what is painted next with the
    // same painter; restore() removes it before the button is drawn.
    p.save();
    p.setClipPath(clip);
    // An earlier size's picture, while this size decodes, is stretched over the box.
    if (image.size() == body.size())
        p.drawImage(body.topLeft(), image);
    else
        p.drawImage(box, image);
    p.restore();
    paintRoundButton(p, pictureDownloadRect(body.size()).translated(body.topLeft()), ChatIcon::download,
                     QColor::fromRgba(VelmoraPalette::kBackgroundGlass), QColor(VelmoraPalette::kOnSurface));
}

void PrivateChatMedia::paintFile(QPainter &p, const QRect &body, const QVariantMap &record, bool isMe)
{
    const QRectF card(body);
    p.setPen(QPen(QColor(VelmoraPalette::kBubbleBorder), 1));
    p.setBrush(QColor::fromRgba(isMe ? VelmoraPalette::kLightWash : VelmoraPalette::kAccentWash));
    // The half pixel inset centres the 1 pixel border on whole pixels and keeps it inside the
    // card.
    p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), BubbleStyle::kPictureRadius, BubbleStyle::kPictureRadius);
    const QRectF icon(card.left() + 12, card.top() + (card.height() - 36) / 2, 36, 36);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(VelmoraPalette::kAccent));
    p.drawEllipse(icon);
    paintChatIcon(p, ChatIcon::file, icon.adjusted(8, 8, -8, -8), QColor(VelmoraPalette::kOnAccent));
    const QRectF download(card.right() - 12 - 22, card.top() + (card.height() - 22) / 2, 22, 22);
    paintChatIcon(p, ChatIcon::download, download, QColor(VelmoraPalette::kAccent));

    const QString name = conversation::attachmentName(record, conversation::ChatKind::privateChat);
    const QString size = conversation::humanSize(record.value(MessageKey::fileSize));
    const int textLeft = int(icon.right()) + 10;
    // The name gets what the two icons leave: in a card 330 wide starting at 0, text begins at 48
    // + 10 = 58 and the download icon at 296, so 296 - 8 - 58 = 230 remain.
    const int textWidth = int(download.left()) - 8 - textLeft;
    const QFont bold = sizedFont(BubbleStyle::kMediaPixels, QFont::Bold);
    const QFontMetrics metrics(bold);
    // At most two lines of the name: the first as much as fits, the second elided.
    QString first = name;
    QString second;
    if (metrics.horizontalAdvance(name) > textWidth) {
        // Shortens the first line one character at a time until it fits, without regard to word
        // ends. It stops at one character, so the loop ends even if the width is too small for a
        // single one.
        int cut = int(name.size());
        while (cut > 1 && metrics.horizontalAdvance(name.left(cut)) > textWidth)
            --cut;
        first = name.left(cut);
        second = metrics.elidedText(name.mid(cut), Qt::ElideRight, textWidth);
    }
    const int lines = second.isEmpty() ? 1 : 2;
    // The text block is centred as a whole: two name lines and a size make 34 + 16 = 50, which
    // starts 7 below the top of a card 64 high. A record without a size leaves no gap for it.
    const int blockHeight = lines * 17 + (size.isEmpty() ? 0 : 16);
    int y = int(card.top() + (card.height() - blockHeight) / 2);
    p.setFont(bold);
    p.setPen(QColor(VelmoraPalette::kOnSurface));
    p.drawText(QRect(textLeft, y, textWidth, 17), Qt::AlignLeft | Qt::AlignVCenter, first);
    y += 17;
    if (!second.isEmpty()) {
        p.drawText(QRect(textLeft, y, textWidth, 17), Qt::AlignLeft | Qt::AlignVCenter, second);
        y += 17;
    }
    if (!size.isEmpty()) {
        p.setFont(sizedFont(BubbleStyle::kSmallPixels));
        p.setPen(QColor(VelmoraPalette::kSecondaryText));
        p.drawText(QRect(textLeft, y, textWidth, 16), Qt::AlignLeft | Qt::AlignVCenter, size);
    }
}

void PrivateChatMedia::paintVideo(QPainter &p, const QRect &body, const QVariantMap &record)
{
    if (!m_state->media().sources(record).hasAny()) {
        paintUnavailable(p, body, QStringLiteral("🎥 ") + m_state->chatText(QStringLiteral("videoUnavailable")));
        return;
    }
    // videoShown reports the play mark as fully visible; for a ready video the fading value
    // replaces it here. The player may be read only in that phase, since it is not filled in for
    // the others.
    InlineVideoShown shown = videoShown(m_state->media().inlineVideo(record));
    if (shown.phase == InlineVideoShown::Phase::ready)
        shown.playMarkOpacity = motion(m_marks, chat::messageId(record), kPlayMarkFade, QEasingCurve::Linear,
                                       {shown.player->isPlaying() ? 0.0 : 1.0})
                                    .value();
    inline_video::paint(p, body, videoLook(), shown);
}

InlineVideoShown PrivateChatMedia::videoShown(InlineVideoState *video) const
{
    InlineVideoShown shown;
    // The order decides when several hold: loading goes before prepared, and prepared before an
    // error. A null video, or one in none of these states, keeps the default phase.
    if (video && video->loading())
        shown.phase = InlineVideoShown::Phase::loading;
    else if (video && video->isPrepared())
        shown.phase = InlineVideoShown::Phase::ready;
    else if (video && video->error())
        shown.phase = InlineVideoShown::Phase::failed;
    if (shown.phase == InlineVideoShown::Phase::ready) {
        // The pointer is borrowed from the video's session, so the result is meant for immediate
        // use and is built anew for every size, paint and hit test.
        shown.player = &video->session()->player();
        shown.aspectRatio = video->session()->aspectRatio();
        shown.title = video->title();
    }
    // After a failure the text says that the video is unavailable; otherwise it joins the words
    // for download and video, the second in lower case.
    shown.tileText = shown.phase == InlineVideoShown::Phase::failed
                         ? m_state->chatText(QStringLiteral("videoUnavailable"))
                         : m_state->chatText(QStringLiteral("download")) + QLatin1Char(' ')
                               + m_state->chatText(QStringLiteral("video")).toLower();
    return shown;
}

void PrivateChatMedia::paintUnavailable(QPainter &p, const QRect &body, const QString &text)
{
    p.setFont(sizedFont(BubbleStyle::kTitlePixels));
    p.setPen(QColor(VelmoraPalette::kSecondaryText));
    p.drawText(body, Qt::AlignLeft | Qt::AlignVCenter, text);
}

// --- input ---------------------------------------------------------------------------------

MediaPart PrivateChatMedia::partAt(const QVariantMap &record, const QSize &body, const QPoint &point)
{
    if (!m_state)
        return MediaPart::none;
    if (isVoiceMessage(record)) {
        // The whole column left of x = 46 plays, at whatever height, which makes the target larger
        // than the drawn circle. The 10 pixels between it and the wave do nothing.
        if (point.x() < kVoiceButton)
            return MediaPart::voicePlay;
        if (waveRect(body).contains(point))
            return MediaPart::voiceWave;
        if (rateChipRect(body).contains(point))
            return MediaPart::voiceRate;
        return MediaPart::none;
    }
    const QString type = privateMessageType(record);
    if (type == QLatin1String("image")) {
        const MediaPicture picture = m_state->media().picture(record);
        // A failed picture can still be tapped, and it has no download area of its own, so the
        // entire box answers as the picture.
        if (picture.status == MediaPicture::Status::failed)
            return MediaPart::picture;
        if (picture.status != MediaPicture::Status::ready)
            return MediaPart::none;
        // Tested before the picture because the button lies on top of it.
        if (pictureDownloadRect(body).contains(point))
            return MediaPart::pictureDownload;
        // A picture refused for its size is not opened either (it can still be saved).
        return pictureRefused(record, picture) ? MediaPart::none : MediaPart::picture;
    }
    if (type == QLatin1String("video")) {
        if (!m_state->media().sources(record).hasAny())
            return MediaPart::none;
        return inline_video::partAt(videoLook(), videoShown(m_state->media().inlineVideo(record)), body, point);
    }
    return MediaPart::fileCard;
}

// Handles only the parts where the position matters, seeking in a voice message or a video, and
// does so on the press. The other parts wait for clicked.
void PrivateChatMedia::pressed(const QVariantMap &record, MediaPart part, const QPoint &point, const QSize &body)
{
    if (!m_state)
        return;
    if (part == MediaPart::voiceWave) {
        // In a body 272 wide the wave starts at 56 and is 216 wide, so a press at x = 164 seeks to
        // 108 / 216 = 0.5. Points beyond either end are held at 0 or 1.
        const QRect wave = waveRect(body);
        if (wave.width() > 0)
            detach(m_state->voice().seek(record, std::clamp(double(point.x() - wave.left()) / wave.width(), 0.0, 1.0)));
    } else if (part == MediaPart::videoSeek) {
        // The video is looked up again and may have gone or lost its session since the hit test,
        // so it is checked before the player is used.
        InlineVideoState *video = m_state->media().inlineVideo(record);
        if (video && video->isPrepared())
            inline_video::seek(video->session()->player(), body, videoLook(), point);
    }
}

void PrivateChatMedia::clicked(const QVariantMap &record, MediaPart part)
{
    if (!m_state)
        return;
    ChatScreenState &s = *m_state;
    switch (part) {
    case MediaPart::voicePlay:
        detach(s.voice().togglePlayback(record));
        break;
    case MediaPart::voiceRate:
        s.voice().cyclePlaybackRate(record);
        break;
    case MediaPart::picture:
        detach(s.media().openPicture(record));
        break;
    // The download marks on pictures and videos and the whole file card all save the attachment.
    case MediaPart::pictureDownload:
    case MediaPart::fileCard:
    case MediaPart::videoDownload:
        detach(s.attachments().saveAttachment(record));
        break;
    case MediaPart::videoSurface:
    case MediaPart::videoPlay:
        if (InlineVideoState *video = s.media().inlineVideo(record))
            video->toggle();
        break;
    case MediaPart::videoFullScreen:
        detach(s.media().openVideoFullScreen(chat::messageId(record)));
        break;
    case MediaPart::videoTile:
        // The user's tap: also a video larger than what is fetched unasked.
        if (InlineVideoState *video = s.media().inlineVideo(record))
            detach(video->prepare(MediaFetch::asked));
        break;
    // The two seeking parts were already served by pressed; acting here as well would seek twice
    // for one tap.
    case MediaPart::voiceWave:
    case MediaPart::videoSeek:
    case MediaPart::none:
        break;
    }
}

}  // namespace quelto
