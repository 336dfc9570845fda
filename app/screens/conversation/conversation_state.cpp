/*
 * Ties being shown to three conditions at once: opened, not disposed, and shown by the host.
 */
#include "screens/conversation/conversation_state.h"

#include "ui/screen_host.h"

namespace quelto {

ConversationState::ConversationState(ScreenHost &host, QObject *parent) : QObject(parent), m_host(host) {}

bool ConversationState::isShown() const { return m_opened && !m_disposed && m_host.isShown(); }

}  // namespace quelto
