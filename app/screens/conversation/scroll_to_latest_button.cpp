/*
 * Draws a round button with an unseen-message badge and animates it over a list. Two values drive
 * the painting: the reveal, from 0 to 1, gives the slide offset, the opacity and the visibility,
 * and the grow factor scales the circle and its icon. The owner sets the resting place with
 * placeAt and starts a slide with setShown; each animation step then comes back through setReveal
 * into applyReveal. Mouse transparency follows the requested state at once, not the slide, so a
 * button on its way out already takes no clicks.
 */
#include "screens/conversation/scroll_to_latest_button.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "screens/conversation/chat_icons.h"
#include "theme/chat_style.h"
#include "theme/conversation_style.h"
#include "widgets/plain_text.h"

namespace quelto {

namespace {

constexpr double kHoverScale = 1.08;
constexpr int kBadgeHeight = 18;
constexpr int kBadgeRise = 4;  // how far the badge's top stands above the circle's

QFont badgeFont(QFont font)
{
    font.setPixelSize(ConversationStyle::kUnseenBadgePixels);
    font.setBold(true);
    return font;
}

// The badge's pill for a circle of radius `r` around `c`: at the circle's upper right, as wide as
// its text.
QRectF badgeRect(const QFont &font, const QString &text, const QPointF &c, qreal r)
{
    // The pill is never narrower than it is high, so a single digit still gets 18 px; wider text
    // gets 10 px of padding in all.
    const int w = std::max(kBadgeHeight, QFontMetrics(font).horizontalAdvance(text) + 10);
    return {c.x() + r * 0.45, c.y() - r - kBadgeRise, qreal(w), qreal(kBadgeHeight)};
}

}  // namespace

QString scrollToLatestToolTip(int unseen)
{
    if (unseen < 1)
        return QStringLiteral("К последним сообщениям");
    return QStringLiteral("Новых сообщений: ") + QString::number(unseen);
}

QString unseenBadgeText(int unseen)
{
    if (unseen < 1)
        return {};
    return unseen >= 100 ? QStringLiteral("99+") : QString::number(unseen);
}

ScrollToLatestButton::ScrollToLatestButton(QWidget *parent)
    : QWidget(parent), m_revealAnimation(new QPropertyAnimation(this, "reveal", this)), m_growAnimation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("scroll-to-latest"));
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    // Matches the starting state, not shown and at reveal 0; setShown lifts it again.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setToolTip(plainToolTip(scrollToLatestToolTip(0)));
    m_revealAnimation->setEasingCurve(QEasingCurve::OutCubic);
    m_revealAnimation->setDuration(kSlideMs);
    m_growAnimation->setDuration(kHoverGrowMs);
    // This animation has no property behind it, so its value is copied into m_grow by hand.
    connect(m_growAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_grow = v.toDouble();
        update();
    });
    setVisible(false);
}

int ScrollToLatestButton::badgeRoom() const
{
    // Room at the right for the widest badge ("99+") on the grown circle, so that it is never cut.
    const qreal r = kSize / 2.0 * kHoverScale;
    // Measured around the origin: r is 21 * 1.08 = 22.68, so the pill starts at about 10.2. A text
    // needing a 30 px pill would end at 40.2, which is 19.2 beyond the resting circle, and the
    // room becomes 20 + 2 = 22 px.
    const QRectF widest = badgeRect(badgeFont(font()), unseenBadgeText(100), QPointF(0, 0), r);
    return std::max(ConversationStyle::kScrollButtonMargin, int(std::ceil(widest.right() - kSize / 2.0)) + 2);
}

QSize ScrollToLatestButton::sizeHint() const
{
    // paintEvent relies on this layout: one margin, the circle, then the badge's room.
    return {kSize + ConversationStyle::kScrollButtonMargin + badgeRoom(), kSize + 2 * ConversationStyle::kScrollButtonMargin};
}

