#pragma once

#include <QString>

class QWidget;

namespace quelto {

struct ChatEnvironment;

// Where the chat is shown: as a page of its own over the list (narrow window) or inside the right
// pane of the list (wide window).
enum class PrivateChatPlacement { Page, Pane };

// Builds the private chat with `peer` (a non-blank user name) over `environment`. The conversation
// list calls this for both placements: a Page is pushed through the list's ScreenHost, a Pane is
// put into the right pane and replaced (a new chat, fresh state) whenever the peer changes, and
// removed when the pane is not shown. The caller owns the widget (or hands it to the navigator).
QWidget *createPrivateChat(const QString &peer, const ChatEnvironment &environment, PrivateChatPlacement placement,
                           QWidget *parent = nullptr);

}  // namespace quelto
