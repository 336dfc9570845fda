// The message list's rows and scrolling: the model's rows measured around the viewport, the offset
// from the anchored end, its animation and the scroll bar that mirrors it, and the wheel.
#include "screens/conversation/message_list_view.h"

#include <QApplication>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "screens/conversation/message_list_model.h"
#include "theme/chat_style.h"
#include "theme/conversation_style.h"

namespace quelto {

namespace {
constexpr int kDefaultRowHeight = 84;
constexpr int kLongPressMs = 500;
constexpr int kHoverFadeMs = 120;
constexpr qreal kMinLineStep = 20;
}  // namespace

MessageListView::MessageListView(QWidget *parent)
    : QAbstractScrollArea(parent), m_painter(std::make_shared<PrivateBubblePainter>()),
      m_scroll(new QVariantAnimation(this)), m_hoverFade(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("private-message-list"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(ConversationStyle::messageListSheet());
    applyOrder();
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (m_updatingScrollBar)
            return;
        stopAnimation();
        setOffset(value);
    });
    m_scroll->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_scroll, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { setOffset(v.toReal()); });
    connect(m_scroll, &QAbstractAnimation::finished, this, &MessageListView::scrollAnimationFinished);
    m_hoverFade->setStartValue(0.0);
    m_hoverFade->setEndValue(1.0);
    m_hoverFade->setDuration(kHoverFadeMs);
    connect(m_hoverFade, &QVariantAnimation::valueChanged, viewport(), qOverload<>(&QWidget::update));
    m_longPress.setSingleShot(true);
    m_longPress.setInterval(kLongPressMs);
    connect(&m_longPress, &QTimer::timeout, this, [this] {
        if (m_pressRow >= 0)
            Q_EMIT longPressed(recordAt(m_pressRow));
        m_pressRow = -1;
    });
}

MessageListView::~MessageListView() = default;

void MessageListView::setModel(MessageListModel *model)
{
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (model) {
        connect(model, &QAbstractItemModel::rowsInserted, this, &MessageListView::onRowsInserted);
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex &, int first, int last) {
            // Rows that leave from between the anchored end and the viewport take their height
            // out of the offset, so that what is on screen stays where it is.
            const int n = int(m_heights.size());
            qreal below = ChatStyle::kListPadding;
            qreal removed = 0;
            if (newestFirst()) {
                for (int row = n - 1; row > last; --row)
                    below += heightOf(row);
            } else {
                for (int row = 0; row < first && row < n; ++row)
                    below += heightOf(row);
            }
            if (below <= m_offset) {
                for (int row = first; row <= last; ++row)
                    removed += heightOf(row);
                m_offset = std::max<qreal>(0, m_offset - removed);
            }
        });
        connect(model, &QAbstractItemModel::rowsRemoved, this, &MessageListView::onRowsRemoved);
        connect(model, &QAbstractItemModel::dataChanged, this, &MessageListView::onDataChanged);
        connect(model, &QAbstractItemModel::modelReset, this, [this] {
            m_offset = 0;
            m_shownAtEnd = false;
            applyOrder();
            resetRows();
        });
        connect(model, &QAbstractItemModel::layoutChanged, this, &MessageListView::resetRows);
    }
    m_offset = 0;
    m_shownAtEnd = false;
    applyOrder();
    resetRows();
}

void MessageListView::setRowPainter(std::shared_ptr<const MessageRowPainter> painter)
{
    if (!painter)
        painter = std::make_shared<PrivateBubblePainter>();
    m_painter = std::move(painter);
    resetRows();
}

bool MessageListView::newestFirst() const
{
    return !m_model || m_model->order() == MessageRowSource::Order::newestFirst;
}

int MessageListView::rowAtDistance(int distance) const
{
    return newestFirst() ? int(m_heights.size()) - 1 - distance : distance;
}

void MessageListView::applyOrder()
{
    // The scroll bar's value is the offset, so its handle sits at the anchored end at 0.
    verticalScrollBar()->setInvertedAppearance(newestFirst());
}

