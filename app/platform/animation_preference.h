#pragma once

namespace quelto {

// Whether the system asks applications to reduce animations. Linux desktops offer no common
// setting for it, so there the answer is no; Windows answers through its client-area animation
// switch.
bool systemReducesAnimations();

}  // namespace quelto
