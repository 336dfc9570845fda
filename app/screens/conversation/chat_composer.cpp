/*
 * Builds and runs the input area under a conversation: a text field that grows with its text, a
 * painted reply strip, and a composer widget that stacks these with a typing row and a recording
 * bar. User actions travel outwards as signals: the field and strip emit their own, and the
 * composer passes them on under its names, while the owner pushes state back in through the
 * setters. The field's height follows one measuring function, run again on text changes, showing
 * and width changes. The trailing button follows the field's text unless the screen has taken that
 * over, and the input bar and recording bar take turns in one slot.
 */
#include "screens/conversation/chat_composer.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "screens/conversation/chat_icons.h"
#include "screens/conversation/message_decorations.h"
#include "screens/conversation/typing_indicator.h"
#include "screens/conversation/voice_recording_bar.h"
#include "services/language/app_language.h"
#include "services/connection/message_record.h"
#include "base/values.h"
#include "theme/chat_style.h"
#include "theme/conversation_style.h"
#include "theme/shade_style.h"
#include "ui/snack_bar_host.h"
#include "widgets/elided_text.h"
#include "widgets/composer_emoji_panel.h"
#include "widgets/plain_text.h"

namespace quelto {

namespace {

// The text is looked up at the moment of the call; the widgets below call this in their
// constructors and keep the string they got.
QString chatText(const char *key)
{
    return AppLanguageService::instance().text(QString::fromLatin1(key));
}

// The icon is drawn at half the button's size, so a 40 pixel button carries a 20 pixel icon and a
// 48 pixel one a 24 pixel icon. Code that swaps an icon later has to use the same half size, as
// setSendingMedia and showRecordStop do.
QToolButton *roundButton(QWidget *parent, ChatIcon icon, const QString &tip, int size, bool filled, const QString &name)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(plainToolTip(tip));
    button->setAccessibleName(tip);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(size, size);
    button->setIconSize(QSize(size / 2, size / 2));
    const QColor iconColor = filled ? QColor(VelmoraPalette::kOnAccent) : QColor(VelmoraPalette::kAccent);
    button->setIcon(chatIcon(icon, iconColor, size / 2));
    button->setStyleSheet(ConversationStyle::roundButtonSheet(filled, size));
    return button;
}

// The small circle a busy attachment button shows instead of its icon.
class ProgressCircle : public QWidget {
public:
    explicit ProgressCircle(QWidget *parent) : QWidget(parent)
    {
        // The circle covers the whole button it sits on, so mouse events have to pass through it
        // to the button.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        startTimer(60);
    }

protected:
    void timerEvent(QTimerEvent *) override
    {
        // Twelve steps of 30 degrees make a turn, about 720 ms at one step every 60 ms. The modulo
        // keeps the angle between 0 and 330.
        m_angle = (m_angle + 30) % 360;
        update();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(VelmoraPalette::kAccent), 2, Qt::SolidLine, Qt::RoundCap));
        // An inset of 14 on each side leaves a 12 pixel circle in the middle of the 40 pixel
        // button.
        const QRectF r = QRectF(rect()).adjusted(14, 14, -14, -14);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The
        // negated start makes the arc turn clockwise, and the 270 degree span leaves a quarter
        // open so that the turning can be seen.
        p.drawArc(r, -m_angle * 16, 270 * 16);
    }

private:
    int m_angle = 0;
};

}  // namespace

ComposerTextEdit::ComposerTextEdit(QWidget *parent) : ComposerTextEdit(kMaxVisibleLines, EnterKey::sends, parent) {}

// The line limit is held at 1 or more because it is the upper bound of std::clamp calls whose
// lower bound is 1; a smaller upper bound would be undefined behaviour.
ComposerTextEdit::ComposerTextEdit(int maxVisibleLines, EnterKey enter, QWidget *parent)
    : QPlainTextEdit(parent), m_maxLines(std::max(1, maxVisibleLines)), m_enter(enter)
{
    setObjectName(QStringLiteral("private-composer"));
    setPlaceholderText(chatText("messageHint"));
    setFont(ChatStyle::emojiFont(font(), ConversationStyle::kComposerTextPixels));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves on to the next widget instead of putting a tab character into the message.
    setTabChangesFocus(true);
    setStyleSheet(ConversationStyle::composerTextSheet());
    document()->setDocumentMargin(6);
    connect(this, &QPlainTextEdit::textChanged, this, &ComposerTextEdit::fitHeight);
    fitHeight();
}

