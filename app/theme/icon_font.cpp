#include "theme/icon_font.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QPainter>
#include <QStandardPaths>
#include <QTextLayout>

#include "base/debug_log.h"

namespace quelto {
namespace {

const QString kFileName = QStringLiteral("MaterialIcons-Regular.ttf");

// Every icon is shaped and drawn with the font at this one pixel size and scaled to its box: a
// font at a pixel size of its own is a font engine of its own, and each engine costs a match
// against every installed font, which a start with a dozen icon sizes paid a dozen times.
constexpr int kDrawnPixels = 24;
const QString kPackageFolder = QStringLiteral("fonts/truetype/material-design-icons-iconfont");

// Style variants that the regular font draws with its base glyph.
const QStringList kStyleSuffixes = {QStringLiteral("_rounded"), QStringLiteral("_outlined"), QStringLiteral("_sharp")};

// The family of `file`, added to the font database on its first request.
QString familyOf(const QString &file)
{
    static QHash<QString, QString> loaded;
    const QString path = QFileInfo(file).absoluteFilePath();
    const auto known = loaded.constFind(path);
    if (known != loaded.constEnd())
        return *known;
    QString family;
    // The system's font list may name the family too, from other files of the same font (the
    // Debian package installs it also as WOFF and WOFF2, which FreeType must unpack at every
    // start). A font added once the list is read is the one the family draws with; added before,
    // the list read later would override it.
    (void)QFontDatabase::families();
    const int id = QFontDatabase::addApplicationFont(path);
    if (id >= 0)
        family = QFontDatabase::applicationFontFamilies(id).value(0);
    loaded.insert(path, family);
    return family;
}

}  // namespace

IconFont &IconFont::instance()
{
    static IconFont font(standardFiles());
    return font;
}

QStringList IconFont::standardFiles()
{
    QStringList files{QStringLiteral("/usr/share/") + kPackageFolder + QLatin1Char('/') + kFileName};
    for (const QString &folder : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        const QString file = QDir(folder).filePath(kPackageFolder + QLatin1Char('/') + kFileName);
        if (!files.contains(file))
            files.append(file);
    }
    if (QCoreApplication::instance())
        files.append(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("fonts/") + kFileName));
    return files;
}

IconFont::IconFont(const QStringList &files)
{
    for (const QString &file : files) {
        if (!QFileInfo(file).isFile())
            continue;
        m_family = familyOf(file);
        if (!m_family.isEmpty())
            return;
    }
    QUELTO_LOG(QStringLiteral("⚠️ Шрифт значков не найден, значки не рисуются: ") + kFileName);
}

QFont IconFont::font(int pixelSize) const
{
    QFont font(m_family);
    font.setPixelSize(std::max(1, pixelSize));
    font.setStyleStrategy(QFont::NoFontMerging);  // a missing glyph must not come from another font
    return font;
}

bool IconFont::knows(const QString &ligature) const
{
    // A ligature the font knows shapes into exactly one glyph; an unknown word stays its letters.
    QTextLayout layout(ligature, font(kDrawnPixels));
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    qsizetype glyphs = 0;
    for (const QGlyphRun &run : layout.glyphRuns())
        glyphs += run.glyphIndexes().size();
    return glyphs == 1 && ligature.size() > 1;
}

QString IconFont::glyphName(const QString &name) const
{
    if (!isAvailable() || name.isEmpty())
        return {};
    const auto cached = m_resolved.constFind(name);
    if (cached != m_resolved.constEnd())
        return *cached;
    QString resolved;
    if (knows(name)) {
        resolved = name;
    } else {
        for (const QString &suffix : kStyleSuffixes) {
            if (name.endsWith(suffix) && knows(name.chopped(suffix.size()))) {
                resolved = name.chopped(suffix.size());
                break;
            }
        }
    }
    if (resolved.isEmpty() && !m_reportedUnknown.contains(name)) {
        m_reportedUnknown.insert(name);
        QUELTO_LOG(QStringLiteral("⚠️ Неизвестный значок: ") + name);
    }
    m_resolved.insert(name, resolved);
    return resolved;
}

void IconFont::paint(QPainter &painter, const QString &name, const QRectF &box, const QColor &colour) const
{
    const QString ligature = glyphName(name);
    if (ligature.isEmpty() || box.isEmpty())
        return;
    const qreal side = std::max(1, qRound(std::min(box.width(), box.height())));
    const qreal scale = side / kDrawnPixels;
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font(kDrawnPixels));
    painter.setPen(colour);
    painter.translate(box.center());
    painter.scale(scale, scale);
    const QSizeF local = box.size() / scale;
    painter.drawText(QRectF(QPointF(-local.width() / 2, -local.height() / 2), local), Qt::AlignCenter, ligature);
    painter.restore();
}

QPixmap IconFont::pixmap(const QString &name, int size, const QColor &colour, qreal devicePixelRatio) const
{
    // Every row of a long list asks for the same few icons: each picture is drawn once per
    // family, name, size, colour and pixel ratio, and the copies share it. The pictures are small
    // and their kinds are the application's own, but the cache is bounded all the same.
    // Never destroyed, so no pixmap is freed after the application object is gone.
    static auto &drawn = *new QHash<QString, QPixmap>;
    constexpr qsizetype kMostPictures = 512;
    const QString key = m_family + QLatin1Char('\n') + name + QLatin1Char('\n') + QString::number(size) + QLatin1Char('\n')
                        + QString::number(colour.rgba(), 16) + QLatin1Char('\n') + QString::number(devicePixelRatio);
    const auto known = drawn.constFind(key);
    if (known != drawn.constEnd())
        return *known;
    const int side = std::max(1, qRound(size * devicePixelRatio));
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        paint(painter, name, QRectF(0, 0, side, side), colour);
    }
    pixmap.setDevicePixelRatio(devicePixelRatio);
    if (drawn.size() >= kMostPictures)
        drawn.clear();
    drawn.insert(key, pixmap);
    return pixmap;
}

QIcon IconFont::icon(const QString &name, int size, const QColor &colour) const
{
    // Drawn for plain and for doubled screens, so neither is a scaled copy of the other.
    QIcon icon;
    icon.addPixmap(pixmap(name, size, colour, 1.0));
    icon.addPixmap(pixmap(name, size, colour, 2.0));
    return icon;
}

QIcon materialIcon(const QString &name, int size, const QColor &colour)
{
    return IconFont::instance().icon(name, size, colour);
}

}  // namespace quelto
