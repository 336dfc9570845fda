// Opening and closing the private chat and its own fields: the drafts, the field writers and the
// unread counter.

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
#include "services/storage/conversation_changes.h"
#include "ui/screen_host.h"

#include <algorithm>

namespace quelto {

namespace {

// Wires one private chat together: the constructor connects the assistant, security and media
// controllers, open() starts the loading and the server requests, and dispose() releases what was
// started. The m_opened and m_disposed flags let each of those two run once, and the destructor
// calls dispose() if nobody did. Row lookups use an index from message id to row that is built on
// demand and marked stale by the message signals. Drafts outlive the state in a map shared by all
// chats.
const QString kChatClosed = QStringLiteral("Чат закрыт");

// How the private chat shows its media.
MediaViewPolicy privateMediaPolicy()
{
    // The functions in this policy capture nothing, so it can be copied and kept without regard to
    // any chat's lifetime.
    return MediaViewPolicy{
        .videoKeyPrefix = QStringLiteral("private_video_"),
        .video = InlineVideoPolicy::privateChat(),
        .pictureView = MediaViewPolicy::PictureView::page,
        .picturePageName = QStringLiteral("private_image"),
        .videoPageName = QStringLiteral("private_video"),
        .videosNeedId = false,
        .messageId = [](const QVariantMap &record) { return chat::messageId(record); },
        .isPicture = [](const QVariantMap &record) { return privateMessageType(record) == QLatin1String("image"); },
        .videoTitle = [](const QVariantMap &record) { return conversation::attachmentName(record, conversation::ChatKind::privateChat); },
        .videoSizeLabel = {},
    };
}

}  // namespace

// The controllers are built from m_env and m_timings, so the class must declare those two members
// before them: C++ initialises members in declaration order, whatever the order written here. The
// media hooks only capture this and read the messages when called.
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
                                     // Only a failed fetch carries an error text to show; any
                                     // other notice is reported as a damaged photo.
                                     if (notice == MediaNotice::pictureFetchFailed)
                                         privateMediaSnack(
                                             chatText(QStringLiteral("fileSaveError"), {{QStringLiteral("error"), error}}));
                                     else
                                         privateMediaSnack(chatText(QStringLiteral("photoDamaged")));
                                 },
                             .pictureCached = {}})
{
    // Connected ahead of the other slots below. Qt runs slots in connection order, so the index is
    // already marked stale when those slots look up a row.
    _followRowsForIndex();
    connect(&m_assistant, &ChatAssistantController::changed, this, &ChatScreenState::changed);
    connect(&m_assistant, &ChatAssistantController::messageToolRequested, this, &ChatScreenState::messageToolRequested);
    connect(&m_security, &ChatSecurityController::changed, this, &ChatScreenState::changed);
    // A message of this chat that could not be stored says so on its bubble until it is.
    ConversationChanges &stored = ConversationChanges::instance();
    // These signals cover every user and chat, so both names are compared before a bubble of this
    // chat is marked.
    connect(&stored, &ConversationChanges::historyWriteFailed, this,
            [this](const QString &user, const QString &peer, const QStringList &ids, const QString &) {
                if (user == me() && peer == m_username)
                    m_history.markNotStored(ids);
            });
    // A successful write clears all marks at once, since the signal names no message ids.
    connect(&stored, &ConversationChanges::historyWritten, this, [this](const QString &user, const QString &peer) {
        if (user == me() && peer == m_username)
            m_history.clearStoredMarks();
    });

    // Owned by this object as its Qt parent. The callback reads the user name each time, so
    // nothing is announced while nobody is signed in.
    m_typing = new TypingAnnouncer(
        m_timings.typingIdle,
        [this](bool typing) {
            if (!me().isEmpty())
                m_env.socket.sendTyping(m_username, typing);
        },
        this);

    // A video row's player goes with its message.
    connect(this, &ChatScreenState::messageRemoved, &m_media, &MediaViewController::pruneInlineVideos);
    connect(this, &ChatScreenState::messagesRemoved, &m_media, &MediaViewController::pruneInlineVideos);
    connect(this, &ChatScreenState::messagesReset, &m_media, &MediaViewController::pruneInlineVideos);
    connect(&m_media, &MediaViewController::repaintRequested, this, &ChatScreenState::mediaRepaintRequested);
    connect(&m_media, &MediaViewController::resized, this, [this](const QString &messageId) {
        const int index = indexOfMessage(messageId);
        if (index >= 0)
            Q_EMIT messageLookChanged(index);
    });
}

// dispose() returns early for a chat that was never opened, so the pending assistant requests are
// failed here in any case.
ChatScreenState::~ChatScreenState()
{
    if (m_opened && !m_disposed)
        dispose();
    m_assistant.failPendingRequests(kChatClosed);
}

// One map for the whole process, created on first use and held in memory only. It is returned by
// reference, so callers read and write the same drafts.
QHash<QString, QString> &ChatScreenState::drafts()
{
    static QHash<QString, QString> kept;
    return kept;
}

QString ChatScreenState::me() const
{
    return m_env.socket.currentUserName();
}

