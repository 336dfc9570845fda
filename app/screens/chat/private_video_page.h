#pragma once

#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QLabel;
class QSlider;
class QToolButton;

namespace quelto {

class AnimatedValues;
class VideoSession;

// The full-screen page of a private video. It plays the inline row's own session (shared, so
// position and pause carry over both ways) and only stops listening when it closes.
class PrivateVideoPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPlayMark = 68;
    static constexpr std::chrono::milliseconds kPlayMarkFade{150};

    // `downloadLabel`: the download action's tool tip in the interface language.
    PrivateVideoPage(std::shared_ptr<VideoSession> session, QString title, std::function<void()> onDownload,
                     const QString &downloadLabel, QWidget *parent = nullptr);

    QToolButton *backButton() const { return m_back; }
    QToolButton *downloadButton() const { return m_download; }
    QToolButton *playButton() const { return m_play; }
    QSlider *progress() const { return m_progress; }
    QLabel *titleLabel() const { return m_title; }
    // Where the video is drawn.
    QRect videoRect() const;
    void toggle();
    // The play mark's opacity: 1 while paused, fading to 0 while playing.
    const AnimatedValues &playMarkMotion() const { return *m_mark; }

Q_SIGNALS:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void sync();

    std::shared_ptr<VideoSession> m_session;
    std::function<void()> m_onDownload;
    QWidget *m_titleBar;
    QToolButton *m_back;
    QLabel *m_title;
    QToolButton *m_download;
    QWidget *m_controls;
    QToolButton *m_play;
    QSlider *m_progress;
    bool m_seeking = false;
    AnimatedValues *m_mark;
};

}  // namespace quelto
