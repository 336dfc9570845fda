#pragma once

#include <QtGlobal>

namespace quelto {

// How much the user enlarged text: the application font's size against the platform's default
// font (1.0 when either size is unknown). A 12-point text is drawn at 12 times this.
qreal applicationTextScale();

}  // namespace quelto
