// Opening and closing the private chat, the stored conversation (loading, normalising, the
// call-log rows, saving), inserting messages and raising their delivery status.

#include "screens/chat/chat_screen_state.h"

#include "screens/conversation/attachment_rules.h"
#include "screens/conversation/conversation_services.h"

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/errors.h"
#include "base/values.h"
#include "platform/known_folders.h"
#include "screens/conversation/message_decorations.h"
#include "services/language/app_language.h"
#include "services/connection/message_record.h"
#include "services/connection/socket_service.h"
#include "services/media/media_cache_service.h"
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

// How the private chat shows its media.
MediaViewPolicy privateMediaPolicy()
{
    return MediaViewPolicy{
        .videoKeyPrefix = QStringLiteral("private_video_"),
        .video = InlineVideoPolicy::privateChat(),
        .pictureView = MediaViewPolicy::PictureView::page,
        .picturePageName = QStringLiteral("private_image"),
        .videoPageName = QStringLiteral("private_video"),
        .videosNeedId = false,
        .messageId = [](const QVariantMap &record) { return ChatScreenState::_getMessageId(record); },
        .isPicture = [](const QVariantMap &record) { return privateMessageType(record) == QLatin1String("image"); },
        .videoTitle = [](const QVariantMap &record) { return conversation::attachmentName(record, conversation::ChatKind::privateChat); },
        .videoSizeLabel = {},
    };
}

}  // namespace

ChatScreenState::ChatScreenState(QString username, ChatEnvironment environment, ScreenHost &host, Timings timings,
                                 QObject *parent)
    : ConversationState(host, parent),
      m_username(std::move(username)),
      m_env(environment),
      m_timings(timings),
      m_assistant(*this, m_env, host, m_timings.chatGptTimeout, m_timings.assistantTimeout),
      m_security(*this, m_env, host),
      m_media(host, privateMediaPolicy(),
              inlineVideoServices(m_env),
              MediaViewHooks{.messages = [this]() -> const QList<QVariantMap> & { return m_messages; },
                             .isShown = [this] { return isShown(); },
                             .isDisposed = [this] { return m_disposed; },
                             .saveAttachment = [this](const QVariantMap &record) { (void)attachments().saveAttachment(record); },
                             .notify =
                                 [this](MediaNotice notice, const QString &error) {
                                     if (notice == MediaNotice::pictureFetchFailed)
                                         _privateMediaSnack(
                                             _chatText(QStringLiteral("fileSaveError"), {{QStringLiteral("error"), error}}));
                                     else
                                         _privateMediaSnack(_chatText(QStringLiteral("photoDamaged")));
                                 },
                             .pictureCached = {}})
{
    connect(&m_assistant, &ChatAssistantController::changed, this, &ChatScreenState::changed);
    connect(&m_assistant, &ChatAssistantController::messageToolRequested, this, &ChatScreenState::messageToolRequested);
    connect(&m_security, &ChatSecurityController::changed, this, &ChatScreenState::changed);

    m_typing = new TypingAnnouncer(
        m_timings.typingIdle,
        [this](bool typing) {
            if (!me().isEmpty())
                m_env.socket.sendTyping(m_username, typing);
        },
        this);

    m_contactTypingTimer.setSingleShot(true);
    m_contactTypingTimer.setInterval(m_timings.contactTypingExpiry);
    connect(&m_contactTypingTimer, &QTimer::timeout, this, [this] {
        if (isShown() && m_contactTyping) {
            m_contactTyping = false;
            _stateChanged();
        }
    });

    m_storeTurn = new OncePerTurn([this] { _storeReceived(); }, this);
    m_olderTurn = new OncePerTurn([this] { _loadOlderWhenNearTop(); }, this);
    // A video row's player goes with its message.
    connect(this, &ChatScreenState::messageRemoved, &m_media, &MediaViewController::pruneInlineVideos);
    connect(this, &ChatScreenState::messagesReset, &m_media, &MediaViewController::pruneInlineVideos);
    connect(&m_media, &MediaViewController::repaintRequested, this, &ChatScreenState::mediaRepaintRequested);
    connect(&m_media, &MediaViewController::resized, this, [this](const QString &messageId) {
        const int index = indexOfMessage(messageId);
        if (index >= 0)
            Q_EMIT messageUpdated(index);
    });
}

