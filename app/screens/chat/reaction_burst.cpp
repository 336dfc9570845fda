/*
 * Plays a short emoji animation over a whole top-level window. show() creates the overlay and
 * starts the animation, whose values pass through setProgress() into m_t; each one triggers a
 * repaint, and paintEvent() derives all positions, sizes and opacities from m_t alone. The emoji
 * is rendered by glyph() into two cached pictures. A separate timer started in show(), not the end
 * of the animation, removes the overlay.
 */
#include "screens/chat/reaction_burst.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>

#include "screens/conversation/chat_messages.h"
#include "theme/chat_style.h"

namespace quelto {

// While a burst plays, the caller gets that overlay back, which may show a different emoji from
// the one asked for.
ReactionBurstOverlay *ReactionBurstOverlay::show(QWidget *window, const QString &emoji)
{
    if (!window || !chat::isReactionEmoji(emoji))
        return nullptr;
    // One burst at a time: reactions that come while one plays (a flood of them) add none.
    for (auto *playing : window->window()->findChildren<ReactionBurstOverlay *>(Qt::FindDirectChildrenOnly))
        if (!playing->m_done)
            return playing;
    // The top-level window becomes the parent: it deletes the overlay if it goes first, and the
    // direct-child search above relies on this parent.
    auto *overlay = new ReactionBurstOverlay(window->window(), emoji);
    overlay->setGeometry(overlay->parentWidget()->rect());
    // Qualified because the static show() of this class hides the inherited one.
    overlay->QWidget::show();
    overlay->raise();
    overlay->m_animation->start();
    // Fires 30 ms after the animation's 1350 ms. deleteLater() leaves the overlay among the
    // children until the event loop runs, so m_done lets a reaction arriving in between start a
    // new burst.
    QTimer::singleShot(kRemoveAfterMs, overlay, [overlay] {
        overlay->m_done = true;
        overlay->deleteLater();
    });
    return overlay;
}

ReactionBurstOverlay::ReactionBurstOverlay(QWidget *window, const QString &emoji)
    : QWidget(window), m_emoji(emoji), m_animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("reaction-burst"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(kDurationMs);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { setProgress(v.toDouble()); });
}

void ReactionBurstOverlay::setProgress(double t)
{
    m_t = std::clamp(t, 0.0, 1.0);
    update();
}

// At t = 0.85 half of the last stretch has passed: 1 - 0.15 / 0.3 = 0.5.
double ReactionBurstOverlay::fadeAt(double t)
{
    if (t < 0.7)
        return 1.0;
    return std::clamp(1.0 - (t - 0.7) / 0.3, 0.0, 1.0);
}

void ReactionBurstOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double t = m_t;
    const double fade = fadeAt(t);
    const QPointF c = QRectF(rect()).center();
    QColor tint(VelmoraPalette::kSurface);
    tint.setAlphaF(float(0.12 * fade));
    p.fillRect(rect(), tint);

    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Moving the origin to the box centre and back makes the emoji scale around its middle rather
    // than the window's corner. The factor 1.4 must match the box in glyph(), or the picture is
    // stretched.
    auto drawEmoji = [&](const QPixmap &glyph, double pixelSize, QPointF topLeft, double scale, double opacity) {
        p.save();
        p.setOpacity(std::clamp(opacity, 0.0, 1.0));
        const QRectF box(topLeft, QSizeF(pixelSize * 1.4, pixelSize * 1.4));
        p.translate(box.center());
        p.scale(scale, scale);
        p.translate(-box.center());
        p.drawPixmap(box, glyph, QRectF(glyph.rect()));
        p.restore();
    };
    const QPixmap &big = glyph(kBigPixelSize);
    // The big emoji rises 30 pixels over the whole run, but its scale goes from 0.35 to 1.2 by t =
    // 0.4 and then holds.
    drawEmoji(big, kBigPixelSize, {c.x() - 70, c.y() - 90 - 30 * (1 - t)}, 0.35 + 0.85 * std::min(t / 0.4, 1.0), fade);
    static constexpr QPointF kSpread[] = {{-110, -160}, {110, -145}, {-145, -10}, {145, -8},
                                          {-95, 145},   {95, 155},   {0, -210},   {0, 200}};
    const QPixmap &small = glyph(kSmallPixelSize);
    // The copies start together near the centre and reach their full offset at t = 1, shrinking
    // from scale 1.2 to 0.55 while they vanish. Halfway, {-110, -160} has moved a copy by (-55,
    // -80).
    for (const QPointF &d : kSpread)
        drawEmoji(small, kSmallPixelSize, {c.x() - 24 + d.x() * t, c.y() - 24 + d.y() * t}, 0.55 + 0.65 * (1 - t),
                  1 - t);
}

const QPixmap &ReactionBurstOverlay::glyph(int pixelSize)
{
    // A colour emoji is a bitmap the font engine decodes for every new scale: drawn once into
    // a picture at full size, each animation frame only scales that.
    QPixmap &cached = pixelSize == kBigPixelSize ? m_bigGlyph : m_smallGlyph;
    // Sharp at the largest scale the animation reaches (1.2).
    const qreal ratio = devicePixelRatioF() * 1.2;
    // The ratio changes when the window moves to a screen with another scale; the picture is then
    // drawn again.
    if (!cached.isNull() && cached.devicePixelRatio() == ratio)
        return cached;
    const QSizeF box(pixelSize * 1.4, pixelSize * 1.4);
    // At a device ratio of 2 the picture ratio is 2.4, so the big box of 156.8 becomes 376 pixels
    // wide.
    QImage picture((box * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(ratio);
    picture.fill(0);  // every pixel clear
    {
        // The inner block ends the painter before the image it paints on is moved away.
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setFont(ChatStyle::emojiFont(font(), pixelSize));
        painter.drawText(QRectF(QPointF(0, 0), box), Qt::AlignCenter, m_emoji);
    }
    cached = QPixmap::fromImage(std::move(picture));
    return cached;
}

}  // namespace quelto
