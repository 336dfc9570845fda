// Opening and closing the group page, the group it shows and the readings of its messages.

#include "screens/group_chat/group_chat_screen_state.h"
#include "base/detach.h"

#include "screens/conversation/attachment_rules.h"
#include "screens/conversation/conversation_services.h"

#include "base/clock.h"
#include "base/values.h"
#include "screens/conversation/message_decorations.h"
#include "screens/group_chat/group_chat_rules.h"
#include "platform/known_folders.h"
#include "screens/group_chat/group_chat_media_rules.h"
#include "services/media/media_cache_service.h"
#include "services/connection/message_record.h"
#include "services/connection/socket_service.h"
#include "ui/screen_host.h"

namespace quelto {

namespace {

// How the group page shows its media.
MediaViewPolicy groupMediaPolicy()
{
    // The readers capture nothing and work only on the record they are given, so the policy holds
    // no tie to a particular page.
    return MediaViewPolicy{
        .videoKeyPrefix = QStringLiteral("group_video_"),
        .video = InlineVideoPolicy::groupChat(),
        .pictureView = MediaViewPolicy::PictureView::dialog,
        .picturePageName = {},
        .videoPageName = {},
        .videosNeedId = true,
        .messageId = [](const QVariantMap &message) { return group::messageIdOf(message); },
        .isPicture = [](const QVariantMap &message) { return group::groupMessageType(message) == QLatin1String("image"); },
        .videoTitle = [](const QVariantMap &message) { return conversation::attachmentName(message, conversation::ChatKind::group); },
        .videoSizeLabel = [](const QVariantMap &message) { return conversation::humanSize(message.value(MessageKey::fileSize)); },
    };
}

}  // namespace

// The hooks read m_messages through this at the moment they are called, so search and media see
// the current list even after a history page has replaced it. m_env has to be initialized before
// m_media, whose services are derived from it.
GroupChatScreenState::GroupChatScreenState(QVariantMap group, GroupChatEnvironment environment, ScreenHost &host,
                                           Timings timings, QObject *parent)
    : ConversationState(host, parent), m_group(std::move(group)), m_env(environment), m_timings(timings),
      m_search(GroupSearch::Hooks{
          .messages = [this]() -> const QList<QVariantMap> & { return m_messages; },
          .jumpTo = [this](QString id) -> QCoro::Task<void> {
              // Search names a message by id, not by index, because inserts and removals shift the
              // rows. A message that has left the list in the meantime makes the jump do nothing.
              const int index = indexOfMessage(id);
              if (index >= 0)
                  co_await m_shared.pins.jumpToMessage(m_messages.at(index));
          },
          .changed = [this] { _stateChanged(); },
          .afterNextFrame = [this](std::function<void()> step) { _afterNextFrame(std::move(step)); },
      })
,
      m_media(host, groupMediaPolicy(),
              inlineVideoServices(m_env),
              MediaViewHooks{.messages = [this]() -> const QList<QVariantMap> & { return m_messages; },
                             .isShown = [this] { return isShown(); },
                             .isDisposed = [this] { return m_disposed; },
                             .saveAttachment =
                                 [this](const QVariantMap &message) {
                                     if (isShown())
                                         detach(attachments().saveAttachment(message));
                                 },
                             .notify =
                                 [this](MediaNotice, const QString &) {
                                     m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Фото повреждено")));
                                 },
                             .pictureCached =
                                 [this](const QString &id, const QVariantMap &cached) {
                                     // The row is looked up again by id, since the list may have
                                     // moved while the picture was being fetched.
                                     const int index = indexOfMessage(id);
                                     // Only while the listed record is still the one fetched (no edit replaced it).
                                     if (index >= 0
                                         && MediaCacheService::mediaId(m_messages.at(index)) == MediaCacheService::mediaId(cached)) {
                                         // Only the local path is taken from the fetched record.
                                         // The rest stays as listed, so reactions that arrived
                                         // during the fetch are kept.
                                         QVariantMap updated = m_messages.at(index);
                                         updated.insert(MessageKey::localMediaPath, cached.value(MessageKey::localMediaPath));
                                         m_messages[index] = updated;
                                         Q_EMIT messageUpdated(index);
                                     }
                                 }})
{
    // _handleGroupMessage inserts the message itself and only requests this step, which trims the
    // window, refreshes the search, prefetches pictures and scrolls down.
    m_receivedTurn = new OncePerTurn([this] { _afterReceivedMessages(); }, this);
    m_callDoor = new GroupChatCallDoor(m_env, m_host, m_timings.countdownTick,
                                   GroupChatCallDoor::Hooks{
                                       .groupId = [this] { return groupId(); },
                                       .groupName = [this] { return groupName(); },
                                       .isRecording = [this] { return m_voice.isRecording(); },
                                       .isShown = [this] { return isShown(); },
                                       .changed = [this] { _stateChanged(); },
                                   },
                                   this);
    m_typing = new TypingAnnouncer(m_timings.typingStop,
                                   [this](bool typing) { m_env.socket.sendGroupTyping(groupId(), typing); }, this);
    m_typingSweep.setSingleShot(true);
    connect(&m_typingSweep, &QTimer::timeout, this, &GroupChatScreenState::_sweepTyping);
    // Rows can leave the list through these three signals: a deletion, the trim to the newest
    // window and a replaced list. Inserts and updates keep their rows, so they need no pruning. A
    // new way of removing rows must emit one of these, or its inline videos are not pruned.
    connect(this, &GroupChatScreenState::messageRemoved, &m_media, &MediaViewController::pruneInlineVideos);
    connect(this, &GroupChatScreenState::messagesRemoved, &m_media, &MediaViewController::pruneInlineVideos);
    connect(this, &GroupChatScreenState::messagesReset, &m_media, &MediaViewController::pruneInlineVideos);
    connect(&m_media, &MediaViewController::repaintRequested, this, &GroupChatScreenState::mediaRepaintRequested);
    connect(&m_media, &MediaViewController::resized, this, &GroupChatScreenState::mediaResized);
}

// Covers a page destroyed without having been closed. One that was never opened has registered
// nothing and is skipped.
GroupChatScreenState::~GroupChatScreenState()
{
    if (m_opened && !m_disposed)
        dispose();
}

QString GroupChatScreenState::me() const { return m_env.socket.currentUserName(); }

QString GroupChatScreenState::groupId() const { return groupIdOf(m_group); }
QString GroupChatScreenState::groupName() const { return group::groupNameOf(m_group); }
QStringList GroupChatScreenState::members() const { return group::groupMembersOf(m_group); }

// Only the creator may add members. The emptiness check keeps a group without a creator from
// matching a user name that is empty as well.
bool GroupChatScreenState::canAddMembers() const
{
    const QString creator = group::groupCreatorOf(m_group);
    return !creator.isEmpty() && creator == me();
}

// Scans from the oldest row and returns the first match, or -1 for an unknown or empty id, so
// records without an id are never found by an empty one. The index holds only until the list next
// changes; look it up again after any co_await.
int GroupChatScreenState::indexOfMessage(const QString &id) const
{
    if (id.isEmpty())
        return -1;
    for (int i = 0; i < m_messages.size(); ++i)
        if (group::messageIdOf(m_messages.at(i)) == id)
            return i;
    return -1;
}

// An unchanged value notifies nobody. The flag is also cleared directly by the frame handlers: on
// the user's own echo, a history page, a group error or a disconnect.
void GroupChatScreenState::setSending(bool sending)
{
    if (m_sending == sending)
        return;
    m_sending = sending;
    _stateChanged();
}

// An empty optional cancels the reply. _handleDeleted clears it as well when the quoted message is
// deleted.
void GroupChatScreenState::setReplyToMessage(std::optional<QVariantMap> message)
{
    m_replyToMessage = std::move(message);
    _stateChanged();
}

QDateTime GroupChatScreenState::messageDateTime(const QVariantMap &message) const
{
    // Falls back to the system time zone while the time reader has no zone of its own.
    return group::messageDateTime(message, m_timeReader.zone().value_or(QTimeZone::systemTimeZone()));
}

QString GroupChatScreenState::formatDate(const QDateTime &time) const
{
    // Today's date comes from the environment's clock, so an injected clock also decides how dates
    // are labelled.
    return group::formatDate(time, m_env.clock.nowLocal().date());
}

QString GroupChatScreenState::formatTime(const QVariant &value) const { return formatMessageTime(value); }

bool GroupChatScreenState::needsDateSeparator(int index) const { return group::needsDateSeparator(m_messages, index); }

// Runs once; m_opened stays set after dispose(), so a closed state cannot be opened again. The
// frame handler is added before the first history request goes out, otherwise the answer could
// arrive with nobody listening.
void GroupChatScreenState::open()
{
    if (m_opened)
        return;
    m_opened = true;
    const QString id = groupId();
    m_env.socket.setActiveGroupId(id);
    m_callDoor->start();
    m_shared.policy.loadPinnedIds();
    m_env.socket.addMessageHandler(this, &GroupChatScreenState::handleMessage);
    // After the first frame, as the list is being laid out.
    _afterNextFrame([this] {
        // Read again instead of captured, because a group_updated frame or adoptGroup() may have
        // replaced the group since. The query has no "before", so it asks for the newest page
        // rather than an older one.
        const QString id = groupId();
        if (!id.isEmpty())
            m_env.socket.getGroupMessages(id, GroupMessagesQuery{.limit = kPageSize});
    });
}

// Undoes open() and does nothing if the page was never opened or is already closed. The group id
// is read once up front, for both the typing notice and the active group check.
void GroupChatScreenState::dispose()
{
    if (!m_opened || m_disposed)
        return;
    // Set before the teardown, so that the media controller's isDisposed hook already answers true
    // while the steps below run.
    m_disposed = true;
    const QString id = groupId();
    if (m_typing->release() && !id.isEmpty())
        m_env.socket.sendGroupTyping(id, false);
    // In the wide window the next group's page starts before this one ends: leave its value.
    if (m_env.socket.activeGroupId() == id)
        m_env.socket.setActiveGroupId(std::nullopt);
    m_callDoor->stop();
    m_typingSweep.stop();
    m_typingUntil.clear();
    m_env.socket.removeMessageHandler(this, &GroupChatScreenState::handleMessage);
    m_shared.pins.stop();
    m_voice.release();
    // Players stop and temporary copies go with the page.
    m_media.releaseInlineVideos();
}

// Replaces the whole map. Id, name, members and creator are read from m_group on each call, so
// they change together with it.
void GroupChatScreenState::adoptGroup(const QVariantMap &group)
{
    if (!isShown())
        return;
    m_group = group;
    _stateChanged();
}

void GroupChatScreenState::_afterNextFrame(std::function<void()> step)
{
    // A zero timer runs the step on a later pass of the event loop, after the current handler has
    // returned. With this as context object the step is dropped if the state is destroyed first,
    // and the isShown() check covers a page that is closed but still alive.
    QTimer::singleShot(0, this, [this, step = std::move(step)] {
        if (isShown())
            step();
    });
}

void GroupChatScreenState::_afterDelay(std::chrono::milliseconds delay, std::function<void()> step)
{
    QTimer::singleShot(delay, this, [this, step = std::move(step)] {
        if (isShown())
            step();
    });
}

// Compares with the current id on each call, so the filter on incoming frames follows a replaced
// group.
bool GroupChatScreenState::_matches(const QVariant &value) const { return trimmed(value) == groupId(); }

}  // namespace quelto
