// The conversation list's loading, the server frames it handles (storing incoming private
// messages with their unread counters), typing indicators, dialogs, tapped notifications,
// refreshing and signing out. Rows, sections and navigation are in chat_list_navigation.cpp.
#include "screens/chat_list/chat_list_screen_state.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QPointer>
#include <QTimer>

#include <exception>

#include <qcoro/qcorotimer.h>

#include "base/debug_log.h"
#include "base/values.h"
#include "base/detach.h"
#include "platform/preferences_store.h"
#include "screens/auth/auth_screen_state.h"
#include "screens/auth/sign_in_connection.h"
#include "screens/auth/sign_in_pages.h"
#include "screens/chat_list/chat_list_dialogs.h"
#include "screens/chat_list/chat_list_store.h"
#include "services/connection/message_record.h"
#include "services/connection/message_types.h"
#include "services/notify/notification_service.h"
#include "services/connection/socket_service.h"
#include "services/storage/conversation_changes.h"
#include "services/storage/storage_service.h"
#include "services/trust/velmora_trust_service.h"
#include "ui/screen_host.h"
#include "widgets/elided_text.h"

namespace quelto {
namespace {

const QString kStatusDelivered = QStringLiteral("delivered");
const QString kStatusSent = QStringLiteral("sent");
// The longest sender name a dialog lays out; the rest is cut with an ellipsis.

bool isPresent(const QVariant &value)
{
    return value.isValid() && !value.isNull();
}

bool isText(const QVariant &value)
{
    return value.metaType().id() == QMetaType::QString;
}

// The record of a private message built from a received frame's data (the keys that travel between
// users, never the ones only this device sets).
QVariantMap recordFromFrame(const QVariantMap &data, bool withEncryption)
{
    QVariantMap record;
    const QString type = isPresent(data.value(MessageKey::messageType)) ? trimmed(data.value(MessageKey::messageType))
                                                                        : QString();
    record.insert(MessageKey::messageType, type.isEmpty() ? QStringLiteral("text") : type);
    for (const QString &key : {MessageKey::voiceData, MessageKey::mediaData})
        if (isText(data.value(key)))
            record.insert(key, data.value(key));
    for (const QString &key : {MessageKey::voiceDurationMs, MessageKey::fileSize})
        if (isPresent(data.value(key)))
            record.insert(key, data.value(key));
    for (const QString &key : {MessageKey::voiceMimeType, MessageKey::fileName, MessageKey::mimeType,
                               MessageKey::forwardedFrom, MessageKey::forwardComment, MessageKey::editedAt})
        if (isPresent(data.value(key)))
            record.insert(key, asText(data.value(key)));
    if (isPresent(data.value(MessageKey::mediaId)) && !trimmed(data.value(MessageKey::mediaId)).isEmpty())
        record.insert(MessageKey::mediaId, asText(data.value(MessageKey::mediaId)));
    if (data.value(MessageKey::replyTo).metaType().id() == QMetaType::QVariantMap)
        record.insert(MessageKey::replyTo, data.value(MessageKey::replyTo).toMap());
    if (isTrue(data.value(MessageKey::isEdited)))
        record.insert(MessageKey::isEdited, true);
    if (withEncryption) {
        if (data.value(MessageKey::e2eeMedia).metaType().id() == QMetaType::QVariantMap)
            record.insert(MessageKey::e2eeMedia, data.value(MessageKey::e2eeMedia).toMap());
        for (const QString &key : {MessageKey::e2ee, MessageKey::e2eeError, MessageKey::notEncrypted})
            if (isTrue(data.value(key)))
                record.insert(key, true);
        if (isTrue(data.value(MessageKey::e2eeError))) {
            for (const QString &key : {MessageKey::e2eeFailedCount, MessageKey::e2eeErrorReason})
                if (isPresent(data.value(key)))
                    record.insert(key, data.value(key));
        }
    }
    return record;
}

bool sameId(const QVariantMap &stored, const QString &id)
{
    const QString storedId = trimmed(stored.value(MessageKey::id));
    return !storedId.isEmpty() && !id.trimmed().isEmpty() && storedId == id.trimmed();
}

}  // namespace

ChatListScreenState::ChatListScreenState(ChatListEnvironment environment, ScreenHost &host, Timings timings,
                                         QObject *parent)
    : QObject(parent), m_environment(environment.withStandardPages()), m_host(host), m_timings(timings)
{
    connect(&_searchController, &TextFieldController::textChanged, this, [this] {
        // A search that starts asks who is registered, so that it finds people beyond the rows.
        const bool searching = !_searchController.text().trimmed().isEmpty();
        if (searching && !m_searching && _shown())
            m_environment.socket.getRegisteredUsers();
        m_searching = searching;
        _rebuild();
    });
    m_loadTurn = new OncePerTurn([this] { loadChats(); }, this);
    m_avatarTimer = new QTimer(this);
    m_avatarTimer->setInterval(m_timings.avatarRequestInterval);
    connect(m_avatarTimer, &QTimer::timeout, this, &ChatListScreenState::_avatarTick);
    m_contactRequests = new chat_list_dialogs::ContactRequestQueue(
        [this](const QString &from, bool accepted) {
            if (_shown())
                m_environment.socket.respondCommunicationRequest(from, accepted);
        },
        this);
    // The sheet closes itself once the last request is answered; a request arriving before its
    // close has come back opens the next one.
    connect(m_contactRequests, &chat_list_dialogs::ContactRequestQueue::changed, this, [this] {
        if (m_contactRequests->isEmpty())
            m_contactSheet.open = false;
    });
    // Encryption invitations the same way: however many arrive, one sheet lists them.
    m_e2eeInvites = new chat_list_dialogs::ContactRequestQueue(
        [this](const QString &from, bool accepted) { detach(_answerE2eeInvite(from, accepted)); }, this);
    connect(m_e2eeInvites, &chat_list_dialogs::ContactRequestQueue::changed, this, [this] {
        if (m_e2eeInvites->isEmpty())
            m_inviteSheet.open = false;
    });
}

ChatListScreenState::~ChatListScreenState()
{
    if (m_started)
        m_environment.socket.removeMessageHandler(this, &ChatListScreenState::handleMessage);
    QObject::disconnect(_notificationTapSubscription);
    for (QTimer *timer : std::as_const(_typingTimers))
        timer->stop();
    qDeleteAll(_typingTimers);
    _typingTimers.clear();
    _typingUsers.clear();
    _avatarImages.clear();
    _avatarSources.clear();
}

QString ChatListScreenState::currentUser() const
{
    return m_environment.socket.currentUserName();
}

bool ChatListScreenState::_shown() const
{
    return m_host.isShown();
}

QString ChatListScreenState::uiText(const QString &key, const TextParams &params) const
{
    return language().text(key, params);
}

void ChatListScreenState::start()
{
    if (m_started)
        return;
    m_started = true;
    SocketService &socket = m_environment.socket;
    socket.addMessageHandler(this, &ChatListScreenState::handleMessage);
    socket.getOfflineMessages();
    socket.getCommunicationRequests();
    socket.getGroups();
    _notificationTapSubscription = connect(&m_environment.notifications, &NotificationService::notificationTapped,
                                           this, &ChatListScreenState::handleNotificationPayload);
    // The open chat stores what it receives itself (text, media, decrypted messages): its row
    // follows at once instead of waiting for the next reload.
    connect(&ConversationChanges::instance(), &ConversationChanges::conversationStored, this,
            [this](const QString &me, const QString &peer) {
                if (me == currentUser() && m_environment.socket.activeChatUser() == peer && _shown())
                    loadChats();
            });
    // The answer goes to the call engine; asked once the list is on screen.
    QTimer::singleShot(0, this, [this] {
        if (_shown())
            m_environment.socket.requestPendingCall();
    });
    _watchStorage();
    loadChats(true);
    loadOnlineUsers();
}

// --- loading ---

void ChatListScreenState::loadChats(bool requestAvatars)
{
    m_loadTurn->cancel();
    const QString me = currentUser();
    if (me.isEmpty()) {
        if (_shown()) {
            _conversationKeys = ChatKeys();
            ++_keysGeneration;
            _isLoading = false;
            _rebuild();
        }
        return;
    }
    if (!_shown())
        return;
    // The groups, the stored partners, then the online users among whom they are not: a list of a
    // hundred thousand names is walked once, looked up in the few stored ones, and its names stay
    // where the online set keeps them (the keys are places in its block).
    const QStringList stored = chat_list_store::chatUsers(me);
    const std::shared_ptr<const NameBlock> online = _online.inOrder();
    ChatKeys::Builder keys(online);
    keys.reserve(_groups.size() + stored.size() + online->size());
    for (const QVariantMap &group : std::as_const(_groups)) {
        const QString id = groupIdOf(group);
        if (!id.isEmpty())
            keys.append(kGroupPrefix + id);
    }
    const qsizetype firstPeer = keys.size();
    QSet<QStringView> storedNames;
    storedNames.reserve(stored.size());
    for (const QString &peer : stored) {
        storedNames.insert(peer);
        if (peer != me)
            keys.append(peer);
    }
    for (qsizetype place = 0; place < online->size(); ++place) {
        const QStringView user = online->at(place);
        if (user != me && !storedNames.contains(user))
            keys.appendName(place);
    }
    const ChatKeys rows = keys.take();
    _conversationKeys = rows;
    ++_keysGeneration;
    _isLoading = false;
    _rebuild();
    if (requestAvatars)
        requestMissingAvatars(rows, firstPeer);
    loadTrustStates(rows, firstPeer);
}

void ChatListScreenState::loadOnlineUsers()
{
    m_environment.socket.getUsers();
}

void ChatListScreenState::requestMissingAvatars(const ChatKeys &keys, qsizetype from)
{
    for (qsizetype i = from; i < keys.size(); ++i) {
        const QString user = keys.at(i);
        const std::optional<QString> stored = chat_list_store::avatar(user);
        if (!stored || stored->isEmpty())
            wantAvatar(user);
    }
}

void ChatListScreenState::wantAvatar(const QString &user)
{
    const QString name = user.trimmed();
    if (name.isEmpty() || _avatarsAsked.contains(name))
        return;
    _avatarsAsked.insert(name);
    _avatarQueue.append(name);
    _askAvatars();
}

void ChatListScreenState::_askAvatars()
{
    // A screenful goes out at once; beyond it, one more each interval.
    while (!_avatarQueue.isEmpty() && _avatarCredit > 0) {
        --_avatarCredit;
        if (_shown())
            m_environment.socket.requestAvatar(_avatarQueue.takeFirst());
        else
            _avatarQueue.clear();
    }
    if (_avatarCredit < kAvatarBurst && !m_avatarTimer->isActive())
        m_avatarTimer->start();
}

void ChatListScreenState::_avatarTick()
{
    if (_avatarCredit < kAvatarBurst)
        ++_avatarCredit;
    _askAvatars();
    if (_avatarCredit >= kAvatarBurst && _avatarQueue.isEmpty())
        m_avatarTimer->stop();
}

QStringList ChatListScreenState::onlineUsers() const
{
    return _online.toList();
}

void ChatListScreenState::_setOnline(const QString &user, bool online)
{
    if (online)
        _online.add(user);
    else
        _online.remove(user);
    // The set no longer is the last list as it came: that list, sent again, changes it again.
    _lastOnlineDigest.reset();
}

void ChatListScreenState::loadTrustStates(const ChatKeys &keys, qsizetype from)
{
    // The flags are on this device, so every answer is there at once; the few flagged contacts
    // are read once, not asked for each of thousands of users.
    const QSet<QString> flagged = m_environment.trust.trustedContacts();
    QSet<QString> trusted;
    if (!flagged.isEmpty())
        for (qsizetype i = from; i < keys.size(); ++i) {
            const QString user = keys.at(i);
            if (flagged.contains(user.trimmed().toLower()))
                trusted.insert(user);
        }
    if (!_shown())
        return;
    if (trusted != _trustedContacts) {
        _trustedContacts = trusted;
        _rebuild();
    }
}

// --- server frames ---

void ChatListScreenState::_applyOnlineList(const FrameEnvelope &frame)
{
    // A server repeating its list many times a second sends the very same text: recognised by its
    // bytes, nothing of it read.
    const QByteArray &text = frame.receivedText();
    const std::optional<TextDigest> digest = text.isEmpty() ? std::nullopt : std::optional(TextDigest::of(text));
    if (_presenceKnown && digest && digest == _lastOnlineDigest)
        return;
    const QString me = currentUser();
    const QJsonArray names = frame.dataObject().value(QStringLiteral("users")).toArray();
    // The new set, in the order the list gives, made once: kept only when it differs.
    OnlineNames online;
    online.reserve(names.size());
    for (const QJsonValue &name : names) {
        const QString user = name.isString() ? name.toString() : asText(name.toVariant());
        if (user != me)
            online.add(user);
    }
    online.squeeze();
    const bool known = _presenceKnown;
    _presenceKnown = true;
    _lastOnlineDigest = digest;
    // The same people as before (a server repeats the list): nothing on screen changes, and the
    // order they came online in stays.
    if (known && online.sameNamesAs(_online))
        return;
    // The rows follow at the end of the turn; avatars are asked for as rows are shown.
    _online = std::move(online);
    m_loadTurn->request();
}

void ChatListScreenState::handleMessage(const FrameEnvelope &frame)
{
    const QString &type = frame.type();
    if (type == QLatin1String("users")) {
        // Read from the frame's JSON as it is: the list may hold a hundred thousand names.
        _applyOnlineList(frame);
        return;
    }
    if (type == QLatin1String("e2ee_status")) {
        _onEncryptionStatus(frame.data());
        return;
    }
    const QVariantMap data = frame.data();
    const QString me = currentUser();
    try {
        if (type == QLatin1String("message")) {
            _storeIncomingMessage(data);
        } else if (type == QLatin1String("message_sent")) {
            _storeSentEcho(data);
        } else if (type == QLatin1String("typing")) {
            const QString from = trimmed(data.value(MessageKey::from));
            const QString to = trimmed(data.value(MessageKey::to));
            if (!me.isEmpty() && !from.isEmpty() && from != me && to == me)
                setUserTyping(from, isTrue(data.value(QStringLiteral("isTyping"))));
        } else if (type == MessageType::disconnected) {
            // The rows stay (they come from the list as last told); their presence does not.
            if (_presenceKnown) {
                _presenceKnown = false;
                loadChats();
            }
        } else if (type == QLatin1String("user_status")) {
            // The server tells of each change of presence this way, not with a new list: each
            // one is a change of the set, and the rows follow once at the end of the turn.
            const QString user = trimmed(data.value(QStringLiteral("username")));
            const bool online = isTrue(data.value(QStringLiteral("online")));
            if (!user.isEmpty() && user != me && online != _online.contains(user)) {
                _setOnline(user, online);
                m_loadTurn->request();
            }
        } else if (type == QLatin1String("registered_users")) {
            const QVariant users = data.value(QStringLiteral("users"));
            if (users.metaType().id() == QMetaType::QVariantList || users.metaType().id() == QMetaType::QStringList) {
                _registeredUsers.clear();
                for (const QString &user : asTextList(users))
                    if (!user.isEmpty() && user != me)
                        _registeredUsers.append(user);
                _rebuild();
            }
        } else if (type == QLatin1String("groups")) {
            _setGroups(asList(data.value(QStringLiteral("groups"))));
            loadChats();
        } else if (type == QLatin1String("group_created") || type == QLatin1String("group_updated")) {
            const QVariant group = data.value(QStringLiteral("group"));
            if (group.metaType().id() == QMetaType::QVariantMap && !groupIdOf(group.toMap()).isEmpty()) {
                _putGroupFirst(group.toMap());
                loadChats();
            }
        } else if (type == QLatin1String("avatar_data") || type == QLatin1String("avatar_updated")) {
            const QString user = asText(data.value(QStringLiteral("username")));
            if (!user.isEmpty()) {
                _avatarImages.remove(user);
                _avatarSources.remove(user);
                // A changed avatar is asked for again when its row is shown.
                if (type == QLatin1String("avatar_updated"))
                    _avatarsAsked.remove(user.trimmed());
            }
            // A new avatar is asked for after "avatar_updated"; its "avatar_data" redraws.
            if (type == QLatin1String("avatar_data") && _shown())
                _rebuild();
        } else if (type == QLatin1String("login_error") && isTrue(data.value(QStringLiteral("automatic")))) {
            // The server refused the automatic re-sign-in after a drop (the account is gone or
            // the password changed): the session ends as a sign-out does, and the sign-in page
            // says why instead of a badge that stays on "connecting".
            QString reason = trimmed(data.value(QStringLiteral("reason")));
            if (reason.isEmpty())
                reason = AuthScreenState::Texts::loginFailed;
            detach(endSession(reason));
        } else if (type == QLatin1String("message_edited")) {
            _applyEdit(data);
        } else if (type == QLatin1String("message_deleted")) {
            _applyDeletion(data);
        } else if (type == QLatin1String("communication_request")) {
            queueCommunicationRequests(
                {{trimmed(data.value(MessageKey::from)), asText(data.value(QStringLiteral("message")))}});
        } else if (type == QLatin1String("communication_requests")) {
            QList<chat_list_dialogs::ContactRequest> requests;
            for (const QVariant &entry : asList(data.value(QStringLiteral("requests")))) {
                if (entry.metaType().id() != QMetaType::QVariantMap)
                    continue;
                const QVariantMap request = entry.toMap();
                requests.append({trimmed(request.value(MessageKey::from)), asText(request.value(QStringLiteral("message")))});
            }
            queueCommunicationRequests(requests);
        } else if (type == QLatin1String("e2ee_invite")) {
            // The inviter's own open chat asks itself; any other open chat would leave the
            // invitation unanswered and the inviter waiting, so the list asks then.
            const QString from = trimmed(data.value(MessageKey::from));
            if (!from.isEmpty() && m_environment.socket.activeChatUser() != from)
                _queueE2eeInvite(from);
        }
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("❌ Ошибка обработки сообщения: ") + QString::fromUtf8(error.what()));
    }
}

