/*
 * Inverts Windows' client-area animation switch; a failed query counts as no reduction, as do
 * other platforms.
 */
#include "platform/animation_preference.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quelto {

bool systemReducesAnimations()
{
#ifdef _WIN32
    BOOL animate = TRUE;
    if (!SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animate, 0))
        return false;
    return animate == FALSE;
#else
    return false;
#endif
}

}  // namespace quelto
