/*
 * Makes the one shared RootKeys on first use.
 */
#include "ui/root_keys.h"

#include "ui/navigator.h"
#include "ui/snack_bar_host.h"

namespace quelto {

RootKeys &velmoraRootKeys()
{
    static RootKeys keys;
    return keys;
}

}  // namespace quelto
