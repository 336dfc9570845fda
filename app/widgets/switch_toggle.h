#pragma once

#include <QCheckBox>

class QVariantAnimation;

namespace quelto {

// An on/off switch: a rounded track (gold while on, dark while off) with a round knob that slides
// to the end of the track that says which (right: on). It is a QCheckBox (checked, toggled, focus
// and the space key as usual) whose whole track takes the click.
class SwitchToggle : public QCheckBox {
    Q_OBJECT
public:
    explicit SwitchToggle(QWidget *parent = nullptr);
    ~SwitchToggle() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The knob's centre in widget coordinates (where it is drawn now).
    QPointF knobCentre() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &point) const override { return rect().contains(point); }
    void checkStateSet() override;
    void nextCheckState() override;

private:
    void slideTo(bool on);

    double m_position = 0.0;  // 0: off (left), 1: on (right)
    QVariantAnimation *m_slide;
};

}  // namespace quelto
