#pragma once

#include <chrono>

#include "screens/conversation/forward_controller_state.h"
#include "screens/conversation/message_actions_state.h"
#include "screens/conversation/pin_controller_state.h"

namespace quelto {

class ConversationState;
class ScreenHost;

// The controllers a conversation shares with the other kind, with the policy of its own kind
// that configures all of them. The policy is made first and outlives the controllers.
template<typename Policy>
struct ConversationControllers {
    template<typename State>
    ConversationControllers(State &state, ScreenHost &host, std::chrono::milliseconds highlight)
        : policy(state), pins(policy, state, host, highlight), forwarding(policy, state, host), actions(policy, state, host)
    {
    }
    ConversationControllers(const ConversationControllers &) = delete;
    ConversationControllers &operator=(const ConversationControllers &) = delete;

    Policy policy;
    PinController pins;
    ForwardController forwarding;
    MessageActionsController actions;
};

}  // namespace quelto
