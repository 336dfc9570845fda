/*
 * Paints a round call portrait whose glow follows one number between 0 and 1. Two animation steps
 * in an endless group move that number up and down, and each new value requests a repaint, in
 * which paintEvent derives the glow's size and strength and the ring's opacity from it. setPulsing
 * stores the wish and hands over to sync, which also asks the system setting, so sync has to run
 * again when that setting changes.
 */
#include "screens/call/caller_portrait.h"

#include "platform/animation_preference.h"
#include "screens/call/call_screen_state.h"
#include "theme/call_style.h"
#include "ui/avatar_image.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSequentialAnimationGroup>
#include <QVariantAnimation>

namespace quelto {

CallerPortrait::CallerPortrait(QWidget *parent) : QWidget(parent), m_animation(new QSequentialAnimationGroup(this))
{
    setObjectName(QStringLiteral("callerPortrait"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The first step climbs from 0 to 1 and the second returns, each taking kPulseMs, so a full
    // cycle lasts 3600 ms and the loop joins without a jump.
    for (const auto &[from, to] : {std::pair{0.0, 1.0}, std::pair{1.0, 0.0}}) {
        auto *step = new QVariantAnimation(m_animation);
        step->setDuration(kPulseMs);
        step->setStartValue(from);
        step->setEndValue(to);
        step->setEasingCurve(QEasingCurve::InOutSine);
        connect(step, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_pulse = value.toReal();
            update();
        });
        m_animation->addAnimation(step);
    }
    m_animation->setLoopCount(-1);
    setAccessibleName(QStringLiteral("Аватар: "));
}

void CallerPortrait::setAvatarBytes(const std::optional<QByteArray> &bytes)
{
    if (bytes == m_avatarBytes)
        return;
    m_avatarBytes = bytes;
    // Cleared before decoding, so that absent or empty bytes also drop the old picture and
    // paintEvent falls back to the initial.
    m_avatar = QImage();
    // A picture that cannot be decoded shows the initial instead.
    if (bytes && !bytes->isEmpty())
        m_avatar.loadFromData(*bytes);
    update();
}

void CallerPortrait::setName(const QString &name)
{
    if (name == m_name && !accessibleName().isEmpty())
        return;
    m_name = name;
    setAccessibleName(QStringLiteral("Аватар: ") + name);
    update();
}

void CallerPortrait::setPulsing(bool pulsing)
{
    m_pulsing = pulsing;
    sync();
}

qreal CallerPortrait::diameter() const
{
    return callPortraitDiameter(size());
}

bool CallerPortrait::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void CallerPortrait::sync()
{
    if (m_pulsing && !systemReducesAnimations()) {
        if (!isAnimating())
            m_animation->start();
        return;
    }
    // Stopping leaves the last value in place; the reset returns the glow to its resting size, and
    // update() shows it because no further value arrives.
    m_animation->stop();
    m_pulse = 0;
    update();
}

void CallerPortrait::paintEvent(QPaintEvent *)
{
    const qreal size = diameter();
    // The inner disc is inset by 4 on both sides, so a diameter of 8 or less leaves nothing to
    // draw in.
    if (size <= 8)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF centre = QRectF(rect()).center();
    const QRectF circle(centre.x() - size / 2, centre.y() - size / 2, size, size);
    const qreal p = m_pulse;
    const QColor gold(CallStyle::kGold);

    // The glow: gold fading out from the ring's spread over its blur.
    const qreal spread = 5 + 12 * p;
    const qreal blur = 28 + 22 * p;
    // For a diameter of 200 at rest the glow reaches 100 + 5 + 28 = 133 and stays even up to 105,
    // the stop at about 0.79; at the pulse's peak it reaches 167.
    const qreal outer = size / 2 + spread + blur;
    QRadialGradient glow(centre, outer);
    QColor glowColour = gold;
    glowColour.setAlphaF(0.12 + 0.13 * p);
    QColor clear = gold;
    clear.setAlphaF(0);
    glow.setColorAt(0, glowColour);
    glow.setColorAt((size / 2 + spread) / outer, glowColour);
    glow.setColorAt(1, clear);
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(centre, outer, outer);

    QColor ring = gold;
    ring.setAlphaF(0.65 + 0.3 * p);
    painter.setPen(QPen(ring, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle.adjusted(1, 1, -1, -1));

    const QRectF inner = circle.adjusted(4, 4, -4, -4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(CallStyle::kPortraitDisc));
    painter.drawEllipse(inner);
    if (!m_avatar.isNull()) {
        QPainterPath clip;
        clip.addEllipse(inner);
        painter.setClipPath(clip);
        // Covers the disc without distortion: a 400 x 200 picture on a 192 disc becomes 384 x 192
        // and hangs 96 over on either side, which the clip hides.
        const QSizeF scaled = QSizeF(m_avatar.size()).scaled(inner.size(), Qt::KeepAspectRatioByExpanding);
        painter.drawImage(QRectF(inner.center().x() - scaled.width() / 2, inner.center().y() - scaled.height() / 2,
                                 scaled.width(), scaled.height()),
                          m_avatar);
        return;
    }
    QFont font = this->font();
    font.setPixelSize(std::max(1, int(size * 0.38)));
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(gold);
    painter.drawText(inner, Qt::AlignCenter, avatarInitial(m_name));
}

}  // namespace quelto
