#pragma once

#include <QWidget>

namespace quelto {

class GroupInlineVideo;

// Plays one group video: a progress ring while it prepares; then the picture at its aspect ratio
// (16:9 while unknown) with a play mark while paused and a seekable progress bar, and a bar with
// play/pause, the name, the size and "Сохранить видео"; or "Видео не удалось открыть" with the
// save button. It owns the video and with it the player.
class GroupVideoView : public QWidget {
    Q_OBJECT
public:
    GroupVideoView(GroupInlineVideo *video, QWidget *parent = nullptr);
    GroupInlineVideo *video() const { return m_video; }
    QSize sizeHint() const override { return {480, 330}; }

Q_SIGNALS:
    void downloadRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QRect pictureRect() const;
    QRect progressRect() const;
    QRect playRect() const;
    QRect downloadRect() const;

    GroupInlineVideo *m_video;
};

}  // namespace quelto
