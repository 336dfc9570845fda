#include "theme/application_theme.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QToolTip>

#include "theme/rounded_popups.h"
#include "theme/velmora_palette.h"

namespace quelto {

void installApplicationTheme()
{
    // A style brings its own palette, so it comes first.
    if (QStyle *style = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(style);
    const Theme &theme = VelmoraPalette::blueGoldTheme();
    QApplication::setPalette(theme.palette);
    QToolTip::setPalette(theme.palette);
    installRoundedPopups();
}

}  // namespace quelto
