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
    QString last = metrics.elidedText(rest, Qt::ElideRight, width);
    if (cut && last == rest)
        last += kEllipsis;
    lines << last;
    return lines;
}

}  // namespace quelto
