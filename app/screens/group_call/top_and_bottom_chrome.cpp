/*
 * Builds the bar and the row of buttons at the two ends of a call page and turns their clicks into
 * signals. Both widgets are children of the page and neither is put into a layout here, so place()
 * has to be called with the page's size to position them. setInputs() sets the texts, the enabled
 * state and the visibility of both from the call's state.
 */
#include "screens/group_call/top_and_bottom_chrome.h"

#include "screens/group_call/circle_button.h"
#include "screens/group_call/invite_overlay.h"
#include "theme/group_call_style.h"
#include "theme/icon_font.h"
#include "theme/velmora_palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include "widgets/plain_text.h"

namespace quelto {

TopAndBottomChrome::TopAndBottomChrome(QWidget *page) : QWidget(page)
{
    setObjectName(QStringLiteral("callChrome"));
    auto *bar = new QHBoxLayout(this);
    bar->setContentsMargins(GroupCallStyle::kTitleBarPadding);
    m_leave = new CircleButton(QStringLiteral("keyboard_arrow_down"), QStringLiteral("Выйти"), this);
    m_leave->setObjectName(QStringLiteral("callLeave"));
    bar->addWidget(m_leave);
    auto *titles = new QVBoxLayout;
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(QStringLiteral("callTitle"));
    m_title->setStyleSheet(GroupCallStyle::titleSheet());
    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setObjectName(QStringLiteral("callStatusLine"));
    m_status->setStyleSheet(GroupCallStyle::statusLineSheet());
    titles->addWidget(m_title);
    titles->addWidget(m_status);
    // The stretch gives the titles the spare width, which pushes the three buttons after them to
    // the right end.
    bar->addLayout(titles, 1);
    m_participants = new CircleButton(QStringLiteral("groups"), QStringLiteral("Участники"), this);
    m_layout = new CircleButton(QStringLiteral("grid_view"), QStringLiteral("Раскладка"), this);
    m_more = new CircleButton(QStringLiteral("more_vert"), QStringLiteral("Ещё"), this);
    bar->addWidget(m_participants);
    bar->addWidget(m_layout);
    bar->addWidget(m_more);

    // Parented to the page, this row isn't hidden along with the bar and isn't deleted with it;
    // setInputs() sets its visibility separately.
    m_incomingRow = new QWidget(page);
    m_incomingRow->setObjectName(QStringLiteral("callIncomingRow"));
    auto *incoming = new QHBoxLayout(m_incomingRow);
    incoming->setContentsMargins(GroupCallStyle::kIncomingRowPadding);
    auto *decline = new QPushButton(materialIcon(QStringLiteral("close"), GroupCallStyle::kInviteIconSize, QColor(GroupCallStyle::kIcon)),
                                    QStringLiteral("Отклонить"), m_incomingRow);
    auto *join = new QPushButton(materialIcon(QStringLiteral("call"), GroupCallStyle::kInviteIconSize, QColor(VelmoraPalette::kOnAccent)),
                                 QStringLiteral("Присоединиться"), m_incomingRow);
    decline->setStyleSheet(GroupCallStyle::declineButtonSheet());
    join->setStyleSheet(GroupCallStyle::joinButtonSheet());
    incoming->addWidget(decline, 1);
    incoming->addWidget(join, 1);

    connect(m_leave, &QToolButton::clicked, this, &TopAndBottomChrome::leaveRequested);
    connect(m_participants, &QToolButton::clicked, this, &TopAndBottomChrome::participantsRequested);
    connect(m_layout, &QToolButton::clicked, this, &TopAndBottomChrome::layoutRequested);
    connect(m_more, &QToolButton::clicked, this, &TopAndBottomChrome::moreRequested);
    connect(decline, &QPushButton::clicked, this, &TopAndBottomChrome::declineRequested);
    connect(join, &QPushButton::clicked, this, &TopAndBottomChrome::joinRequested);
}

// The bar is hidden in one case: `active` true and `controlsVisible` false. While the call is not
// active it stays up whatever `controlsVisible` says, with the leave button usable and the three
// others disabled. `invited` affects the bottom row alone.
void TopAndBottomChrome::setInputs(const QString &title, const QString &status, bool active, bool controlsVisible, bool invited)
{
    m_title->setText(title);
    m_status->setText(status);
    // The button emits leaveRequested() in both cases; the tip alone tells them apart.
    m_leave->setToolTip(plainToolTip(active ? QStringLiteral("Завершить звонок") : QStringLiteral("Выйти")));
    for (CircleButton *button : {m_participants, m_layout, m_more})
        button->setEnabled(active);
    setVisible(!active || controlsVisible);
    m_incomingRow->setVisible(invited);
}

// The bar takes 60 px at the top and the row 70 px at the bottom: a page of 400 by 800 puts the
// row at y = 730.
void TopAndBottomChrome::place(QSize size)
{
    setGeometry(0, 0, size.width(), 60);
    m_incomingRow->setGeometry(0, size.height() - 70, size.width(), 70);
}

}  // namespace quelto
