#pragma once

#include <QColor>
#include <QString>

#include "theme/chat_style.h"
#include "theme/kit_style.h"
#include "theme/velmora_palette.h"

namespace quelto {

// The style sheets of the conversation list: the rail and bottom bar, the list pane, its rows,
// the pulse dock and requests and the list's dialogs. Sizes shared with the painting code are in
// ChatStyle.
namespace ChatListStyle {

// The smallest size (pt) a row title of the interface's own words takes to show whole.
inline constexpr int kTileTitleMinPointSize = 11;

// The side rail and its section buttons: the selected one on gold.
inline QString rail()
{
    return QStringLiteral("QWidget#chatListRail { background: %1; }").arg(VelmoraPalette::css(VelmoraPalette::kRail));
}
inline QString railButton(bool selected)
{
    return QStringLiteral("QPushButton { background: %1; border: none; border-radius: 14px; }")
        .arg(selected ? VelmoraPalette::css(VelmoraPalette::kAccent) : QStringLiteral("transparent"));
}
// The narrow layout's bottom bar and its section buttons in `tone`.
inline QString bottomBar()
{
    return QStringLiteral("QWidget#chatListBottomBar { background: %1; border-top: 1px solid %2; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kRail), VelmoraPalette::css(VelmoraPalette::kOutline));
}
inline QString deckButton(QRgb tone)
{
    return QStringLiteral("QToolButton { background: transparent; color: %1; border: none; font-size: 10pt;"
                          " font-weight: 700; }")
        .arg(VelmoraPalette::css(tone));
}
// The round gold command button.
inline QString commandButton()
{
    return QStringLiteral("QPushButton { background: %1; border: none; border-radius: %2px; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kAccent))
        .arg(ChatStyle::kCommandButtonSize / 2);
}

// The outlined round buttons of the pane's header.
inline QString headerButton()
{
    return QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2;"
                          " border-radius: 20px; }"
                          "QPushButton:hover { border-color: %3; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kOnSurface), VelmoraPalette::css(VelmoraPalette::kOutline),
             VelmoraPalette::css(VelmoraPalette::kAccent));
}
// The connection badge's text in the colour of the connection's state.
inline QString connectionText(const QColor &colour)
{
    return QStringLiteral("color: %1; background: transparent;").arg(colour.name());
}
// The search field, room left and right for the magnifier and the clear button.
inline QString searchField()
{
    return QStringLiteral("QLineEdit { background: %4; color: %1; border: 1px solid %2;"
                          " border-radius: %5px; padding: 0 36px 0 36px; min-height: %6px; max-height: %6px; }"
                          "QLineEdit:focus { border-color: %3; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kOnSurface), VelmoraPalette::css(VelmoraPalette::kOutline),
             VelmoraPalette::css(VelmoraPalette::kAccent), VelmoraPalette::css(VelmoraPalette::kSurface),
             QString::number(ChatStyle::kSearchFieldRadius), QString::number(ChatStyle::kSearchFieldHeight - 2));
}
inline QString searchClear()
{
    return QStringLiteral("QToolButton { color: %1; border: none; background: transparent; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kSecondaryText));
}
inline QString rowsHost()
{
    return QStringLiteral("QWidget#chatListRowsHost { background: transparent; }");
}
inline QString emptyList()
{
    return QStringLiteral("color: %1; padding: 24px 12px;").arg(VelmoraPalette::css(VelmoraPalette::kSecondaryText));
}
// A filter chip above the rows: the selected one gold on a faint gold ground.
inline QString filterChip(bool selected)
{
    return selected ? QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %1;"
                                     " border-radius: 12px; font-weight: 700; font-size: 11px; }")
                          .arg(VelmoraPalette::css(VelmoraPalette::kAccent), KitStyle::cssRgbaByte(VelmoraPalette::kAccent, 28))
                    : QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid %2;"
                                     " border-radius: 12px; font-weight: 600; font-size: 11px; }")
                          .arg(VelmoraPalette::css(VelmoraPalette::kSecondaryText), VelmoraPalette::css(VelmoraPalette::kOutline));
}

// A row of the list, named `objectName`: raised, lighter when selected, gold-edged when selected or
// unread.
inline QString tile(const QString &objectName, bool selected, bool highlighted)
{
    return QStringLiteral("QFrame#%1 { background: %2; border: %3; border-radius: 16px; }")
        .arg(objectName, VelmoraPalette::css(selected ? VelmoraPalette::kRaisedSelected : VelmoraPalette::kRaised),
             highlighted ? QStringLiteral("1px solid ") + KitStyle::cssRgbaByte(VelmoraPalette::kAccent, 158)
                         : QStringLiteral("1px solid %1").arg(VelmoraPalette::css(VelmoraPalette::kOutline)));
}
// The gold dot of a row with unread messages.
inline QString unreadDot()
{
    return QStringLiteral("background: %1; border-radius: 4px;").arg(VelmoraPalette::css(VelmoraPalette::kAccent));
}

// A name in a list of calls or contacts.
inline QString entryName()
{
    return QStringLiteral("color: %1; font-weight: 600;").arg(VelmoraPalette::css(VelmoraPalette::kOnSurface));
}

// The pulse dock under the list, its bolt mark, lines and unread count.
inline QString pulseDock()
{
    return QStringLiteral("QWidget#pulse-dock { background: %1; border: 1px solid %2; border-radius: 16px; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kRaised), VelmoraPalette::cssRgba(VelmoraPalette::kAccent, 0.45));
}
inline QString pulseBolt()
{
    return QStringLiteral("background: %1; border-radius: 18px;").arg(VelmoraPalette::cssRgba(VelmoraPalette::kAccent, 0.18));
}
inline QString pulseLine(QRgb colour)
{
    return QStringLiteral("color: %1; border: none;").arg(VelmoraPalette::css(colour));
}
inline QString pulseCount(bool unread)
{
    return QStringLiteral("background: %1; color: %2; border-radius: 8px; font-size: 8pt; font-weight: 900;")
        .arg(VelmoraPalette::css(unread ? VelmoraPalette::kAccent : VelmoraPalette::kMutedText),
             VelmoraPalette::css(VelmoraPalette::kOnAccent));
}
// A card of the pulse requests, named by its pulse.
inline QString pulseCard(const QString &pulseId)
{
    return QStringLiteral("QWidget#pulseCard_%1 { background: %2; border-radius: 14px; }")
        .arg(pulseId, VelmoraPalette::css(VelmoraPalette::kRaised));
}

// The list's dialogs: a quoted message in a box, the maintenance countdown.
inline QString quotedMessage()
{
    return QStringLiteral("QLabel { background: %1; border: 1px solid %2; border-radius: 12px;"
                          " padding: 10px; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kBackground), VelmoraPalette::css(VelmoraPalette::kOutline));
}
inline QString countdown()
{
    return QStringLiteral("font-size: 22pt; font-weight: 900; color: %1;").arg(VelmoraPalette::css(VelmoraPalette::kAccent));
}

}  // namespace ChatListStyle
}  // namespace quelto
