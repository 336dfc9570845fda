// The icon set: the Material Icons font is found and loaded, glyphs are reached by name (a style
// variant falls back to its base glyph) and painted in the requested colour; without the font
// nothing is drawn and the loss is logged once.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPainter>

#include "base/debug_log.h"
#include "theme/icon_font.h"
#include "theme/velmora_palette.h"

using namespace quelto;

namespace {

// How many pixels of `image` are opaque, and whether every one of them has `colour`'s RGB.
struct Ink {
    int opaque = 0;
    int offColour = 0;
};

Ink inkOf(const QImage &image, const QColor &colour)
{
    Ink ink;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QColor pixel = argb.pixelColor(x, y);
            if (pixel.alpha() < 250)
                continue;
            ++ink.opaque;
            if (pixel.rgb() != colour.rgb())
                ++ink.offColour;
        }
    }
    return ink;
}

int visiblePixels(const QImage &image)
{
    int visible = 0;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            visible += argb.pixelColor(x, y).alpha() > 0;
    return visible;
}

TEST(IconFont, TheMaterialIconsFontLoadsFromTheSystemFolder)
{
    const IconFont &icons = IconFont::instance();
    ASSERT_TRUE(icons.isAvailable()) << "fonts-material-design-icons-iconfont is installed by install-deps";
    EXPECT_EQ(icons.family(), "Material Icons");
    EXPECT_TRUE(IconFont::standardFiles().contains(
        "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"));
}

// The font package also installs the font as WOFF and WOFF2, under the same family; FreeType
// would unpack the compressed copy at every start. The icons draw from the TrueType file, which
// FreeType maps (and nothing of the other copies).
TEST(IconFont, IconsDrawFromTheTrueTypeFileNotFromItsCompressedCopies)
{
    const IconFont &icons = IconFont::instance();
    ASSERT_TRUE(icons.isAvailable());
    EXPECT_GT(visiblePixels(icons.pixmap("settings", 24, Qt::white, 1.0).toImage()), 0);
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_TRUE(mapped.contains("MaterialIcons-Regular.ttf"));
    EXPECT_FALSE(mapped.contains("MaterialIcons-Regular.woff"));
}

TEST(IconFont, NamesResolveToTheirGlyphAndStyleVariantsToTheBaseGlyph)
{
    const IconFont &icons = IconFont::instance();
    ASSERT_TRUE(icons.isAvailable());
    const std::vector<std::pair<QString, QString>> cases = {
        {"settings", "settings"},
        {"chat_bubble", "chat_bubble"},
        {"lock_rounded", "lock"},
        {"delete_outlined", "delete"},
        {"push_pin_sharp", "push_pin"},
        {"delete_outline", "delete_outline"},  // "_outline" is part of this glyph's own name
        {"currency_bitcoin_rounded", "currency_bitcoin"},
        {"no_such_icon", ""},
        {"no_such_icon_rounded", ""},
        {"a", ""},  // a single letter is a letter, not a glyph
        {"", ""},
    };
    for (const auto &[name, glyph] : cases)
        EXPECT_EQ(icons.glyphName(name), glyph) << name.toStdString();
}

TEST(IconFont, AGlyphPaintsItsShapeInTheRequestedColour)
{
    const IconFont &icons = IconFont::instance();
    ASSERT_TRUE(icons.isAvailable());
    const QColor onAccent = QColor::fromRgba(VelmoraPalette::kOnAccent);
    const QColor accent = QColor::fromRgba(VelmoraPalette::kAccent);
    for (const auto &[name, colour] : {std::pair{QString("chat_bubble"), onAccent}, std::pair{QString("settings"), accent},
                                       std::pair{QString("lock_rounded"), accent}}) {
        const QPixmap pixmap = icons.pixmap(name, 24, colour, 1.0);
        ASSERT_EQ(pixmap.size(), QSize(24, 24));
        const Ink ink = inkOf(pixmap.toImage(), colour);
        EXPECT_GT(ink.opaque, 40) << name.toStdString() << ": the glyph, not letters or nothing";
        EXPECT_EQ(ink.offColour, 0) << name.toStdString();
        EXPECT_EQ(pixmap.toImage().pixelColor(0, 0).alpha(), 0) << "transparent around the glyph";
    }
    // The filled bubble covers its centre; the doubled picture is twice as large.
    EXPECT_EQ(icons.pixmap("chat_bubble", 24, onAccent, 1.0).toImage().pixelColor(12, 10).rgb(), onAccent.rgb());
    const QPixmap doubled = icons.pixmap("chat_bubble", 24, onAccent, 2.0);
    EXPECT_EQ(doubled.size(), QSize(48, 48));
    EXPECT_EQ(doubled.deviceIndependentSize(), QSizeF(24, 24));
    // An icon carries both pictures.
    const QIcon icon = icons.icon("settings", 20, accent);
    EXPECT_FALSE(icon.isNull());
    EXPECT_GT(visiblePixels(icon.pixmap(QSize(20, 20), 1.0).toImage()), 0);
}

