/*
 * Makes a fixed square button that shows a member's scaled picture, or the first letter of the
 * name when there is no picture.
 */
#include "screens/group_call/avatar_view.h"

#include "theme/call_style.h"
#include "theme/group_call_style.h"
#include "theme/velmora_palette.h"

#include <QIcon>
#include <QPixmap>

namespace quelto {

AvatarView::AvatarView(const QString &user, const std::optional<QImage> &picture, int side, QWidget *parent)
    : QToolButton(parent), m_user(user)
{
    setFixedSize(side, side);
    // Expanding fits the shorter side: a 200×100 picture for side 40 becomes 80×40.
    if (picture)
        setIcon(QIcon(QPixmap::fromImage(picture->scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation))));
    else
        setText(user.isEmpty() ? QStringLiteral("?") : user.left(1).toUpper());
    setStyleSheet(GroupCallStyle::avatarSheet(side));
}

}  // namespace quelto
