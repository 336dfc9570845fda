/*
 * Makes an icon-only button with a fixed size, leaving the click for the caller to connect. The
 * tip doubles as the accessible name, as there is no text to read out.
 */
#include "screens/chat/media_view_button.h"

#include "theme/chat_sheet_style.h"

#include <QToolButton>
#include "widgets/plain_text.h"

namespace quelto {

QToolButton *mediaViewButton(QWidget *parent, ChatIcon icon, const QString &tip, const QString &name,
                             const QColor &iconColor, const QColor &fill, const QColor &hover)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(plainToolTip(tip));
    button->setAccessibleName(tip);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(ChatSheetStyle::kMediaButtonSize, ChatSheetStyle::kMediaButtonSize);
    button->setIconSize(QSize(ChatSheetStyle::kMediaIconSize, ChatSheetStyle::kMediaIconSize));
    button->setIcon(chatIcon(icon, iconColor, ChatSheetStyle::kMediaIconSize));
    // HexArgb keeps the alpha that a plain colour name would drop. Without a valid `hover` the
    // ground colour is used again under the pointer.
    const QString background = fill.isValid() ? fill.name(QColor::HexArgb) : QStringLiteral("transparent");
    const QString over = hover.isValid() ? hover.name(QColor::HexArgb) : background;
    button->setStyleSheet(ChatSheetStyle::mediaButtonSheet(background, over));
    return button;
}

}  // namespace quelto
