// The widget side of the screen may include widgets.
#include "screens/probe/probe_widget_screen.h"

#include <QLabel>
