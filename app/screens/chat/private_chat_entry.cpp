/*
 * Creates the chat screen for a peer whose name is trimmed of outer blanks, and sets that name and
 * the placement, "page" or "pane", on it as properties readable through QObject.
 */
#include "screens/chat/private_chat_entry.h"

#include <QWidget>

#include "screens/chat/chat_environment.h"
#include "screens/chat/chat_screen.h"

namespace quelto {

QWidget *createPrivateChat(const QString &peer, const ChatEnvironment &environment, PrivateChatPlacement placement,
                           QWidget *parent)
{
    const bool asPage = placement == PrivateChatPlacement::Page;
    auto *screen = new ChatScreen(peer.trimmed(), environment, asPage, parent);
    screen->setProperty("peer", peer.trimmed());
    screen->setProperty("placement", asPage ? QStringLiteral("page") : QStringLiteral("pane"));
    return screen;
}

}  // namespace quelto
