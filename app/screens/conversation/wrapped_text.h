#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QSize>
#include <QString>

#include <memory>
#include <vector>

class QPainter;
class QTextLayout;

namespace quelto {

// A text wrapped to a width, laid out once and painted line by line.
//
// The text is broken into its paragraphs, and each paragraph is laid out in windows of a few
// thousand characters: a window keeps every line but its last, and the next window starts where
// that last line started, so the lines come out as one layout of the whole paragraph would give
// them, but the work grows with the text's length only (one layout of a long run without a break
// opportunity would scan the rest of the run for every line). Each paragraph runs in its own
// direction and aligns to its own side. Painting draws only the lines inside the part asked for.
//
// shape() keeps recent results per text, font and width, so a row that is measured again (a
// receipt, a reaction, a repaint) reuses the lines it had.
class WrappedText {
public:
    // What has been laid out since the last reset: one layout per text and width not found in
    // the cache, with the characters and windows it took.
    struct Statistics {
        quint64 layouts = 0;
        quint64 characters = 0;
        quint64 windows = 0;
    };
    static const Statistics &statistics();
    static void resetStatistics();

    // The text wrapped at `width` pixels, from the cache when it was laid out before; null for
    // an empty text. A line feed starts a new paragraph.
    static std::shared_ptr<const WrappedText> shape(const QString &text, const QFont &font, int width);
    // Forgets what the cache holds.
    static void clearCache();

    WrappedText(const QString &text, const QFont &font, int width);
    ~WrappedText();
    WrappedText(const WrappedText &) = delete;
    WrappedText &operator=(const WrappedText &) = delete;

    // The widest line and the height of all lines.
    QSize size() const { return m_size; }
    int lineCount() const { return m_lines; }
    // The direction of the first paragraph that has a strong character.
    bool isRightToLeft() const { return m_rightToLeft; }

    // Paints inside `area` (its width decides where right-to-left paragraphs end); `visible` in
    // the painter's coordinates limits the lines drawn, a null rectangle draws them all.
    void draw(QPainter &painter, const QRectF &area, const QRectF &visible = QRectF()) const;
    // The same with the characters [selectionStart, selectionEnd) of the text marked in
    // `selection` (its background) behind them.
    void draw(QPainter &painter, const QRectF &area, const QRectF &visible, int selectionStart, int selectionEnd,
              const QColor &selection) const;

    const QString &text() const { return m_text; }
    // The caret position (0 … text().size()) nearest to `point`, relative to the text's top-left
    // corner: before the first line the start, after the last one the end.
    int positionAt(const QPointF &point) const;

private:
    struct Window {
        std::unique_ptr<QTextLayout> layout;
        qreal top = 0;
        qreal bottom = 0;
        bool rightToLeft = false;
        qsizetype start = 0;  // where the layout's text starts in the whole text
    };
    void layOutParagraph(const QString &text, qsizetype from, qsizetype to, qreal &y, qreal &widest);

    QString m_text;
    QFont m_font;
    int m_width = 0;
    int m_lineSpacing = 0;
    std::vector<Window> m_windows;
    QSize m_size;
    int m_lines = 0;
    bool m_rightToLeft = false;
};

}  // namespace quelto
