#include "screens/group_call/host_grace_stage.h"

#include "base/clock.h"
#include "screens/group_call/group_call_rules.h"
#include "theme/call_style.h"
#include "theme/icon_font.h"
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

constexpr int kChipLeft = 14;
constexpr int kChipTop = 58;
constexpr int kChipAvatar = 32;

QPixmap chipPicture(const std::optional<QImage> &avatar, const QString &initial)
{
    QPixmap picture(kChipAvatar, kChipAvatar);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, kChipAvatar, kChipAvatar));
    painter.setClipPath(circle);
    painter.fillRect(picture.rect(), QColor(VelmoraPalette::kContainer));
    if (avatar && !avatar->isNull()) {
        painter.drawImage(QRectF(picture.rect()), *avatar, coverSourceRect(avatar->size(), QSizeF(kChipAvatar, kChipAvatar)));
    } else {
        QFont font;
        font.setPixelSize(15);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(QColor(CallStyle::kGold));
        painter.drawText(picture.rect(), Qt::AlignCenter, initial);
    }
    return picture;
}

QLabel *centred(const QString &text, QWidget *parent, const QString &style)
{
    auto *label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    return label;
}

}  // namespace

HostGraceStage::HostGraceStage(const Clock &clock, QWidget *parent) : QWidget(parent), m_clock(clock)
{
    setObjectName(QStringLiteral("hostGraceStage"));

    m_column = new QWidget(this);
    auto *column = new QVBoxLayout(m_column);
    column->setSpacing(12);
    m_name = centred({}, m_column, QStringLiteral("color: white; font-size: 28px; font-weight: 700; background: transparent;"));
    m_name->setObjectName(QStringLiteral("hostGraceName"));
    column->addWidget(m_name);
    column->addWidget(centred(QStringLiteral("Ведущий временно отсутствует"), m_column,
                              QStringLiteral("color: rgba(255,255,255,0.85); font-size: 16px; background: transparent;")));
    m_countdown = centred({}, m_column,
                          QStringLiteral("color: %1; font-size: 34px; font-weight: 700; background: rgba(0,0,0,0.55);"
                                         " border: 2px solid %1; border-radius: 18px; padding: 6px 22px;")
                              .arg(QColor(CallStyle::kGold).name()));
    m_countdown->setObjectName(QStringLiteral("hostGraceCountdown"));
    column->addWidget(m_countdown, 0, Qt::AlignHCenter);
    QLabel *explanation = centred(QStringLiteral("Если автор не вернётся и модератор не подтвердит продолжение, эфир завершится"),
                                  m_column, QStringLiteral("color: rgba(255,255,255,0.7); background: transparent;"));
    explanation->setObjectName(QStringLiteral("hostGraceExplanation"));
    column->addWidget(explanation);
    m_return = new QPushButton(materialIcon(QStringLiteral("play_arrow"), 20, QColor(VelmoraPalette::kOnAccent)),
                               QStringLiteral("Вернуться в эфир"), m_column);
    m_return->setObjectName(QStringLiteral("hostGraceReturn"));
    m_return->setCursor(Qt::PointingHandCursor);
    m_return->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 18px;"
                                           " padding: 10px 22px; font-weight: 600; }")
                                .arg(VelmoraPalette::css(VelmoraPalette::kAccent), VelmoraPalette::css(VelmoraPalette::kOnAccent)));
    column->addWidget(m_return, 0, Qt::AlignHCenter);
    connect(m_return, &QPushButton::clicked, this, &HostGraceStage::returnRequested);

    m_chip = new QWidget(this);
    m_chip->setObjectName(QStringLiteral("hostGraceChip"));
    m_chip->setAttribute(Qt::WA_StyledBackground);
    m_chip->setCursor(Qt::PointingHandCursor);
    m_chip->setStyleSheet(QStringLiteral("#hostGraceChip { background: rgba(12,18,28,0.82); border: 1px solid rgba(255,255,255,0.14);"
                                         " border-radius: 22px; } QLabel { background: transparent; }"));
    auto *chip = new QHBoxLayout(m_chip);
    chip->setContentsMargins(6, 6, 14, 6);
    chip->setSpacing(8);
    m_chipAvatar = new QLabel(m_chip);
    m_chipAvatar->setFixedSize(kChipAvatar, kChipAvatar);
    chip->addWidget(m_chipAvatar);
    auto *chipText = new QVBoxLayout;
    chipText->setSpacing(0);
    m_chipName = new QLabel(m_chip);
    m_chipName->setObjectName(QStringLiteral("hostGraceChipName"));
    m_chipName->setStyleSheet(QStringLiteral("color: white; font-weight: 700;"));
    chipText->addWidget(m_chipName);
    auto *chipRole = new QLabel(QStringLiteral("Ведущий"), m_chip);
    chipRole->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(QColor(CallStyle::kGold).name()));
    chipText->addWidget(chipRole);
    chip->addLayout(chipText);
    m_chip->installEventFilter(this);

    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, &HostGraceStage::_refresh);
    m_timer.start();
    _refresh();
}

void HostGraceStage::setInputs(Inputs inputs)
{
    // A new picture replaces the old one only once it has arrived.
    if (!inputs.avatar && m_in.avatar && inputs.hostName == m_in.hostName)
        inputs.avatar = m_in.avatar;
    m_in = std::move(inputs);
    m_name->setText(m_in.hostName);
    m_chipName->setText(m_in.hostName);
    m_chipAvatar->setPixmap(chipPicture(m_in.avatar, initial()));
    m_return->setVisible(m_in.mayReturn);
    _refresh();
    _place();
    update();
}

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
    const int width = std::min(520, std::max(1, this->width() - 48));
    m_column->setFixedWidth(width);
    m_column->adjustSize();
    m_column->move((this->width() - width) / 2, (height() - m_column->height()) / 2);
    m_chip->adjustSize();
    m_chip->move(kChipLeft, kChipTop);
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
        font.setPixelSize(std::max(40, int(std::min(box.width(), box.height()) * 0.6)));
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(QColor(255, 255, 255, 18));
        painter.drawText(box, Qt::AlignCenter, initial());
    }
    QLinearGradient shade(box.topLeft(), box.bottomLeft());
    shade.setColorAt(0, QColor(0, 0, 0, int(0.40 * 255)));
    shade.setColorAt(0.5, QColor(0, 0, 0, int(0.60 * 255)));
    shade.setColorAt(1, QColor(0, 0, 0, int(0.87 * 255)));
    painter.fillRect(box, shade);
}

bool HostGraceStage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_chip && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        Q_EMIT cardRequested(m_in.hostName);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace quelto
