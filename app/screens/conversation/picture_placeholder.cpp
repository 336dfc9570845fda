#include "screens/conversation/picture_placeholder.h"

#include <QFontMetrics>
#include <QPainter>

#include "screens/conversation/chat_icons.h"
#include "theme/bubble_style.h"
#include "theme/chat_style.h"
#include "theme/velmora_palette.h"

namespace quelto {

void paintPicturePlaceholder(QPainter &p, const QRectF &box, qreal radius, const QString &reason)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(VelmoraPalette::kShadowWash));
    p.drawRoundedRect(box, radius, radius);
    const QColor muted = QColor::fromRgba(VelmoraPalette::kSecondaryText);
    const qreal iconSide = 36;
    // Zero without a reason, which centres the icon alone: a box centred at y = 100 then puts its
    // top at 100 - 18 = 82.
    const qreal lineHeight = reason.isEmpty() ? 0 : BubbleStyle::kSmallPixels + 8;
    const qreal top = box.center().y() - (iconSide + lineHeight) / 2;
    paintChatIcon(p, ChatIcon::brokenImage, QRectF(box.center().x() - iconSide / 2, top, iconSide, iconSide), muted);
    if (!reason.isEmpty()) {
        const QFont font = ChatStyle::emojiFont(QFont(), BubbleStyle::kSmallPixels);
        p.setFont(font);
        p.setPen(muted);
        // The 4 pixel gap and the reduced height add up to lineHeight, matching the block centred
        // above.
        const QRectF line(box.left() + 8, top + iconSide + 4, box.width() - 16, lineHeight - 4);
        p.drawText(line, Qt::AlignHCenter | Qt::AlignVCenter,
                   QFontMetrics(font).elidedText(reason, Qt::ElideRight, int(line.width())));
    }
    p.restore();
}

}  // namespace quelto
