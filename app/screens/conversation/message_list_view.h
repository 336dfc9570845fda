#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QVector>

#include <optional>

#include "screens/conversation/height_sums.h"
#include "screens/conversation/message_bubble.h"
#include "screens/conversation/message_list_model.h"
#include "screens/conversation/message_row_painter.h"

class QVariantAnimation;

namespace quelto {


// The message list of every conversation: oldest message at the top, newest at the bottom. Only
// the rows that meet the viewport (and a short margin around it) are measured and painted; the
// others count with the average measured height until they are reached, so opening a conversation
// of thousands of messages costs what its last screenful costs. The row painter draws the bubbles
// of the conversation's kind.
//
// The scroll position is an offset from the end the model's source anchors the list at. A
// newest-first list counts from the newest message: 0 shows it at the bottom, larger offsets show
// older messages. An oldest-first list counts from the top: 0 shows the oldest message, larger
// offsets show newer ones. While the user is away from the anchor, rows that arrive at the anchor
// end do not move what is on screen.
class MessageListView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kCacheExtent = 250;

    explicit MessageListView(QWidget *parent = nullptr);
    ~MessageListView() override;

    void setModel(MessageListModel *model);
    MessageListModel *model() const { return m_model; }
    // The painter of the rows (the private chat's bubbles until told otherwise).
    void setRowPainter(std::shared_ptr<const MessageRowPainter> painter);
    const MessageRowPainter &rowPainter() const { return *m_painter; }
    void setBubbleContext(const BubbleContext &context);
    const BubbleContext &bubbleContext() const { return m_context; }

    // The bubble under the pointer (the screen state owns it; the view shows what it is told).
    void setHoveredMessageId(const QString &id);
    QString hoveredMessageId() const { return m_hoveredId; }
    void setHighlightedMessageId(const QString &id);
    QString highlightedMessageId() const { return m_highlightedId; }

    qreal offset() const { return m_offset; }
    qreal maxOffset() const;
    qreal viewportExtent() const;
    // One line of the wheel, the arrow keys and the scroll bar: a typical message (the average
    // measured row), at most a sixth of the viewport, so that tall pictures never make a notch a page.
    qreal lineStep() const;
    void setOffset(qreal offset);
    // Animates to `target` (clamped to the extents) with an ease-out cubic curve.
    void animateToOffset(qreal target, int durationMs);
    bool isAnimating() const;
    void stopAnimation();

    // Whether the row of `id` is laid out now (on screen or within the margin around it).
    bool isRowBuilt(const QString &id) const;
    // Brings a built row into view: `alignment` 0 puts it at the top, 0.5 centres it, 1 at the bottom.
    // False when the row is not built.
    bool revealRow(const QString &id, double alignment, int durationMs);
    // The row's rectangle in viewport coordinates while it is built.
    std::optional<QRect> rowRect(const QString &id) const;
    // The measured layout of a built row.
    const BubbleLayout *layoutOf(const QString &id) const;
    // Model rows laid out by the last layout pass, the one nearest the anchor first.
    QList<int> builtRows() const;
    int measuredRowCount() const { return m_knownCount; }
    // Layout passes made so far (each lays out the rows around the viewport once).
    int layoutPasses() const { return m_layoutPasses; }
    // Lays out for the current size and offset without painting, after the changes the model
    // holds for the next turn.
    void ensureLayout();

    // The text marked with the mouse in a row whose painter offers selectable text (Ctrl+C copies
    // it); empty when nothing is marked.
    QString selectedText() const;
    QString selectionRowId() const { return m_selectionId; }
    void clearSelection();

Q_SIGNALS:
    void offsetChanged(qreal offset);
    void hoverEntered(const QString &id);
    void hoverLeft(const QString &id);
    void actionTriggered(quelto::BubbleAction action, const QVariantMap &record);
    void reactionClicked(const QVariantMap &record, const QString &emoji);
    void contextMenuRequested(const QVariantMap &record, const QPoint &globalPos);
    void longPressed(const QVariantMap &record);
    void doubleClicked(const QVariantMap &record);
    void callRowClicked(const QVariantMap &record);
    // A media body's part: pressed (`point` within a body of `size`), dragged while held (the
    // seek bars), and clicked (released where it was pressed).
    void mediaPressed(const QVariantMap &record, quelto::MediaPart part, const QPoint &point, const QSize &size);
    void mediaDragged(const QVariantMap &record, quelto::MediaPart part, const QPoint &point, const QSize &size);
    void mediaClicked(const QVariantMap &record, quelto::MediaPart part);
    void framePainted();
    void selectionChanged();
    // The scroll animation ended or was stopped.
    void scrollAnimationFinished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct BuiltRow {
        int row = -1;
        int top = 0;           // viewport y of the row's top
        qreal fromAnchor = 0;  // distance of the row's near edge from the list's anchored end
    };
    struct Hit {
        int row = -1;
        BubbleHit bubble;
    };

