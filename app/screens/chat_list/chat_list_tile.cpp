/*
 * Draws one row of the conversation list and turns mouse input on it into signals. The tile builds
 * its avatar, texts and trailing mark once from the row it is given, with labels that cut their
 * text again whenever their width changes. The avatar paints its own ring, halo and presence dot
 * and lets the mouse through, so the tile alone tracks presses. A press starts a hold timer;
 * either the timer fires and makes a long press, or the release comes first and makes a tap.
 */
#include "screens/chat_list/chat_list_tile.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <utility>

#include "theme/chat_list_style.h"
#include "theme/chat_style.h"
#include "theme/icon_font.h"
#include "theme/kit_style.h"
#include "ui/avatar_widget.h"
#include "widgets/elided_text.h"
#include "widgets/plain_text.h"

namespace quelto {
namespace {


constexpr int kAvatarBox = 58;  // the avatar (radius 23) with its ring and glow
constexpr int kToolTipLength = 600;  // a long message's tooltip shows its start

}  // namespace

ElidedLabel::ElidedLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    // The Ignored policy keeps the text's own width out of the layout, so a long name is cut to
    // the column instead of widening the row.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString &text)
{
    m_full = text;
    // New text can arrive at an unchanged width; without this reset elide() would return early and
    // keep the old text on screen.
    m_elidedWidth = -1;
    setToolTip(plainToolTip(previewPrefix(text, kToolTipLength)));
    elide();
}

// Turns on shrinking for this label, with the font it has now as the largest size, so the final
// font must be set before this call. The floor is capped at that size: a 16 point label given a
// floor of 20 simply stays at 16.
void ElidedLabel::shrinkToFit(int minPointSize)
{
    m_largest = font();
    m_minPointSize = std::min(minPointSize, m_largest.pointSize());
    m_elidedWidth = -1;
    elide();
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // Only marks the cut as stale, and the next elide() measures again. elide() sets the font
    // itself, so calling it from here would re-enter it.
    if (event->type() == QEvent::FontChange)
        m_elidedWidth = -1;
}

void ElidedLabel::elide()
{
    // A change of height alone cuts the text where it was cut.
    const int width = std::max(1, contentsRect().width());
    if (width == m_elidedWidth)
        return;
    if (m_minPointSize > 0) {
        QFont sized = m_largest;
        // Starts from the largest size each time, so the text grows back when the column widens.
        // From 16 points with a floor of 13, it measures at 16, 15 and 14 and takes 13 unmeasured;
        // text still too wide there is cut below.
        for (int size = m_largest.pointSize(); size > m_minPointSize
                                               && QFontMetrics(sized).horizontalAdvance(m_full) > width;) {
            sized.setPointSize(--size);
        }
        if (sized != font())
            setFont(sized);  // resets m_elidedWidth; set it again below
    }
    m_elidedWidth = width;
    // Line breaks would make a second line; the row shows one, measured from the text's start.
    setText(elidedLine(m_full, font(), width));
}

RingedAvatar::RingedAvatar(const ChatListRow &row, const QImage &picture, QWidget *parent)
    : QWidget(parent), m_row(row)
{
    setObjectName(QStringLiteral("chatTileAvatar"));
    setFixedSize(kAvatarBox, kAvatarBox);
    if (row.kind == ChatListRow::Kind::Private) {
        m_avatar = new AvatarWidget(this, 46);
        m_avatar->setName(row.title);
        if (!picture.isNull())
            m_avatar->setImage(picture);
        m_avatar->setObjectName(picture.isNull() ? QStringLiteral("avatar_fallback_") + row.key
                                                 : QStringLiteral("avatar_") + row.key);
        // Centres the 46 pixel avatar in the 58 pixel box: (58 - 46) / 2 leaves 6 pixels on each
        // side for the ring and glow.
        m_avatar->move((kAvatarBox - 46) / 2, (kAvatarBox - 46) / 2);
        m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    } else {
        m_glyph = row.kind == ChatListRow::Kind::Group ? QStringLiteral("groups") : QStringLiteral("bookmark");
    }
    // Presses on the picture go to the tile, which tells them apart by position in longPressAt().
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RingedAvatar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(5, 5, -5, -5);
    if (m_row.kind != ChatListRow::Kind::Private) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(VelmoraPalette::kContainer));
        painter.drawEllipse(box.adjusted(-1, -1, 1, 1));
        const QPointF centre = box.center();
        IconFont::instance().paint(painter, m_glyph, QRectF(centre.x() - 13, centre.y() - 13, 26, 26),
                                   QColor::fromRgba(VelmoraPalette::kAccent));
        return;
    }
    QColor ring = QColor::fromRgba(VelmoraPalette::kOutline);
    qreal penWidth = 1.0;
    bool glow = false;
    // Trust is tested before presence, so a trusted contact who is online keeps the accent ring
    // and shows presence through the dot alone.
    if (m_row.trusted) {
        ring = QColor::fromRgba(VelmoraPalette::kAccent);
        penWidth = 2.0;
        glow = true;
    } else if (m_row.online) {
        ring = QColor::fromRgba(VelmoraPalette::kOnline);
        penWidth = 2.0;
        glow = true;
    }
    if (glow) {
        // The widest and faintest stroke goes first: width 6 at alpha 0.1, then 4 at 0.2, then 2
        // at 0.3, so the glow thickens toward the ring. The widest reaches 3 pixels outside an
        // ellipse inset by 5, which still fits the widget.
        for (int i = 3; i >= 1; --i) {
            QColor halo = ring;
            halo.setAlphaF(0.10 * (4 - i));
            painter.setPen(QPen(halo, 2.0 * i));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(box);
        }
    }
    painter.setPen(QPen(ring, penWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(box);
    if (m_row.online) {
        const QRectF dot(width() - 18, height() - 18, 12, 12);
        painter.setPen(QPen(QColor::fromRgba(VelmoraPalette::kBackground), 2));
        painter.setBrush(QColor::fromRgba(VelmoraPalette::kOnline));
        painter.drawEllipse(dot);
    }
}

ChatListTile::ChatListTile(const ChatListRow &row, const QImage &picture, QWidget *parent)
    : QFrame(parent), m_row(row)
{
    setObjectName(row.kind == ChatListRow::Kind::Saved ? QStringLiteral("savedTile")
                                                       : QStringLiteral("chatTile_") + row.key);
    setProperty("selected", row.selected);
    setCursor(row.openable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    const bool highlighted = row.selected || row.unread >= 1;
    // The style sheet is built from the object name, so the name has to be set before this line.
    setStyleSheet(ChatListStyle::tile(objectName(), row.selected, highlighted));

    auto *line = new QHBoxLayout(this);
    line->setContentsMargins(8, 6, 12, 6);
    line->setSpacing(10);
    m_avatar = new RingedAvatar(row, picture, this);
    line->addWidget(m_avatar);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new ElidedLabel(this);
    m_title->setObjectName(QStringLiteral("chatTileTitle"));
    QFont titleFont = m_title->font();
    titleFont.setPointSize(16);
    titleFont.setWeight(QFont::Bold);
    m_title->setFont(ChatStyle::withEmojiFallback(titleFont));
    m_title->setStyleSheet(KitStyle::bareText(VelmoraPalette::kOnSurface));
    m_subtitle = new ElidedLabel(this);
    m_subtitle->setObjectName(QStringLiteral("chatTileSubtitle"));
    QFont subtitleFont = m_subtitle->font();
    subtitleFont.setPointSize(13);
    m_subtitle->setFont(ChatStyle::withEmojiFallback(subtitleFont));
    m_subtitle->setStyleSheet(KitStyle::bareText(row.typing ? VelmoraPalette::kOnline : VelmoraPalette::kSecondaryText));
    texts->addStretch(1);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    texts->addStretch(1);
    line->addLayout(texts, 1);

    auto *trailing = new QVBoxLayout;
    trailing->setSpacing(4);
    trailing->addStretch(1);
    m_time = new QLabel(row.time, this);
    m_time->setTextFormat(Qt::PlainText);
    m_time->setObjectName(QStringLiteral("chatTileTime"));
    QFont timeFont = m_time->font();
    timeFont.setPointSize(11);
    m_time->setFont(timeFont);
    m_time->setStyleSheet(KitStyle::bareText(VelmoraPalette::kSecondaryText));
    m_time->setAlignment(Qt::AlignRight);
    m_time->setVisible(!row.time.isEmpty());
    trailing->addWidget(m_time, 0, Qt::AlignRight);
    // One trailing mark at most: unread wins over the pin, and the pin over the chevron. A pinned
    // row with unread messages therefore shows no pin, and a row that is neither unread nor
    // openable shows nothing here.
    if (row.unread >= 1) {
        m_unread = new QWidget(this);
        m_unread->setObjectName(QStringLiteral("chatTileUnread"));
        m_unread->setFixedSize(8, 25);
        m_unread->setStyleSheet(ChatListStyle::unreadDot());
        trailing->addWidget(m_unread, 0, Qt::AlignRight);
    } else if (row.openable) {
        m_trailing = new QLabel(this);
        m_trailing->setTextFormat(Qt::PlainText);
        m_trailing->setObjectName(row.pinned ? QStringLiteral("chatTilePin") : QStringLiteral("chatTileChevron"));
        m_trailing->setPixmap(IconFont::instance().pixmap(
            row.pinned ? QStringLiteral("push_pin") : QStringLiteral("chevron_right"), row.pinned ? 16 : ChatStyle::kListIconSize,
            QColor::fromRgba(row.pinned ? VelmoraPalette::kAccent : VelmoraPalette::kSecondaryText), devicePixelRatioF()));
        m_trailing->setStyleSheet(KitStyle::transparentGround());
        trailing->addWidget(m_trailing, 0, Qt::AlignRight);
    }
    trailing->addStretch(1);
    line->addLayout(trailing);
    setMinimumHeight(70);

    m_hold.setSingleShot(true);
    m_hold.setInterval(kHoldMs);
    // m_held is set before the row kind is looked at, so holding a group or saved row emits
    // nothing, and letting go of it afterwards does not count as a tap either.
    connect(&m_hold, &QTimer::timeout, this, [this] {
        m_held = true;
        longPressAt(m_pressPos);
    });
    // The texts go in after the fonts are set, because eliding measures with the current font. The
    // layout's later resize cuts them again to the real width.
    m_title->setFullText(row.title);
    // The saved row's title is a fixed word of the interface, not a name: it shows whole, a little
    // smaller where a language's word is wider than the narrow list pane's text column.
    if (row.kind == ChatListRow::Kind::Saved)
        m_title->shrinkToFit(ChatListStyle::kTileTitleMinPointSize);
    m_subtitle->setFullText(row.subtitle);
}

void ChatListTile::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_held = false;
        m_pressed = true;
        m_pressPos = event->position().toPoint();
        m_hold.start();
    }
    QFrame::mousePressEvent(event);
}