void MessageListView::setBubbleContext(const BubbleContext &context)
{
    m_context = context;
    resetRows();
}

void MessageListView::setHoveredMessageId(const QString &id)
{
    if (id == m_hoveredId)
        return;
    m_hoveredId = id;
    m_hoverFade->stop();
    if (!id.isEmpty())
        m_hoverFade->start();
    viewport()->update();
}

void MessageListView::setHighlightedMessageId(const QString &id)
{
    if (id == m_highlightedId)
        return;
    m_highlightedId = id;
    viewport()->update();
}

int MessageListView::heightOf(int row) const
{
    const int h = m_heights.value(row, -1);
    if (h >= 0)
        return h;
    return h <= -2 ? -2 - h : int(std::lround(averageHeight()));
}

qreal MessageListView::averageHeight() const
{
    return m_knownCount > 0 ? qreal(m_knownSum) / m_knownCount : qreal(kDefaultRowHeight);
}

qreal MessageListView::totalExtent() const
{
    const int n = int(m_heights.size());
    if (n == 0)
        return 0;
    // As the layout passes over the rows: measured ones and those kept from before (changed
    // since, or new) at their stored heights, the others at the average. Counting the kept ones
    // at the average instead would put the end where no row is (a list of cards that grew).
    ensureSums();
    return 2.0 * ChatStyle::kListPadding + qreal(m_sums.fixedBefore(n)) + qreal(m_sums.unknownBefore(n)) * averageHeight();
}

void MessageListView::ensureSums() const
{
    if (m_sumsStale || m_sums.size() != m_heights.size()) {
        m_sums.rebuild(m_heights);
        m_sumsStale = false;
    }
}

qreal MessageListView::maxOffset() const { return std::max<qreal>(0, totalExtent() - viewportExtent()); }

qreal MessageListView::viewportExtent() const { return viewport()->height(); }

qreal MessageListView::lineStep() const
{
    return std::clamp(averageHeight(), kMinLineStep, std::max(kMinLineStep, viewportExtent() / 6));
}

void MessageListView::setOffset(qreal offset)
{
    const qreal clamped = std::clamp<qreal>(offset, 0, maxOffset());
    m_shownAtEnd = !newestFirst() && clamped >= maxOffset() - 0.5;
    if (qFuzzyCompare(clamped + 1, m_offset + 1))
        return;
    m_offset = clamped;
    updateScrollBar();
    viewport()->update();
    Q_EMIT offsetChanged(m_offset);
}

void MessageListView::animateToOffset(qreal target, int durationMs)
{
    stopAnimation();
    const qreal end = std::clamp<qreal>(target, 0, maxOffset());
    if (durationMs <= 0) {
        setOffset(end);
        return;
    }
    // An oldest-first list scrolled to its end keeps going there while rows grow on the way
    // (a picture measured once it has loaded).
    m_scrollFollowsEnd = !newestFirst() && end >= maxOffset() - 0.5;
    m_scroll->setStartValue(m_offset);
    m_scroll->setEndValue(end);
    m_scroll->setDuration(durationMs);
    m_scroll->start();
}

bool MessageListView::isAnimating() const { return m_scroll->state() == QAbstractAnimation::Running; }

void MessageListView::stopAnimation()
{
    if (m_scroll->state() == QAbstractAnimation::Stopped)
        return;
    m_scroll->stop();
    Q_EMIT scrollAnimationFinished();
}

const BubbleLayout &MessageListView::measure(int row)
{
    auto found = m_layouts.find(row);
    if (found != m_layouts.end() && m_heights.value(row, -1) >= 0)
        return *found;
    const QVariantMap record = recordAt(row);
    BubbleLayout layout = m_painter->layout(record, m_model->daySeparatorAt(row), m_layoutWidth, m_context);
    const int old = m_heights[row];
    if (old >= 0) {
        m_knownSum -= old;
        --m_knownCount;
    }
    setHeight(row, layout.height);
    m_knownSum += layout.height;
    ++m_knownCount;
    return *m_layouts.insert(row, std::move(layout));
}