// The result is never more than cap + 1, which is enough to tell a text that exactly fills the
// limit from one that overflows it. An empty document still has one block and so counts as one
// line.
int ComposerTextEdit::_wrappedLines(int cap) const
{
    // Measured here rather than read from the document's own layout: a plain text edit lays its
    // blocks out lazily, so right after a paste most of them report no lines yet. Counting stops
    // past `cap`, so a long paste costs a few lines of layout, not the whole text.
    // Until the field is shown its width is not yet the one it will have: a line a block, and the
    // first showing measures again.
    const qreal width = isVisible() ? viewport()->width() - 2 * document()->documentMargin() : 0;
    // The layout below must break lines by the field's own wrap mode, or the counted lines would
    // differ from the shown ones.
    QTextOption option = document()->defaultTextOption();
    option.setWrapMode(wordWrapMode());
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid() && lines <= cap; block = block.next()) {
        const QString text = block.text();
        if (text.isEmpty() || width <= 0) {
            ++lines;
            continue;
        }
        QTextLayout layout(text, font());
        layout.setTextOption(option);
        layout.beginLayout();
        int count = 0;
        // With a cap of 6, 4 lines counted so far and a block that wraps into 9, this stops after
        // 3 more lines and the total becomes 7.
        while (lines + count <= cap) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            ++count;
        }
        layout.endLayout();
        lines += std::max(1, count);
    }
    return lines;
}

int ComposerTextEdit::visibleLines() const
{
    // The clamp turns the overflow value cap + 1 back into the limit, so a text of 7 or 70 lines
    // reports 6 when the limit is 6.
    return std::clamp(_wrappedLines(m_maxLines), 1, m_maxLines);
}

// The height is the clamped line count times the line spacing, plus the document and contents
// margins and 2 pixels. With 3 lines, a spacing of 20, a document margin of 6 and no contents
// margins that is 60 + 12 + 2 = 74.
void ComposerTextEdit::fitHeight()
{
    const int line = fontMetrics().lineSpacing();
    const int margins = int(2 * document()->documentMargin()) + contentsMargins().top() + contentsMargins().bottom();
    // Kept unclamped here, because the scroll bar choice needs the extra line: at a limit of 6, a
    // count of 6 keeps the bar off and 7 lets it appear while the height stays at six lines.
    const int lines = _wrappedLines(m_maxLines);
    setFixedHeight(std::clamp(lines, 1, m_maxLines) * line + margins + 2);
    // Up to its last line the field grows instead of scrolling.
    setVerticalScrollBarPolicy(lines > m_maxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // Emptied (after a send): back to the first line, with nothing left scrolled away.
    if (document()->isEmpty())
        verticalScrollBar()->setValue(0);
}

void ComposerTextEdit::showEvent(QShowEvent *event)
{
    QPlainTextEdit::showEvent(event);
    fitHeight();
}

// The height set by fitHeight also leads back here; comparing widths keeps such a change from
// starting another measurement.
void ComposerTextEdit::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    // A new width wraps the text anew.
    if (event->size().width() != event->oldSize().width())
        fitHeight();
}