    bool newestFirst() const;
    void layOut();
    // +1 when a larger offset shows older rows, -1 when it shows newer ones.
    qreal olderDirection() const { return newestFirst() ? 1.0 : -1.0; }
    // The model row at `distance` rows from the anchored end, and back.
    int rowAtDistance(int distance) const;
    void applyOrder();
    int heightOf(int row) const;
    qreal averageHeight() const;
    qreal totalExtent() const;
    const BubbleLayout &measure(int row);
    void forget(int row);
    void resetRows();
    void updateScrollBar();
    void setHovered(const QString &id);
    Hit hitAt(const QPoint &viewportPos) const;
    // The id of the bubble that takes the hover at this point, or empty.
    QString hoverableAt(const QPoint &viewportPos) const;
    QVariantMap recordAt(int row) const;
    // The built row's top edge in the viewport (as an offset from the row to the viewport).
    QPoint rowTop(int row) const;
    void startReactionScale(const QString &id);

    void onRowsInserted(const QModelIndex &parent, int first, int last);
    void onRowsRemoved(const QModelIndex &parent, int first, int last);
    void onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight);

    QPointer<MessageListModel> m_model;
    std::shared_ptr<const MessageRowPainter> m_painter;
    BubbleContext m_context;
    QString m_hoveredId;
    QString m_highlightedId;
    qreal m_offset = 0;
    int m_layoutWidth = -1;
    QVector<int> m_heights;  // -1 until measured
    // m_heights added up, unless rows came or went since (then made again when a layout needs it).
    mutable HeightSums m_sums;
    mutable bool m_sumsStale = true;
    void ensureSums() const;
    void setHeight(int row, int height);
    // The first row (as a distance from the anchored end) that reaches `from` or beyond it, and
    // where it begins; rows before it are passed over at their stored or estimated heights.
    std::pair<int, qreal> firstRowReaching(qreal from);
    qint64 m_knownSum = 0;
    int m_knownCount = 0;
    QHash<int, BubbleLayout> m_layouts;
    QList<BuiltRow> m_built;
    bool m_updatingScrollBar = false;
    int m_layoutPasses = 0;
    // Following the end of an oldest-first list: the running scroll goes to the end, the row count
    // of the last layout, and a layout that moves to the end lays out once more.
    bool m_scrollFollowsEnd = false;
    int m_laidOutRows = -1;
    bool m_movingToEnd = false;
    // An oldest-first list showed its end at the last layout and was not moved since: rows there
    // that grow meanwhile (a card measured once its video is prepared) keep the end in view,
    // whatever the rows' estimates made of the extent in between.
    bool m_shownAtEnd = false;
    // The viewport height the rows were measured for (their media fit it).
    int m_layoutHeight = -1;
    QVariantAnimation *m_scroll;
    QVariantAnimation *m_hoverFade;
    QHash<QString, QVariantAnimation *> m_reactionScale;
    QTimer m_longPress;
    QPoint m_pressPos;
    int m_pressRow = -1;
    // Where the pointer is over the viewport, while it is.
    std::optional<QPoint> m_pointer;
    // The seek bar held since the press (its row, part and body rectangle in the viewport).
    int m_dragRow = -1;
    MediaPart m_dragPart = MediaPart::none;
    QRect m_dragBody;
    // The mouse selection: its row, where the press put the anchor and where the caret is now.
    QString m_selectionId;
    int m_selectionAnchor = 0;
    int m_selectionCaret = 0;
    bool m_selecting = false;
};

}  // namespace quelto
