#pragma once

#include <QEasingCurve>
#include <QList>
#include <QObject>

#include <chrono>

class QVariantAnimation;

namespace quelto {

// A few painted values (bar heights, a colour's share, a mark's opacity) that glide to new
// targets over a fixed time instead of jumping. A change of targets starts from what is shown at
// that moment, so a change in mid-flight never snaps back. The first targets, a change in their
// count, and every change while the system asks to reduce animations show at once. Owners
// repaint on `changed`.
class AnimatedValues : public QObject {
    Q_OBJECT
public:
    AnimatedValues(std::chrono::milliseconds duration, QEasingCurve curve, QObject *parent = nullptr);

    // The ease-out curve (a cubic that starts fast and settles).
    static QEasingCurve easeOut();

    void setTargets(const QList<double> &targets);
    void setTarget(double target) { setTargets({target}); }
    const QList<double> &targets() const { return m_to; }
    // What is shown now.
    double value(int index = 0) const;
    bool isRunning() const;
    std::chrono::milliseconds duration() const { return m_duration; }

Q_SIGNALS:
    // The shown values moved (or jumped): repaint.
    void changed();

private:
    std::chrono::milliseconds m_duration;
    QVariantAnimation *m_animation;
    QList<double> m_from;
    QList<double> m_to;
    double m_progress = 1.0;  // eased share of the way from m_from to m_to
};

}  // namespace quelto
