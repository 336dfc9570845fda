// The message list's painting and input: the rows and the timeline drawn, hit-testing, hover,
// presses, long presses and text selection, the keys, tool tips and the reactions' scale-in.
#include "screens/conversation/message_list_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>
#include <QVariantAnimation>

#include <algorithm>

#include "screens/conversation/message_list_model.h"
#include "theme/chat_style.h"
#include "theme/conversation_style.h"
#include "widgets/plain_text.h"

namespace quelto {

namespace {
constexpr int kReactionScaleMs = 180;
}  // namespace

void MessageListView::paintEvent(QPaintEvent *event)
{
    // Comes before the hover test and the row loop, since both read the positions in m_built and
    // m_heights.
    layOut();
    // The rows may have moved under a pointer that did not (a message arrived, a picture grew):
    // the bubble under it now is the hovered one, so no other keeps its hover buttons drawn.
    if (m_pointer && !m_selecting && m_dragRow < 0)
        setHovered(hoverableAt(*m_pointer));
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    const int n = m_model ? m_model->rowCount() : 0;
    if (n == 0) {
        QFont f = ChatStyle::emojiFont(font(), ConversationStyle::kEmptyListPixels);
        p.setFont(f);
        p.setPen(QColor(VelmoraPalette::kSecondaryText));
        p.drawText(viewport()->rect(), Qt::AlignCenter,
                   m_context.text ? m_context.text(QStringLiteral("noMessages")) : QStringLiteral("noMessages"));
        // Sent for an empty list too, so whoever waits for a frame is told on either path.
        Q_EMIT framePainted();
        return;
    }
    if (m_painter->drawsTimeline()) {
        // The timeline behind the bubbles, fading out at both ends.
        QLinearGradient line(0, 0, 0, viewport()->height());
        QColor gold(VelmoraPalette::kAccent);
        QColor clear = gold;
        // The transparent ends keep the accent's colour, so the fade changes opacity alone. In a
        // viewport 500 pixels high the line reaches its full 0.28 at 60 and starts to fade again
        // at 440.
        clear.setAlphaF(0);
        gold.setAlphaF(0.28f);
        line.setColorAt(0, clear);
        line.setColorAt(0.12, gold);
        line.setColorAt(0.88, gold);
        line.setColorAt(1, clear);
        p.fillRect(QRectF(ChatStyle::kTimelineX, 0, 1, viewport()->height()), line);
    }

    const int vh = viewport()->height();
    for (const BuiltRow &b : std::as_const(m_built)) {
        const int h = m_heights[b.row];
        // m_built may hold rows beyond the viewport; these are skipped before any state is worked
        // out for them.
        if (b.top > vh || b.top + h < 0)
            continue;
        const BubbleLayout &layout = m_layouts[b.row];
        BubblePaintState state;
        state.hovered = !m_hoveredId.isEmpty() && layout.id == m_hoveredId;
        state.highlighted = !m_highlightedId.isEmpty() && layout.id == m_highlightedId;
        state.actionsOpacity = state.hovered ? m_hoverFade->currentValue().toDouble() : 0.0;
        // The fade's value counts only while it runs. Once it has stopped, the hovered row's
        // buttons are drawn fully opaque, whatever value the animation was left with.
        if (state.hovered && m_hoverFade->state() != QAbstractAnimation::Running)
            state.actionsOpacity = 1.0;
        if (auto *scale = m_reactionScale.value(layout.id))
            state.reactionsScale = scale->currentValue().toDouble();
        if (!m_selectionId.isEmpty() && layout.id == m_selectionId) {
            // The anchor is where the press fell and the caret where the pointer went, so a
            // backward drag puts the caret first: anchor 12 and caret 5 give the range 5 to 12.
            state.selectionStart = std::min(m_selectionAnchor, m_selectionCaret);
            state.selectionEnd = std::max(m_selectionAnchor, m_selectionCaret);
        }
        // A row taller than the screen draws only the text on it.
        state.visible = event->rect().translated(0, -b.top);
        p.save();
        p.translate(0, b.top);
        m_painter->paint(p, layout, state, m_context);
        p.restore();
    }
    Q_EMIT framePainted();
}

MessageListView::Hit MessageListView::hitAt(const QPoint &pos) const
{
    for (const BuiltRow &b : m_built) {
        const int h = m_heights[b.row];
        // The top edge belongs to the row and the bottom edge does not, so two touching rows never
        // both claim a point.
        if (pos.y() < b.top || pos.y() >= b.top + h)
            continue;
        const auto layout = m_layouts.constFind(b.row);
        if (layout == m_layouts.cend())
            return {};
        // The same hover test as in paintEvent(), so the painter's hit test is told the state in
        // which the row was drawn.
        const bool hovered = !m_hoveredId.isEmpty() && layout->id == m_hoveredId;
        return {b.row, m_painter->hitTest(*layout, pos - QPoint(0, b.top), hovered)};
    }
    return {};
}

void MessageListView::setHovered(const QString &id)
{
    // paintEvent() and each plain mouse move call this, so an unchanged id must return without
    // signals. On a change the old bubble is left before the new one is entered; an empty id only
    // leaves.
    if (id == m_hoveredId)
        return;
    const QString old = m_hoveredId;
    setHoveredMessageId(id);
    if (!old.isEmpty())
        Q_EMIT hoverLeft(old);
    if (!id.isEmpty())
        Q_EMIT hoverEntered(id);
}

void MessageListView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_selecting && (event->buttons() & Qt::LeftButton)) {
        // The row is looked up by id on each move because rows may have been added or removed
        // since the press. Other rows are passed over, so a selection stays within one message.
        const int row = m_model ? m_model->rowOfId(m_selectionId) : -1;
        for (const BuiltRow &b : std::as_const(m_built)) {
            const auto layout = m_layouts.constFind(b.row);
            if (b.row != row || layout == m_layouts.cend())
                continue;
            const auto caret = m_painter->textPositionAt(*layout, event->position().toPoint() - QPoint(0, b.top), true);
            if (caret && *caret != m_selectionCaret) {
                m_selectionCaret = *caret;
                viewport()->update();
                Q_EMIT selectionChanged();
            }
        }
        m_longPress.stop();
        event->accept();
        return;
    }
    if (m_dragRow >= 0 && (event->buttons() & Qt::LeftButton) && m_dragRow < m_model->rowCount()) {
        // The point is relative to the media rectangle remembered from the press and is not
        // clamped. With the body at (100, 200), a pointer at (90, 220) is reported as (-10, 20).
        const QPoint inBody = event->position().toPoint() - m_dragBody.topLeft();
        Q_EMIT mediaDragged(recordAt(m_dragRow), m_dragPart, inBody, m_dragBody.size());
        event->accept();
        return;
    }
    const Hit hit = hitAt(event->position().toPoint());
    // The distance is the sum of both axes: 5 right and 4 down make 9 and end the long press,
    // while 8 still passes. mouseReleaseEvent() applies the same limit to clicks.
    if ((event->position().toPoint() - m_pressPos).manhattanLength() > 8)
        m_longPress.stop();
    // Remembered so that paintEvent() can test the hover again when rows move under a resting
    // pointer.
    m_pointer = event->position().toPoint();
    setHovered(hoverableAt(*m_pointer));
    const bool clickable = hit.bubble.kind == BubbleHit::Kind::action || hit.bubble.kind == BubbleHit::Kind::chip
        || hit.bubble.kind == BubbleHit::Kind::heart || hit.bubble.kind == BubbleHit::Kind::callRow
        || hit.bubble.kind == BubbleHit::Kind::media || hit.bubble.kind == BubbleHit::Kind::menu;
    // The test is whether a text position exists, not its value, so position 0 also gets the text
    // cursor.
    const bool onText = !clickable && hit.row >= 0 && hit.bubble.kind == BubbleHit::Kind::bubble
        && m_painter->textPositionAt(m_layouts.value(hit.row), event->position().toPoint() - rowTop(hit.row), false);
    viewport()->setCursor(clickable ? Qt::PointingHandCursor : onText ? Qt::IBeamCursor : Qt::ArrowCursor);
    QAbstractScrollArea::mouseMoveEvent(event);
}

