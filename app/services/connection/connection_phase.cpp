/*
 * Maps each connection phase to a fixed text through a switch without a default, so a compiler can
 * warn when a new phase lacks a case; other values give a null string.
 */
#include "services/connection/connection_phase.h"

namespace quelto {

QString toString(VelmoraConnectionPhase phase)
{
    switch (phase) {
    case VelmoraConnectionPhase::disconnected: return QStringLiteral("VelmoraConnectionPhase.disconnected");
    case VelmoraConnectionPhase::connecting: return QStringLiteral("VelmoraConnectionPhase.connecting");
    case VelmoraConnectionPhase::authenticating: return QStringLiteral("VelmoraConnectionPhase.authenticating");
    case VelmoraConnectionPhase::connected: return QStringLiteral("VelmoraConnectionPhase.connected");
    }
    return {};
}

}  // namespace quelto
