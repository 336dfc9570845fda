/*
 * Pins down the look of the application: the colours and style sheets of its two themes, the brand
 * mark, the light frame, and the built-in brand image and ring sound. Some checks read values
 * straight from a theme, a widget or a resource. Others apply a theme to a plain widget, grab it
 * and read single pixels, which also catches a colour that is set but not painted. The tests share
 * no fixture, and each builds the widgets it needs.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "support/screenshot.h"
#include "theme/velmora_light_frame.h"
#include "theme/velmora_palette.h"
#include "widgets/velmora_brand.h"

using namespace quelto;

namespace {

TEST(VelmoraPalette, TheMainThemeUsesThePaletteRoles)
{
    const QPalette &p = VelmoraPalette::blueGoldTheme().palette;
    // The numbers are alpha, red, green, blue, so the leading FF means opaque. fromRgba keeps that
    // alpha, and a half transparent role would therefore fail the comparison too.
    const std::vector<std::tuple<const char *, QPalette::ColorRole, QRgb>> roles = {
        {"page background", QPalette::Window, 0xFF122238},
        {"filled fields", QPalette::Base, 0xFF1A2D43},
        {"text", QPalette::WindowText, 0xFFE5E9EF},
        {"text in fields", QPalette::Text, 0xFFE5E9EF},
        {"hints", QPalette::PlaceholderText, 0xFFB0BFCE},
        {"selection", QPalette::Highlight, 0xFF294564},
        {"tool tips", QPalette::ToolTipBase, 0xFF294564},
        {"tool tip text", QPalette::ToolTipText, 0xFFE5E9EF},
        {"links in gold", QPalette::Link, 0xFFC7A65C},
        {"outlines", QPalette::Mid, 0xFF2D4359},
    };
    for (const auto &[name, role, rgb] : roles)
        EXPECT_EQ(p.color(QPalette::Active, role), QColor::fromRgba(rgb)) << name;
    // The sheet is searched as plain text, so spacing and the lower case of the hex digits count.
    // "#c7a65c" is the link colour from the table above.
    const QString sheet = VelmoraPalette::blueGoldTheme().styleSheet;
    EXPECT_TRUE(sheet.contains("border-radius: 24px")) << "round text fields";
    EXPECT_TRUE(sheet.contains("#c7a65c")) << "gold focus ring";
    EXPECT_TRUE(sheet.contains("QToolTip { background: #294564")) << "tool tips on the container colour";
    EXPECT_TRUE(sheet.contains("border-radius: 8px"));
}

TEST(VelmoraPalette, ColoursAreWrittenForStyleSheets)
{
    EXPECT_EQ(VelmoraPalette::css(VelmoraPalette::kAccent), "#c7a65c");
    // The two writers treat alpha differently: css() gives six hex digits and no alpha, while
    // cssRgba() takes the alpha as a fraction and writes the channels in decimal, so D6 45 45
    // becomes 214, 69, 69.
    EXPECT_EQ(VelmoraPalette::css(VelmoraPalette::kScrim), "#000000") << "a style sheet colour is opaque";
    EXPECT_EQ(VelmoraPalette::cssRgba(VelmoraPalette::kError, 0.16), "rgba(214, 69, 69, 0.16)");
}

TEST(VelmoraPalette, TheCallThemeIsNearBlack)
{
    const Theme &call = VelmoraPalette::callTheme();
    EXPECT_EQ(call.palette.color(QPalette::Window), QColor(0x0A, 0x0A, 0x0A));
    // The page colour is held twice, in the palette and in the background field, and the two must
    // stay equal.
    EXPECT_EQ(call.background, QColor(0x0A, 0x0A, 0x0A));
    EXPECT_NE(call.palette.color(QPalette::WindowText), call.palette.color(QPalette::Window));
}

TEST(VelmoraPalette, ApplyingAThemePaintsThePageBackground)
{
    QWidget page;
    page.resize(120, 80);
    // grab() renders the widget without showing it, and the pixel read is its centre. Applying the
    // second theme to the same widget checks that it replaces the first one.
    VelmoraPalette::apply(&page, VelmoraPalette::blueGoldTheme());
    const QImage shot = page.grab().toImage();
    EXPECT_EQ(shot.pixelColor(60, 40), QColor(0x12, 0x22, 0x38));
    VelmoraPalette::apply(&page, VelmoraPalette::callTheme());
    EXPECT_EQ(page.grab().toImage().pixelColor(60, 40), QColor(0x0A, 0x0A, 0x0A));
}

TEST(VelmoraBrand, ShowsTheImageAndTheGoldName)
{
    VelmoraBrand full(false);
    ASSERT_NE(full.imageLabel()->pixmap().isNull(), true) << "the brand image is built in";
    EXPECT_EQ(full.imageLabel()->size(), QSize(36, 36));
    EXPECT_EQ(full.imageLabel()->accessibleName(), "QUELTO");
    ASSERT_NE(full.nameLabel(), nullptr);
    EXPECT_EQ(full.nameLabel()->text(), "QUELTO");
    const QFont font = full.nameLabel()->font();
    // pointSize() would be -1 for a font sized in pixels, so this also fixes the unit.
    EXPECT_EQ(font.pointSize(), 17);
    EXPECT_EQ(font.weight(), QFont::DemiBold);
    // 1.4 is 89.6 steps of 1/64, so it cannot be stored exactly. Both neighbours, 89/64 and 90/64,
    // lie within the tolerance of one step.
    EXPECT_NEAR(font.letterSpacing(), 1.4, 1.0 / 64) << "stored in 1/64 pixel steps";
    EXPECT_TRUE(full.nameLabel()->styleSheet().contains("#c7a65c"));

    VelmoraBrand compact(true);
    EXPECT_EQ(compact.nameLabel(), nullptr);
    // Every mark shows the one picture, read and scaled once, at the mark's size.
    const QPixmap picture = compact.imageLabel()->pixmap();
    // Equal cache keys mean that both labels share the same pixmap data, which a second load of
    // the image would not give.
    EXPECT_EQ(picture.cacheKey(), full.imageLabel()->pixmap().cacheKey());
    // The size is divided by the device pixel ratio, so a 72 by 72 pixel picture at ratio 2 passes
    // as well.
    EXPECT_EQ(picture.deviceIndependentSize(), QSizeF(36, 36));
    EXPECT_EQ(picture.toImage().pixelColor(0, 0).alpha(), 0) << "the transparent corners stay";
    EXPECT_LT(compact.sizeHint().width(), full.sizeHint().width());
    EXPECT_EQ(compact.sizeHint().width(), 36);
}

TEST(VelmoraLightFrame, ShowsItsChildOverTheWholeArea)
{
    auto *child = new QLabel("page");
    VelmoraLightFrame frame(child);
    frame.resize(300, 200);
    // A hidden widget gets its resize event when it is shown, so the child's geometry is read
    // after this call.
    frame.show();
    EXPECT_EQ(child->geometry(), frame.rect());
    VelmoraLightFrame empty(nullptr);
    EXPECT_NE(empty.child(), nullptr) << "an empty box stands in";
}

TEST(Assets, TheBrandImageIsBuiltInWithTransparentCorners)
{
    const QImage image(VelmoraBrand::kImageResource);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(144, 144));
    EXPECT_TRUE(image.hasAlphaChannel());
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    // A point near the middle of the top edge is opaque while the corner is clear, so the picture
    // reaches its edge there and is not simply surrounded by an empty border.
    EXPECT_EQ(image.pixelColor(72, 6).alpha(), 255);
}

TEST(Assets, TheRingSoundIsAPlayableWave)
{
    QFile file(QStringLiteral(":/sounds/velmora_kavrisa_call.wav"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray wav = file.readAll();
    // The reads below go up to byte 43, so a shorter file must stop the test here.
    ASSERT_GE(wav.size(), 44);
    // Wave files store the low byte first: 0x10 0x27 is 0x2710, or 10000. The casts to quint8 stop
    // bytes above 0x7F from being extended with their sign and spoiling the upper bits.
    const auto u16 = [&](int at) { return quint16(quint8(wav[at]) | quint8(wav[at + 1]) << 8); };
    const auto u32 = [&](int at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
    EXPECT_EQ(wav.left(4), "RIFF");
    // The RIFF size leaves out the first eight bytes, the tag and the size field itself.
    EXPECT_EQ(u32(4), quint32(wav.size() - 8));
    EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(u16(20), 1) << "PCM";
    EXPECT_EQ(u16(22), 1) << "mono";
    const quint32 rate = u32(24);
    EXPECT_EQ(u16(34), 16) << "bits per sample";
    // Expects the plain 44-byte header with the samples right behind it. A file with an extra
    // chunk before "data" would fail here, and one with a chunk after it at the length check
    // below.
    EXPECT_EQ(wav.mid(36, 4), "data");
    const quint32 bytes = u32(40);
    EXPECT_EQ(bytes, quint32(wav.size() - 44));
    // Two bytes per mono sample: 88200 bytes at a rate of 44100 make one second.
    const double seconds = double(bytes) / 2 / rate;
    EXPECT_GT(seconds, 1.0);
    EXPECT_LT(seconds, 6.0);
    // Not silence, and no clipping.
    qint16 peak = 0;
    // Casting the pair to qint16 brings its sign back, so 0xFFFF is -1 and counts as 1. The bound
    // on at + 1 keeps both bytes inside the file.
    for (int at = 44; at + 1 < wav.size(); at += 2)
        peak = std::max<qint16>(peak, qAbs(qint16(u16(at))));
    EXPECT_GT(peak, 10000);
    EXPECT_LT(peak, 32767);
}

TEST(Theme, Screenshots)
{
    for (const Theme *theme : {&VelmoraPalette::blueGoldTheme(), &VelmoraPalette::callTheme()}) {
        QWidget page;
        page.resize(420, 240);
        VelmoraPalette::apply(&page, *theme);
        auto *layout = new QVBoxLayout(&page);
        layout->addWidget(new VelmoraBrand(false, &page));
        layout->addWidget(new VelmoraBrand(true, &page));
        auto *field = new QLineEdit(&page);
        field->setPlaceholderText("Поиск контактов и чатов");
        layout->addWidget(field);
        layout->addWidget(new QLabel("Сине-золотая тема", &page));
        page.show();
        EXPECT_FALSE(quelto::test::saveScreenshot(&page, "theme_" + theme->name).isEmpty());
        // The picture shows the theme's page colour around its content.
        const QImage shot = page.grab().toImage();
        EXPECT_EQ(shot.size(), QSize(420, 240));
        // This point is in the bottom left corner, inside the layout's margin, where no child
        // widget covers the page.
        EXPECT_EQ(shot.pixelColor(2, 238), theme->background) << theme->name.toStdString();
    }
}

}  // namespace