void ChatListScreenState::_setGroups(const QVariantList &groups)
{
    _groups.clear();
    for (const QVariant &entry : groups)
        if (entry.metaType().id() == QMetaType::QVariantMap && !groupIdOf(entry.toMap()).isEmpty())
            _groups.append(entry.toMap());
    _indexGroups();
}

void ChatListScreenState::_indexGroups()
{
    _groupIndex.clear();
    _groupIndex.reserve(_groups.size());
    for (qsizetype i = 0; i < _groups.size(); ++i) {
        const QString id = groupIdOf(_groups.at(i));
        if (!_groupIndex.contains(id))
            _groupIndex.insert(id, i);
    }
}

void ChatListScreenState::_putGroupFirst(const QVariantMap &group)
{
    const QString id = groupIdOf(group);
    _groups.removeIf([&](const QVariantMap &entry) { return groupIdOf(entry) == id; });
    _groups.prepend(group);
    _indexGroups();
}

void ChatListScreenState::_storeIncomingMessage(const QVariantMap &data)
{
    const QString me = currentUser();
    const QString from = asText(data.value(MessageKey::from));
    const QString text = asText(data.value(MessageKey::text));
    const QString id = asText(data.value(MessageKey::id));
    const std::optional<QString> to =
        data.contains(MessageKey::to) ? std::optional<QString>(asText(data.value(MessageKey::to))) : std::nullopt;
    const QString time = data.contains(MessageKey::time) ? asText(data.value(MessageKey::time))
                                                         : m_environment.socket.currentMessageTime();
    if (me.isEmpty() || from.isEmpty() || from == me || text.isEmpty())
        return;
    // Addressed to somebody else: not a message of this conversation.
    if (to && to->trimmed() != me)
        return;
    // Messages of a blocked contact are not kept, counted or shown.
    if (m_environment.trust.isBlocked(from))
        return;
    setUserTyping(from, false);
    // The open private chat with this sender stores it and keeps its counter at zero.
    if (m_environment.socket.activeChatUser() == from.trimmed())
        return;

    // A later message of a burst that cannot be decrypted counts in the burst's stored bubble.
    const bool undecryptable = isTrue(data.value(MessageKey::e2eeError));
    const QString burst = trimmed(data.value(MessageKey::e2eeBurstId));
    if (undecryptable && !burst.isEmpty() && burst != id.trimmed()) {
        const qint64 count = asIntegerOr(data.value(MessageKey::e2eeFailedCount), 1);
        bool found = false;
        StorageService::changeMessages(me, from, burst, [&](QVariantMap &stored) {
            if (!sameId(stored, burst) || !isTrue(stored.value(MessageKey::e2eeError)))
                return StorageService::RecordChange::keep;
            found = true;
            if (asIntegerOr(stored.value(MessageKey::e2eeFailedCount), 1) >= count)
                return StorageService::RecordChange::keep;
            stored.insert(MessageKey::e2eeFailedCount, count);
            return StorageService::RecordChange::changed;
        });
        if (found) {
            m_loadTurn->request();
            return;
        }
    }
    // Only the stored records that could be this message are looked at, not the conversation.
    // Undecryptable messages share their text: only their ids tell them apart.
    for (const QVariantMap &stored : StorageService::findMessages(me, from, id, from, text, time)) {
        if (sameId(stored, id)
            || (!undecryptable && asText(stored.value(MessageKey::from)) == from
                && asText(stored.value(MessageKey::text)) == text && asText(stored.value(MessageKey::time)) == time)) {
            loadChats();
            return;
        }
    }
    QVariantMap record = recordFromFrame(data, true);
    record.insert(MessageKey::id, id);
    record.insert(MessageKey::from, from);
    record.insert(MessageKey::to, to.value_or(me));
    record.insert(MessageKey::text, text);
    record.insert(MessageKey::time, time);
    record.insert(MessageKey::status, kStatusDelivered);
    StorageService::appendMessage(me, from, record);
    StorageService::incrementUnreadCount(me, from);
    m_loadTurn->request();
}

