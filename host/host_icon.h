#pragma once

#include <QIcon>

namespace quelto {

// The program's icon, in every size the program file carries (16 to 256 pixels), for the window
// and the tray.
QIcon hostIcon();

}  // namespace quelto
