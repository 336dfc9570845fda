#pragma once

#include <QString>
#include <QWidget>

class QVariantAnimation;

namespace quelto {

// The dot that is large and bright at `phase` (0..1 of the repeating 1200 ms animation).
int activeTypingDot(double phase);

// The peer's typing line under the message list: a pencil, "<peer> печатает" and three dots of
// which one at a time is larger and brighter. Shown only while the peer types.
class TypingIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCycleMs = 1200;

    explicit TypingIndicator(QWidget *parent = nullptr);

    void setPeerName(const QString &peer);
    // Shows or hides the line; the dots run only while it is shown.
    void setTyping(bool typing);
    bool isTyping() const { return m_typing; }
    QString text() const;
    // The dots follow this phase; without a caller the line runs its own animation.
    void setPhase(double phase);
    double phase() const { return m_phase; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_peer;
    bool m_typing = false;
    double m_phase = 0.0;
    QVariantAnimation *m_animation;
};

}  // namespace quelto