void ChatListScreenState::_storeSentEcho(const QVariantMap &data)
{
    const QString me = currentUser();
    const QString to = asText(data.value(MessageKey::to));
    const QString text = asText(data.value(MessageKey::text));
    const QString id = asText(data.value(MessageKey::id));
    const QString time = data.contains(MessageKey::time) ? asText(data.value(MessageKey::time))
                                                         : m_environment.socket.currentMessageTime();
    if (me.isEmpty() || to.isEmpty() || text.isEmpty())
        return;
    // The open private chat with this peer stores its own messages (at the end of the turn, so
    // a look here would not find them yet) and follows their receipts: a copy stored here as
    // well would be a second record under the same id.
    if (m_environment.socket.activeChatUser() == to.trimmed()) {
        m_loadTurn->request();
        return;
    }
    for (const QVariantMap &stored : StorageService::findMessages(me, to, id, me, text, time)) {
        if (sameId(stored, id)
            || (asText(stored.value(MessageKey::from)) == me && asText(stored.value(MessageKey::to)) == to
                && asText(stored.value(MessageKey::text)) == text && asText(stored.value(MessageKey::time)) == time)) {
            loadChats();
            return;
        }
    }
    QVariantMap record = recordFromFrame(data, false);
    record.insert(MessageKey::id, id);
    record.insert(MessageKey::from, me);
    record.insert(MessageKey::to, to);
    record.insert(MessageKey::text, text);
    record.insert(MessageKey::time, time);
    record.insert(MessageKey::status, kStatusSent);
    StorageService::appendMessage(me, to, record);
    loadChats();
}

