/*
 * Draws the group's call banner, the floating call window and the page shown before group chats
 * open. The widgets hold just what they display: the owner pushes text, a renderer or a countdown
 * in through setters, and gestures go back out as signals. The mini window also listens to its
 * renderer, so new frames repaint it without the owner's help. Its press, move and release
 * handlers share the last pointer position and a moved flag, which together tell a drag from a
 * tap.
 */
#include "screens/group_chat/group_call_widgets.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "theme/group_chat_style.h"
#include "theme/icon_font.h"
#include "theme/video_style.h"
#include "ui/avatar_image.h"
#include "theme/velmora_palette.h"
#include "widgets/video_renderer_view.h"

namespace quelto {

namespace {

QColor rgba(QRgb value) { return QColor::fromRgba(value); }

}  // namespace

GroupCallBanner::GroupCallBanner(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("group-call-banner"));
    setFixedHeight(GroupChatStyle::kCallBannerHeight);
    setCursor(Qt::PointingHandCursor);
}

void GroupCallBanner::setContent(const QString &text, bool pending)
{
    // The owner may call this on every change of the page; equal content costs no repaint.
    if (text == m_text && pending == m_pending)
        return;
    m_text = text;
    m_pending = pending;
    setCursor(pending ? Qt::ArrowCursor : Qt::PointingHandCursor);
    update();
}

void GroupCallBanner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), rgba(VelmoraPalette::kContainer));
    // The tile spans x from 12 to 66 and is centred vertically.
    const QRectF tile(12, (height() - 42) / 2.0, 54, 42);
    p.setPen(QPen(rgba(VelmoraPalette::kAccent), 1.5));
    p.setBrush(rgba(VelmoraPalette::kRail));
    p.drawRoundedRect(tile, GroupChatStyle::kCallRowTileRadius, GroupChatStyle::kCallRowTileRadius);
    const QColor gold = rgba(VelmoraPalette::kAccent);
    p.drawPixmap(QRectF(tile.center().x() - 12, tile.center().y() - 12, 24, 24).toRect(),
                 materialIcon(QStringLiteral("videocam"), 24, gold).pixmap(24, 24));
    const QRectF trail(width() - 40, (height() - 24) / 2.0, 24, 24);
    p.drawPixmap(trail.toRect(), materialIcon(m_pending ? QStringLiteral("hourglass_top") : QStringLiteral("chevron_right"), 24,
                                              rgba(VelmoraPalette::kWhite))
                                     .pixmap(24, 24));
    p.setPen(rgba(VelmoraPalette::kWhite));
    QFont f = font();
    f.setPixelSize(GroupChatStyle::kCallRowPixels);
    p.setFont(f);
    // The text starts 12 px after the tile and ends 8 px before the trailing icon: at a width of
    // 400 it runs from 78 to 352, as the icon begins at 360.
    p.drawText(QRectF(tile.right() + 12, 0, trail.left() - tile.right() - 20, height()),
               Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, m_text);
}

void GroupCallBanner::mouseReleaseEvent(QMouseEvent *event)
{
    // The release still arrives when the pointer has left the banner with the button held, so the
    // position is tested: sliding off cancels the tap.
    if (!m_pending && rect().contains(event->position().toPoint()))
        Q_EMIT tapped();
}

// The size reported for the renderer leaves out 1 px on each side, matching the box that
// paintEvent fills.
GroupCallMiniWindow::GroupCallMiniWindow(QWidget *parent)
    : QWidget(parent), m_size(new ViewSizeReport(this, [this] { return QRectF(rect()).adjusted(1, 1, -1, -1).size(); }))
{
    setObjectName(QStringLiteral("group-call-mini-window"));
    setFixedSize(GroupChatStyle::kMiniWindowSize, GroupChatStyle::kMiniWindowSize);
    setCursor(Qt::OpenHandCursor);
}

