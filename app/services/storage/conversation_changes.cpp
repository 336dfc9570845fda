/*
 * Creates the shared notifier on the first call.
 */
#include "services/storage/conversation_changes.h"

namespace quelto {

ConversationChanges &ConversationChanges::instance()
{
    // Held by pointer, so static destruction at exit leaves it usable.
    static ConversationChanges *notifier = new ConversationChanges;
    return *notifier;
}

}  // namespace quelto
