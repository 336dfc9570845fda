#include "screens/conversation/wrapped_text.h"

#include <QCache>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace quelto {

namespace {

// Characters per window: small enough that a run without break opportunities costs little per
// line, large enough that the one line laid out twice per window hardly counts.
constexpr qsizetype kWindowLength = 2048;
// Where the last line of a window, laid out again by the next window, is parked: far below any
// line a window keeps, so that drawing with a clip never reaches it.
constexpr qreal kParkedLineY = 1e6;
// The cache's budget, in units of 256 characters (plus one per entry).
constexpr qsizetype kCacheBudget = 65536;
// However short its text, an entry costs at least this much of the budget: a laid-out text
// takes about a kilobyte before its first character (its layout, its engine, the key), so a
// cost by characters alone let a flood of short messages keep tens of thousands of them. A list
// shows at most a thousand or so rows, and this keeps 2 048 of them, enough for every row at its
// width and at another.
constexpr qsizetype kLeastEntryCost = kCacheBudget / 2048;

struct CacheKey {
    QString text;
    QFont font;
    int width = 0;
    bool operator==(const CacheKey &other) const
    {
        return width == other.width && text.size() == other.text.size() && font == other.font && text == other.text;
    }
};

size_t qHash(const CacheKey &key, size_t seed = 0) { return qHashMulti(seed, key.text, key.font, key.width); }

using Cache = QCache<CacheKey, std::shared_ptr<const WrappedText>>;

Cache &cache()
{
    static Cache instance(kCacheBudget);
    return instance;
}

WrappedText::Statistics &counters()
{
    static WrappedText::Statistics statistics;
    return statistics;
}

}  // namespace

const WrappedText::Statistics &WrappedText::statistics() { return counters(); }

void WrappedText::resetStatistics() { counters() = {}; }

void WrappedText::clearCache() { cache().clear(); }

std::shared_ptr<const WrappedText> WrappedText::shape(const QString &text, const QFont &font, int width)
{
    if (text.isEmpty())
        return {};
    CacheKey key{text, font, width};
    if (const auto *found = cache().object(key))
        return *found;
    auto shaped = std::make_shared<const WrappedText>(text, font, width);
    const qsizetype cost = std::max(kLeastEntryCost, 1 + text.size() / 256);
    if (cost <= kCacheBudget)
        cache().insert(std::move(key), new std::shared_ptr<const WrappedText>(shaped), cost);
    return shaped;
}

WrappedText::WrappedText(const QString &text, const QFont &font, int width)
    : m_text(text), m_font(font), m_width(std::max(1, width)), m_lineSpacing(QFontMetrics(font).lineSpacing())
{
    ++counters().layouts;
    counters().characters += quint64(text.size());
    qreal y = 0;
    qreal widest = 0;
    bool directionKnown = false;
    qsizetype from = 0;
    while (from <= text.size()) {
        qsizetype to = text.indexOf(QLatin1Char('\n'), from);
        if (to < 0)
            to = text.size();
        if (!directionKnown) {
            // The first paragraph that says which way it runs decides the text's direction.
            for (QChar ch : QStringView(text).sliced(from, to - from)) {
                const QChar::Direction d = ch.direction();
                if (d == QChar::DirL || d == QChar::DirR || d == QChar::DirAL) {
                    m_rightToLeft = d != QChar::DirL;
                    directionKnown = true;
                    break;
                }
            }
        }
        layOutParagraph(text, from, to, y, widest);
        from = to + 1;
    }
    m_size = QSize(int(std::ceil(widest)), int(std::ceil(y)));
}

WrappedText::~WrappedText() = default;

