// Opening and closing the private chat, the stored conversation (loading, normalising, the
// call-log rows, saving), inserting messages and raising their delivery status.

#include "screens/chat/chat_screen_state.h"

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/errors.h"
#include "base/values.h"
#include "services/language/app_language.h"
#include "services/connection/message_record.h"
#include "services/connection/socket_service.h"
#include "ui/screen_host.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace quelto {

namespace {

const QString kChatClosed = QStringLiteral("Чат закрыт");

// Runs a store operation at the boundary of a screen step: a failure is logged, never thrown.
template<typename F>
void guarded(const char *what, F &&step)
{
    try {
        step();
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("💬 Chat %1 failed: %2").arg(QLatin1String(what), errorText(error)));
    }
}

}  // namespace

ChatScreenState::ChatScreenState(QString username, ChatEnvironment environment, ScreenHost &host, Timings timings,
                                 QObject *parent)
    : ConversationState(host, parent),
      m_username(std::move(username)),
      m_env(environment),
      m_timings(timings)
{
    m_typingStopTimer.setSingleShot(true);
    m_typingStopTimer.setInterval(m_timings.typingIdle);
    connect(&m_typingStopTimer, &QTimer::timeout, this, [this] { _stopTyping(); });

    m_contactTypingTimer.setSingleShot(true);
    m_contactTypingTimer.setInterval(m_timings.contactTypingExpiry);
    connect(&m_contactTypingTimer, &QTimer::timeout, this, [this] {
        if (isShown() && m_contactTyping) {
            m_contactTyping = false;
            _stateChanged();
        }
    });

    m_highlightTimer.setSingleShot(true);
    m_highlightTimer.setInterval(m_timings.highlight);

    m_recordingTimer.setInterval(m_timings.voiceTick);
    m_storeTurn = new OncePerTurn([this] { _storeReceived(); }, this);
    // A video row's player goes with its message.
    connect(this, &ChatScreenState::messageRemoved, this, &ChatScreenState::_pruneInlineVideos);
    connect(this, &ChatScreenState::messagesReset, this, &ChatScreenState::_pruneInlineVideos);
}

ChatScreenState::~ChatScreenState()
{
    if (m_opened && !m_disposed)
        dispose();
    _failPendingRequests(kChatClosed);
}

QHash<QString, QString> &ChatScreenState::_drafts()
{
    static QHash<QString, QString> drafts;
    return drafts;
}

QString ChatScreenState::me() const
{
    return m_env.socket.currentUserName();
}

int ChatScreenState::indexOfMessage(const QString &id) const
{
    if (id.isEmpty())
        return -1;
    for (int i = 0; i < m_messages.size(); ++i) {
        if (chat::messageId(m_messages.at(i)) == id)
            return i;
    }
    return -1;
}

QString ChatScreenState::_nowIso() const
{
    return isoLocalTime(m_env.clock.nowMicros());
}

void ChatScreenState::open()
{
    if (m_opened)
        return;
    m_opened = true;

    // The widgets pass key presses to _handleWindowsTypeToPrivateChat and scroll changes to
    // _handleMessageScroll; the typing dots animate in the header widget.
    m_languageConnection = connect(&m_env.language, &AppLanguageService::languageChanged, this, [this] {
        if (isShown())
            _stateChanged();
    });
    m_callLogConnection = connect(&m_env.callLog, &ChatCallLog::changed, this, [this] { _refreshCallHistory(); });

    m_draftKey = me() + QStringLiteral("::") + m_username;
    m_composerController.setTextWithCaretAtEnd(_drafts().value(m_draftKey));

    m_env.socket.setActiveChatUser(m_username);
    m_chatE2eeActive = m_env.socket.isE2eeActiveWith(m_username);

    _loadMessages();
    _loadBackgroundSettings();
    _loadContactAvatar();
    _loadTrustState();

    m_env.socket.addMessageHandler(this, &ChatScreenState::_handleMessage);
    m_env.socket.requestAutoReplySettings(m_username);
    _clearUnread();
    m_env.socket.requestAvatar(m_username);
    m_env.socket.getUserStatus(m_username);

    // After the first frame.
    QTimer::singleShot(0, this, [this] {
        if (isShown())
            (void)_refreshE2eeVerification();
    });
    _stateChanged();
}

