#pragma once

#include <QString>

class QWidget;

namespace quelto {

class AppLanguageService;
class NotificationService;
class PreferencesStore;
class SocketService;
class VelmoraTrustService;

// What a private chat works with. The conversation list hands its own services on, so a test that
// injects fakes into the list gets them in the chat too.
struct PrivateChatEnvironment {
    SocketService &socket;
    AppLanguageService &language;
    PreferencesStore &preferences;
    VelmoraTrustService &trust;
    NotificationService &notifications;
};

// Where the chat is shown: as a page of its own over the list (narrow window) or inside the right
// pane of the list (wide window).
enum class PrivateChatPlacement { Page, Pane };

// Builds the private chat with `peer` (a non-blank user name). The conversation list calls this
// for both placements: a Page is pushed through the list's ScreenHost, a Pane is put into the
// right pane and replaced whenever the peer changes. The caller owns the widget (or hands it to
// the navigator).
QWidget *createPrivateChat(const QString &peer, const PrivateChatEnvironment &environment,
                           PrivateChatPlacement placement, QWidget *parent = nullptr);

}  // namespace quelto
