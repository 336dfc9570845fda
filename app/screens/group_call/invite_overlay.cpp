#include "screens/group_call/invite_overlay.h"

#include "theme/call_style.h"
#include "theme/icon_font.h"
#include "theme/velmora_palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quelto {

QString InviteOverlay::declineStyle()
{
    return QStringLiteral("QPushButton { background: rgba(255,255,255,0.14); color: white; border-radius: 18px; padding: 10px; }");
}

QString InviteOverlay::joinStyle()
{
    return QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 18px; padding: 10px; font-weight: 600; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kAccent), VelmoraPalette::css(VelmoraPalette::kOnAccent));
}

InviteOverlay::InviteOverlay(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("callInviteOverlay"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#callInviteOverlay { background: rgba(0,0,0,0.35); }"));
    auto *column = new QVBoxLayout(this);
    auto *card = new QWidget(this);
    card->setObjectName(QStringLiteral("callInviteCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#callInviteCard { background: %1; border: 1px solid rgba(255,255,255,0.14);"
                                       " border-radius: 18px; } QLabel { color: white; background: transparent; }")
                            .arg(VelmoraPalette::css(VelmoraPalette::kSurface)));
    card->setFixedWidth(340);
    auto *cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(20, 20, 20, 20);
    auto *groupsIcon = new QLabel(card);
    groupsIcon->setPixmap(IconFont::instance().pixmap(QStringLiteral("groups"), 56, QColor(CallStyle::kGold)));
    groupsIcon->setAlignment(Qt::AlignCenter);
    cardColumn->addWidget(groupsIcon);
    m_name = new QLabel(card);
    m_name->setObjectName(QStringLiteral("inviteName"));
    m_name->setAlignment(Qt::AlignCenter);
    m_name->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 700;"));
    cardColumn->addWidget(m_name);
    auto *text = new QLabel(QStringLiteral("Вас приглашают в групповой звонок."), card);
    text->setAlignment(Qt::AlignCenter);
    cardColumn->addWidget(text);
    auto *buttons = new QHBoxLayout;
    auto *decline = new QPushButton(QStringLiteral("Отклонить"), card);
    auto *join = new QPushButton(QStringLiteral("Присоединиться"), card);
    decline->setObjectName(QStringLiteral("inviteDecline"));
    join->setObjectName(QStringLiteral("inviteJoin"));
    decline->setStyleSheet(declineStyle());
    join->setStyleSheet(joinStyle());
    buttons->addWidget(decline, 1);
    buttons->addWidget(join, 1);
    cardColumn->addLayout(buttons);
    column->addWidget(card, 0, Qt::AlignCenter);
    connect(decline, &QPushButton::clicked, this, &InviteOverlay::declineRequested);
    connect(join, &QPushButton::clicked, this, &InviteOverlay::joinRequested);
}

void InviteOverlay::setCallName(const QString &name)
{
    m_name->setText(name);
}

}  // namespace quelto
