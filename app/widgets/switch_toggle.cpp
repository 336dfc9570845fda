/*
 * Draws a check box as a sliding switch, with `m_position` as the one value that places the knob.
 * A toggle by the user goes through `nextCheckState` and slides the knob, while a state set from
 * code goes through `checkStateSet` and moves it at once. The track's colours follow the checked
 * state directly, so they change at the start of a slide.
 */
#include "widgets/switch_toggle.h"

#include <QPainter>
#include <QVariantAnimation>

#include "platform/animation_preference.h"
#include "theme/widgets_style.h"

namespace quelto {

SwitchToggle::SwitchToggle(QWidget *parent) : QCheckBox(parent), m_slide(new QVariantAnimation(this))
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_slide->setDuration(WidgetsStyle::kSwitchSlideMs);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_position = value.toDouble();
        update();
    });
}

// Stops the slide while the switch is still whole, so no further value reaches the lambda during
// teardown.
SwitchToggle::~SwitchToggle() { m_slide->stop(); }

QSize SwitchToggle::sizeHint() const { return {WidgetsStyle::kSwitchWidth, WidgetsStyle::kSwitchHeight}; }

QPointF SwitchToggle::knobCentre() const
{
    // The half-pixel inset keeps the one-pixel edge inside the widget. For example, a 44 by 24
    // widget with a knob inset of 4 has a radius of 7.5 and knob centres from 12 to 32, so
    // position 0.5 gives 22.
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = track.height() / 2 - WidgetsStyle::kSwitchKnobInset;
    const qreal left = track.left() + WidgetsStyle::kSwitchKnobInset + radius;
    const qreal right = track.right() - WidgetsStyle::kSwitchKnobInset - radius;
    return {left + (right - left) * m_position, track.center().y()};
}

void SwitchToggle::checkStateSet()
{
    QCheckBox::checkStateSet();
    // Set from code: no slide.
    m_slide->stop();
    m_position = isChecked() ? 1.0 : 0.0;
    update();
}

void SwitchToggle::nextCheckState()
{
    QCheckBox::nextCheckState();
    slideTo(isChecked());
}

void SwitchToggle::slideTo(bool on)
{
    m_slide->stop();
    if (systemReducesAnimations()) {
        m_position = on ? 1.0 : 0.0;
        update();
        return;
    }
    // Starting from the current position lets a switch toggled in mid-slide turn back without a
    // jump.
    m_slide->setStartValue(m_position);
    m_slide->setEndValue(on ? 1.0 : 0.0);
    m_slide->start();
}

void SwitchToggle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool on = isChecked();
    QColor fill = QColor::fromRgba(on ? WidgetsStyle::kSwitchTrackOn : WidgetsStyle::kSwitchTrackOff);
    QColor edge = QColor::fromRgba(on ? WidgetsStyle::kSwitchTrackOn : WidgetsStyle::kSwitchEdge);
    QColor knob = QColor::fromRgba(on ? WidgetsStyle::kSwitchKnobOn : WidgetsStyle::kSwitchKnobOff);
    if (!isEnabled()) {
        fill.setAlphaF(fill.alphaF() * 0.45f);
        knob.setAlphaF(knob.alphaF() * 0.6f);
    }
    painter.setPen(QPen(edge, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal radius = track.height() / 2 - WidgetsStyle::kSwitchKnobInset;
    painter.setPen(Qt::NoPen);
    painter.setBrush(knob);
    painter.drawEllipse(knobCentre(), radius, radius);
    if (hasFocus()) {
        painter.setPen(QPen(QColor::fromRgba(WidgetsStyle::kSwitchFocus), 1.5));
        painter.setBrush(Qt::NoBrush);
        // Pulled in by 1 with the radius reduced by 1, the focus ring stays parallel to the
        // track's edge.
        painter.drawRoundedRect(track.adjusted(1, 1, -1, -1), track.height() / 2 - 1, track.height() / 2 - 1);
    }
}

}  // namespace quelto