void ChatListScreenState::_applyEdit(const QVariantMap &data)
{
    const QString me = currentUser();
    const QString messageId = trimmed(data.value(QStringLiteral("messageId")));
    const QString from = trimmed(data.value(MessageKey::from));
    const QString to = trimmed(data.value(MessageKey::to));
    const QString newText = trimmed(data.value(QStringLiteral("newText")));
    const QString editedAt = isPresent(data.value(MessageKey::editedAt)) ? asText(data.value(MessageKey::editedAt))
                                                                         : m_environment.socket.currentMessageTime();
    if (me.isEmpty() || messageId.isEmpty() || newText.isEmpty() || (me != from && me != to))
        return;
    const QString peer = from == me ? to : from;
    if (peer.isEmpty())
        return;
    // Only the stored records that name the message are decoded, and only the author's own
    // messages (and quotes of them) change.
    using Change = StorageService::RecordChange;
    const int changed = StorageService::changeMessages(me, peer, messageId, [&](QVariantMap &message) {
        bool edited = false;
        if (trimmed(message.value(MessageKey::id)) == messageId && trimmed(message.value(MessageKey::from)) == from) {
            message.insert(MessageKey::text, newText);
            message.insert(MessageKey::isEdited, true);
            message.insert(MessageKey::editedAt, editedAt);
            edited = true;
        }
        const QVariant quote = message.value(MessageKey::replyTo);
        if (quote.metaType().id() == QMetaType::QVariantMap) {
            QVariantMap reply = quote.toMap();
            if (trimmed(reply.value(MessageKey::id)) == messageId && trimmed(reply.value(MessageKey::from)) == from) {
                reply.insert(MessageKey::text, newText);
                message.insert(MessageKey::replyTo, reply);
                edited = true;
            }
        }
        return edited ? Change::changed : Change::keep;
    });
    if (changed == 0)
        return;
    loadChats();
}

