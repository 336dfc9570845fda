// The peer's avatar, presence and typing, and the private chat's background and text colour.

#include "screens/chat/chat_screen_state.h"

#include "base/debug_log.h"
#include "base/errors.h"
#include "base/values.h"
#include "services/connection/message_record.h"
#include "services/connection/message_types.h"
#include "services/connection/socket_service.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace quelto {

namespace {

// Names inside a frame are compared through this helper, so blanks around a name in the frame do
// not spoil the match with the peer.
QString text(const QVariantMap &data, const QString &key)
{
    return trimmed(data.value(key));
}

}  // namespace

// Only references to the state and the environment are kept, so both have to outlive the view.
PrivatePeerView::PrivatePeerView(ChatScreenState &state, ChatEnvironment &env, QString peer,
                                 std::chrono::milliseconds typingExpiry)
    : m_state(state), m_env(env), m_peer(std::move(peer))
{
    m_contactTypingTimer.setSingleShot(true);
    m_contactTypingTimer.setInterval(typingExpiry);
    // A single-shot timeout, so one report expires at most once. The flag is tested again because
    // only a change from typing to not typing is announced, and nothing is announced once the chat
    // is no longer shown.
    QObject::connect(&m_contactTypingTimer, &QTimer::timeout, &m_state, [this] {
        if (m_state.isShown() && m_contactTyping) {
            m_contactTyping = false;
            Q_EMIT m_state.changed();
        }
    });
}

// Reads into a local first and stores it only while the chat is shown. When the read throws, the
// local is still empty and is stored like any other result, so the previous avatar disappears.
void PrivatePeerView::loadContactAvatar()
{
    std::optional<QString> avatar;
    try {
        avatar = m_env.store.getAvatar(m_peer);
    } catch (const std::exception &error) {
        // A failure is logged at this boundary, never thrown.
        QUELTO_LOG(QStringLiteral("💬 Chat %1 failed: %2").arg(QLatin1String("avatar"), errorText(error)));
    }
    if (!m_state.isShown())
        return;
    m_contactAvatar = avatar;
    Q_EMIT m_state.changed();
}

// Every value is gathered in locals and the members are written only after the last read. A read
// that throws therefore leaves the look of the chat as it was, without a changed().
QCoro::Task<void> PrivatePeerView::loadBackgroundSettings()
{
    // The state owns this view, so both may be gone when a co_await resumes. The guard is tested
    // before any member is touched again, and the store is held as a local reference because it is
    // used between the two awaits.
    QPointer<ChatScreenState> self(&m_state);
    ChatStore &store = m_env.store;
    std::optional<QString> path;
    double opacity = 0.35;
    qint64 textColor = 0xFFFFFFFFLL;
    try {
        textColor = store.getTextColor();
        path = co_await store.getLightBackground();
        opacity = co_await store.getBackgroundOpacity();
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("💬 Chat background failed: ") + errorText(error));
        co_return;
    }
    if (!self || !self->isShown())
        co_return;
    // A path that is empty or no longer names a file counts as no background at all.
    if (path && (path->isEmpty() || !QFileInfo(*path).isFile()))
        path.reset();
    m_backgroundPath = path;
    m_backgroundOpacity = std::clamp(opacity, 0.0, 1.0);
    // Only a colour the user chose replaces the theme's; an alpha of zero would hide the text.
    const QColor chosen = QColor::fromRgba(QRgb(quint32(textColor)));
    // The value is 0xAARRGGBB. 0xFFFF0000 becomes opaque red, while 0xFFFFFFFF (the default) and
    // 0x00FF0000 (alpha 0) both give an invalid QColor.
    m_messageTextColor = textColor == 0xFFFFFFFFLL || chosen.alpha() == 0 ? QColor() : chosen;
    Q_EMIT m_state.changed();
}

// Stopping the timer first makes every further "types" report run the full expiry again, though
// changed() is emitted only when the flag flips. On a chat that is not shown, the timer stays
// stopped.
void PrivatePeerView::setContactTyping(bool isTyping)
{
    m_contactTypingTimer.stop();
    if (!m_state.isShown())
        return;
    if (m_contactTyping != isTyping) {
        m_contactTyping = isTyping;
        Q_EMIT m_state.changed();
    }
    if (isTyping)
        m_contactTypingTimer.start();
}

// The result depends on the type alone: a typing or status frame about somebody else changes
// nothing here but still returns true.
bool PrivatePeerView::handleFrame(const QString &type, const QVariantMap &data)
{
    if (type == MessageType::typing) {
        if (text(data, MessageKey::from) == m_peer && text(data, MessageKey::to) == m_state.me())
            setContactTyping(isTrue(data.value(QStringLiteral("isTyping"))));
    } else if (type == MessageType::disconnected) {
        // Without a connection the peer's presence is unknown: the header claims none, and
        // the peer's typing cannot be seen ending either.
        if (m_contactPresenceKnown || m_contactOnline || contactTyping()) {
            // Presence is cleared before typing, since setContactTyping() may emit changed()
            // itself and its listeners must already see the presence as unknown. The last-seen
            // time is kept.
            m_contactPresenceKnown = false;
            m_contactOnline = false;
            setContactTyping(false);
            Q_EMIT m_state.changed();
        }
    } else if (type == MessageType::loginSuccess) {
        // Presence became unknown with the disconnect, so a new login asks for it; a userStatus
        // frame sets it again.
        if (!m_peer.isEmpty() && m_state.isShown())
            m_env.socket.getUserStatus(m_peer);
    } else if (type == MessageType::userStatus) {
        if (text(data, QStringLiteral("username")) == m_peer && m_state.isShown()) {
            m_contactPresenceKnown = true;
            m_contactOnline = isTrue(data.value(QStringLiteral("online")));
            const QString lastSeen = text(data, QStringLiteral("lastSeen"));
            QDateTime parsed = QDateTime::fromString(lastSeen, Qt::ISODateWithMs);
            if (!parsed.isValid())
                parsed = QDateTime::fromString(lastSeen, Qt::ISODate);
            // A missing or unreadable time fails both parses and removes an earlier last-seen
            // value.
            m_contactLastSeen = parsed.isValid() ? std::optional<QDateTime>(parsed) : std::nullopt;
            Q_EMIT m_state.changed();
        }
    } else if (type == MessageType::avatarData) {
        if (text(data, QStringLiteral("username")) == m_peer)
            loadContactAvatar();
    } else if (type == MessageType::avatarUpdated) {
        // Nothing is loaded yet: the avatar is only requested here, and an avatarData frame then
        // makes the view read it from the store.
        if (text(data, QStringLiteral("username")) == m_peer)
            m_env.socket.requestAvatar(m_peer);
    } else {
        return false;
    }
    return true;
}

}  // namespace quelto
