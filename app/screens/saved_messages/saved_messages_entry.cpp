/*
 * Creates the screen on the shared store with a default media environment; `parent` owns the
 * widget, or the caller if null.
 */
#include "screens/saved_messages/saved_messages_entry.h"

#include "screens/saved_messages/saved_messages_screen.h"
#include "services/saved/saved_messages_service.h"

namespace quelto {

QWidget *createSavedMessages(const QString &owner, bool asPage, QWidget *parent)
{
    return new SavedMessagesScreen(owner, SavedMessagesService::instance(), SavedMediaEnvironment{}, asPage, parent);
}

}  // namespace quelto