void ChatListTile::mouseReleaseEvent(QMouseEvent *event)
{
    m_hold.stop();
    // m_pressed is cleared only by a left release, so another button cannot end the press.
    // pressEnded() goes out last, after any tapped(), and also when the hold fired or the pointer
    // left the tile.
    const bool ended = event->button() == Qt::LeftButton && std::exchange(m_pressed, false);
    if (event->button() == Qt::LeftButton && !m_held && rect().contains(event->position().toPoint())
        && m_row.openable)
        Q_EMIT tapped();
    m_held = false;
    QFrame::mouseReleaseEvent(event);
    if (ended)
        Q_EMIT pressEnded();
}

void ChatListTile::contextMenuEvent(QContextMenuEvent *event)
{
    // A context menu request on a private row acts as a long press at that point, without waiting
    // for the timer. Other kinds leave it to the base class.
    if (m_row.kind == ChatListRow::Kind::Private) {
        event->accept();
        longPressAt(event->pos());
        return;
    }
    QFrame::contextMenuEvent(event);
}

void ChatListTile::longPressAt(const QPoint &pos)
{
    if (m_row.kind != ChatListRow::Kind::Private)
        return;
    // The avatar is a direct child, so its geometry and the point are both in tile coordinates.
    // The test covers its whole square box, corners included.
    if (m_avatar->geometry().contains(pos))
        Q_EMIT avatarLongPressed();
    else
        Q_EMIT longPressed();
}

}  // namespace quelto
