/*
 * Blends two lists of equal length by the eased progress of a single animation from 0 to 1.
 * setTargets() either jumps or starts a new run from the values shown, and `changed` is emitted in
 * both cases and on each step.
 */
#include "screens/conversation/animated_values.h"

#include <QPointF>
#include <QVariantAnimation>

#include "platform/animation_preference.h"

namespace quelto {

AnimatedValues::AnimatedValues(std::chrono::milliseconds duration, QEasingCurve curve, QObject *parent)
    : QObject(parent), m_duration(duration), m_animation(new QVariantAnimation(this))
{
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(int(duration.count()));
    m_animation->setEasingCurve(curve);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_progress = value.toDouble();
        Q_EMIT changed();
    });
}

QEasingCurve AnimatedValues::easeOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

// An index outside the list gives 0, also before the first targets are set.
double AnimatedValues::value(int index) const
{
    if (index < 0 || index >= m_to.size())
        return 0.0;
    return m_from[index] + (m_to[index] - m_from[index]) * m_progress;
}

bool AnimatedValues::isRunning() const { return m_animation->state() == QAbstractAnimation::Running; }

void AnimatedValues::setTargets(const QList<double> &targets)
{
    if (targets == m_to)
        return;
    // Lists of different length have no pairs to blend; the first targets meet an empty list and
    // so jump too.
    const bool jump = m_to.size() != targets.size() || m_duration.count() <= 0 || systemReducesAnimations();
    if (jump) {
        m_animation->stop();
        m_from = targets;
        m_to = targets;
        m_progress = 1.0;
        Q_EMIT changed();
        return;
    }
    // Taken before the members below change, since value() reads them: halfway from 0 to 10, a new
    // target of 20 starts at 5.
    QList<double> shown(targets.size());
    for (int i = 0; i < targets.size(); ++i)
        shown[i] = value(i);
    m_from = shown;
    m_to = targets;
    m_progress = 0.0;
    // start() does nothing on a running animation, so it is stopped first.
    m_animation->stop();
    m_animation->start();
    Q_EMIT changed();
}

}  // namespace quelto
