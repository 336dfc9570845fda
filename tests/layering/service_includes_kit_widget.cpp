// Compiled as a service would be; the build must stop at the include below.
#include "base/values.h"
#include "ui/avatar_widget.h"
