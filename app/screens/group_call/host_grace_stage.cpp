/*
 * Draws a waiting screen for a group call: a picture or a large initial under a gradient, with a
 * centred column of labels and a button above it. setInputs() stores the new state in m_in, from
 * which the labels, the chip and paintEvent() are fed. The countdown is worked out from the end
 * time in m_in and the clock, on new inputs and on timer ticks. _place() positions the children by
 * hand, since the stage itself has no layout.
 */
#include "screens/group_call/host_grace_stage.h"

#include "base/clock.h"
#include "screens/group_call/featured_user_chip.h"
#include "screens/group_call/group_call_rules.h"
#include "theme/call_style.h"
#include "theme/group_call_style.h"
#include "theme/icon_font.h"
#include "theme/shade_style.h"
#include "theme/velmora_palette.h"
#include "ui/avatar_image.h"
#include "widgets/video_renderer_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace quelto {

namespace {


// Plain text keeps a host name that contains markup from being rendered as rich text.
QLabel *centred(const QString &text, QWidget *parent, const QString &style)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    return label;
}

}  // namespace

// The clock is held by reference, so it has to outlive the stage.
HostGraceStage::HostGraceStage(const Clock &clock, QWidget *parent) : QWidget(parent), m_clock(clock)
{
    setObjectName(QStringLiteral("hostGraceStage"));

    m_column = new QWidget(this);
    auto *column = new QVBoxLayout(m_column);
    column->setSpacing(GroupCallStyle::kGraceSpacing);
    m_name = centred({}, m_column, GroupCallStyle::graceNameSheet());
    m_name->setObjectName(QStringLiteral("hostGraceName"));
    column->addWidget(m_name);
    column->addWidget(centred(QStringLiteral("Ведущий временно отсутствует"), m_column,
                              GroupCallStyle::graceNoticeSheet()));
    m_countdown = centred({}, m_column,
                          GroupCallStyle::graceCountdownSheet());
    m_countdown->setObjectName(QStringLiteral("hostGraceCountdown"));
    column->addWidget(m_countdown, 0, Qt::AlignHCenter);
    QLabel *explanation = centred(QStringLiteral("Если автор не вернётся и модератор не подтвердит продолжение, эфир завершится"),
                                  m_column, GroupCallStyle::graceExplanationSheet());
    explanation->setObjectName(QStringLiteral("hostGraceExplanation"));
    column->addWidget(explanation);
    m_return = new QPushButton(materialIcon(QStringLiteral("play_arrow"), 20, QColor(VelmoraPalette::kOnAccent)),
                               QStringLiteral("Вернуться в эфир"), m_column);
    m_return->setObjectName(QStringLiteral("hostGraceReturn"));
    m_return->setCursor(Qt::PointingHandCursor);
    m_return->setStyleSheet(GroupCallStyle::graceReturnSheet());
    column->addWidget(m_return, 0, Qt::AlignHCenter);
    connect(m_return, &QPushButton::clicked, this, &HostGraceStage::returnRequested);

    m_chip = new FeaturedUserChip(GroupCallStyle::kGraceChipAvatarRadius, this);
    connect(m_chip, &FeaturedUserChip::tapped, this, &HostGraceStage::cardRequested);

    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, &HostGraceStage::_refresh);
    m_timer.start();
    // The first timeout comes a full interval after start(), so the label is filled at once here.
    _refresh();
}

// The former picture is carried over only for an unchanged host name; another host without a
// picture gets the initial. That check has to run before m_in is overwritten. Texts and the
// button's visibility are set ahead of _place(), whose adjustSize() depends on them.
void HostGraceStage::setInputs(Inputs inputs)
{
    // A new picture replaces the old one only once it has arrived.
    if (!inputs.avatar && m_in.avatar && inputs.hostName == m_in.hostName)
        inputs.avatar = m_in.avatar;
    m_in = std::move(inputs);
    m_name->setText(m_in.hostName);
    m_chip->show(m_in.hostName, QStringLiteral("Ведущий"), m_in.avatar, initial());
    m_return->setVisible(m_in.mayReturn);
    _refresh();
    _place();
    update();
}

// Computed from the end time and not counted down, so a late or skipped tick can't make it drift.
QString HostGraceStage::countdown() const
{
    return hostGraceCountdown(m_in.graceEndMs, m_clock.nowMillis());
}

QString HostGraceStage::initial() const
{
    return avatarInitial(m_in.hostName);
}

void HostGraceStage::_refresh()
{
    m_countdown->setText(countdown());
}

void HostGraceStage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _place();
}

void HostGraceStage::_place()
{
    // A stage 400 px wide gives a column of 352 at x = 24, one 800 wide gives 520 at x = 140. The
    // lower bound of 1 keeps the width positive on a stage of 48 px or less.
    const int width = std::min(520, std::max(1, this->width() - 48));
    m_column->setFixedWidth(width);
    // The width is fixed first so that the wrapped labels settle their height, which the vertical
    // centring below needs.
    m_column->adjustSize();
    m_column->move((this->width() - width) / 2, (height() - m_column->height()) / 2);
    m_chip->move(GroupCallStyle::kGraceChipLeft, GroupCallStyle::kGraceChipTop);
}

void HostGraceStage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = rect();
    if (m_in.avatar && !m_in.avatar->isNull()) {
        painter.drawImage(box, *m_in.avatar, coverSourceRect(m_in.avatar->size(), box.size()));
    } else {
        painter.fillRect(box, QColor(CallStyle::kNearBlack));
        QFont font = this->font();
        // 60% of the shorter side, at least 40 px: a 400 by 300 box gives 180, a 50 by 50 box 40
        // instead of 30.
        font.setPixelSize(std::max(40, int(std::min(box.width(), box.height()) * 0.6)));
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(ShadeStyle::colour(GroupCallStyle::kGraceInitial));
        painter.drawText(box, Qt::AlignCenter, initial());
    }
    QLinearGradient shade(box.topLeft(), box.bottomLeft());
    shade.setColorAt(0, ShadeStyle::colour(GroupCallStyle::kGraceShadeTop));
    shade.setColorAt(0.5, ShadeStyle::colour(GroupCallStyle::kGraceShadeMiddle));
    shade.setColorAt(1, ShadeStyle::colour(GroupCallStyle::kGraceShadeBottom));
    painter.fillRect(box, shade);
}

}  // namespace quelto
