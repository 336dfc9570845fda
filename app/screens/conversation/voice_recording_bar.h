#pragma once

#include <QWidget>

#include <chrono>

class QToolButton;

namespace quelto {

class AnimatedValues;

// The composer's row while a voice note records: a red dot, the elapsed time, a strip of moving
// bars, cancel and send. It shows what it is told and reports the two buttons.
class VoiceRecordingBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBars = 18;

    explicit VoiceRecordingBar(QWidget *parent = nullptr);

    // The counted time (a multiple of the counter's 250 ms step).
    void setElapsed(std::chrono::milliseconds elapsed);
    QString elapsedText() const { return m_elapsedText; }
    QToolButton *cancelButton() const { return m_cancel; }
    QToolButton *sendButton() const { return m_send; }

    // Bar `index` of the strip after `ticks` counter steps: 7..30 px, moving on every tick.
    static int barHeight(int index, qint64 ticks);
    // How long a bar takes to reach its new height.
    static constexpr std::chrono::milliseconds kBarMotion{140};
    // The bars' heights as painted now (gliding to the current tick's).
    const AnimatedValues &barMotion() const { return *m_bars; }

Q_SIGNALS:
    void cancelRequested();
    void sendRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRect stripRect() const;

    QToolButton *m_cancel;
    QToolButton *m_send;
    QString m_elapsedText = QStringLiteral("0:00");
    qint64 m_ticks = 0;
    AnimatedValues *m_bars;
};

}  // namespace quelto
