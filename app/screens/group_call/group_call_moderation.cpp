/*
 * Builds two widgets of the group call page: a small square button that asks for a member's menu,
 * and the body of a sheet that lists what can be done with that member. The button only emits a
 * signal with a screen position, so whoever is connected decides what to open there. The sheet
 * body is laid out once, in its constructor, from the member and entries it is handed. A click on
 * an entry leaves the sheet through the close callback, carrying that entry's value.
 */
#include "screens/group_call/group_call_moderation.h"

#include "theme/group_call_style.h"
#include "theme/icon_font.h"
#include "theme/velmora_palette.h"
#include "widgets/elided_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quelto {

TileMenu::TileMenu(QWidget *parent) : QToolButton(parent)
{
    setObjectName(QStringLiteral("tileMenu"));
    setToolTip(QStringLiteral("Действия с участником"));
    setAccessibleName(toolTip());
    setIcon(materialIcon(QStringLiteral("more_vert"), GroupCallStyle::kTileMenuIconSize, QColor(GroupCallStyle::kIcon)));
    setIconSize(QSize(GroupCallStyle::kTileMenuIconSize, GroupCallStyle::kTileMenuIconSize));
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(GroupCallStyle::tileMenuSheet());
    // The point is the button's bottom left corner in screen coordinates: with kSize 32 that is
    // local (0, 32), the first row below the button.
    connect(this, &QToolButton::clicked, this, [this] { Q_EMIT menuRequested(mapToGlobal(QPoint(0, height()))); });
}

ModerationSheet::ModerationSheet(const GroupCallMember &member, const QList<CallMenuEntry> &entries, const CloseWith &close,
                                 QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("moderationSheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(GroupCallStyle::kModerationPadding);
    column->setSpacing(GroupCallStyle::kModerationSpacing);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(GroupCallStyle::kModerationHeaderPadding);
    header->setSpacing(GroupCallStyle::kModerationHeaderSpacing);
    auto *person = new QLabel(this);
    person->setTextFormat(Qt::PlainText);
    person->setPixmap(IconFont::instance().pixmap(QStringLiteral("person"), 28, QColor(VelmoraPalette::kAccent)));
    header->addWidget(person);
    auto *names = new QVBoxLayout;
    names->setSpacing(GroupCallStyle::kModerationNamesSpacing);
    auto *name = new QLabel(this);
    name->setTextFormat(Qt::PlainText);
    name->setObjectName(QStringLiteral("moderationName"));
    QFont bold = name->font();
    bold.setBold(true);
    bold.setPointSize(GroupCallStyle::kModerationNamePoints);
    name->setFont(bold);
    // The same bold font is passed along because where the name is cut depends on the width of its
    // glyphs.
    name->setText(elidedLine(member.user, bold, 420));
    name->setStyleSheet(GroupCallStyle::textSheet(VelmoraPalette::kOnSurface));
    auto *role = new QLabel(member.isModerator() ? QStringLiteral("Модератор") : QStringLiteral("Участник"), this);
    role->setTextFormat(Qt::PlainText);
    role->setObjectName(QStringLiteral("moderationRole"));
    role->setStyleSheet(GroupCallStyle::textSheet(VelmoraPalette::kSecondaryText));
    names->addWidget(name);
    names->addWidget(role);
    header->addLayout(names, 1);
    column->addLayout(header);

    for (const CallMenuEntry &entry : entries) {
        // Only the value "kick" gets the error tint and the danger style, so renaming that value
        // in tileMenuEntries would silently turn the row into an ordinary one.
        const bool danger = entry.value == QLatin1String("kick");
        const QRgb tint = danger ? VelmoraPalette::kError : VelmoraPalette::kAccent;
        auto *row = new QPushButton(materialIcon(entry.icon, GroupCallStyle::kModerationIconSize, QColor(tint)), entry.label, this);
        row->setObjectName(QStringLiteral("moderation:") + entry.value);
        row->setIconSize(QSize(GroupCallStyle::kModerationIconSize, GroupCallStyle::kModerationIconSize));
        row->setCursor(Qt::PointingHandCursor);
        row->setStyleSheet(GroupCallStyle::moderationRowSheet(danger));
        const QString value = entry.value;
        // The handler holds its own copies of close and value, since the constructor's references
        // are no longer usable when the click comes.
        connect(row, &QPushButton::clicked, row, [close, value] { close(value); });
        column->addWidget(row);
    }
    column->addSpacing(GroupCallStyle::kModerationBottomSpace);
}

}  // namespace quelto