void ComposerTextEdit::keyPressEvent(QKeyEvent *event)
{
    // Qt marks the keypad's Enter with a keypad modifier; dropping it lets that key pass the "no
    // modifier" tests like the main one.
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool enterKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enterKey && modifiers == Qt::NoModifier && m_enter == EnterKey::sends) {
        Q_EMIT sendRequested();
        event->accept();
        return;
    }
    // Enter without a modifier gets this far only when the field is not set to send on Enter.
    // Enter with other modifiers, such as Ctrl, goes to Qt's own handling.
    if (enterKey && (modifiers == Qt::ShiftModifier || modifiers == Qt::NoModifier)) {
        // A new line of its own, not the line separator Qt would put.
        textCursor().insertText(QStringLiteral("\n"));
        // The new line may fall below the visible ones once the field has reached its full height.
        ensureCursorVisible();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        Q_EMIT escapePressed();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ComposerTextEdit::focusInEvent(QFocusEvent *event)
{
    setComposerCaretPlaced(this);
    QPlainTextEdit::focusInEvent(event);
}

void ComposerTextEdit::mousePressEvent(QMouseEvent *event)
{
    setComposerCaretPlaced(this);
    // Directly connected listeners run before the base class handles the press, so they still see
    // the caret at its old position.
    Q_EMIT tapped();
    QPlainTextEdit::mousePressEvent(event);
}

// The layout holds only a stretch and the close button; label, quote and key cap are painted in
// paintEvent, which takes its right edge from the button's position.
ReplyPreviewStrip::ReplyPreviewStrip(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("composer-reply-preview"));
    setFixedHeight(ConversationStyle::kReplyStripHeight);
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("composer-reply-close"));
    m_close->setToolTip(QStringLiteral("Отменить ответ"));
    m_close->setAccessibleName(m_close->toolTip());
    m_close->setIcon(chatIcon(ChatIcon::close, QColor(VelmoraPalette::kSecondaryText), 16));
    m_close->setAutoRaise(true);
    m_close->setCursor(Qt::PointingHandCursor);
    connect(m_close, &QToolButton::clicked, this, &ReplyPreviewStrip::closeRequested);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(ConversationStyle::kReplyStripPadding);
    row->addStretch();
    row->addWidget(m_close);
    setVisible(false);
}

void ReplyPreviewStrip::setReplyTarget(const std::optional<QVariantMap> &message, const QString &currentUser)
{
    // Both strings are cleared as well, so label() and text() report nothing once the reply is
    // dropped.
    if (!message) {
        m_label.clear();
        m_text.clear();
        setVisible(false);
        return;
    }
    m_label = replyPreviewLabel(*message, currentUser);
    m_text = trimmed(message->value(MessageKey::text));
    setVisible(true);
    // When the strip already shows another message, setVisible changes nothing, so the new text
    // needs its own repaint request.
    update();
}

void ReplyPreviewStrip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(VelmoraPalette::kReplyStrip));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(VelmoraPalette::kAccent));
    p.drawRoundedRect(QRectF(24, 9, 3, height() - 18), ConversationStyle::kReplyBarRadius, ConversationStyle::kReplyBarRadius);
    // Space is given out from the right: close button, gap, key cap, gap, text. With the button's
    // left edge at 400, right is 392, the cap starts at 356 and the text ends at 346, which leaves
    // 310 pixels from the text's start at 36.
    const int right = m_close->geometry().left() - 8;
    const int keyCapWidth = 36;
    const int textRight = right - keyCapWidth - 10;
    QFont labelFont = ChatStyle::emojiFont(font(), ConversationStyle::kReplyPixels);
    labelFont.setWeight(QFont::DemiBold);
    p.setFont(labelFont);
    p.setPen(QColor(VelmoraPalette::kAccent));
    // The two text rows are 18 pixels high and meet at y = 25. The width is held at 0 or more for
    // a strip too narrow for any text.
    const QRect labelRect(36, 7, std::max(0, textRight - 36), 18);
    p.drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter, p.fontMetrics().elidedText(m_label, Qt::ElideRight, labelRect.width()));
    QFont textFont = ChatStyle::emojiFont(font(), ConversationStyle::kReplyPixels);
    p.setFont(textFont);
    p.setPen(QColor(VelmoraPalette::kSecondaryText));
    const QRect textRect(36, 25, std::max(0, textRight - 36), 18);
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, elidedLine(m_text, textFont, textRect.width()));
    const QRectF cap(right - keyCapWidth, (height() - 20) / 2.0, keyCapWidth, 20);
    p.setPen(QPen(QColor(VelmoraPalette::kOutline), 1));
    p.setBrush(QColor(VelmoraPalette::kBackground));
    p.drawRoundedRect(cap, ConversationStyle::kKeyCapRadius, ConversationStyle::kKeyCapRadius);
    QFont capFont = font();
    capFont.setPixelSize(ConversationStyle::kKeyCapPixels);
    capFont.setBold(true);
    p.setFont(capFont);
    p.setPen(QColor(VelmoraPalette::kSecondaryText));
    p.drawText(cap, Qt::AlignCenter, QStringLiteral("ESC"));
}

