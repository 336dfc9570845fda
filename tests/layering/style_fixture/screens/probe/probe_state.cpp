#include "screens/probe/probe_state.h"

// State is not a widget: the colour it stores is a value, not a style.
qint64 ProbeState::defaultColour() const { return qRgba(255, 255, 255, 255); }
