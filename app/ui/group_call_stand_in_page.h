#pragma once

#include <QHash>
#include <QWidget>

class QGridLayout;
class QLabel;
class QPushButton;

namespace quelto {

class GroupCallService;
class VideoRendererView;

// A plain group call page until the call screens exist: the call's name, the engine's phase,
// each participant with their video and microphone state, Join while an invitation rings, and
// Leave. It follows the engine's changes.
class GroupCallStandInPage : public QWidget {
    Q_OBJECT
public:
    explicit GroupCallStandInPage(GroupCallService &calls, QWidget *parent = nullptr);

    QLabel *nameLabel() const { return m_name; }
    QLabel *phaseLabel() const { return m_phase; }
    QPushButton *joinButton() const { return m_join; }
    QPushButton *leaveButton() const { return m_leave; }
    // The tile of one participant: its caption and its video.
    QLabel *captionOf(const QString &user) const;
    VideoRendererView *videoOf(const QString &user) const;

    static QString phaseText(GroupCallService &calls);

private:
    struct Tile {
        QWidget *box = nullptr;
        QLabel *caption = nullptr;
        VideoRendererView *video = nullptr;
    };

    void render();

    GroupCallService &m_calls;
    QLabel *m_name;
    QLabel *m_phase;
    QPushButton *m_join;
    QPushButton *m_leave;
    QWidget *m_stage;
    QGridLayout *m_grid;
    QHash<QString, Tile> m_tiles;
};

}  // namespace quelto
