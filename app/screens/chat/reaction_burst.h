#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

class QVariantAnimation;

namespace quelto {

// The short full-window burst that greets a newly added reaction: a tint, the emoji growing in
// the middle and eight small copies flying outwards. It ignores the pointer and removes itself.
class ReactionBurstOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 1350;
    static constexpr int kRemoveAfterMs = 1380;

    // Puts a burst over `window` (nothing for an emoji outside the set); gives the overlay or null.
    static ReactionBurstOverlay *show(QWidget *window, const QString &emoji);

    QString emoji() const { return m_emoji; }
    double progress() const { return m_t; }
    void setProgress(double t);  // for tests and screenshots
    // Opacity of the big emoji at t: 1 until 0.7, then down to 0 at 1.
    static double fadeAt(double t);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    static constexpr int kBigPixelSize = 112;
    static constexpr int kSmallPixelSize = 34;
    ReactionBurstOverlay(QWidget *window, const QString &emoji);
    // The emoji drawn at this font size, made on first use.
    const QPixmap &glyph(int pixelSize);
    QPixmap m_bigGlyph;
    QPixmap m_smallGlyph;
    QString m_emoji;
    double m_t = 0.0;
    bool m_done = false;  // removed at the end of this turn
    QVariantAnimation *m_animation;
};

}  // namespace quelto
