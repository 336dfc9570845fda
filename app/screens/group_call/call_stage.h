#pragma once

#include "screens/group_call/featured_user_chip.h"
#include "screens/group_call/group_call_screen_state.h"
#include "screens/group_call/host_grace_stage.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace quelto {

class VideoTile;

// The grid layout of the stage: its tiles in equal columns under the top bar and above the
// composer, as large as the area allows at the tile ratio, centred across.
class GridStage : public QWidget {
    Q_OBJECT
public:
    explicit GridStage(QWidget *parent = nullptr);
    // Places `tiles` (children of this widget) row by row.
    void place(const QList<VideoTile *> &tiles);
};

// The stage of the group call page under the chrome: the grid, the member in front with the
// strip of the others, the host-away stage or the waiting line, rebuilt from the engine on each
// render.
class CallStage : public QWidget {
    Q_OBJECT
public:
    CallStage(GroupCallScreenEnvironment environment, GroupCallScreenState &state, QWidget *parent = nullptr);

    void render();
    QList<VideoTile *> tiles() const;
    QLabel *text() const { return m_text; }
    HostGraceStage *hostGraceStage() const { return m_hostGrace; }
    FeaturedUserChip *featuredChip() const { return m_featuredChip; }

private:
    VideoTile *_makeTile(const GroupCallMember &member, bool featured, QWidget *parent);

    GroupCallScreenEnvironment m_env;
    GroupCallScreenState &m_state;
    QLabel *m_text;
    GridStage *m_grid;
    QPointer<HostGraceStage> m_hostGrace;
    QPointer<FeaturedUserChip> m_featuredChip;
};

}  // namespace quelto
