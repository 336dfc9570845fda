/*
 * Supplies the row identity for a held record list by delegating to chat::messageId.
 */
#include "screens/conversation/message_row_source.h"

#include "screens/conversation/chat_messages.h"

namespace quelto {

QString MessageRecordList::messageIdOf(const QVariantMap &record) const { return chat::messageId(record); }

}  // namespace quelto