void ChatScreenState::dispose()
{
    if (!m_opened || m_disposed)
        return;
    m_disposed = true;
    m_storeTurn->runPending();

    disconnect(m_languageConnection);
    disconnect(m_callLogConnection);

    m_env.socket.clearActiveChatUser(m_username);
    if (m_isTyping) {
        m_isTyping = false;
        m_env.socket.sendTyping(m_username, false);
    }
    m_typingStopTimer.stop();
    m_contactTypingTimer.stop();
    m_highlightTimer.stop();
    _failPendingRequests(kChatClosed);
    m_env.socket.removeMessageHandler(this, &ChatScreenState::_handleMessage);
    _drafts().insert(m_draftKey, m_composerController.text());
    _releaseVoice();
    m_inlineVideos.clear();
}

// --- field writers for the widgets ---------------------------------------------------------

void ChatScreenState::setShowComposerEmoji(bool show)
{
    if (m_showComposerEmoji == show)
        return;
    m_showComposerEmoji = show;
    _stateChanged();
}

void ChatScreenState::setHoveredMessageId(const std::optional<QString> &id)
{
    if (m_hoveredMessageId == id)
        return;
    m_hoveredMessageId = id;
    _stateChanged();
}

void ChatScreenState::clearHoveredMessageId(const QString &id)
{
    if (m_hoveredMessageId == id)
        setHoveredMessageId(std::nullopt);
}

void ChatScreenState::setAvatarHovered(bool hovered)
{
    if (m_avatarHovered == hovered)
        return;
    m_avatarHovered = hovered;
    _stateChanged();
}

void ChatScreenState::setScrollToLatestHovered(bool hovered)
{
    if (m_scrollToLatestHovered == hovered)
        return;
    m_scrollToLatestHovered = hovered;
    _stateChanged();
}

void ChatScreenState::setDismissedShieldMessageId(const std::optional<QString> &key)
{
    if (m_dismissedShieldMessageId == key)
        return;
    m_dismissedShieldMessageId = key;
    _stateChanged();
}

void ChatScreenState::setE2eeState(bool verified, bool keyChanged, bool keyChangeWarned)
{
    m_e2eeVerified = verified;
    m_e2eeKeyChanged = keyChanged;
    m_e2eeKeyChangeWarned = keyChangeWarned;
    _stateChanged();
}

void ChatScreenState::setE2eeActionInProgress(bool busy)
{
    m_e2eeActionInProgress = busy;
    _stateChanged();
}

void ChatScreenState::setChatE2eeActive(bool active)
{
    // Shown as active only while this device would actually encrypt to the peer.
    m_chatE2eeActive = active && m_env.socket.isE2eeActiveWith(m_username);
    _stateChanged();
}

void ChatScreenState::setIsSendingMedia(bool sending)
{
    m_isSendingMedia = sending;
    _stateChanged();
}

void ChatScreenState::onVoicePlayerPosition(std::chrono::milliseconds position)
{
    if (!isShown() || !m_playingVoiceId)
        return;
    m_voicePosition = position;
    _stateChanged();
}

void ChatScreenState::onVoicePlayerDuration(std::chrono::milliseconds duration)
{
    if (!isShown() || !m_playingVoiceId)
        return;
    m_voiceDuration = duration;
    _stateChanged();
}

void ChatScreenState::onVoicePlayerPlaying(bool playing)
{
    if (!isShown())
        return;
    m_isVoicePlaying = playing;
    _stateChanged();
}

void ChatScreenState::onVoicePlayerCompleted()
{
    if (!isShown())
        return;
    m_isVoicePlaying = false;
    m_voicePosition = std::chrono::milliseconds(0);
    m_playingVoiceId.reset();
    _stateChanged();
}

// --- the conversation ------------------------------------------------------------------------

void ChatScreenState::_normalizeReactionUsers(QVariantMap &record)
{
    chat::normalizeReactions(record);
}

bool ChatScreenState::_isMessagePinned(const QVariantMap &record)
{
    return isTrue(record.value(MessageKey::isPinned));
}