void MessageListView::setHeight(int row, int height)
{
    if (!m_sumsStale && m_sums.size() == m_heights.size())
        m_sums.change(row, m_heights[row], height);
    m_heights[row] = height;
}

std::pair<int, qreal> MessageListView::firstRowReaching(qreal from)
{
    const int n = int(m_heights.size());
    const qreal padding = ChatStyle::kListPadding;
    if (n == 0 || from <= padding)
        return {0, padding};
    ensureSums();
    const qreal average = averageHeight();
    // Where the first `count` rows from the anchored end end.
    const auto extentOf = [&](int count) {
        const bool fromEnd = newestFirst();
        const qint64 fixed = fromEnd ? m_sums.fixedBefore(n) - m_sums.fixedBefore(n - count) : m_sums.fixedBefore(count);
        const qint64 unknown =
            fromEnd ? m_sums.unknownBefore(n) - m_sums.unknownBefore(n - count) : m_sums.unknownBefore(count);
        return padding + qreal(fixed) + qreal(unknown) * average;
    };
    // The most rows that all end before `from`.
    int lo = 0;
    int hi = n;
    while (lo < hi) {
        const int mid = lo + (hi - lo + 1) / 2;
        if (extentOf(mid) < from)
            lo = mid;
        else
            hi = mid - 1;
    }
    return {lo, extentOf(lo)};
}

void MessageListView::forget(int row)
{
    // The height stays as the row's estimate until it is measured again, so rows below the
    // viewport that change do not move the content by a guess.
    m_layouts.remove(row);
    if (row >= 0 && row < m_heights.size() && m_heights[row] >= 0) {
        m_knownSum -= m_heights[row];
        --m_knownCount;
        setHeight(row, -2 - m_heights[row]);
    }
}

