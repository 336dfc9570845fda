#pragma once

#include <QColor>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

namespace quelto {

// Small pieces the sign-in pages share: the dark gradient behind them, a spinning progress
// indicator and the few glyphs they draw.

// Paints the pages' diagonal gradient from the deep night blue to the theme's background.
void paintSignInGradient(QWidget *widget);

// A ring segment that turns while the widget is visible.
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(int diameter = 36, QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(m_diameter, m_diameter); }
    bool isSpinning() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_diameter;
    int m_angle = 0;
    QTimer m_timer;
};

enum class SignInGlyph { Person, Lock, Shield };

// The glyph drawn in `color` on a transparent square of `size` logical pixels.
QPixmap signInGlyph(SignInGlyph glyph, int size, const QColor &color, qreal devicePixelRatio = 1.0);

}  // namespace quelto