void ChatScreenState::_loadMessages()
{
    const QString user = me();
    if (user.isEmpty())
        return;
    QList<QVariantMap> stored;
    QList<QVariantMap> pinnedEntries;
    guarded("load", [&] {
        stored = m_env.store.getMessages(user, m_username);
        pinnedEntries = m_env.store.getPinnedMessages(user, m_username);
    });
    QSet<QString> pinnedIds;
    for (const QVariantMap &entry : std::as_const(pinnedEntries))
        pinnedIds.insert(trimmed(entry.value(QStringLiteral("messageId"))));

    m_messages.clear();
    m_messages.reserve(stored.size());
    QSet<QString> seen;
    seen.reserve(stored.size());
    for (QVariantMap &record : stored) {
        const QString id = chat::messageId(record);
        // A history written twice under one id (an older version, two devices) shows it once.
        const qsizetype before = seen.size();
        seen.insert(id);
        if (seen.size() == before)
            continue;
        // Each change below is made only where the record lacks it, so the usual stored record is
        // shared, not copied.
        if (pinnedIds.contains(id) && !isTrue(record.value(MessageKey::isPinned)))
            record.insert(MessageKey::isPinned, true);
        chat::normalizeReactions(record);
        const QVariant storedOwn = record.value(MessageKey::isMe);
        const bool own = isTrue(storedOwn) || asText(record.value(MessageKey::from)) == user;
        if (storedOwn.typeId() != QMetaType::Bool || storedOwn.toBool() != own)
            record.insert(MessageKey::isMe, own);
        if (own && trimmed(record.value(MessageKey::status)).isEmpty())
            record.insert(MessageKey::status, DeliveryStatus::sent);
        m_messages.append(std::move(record));
    }
    m_messages.append(_callHistoryMessages(user));
    _sortMessagesChronologically();
    _forgetListedIds();
    Q_EMIT messagesReset();
    _stateChanged();

    _markIncomingMessagesRead();
}

void ChatScreenState::_saveMessages()
{
    const QString user = me();
    if (user.isEmpty())
        return;
    // The whole conversation holds what waited to be appended.
    m_unstored.clear();
    m_storeTurn->cancel();
    QList<QVariantMap> list;
    list.reserve(m_messages.size());
    for (const QVariantMap &record : std::as_const(m_messages)) {
        if (!isTrue(record.value(MessageKey::localCallEntry)))
            list.append(record);
    }
    guarded("save", [&] { m_env.store.saveMessages(user, m_username, list); });
}

void ChatScreenState::_sortMessagesChronologically()
{
    chat::sortMessages(m_messages);
}

int ChatScreenState::_insertSorted(QVariantMap record)
{
    // The list is always sorted, so inserting after the last record that is not later gives the
    // order a full sort after appending would give.
    // A received message is usually the newest: one comparison with the last record settles it.
    const bool newest = m_messages.isEmpty() || !chat::messageLess(record, m_messages.constLast());
    const int index = newest ? int(m_messages.size())
                             : int(std::upper_bound(m_messages.begin(), m_messages.end(), record, chat::messageLess)
                                   - m_messages.begin());
    const bool indexed = m_listedCount == m_messages.size();
    const QString id = trimmed(record.value(MessageKey::id));
    m_messages.insert(index, std::move(record));
    if (indexed) {
        if (id.isEmpty())
            ++m_idlessListed;
        else
            ++m_listedIds[id];
        m_listedCount = m_messages.size();
    }
    return index;
}

bool ChatScreenState::_isListed(const QVariantMap &record) const
{
    if (m_listedCount != m_messages.size()) {
        m_listedIds.clear();
        m_idlessListed = 0;
        for (const QVariantMap &listed : std::as_const(m_messages)) {
            const QString id = trimmed(listed.value(MessageKey::id));
            if (id.isEmpty())
                ++m_idlessListed;
            else
                ++m_listedIds[id];
        }
        m_listedCount = m_messages.size();
    }
    const QString id = trimmed(record.value(MessageKey::id));
    if (!id.isEmpty()) {
        if (m_listedIds.contains(id))
            return true;
        // Only a listed record without an id can still be the same message, by its fields.
        if (m_idlessListed == 0)
            return false;
    }
    return std::any_of(m_messages.cbegin(), m_messages.cend(),
                       [&](const QVariantMap &existing) { return chat::sameMessage(existing, record); });
}

QList<QVariantMap> ChatScreenState::_callHistoryMessages(const QString &user) const
{
    QList<QVariantMap> rows;
    for (const QVariantMap &entry : m_env.callLog.items(user)) {
        if (asText(entry.value(QStringLiteral("peer"))) != m_username)
            continue;
        const bool incoming = isTrue(entry.value(QStringLiteral("incoming")));
        QVariantMap row;
        row.insert(MessageKey::id, QStringLiteral("local-call-") + asText(entry.value(MessageKey::id)));
        row.insert(MessageKey::time, entry.value(MessageKey::time));
        row.insert(MessageKey::isMe, !incoming);
        row.insert(MessageKey::from, incoming ? m_username : user);
        row.insert(MessageKey::messageType, QStringLiteral("call"));
        row.insert(MessageKey::localCallEntry, true);
        row.insert(MessageKey::call, entry);
        rows.append(row);
    }
    return rows;
}