void GroupCallMiniWindow::setVideo(webrtc::VideoRenderer *renderer, std::optional<QImage> avatar)
{
    // cacheKey() identifies the image data, not its pixels: copies of one QImage compare equal,
    // while the same picture decoded again counts as new and repaints.
    const bool sameAvatar = (avatar.has_value() == m_avatar.has_value()) && (!avatar || avatar->cacheKey() == m_avatar->cacheKey());
    if (renderer == m_renderer && sameAvatar)
        return;
    m_avatar = std::move(avatar);
    // The connections are rebuilt just for another renderer; a changed avatar alone leaves them in
    // place.
    if (renderer != m_renderer) {
        // The old renderer is not owned and may live on, so without this its frames would keep
        // repainting this window.
        for (const QMetaObject::Connection &connection : std::as_const(m_connections))
            disconnect(connection);
        m_connections.clear();
        m_renderer = renderer;
        m_size->setRenderer(renderer);
        if (renderer) {
            // Frames repaint the window only while it shows them.
            m_connections.append(connect(renderer, &webrtc::VideoRenderer::frameChanged, this, [this] {
                if (hasPicture())
                    update();
            }));
            // This repaint is not conditional: when the picture goes away hasPicture() may already
            // be false, and the check would leave the old frame standing instead of the avatar.
            m_connections.append(connect(renderer, &webrtc::VideoRenderer::pictureChanged, this, qOverload<>(&QWidget::update)));
        }
    }
    update();
}

bool GroupCallMiniWindow::hasPicture() const
{
    // The null test comes first because the QPointer clears itself when the renderer is destroyed;
    // painting then falls back to the call icon.
    return m_renderer && m_renderer->showsPicture() && !m_renderer->latestFrame().isNull();
}