void WrappedText::layOutParagraph(const QString &text, qsizetype from, qsizetype to, qreal &y, qreal &widest)
{
    if (from == to) {
        y += m_lineSpacing;
        ++m_lines;
        return;
    }
    const bool rightToLeft = QStringView(text).sliced(from, to - from).isRightToLeft();
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    // A line's alignment is absolute in a layout: say which side the paragraph starts from.
    option.setAlignment(rightToLeft ? Qt::AlignRight : Qt::AlignLeft);
    qsizetype start = from;
    qsizetype length = kWindowLength;
    while (start < to) {
        qsizetype end = std::min(to, start + length);
        if (end < to && text.at(end - 1).isHighSurrogate())
            ++end;
        const bool last = end == to;
        auto layout = std::make_unique<QTextLayout>(text.mid(start, end - start), m_font);
        layout->setTextOption(option);
        layout->setCacheEnabled(false);
        ++counters().windows;
        qreal localY = 0;
        qreal lastAdvance = 0;
        QList<qreal> natural;
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLineWidth(m_width);
            line.setPosition(QPointF(0, localY));
            lastAdvance = std::max<qreal>(line.height(), m_lineSpacing);
            localY += lastAdvance;
            natural.append(line.naturalTextWidth());
        }
        const int lines = layout->lineCount();
        if (!last && (lines < 2 || layout->lineAt(lines - 1).textStart() <= 0)) {
            // One line filled the whole window: try again with a larger one.
            layout->endLayout();
            length *= 2;
            continue;
        }
        qsizetype next = end;
        if (!last) {
            // The window's end cut the last line short: the next window lays it out whole.
            QTextLine cut = layout->lineAt(lines - 1);
            next = start + cut.textStart();
            cut.setPosition(QPointF(0, kParkedLineY));
            localY -= lastAdvance;
            natural.removeLast();
        }
        layout->endLayout();
        for (qreal w : std::as_const(natural))
            widest = std::max(widest, w);
        m_lines += int(natural.size());
        m_windows.push_back({std::move(layout), y, y + localY, rightToLeft, start});
        y += localY;
        start = next;
        length = kWindowLength;
    }
}

void WrappedText::draw(QPainter &painter, const QRectF &area, const QRectF &visible) const
{
    draw(painter, area, visible, 0, 0, QColor());
}

void WrappedText::draw(QPainter &painter, const QRectF &area, const QRectF &visible, int selectionStart, int selectionEnd,
                       const QColor &selection) const
{
    // Windows lie top to bottom: start at the first that reaches into the visible part.
    const qreal from = visible.isNull() ? 0 : visible.top() - area.top();
    const qreal to = visible.isNull() ? m_size.height() : visible.bottom() - area.top();
    auto it = std::partition_point(m_windows.cbegin(), m_windows.cend(), [from](const Window &w) { return w.bottom <= from; });
    for (; it != m_windows.cend() && it->top < to; ++it) {
        const qreal shift = it->rightToLeft ? area.width() - m_width : 0;
        const QPointF origin(area.left() + shift, area.top() + it->top);
        const qreal clipTop = std::max(from, it->top) - it->top;
        const qreal clipBottom = std::min(to, it->bottom) - it->top;
        if (clipBottom <= clipTop)
            continue;
        const QRectF clip(origin.x(), origin.y() + clipTop, std::max<qreal>(m_width, area.width()), clipBottom - clipTop);
        QList<QTextLayout::FormatRange> marks;
        const qsizetype length = it->layout->text().size();
        const qsizetype markFrom = std::max<qsizetype>(selectionStart - it->start, 0);
        const qsizetype markTo = std::min<qsizetype>(selectionEnd - it->start, length);
        if (markTo > markFrom) {
            QTextLayout::FormatRange mark;
            mark.start = int(markFrom);
            mark.length = int(markTo - markFrom);
            mark.format.setBackground(selection);
            marks.append(mark);
        }
        it->layout->draw(&painter, origin, marks, clip);
    }
}

int WrappedText::positionAt(const QPointF &point) const
{
    if (m_windows.empty() || point.y() < 0)
        return 0;
    // The window under the point, else the last one above it (an empty paragraph between them
    // has no window: the point then lands at the end of the text above).
    auto it = std::partition_point(m_windows.cbegin(), m_windows.cend(), [&point](const Window &w) { return w.bottom <= point.y(); });
    if (it == m_windows.cend() || it->top > point.y()) {
        if (it == m_windows.cbegin())
            return 0;
        --it;
        return int(it->start + it->layout->text().size());
    }
    const qreal y = point.y() - it->top;
    for (int i = 0; i < it->layout->lineCount(); ++i) {
        const QTextLine line = it->layout->lineAt(i);
        if (line.y() >= kParkedLineY)
            continue;
        if (y < line.y() + std::max<qreal>(line.height(), m_lineSpacing))
            return int(it->start + line.xToCursor(point.x()));
    }
    return int(it->start + it->layout->text().size());
}

}  // namespace quelto
