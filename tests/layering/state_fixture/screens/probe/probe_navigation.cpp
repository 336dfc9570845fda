// A state source (its first include is the state's header) that reaches a widget through a kit
// header: the check must name the chain.
#include "screens/probe/probe_state.h"

#include "ui/probe_widget.h"