QString MessageListView::hoverableAt(const QPoint &pos) const
{
    const Hit hit = hitAt(pos);
    const bool onBubble = hit.row >= 0 && hit.bubble.kind != BubbleHit::Kind::none && hit.bubble.kind != BubbleHit::Kind::callRow;
    return onBubble && m_model ? m_model->idAt(hit.row) : QString();
}

void MessageListView::leaveEvent(QEvent *event)
{
    // Without this the next paint would hover the bubble at the last known position again.
    m_pointer.reset();
    setHovered(QString());
    QAbstractScrollArea::leaveEvent(event);
}

void MessageListView::mousePressEvent(QMouseEvent *event)
{
    const Hit hit = hitAt(event->position().toPoint());
    m_pressPos = event->position().toPoint();
    // Returns before the selection code below, so selected text survives opening the context menu.
    if (event->button() == Qt::RightButton) {
        if (hit.row >= 0 && hit.bubble.kind != BubbleHit::Kind::none && hit.bubble.kind != BubbleHit::Kind::callRow)
            Q_EMIT contextMenuRequested(recordAt(hit.row), event->globalPosition().toPoint());
        event->accept();
        return;
    }
    // Only the bubble's own surface arms the long press; buttons, reactions, media and call rows
    // do not.
    if (event->button() == Qt::LeftButton && hit.row >= 0 && hit.bubble.kind == BubbleHit::Kind::bubble) {
        m_pressRow = hit.row;
        m_longPress.start();
    }
    if (event->button() == Qt::LeftButton) {
        // A press on selectable text starts a selection there; any other press drops the old one.
        std::optional<int> caret;
        if (hit.row >= 0 && hit.bubble.kind == BubbleHit::Kind::bubble)
            caret = m_painter->textPositionAt(m_layouts.value(hit.row), m_pressPos - rowTop(hit.row), false);
        // Read before the id and the caret are replaced, as selectedText() depends on both. The
        // new selection starts empty (anchor equals caret), so a repaint and a signal are needed
        // only if text was selected before.
        const bool hadSelection = !selectedText().isEmpty();
        if (caret) {
            m_selectionId = m_model->idAt(hit.row);
            m_selectionAnchor = m_selectionCaret = *caret;
            m_selecting = true;
        } else {
            m_selectionId.clear();
            m_selecting = false;
        }
        if (hadSelection) {
            viewport()->update();
            Q_EMIT selectionChanged();
        }
    }
    m_dragRow = -1;
    if (event->button() == Qt::LeftButton && hit.row >= 0 && hit.bubble.kind == BubbleHit::Kind::media) {
        const MediaPart part = hit.bubble.mediaPart;
        if (part == MediaPart::voiceWave || part == MediaPart::videoSeek) {
            m_dragRow = hit.row;
            m_dragPart = part;
            // mediaPoint is the press measured inside the body, so subtracting it gives the body's
            // corner in the viewport: a press at (150, 230) with mediaPoint (50, 30) gives (100,
            // 200).
            m_dragBody = QRect(m_pressPos - hit.bubble.mediaPoint, hit.bubble.mediaSize);
        }
        Q_EMIT mediaPressed(recordAt(hit.row), part, hit.bubble.mediaPoint, hit.bubble.mediaSize);
    }
    stopAnimation();
    event->accept();
}