ChatComposer::ChatComposer(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("chat-composer"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_typing = new TypingIndicator(this);
    m_typing->setFixedHeight(ConversationStyle::kTypingRowHeight);
    column->addWidget(m_typing);
    m_reply = new ReplyPreviewStrip(this);
    column->addWidget(m_reply);
    connect(m_reply, &ReplyPreviewStrip::closeRequested, this, &ChatComposer::cancelReplyRequested);

    // Input bar and recording bar share this layout; setRecording shows one and hides the other,
    // so the visible one takes the place.
    auto *barHolder = new QHBoxLayout;
    barHolder->setContentsMargins(ConversationStyle::kComposerPadding);
    auto *bar = new QWidget(this);
    m_bar = bar;
    bar->setObjectName(QStringLiteral("composer-bar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setMaximumWidth(ChatStyle::kComposerMaxWidth);
    bar->setStyleSheet(ConversationStyle::barSheet(bar->objectName()));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(ConversationStyle::kComposerBarPadding);
    row->setSpacing(ConversationStyle::kBarSpacing);

    m_attach = roundButton(bar, ChatIcon::plusCircle, chatText("attachment"), 40, false, QStringLiteral("composer-attach"));
    connect(m_attach, &QToolButton::clicked, this, &ChatComposer::attachRequested);
    // As a child of the button, the circle moves with it and is placed in the button's own
    // coordinates, covering its full 40 by 40 pixels.
    m_attachProgress = new ProgressCircle(m_attach);
    m_attachProgress->setGeometry(0, 0, 40, 40);
    m_attachProgress->hide();
    row->addWidget(m_attach, 0, Qt::AlignBottom);

    m_field = new ComposerTextEdit(bar);
    row->addWidget(m_field, 1, Qt::AlignBottom);
    connect(m_field, &ComposerTextEdit::sendRequested, this, &ChatComposer::sendRequested);
    connect(m_field, &ComposerTextEdit::escapePressed, this, &ChatComposer::cancelReplyRequested);
    connect(m_field, &ComposerTextEdit::tapped, this, &ChatComposer::fieldTapped);
    // The trailing button is switched before the edit is reported, so a listener of textEdited
    // finds it already matching the new text.
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        updateTrailingButton();
        Q_EMIT textEdited(m_field->toPlainText());
    });

    m_emoji = roundButton(bar, ChatIcon::smile, chatText("emoji"), 36, false, QStringLiteral("composer-emoji"));
    m_emoji->setStyleSheet(ConversationStyle::bareButtonSheet());
    connect(m_emoji, &QToolButton::clicked, this, &ChatComposer::emojiToggleRequested);
    row->addWidget(m_emoji, 0, Qt::AlignBottom);

    m_send = roundButton(bar, ChatIcon::send, chatText("sendEnter"), 48, true, QStringLiteral("composer-send"));
    connect(m_send, &QToolButton::clicked, this, &ChatComposer::sendRequested);
    row->addWidget(m_send, 0, Qt::AlignBottom);
    m_record = roundButton(bar, ChatIcon::microphone, QStringLiteral("Нажмите или удерживайте для записи"), 48, true, QStringLiteral("composer-record"));
    // A tap and a long press both start a recording; the release that ends a long press is not
    // also a tap (that would finish the recording it just started).
    m_recordHold = new QTimer(this);
    m_recordHold->setSingleShot(true);
    m_recordHold->setInterval(500);
    connect(m_record, &QToolButton::pressed, m_recordHold, qOverload<>(&QTimer::start));
    connect(m_recordHold, &QTimer::timeout, this, [this] {
        m_recordHeld = true;
        Q_EMIT recordLongPressed();
    });
    connect(m_record, &QToolButton::released, m_recordHold, &QTimer::stop);
    // Qt emits released before clicked, so the hold timer is already stopped here. A 200 ms tap
    // finds the flag false and requests a recording; after a 700 ms hold the timer fired at 500 ms
    // and set the flag, so this click only resets it.
    connect(m_record, &QToolButton::clicked, this, [this] {
        if (std::exchange(m_recordHeld, false))
            return;
        Q_EMIT recordRequested();
    });
    row->addWidget(m_record, 0, Qt::AlignBottom);

    barHolder->addWidget(bar);
    m_recordingBar = new VoiceRecordingBar(this);
    m_recordingBar->setMaximumWidth(ChatStyle::kComposerMaxWidth);
    m_recordingBar->hide();
    connect(m_recordingBar, &VoiceRecordingBar::cancelRequested, this, &ChatComposer::recordingCancelRequested);
    connect(m_recordingBar, &VoiceRecordingBar::sendRequested, this, &ChatComposer::recordingSendRequested);
    barHolder->addWidget(m_recordingBar);
    column->addLayout(barHolder);
    // The field starts empty, so this first call hides the send button and leaves the record
    // button.
    updateTrailingButton();
}

void ChatComposer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Notices of the window this composer is shown in sit above it, not over what is typed.
    if (SnackBarHost *host = SnackBarHost::of(this))
        host->keepClearOf(this);
}

