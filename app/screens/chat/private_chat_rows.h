#pragma once

#include "screens/chat/chat_screen_state.h"
#include "screens/conversation/state_message_rows.h"

namespace quelto {

// The private conversation as the message list reads it: the state's records shown newest first
// (a reversed list), found by their stored message id.
class PrivateChatRows final : public StateMessageRows<ChatScreenState> {
public:
    PrivateChatRows(ChatScreenState &state, MessageListModel &model, QObject *parent = nullptr);
};

}  // namespace quelto