void ChatScreenState::_refreshCallHistory()
{
    if (!isShown())
        return;
    m_messages.removeIf([](const QVariantMap &record) { return isTrue(record.value(MessageKey::localCallEntry)); });
    m_messages.append(_callHistoryMessages(me()));
    _sortMessagesChronologically();
    _forgetListedIds();
    Q_EMIT messagesReset();
    _stateChanged();
}

bool ChatScreenState::_addMessageIfNotExists(QVariantMap record)
{
    chat::normalizeReactions(record);
    if (!isShown() || _isListed(record))
        return false;
    const bool unseen = !isTrue(record.value(MessageKey::isMe)) && m_showScrollToLatest;
    const int index = _insertSorted(std::move(record));
    if (unseen)
        ++m_unseenIncomingCount;
    Q_EMIT messageInserted(index);
    _stateChanged();
    // After every stored record (call entries are not stored), the store appends it instead of
    // writing the whole conversation again.
    const bool last = std::all_of(m_messages.cbegin() + index + 1, m_messages.cend(), [](const QVariantMap &row) {
        return isTrue(row.value(MessageKey::localCallEntry));
    });
    const QString user = me();
    if (!last) {
        _saveMessages();
    } else if (!user.isEmpty()) {
        // What the frames of one turn of the event loop brought is stored in one write at its end.
        m_unstored.append(m_messages.at(index));
        if (isHandlingFrame())
            m_storeTurn->request();
        else
            _storeReceived();
    }
    _clearUnread();
    return true;
}

void ChatScreenState::_storeReceived()
{
    m_storeTurn->cancel();
    const QList<QVariantMap> records = std::exchange(m_unstored, {});
    const QString user = me();
    if (!records.isEmpty() && !user.isEmpty())
        guarded("save", [&] { m_env.store.appendMessages(user, m_username, records); });
}

void ChatScreenState::_updateMessageStatus(const QString &rawId, const QString &status)
{
    const QString id = rawId.trimmed();
    if (id.isEmpty())
        return;
    for (int i = 0; i < m_messages.size(); ++i) {
        QVariantMap &record = m_messages[i];
        if (trimmed(record.value(MessageKey::id)) != id)
            continue;
        if (!isTrue(record.value(MessageKey::isMe)))
            return;
        if (chat::statusRank(status) > chat::statusRank(trimmed(record.value(MessageKey::status))) && isShown()) {
            record.insert(MessageKey::status, status);
            Q_EMIT messageUpdated(i);
            _stateChanged();
            _saveMessages();
        }
        return;
    }
}

void ChatScreenState::_removeMessagesWhere(const std::function<bool(const QVariantMap &)> &predicate, bool *changed)
{
    for (int i = int(m_messages.size()) - 1; i >= 0; --i) {
        if (predicate(m_messages.at(i))) {
            m_messages.removeAt(i);
            _forgetListedIds();
            Q_EMIT messageRemoved(i);
            if (changed)
                *changed = true;
        }
    }
}

void ChatScreenState::_clearUnread()
{
    const QString user = me();
    if (user.isEmpty())
        return;
    guarded("unread", [&] { m_env.store.clearUnreadCount(user, m_username); });
}

void ChatScreenState::_loadContactAvatar()
{
    std::optional<QString> avatar;
    guarded("avatar", [&] { avatar = m_env.store.getAvatar(m_username); });
    if (!isShown())
        return;
    m_contactAvatar = avatar;
    _stateChanged();
}

QCoro::Task<void> ChatScreenState::_loadBackgroundSettings()
{
    QPointer<ChatScreenState> self(this);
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
    if (path && (path->isEmpty() || !QFileInfo(*path).isFile()))
        path.reset();
    m_backgroundPath = path;
    m_backgroundOpacity = std::clamp(opacity, 0.0, 1.0);
    // Only a colour the user chose replaces the theme's; an alpha of zero would hide the text.
    const QColor chosen = QColor::fromRgba(QRgb(quint32(textColor)));
    m_messageTextColor = textColor == 0xFFFFFFFFLL || chosen.alpha() == 0 ? QColor() : chosen;
    _stateChanged();
}

QString ChatScreenState::_chatText(const QString &key, const QList<std::pair<QString, QString>> &params) const
{
    return fillPlaceholders(m_env.language.text(key), params);
}

void ChatScreenState::_failPendingRequests(const QString &reason)
{
    const auto chatGpt = std::exchange(m_chatGptRequests, {});
    for (const auto &pending : chatGpt)
        pending.completion.complete({std::nullopt, reason});
    const auto assistant = std::exchange(m_assistantRequests, {});
    for (const auto &pending : assistant)
        pending.completion.complete({std::nullopt, reason});
}

}  // namespace quelto
