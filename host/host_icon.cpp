#include "host_icon.h"

namespace quelto {

QIcon hostIcon()
{
    // The same icon file as the Windows resource; Qt reads each of its images.
    return QIcon(QStringLiteral(":/host/quelto.ico"));
}

}  // namespace quelto