void GroupCallMiniWindow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 2 px border is centred on this outline, so an inset of 1 px puts its outer edge exactly
    // on the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath clip;
    clip.addRoundedRect(box, GroupChatStyle::kMiniWindowRadius, GroupChatStyle::kMiniWindowRadius);
    p.fillPath(clip, QColor(VideoStyle::kGround));
    p.save();
    p.setClipPath(clip);
    if (hasPicture()) {
        // The frame is held in a local so that it outlives the image made from it for this
        // drawing.
        const webrtc::VideoFrame held = m_renderer->latestFrame();
        drawCoveringFrame(p, box, imageOfFrame(held));
    } else if (m_renderer) {
        // A stream without pictures shows its member, as the call's tiles do.
        paintCallPortrait(p, box.center(), 34, m_avatar, 32);
    } else {
        p.drawPixmap(QRectF(box.center().x() - 28, box.center().y() - 28, 56, 56).toRect(),
                     materialIcon(QStringLiteral("call"), 56, rgba(VelmoraPalette::kAccent)).pixmap(56, 56));
    }
    // Drops the clip before the border is drawn, otherwise the outer half of the line would be cut
    // off.
    p.restore();
    p.setPen(QPen(rgba(VelmoraPalette::kAccent), 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(clip);
}

void GroupCallMiniWindow::mousePressEvent(QMouseEvent *event)
{
    // Positions are global because the window itself is moved during a drag; local coordinates
    // would shift along with it and distort the steps.
    m_last = event->globalPosition();
    m_moved = false;
}

void GroupCallMiniWindow::mouseMoveEvent(QMouseEvent *event)
{
    // Each signal carries the step since the previous event, not the whole path: from 100,100 over
    // 104,100 to 110,103 it reports 4,0 and then 6,3.
    const QPointF delta = event->globalPosition() - m_last;
    if (delta.isNull())
        return;
    m_last = event->globalPosition();
    m_moved = true;
    Q_EMIT dragged(delta);
}

void GroupCallMiniWindow::mouseReleaseEvent(QMouseEvent *)
{
    // There is no movement threshold: one reported step is enough to make the gesture a drag, and
    // its release is then no tap.
    if (!m_moved)
        Q_EMIT tapped();
}

GroupMaintenancePage::GroupMaintenancePage(bool showBack, QWidget *parent) : QWidget(parent)
{
    // The name must be set before the style sheet is built, since groundSheet() receives it
    // through objectName().
    setObjectName(QStringLiteral("group-maintenance"));
    // A QWidget subclass without its own paintEvent needs this attribute to paint a style sheet
    // background.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(GroupChatStyle::groundSheet(objectName(), VelmoraPalette::kBackground));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QWidget(this);
    bar->setFixedHeight(GroupChatStyle::kMaintenanceBarHeight);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(GroupChatStyle::barSheet(VelmoraPalette::kSurface));
    auto *barRow = new QHBoxLayout(bar);
    auto *back = new QToolButton(bar);
    back->setIcon(materialIcon(QStringLiteral("arrow_back"), 24, rgba(VelmoraPalette::kOnSurface)));
    back->setAutoRaise(true);
    // Hiding the button keeps the bar, whose height is fixed, so the content below starts at the
    // same place either way.
    back->setVisible(showBack);
    connect(back, &QToolButton::clicked, this, &GroupMaintenancePage::backRequested);
    barRow->addWidget(back);
    barRow->addStretch();
    column->addWidget(bar);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The holder grows to the viewport, which gives the stretches around the card room to centre
    // it; when the card is taller than the viewport, the area scrolls.
    scroll->setWidgetResizable(true);
    auto *holder = new QWidget(scroll);
    auto *centre = new QVBoxLayout(holder);
    auto *card = new QWidget(holder);
    card->setMaximumWidth(GroupChatStyle::kMaintenanceCardMaxWidth);
    auto *lines = new QVBoxLayout(card);
    lines->setSpacing(GroupChatStyle::kMaintenanceSpacing);
    auto label = [card](const QString &text, const QString &style) {
        auto *l = new QLabel(text, card);
        // Plain text keeps QLabel from guessing that a string is rich text and interpreting it as
        // markup.
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignCenter);
        l->setWordWrap(true);
        l->setStyleSheet(style);
        return l;
    };
    auto *icon = new QLabel(card);
    icon->setTextFormat(Qt::PlainText);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(materialIcon(QStringLiteral("groups"), 72, rgba(VelmoraPalette::kAccent)).pixmap(72, 72));
    lines->addWidget(icon);
    lines->addWidget(label(QStringLiteral("Групповые чаты обновляются"),
                           GroupChatStyle::textSheet(VelmoraPalette::kOnSurface, GroupChatStyle::kMaintenanceTitlePixels,
                                                     GroupChatStyle::kBold)));
    lines->addWidget(label(QStringLiteral("Сейчас мы работаем над улучшением групповых чатов. Личные чаты и остальные "
                                          "возможности QUELTO продолжают работать."),
                           GroupChatStyle::textSheet(VelmoraPalette::kSecondaryText, GroupChatStyle::kMaintenanceTextPixels)));
    const QString note = GroupChatStyle::textSheet(VelmoraPalette::kSecondaryText, GroupChatStyle::kMaintenanceNotePixels);
    lines->addWidget(label(QStringLiteral("До открытия"), note));
    // Stays empty until the first setCountdown(), so the owner should set it before showing the
    // page.
    m_countdown = label(QString(), GroupChatStyle::textSheet(VelmoraPalette::kAccent, GroupChatStyle::kMaintenanceCountdownPixels,
                                                                  GroupChatStyle::kBold));
    m_countdown->setObjectName(QStringLiteral("group-maintenance-countdown"));
    lines->addWidget(m_countdown);
    // A fixed text, while the door's countdown is computed from group::groupChatsOpenAt(): moving
    // the opening means changing both.
    lines->addWidget(label(QStringLiteral("8 октября 2026 · 12:56"), note));
    centre->addStretch();
    centre->addWidget(card, 0, Qt::AlignHCenter);
    centre->addStretch();
    // Set once the holder has its layout, as QScrollArea requires; the scroll area then owns the
    // holder.
    scroll->setWidget(holder);
    column->addWidget(scroll, 1);
}

void GroupMaintenancePage::setCountdown(const QString &text) { m_countdown->setText(text); }

}  // namespace quelto
