/*
 * Adapts the private chat state to the shared StateMessageRows logic.
 */
#include "screens/chat/private_chat_rows.h"

#include "screens/conversation/chat_messages.h"

namespace quelto {

// The state lists records oldest first, so row order runs opposite to it.
PrivateChatRows::PrivateChatRows(ChatScreenState &state, MessageListModel &model, QObject *parent)
    : StateMessageRows(state, model, Order::newestFirst, &chat::messageId, parent)
{
}

}  // namespace quelto
