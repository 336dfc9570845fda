/*
 * Paints the peer's picture or initial with a ring, a halo and an online dot around it. The
 * setters ignore a value equal to the one held and otherwise store it and request a repaint;
 * ring() and halo() derive the look from the stored flags when painting. Pointer events only emit
 * hoverChanged, and the hover look begins when setHovered is called in return.
 */
#include "screens/chat/chat_header_avatar.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVariantAnimation>

#include "theme/chat_sheet_style.h"
#include "theme/velmora_palette.h"
#include "ui/avatar_image.h"

namespace quelto {

namespace {


QColor withAlpha(QRgb rgb, double alpha)
{
    QColor colour = QColor::fromRgba(rgb);
    colour.setAlphaF(float(alpha));
    return colour;
}

}  // namespace

ChatHeaderAvatar::ChatHeaderAvatar(QWidget *parent) : QWidget(parent), m_grow(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("chat-header-avatar"));
    setAttribute(Qt::WA_Hover);
    setFixedSize(sizeHint());
    m_grow->setDuration(150);
    m_grow->setEasingCurve(QEasingCurve::OutCubic);
    // m_scale is the only thing the animation changes; paintEvent multiplies the radius by it
    // while the widget keeps its size.
    connect(m_grow, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_scale = value.toDouble();
        update();
    });
}

// The margin around the circle leaves room for the halo. A margin of 6 would give 2 * (22 + 6) =
// 56 px a side.
QSize ChatHeaderAvatar::sizeHint() const
{
    const int side = 2 * (kRadius + ChatSheetStyle::kHeaderAvatarMargin);
    return {side, side};
}

void ChatHeaderAvatar::setName(const QString &name)
{
    const QString initial = avatarInitial(name);
    if (initial == m_initial)
        return;
    m_initial = initial;
    update();
}

void ChatHeaderAvatar::setAvatarText(const QString &base64)
{
    // Decoded once per value: the page renders often.
    if (base64 == m_text)
        return;
    // Stored before decoding, so a value that fails to decode is not tried again on the next call.
    // A null image makes paintEvent draw the initial.
    m_text = base64;
    m_image = base64.trimmed().isEmpty() ? QImage() : decodeAvatarText(base64);
    update();
}

void ChatHeaderAvatar::setPresence(bool online, bool typing, bool trusted)
{
    if (online == m_online && typing == m_typing && trusted == m_trusted)
        return;
    m_online = online;
    m_typing = typing;
    m_trusted = trusted;
    update();
}

void ChatHeaderAvatar::setHovered(bool hovered)
{
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    m_grow->stop();
    // Starting from the current scale keeps a reversal smooth: if the pointer leaves at 1.02, the
    // avatar shrinks from 1.02 and not from 1.045.
    m_grow->setStartValue(m_scale);
    m_grow->setEndValue(hovered ? kHoverScale : 1.0);
    m_grow->start();
    update();
}

// Trust hides the online state in the ring, but the dot in paintEvent still shows it.
ChatHeaderAvatar::Ring ChatHeaderAvatar::ring() const
{
    if (m_trusted)
        return Ring::trusted;
    return m_online ? Ring::online : Ring::neutral;
}

// The order of the checks decides: a peer who is online and typing gets the typing halo. Trust
// plays no part here.
ChatHeaderAvatar::Halo ChatHeaderAvatar::halo() const
{
    if (m_typing)
        return Halo::typing;
    if (m_online)
        return Halo::online;
    return m_hovered ? Halo::hover : Halo::none;
}

void ChatHeaderAvatar::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    Q_EMIT hoverChanged(true);
}

void ChatHeaderAvatar::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    Q_EMIT hoverChanged(false);
}

