/*
 * Builds the plate that names one member and reports a left click on it with that member's name.
 * The constructor lays out an avatar label beside two text labels; show() fills them, remembers
 * the name for tapped() and resizes the plate. The avatar is painted once per show() into a
 * pixmap, so a new picture needs another call.
 */
#include "screens/group_call/featured_user_chip.h"

#include "theme/call_style.h"
#include "theme/group_call_style.h"
#include "theme/shade_style.h"
#include "theme/velmora_palette.h"
#include "widgets/video_renderer_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quelto {

namespace {

// Clips everything to a circle on a clear pixmap, so the corners outside it stay see-through.
QPixmap roundPicture(const std::optional<QImage> &avatar, const QString &initial, int radius)
{
    const int side = radius * 2;
    QPixmap picture(side, side);
    // A new QPixmap has undefined contents, so it is filled before painting.
    picture.fill(ShadeStyle::colour(ShadeStyle::kClear));
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, side, side));
    painter.setClipPath(circle);
    painter.fillRect(picture.rect(), QColor(VelmoraPalette::kContainer));
    // A picture that is present but null falls back to the initial too.
    if (avatar && !avatar->isNull()) {
        painter.drawImage(QRectF(picture.rect()), *avatar, coverSourceRect(avatar->size(), QSizeF(side, side)));
    } else {
        QFont font;
        // The letter is as tall as the radius, but at least 8 px: radius 21 gives 21, radius 5
        // gives 8.
        font.setPixelSize(std::max(8, radius));
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(QColor(CallStyle::kGold));
        painter.drawText(picture.rect(), Qt::AlignCenter, initial);
    }
    return picture;
}

}  // namespace

QString FeaturedUserChip::roleLine(const GroupCallMember &member)
{
    // Host is tested first, so it wins if a member is a moderator as well.
    if (member.isHost())
        return QStringLiteral("Ведущий");
    return member.isModerator() ? QStringLiteral("Модератор") : QStringLiteral("Участник");
}

FeaturedUserChip::FeaturedUserChip(int avatarRadius, QWidget *parent) : QWidget(parent), m_radius(avatarRadius)
{
    setObjectName(QStringLiteral("featuredChip"));
    // Without this attribute a QWidget subclass does not paint the background from its style
    // sheet.
    setAttribute(Qt::WA_StyledBackground);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(GroupCallStyle::featuredChipSheet(avatarRadius + GroupCallStyle::kFeaturedChipInset));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(GroupCallStyle::kFeaturedChipPadding);
    row->setSpacing(GroupCallStyle::kFeaturedChipSpacing);
    m_avatar = new QLabel(this);
    m_avatar->setTextFormat(Qt::PlainText);
    m_avatar->setFixedSize(avatarRadius * 2, avatarRadius * 2);
    row->addWidget(m_avatar);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    m_name = new QLabel(this);
    // Keeps a name that contains markup from being rendered as rich text.
    m_name->setTextFormat(Qt::PlainText);
    m_name->setObjectName(QStringLiteral("featuredChipName"));
    m_name->setStyleSheet(GroupCallStyle::featuredNameSheet());
    texts->addWidget(m_name);
    m_role = new QLabel(this);
    m_role->setTextFormat(Qt::PlainText);
    m_role->setObjectName(QStringLiteral("featuredChipRole"));
    m_role->setStyleSheet(GroupCallStyle::featuredRoleSheet());
    texts->addWidget(m_role);
    row->addLayout(texts);
}

QString FeaturedUserChip::firstLetter(const QString &user)
{
    return user.isEmpty() ? QStringLiteral("?") : user.left(1).toUpper();
}

void FeaturedUserChip::show(const QString &user, const QString &role, const std::optional<QImage> &avatar, const QString &initial)
{
    m_user = user;
    m_name->setText(user);
    m_role->setText(role);
    m_avatar->setPixmap(roundPicture(avatar, initial, m_radius));
    // Runs after the texts are set, because the plate's size follows their width.
    adjustSize();
    QWidget::show();
}

QString FeaturedUserChip::role() const
{
    return m_role->text();
}

void FeaturedUserChip::mouseReleaseEvent(QMouseEvent *event)
{
    // The base handler still runs after the signal, so a receiver must not delete the chip
    // directly; CallStage uses deleteLater().
    if (event->button() == Qt::LeftButton)
        Q_EMIT tapped(m_user);
    QWidget::mouseReleaseEvent(event);
}

}  // namespace quelto
