/*
 * Lays out the title, the call line and the close button as child widgets and paints the countdown
 * badge itself in the space kept free beside them. The pulse is held by value and its line is made
 * once, in the constructor; only the countdown follows the service. Each `changed` signal runs
 * `_refresh`, which stores the new text and asks for a repaint, and `paintEvent` draws whatever
 * text is stored.
 */
#include "widgets/pulse_match_card.h"

#include "theme/icon_font.h"
#include "theme/kit_style.h"
#include "theme/velmora_palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRadialGradient>
#include <QToolButton>
#include <QVBoxLayout>

namespace quelto {

PulseMatchCard::PulseMatchCard(PulseService &service, VelmoraPulse pulse, std::function<void()> closed, QWidget *parent)
    : QWidget(parent), m_service(&service), m_pulse(std::move(pulse)), m_closed(std::move(closed))
{
    setObjectName(QStringLiteral("pulseMatchCard"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The badge is painted; this keeps its place (with room for the glow).
    row->addSpacing(kBadgeSize + 8);
    // The badge ends at 4 + 48 = 52 and the spacer above at 56, so 8 more pixels put the text 12
    // from the badge.
    row->addSpacing(12 - 4);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    m_title = new QLabel(QStringLiteral("ОБА ГОТОВЫ"), this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(QStringLiteral("pulseMatchTitle"));
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    m_title->setFont(titleFont);
    m_title->setStyleSheet(KitStyle::textColour(VelmoraPalette::kAccent));
    m_line = new QLabel(callLine(), this);
    m_line->setTextFormat(Qt::PlainText);
    m_line->setObjectName(QStringLiteral("pulseMatchLine"));
    m_line->setStyleSheet(KitStyle::textColour(VelmoraPalette::kOnSurface));
    lines->addWidget(m_title);
    lines->addWidget(m_line);
    row->addLayout(lines, 1);
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("pulseMatchCancel"));
    m_close->setToolTip(QStringLiteral("Отменить"));
    m_close->setIcon(materialIcon(QStringLiteral("close"), 20, QColor(VelmoraPalette::kOnSurface)));
    m_close->setIconSize(QSize(20, 20));
    m_close->setAutoRaise(true);
    row->addWidget(m_close);
    setMinimumHeight(kBadgeSize + 8);
    // The service is held by a QPointer, so a card that outlives it can still be closed: the
    // cancel is skipped and the host's callback runs.
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (m_service)
            m_service->cancel();
        if (m_closed)
            m_closed();
    });
    connect(&service, &PulseService::changed, this, &PulseMatchCard::_refresh);
    _refresh();
}

QString PulseMatchCard::countdownText() const
{
    return m_countdown;
}

QString PulseMatchCard::callLine() const
{
    return (m_pulse.video ? QStringLiteral("Видеозвонок") : QStringLiteral("Аудиозвонок")) +
           QStringLiteral(" начинается…");
}

// A service that is gone counts as 0 seconds. The stored text starts empty, so the constructor's
// call always sets the first number; later signals that leave the seconds unchanged cause no
// repaint.
void PulseMatchCard::_refresh()
{
    const QString text = QString::number(m_service ? m_service->countdownSeconds() : 0);
    if (text == m_countdown)
        return;
    m_countdown = text;
    update();
}

void PulseMatchCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF badge(4, (height() - kBadgeSize) / 2.0, kBadgeSize, kBadgeSize);
    const QColor gold(VelmoraPalette::kAccent);
    // A soft glow: the gold fading out just past the badge's edge.
    QRadialGradient glow(badge.center(), kBadgeSize * 0.5 + 4);
    QColor inner = gold;
    inner.setAlpha(110);
    QColor outer = gold;
    outer.setAlpha(0);
    // The gradient's radius is 48 * 0.5 + 4 = 28, so the fade starts at 0.8 * 28 = 22.4, under the
    // badge's rim at 24, and ends 4 pixels outside it.
    glow.setColorAt(0.8, inner);
    glow.setColorAt(1.0, outer);
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(badge.adjusted(-4, -4, 4, 4));
    painter.setBrush(gold);
    painter.drawEllipse(badge);
    QFont digits = font();
    digits.setPixelSize(22);
    digits.setWeight(QFont::Black);
    painter.setFont(digits);
    painter.setPen(QColor(VelmoraPalette::kOnAccent));
    painter.drawText(badge, Qt::AlignCenter, m_countdown);
}

}  // namespace quelto
