/*
 * Builds the strip for the current pulse, keeps it up to date, and draws icons that carry an
 * unread count. The constructor makes the widgets once; render() then reads the service afresh and
 * sets texts, styles and visibility. A change signalled by the service goes through
 * scheduleRender(), which folds a burst of them into one render(). The buttons only call the
 * service and touch no widget themselves.
 */
#include "screens/chat_list/pulse_dock.h"

#include "screens/chat_list/chat_list_pulse.h"
#include "services/pulse/pulse_service.h"
#include "theme/chat_list_style.h"
#include "theme/icon_font.h"
#include "theme/kit_style.h"
#include "theme/velmora_palette.h"
#include "widgets/pill_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace quelto {

// Without a count text the plain icon is returned; otherwise icon, badge and digits are painted in
// that order onto one pixmap, each over the last.
QIcon pulseBadgeIcon(const QString &icon, const QColor &colour, int unread, int size)
{
    const QString count = chat_list_pulse::countText(unread);
    if (count.isEmpty())
        return materialIcon(icon, size, colour);
    // The canvas has twice the pixels per side, and the ratio set on it keeps the coordinates
    // below in logical units: size 24 gives 48 by 48 pixels painted as 24 by 24.
    const qreal ratio = 2.0;
    QPixmap canvas(QSize(size, size) * ratio);
    canvas.setDevicePixelRatio(ratio);
    // A new pixmap holds undefined pixels until it is filled.
    canvas.fill(QColor::fromRgba(KitStyle::kClear));
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    IconFont::instance().paint(painter, icon, QRectF(0, 0, size, size), colour);
    const qreal badge = size * 0.55;
    // The box grows to the left, so its right edge stays at the icon's edge. At size 20 the badge
    // is 11 high: "5" gives a circle from x 9 to 20, while "9+" adds 3.3 and runs from 5.7 to 20.
    const QRectF box(size - badge - (count.size() > 1 ? badge * 0.3 : 0), 0, badge + (count.size() > 1 ? badge * 0.3 : 0), badge);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(VelmoraPalette::kAccent));
    painter.drawRoundedRect(box, badge / 2, badge / 2);
    QFont font;
    font.setPixelSize(int(badge * 0.7));
    font.setWeight(QFont::Black);
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(VelmoraPalette::kOnAccent));
    painter.drawText(box, Qt::AlignCenter, count);
    painter.end();
    return QIcon(canvas);
}

// `service` may be null: the dock then stays hidden. m_service is a QPointer, so it also turns
// null when the service is destroyed first, which is why every later use starts from a check.
PulseDock::PulseDock(PulseService *service, std::function<QString()> me, std::function<void()> open, QWidget *parent)
    : QWidget(parent), m_service(service), m_me(std::move(me)), m_open(std::move(open))
{
    setObjectName(QStringLiteral("pulse-dock"));
    setCursor(Qt::PointingHandCursor);
    // A QWidget subclass draws the background of its style sheet only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(ChatListStyle::pulseDock());
    // The text row, and under it the answers of an incoming pulse (the list pane is narrow).
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(6);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    column->addLayout(row);
    // Bolt and count are placed by hand, not by a layout, so that they can overlap: the bolt spans
    // x 4 to 40 and the count x 26 to 44 at the top. The count is created second and so lies above
    // the bolt.
    auto *mark = new QWidget(this);
    mark->setFixedSize(44, 44);
    m_bolt = new QLabel(mark);
    m_bolt->setTextFormat(Qt::PlainText);
    m_bolt->setObjectName(QStringLiteral("pulseDockBolt"));
    m_bolt->setGeometry(4, 4, 36, 36);
    m_bolt->setAlignment(Qt::AlignCenter);
    m_bolt->setStyleSheet(ChatListStyle::pulseBolt());
    m_bolt->setPixmap(materialIcon(QStringLiteral("bolt"), 22, QColor::fromRgba(VelmoraPalette::kAccent)).pixmap(22, 22));
    m_count = new QLabel(mark);
    m_count->setTextFormat(Qt::PlainText);
    m_count->setObjectName(QStringLiteral("pulseDockCount"));
    m_count->setAlignment(Qt::AlignCenter);
    m_count->setGeometry(26, 0, 18, 16);
    row->addWidget(mark);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(1);
    auto *brand = new QLabel(QStringLiteral("QUELTO PULSE"), this);
    brand->setTextFormat(Qt::PlainText);
    QFont brandFont = brand->font();
    brandFont.setWeight(QFont::Black);
    brand->setFont(brandFont);
    brand->setStyleSheet(ChatListStyle::pulseLine(VelmoraPalette::kAccent));
    m_peerLine = new QLabel(this);
    m_peerLine->setTextFormat(Qt::PlainText);
    m_peerLine->setObjectName(QStringLiteral("pulseDockPeer"));
    m_peerLine->setStyleSheet(ChatListStyle::pulseLine(VelmoraPalette::kOnSurface));
    m_statusLine = new QLabel(this);
    m_statusLine->setTextFormat(Qt::PlainText);
    m_statusLine->setObjectName(QStringLiteral("pulseDockStatus"));
    m_statusLine->setWordWrap(true);
    m_statusLine->setStyleSheet(ChatListStyle::pulseLine(VelmoraPalette::kSecondaryText));
    lines->addWidget(brand);
    lines->addWidget(m_peerLine);
    lines->addWidget(m_statusLine);
    row->addLayout(lines, 1);
    m_decline = pillButton(QStringLiteral("pulseDockDecline"), QStringLiteral("close"), QStringLiteral("Не сейчас"), false, this);
    m_accept = pillButton(QStringLiteral("pulseDockAccept"), QStringLiteral("check"), QStringLiteral("Я готов"), true, this);
    m_cancel = new QToolButton(this);
    m_cancel->setObjectName(QStringLiteral("pulseDockCancel"));
    m_cancel->setToolTip(QStringLiteral("Отменить QUELTO PULSE"));
    m_cancel->setAutoRaise(true);
    m_cancel->setIcon(materialIcon(QStringLiteral("close"), 20, QColor::fromRgba(VelmoraPalette::kOnSurface)));
    m_chevron = new QLabel(this);
    m_chevron->setTextFormat(Qt::PlainText);
    m_chevron->setObjectName(QStringLiteral("pulseDockChevron"));
    m_chevron->setPixmap(materialIcon(QStringLiteral("chevron_right"), 20, QColor::fromRgba(VelmoraPalette::kSecondaryText)).pixmap(20, 20));
    m_chevron->setStyleSheet(KitStyle::noBorder());
    auto *answers = new QHBoxLayout;
    answers->setSpacing(8);
    answers->addStretch(1);
    answers->addWidget(m_decline);
    answers->addWidget(m_accept);
    column->addLayout(answers);
    row->addWidget(m_cancel);
    row->addWidget(m_chevron);
    connect(m_decline, &QPushButton::clicked, this, [this] { if (m_service) m_service->decline(); });
    connect(m_accept, &QPushButton::clicked, this, [this] { if (m_service) m_service->accept(); });
    connect(m_cancel, &QToolButton::clicked, this, [this] { if (m_service) m_service->cancel(); });
    if (service)
        connect(service, &PulseService::changed, this, &PulseDock::scheduleRender);
    // The first pass runs at once, so the dock's texts and visibility are settled when the
    // constructor returns.
    render();
}

