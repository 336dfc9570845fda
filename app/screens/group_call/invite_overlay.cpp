/*
 * Builds a centred card on a backdrop that fills the widget, and passes the clicks of its two
 * buttons on as signals. The widget takes no decision and does not hide itself: whoever connects
 * to the signals acts on them. The name label stays empty until setCallName() is called.
 */
#include "screens/group_call/invite_overlay.h"

#include "theme/call_style.h"
#include "theme/group_call_style.h"
#include "theme/icon_font.h"
#include "theme/velmora_palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quelto {

InviteOverlay::InviteOverlay(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("callInviteOverlay"));
    // A QWidget subclass doesn't paint its style sheet's background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    // The sheet is built from the object name, so the name has to be set before this.
    setStyleSheet(GroupCallStyle::inviteBackdropSheet(objectName()));
    auto *column = new QVBoxLayout(this);
    auto *card = new QWidget(this);
    card->setObjectName(QStringLiteral("callInviteCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(GroupCallStyle::inviteCardSheet(card->objectName()));
    card->setFixedWidth(GroupCallStyle::kInviteCardWidth);
    auto *cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(GroupCallStyle::kInviteCardPadding);
    auto *groupsIcon = new QLabel(card);
    groupsIcon->setTextFormat(Qt::PlainText);
    groupsIcon->setPixmap(
        IconFont::instance().pixmap(QStringLiteral("groups"), GroupCallStyle::kInviteGlyphSize, QColor(CallStyle::kGold)));
    groupsIcon->setAlignment(Qt::AlignCenter);
    cardColumn->addWidget(groupsIcon);
    m_name = new QLabel(card);
    // The call's name is shown literally, even if it looks like markup.
    m_name->setTextFormat(Qt::PlainText);
    m_name->setObjectName(QStringLiteral("inviteName"));
    m_name->setAlignment(Qt::AlignCenter);
    m_name->setStyleSheet(GroupCallStyle::inviteNameSheet());
    cardColumn->addWidget(m_name);
    auto *text = new QLabel(QStringLiteral("Вас приглашают в групповой звонок."), card);
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    cardColumn->addWidget(text);
    auto *buttons = new QHBoxLayout;
    auto *decline = new QPushButton(QStringLiteral("Отклонить"), card);
    auto *join = new QPushButton(QStringLiteral("Присоединиться"), card);
    decline->setObjectName(QStringLiteral("inviteDecline"));
    join->setObjectName(QStringLiteral("inviteJoin"));
    decline->setStyleSheet(GroupCallStyle::declineButtonSheet());
    join->setStyleSheet(GroupCallStyle::joinButtonSheet());
    // Equal stretch factors share the row's spare width evenly between the buttons.
    buttons->addWidget(decline, 1);
    buttons->addWidget(join, 1);
    cardColumn->addLayout(buttons);
    // With an alignment the layout leaves the card at its own size and centres it instead of
    // stretching it over the overlay.
    column->addWidget(card, 0, Qt::AlignCenter);
    connect(decline, &QPushButton::clicked, this, &InviteOverlay::declineRequested);
    connect(join, &QPushButton::clicked, this, &InviteOverlay::joinRequested);
}

void InviteOverlay::setCallName(const QString &name)
{
    m_name->setText(name);
}

}  // namespace quelto
