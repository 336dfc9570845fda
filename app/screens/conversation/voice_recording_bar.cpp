/*
 * Paints a recording row by hand and leaves only its two buttons to a layout. Each new elapsed
 * time becomes a text and a tick count; the ticks give every bar a target height, and the animated
 * values glide there, asking for a repaint as they change. Painting reads the gliding heights, not
 * the targets. The layout's margins and the painting share the same offsets, so a change to one
 * has to be made in the other. Button clicks are passed on as signals, and the row does not change
 * itself in response.
 */
#include "screens/conversation/voice_recording_bar.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>

#include "screens/conversation/animated_values.h"
#include "screens/conversation/chat_icons.h"
#include "screens/conversation/message_decorations.h"
#include "theme/chat_style.h"
#include "theme/conversation_style.h"

namespace quelto {

namespace {

QList<double> barHeights(qint64 ticks)
{
    QList<double> heights(VoiceRecordingBar::kBars);
    for (int i = 0; i < VoiceRecordingBar::kBars; ++i)
        heights[i] = VoiceRecordingBar::barHeight(i, ticks);
    return heights;
}

}  // namespace

VoiceRecordingBar::VoiceRecordingBar(QWidget *parent)
    : QWidget(parent), m_bars(new AnimatedValues(kBarMotion, QEasingCurve::Linear, this))
{
    // Targets are set before the signal is connected, so the strip has heights for tick 0 before
    // the first elapsed time arrives.
    m_bars->setTargets(barHeights(0));
    connect(m_bars, &AnimatedValues::changed, this, qOverload<>(&QWidget::update));
    setObjectName(QStringLiteral("voice-recording-bar"));
    // Lets a plain QWidget subclass paint the background its style sheet gives it. The object name
    // is set first because the sheet is built from it.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(ConversationStyle::barSheet(objectName()));
    setMinimumHeight(ConversationStyle::kVoiceBarMinHeight);
    auto *row = new QHBoxLayout(this);
    const int inset = ConversationStyle::kBarInset;
    // The left margin reserves the room where the dot, a 10 px gap and the time are painted; the
    // stretch then pushes the buttons to the right edge.
    row->setContentsMargins(
        ConversationStyle::kVoiceLeft + ConversationStyle::kVoiceDot + 10 + ConversationStyle::kVoiceTimeSlot, inset,
        inset, inset);
    row->setSpacing(ConversationStyle::kBarSpacing);
    row->addStretch(1);

    m_cancel = new QToolButton(this);
    m_cancel->setObjectName(QStringLiteral("voice-recording-cancel"));
    m_cancel->setToolTip(QStringLiteral("Отменить"));
    m_cancel->setAccessibleName(QStringLiteral("Отменить"));
    m_cancel->setCursor(Qt::PointingHandCursor);
    m_cancel->setFixedSize(ConversationStyle::kVoiceCancelSize, ConversationStyle::kVoiceCancelSize);
    m_cancel->setIconSize(QSize(ConversationStyle::kVoiceIconSize, ConversationStyle::kVoiceIconSize));
    m_cancel->setIcon(chatIcon(ChatIcon::bin, QColor(VelmoraPalette::kError), ConversationStyle::kVoiceIconSize));
    m_cancel->setStyleSheet(ConversationStyle::hoverButtonSheet(ConversationStyle::kVoiceCancelSize, true));
    connect(m_cancel, &QToolButton::clicked, this, &VoiceRecordingBar::cancelRequested);
    row->addWidget(m_cancel);

    m_send = new QToolButton(this);
    m_send->setObjectName(QStringLiteral("voice-recording-send"));
    m_send->setToolTip(QStringLiteral("Отправить"));
    m_send->setAccessibleName(QStringLiteral("Отправить"));
    m_send->setCursor(Qt::PointingHandCursor);
    m_send->setFixedSize(ConversationStyle::kVoiceSendSize, ConversationStyle::kVoiceSendSize);
    m_send->setIconSize(QSize(ConversationStyle::kVoiceIconSize, ConversationStyle::kVoiceIconSize));
    m_send->setIcon(chatIcon(ChatIcon::send, QColor(VelmoraPalette::kOnAccent), ConversationStyle::kVoiceIconSize));
    m_send->setStyleSheet(ConversationStyle::filledDiscSheet(ConversationStyle::kVoiceSendSize));
    connect(m_send, &QToolButton::clicked, this, &VoiceRecordingBar::sendRequested);
    row->addWidget(m_send);
}

int VoiceRecordingBar::barHeight(int index, qint64 ticks)
{
    // Neighbours differ by 11 modulo 24, which shares no factor with 24, so the 18 bars all differ
    // at any one tick. Bar 2 at tick 5 gives 22 + 15 = 37, remainder 13, height 20. The pattern
    // repeats after 8 ticks. Ticks must not be negative, or the remainder could fall below zero.
    return 7 + int((11 * qint64(index) + 3 * ticks) % 24);
}

void VoiceRecordingBar::setElapsed(std::chrono::milliseconds elapsed)
{
    m_elapsedText = formatVoiceDuration(elapsed);
    // Whole steps only: 1100 ms gives 4 ticks.
    m_ticks = elapsed.count() / 250;
    m_bars->setTargets(barHeights(m_ticks));
    // The new text needs a repaint even when the bars' targets stay the same.
    update();
}

QRect VoiceRecordingBar::stripRect() const
{
    const int left
        = ConversationStyle::kVoiceLeft + ConversationStyle::kVoiceDot + 10 + ConversationStyle::kVoiceTimeSlot + 6;
    // The strip ends 10 px before the cancel button, so it follows the layout; a row too narrow
    // gives width 0, not a negative one.
    const int right = m_cancel->geometry().left() - 10;
    return QRect(left, (height() - ConversationStyle::kVoiceStripHeight) / 2, std::max(0, right - left),
        ConversationStyle::kVoiceStripHeight);
}

void VoiceRecordingBar::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(VelmoraPalette::kError));
    p.drawEllipse(QRectF(ConversationStyle::kVoiceLeft, (height() - ConversationStyle::kVoiceDot) / 2.0,
        ConversationStyle::kVoiceDot, ConversationStyle::kVoiceDot));

    QFont bold = ChatStyle::emojiFont(font(), ConversationStyle::kVoiceTimePixels);
    bold.setWeight(QFont::Bold);
    p.setFont(bold);
    p.setPen(QColor(VelmoraPalette::kOnSurface));
    p.drawText(QRect(ConversationStyle::kVoiceLeft + ConversationStyle::kVoiceDot + 10, 0,
                   ConversationStyle::kVoiceTimeSlot, height()),
        Qt::AlignLeft | Qt::AlignVCenter, m_elapsedText);

    const QRect strip = stripRect();
    // With no room for bars, the dot and time are still painted.
    if (strip.width() <= 0)
        return;
    const qreal slot = qreal(strip.width()) / kBars;
    // A 180 px strip gives 10 px slots and 4.5 px bars, centred in their slots; narrow slots keep
    // bars at least 2 px wide.
    const qreal barWidth = std::max<qreal>(2.0, slot * 0.45);
    p.setBrush(QColor(VelmoraPalette::kAccent));
    for (int i = 0; i < kBars; ++i) {
        const qreal h = m_bars->value(i);
        const QRectF bar(strip.left() + i * slot + (slot - barWidth) / 2, strip.center().y() - h / 2.0, barWidth, h);
        p.drawRoundedRect(bar, barWidth / 2, barWidth / 2);
    }
}

}  // namespace quelto
