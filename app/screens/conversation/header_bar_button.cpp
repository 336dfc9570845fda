/*
 * Builds the icon button shared by a conversation's header and bars, with its look and size taken
 * from ConversationStyle; the parent owns the result.
 */
#include "screens/conversation/header_bar_button.h"

#include <QToolButton>

#include "theme/conversation_style.h"
#include "theme/velmora_palette.h"
#include "widgets/plain_text.h"

namespace quelto {

QToolButton *headerBarButton(QWidget *parent, const QIcon &icon, const QString &tip, const QString &name)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(icon);
    button->setIconSize(QSize(ConversationStyle::kHeaderIconSize, ConversationStyle::kHeaderIconSize));
    button->setToolTip(plainToolTip(tip));
    // Takes the tip as it is, while the tooltip above goes through plainToolTip.
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(ConversationStyle::kHeaderButtonSize, ConversationStyle::kHeaderButtonSize);
    // Gets the same size constant as setFixedSize, so the two must change together.
    button->setStyleSheet(ConversationStyle::hoverButtonSheet(ConversationStyle::kHeaderButtonSize, false));
    return button;
}

}  // namespace quelto