TEST(IconFont, ARepeatedPictureIsDrawnOnceAndEachDifferentRequestGetsItsOwn)
{
    const IconFont &icons = IconFont::instance();
    ASSERT_TRUE(icons.isAvailable());
    const QColor accent = QColor::fromRgba(VelmoraPalette::kAccent);
    const QColor secondary = QColor::fromRgba(VelmoraPalette::kSecondaryText);
    const QPixmap first = icons.pixmap("push_pin", 16, accent, 2.0);
    const QPixmap again = icons.pixmap("push_pin", 16, accent, 2.0);
    EXPECT_EQ(again.cacheKey(), first.cacheKey()) << "the second request draws again";
    EXPECT_EQ(again.toImage(), first.toImage());

    // Whatever differs, the picture is the one asked for, not the one drawn before.
    struct Case {
        const char *what;
        QString name;
        int size;
        QColor colour;
        qreal ratio;
    };
    const Case cases[] = {
        {"another name", "chevron_right", 16, accent, 2.0},
        {"another size", "push_pin", 24, accent, 2.0},
        {"another colour", "push_pin", 16, secondary, 2.0},
        {"another ratio", "push_pin", 16, accent, 1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QPixmap pixmap = icons.pixmap(c.name, c.size, c.colour, c.ratio);
        EXPECT_NE(pixmap.cacheKey(), first.cacheKey());
        EXPECT_EQ(pixmap.size(), QSize(qRound(c.size * c.ratio), qRound(c.size * c.ratio)));
        EXPECT_EQ(pixmap.deviceIndependentSize(), QSizeF(c.size, c.size));
        const Ink ink = inkOf(pixmap.toImage(), c.colour);
        EXPECT_GT(ink.opaque, 5) << "the glyph, not nothing";
        EXPECT_EQ(ink.offColour, 0);
    }
    EXPECT_NE(icons.pixmap("chevron_right", 16, accent, 2.0).toImage(), first.toImage());

    // A set without its font draws nothing even where the loaded one drew the same request.
    const IconFont missing({"/nonexistent/MaterialIcons-Regular.ttf"});
    EXPECT_EQ(visiblePixels(missing.pixmap("push_pin", 16, accent, 2.0).toImage()), 0);
}

TEST(IconFont, AnUnknownNameDrawsNothingAndIsLoggedOnce)
{
    DebugLogCapture log;
    const IconFont &icons = IconFont::instance();
    ASSERT_TRUE(icons.isAvailable());
    for (int i = 0; i < 2; ++i) {
        const QPixmap pixmap = icons.pixmap("not_an_icon_at_all", 24, Qt::white, 1.0);
        EXPECT_EQ(pixmap.size(), QSize(24, 24));
        EXPECT_EQ(visiblePixels(pixmap.toImage()), 0) << "no stray letters";
    }
    EXPECT_EQ(log.count("not_an_icon_at_all"), 1);
}

TEST(IconFont, WithoutTheFontFileNothingIsDrawnAndTheLossIsLogged)
{
    DebugLogCapture log;
    const IconFont missing({"/nonexistent/MaterialIcons-Regular.ttf", "/nonexistent/other.ttf"});
    EXPECT_FALSE(missing.isAvailable());
    EXPECT_TRUE(missing.family().isEmpty());
    EXPECT_EQ(log.count("MaterialIcons-Regular.ttf"), 1);
    EXPECT_TRUE(missing.glyphName("settings").isEmpty());
    const QPixmap pixmap = missing.pixmap("settings", 24, Qt::white, 1.0);
    EXPECT_EQ(pixmap.size(), QSize(24, 24)) << "the space an icon takes stays";
    EXPECT_EQ(visiblePixels(pixmap.toImage()), 0);
    EXPECT_FALSE(missing.icon("settings", 24, Qt::white).isNull());
    QImage canvas(30, 30, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    missing.paint(painter, "settings", QRectF(0, 0, 30, 30), Qt::white);
    painter.end();
    EXPECT_EQ(visiblePixels(canvas), 0);
}

}  // namespace