void MessageListView::resetRows()
{
    const int n = m_model ? m_model->rowCount() : 0;
    m_heights = QVector<int>(n, -1);
    m_sumsStale = true;
    m_knownSum = 0;
    m_knownCount = 0;
    m_layouts.clear();
    m_built.clear();
    m_layoutWidth = -1;
    setVerticalScrollBarPolicy(n == 0 ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    updateScrollBar();
    viewport()->update();
}

void MessageListView::ensureLayout()
{
    // The changes a batched model holds for the next turn count already for whoever asks now.
    if (m_model)
        m_model->applyPendingChanges();
    layOut();
}

void MessageListView::layOut()
{
    const int n = m_model ? m_model->rowCount() : 0;
    if (m_heights.size() != n)
        resetRows();
    const int width = viewport()->width();
    const int height = viewport()->height();
    if (width != m_layoutWidth || height != m_layoutHeight) {
        m_layoutWidth = width;
        m_layoutHeight = height;
        // A media body is never taller than the list: its bubble, with the lines around the
        // media, fits the viewport.
        m_context.maxMediaHeight = std::max(ChatStyle::kMediaMinPaneHeight, height - ChatStyle::kMediaPaneAllowance);
        m_heights.fill(-1);
        m_sumsStale = true;
        m_knownSum = 0;
        m_knownCount = 0;
        m_layouts.clear();
    }
    m_built.clear();
    if (n == 0)
        return;
    const qreal vh = viewportExtent();
    // An oldest-first list shown at its end stays there when the rows already there change
    // height (a picture that has loaded, a reaction row): the newest row is not cut off.
    const bool keepsEnd =
        !newestFirst() && n == m_laidOutRows && !isAnimating() && (m_shownAtEnd || m_offset >= maxOffset() - 0.5);
    m_laidOutRows = n;
    const qreal startOffset = m_offset;
    ++m_layoutPasses;
    // However far from the anchored end the viewport is, the rows before it are passed over at
    // once.
    auto [first, pos] = firstRowReaching(m_offset - kCacheExtent);
    QList<std::pair<int, qreal>> rows;  // row, distance of its near edge from the anchored end
    for (int r = first; r < n; ++r) {
        const int row = rowAtDistance(r);
        const int stored = m_heights[row];
        // A stale height (-2 - h) still says where the row was; an unknown one is a guess.
        const qreal before = stored >= 0 ? stored : stored <= -2 ? -2 - stored : averageHeight();
        const qreal lo = m_offset - kCacheExtent;
        const qreal hi = m_offset + vh + kCacheExtent;
        if (pos > hi)
            break;
        if (pos + before >= lo) {
            const qreal after = measure(row).height;
            if (after != before && pos + before <= m_offset)
                m_offset += after - before;  // the change happened below the viewport
            rows.append({row, pos});
            pos += after;
        } else {
            pos += before;
        }
    }
    m_offset = std::clamp<qreal>(m_offset, 0, maxOffset());
    // With the row farthest from the anchor laid out, the far end of the list is known exactly:
    // no gap beyond it.
    const int farthest = rowAtDistance(n - 1);
    if (!rows.isEmpty() && rows.last().first == farthest) {
        const qreal end = rows.last().second + m_heights[farthest] + ChatStyle::kListPadding;
        if (m_offset + vh > end)
            m_offset = std::max<qreal>(0, end - vh);
    }
    if (keepsEnd || (m_scrollFollowsEnd && isAnimating())) {
        const qreal end = maxOffset();
        if (isAnimating()) {
            m_scroll->setEndValue(end);
        } else if (m_offset < end - 0.5 && !m_movingToEnd) {
            // Lay out again at the new end (once: the rows there are measured by now).
            m_movingToEnd = true;
            m_offset = end;
            layOut();
            m_movingToEnd = false;
            m_shownAtEnd = true;
            if (!qFuzzyCompare(startOffset + 1, m_offset + 1))
                Q_EMIT offsetChanged(m_offset);
            return;
        }
    }
    const bool reversed = newestFirst();
    for (const auto &[row, fromAnchor] : rows) {
        const int h = m_heights[row];
        const qreal top = reversed ? vh + m_offset - fromAnchor - h : fromAnchor - m_offset;
        m_built.append({row, int(std::lround(top)), fromAnchor});
    }
    // Keep the measured layouts of what is near the viewport only.
    if (m_layouts.size() > 4 * m_built.size() + 64) {
        QHash<int, BubbleLayout> kept;
        for (const BuiltRow &built : std::as_const(m_built))
            kept.insert(built.row, m_layouts.value(built.row));
        m_layouts.swap(kept);
    }
    m_shownAtEnd = !newestFirst() && m_offset >= maxOffset() - 0.5;
    updateScrollBar();
    if (!qFuzzyCompare(startOffset + 1, m_offset + 1))
        Q_EMIT offsetChanged(m_offset);
}

void MessageListView::updateScrollBar()
{
    m_updatingScrollBar = true;
    QScrollBar *bar = verticalScrollBar();
    bar->setRange(0, int(std::ceil(maxOffset())));
    bar->setPageStep(int(viewportExtent()));
    bar->setSingleStep(int(std::lround(lineStep())));
    bar->setValue(int(std::lround(m_offset)));
    m_updatingScrollBar = false;
}

QVariantMap MessageListView::recordAt(int row) const
{
    return m_model ? m_model->messages().value(row) : QVariantMap();
}

bool MessageListView::isRowBuilt(const QString &id) const
{
    if (!m_model)
        return false;
    const int row = m_model->rowOfId(id);
    return std::any_of(m_built.cbegin(), m_built.cend(), [row](const BuiltRow &b) { return b.row == row; }) && row >= 0;
}

std::optional<QRect> MessageListView::rowRect(const QString &id) const
{
    const int row = m_model ? m_model->rowOfId(id) : -1;
    for (const BuiltRow &b : m_built) {
        if (b.row == row && row >= 0)
            return QRect(0, b.top, viewport()->width(), m_heights[row]);
    }
    return std::nullopt;
}

const BubbleLayout *MessageListView::layoutOf(const QString &id) const
{
    const int row = m_model ? m_model->rowOfId(id) : -1;
    auto it = m_layouts.constFind(row);
    return it == m_layouts.cend() ? nullptr : &*it;
}

QList<int> MessageListView::builtRows() const
{
    QList<int> rows;
    for (const BuiltRow &b : m_built)
        rows << b.row;
    return rows;
}

bool MessageListView::revealRow(const QString &id, double alignment, int durationMs)
{
    const int row = m_model ? m_model->rowOfId(id) : -1;
    for (const BuiltRow &b : std::as_const(m_built)) {
        if (b.row != row || row < 0)
            continue;
        const qreal vh = viewportExtent();
        const qreal h = m_heights[row];
        const qreal wantedTop = (vh - h) * alignment;
        animateToOffset(newestFirst() ? wantedTop - vh + b.fromAnchor + h : b.fromAnchor - wantedTop, durationMs);
        return true;
    }
    return false;
}

void MessageListView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBar();
}