ChatScreenState::~ChatScreenState()
{
    if (m_opened && !m_disposed)
        dispose();
    m_assistant.failPendingRequests(kChatClosed);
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
    m_security.readChatE2eeActive();

    _loadMessages();
    _loadBackgroundSettings();
    _loadContactAvatar();
    m_security.loadTrustState();

    m_env.socket.addMessageHandler(this, &ChatScreenState::_handleMessage);
    m_env.socket.requestAutoReplySettings(m_username);
    _clearUnread();
    m_env.socket.requestAvatar(m_username);
    m_env.socket.getUserStatus(m_username);

    // After the first frame.
    QTimer::singleShot(0, this, [this] {
        if (isShown())
            (void)m_security.refreshE2eeVerification();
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
    if (m_typing->release())
        m_env.socket.sendTyping(m_username, false);
    m_contactTypingTimer.stop();
    m_shared.pins.stop();
    m_assistant.failPendingRequests(kChatClosed);
    m_env.socket.removeMessageHandler(this, &ChatScreenState::_handleMessage);
    _drafts().insert(m_draftKey, m_composerController.text());
    m_voice.release();
    m_media.releaseInlineVideos();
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

void ChatScreenState::setIsSendingMedia(bool sending)
{
    m_isSendingMedia = sending;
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

void ChatScreenState::_normalizeStored(QVariantMap &record, const QString &user) const
{
    // Each change below is made only where the record lacks it, so the usual stored record is
    // shared, not copied.
    if (m_pinnedEntryIds.contains(chat::messageId(record)) && !isTrue(record.value(MessageKey::isPinned)))
        record.insert(MessageKey::isPinned, true);
    chat::normalizeReactions(record);
    const QVariant storedOwn = record.value(MessageKey::isMe);
    const bool own = isTrue(storedOwn) || asText(record.value(MessageKey::from)) == user;
    if (storedOwn.typeId() != QMetaType::Bool || storedOwn.toBool() != own)
        record.insert(MessageKey::isMe, own);
    if (own && trimmed(record.value(MessageKey::status)).isEmpty())
        record.insert(MessageKey::status, DeliveryStatus::sent);
}

bool ChatScreenState::_isUnreadIncoming(const QVariantMap &record, const QString &user) const
{
    return trimmed(record.value(MessageKey::from)) == m_username && trimmed(record.value(MessageKey::to)) == user
           && !trimmed(record.value(MessageKey::id)).isEmpty() && !isTrue(record.value(MessageKey::readByMe));
}

void ChatScreenState::_loadMessages()
{
    const QString user = me();
    if (user.isEmpty())
        return;
    qsizetype count = 0;
    QList<QVariantMap> pinnedEntries;
    guarded("load", [&] {
        count = m_env.store.messageCount(user, m_username);
        pinnedEntries = m_env.store.getPinnedMessages(user, m_username);
    });
    m_pinnedEntryIds.clear();
    for (const QVariantMap &entry : std::as_const(pinnedEntries))
        m_pinnedEntryIds.insert(trimmed(entry.value(QStringLiteral("messageId"))));

    m_messages.clear();
    m_olderPinned.clear();
    m_olderStored = count;
    QSet<QString> seen;
    // The newest page, and further back while the page read last still holds incoming messages
    // not marked read: those are all marked read below, as the whole conversation's would be.
    bool unread = true;
    while (m_olderStored > 0 && unread) {
        const qsizetype from = std::max<qsizetype>(m_olderStored - kPageSize, 0);
        QVariantList page;
        guarded("load", [&] { page = m_env.store.messageRange(user, m_username, from, m_olderStored - from); });
        m_olderStored = from;
        unread = false;
        // Of a history written twice under one id (an older version, two devices) the older
        // copy is shown once.
        for (auto it = page.rbegin(); it != page.rend(); ++it) {
            if (it->typeId() != QMetaType::QVariantMap)
                continue;
            QVariantMap record = it->toMap();
            const QString id = chat::messageId(record);
            if (seen.contains(id)) {
                m_messages.removeIf([&](const QVariantMap &listed) { return chat::messageId(listed) == id; });
            }
            seen.insert(id);
            _normalizeStored(record, user);
            unread = unread || _isUnreadIncoming(record, user);
            m_messages.append(std::move(record));
        }
    }
    // What the pinned banner shows from further back: those records alone, not what lies between.
    if (m_olderStored > 0) {
        QSet<QString> wanted;
        for (const QString &id : std::as_const(m_pinnedEntryIds))
            if (!seen.contains(id))
                wanted.insert(id);
        QList<std::pair<qsizetype, QVariantMap>> pinned;
        guarded("load", [&] { pinned = m_env.store.findPinnedMessages(user, m_username, wanted); });
        for (auto &[position, record] : pinned) {
            const QString id = chat::messageId(record);
            if (position >= m_olderStored || seen.contains(id))
                continue;
            seen.insert(id);
            _normalizeStored(record, user);
            if (_isMessagePinned(record))
                m_olderPinned.append(std::move(record));
        }
        chat::sortMessages(m_olderPinned);
    }
    m_messages.append(_callHistoryMessages(user));
    _sortMessagesChronologically();
    _forgetListedIds();
    Q_EMIT messagesReset();
    _stateChanged();

    _markIncomingMessagesRead();
}

int ChatScreenState::loadOlderMessages(qsizetype count)
{
    const QString user = me();
    if (!isShown() || user.isEmpty() || m_olderStored <= 0 || count <= 0)
        return 0;
    QSet<QString> listed;
    listed.reserve(m_messages.size());
    for (const QVariantMap &record : std::as_const(m_messages))
        listed.insert(chat::messageId(record));
    QList<QVariantMap> added;
    // Records the store lost meanwhile (deleted elsewhere) leave the positions one step behind:
    // what is listed already is passed over, and reading goes on until something new turns up.
    while (m_olderStored > 0 && added.size() < count) {
        const qsizetype from = std::max<qsizetype>(m_olderStored - (count - added.size()), 0);
        QVariantList page;
        guarded("load", [&] { page = m_env.store.messageRange(user, m_username, from, m_olderStored - from); });
        m_olderStored = from;
        for (auto it = page.rbegin(); it != page.rend(); ++it) {
            if (it->typeId() != QMetaType::QVariantMap)
                continue;
            QVariantMap record = it->toMap();
            const QString id = chat::messageId(record);
            if (listed.contains(id)) {
                // The older copy of a history written twice under one id is the one shown.
                const auto shown = std::find_if(added.begin(), added.end(),
                                                [&](const QVariantMap &r) { return chat::messageId(r) == id; });
                if (shown == added.end())
                    continue;
                added.erase(shown);
            }
            listed.insert(id);
            _normalizeStored(record, user);
            added.append(std::move(record));
        }
        if (page.isEmpty())
            break;
    }
    m_olderPinned.removeIf([&](const QVariantMap &record) { return listed.contains(chat::messageId(record)); });
    if (added.isEmpty())
        return 0;
    chat::sortMessages(added);
    const int first = 0;
    const int addedCount = int(added.size());
    if (m_messages.isEmpty() || !chat::messageLess(m_messages.constFirst(), added.constLast())) {
        added.append(std::move(m_messages));
        m_messages = std::move(added);
        _forgetListedIds();
        Q_EMIT messagesInserted(first, addedCount);
    } else {
        m_messages.append(std::move(added));
        _sortMessagesChronologically();
        _forgetListedIds();
        Q_EMIT messagesReset();
    }
    _stateChanged();
    _markIncomingMessagesRead();
    return addedCount;
}

bool ChatScreenState::_loadMessagesUpTo(const QString &id)
{
    if (indexOfMessage(id) >= 0)
        return true;
    const QString user = me();
    if (id.isEmpty() || user.isEmpty() || m_olderStored <= 0)
        return false;
    qsizetype position = -1;
    guarded("load", [&] { position = m_env.store.findMessage(user, m_username, id, m_olderStored); });
    if (position < 0)
        return false;
    loadOlderMessages(m_olderStored - position);
    return indexOfMessage(id) >= 0;
}

void ChatScreenState::_loadOlderWhenNearTop()
{
    if (!isShown() || m_olderStored <= 0 || !m_viewport || !m_viewport->hasPosition())
        return;
    // Within a screen of the oldest listed record: the next page comes before it is reached.
    if (m_viewport->maxScrollExtent() - m_viewport->offset() <= m_viewport->viewportExtent())
        loadOlderMessages();
}

void ChatScreenState::_storeMessages(const QList<int> &indices)
{
    const QString user = me();
    if (user.isEmpty())
        return;
    // What waits to be appended goes first, so that a change finds it stored.
    _storeReceived();
    QList<QVariantMap> records;
    records.reserve(indices.size());
    for (const int index : indices) {
        if (index < 0 || index >= m_messages.size())
            continue;
        const QVariantMap &record = m_messages.at(index);
        if (!isTrue(record.value(MessageKey::localCallEntry)))
            records.append(record);
    }
    if (!records.isEmpty())
        guarded("save", [&] { m_env.store.replaceMessages(user, m_username, records); });
}

int ChatScreenState::_changeStored(const QString &id,
                                   const std::function<ChatStore::RecordChange(QVariantMap &)> &change)
{
    const QString user = me();
    if (user.isEmpty() || id.isEmpty())
        return 0;
    _storeReceived();
    int changed = 0;
    guarded("save", [&] { changed = m_env.store.changeMessages(user, m_username, id, change); });
    return changed;
}

void ChatScreenState::_removeStoredPeerMessages()
{
    const QString user = me();
    m_olderPinned.removeIf([](const QVariantMap &record) { return !isTrue(record.value(MessageKey::isMe)); });
    if (user.isEmpty())
        return;
    _storeReceived();
    // The whole stored conversation, also what the list has not loaded: a rare step, read a part
    // at a time.
    guarded("save", [&] {
        m_env.store.removeMessagesWhere(user, m_username, [&](const QVariantMap &record) {
            return !isTrue(record.value(MessageKey::isMe)) && asText(record.value(MessageKey::from)) != user;
        });
    });
}

void ChatScreenState::_changeOlderPinned(const QString &id, const std::function<bool(QVariantMap &)> &change)
{
    bool touched = false;
    for (auto it = m_olderPinned.begin(); it != m_olderPinned.end();) {
        if (chat::messageId(*it) == id) {
            touched = true;
            if (!change(*it) || !_isMessagePinned(*it)) {
                it = m_olderPinned.erase(it);
                continue;
            }
        }
        ++it;
    }
    if (touched)
        _stateChanged();
}

void ChatScreenState::_changeUnlisted(const QString &id, const std::function<void(QVariantMap &)> &change)
{
    _changeOlderPinned(id, [&](QVariantMap &record) {
        change(record);
        return true;
    });
    _changeStored(id, [&](QVariantMap &record) {
        if (chat::messageId(record) != id)
            return ChatStore::RecordChange::keep;
        change(record);
        return ChatStore::RecordChange::changed;
    });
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
        // Stored before the record it is listed before, where the whole sorted list would have it.
        QString beforeId;
        for (int i = index + 1; i < m_messages.size() && beforeId.isEmpty(); ++i)
            if (!isTrue(m_messages.at(i).value(MessageKey::localCallEntry)))
                beforeId = chat::messageId(m_messages.at(i));
        if (!user.isEmpty()) {
            _storeReceived();
            guarded("save", [&] { m_env.store.insertMessage(user, m_username, m_messages.at(index), beforeId); });
        }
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
            _storeMessages({i});
        }
        return;
    }
    // Not listed: an older own message, changed where it is stored.
    if (!isShown())
        return;
    const QString user = me();
    _changeStored(id, [&](QVariantMap &record) {
        const bool own = isTrue(record.value(MessageKey::isMe)) || asText(record.value(MessageKey::from)) == user;
        if (trimmed(record.value(MessageKey::id)) != id || !own
            || chat::statusRank(status) <= chat::statusRank(trimmed(record.value(MessageKey::status))))
            return ChatStore::RecordChange::keep;
        record.insert(MessageKey::status, status);
        return ChatStore::RecordChange::changed;
    });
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

}  // namespace quelto