void ScrollToLatestButton::setShown(bool shown, bool animate)
{
    // A repeated request is dropped, unless it asks for no animation while a slide is still under
    // way: setShown(true, false) at a reveal of 0.4 jumps to 1.
    if (shown == m_shown && (animate || m_reveal == (shown ? 1.0 : 0.0)))
        return;
    m_shown = shown;
    // Hidden, it lets the pointer through to the list under it.
    setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
    // Clearing the flag here makes a later leaveEvent return early, so listeners hear of the end
    // of a hover once.
    if (!shown && m_hovered) {
        m_hovered = false;
        Q_EMIT hoverChanged(false);
    }
    m_revealAnimation->stop();
    if (!animate) {
        setReveal(shown ? 1.0 : 0.0);
        return;
    }
    // At reveal 0 the widget is hidden, so it has to be visible before sliding in. Starting from
    // the current reveal lets a slide reversed halfway turn back from where it stands.
    setVisible(true);
    m_revealAnimation->setStartValue(m_reveal);
    m_revealAnimation->setEndValue(shown ? 1.0 : 0.0);
    m_revealAnimation->start();
}

void ScrollToLatestButton::setUnseenCount(int count)
{
    m_unseen = std::max(0, count);
    setToolTip(plainToolTip(scrollToLatestToolTip(m_unseen)));
    update();
}

void ScrollToLatestButton::setReveal(double reveal)
{
    m_reveal = std::clamp(reveal, 0.0, 1.0);
    applyReveal();
}

void ScrollToLatestButton::placeAt(const QPoint &shownTopLeft)
{
    // The circle sits one margin inside the widget, so the widget goes that much further up and
    // left.
    m_home = shownTopLeft - QPoint(ConversationStyle::kScrollButtonMargin, ConversationStyle::kScrollButtonMargin);
    applyReveal();
}

void ScrollToLatestButton::applyReveal()
{
    setVisible(m_reveal > 0.0);
    // The offset is 19 px at reveal 0, 9 px at 0.5 and none at 1.
    move(m_home + QPoint(0, int(std::lround((1.0 - m_reveal) * 0.45 * kSize))));
    update();
}

void ScrollToLatestButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Fades with the slide: both follow the reveal (the fade a little ahead of the slide).
    p.setOpacity(std::min(1.0, m_reveal * double(kSlideMs) / kFadeMs));
    const QPointF c(ConversationStyle::kScrollButtonMargin + kSize / 2.0, height() / 2.0);
    const qreal r = kSize / 2.0 * m_grow;
    p.setBrush(QColor(VelmoraPalette::kSurfaceDense));
    QColor border(VelmoraPalette::kAccent);
    border.setAlphaF(m_hovered ? 0.95f : 0.55f);
    p.setPen(QPen(border, m_hovered ? 1.6 : 1.0));
    p.drawEllipse(c, r, r);
    paintChatIcon(p, ChatIcon::arrowDown, QRectF(c.x() - 10 * m_grow, c.y() - 10 * m_grow, 20 * m_grow, 20 * m_grow),
                  QColor(VelmoraPalette::kAccent));
    const QString badge = unseenBadgeText(m_unseen);
    if (!badge.isEmpty()) {
        const QFont f = badgeFont(font());
        p.setFont(f);
        // Placed by the grown radius: the badge moves outwards with the circle but keeps its own
        // size.
        const QRectF pill = badgeRect(f, badge, c, r);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(VelmoraPalette::kAccent));
        p.drawRoundedRect(pill, ConversationStyle::kUnseenPillRadius, ConversationStyle::kUnseenPillRadius);
        p.setPen(QColor(VelmoraPalette::kOnAccent));
        p.drawText(pill, Qt::AlignCenter, badge);
    }
}

void ScrollToLatestButton::growTo(double scale)
{
    m_growAnimation->stop();
    m_growAnimation->setStartValue(m_grow);
    m_growAnimation->setEndValue(scale);
    m_growAnimation->start();
}

void ScrollToLatestButton::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    if (!m_shown)
        return;
    m_hovered = true;
    growTo(kHoverScale);
    Q_EMIT hoverChanged(true);
}

void ScrollToLatestButton::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    if (!m_hovered)
        return;
    m_hovered = false;
    growTo(1.0);
    Q_EMIT hoverChanged(false);
}

void ScrollToLatestButton::mouseReleaseEvent(QMouseEvent *event)
{
    // Letting go outside the widget calls the click off. The whole rectangle counts, margins and
    // badge room included.
    if (m_shown && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

}  // namespace quelto