void ChatListScreenState::_applyDeletion(const QVariantMap &data)
{
    const QString me = currentUser();
    const QString messageId = trimmed(data.value(QStringLiteral("messageId")));
    const QString from = trimmed(data.value(MessageKey::from));
    const QString to = trimmed(data.value(MessageKey::to));
    if (me.isEmpty() || messageId.isEmpty() || (me != from && me != to))
        return;
    const QString peer = from == me ? to : from;
    if (peer.isEmpty())
        return;
    using Change = StorageService::RecordChange;
    const int changed = StorageService::changeMessages(me, peer, messageId, [&](QVariantMap &message) {
        if (trimmed(message.value(MessageKey::id)) == messageId && trimmed(message.value(MessageKey::from)) == from)
            return Change::remove;
        const QVariant quote = message.value(MessageKey::replyTo);
        if (quote.metaType().id() != QMetaType::QVariantMap)
            return Change::keep;
        const QVariantMap reply = quote.toMap();
        if (trimmed(reply.value(MessageKey::id)) != messageId || trimmed(reply.value(MessageKey::from)) != from)
            return Change::keep;
        message.remove(MessageKey::replyTo);
        return Change::changed;
    });
    if (changed == 0)
        return;
    if (StorageService::messageCount(me, peer) == 0)
        StorageService::clearUnreadCount(me, peer);
    loadChats();
}

