/*
 * Turns the engine's current call into widgets. Each render() drops the old tiles and the chip,
 * then picks one of four outcomes in order: the host-away stage, the waiting line, the grid, or
 * one large tile with a strip of the others. _makeTile() creates the tiles for both layouts and
 * wires their taps to the engine or the screen state, while GridStage only computes geometry.
 */
#include "base/detach.h"
#include "screens/group_call/call_stage.h"

#include "screens/group_call/group_call_moderation.h"
#include "screens/group_call/group_call_rules.h"
#include "screens/group_call/group_call_screen.h"
#include "theme/group_call_style.h"

#include <QLabel>

namespace quelto {

GridStage::GridStage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("gridStage"));
}

// The column count is a divisor, so it has to be at least 1; render() calls this with a non-empty
// list.
void GridStage::place(const QList<VideoTile *> &tiles)
{
    const int columns = groupCallGridColumns(int(tiles.size()));
    // Rounds up so that a partly filled last row counts: 5 tiles in 2 columns give (5 + 1) / 2 = 3
    // rows.
    const int rows = int((tiles.size() + columns - 1) / columns);
    const QRect grid = rect().adjusted(GroupCallStyle::kStageGridSide, GroupCallStyle::kStageGridTop,
        -GroupCallStyle::kStageGridSide, -GroupCallStyle::kStageGridBottom);
    // Width decides first. If the rows would then be too tall, the height is capped and the width
    // recomputed from it, so the tile ratio holds in both cases.
    int tileWidth = (grid.width() - (columns - 1) * GroupCallStyle::kStageGap) / columns;
    int tileHeight = int(tileWidth / GroupCallStyle::kStageTileRatio);
    const int maxHeight = (grid.height() - (rows - 1) * GroupCallStyle::kStageGap) / std::max(1, rows);
    if (tileHeight > maxHeight) {
        tileHeight = maxHeight;
        tileWidth = int(tileHeight * GroupCallStyle::kStageTileRatio);
    }
    // Centres the full set of columns. A short last row starts at the same left edge instead of
    // being centred by itself.
    const int left
        = grid.left() + (grid.width() - (columns * tileWidth + (columns - 1) * GroupCallStyle::kStageGap)) / 2;
    for (int i = 0; i < tiles.size(); ++i)
        tiles[i]->setGeometry(left + (i % columns) * (tileWidth + GroupCallStyle::kStageGap),
            grid.top() + (i / columns) * (tileHeight + GroupCallStyle::kStageGap), tileWidth, tileHeight);
}

CallStage::CallStage(GroupCallScreenEnvironment environment, GroupCallScreenState &state, QWidget *parent)
    : QWidget(parent), m_env(environment), m_state(state)
{
    setObjectName(QStringLiteral("callStage"));
    m_text = new QLabel(this);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setObjectName(QStringLiteral("stageText"));
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setStyleSheet(GroupCallStyle::stageTextSheet());
    m_grid = new GridStage(this);
}

QList<VideoTile *> CallStage::tiles() const
{
    return findChildren<VideoTile *>();
}

// The handlers outlive the caller's list element, so they capture copies of the member or its
// name. They also hold the engine by reference, which must therefore outlive the tiles.
VideoTile *CallStage::_makeTile(const GroupCallMember &member, bool featured, QWidget *parent)
{
    GroupCallEngine &engine = m_env.engine;
    const bool active = engine.phase() == GroupCallPhase::active;
    auto *tile = new VideoTile(engine, member, featured, active, stableCallAvatar(member.user, m_env.storedAvatar), parent);
    const QString user = member.user;
    connect(tile, &VideoTile::tapped, this, [&engine] { engine.revealControls(); });
    connect(tile, &VideoTile::doubleTapped, this, [&engine, user] {
        if (engine.isHost() || engine.isModerator())
            engine.feature(user);
    });
    connect(tile, &VideoTile::longPressed, this, [this, member] {
        detach(m_state.showModeration(member));
    });
    // The menu is wired up only for members whose menu the rules allow at this moment; a change in
    // roles or controls takes effect with the next render().
    if (tileMenuShown(active, engine.controlsVisible(), m_state.roles(), member))
        connect(tile->addMenu(), &TileMenu::menuRequested, this, [this, member](QPoint at) {
            detach(m_state.showTileMenu(member, at));
        });
    // A child added to a parent that is already visible stays hidden until it is shown.
    tile->show();
    return tile;
}

