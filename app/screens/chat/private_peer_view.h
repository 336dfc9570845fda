#pragma once

#include <QCoro/QCoroTask>
#include <QColor>
#include <QDateTime>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <optional>

#include "screens/chat/chat_environment.h"

namespace quelto {

class ChatScreenState;

// What the private chat shows of its peer and how it looks, without widgets: the peer's avatar,
// presence and typing as the server reports them, and the chat's background and message text
// colour from the settings. The peer's typing ends by itself when no new report comes in time.
//
// The state owns it (ChatScreenState::peer()) and hands it the server frames; its changes are
// the state's changed().
class PrivatePeerView {
public:
    // `peer`: the other side of the conversation; `typingExpiry`: how long a typing report lasts.
    PrivatePeerView(ChatScreenState &state, ChatEnvironment &env, QString peer, std::chrono::milliseconds typingExpiry);
    PrivatePeerView(const PrivatePeerView &) = delete;
    PrivatePeerView &operator=(const PrivatePeerView &) = delete;

    const std::optional<QString> &contactAvatar() const { return m_contactAvatar; }
    bool contactOnline() const { return m_contactOnline; }
    // Whether the server told the peer's presence since the connection last came up.
    bool contactPresenceKnown() const { return m_contactPresenceKnown; }
    const std::optional<QDateTime> &contactLastSeen() const { return m_contactLastSeen; }
    bool contactTyping() const { return m_contactTyping; }
    // Whether the typing report still runs (for the widgets and tests).
    bool contactTypingTimerActive() const { return m_contactTypingTimer.isActive(); }

    const std::optional<QString> &backgroundPath() const { return m_backgroundPath; }
    double backgroundOpacity() const { return m_backgroundOpacity; }
    // The colour of message texts chosen in the settings; invalid while it is the default (the
    // theme's text colour then).
    QColor messageTextColor() const { return m_messageTextColor; }

    // Reads the peer's stored avatar.
    void loadContactAvatar();
    // Reads the chat background and the message text colour from the settings.
    QCoro::Task<void> loadBackgroundSettings();
    // The peer types (or stopped); a report that it types lasts until the expiry.
    void setContactTyping(bool isTyping);
    // A presence, typing or avatar frame of the peer: handled, and true; false for any other.
    bool handleFrame(const QString &type, const QVariantMap &data);
    // The chat closes: the typing report no longer runs out.
    void stop() { m_contactTypingTimer.stop(); }

private:
    ChatScreenState &m_state;
    ChatEnvironment &m_env;
    QString m_peer;
    std::optional<QString> m_contactAvatar;
    bool m_contactOnline = false;
    bool m_contactPresenceKnown = false;
    std::optional<QDateTime> m_contactLastSeen;
    bool m_contactTyping = false;
    QTimer m_contactTypingTimer;
    std::optional<QString> m_backgroundPath;
    double m_backgroundOpacity = 0.35;
    QColor m_messageTextColor;
};

}  // namespace quelto