// Most changes just mark the index stale, and the next lookup pays for the rebuild. Only an
// appended message and an update that keeps its id leave it valid, which avoids a full rebuild for
// each received message.
void ChatScreenState::_followRowsForIndex()
{
    const auto stale = [this] { m_rowIndexCurrent = false; };
    connect(this, &ChatScreenState::messagesReset, this, stale);
    connect(this, &ChatScreenState::messagesInserted, this, stale);
    connect(this, &ChatScreenState::messageRemoved, this, stale);
    connect(this, &ChatScreenState::messagesRemoved, this, stale);
    // With 10 indexed rows, a message inserted at row 10 makes 11 and extends the index. One
    // inserted at row 3 shifts the later rows, so the index is dropped instead.
    connect(this, &ChatScreenState::messageInserted, this, [this](int index) {
        // A received message is appended: the index grows by it.
        if (!m_rowIndexCurrent || index != m_indexedIds.size() || index + 1 != m_messages.size()) {
            m_rowIndexCurrent = false;
            return;
        }
        m_indexedIds.append(chat::messageId(m_messages.at(index)));
        m_rowOfId.insert(m_indexedIds.constLast(), index);
    });
    connect(this, &ChatScreenState::messageUpdated, this, [this](int index) {
        if (m_rowIndexCurrent && (index < 0 || index >= m_indexedIds.size() || index >= m_messages.size()
                                  || m_indexedIds.at(index) != chat::messageId(m_messages.at(index))))
            m_rowIndexCurrent = false;
    });
}

// Returns the row of a message, or -1 for an empty or unknown id. If two rows share an id, the
// later one wins, because its insert overwrites the earlier entry.
int ChatScreenState::indexOfMessage(const QString &id) const
{
    if (id.isEmpty())
        return -1;
    // The second pass is needed only when the first finds a row whose id no longer matches. The
    // index is then rebuilt from the current messages and the lookup repeated.
    for (int pass = 0; pass < 2; ++pass) {
        // The size check catches rows added or removed before their signal arrived, and it keeps
        // the later at(index) within range.
        if (!m_rowIndexCurrent || m_indexedIds.size() != m_messages.size()) {
            m_indexedIds.clear();
            m_rowOfId.clear();
            m_indexedIds.reserve(m_messages.size());
            m_rowOfId.reserve(m_messages.size());
            for (int i = 0; i < m_messages.size(); ++i) {
                m_indexedIds.append(chat::messageId(m_messages.at(i)));
                m_rowOfId.insert(m_indexedIds.constLast(), i);
            }
            m_rowIndexCurrent = true;
        }
        const int index = m_rowOfId.value(id, -1);
        // A row changed before its change was reported: the index is built again.
        if (index < 0 || chat::messageId(m_messages.at(index)) == id)
            return index;
        m_rowIndexCurrent = false;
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

    // The widgets pass key presses to handleWindowsTypeToPrivateChat and scroll changes to
    // handleMessageScroll; the typing dots animate in the header widget.
    m_languageConnection = connect(&m_env.language, &AppLanguageService::languageChanged, this, [this] {
        if (isShown())
            _stateChanged();
    });
    // The connection is kept so that dispose() can end it: the state may live on after it is
    // closed, and would otherwise go on refreshing.
    m_callLogConnection =
        connect(&m_env.callLog, &ChatCallLog::changed, this, [this] { m_history.refreshCallHistory(); });

    // The key is fixed here and used again in dispose(), so the draft returns to the same entry
    // even if the signed-in name changes in between. User u1 writing to u2 gives "u1::u2".
    m_draftKey = me() + QStringLiteral("::") + m_username;
    m_composerController.setTextWithCaretAtEnd(drafts().value(m_draftKey));

    m_env.socket.setActiveChatUser(m_username);
    m_security.readChatE2eeActive();

    m_history.loadMessages();
    m_peer.loadBackgroundSettings();
    m_peer.loadContactAvatar();
    m_security.loadTrustState();

    // Registered before the requests that follow, so an answer to them cannot arrive before there
    // is a handler.
    m_env.socket.addMessageHandler(this, &ChatScreenState::handleMessage);
    m_env.socket.requestAutoReplySettings(m_username);
    clearUnread();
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
    // Set before the cleanup starts, so a nested call returns at once and the media hooks already
    // see the chat as disposed.
    m_disposed = true;
    m_history.storePending();

    disconnect(m_languageConnection);
    disconnect(m_callLogConnection);

    m_env.socket.clearActiveChatUser(m_username);
    // The peer is told that typing stopped only when release() reports that there is something to
    // take back.
    if (m_typing->release())
        m_env.socket.sendTyping(m_username, false);
    m_peer.stop();
    m_shared.pins.stop();
    m_assistant.failPendingRequests(kChatClosed);
    m_env.socket.removeMessageHandler(this, &ChatScreenState::handleMessage);
    // An empty composer is stored too, which replaces an older draft that has since been sent or
    // deleted.
    drafts().insert(m_draftKey, m_composerController.text());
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

void ChatScreenState::setIsSendingMedia(bool sending)
{
    // Notifies even when the value is unchanged, unlike setShowComposerEmoji().
    m_isSendingMedia = sending;
    _stateChanged();
}

// --- the unread counter ----------------------------------------------------------------------

void ChatScreenState::clearUnread()
{
    const QString user = me();
    if (user.isEmpty())
        return;
    // A store that fails here is logged: clearing a counter never ends the screen's step.
    try {
        m_env.store.clearUnreadCount(user, m_username);
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("💬 Chat unread failed: ") + errorText(error));
    }
}

QString ChatScreenState::chatText(const QString &key, const QList<std::pair<QString, QString>> &params) const
{
    return fillPlaceholders(m_env.language.text(key), params);
}

}  // namespace quelto
