#pragma once

#include <QString>

namespace quelto {

// The connection's phase as the conversation list shows it.
enum class VelmoraConnectionPhase { disconnected, connecting, authenticating, connected };

// "VelmoraConnectionPhase." followed by the value's name.
QString toString(VelmoraConnectionPhase phase);

}  // namespace quelto
