// The message text colour of the bubble context reaches the painted text, and only the text.
#include <gtest/gtest.h>

#include <QPainter>

#include <cstdlib>

#include "screens/conversation/conversation_samples.h"
#include "theme/velmora_palette.h"

using namespace quelto;
using namespace quelto::test;

namespace {

// How many pixels of the row are close to `colour`.
int pixelsNear(const QImage &image, const QColor &colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            count += std::abs(p.red() - colour.red()) + std::abs(p.green() - colour.green())
                    + std::abs(p.blue() - colour.blue()) < 40;
        }
    return count;
}

QImage paintRow(const QVariantMap &record, const BubbleContext &context)
{
    const BubbleLayout layout = layoutMessageRow(record, std::nullopt, 600, context);
    QImage image(600, layout.height, QImage::Format_RGB32);
    image.fill(QColor(VelmoraPalette::kBackground));
    QPainter painter(&image);
    paintMessageRow(painter, layout, {}, context);
    return image;
}

TEST(MessageTextColour, TheChosenColourPaintsTheMessageText)
{
    const QVariantMap record = message("1", false, "Зелёный текст сообщения WWWW", "2026-12-13T18:20:00+01:00");
    const QColor green(0xFF4CAF50);
    BubbleContext context = bubbleContext();
    EXPECT_EQ(pixelsNear(paintRow(record, context), green), 0);  // the theme's text colour by default
    context.messageText = green;
    const QImage coloured = paintRow(record, context);
    coloured.save(screenshotDir() + "/message_text_green.png");
    EXPECT_GT(pixelsNear(coloured, green), 40);
}

}  // namespace
