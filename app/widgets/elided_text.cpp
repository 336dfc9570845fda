#include "widgets/elided_text.h"

#include <QFontMetrics>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>

namespace quelto {

namespace {

const QChar kEllipsis(0x2026);

// Where the start of `text` up to about `length` characters ends without splitting a character
// (a surrogate pair or a letter with its marks). Only a little more than the start is examined.
qsizetype prefixEnd(const QString &text, qsizetype length)
{
    if (length >= text.size())
        return text.size();
    const QString head = text.left(length + 16);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, head);
    finder.setPosition(int(length));
    if (!finder.isAtBoundary())
        finder.toPreviousBoundary();
    const qsizetype end = finder.position();
    return end > 0 ? end : length;
}

// The characters `lines` lines of `width` pixels can show, with room to spare: no character is
// narrower than a pixel that matters for a preview.
qsizetype previewLength(int width, int lines) { return qsizetype(std::max(1, lines)) * std::max(64, width + 16); }

// Characters past a cut whose shaping may still reach back to it (kerning, joining, ligatures).
constexpr qsizetype kShapingContext = 8;

// `text` cut with an ellipsis to `width` pixels as QFontMetrics::elidedText cuts it, measuring only
// as much of its start as the width needs: a start that runs well past the width is cut where the
// whole text is, so a row shows a long message (and the emoji at its end) for what a short start
// costs to shape. Starts twice as long are tried until one overflows or the text has no more.
QString elideRight(const QString &text, const QFontMetrics &metrics, int width)
{
    qsizetype length = 3 * qsizetype(width) / (2 * std::max(1, metrics.averageCharWidth())) + kShapingContext;
    while (true) {
        const qsizetype end = prefixEnd(text, length);
        if (end >= text.size())
            return metrics.elidedText(text, Qt::ElideRight, width);
        const QString start = text.left(end);
        const QString cut = metrics.elidedText(start, Qt::ElideRight, width);
        // What the cut keeps of the start (before its ellipsis, and a joiner before that).
        qsizetype kept = cut.size() - 1;
        if (kept > 0 && cut.at(kept - 1) == QChar(0x200D))
            --kept;
        if (cut != start && kept + kShapingContext <= end)
            return cut;
        length *= 2;
    }
}

}  // namespace

QString previewPrefix(const QString &text, qsizetype length)
{
    const qsizetype end = prefixEnd(text, std::max<qsizetype>(1, length));
    return end >= text.size() ? text : text.left(end) + kEllipsis;
}

QStringList elidedLines(const QString &text, const QFont &font, int width, int maxLines)
{
    QStringList lines;
    if (text.isEmpty() || maxLines < 1)
        return lines;
    width = std::max(1, width);
    const qsizetype end = prefixEnd(text, previewLength(width, maxLines));
    const bool cut = end < text.size();
    QString rest = text.left(end);
    rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QFontMetrics metrics(font);
    while (int(lines.size()) < maxLines - 1 && !rest.isEmpty()) {
        QTextLayout layout(rest, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            layout.endLayout();
            break;
        }
        line.setLineWidth(width);
        const int length = line.textLength();
        layout.endLayout();
        lines << rest.left(length).trimmed();
        rest = rest.mid(length).trimmed();
    }
    if (rest.isEmpty())
        return lines;
    QString last = elideRight(rest, metrics, width);
    if (cut && last == rest)
        last += kEllipsis;
    lines << last;
    return lines;
}

}  // namespace quelto
