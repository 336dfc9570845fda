#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace quelto {

// Previews of texts of any length: only the start of a text, as much as the lines asked for can
// hold, is ever measured, so a preview of a very long message costs what a short one costs.

// The most of a name (a user's, a group's) a title or a line of text holds: a longer one is cut
// before it is laid out.
inline constexpr qsizetype kShownNameLength = 64;

// The start of `text` cut at a character boundary near `length`, with an ellipsis when text was
// left off.
QString previewPrefix(const QString &text, qsizetype length);

// Up to `maxLines` lines of `text` wrapped at `width` pixels, line feeds read as spaces; the last
// line is cut with an ellipsis when more of the text follows.
QStringList elidedLines(const QString &text, const QFont &font, int width, int maxLines);

// One line of `text` cut with an ellipsis to `width` pixels.
inline QString elidedLine(const QString &text, const QFont &font, int width)
{
    return elidedLines(text, font, width, 1).value(0);
}

}  // namespace quelto