// --- typing ---

void ChatListScreenState::setUserTyping(const QString &user, bool typing)
{
    if (user.isEmpty())
        return;
    if (!_shown() || !typing) {
        if (QTimer *timer = _typingTimers.take(user)) {
            timer->stop();
            timer->deleteLater();
        }
    }
    if (!_shown())
        return;
    if (!typing) {
        if (_typingUsers.remove(user))
            _rebuild();
        return;
    }
    if (!_typingUsers.contains(user)) {
        _typingUsers.insert(user);
        _rebuild();
    }
    // A user who goes on typing keeps one timer, started again with each frame.
    if (QTimer *running = _typingTimers.value(user)) {
        running->start();
        return;
    }
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(m_timings.typingExpiry);
    connect(timer, &QTimer::timeout, this, [this, user, timer] {
        if (_typingTimers.value(user) == timer) {
            _typingTimers.remove(user);
            timer->deleteLater();
        }
        if (_shown() && _typingUsers.remove(user))
            _rebuild();
    });
    _typingTimers.insert(user, timer);
    timer->start();
}

// --- dialogs ---

void ChatListScreenState::queueCommunicationRequests(const QList<chat_list_dialogs::ContactRequest> &requests)
{
    if (!_shown())
        return;
    m_contactRequests->add(requests);
    _openRequestsSheet(m_contactSheet, *m_contactRequests, [this] { return chat_list_dialogs::contactRequests(*m_contactRequests); });
}