void MessageListView::mouseReleaseEvent(QMouseEvent *event)
{
    // Must be read before the timer is stopped below. An inactive timer with m_pressRow still set
    // means that the time ran out or that a move cancelled it; in both cases the release is not a
    // click.
    const bool longPressed = m_pressRow >= 0 && !m_longPress.isActive();
    m_longPress.stop();
    m_pressRow = -1;
    const bool dragged = m_dragRow >= 0;
    m_dragRow = -1;
    m_selecting = false;
    if (event->button() != Qt::LeftButton || longPressed)
        return;
    const Hit hit = hitAt(event->position().toPoint());
    // The part under the release decides what is triggered, provided that the pointer has stayed
    // within 8 of the press.
    if (hit.row < 0 || (event->position().toPoint() - m_pressPos).manhattanLength() > 8)
        return;
    const QVariantMap record = recordAt(hit.row);
    switch (hit.bubble.kind) {
    case BubbleHit::Kind::action:
        Q_EMIT actionTriggered(hit.bubble.action, record);
        break;
    case BubbleHit::Kind::chip:
    case BubbleHit::Kind::heart:
        Q_EMIT reactionClicked(record, hit.bubble.emoji);
        break;
    case BubbleHit::Kind::callRow:
        Q_EMIT callRowClicked(record);
        break;
    case BubbleHit::Kind::menu:
        Q_EMIT contextMenuRequested(record, event->globalPosition().toPoint());
        break;
    case BubbleHit::Kind::media:
        // A press on the voice wave or the video seek part has set m_dragRow, so even an unmoved
        // click there sends no mediaClicked; mediaPressed has already reported it.
        if (!dragged)
            Q_EMIT mediaClicked(record, hit.bubble.mediaPart);
        break;
    case BubbleHit::Kind::bubble:
    case BubbleHit::Kind::none:
        break;
    }
    event->accept();
}

void MessageListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const Hit hit = hitAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && hit.row >= 0 && hit.bubble.kind == BubbleHit::Kind::bubble)
        Q_EMIT doubleClicked(recordAt(hit.row));
    event->accept();
}

QPoint MessageListView::rowTop(int row) const
{
    for (const BuiltRow &b : m_built) {
        if (b.row == row)
            return QPoint(0, b.top);
    }
    // A row that is not built gives (0, 0), the same as a row at the very top, so callers ask only
    // for a row that hitAt() has just found.
    return {};
}

QString MessageListView::selectedText() const
{
    const int row = m_model ? m_model->rowOfId(m_selectionId) : -1;
    const auto layout = m_layouts.constFind(row);
    // After clearSelection() the id is empty, and rowOfId() answers -1 for it. A selected message
    // without a layout also yields no text, although its id is kept.
    if (row < 0 || layout == m_layouts.cend() || m_selectionAnchor == m_selectionCaret)
        return {};
    const int from = std::min(m_selectionAnchor, m_selectionCaret);
    const int to = std::max(m_selectionAnchor, m_selectionCaret);
    return m_painter->selectableText(*layout).mid(from, to - from);
}

void MessageListView::clearSelection()
{
    if (m_selectionId.isEmpty())
        return;
    m_selectionId.clear();
    m_selecting = false;
    viewport()->update();
    Q_EMIT selectionChanged();
}

void MessageListView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        const QString text = selectedText();
        // Copying with nothing selected leaves the clipboard as it was, yet the key still counts
        // as handled.
        if (!text.isEmpty())
            QGuiApplication::clipboard()->setText(text);
        event->accept();
        return;
    }
    // A tenth of the view stays visible as overlap: an extent of 600 scrolls by 540.
    const qreal page = viewportExtent() * 0.9;
    switch (event->key()) {
    case Qt::Key_Up:
        // The sign from olderDirection() lets the same keys serve both orders. Offset 0 is the
        // newest end when newestFirst() holds and the oldest end otherwise, which is why End and
        // Home below swap their targets.
        setOffset(m_offset + olderDirection() * lineStep());
        break;
    case Qt::Key_Down:
        setOffset(m_offset - olderDirection() * lineStep());
        break;
    case Qt::Key_PageUp:
        setOffset(m_offset + olderDirection() * page);
        break;
    case Qt::Key_PageDown:
        setOffset(m_offset - olderDirection() * page);
        break;
    case Qt::Key_End:
        setOffset(newestFirst() ? 0 : maxOffset());
        break;
    case Qt::Key_Home:
        setOffset(newestFirst() ? maxOffset() : 0);
        break;
    default:
        // An ignored key event is passed on to the parent widget.
        event->ignore();
        return;
    }
    event->accept();
}

bool MessageListView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const Hit hit = hitAt(help->pos());
        if (!hit.bubble.toolTip.isEmpty())
            QToolTip::showText(help->globalPos(), plainToolTip(hit.bubble.toolTip), viewport());
        else
            QToolTip::hideText();
        // Reported as handled even when no tip is shown, so the default tool tip handling does not
        // run as well.
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void MessageListView::startReactionScale(const QString &id)
{
    auto *animation = m_reactionScale.value(id);
    if (!animation) {
        animation = new QVariantAnimation(this);
        animation->setStartValue(0.6);
        animation->setEndValue(1.0);
        animation->setDuration(kReactionScaleMs);
        // This curve overshoots before it settles, so the reactions grow briefly to about 1.04 of
        // their size.
        animation->setEasingCurve(QEasingCurve::OutBack);
        connect(animation, &QVariantAnimation::valueChanged, viewport(), qOverload<>(&QWidget::update));
        connect(animation, &QVariantAnimation::finished, this, [this, id, animation] {
            // Dropping the entry returns the message to the default scale in paintEvent(). The
            // animation is still emitting its own signal here, so its deletion has to wait for the
            // event loop.
            m_reactionScale.remove(id);
            animation->deleteLater();
        });
        m_reactionScale.insert(id, animation);
    }
    // start() does nothing on a running animation, so it is stopped first to begin again at 0.6.
    // stop() does not emit finished, and the entry therefore stays in the map.
    animation->stop();
    animation->start();
}

}  // namespace quelto
