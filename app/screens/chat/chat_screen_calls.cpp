// Starting one-to-one calls from the private chat.
#include "screens/chat/chat_screen_state.h"
#include "base/detach.h"

#include "base/debug_log.h"
#include "base/values.h"
#include "services/calls/call_service.h"
#include "services/connection/message_record.h"
#include "services/connection/socket_service.h"
#include "ui/requests.h"
#include "ui/screen_host.h"
#include "ui/snack_bar.h"

namespace quelto {

// Starts a call to the chat's peer, with or without video, after checking the connection, the call
// service and that no other call is in progress, in that order. Calling back from a call row takes
// the same path.
void ChatScreenState::startPrivateCall(bool video)
{
    if (!m_env.socket.isConnected()) {
        m_host.showSnackBar(SnackBarRequest::plain(chatText(QStringLiteral("noServerConnection"))));
        return;
    }
    CallService *calls = m_env.calls;
    // The environment may have no call service; that is logged without a notice.
    if (!calls) {
        QUELTO_LOG(QStringLiteral("Calls are not available in this chat"));
        return;
    }
    if (calls->phase() != CallPhase::idle) {
        m_host.showSnackBar(SnackBarRequest::plain(chatText(QStringLiteral("anotherCallActive"))));
        return;
    }
    detach(calls->startCall(m_username, video));
}

void ChatScreenState::callBack(const QVariantMap &callRow)
{
    // The video choice is read from the earlier call's own record.
    startPrivateCall(isTrue(asMap(callRow.value(MessageKey::call)).value(QStringLiteral("video"))));
}

}  // namespace quelto