void ChatComposer::setReplyTarget(const std::optional<QVariantMap> &message, const QString &currentUser)
{
    m_reply->setReplyTarget(message, currentUser);
}

void ChatComposer::setSendingMedia(bool sending)
{
    m_sendingMedia = sending;
    m_attach->setEnabled(!sending);
    // The icon is emptied while sending so that the turning circle stands alone on the button,
    // then drawn again at its first size of 20.
    m_attach->setIcon(sending ? QIcon() : chatIcon(ChatIcon::plusCircle, QColor(VelmoraPalette::kAccent), 20));
    m_attachProgress->setVisible(sending);
}

void ChatComposer::setRecording(bool recording, std::chrono::milliseconds elapsed)
{
    // The time is passed on before the early return, so repeated calls during a recording move the
    // clock without touching the visibility of the bars.
    m_recordingBar->setElapsed(elapsed);
    if (m_recording == recording)
        return;
    m_recording = recording;
    m_bar->setVisible(!recording);
    m_recordingBar->setVisible(recording);
}

void ChatComposer::setContactTyping(bool typing, const QString &peer)
{
    m_typing->setPeerName(peer);
    m_typing->setTyping(typing);
}

void ChatComposer::setText(const QString &text)
{
    // An edit leaves as textEdited; if the owner answers by setting the same text again, this
    // comparison ends the round trip and leaves the user's caret where it is.
    if (m_field->toPlainText() == text)
        return;
    m_field->setPlainText(text);
    // setPlainText puts the caret at the start, so it is moved to the end for the user to type on.
    QTextCursor cursor = m_field->textCursor();
    cursor.movePosition(QTextCursor::End);
    m_field->setTextCursor(cursor);
}

// A text of only spaces or line breaks counts as empty and keeps the record button.
bool ChatComposer::showsSendButton() const { return !m_field->toPlainText().trimmed().isEmpty(); }

void ChatComposer::showRecordStop(bool stop)
{
    if (stop == m_recordStop)
        return;
    m_recordStop = stop;
    if (stop) {
        QPixmap stop(24, 24);
        // A new pixmap's content is undefined until filled, so it is filled before the square is
        // painted. The 14 pixel square with 5 pixels on each side fills the 24 pixel icon size of
        // the record button.
        stop.fill(ShadeStyle::colour(ShadeStyle::kClear));
        QPainter painter(&stop);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(VelmoraPalette::kError));
        painter.drawRoundedRect(QRectF(5, 5, 14, 14), 3, 3);
        m_record->setIcon(QIcon(stop));
    } else {
        m_record->setIcon(chatIcon(ChatIcon::microphone, QColor(VelmoraPalette::kOnAccent), 24));
    }
}

// Once the screen controls the buttons, text changes leave both as they are; otherwise exactly one
// of them is set visible.
void ChatComposer::updateTrailingButton()
{
    if (m_trailingExternal)
        return;
    const bool send = showsSendButton();
    m_send->setVisible(send);
    m_record->setVisible(!send);
}

}  // namespace quelto