void ChatHeaderAvatar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF centre(width() / 2.0, height() / 2.0);
    const double radius = kRadius * m_scale;

    const Halo shownHalo = halo();
    if (shownHalo != Halo::none) {
        const QRgb colour = shownHalo == Halo::online ? VelmoraPalette::kOnline : VelmoraPalette::kAccent;
        const double strength = m_hovered ? 0.55 : 0.32;
        QRadialGradient glow(centre, radius + ChatSheetStyle::kHeaderAvatarMargin);
        // The colour keeps full strength up to the circle's edge and fades to nothing at the
        // margin. With radius 22 and margin 6 the fade starts at 22 / 28, about 0.79. The part
        // inside the circle is covered by what is painted next.
        glow.setColorAt(radius / (radius + ChatSheetStyle::kHeaderAvatarMargin), withAlpha(colour, strength));
        glow.setColorAt(1.0, withAlpha(colour, 0.0));
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(
            centre, radius + ChatSheetStyle::kHeaderAvatarMargin, radius + ChatSheetStyle::kHeaderAvatarMargin);
    }

    const Ring shownRing = ring();
    const QRgb ringColour = shownRing == Ring::trusted ? VelmoraPalette::kAccent
                           : shownRing == Ring::online ? VelmoraPalette::kOnline
                                                       : VelmoraPalette::kOutline;
    if (shownRing != Ring::neutral) {
        // The soft glow just outside the ring.
        p.setPen(QPen(withAlpha(ringColour, 0.35), 4));
        p.setBrush(Qt::NoBrush);
        // A 4 px pen at radius + 1.5 covers radius - 0.5 to radius + 3.5; the ring painted later
        // hides the inner overlap.
        p.drawEllipse(centre, radius + 1.5, radius + 1.5);
    }

    const double inner = radius - ChatSheetStyle::kHeaderAvatarRing;
    QPainterPath circle;
    circle.addEllipse(centre, inner, inner);
    if (!m_image.isNull()) {
        // The clip must end before the ring and the dot are drawn, since both reach outside the
        // inner circle.
        p.save();
        p.setClipPath(circle);
        const QSizeF box(2 * inner, 2 * inner);
        // Fills the circle without distortion and lets the excess fall outside the clip: for a 40
        // by 40 box, a 200 by 100 picture becomes 80 by 40, centred, and loses 20 px on each side.
        const QSizeF source = QSizeF(m_image.size()).scaled(box, Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF(centre.x() - source.width() / 2, centre.y() - source.height() / 2, source.width(), source.height()),
                    m_image);
        p.restore();
    } else {
        p.fillPath(circle, QColor::fromRgba(VelmoraPalette::kContainer));
        QFont font = p.font();
        font.setPixelSize(int(inner * 0.85));
        font.setWeight(QFont::DemiBold);
        p.setFont(font);
        p.setPen(QColor::fromRgba(VelmoraPalette::kAccent));
        p.drawText(QRectF(centre.x() - inner, centre.y() - inner, 2 * inner, 2 * inner), Qt::AlignCenter, m_initial);
    }
    p.setPen(QPen(QColor::fromRgba(ringColour), ChatSheetStyle::kHeaderAvatarRing));
    p.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so moving it in by half its width makes the ring end exactly
    // at the radius and meet the picture's edge.
    p.drawEllipse(
        centre, radius - ChatSheetStyle::kHeaderAvatarRing / 2.0, radius - ChatSheetStyle::kHeaderAvatarRing / 2.0);

    if (m_online) {
        // At radius 22 the offset is 15.84 px on each axis, about 22.4 px from the centre, so the
        // dot sits on the lower right of the ring and grows outwards with it.
        const double offset = radius * 0.72;
        const QPointF dot(centre.x() + offset, centre.y() + offset);
        // The outline has the header's background colour, which makes a gap between the dot and
        // the ring.
        p.setPen(QPen(QColor::fromRgba(VelmoraPalette::kSurface), 2));
        p.setBrush(QColor::fromRgba(VelmoraPalette::kOnline));
        p.drawEllipse(dot, ChatSheetStyle::kHeaderAvatarDot / 2.0, ChatSheetStyle::kHeaderAvatarDot / 2.0);
    }
}

}  // namespace quelto