void CallStage::render()
{
    for (VideoTile *tile : tiles()) {
        // Out of the page at once; deleted later, since the tile may be handling a tap now.
        tile->hide();
        // Without a parent the old tile no longer turns up in tiles(), which searches all
        // descendants, the grid's included.
        tile->setParent(nullptr);
        tile->deleteLater();
    }
    // The pointer is cleared by hand because a QPointer resets itself only on destruction, which
    // deleteLater() postpones.
    if (m_featuredChip) {
        m_featuredChip->hide();
        m_featuredChip->deleteLater();
        m_featuredChip = nullptr;
    }
    m_grid->setGeometry(rect());
    GroupCallEngine &engine = m_env.engine;
    const std::optional<GroupCallState> call = engine.currentCall();
    const QList<GroupCallMember> stage = call ? stageMembers(call->participants()) : QList<GroupCallMember>();
    m_text->hide();
    if (call && (call->awaitingHost() || call->hostGraceUntil())) {
        const QString host = call->owner().isEmpty() ? call->startedBy() : call->owner();
        // Unlike the tiles, this stage is kept from one render to the next and just gets new
        // inputs, so its signals are connected once.
        if (!m_hostGrace) {
            m_hostGrace = new HostGraceStage(m_env.clock, this);
            connect(m_hostGrace, &HostGraceStage::cardRequested, this, [this](const QString &user) {
                detach(m_state.showCallUserCard(user));
            });
            connect(m_hostGrace, &HostGraceStage::returnRequested, &m_state, &GroupCallScreenState::returnToBroadcast);
        }
        m_hostGrace->setInputs({host, call->hostGraceUntil(), stableCallAvatar(host, m_env.storedAvatar),
                                engine.isOwner() || engine.isModerator()});
        m_hostGrace->setGeometry(rect());
        m_hostGrace->show();
        return;
    }
    // The host-away stage and its timer end with the wait (later: it may be emitting now).
    if (m_hostGrace) {
        m_hostGrace->hide();
        m_hostGrace->deleteLater();
        m_hostGrace = nullptr;
    }
    // Also reached when there is no call, since the list is then empty.
    if (stage.isEmpty()) {
        m_text->setText(QStringLiteral("Ожидание участников..."));
        m_text->show();
        return;
    }
    const std::optional<GroupCallMember> featured =
        featuredCallMember(stage, engine.layout(), engine.spotlightUser(), call->startedBy());
    const QRect area = rect();
    if (engine.layout() == GroupCallLayout::grid || !featured) {
        QList<VideoTile *> tiles;
        for (const GroupCallMember &member : stage)
            tiles.append(_makeTile(member, false, m_grid));
        m_grid->place(tiles);
        return;
    }
    // Made before the chip and the strip: later siblings are stacked above earlier ones, so these
    // stay visible over the full-size tile.
    _makeTile(*featured, true, this)->setGeometry(area);
    m_featuredChip = new FeaturedUserChip(21, this);
    m_featuredChip->show(featured->user, FeaturedUserChip::roleLine(*featured), stableCallAvatar(featured->user, m_env.storedAvatar),
                         FeaturedUserChip::firstLetter(featured->user));
    m_featuredChip->move(14, 58);
    connect(m_featuredChip, &FeaturedUserChip::tapped, this, [this](const QString &user) {
        detach(m_state.showCallUserCard(user));
    });
    // The strip runs down the right side, 12 px from the edge. The first tile starts at 86, each
    // further one a tile height and a gap lower; the member in front is left out and takes no
    // slot.
    int top = 86;
    for (const GroupCallMember &member : stage) {
        if (member.user == featured->user)
            continue;
        _makeTile(member, false, this)
            ->setGeometry(area.width() - 12 - GroupCallStyle::kStageStripWidth, top, GroupCallStyle::kStageStripWidth,
                GroupCallStyle::kStageStripTile);
        top += GroupCallStyle::kStageStripTile + GroupCallStyle::kStageGap;
    }
}

}  // namespace quelto