void PulseDock::scheduleRender()
{
    // The exchange sets the flag and returns its former value, so only the first call of a burst
    // starts a timer.
    if (std::exchange(m_renderScheduled, true))
        return;
    // With `this` as the context, the timer's call is dropped if the dock is destroyed before it
    // fires.
    QTimer::singleShot(0, this, [this] {
        // A direct render() in the meantime has cleared the flag and shown the newest state, so
        // this turn has nothing left to do.
        if (m_renderScheduled)
            render();
    });
}

// Can be called at any time, also with a pass scheduled, which it makes needless.
void PulseDock::render()
{
    // Cleared before the service is read, so a change signalled during this pass schedules another
    // one.
    m_renderScheduled = false;
    ++m_renders;
    const QString me = m_me ? m_me() : QString();
    const std::optional<VelmoraPulse> pulse = m_service ? m_service->currentPulse() : std::nullopt;
    // The peer's name is worked out from the user's own, so without that name the dock hides too.
    // Past this check m_service is known to be set, since the pulse came from it.
    if (!pulse || me.isEmpty()) {
        setVisible(false);
        return;
    }
    const VelmoraPulsePhase phase = m_service->phase();
    const int total = m_service->pulseCount();
    const int unread = m_service->unreadCount();
    const QString count = chat_list_pulse::countText(total);
    m_count->setVisible(!count.isEmpty());
    // Only what changed is set again: a style sheet set polishes the label anew.
    const auto setText = [](QLabel *label, const QString &text) {
        if (label->text() != text)
            label->setText(text);
    };
    setText(m_count, count);
    // The number counts all pulses; whether some are unread shows in the badge's style.
    const QString countStyle = ChatListStyle::pulseCount(unread > 0);
    if (m_count->styleSheet() != countStyle)
        m_count->setStyleSheet(countStyle);
    setText(m_peerLine, pulse->peerFor(me) + QStringLiteral(" · ") + chat_list_pulse::kindText(pulse->video));
    const QString status = chat_list_pulse::dockStatus(phase, m_service->countdownSeconds(), m_service->remainingMinutes(*pulse));
    setText(m_statusLine, chat_list_pulse::dockSummary(status, total, unread));
    // An incoming pulse shows the two answers and nothing else, a matched one only the chevron,
    // and every other phase the cancel button with the chevron.
    const bool incoming = phase == VelmoraPulsePhase::incoming;
    m_decline->setVisible(incoming);
    m_accept->setVisible(incoming);
    m_cancel->setVisible(!incoming && phase != VelmoraPulsePhase::matched);
    m_chevron->setVisible(!incoming);
    // Shown last, when texts and buttons already fit the pulse.
    setVisible(true);
}

// Only a left release inside the dock counts, so sliding off before letting go opens nothing.
// Clicks on the buttons are taken by the buttons and do not arrive here. m_open runs before the
// base handler, so it must not delete the dock on the spot.
void PulseDock::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_open)
        m_open();
    QWidget::mouseReleaseEvent(event);
}

}  // namespace quelto