void MessageListView::scrollContentsBy(int, int)
{
    // The offset is ours; the scroll bar only mirrors it.
}

void MessageListView::wheelEvent(QWheelEvent *event)
{
    stopAnimation();
    const QPoint pixels = event->pixelDelta();
    // A notch moves as many lines as the platform asks for (three by default), a line being one
    // message, as a list of items scrolls.
    const qreal delta = !pixels.isNull()
        ? pixels.y()
        : event->angleDelta().y() / 120.0 * QApplication::wheelScrollLines() * lineStep();
    setOffset(m_offset + olderDirection() * delta);
    event->accept();
}

void MessageListView::onRowsInserted(const QModelIndex &, int first, int last)
{
    const int count = last - first + 1;
    // Rows that arrive at the anchored end push the offset along while the user is away from it.
    const bool atAnchor = newestFirst() ? first == m_heights.size() : first == 0;
    // The new rows count with today's average until they are measured, also when the average
    // moves meanwhile, so that the offset moved for them now is undone exactly then.
    const int estimate = int(std::lround(averageHeight()));
    m_heights.insert(first, count, -2 - estimate);
    m_sumsStale = true;
    // The rows after the insertion keep their measured layouts under their new numbers; the one
    // whose day separator may change is reported by the model as changed.
    QHash<int, BubbleLayout> moved;
    for (auto it = m_layouts.cbegin(); it != m_layouts.cend(); ++it)
        moved.insert(it.key() < first ? it.key() : it.key() + count, it.value());
    m_layouts.swap(moved);
    if (atAnchor && m_offset > 0)
        m_offset += count * estimate;
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    updateScrollBar();
    viewport()->update();
}

void MessageListView::onRowsRemoved(const QModelIndex &, int first, int last)
{
    for (int row = first; row <= last && row < m_heights.size(); ++row) {
        if (m_heights[row] >= 0) {
            m_knownSum -= m_heights[row];
            --m_knownCount;
        }
    }
    m_heights.remove(first, std::min<int>(last - first + 1, int(m_heights.size()) - first));
    m_sumsStale = true;
    // The rows after the removed ones keep their measured layouts under their new numbers.
    const int removed = last - first + 1;
    QHash<int, BubbleLayout> kept;
    for (auto it = m_layouts.cbegin(); it != m_layouts.cend(); ++it) {
        if (it.key() < first)
            kept.insert(it.key(), it.value());
        else if (it.key() > last)
            kept.insert(it.key() - removed, it.value());
    }
    m_layouts.swap(kept);
    if (m_heights.isEmpty())
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    updateScrollBar();
    viewport()->update();
}

void MessageListView::onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
    for (int row = topLeft.row(); row <= bottomRight.row() && row < m_heights.size(); ++row) {
        const auto old = m_layouts.constFind(row);
        const QString oldKey = old != m_layouts.cend() ? old->reactionKey : QString();
        const bool hadLayout = old != m_layouts.cend();
        forget(row);
        if (hadLayout) {
            const QString newKey = chat::reactionStateKey(recordAt(row));
            if (newKey != oldKey)
                startReactionScale(m_model->idAt(row));
        }
    }
    viewport()->update();
}

}  // namespace quelto