void ChatListScreenState::_queueE2eeInvite(const QString &from)
{
    if (!_shown())
        return;
    m_e2eeInvites->add({{from, QString()}});
    _openRequestsSheet(m_inviteSheet, *m_e2eeInvites, [this] {
        return chat_list_dialogs::requestsSheet(
            *m_e2eeInvites, Dialogs::e2eeInvite, uiText(QStringLiteral("e2eeInviteTitle")),
            {[this](const QString &from) { return uiText(QStringLiteral("e2eeInviteText"), {{QStringLiteral("user"), from}}); },
             QStringLiteral("e2eeInviteText"), uiText(QStringLiteral("e2eeDecline")),
             QStringLiteral("🔒 ") + uiText(QStringLiteral("e2eeAccept"))});
    });
}

void ChatListScreenState::_openRequestsSheet(SheetGate &gate, const chat_list_dialogs::ContactRequestQueue &queue,
                                             const std::function<DialogRequest()> &sheet)
{
    if (!queue.isEmpty() && !gate.open)
        detach(_showRequestsSheet(&gate, sheet()));
}

QCoro::Task<void> ChatListScreenState::_showRequestsSheet(SheetGate *gate, DialogRequest sheet)
{
    // However many requests come, they share this one sheet and its rows answer them; Escape or a
    // tap beside it closes it and leaves them waiting, and the next one opens it again with all.
    gate->open = true;
    const int shown = ++gate->count;
    QPointer<ChatListScreenState> self(this);
    co_await m_host.showDialog(std::move(sheet));
    if (self && shown == gate->count)
        gate->open = false;
}

