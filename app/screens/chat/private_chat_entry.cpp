#include "screens/chat/private_chat_entry.h"

#include <QWidget>

#include "screens/chat/chat_environment.h"
#include "ui/named_page.h"

namespace quelto {

// Until the conversation screen exists this names the peer and nothing more.
QWidget *createPrivateChat(const QString &peer, const ChatEnvironment &environment, PrivateChatPlacement placement,
                           QWidget *parent)
{
    Q_UNUSED(environment);
    const bool asPage = placement == PrivateChatPlacement::Page;
    QWidget *page = buildNamedPage(QStringLiteral("privateChat"), peer, QString(), asPage, parent);
    page->setProperty("peer", peer);
    page->setProperty("placement", asPage ? QStringLiteral("page") : QStringLiteral("pane"));
    return page;
}

}  // namespace quelto
