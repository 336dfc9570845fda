/*
 * Paints a one-line typing notice with three dots lit in turn. A looping animation feeds setPhase,
 * which stores the phase and asks for a repaint, and paintEvent turns the phase into the index of
 * the lit dot. setTyping starts and stops the loop together with the widget's visibility, so the
 * animation costs nothing while the line is hidden.
 */
#include "screens/conversation/typing_indicator.h"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

#include "screens/conversation/chat_icons.h"
#include "theme/chat_style.h"
#include "theme/conversation_style.h"

namespace quelto {

// Phase 0.2 gives dot 0, 0.5 gives dot 1 and 0.9 gives dot 2; the modulo brings 1.0 back to dot 0.
int activeTypingDot(double phase) { return int(std::floor(phase * 3)) % 3; }

TypingIndicator::TypingIndicator(QWidget *parent) : QWidget(parent), m_animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("typing_indicator"));
    m_animation->setStartValue(0.0);
    // Just short of 1, so the last frame still lights the third dot (2.997 floors to 2) instead of
    // wrapping to the first.
    m_animation->setEndValue(0.999);
    m_animation->setDuration(kCycleMs);
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { setPhase(v.toDouble()); });
    setVisible(false);
}

void TypingIndicator::setPeerName(const QString &peer)
{
    m_peer = peer;
    update();
}

void TypingIndicator::setTyping(bool typing)
{
    if (typing == m_typing)
        return;
    m_typing = typing;
    setVisible(typing);
    if (typing)
        m_animation->start();
    else
        m_animation->stop();
}

QString TypingIndicator::text() const { return m_peer + QStringLiteral(" печатает"); }

void TypingIndicator::setPhase(double phase)
{
    m_phase = phase;
    update();
}

QSize TypingIndicator::sizeHint() const { return {240, 26}; }

void TypingIndicator::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int h = height();
    paintChatIcon(p, ChatIcon::pencil, QRectF(24, (h - 14) / 2.0, 14, 14), QColor(VelmoraPalette::kAccent));
    QFont f = ChatStyle::emojiFont(font(), ConversationStyle::kTypingPixels);
    p.setFont(f);
    p.setPen(QColor(VelmoraPalette::kSecondaryText));
    const int dotsWidth = 40;
    // What the pencil, the dots and the right edge leave: 240 - 44 - 40 - 24 = 132 px at the
    // hinted width, and 0 rather than a negative width when the widget is very narrow.
    const QRect textRect(44, 0, std::max(0, width() - 44 - dotsWidth - 24), h);
    const QString shown = p.fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, shown);
    // Measured on the elided text, so the dots follow directly after what is really drawn.
    const int textEnd = textRect.left() + p.fontMetrics().horizontalAdvance(shown) + 8;
    const int active = activeTypingDot(m_phase);
    for (int i = 0; i < 3; ++i) {
        const bool on = i == active;
        const qreal r = on ? 3.5 : 2.5;
        const QPointF c(textEnd + 6 + i * 11, h / 2.0);
        QColor gold(VelmoraPalette::kAccent);
        if (on) {
            QColor glow = gold;
            glow.setAlphaF(0.25f);
            p.setPen(Qt::NoPen);
            p.setBrush(glow);
            p.drawEllipse(c, r + 2.5, r + 2.5);
        } else {
            gold.setAlphaF(0.4f);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(gold);
        p.drawEllipse(c, r, r);
    }
}

}  // namespace quelto
