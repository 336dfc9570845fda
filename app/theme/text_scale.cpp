/*
 * Divides the application font's point size by the system font's: 15 over 10 gives 1.5.
 */
#include "theme/text_scale.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace quelto {

qreal applicationTextScale()
{
    const qreal standard = QFontDatabase::systemFont(QFontDatabase::GeneralFont).pointSizeF();
    const qreal used = QGuiApplication::font().pointSizeF();
    // pointSizeF() is -1 for a pixel-sized font.
    if (standard <= 0 || used <= 0)
        return 1.0;
    return used / standard;
}

}  // namespace quelto
