#include "screens/group_call/avatar_view.h"

#include "theme/call_style.h"
#include "theme/velmora_palette.h"

#include <QIcon>
#include <QPixmap>

namespace quelto {

AvatarView::AvatarView(const QString &user, const std::optional<QImage> &picture, int side, QWidget *parent)
    : QToolButton(parent), m_user(user)
{
    setFixedSize(side, side);
    if (picture)
        setIcon(QIcon(QPixmap::fromImage(picture->scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation))));
    else
        setText(user.isEmpty() ? QStringLiteral("?") : user.left(1).toUpper());
    setStyleSheet(QStringLiteral("QToolButton { background: %1; color: %2; border-radius: %3px; font-weight: 700; }")
                      .arg(VelmoraPalette::css(VelmoraPalette::kContainer), QColor(CallStyle::kGold).name())
                      .arg(side / 2));
}

}  // namespace quelto