QCoro::Task<void> ChatListScreenState::_answerE2eeInvite(QString from, bool accepted)
{
    if (!_shown())
        co_return;
    QPointer<ChatListScreenState> self(this);
    const auto answerInvite = m_environment.answerE2eeInvite;
    const bool done = co_await answerInvite(from, accepted);
    if (!self || !_shown())
        co_return;
    if (!done)
        m_host.showSnackBar(SnackBarRequest::plain(uiText(QStringLiteral("e2eeEnableError"))));
}

// --- tapped notifications, refresh, sign-out ---

void ChatListScreenState::handleNotificationPayload(const QString &payload)
{
    if ((m_environment.callInProgress && m_environment.callInProgress()) || !_shown())
        return;
    const QString text = payload.trimmed();
    if (text.isEmpty())
        return;
    const QString groupPrefix = QStringLiteral("group:");
    if (text.startsWith(groupPrefix)) {
        const QString id = text.mid(groupPrefix.size());
        for (const QVariantMap &group : std::as_const(_groups)) {
            if (groupIdOf(group) == id) {
                openGroup(group);
                break;
            }
        }
        return;
    }
    QString user;
    for (const QString &prefix : {QStringLiteral("message:"), QStringLiteral("reaction:")})
        if (text.startsWith(prefix))
            user = text.mid(prefix.size()).trimmed();
    const QString me = currentUser();
    if (user.isEmpty() || me.isEmpty() || user == me)
        return;
    QUELTO_LOG(QStringLiteral("🔔 Открываем чат из уведомления: ") + user);
    detach(m_environment.notifications.cancelAll());
    detach(openChat(user));
}

QCoro::Task<void> ChatListScreenState::refreshChats()
{
    // Avatars still missing are asked for again (those still waiting keep their place).
    _avatarsAsked = QSet<QString>(_avatarQueue.cbegin(), _avatarQueue.cend());
    loadChats(true);
    loadOnlineUsers();
    co_await QCoro::sleepFor(m_timings.refreshHold);
}

QCoro::Task<void> ChatListScreenState::logout()
{
    return endSession(QString());
}

QCoro::Task<void> ChatListScreenState::endSession(QString notice)
{
    if (m_signingOut)
        co_return;
    m_signingOut = true;
    _rebuild();
    QPointer<ChatListScreenState> self(this);
    const SignInEnvironment signIn = m_environment.signIn;
    ScreenHost &host = m_host;
    if (!signIn.preferences.setBool(SignInKeys::loggedIn, false))
        QUELTO_LOG(QStringLiteral("⚠️ Признак входа не снят: настройки не записаны"));
    co_await signIn.connection.disconnect();
    if (!self || !host.isShown())
        co_return;
    host.resetTo(SignInPages::authScreen(signIn, notice));
}

}  // namespace quelto
