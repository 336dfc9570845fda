/*
 * Shows one group call and refreshes itself from the call service whenever that signals a change.
 * The service holds the call's state, while the page keeps its widgets and a hash of participant
 * tiles keyed by user. A refresh sets the labels and button visibility, drops the tiles of people
 * who left, builds tiles for newcomers and lays them out in two columns. Button clicks go straight
 * to the service, and the page follows when the service signals again.
 */
#include "ui/group_call_stand_in_page.h"

#include "services/calls/group_call_service.h"
#include "theme/velmora_palette.h"
#include "widgets/video_renderer_view.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

namespace quelto {

// The service is held by reference and used by every refresh and click, so it has to outlive the
// page.
GroupCallStandInPage::GroupCallStandInPage(GroupCallService &calls, QWidget *parent)
    : QWidget(parent), m_calls(calls), m_name(new QLabel(this)), m_phase(new QLabel(this)),
      m_join(new QPushButton(QStringLiteral("Присоединиться"), this)),
      m_leave(new QPushButton(QStringLiteral("Покинуть"), this)), m_stage(new QWidget(this)), m_grid(new QGridLayout(m_stage))
{
    setObjectName(QStringLiteral("groupCallPage"));
    setAutoFillBackground(true);
    m_name->setObjectName(QStringLiteral("groupCallName"));
    m_phase->setObjectName(QStringLiteral("groupCallPhase"));
    m_join->setObjectName(QStringLiteral("groupCallJoin"));
    m_leave->setObjectName(QStringLiteral("groupCallLeave"));
    QFont big = m_name->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    m_name->setFont(big);
    m_name->setAlignment(Qt::AlignCenter);
    m_phase->setAlignment(Qt::AlignCenter);
    m_join->setStyleSheet(QStringLiteral("background: %1; color: %2; padding: 8px 18px; border-radius: 18px;")
                              .arg(VelmoraPalette::css(VelmoraPalette::kOnline), VelmoraPalette::css(VelmoraPalette::kCallBackground)));
    m_leave->setStyleSheet(QStringLiteral("background: %1; color: %2; padding: 8px 18px; border-radius: 18px;")
                               .arg(VelmoraPalette::css(VelmoraPalette::kError), VelmoraPalette::css(VelmoraPalette::kOnError)));

    auto *buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(m_join);
    buttons->addWidget(m_leave);
    buttons->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->addSpacing(16);
    layout->addWidget(m_name);
    layout->addWidget(m_phase);
    layout->addWidget(m_stage, 1);
    layout->addLayout(buttons);
    layout->addSpacing(24);

    // The coroutine starts at once and runs on after its task object goes out of scope, so the
    // click handler does not wait for the outcome.
    connect(m_join, &QPushButton::clicked, this, [this] { [[maybe_unused]] QCoro::Task<void> t = m_calls.accept(true); });
    connect(m_leave, &QPushButton::clicked, this, [this] { [[maybe_unused]] QCoro::Task<void> t = m_calls.leave(false); });
    connect(&m_calls, &GroupCallService::changed, this, &GroupCallStandInPage::render);
    // The signal reports later changes, so the state at construction has to be drawn by hand.
    render();
}

// Idle leaves the switch and gives a null string, which empties the phase label. With no default
// branch, the compiler can warn about an unhandled phase.
QString GroupCallStandInPage::phaseText(GroupCallService &calls)
{
    switch (calls.phase()) {
    case GroupCallPhase::invited:
        return QStringLiteral("Входящий групповой звонок");
    case GroupCallPhase::joining:
        return QStringLiteral("Подключение…");
    case GroupCallPhase::active:
        return calls.isViewer() ? QStringLiteral("Трансляция") : QStringLiteral("В звонке");
    case GroupCallPhase::leaving:
        return QStringLiteral("Завершение…");
    case GroupCallPhase::idle:
        break;
    }
    return QString();
}

// An unknown user gives a default Tile without adding one to the hash, so the result is null
// before render() has built the tile and again after the user leaves.
QLabel *GroupCallStandInPage::captionOf(const QString &user) const
{
    return m_tiles.value(user).caption;
}

VideoRendererView *GroupCallStandInPage::videoOf(const QString &user) const
{
    return m_tiles.value(user).video;
}

void GroupCallStandInPage::render()
{
    m_name->setText(m_calls.callName());
    m_phase->setText(phaseText(m_calls));
    m_join->setVisible(m_calls.phase() == GroupCallPhase::invited);
    m_leave->setVisible(m_calls.phase() != GroupCallPhase::idle);

    const QString own = m_calls.user();
    QList<GroupCallMember> members;
    // While an invitation rings the list stays empty even if the call has participants, which also
    // makes the loop below remove any tiles left over.
    if (m_calls.currentCall() && m_calls.phase() != GroupCallPhase::invited)
        members = m_calls.currentCall()->participants();
    QSet<QString> shown;
    for (const GroupCallMember &member : members)
        shown.insert(member.user);
    for (auto it = m_tiles.begin(); it != m_tiles.end();) {
        if (shown.contains(it.key())) {
            ++it;
            continue;
        }
        // Caption and video are children of the box and go with it. The hash forgets them now, so
        // lookups do not return widgets that are waiting for deletion.
        it->box->deleteLater();
        it = m_tiles.erase(it);
    }
    int index = 0;
    for (const GroupCallMember &member : members) {
        // operator[] adds an empty Tile for a new user; its null box tells that the widgets still
        // have to be built.
        Tile &tile = m_tiles[member.user];
        if (!tile.box) {
            tile.box = new QWidget(m_stage);
            auto *column = new QVBoxLayout(tile.box);
            tile.video = new VideoRendererView(tile.box);
            tile.video->setMinimumSize(160, 90);
            tile.video->setBackgroundColor(QColor(VelmoraPalette::kCallBackground));
            tile.caption = new QLabel(tile.box);
            tile.caption->setAlignment(Qt::AlignCenter);
            column->addWidget(tile.video, 1);
            column->addWidget(tile.caption);
        }
        const bool self = member.user == own;
        // A remote member without a renderer gets null here, and a later refresh picks the
        // renderer up once there is one.
        webrtc::VideoRenderer *renderer = self ? m_calls.localRenderer() : m_calls.remoteRenderers().value(member.user).get();
        if (tile.video->renderer() != renderer)
            tile.video->setRenderer(renderer);
        tile.video->setMirrored(self);
        QStringList flags;
        if (member.isViewer())
            flags.append(QStringLiteral("зритель"));
        if (member.muted)
            flags.append(QStringLiteral("микрофон выключен"));
        if (!member.videoEnabled && !member.isViewer())
            flags.append(QStringLiteral("камера выключена"));
        // A muted user "anna" with the camera off reads "anna · микрофон выключен, камера
        // выключена"; with no flags it is just "anna".
        tile.caption->setText(flags.isEmpty() ? member.user : member.user + QStringLiteral(" · ") + flags.join(QStringLiteral(", ")));
        // Adding a box that is already in the grid moves it, so the tiles close up when someone
        // leaves: index 3 sits in row 1, column 1, and as index 2 it moves to row 1, column 0.
        m_grid->addWidget(tile.box, index / 2, index % 2);
        ++index;
    }
}

}  // namespace quelto
