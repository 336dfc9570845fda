#pragma once

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>

class QFont;
class QPainter;

namespace quelto {

// The icon set of the application: the Material Icons font, whose glyphs are reached by their
// ligature names ("settings" draws the gear). Icons drawn from a font take any colour and size
// and look the same on every platform, unlike colour emoji.
//
// When the font file is missing the set still works: it logs that once and draws nothing, so a
// button keeps its size and tooltip and no stray letters appear in its place.
class IconFont {
public:
    // The process-wide set, loaded on first use from the font folders of the system.
    static IconFont &instance();
    // Where the font is looked for, first match wins: the Debian package's folder, then every
    // data folder of the platform (fonts/… below it), then a "fonts" folder beside the program.
    static QStringList standardFiles();

    // Loads the first of `files` that exists (each file is added to the font database once per
    // process).
    explicit IconFont(const QStringList &files);

    bool isAvailable() const { return !m_family.isEmpty(); }
    // The font family to draw with; empty when no file was found.
    const QString &family() const { return m_family; }
    // The font at `pixelSize`.
    QFont font(int pixelSize) const;

    // The ligature this font draws for `name`: the name itself when the font knows it, else the
    // name without a style suffix ("lock_rounded" -> "lock"); empty when neither is known.
    QString glyphName(const QString &name) const;

    // Draws glyph `name` centred in `box`, as large as the box's shorter side, in `colour`.
    // Draws nothing for an unknown name or without the font.
    void paint(QPainter &painter, const QString &name, const QRectF &box, const QColor &colour) const;
    // A square picture of `size` logical pixels at `devicePixelRatio`; transparent where the
    // glyph is not.
    QPixmap pixmap(const QString &name, int size, const QColor &colour, qreal devicePixelRatio = 2.0) const;
    QIcon icon(const QString &name, int size, const QColor &colour) const;

private:
    bool knows(const QString &ligature) const;

    QString m_family;
    mutable QHash<QString, QString> m_resolved;
    mutable QSet<QString> m_reportedUnknown;
};

// The process-wide set's icon of `name` (see IconFont::icon).
QIcon materialIcon(const QString &name, int size, const QColor &colour);

}  // namespace quelto
