/*
 * Builds the group page widget from a group record and marks it with two properties, the group's
 * id and its placement, readable through QWidget without knowing the concrete class.
 */
#include "screens/group_chat/group_chat_entry.h"

#include "screens/group_chat/group_chat_screen.h"
#include "services/connection/message_record.h"

namespace quelto {

QWidget *createGroupChat(const QVariantMap &group, const GroupChatEnvironment &environment, GroupChatPlacement placement,
                         QWidget *parent)
{
    const bool asPage = placement == GroupChatPlacement::Page;
    auto *screen = new GroupChatScreen(group, environment, asPage, parent);
    screen->setProperty("groupId", groupIdOf(group));
    screen->setProperty("placement", asPage ? QStringLiteral("page") : QStringLiteral("pane"));
    return screen;
}

}  // namespace quelto
