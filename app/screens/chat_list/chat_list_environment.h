#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <functional>

#include "screens/auth/sign_in_environment.h"
#include "screens/chat/chat_environment.h"
#include "screens/chat/private_chat_entry.h"

class QWidget;

namespace quelto {

class ChatListScreenState;
class Clock;
class NotificationService;
class PulseService;
class SocketService;
class VelmoraTrustService;

// The conversations the list opens, as factories so that a test can see what was asked for. Each
// builds the widget for a page (`asPage`) or for the right pane.
struct ChatListPages {
    std::function<QWidget *(const QString &peer, bool asPage)> privateChat{};
    // Unset: group rows are not openable.
    std::function<QWidget *(const QVariantMap &group, bool asPage)> groupChat{};
    std::function<QWidget *(const QString &owner, bool asPage)> savedMessages{};
    // The group creation page; it closes with the created group or nothing.
    std::function<QWidget *()> groupCreate{};
    // The settings section of the signed-in user, with the list's sign-out; unset: an empty page.
    std::function<QWidget *(const QString &userName, std::function<void()> onLogout)> settings{};
    // The calls section of the list; unset: the standard calls pane.
    std::function<QWidget *(ChatListScreenState &list)> calls{};
};

// The collaborators of the conversation list. It signs out through the sign-in environment (and
// hands that on to the sign-in page), reaches the server through the connection service and keeps
// conversations in the local store (StorageService, which must be open).
struct ChatListEnvironment {
    SignInEnvironment signIn;
    SocketService &socket;
    VelmoraTrustService &trust;
    NotificationService &notifications;
    // Whether a one-to-one call is under way (tapped notifications wait then); unset: never.
    std::function<bool()> callInProgress{};
    // How many pulses the pulse service holds (the connection badge's event count); unset: none.
    std::function<int()> pulseCount{};
    // The pulses of the strip, the badge and the requests sheet; unset: none are shown.
    PulseService *pulses = nullptr;
    // Starts a one-to-one call (the calls section's buttons); unset: they start nothing.
    std::function<QCoro::Task<void>(QString peer, bool video)> startCall{};
    // The call history of the calls section; unset: an empty history.
    ChatCallLog *callLog = nullptr;
    // Answers an encryption invitation of `peer`; true when the answer went out (and, when accepted,
    // encryption with the peer is on). Unset: the connection service answers.
    std::function<QCoro::Task<bool>(QString peer, bool accepted)> answerE2eeInvite{};
    // Unset factories are filled in with the standard ones by withStandardPages().
    ChatListPages pages{};
    // The time the group-creation gate is read against; unset: the system clock.
    const Clock *clock = nullptr;


    // The services of the private chats the list opens.
    ChatEnvironment privateChat() const;
    // This environment with the invitation answer and every unset conversation factory set to the
    // standard one.
    ChatListEnvironment withStandardPages() const;

    // Over the process-wide services.
    static ChatListEnvironment standard(const SignInEnvironment &signIn);
};

}  // namespace quelto
