// Opening and closing the group page, the group it shows and the readings of its messages.

#include "screens/group_chat/group_chat_screen_state.h"

#include "screens/group_chat/group_inline_video.h"

#include "base/clock.h"
#include "base/values.h"
#include "screens/conversation/message_decorations.h"
#include "screens/group_chat/group_chat_rules.h"
#include "screens/group_chat/group_inline_video.h"
#include "services/connection/message_record.h"
#include "services/connection/socket_service.h"
#include "ui/screen_host.h"

namespace quelto {

GroupChatScreenState::GroupChatScreenState(QVariantMap group, GroupChatEnvironment environment, ScreenHost &host,
                                           Timings timings, QObject *parent)
    : ConversationState(host, parent), m_group(std::move(group)), m_env(environment), m_timings(timings)
{
    m_receivedTurn = new OncePerTurn([this] { _afterReceivedMessages(); }, this);
    m_countdownTimer.setInterval(m_timings.countdownTick);
    connect(&m_countdownTimer, &QTimer::timeout, this, [this] {
        if (!isShown()) {
            m_countdownTimer.stop();
            return;
        }
        Q_EMIT countdownTicked();
        if (!_isGroupMaintenance()) {
            // The opening has come: the conversation replaces the countdown.
            m_countdownTimer.stop();
            _stateChanged();
        }
    });
    m_typingStopTimer.setSingleShot(true);
    connect(&m_typingStopTimer, &QTimer::timeout, this, [this] { _stopGroupTyping(); });
    m_typingSweep.setSingleShot(true);
    connect(&m_typingSweep, &QTimer::timeout, this, &GroupChatScreenState::_sweepTyping);
    connect(this, &GroupChatScreenState::messageRemoved, this, &GroupChatScreenState::_pruneInlineVideos);
    connect(this, &GroupChatScreenState::messagesReset, this, &GroupChatScreenState::_pruneInlineVideos);
}

GroupChatScreenState::~GroupChatScreenState()
{
    if (m_opened && !m_disposed)
        dispose();
}

QString GroupChatScreenState::me() const { return m_env.socket.currentUserName(); }

QString GroupChatScreenState::_groupId() const { return groupIdOf(m_group); }
QString GroupChatScreenState::_groupName() const { return group::groupNameOf(m_group); }
QStringList GroupChatScreenState::_members() const { return group::groupMembersOf(m_group); }

bool GroupChatScreenState::canAddMembers() const
{
    const QString creator = group::groupCreatorOf(m_group);
    return !creator.isEmpty() && creator == me();
}

int GroupChatScreenState::indexOfMessage(const QString &id) const
{
    if (id.isEmpty())
        return -1;
    for (int i = 0; i < m_messages.size(); ++i)
        if (group::messageIdOf(m_messages.at(i)) == id)
            return i;
    return -1;
}

void GroupChatScreenState::setSending(bool sending)
{
    if (m_sending == sending)
        return;
    m_sending = sending;
    _stateChanged();
}

void GroupChatScreenState::setReplyToMessage(std::optional<QVariantMap> message)
{
    m_replyToMessage = std::move(message);
    _stateChanged();
}

QDateTime GroupChatScreenState::_messageDateTime(const QVariantMap &message) const
{
    return group::messageDateTime(message, QTimeZone::systemTimeZone());
}

QString GroupChatScreenState::_formatDate(const QDateTime &time) const
{
    return group::formatDate(time, m_env.clock.nowLocal().date());
}

QString GroupChatScreenState::_formatTime(const QVariant &value) const { return formatMessageTime(value); }

bool GroupChatScreenState::_needsDateSeparator(int index) const { return group::needsDateSeparator(m_messages, index); }

void GroupChatScreenState::open()
{
    if (m_opened)
        return;
    m_opened = true;
    const QString id = _groupId();
    m_env.socket.setActiveGroupId(id);
    m_callsConnection = connect(&m_env.calls, &GroupChatCalls::changed, this, [this] {
        if (isShown())
            _stateChanged();
    });
    m_env.calls.requestState(id);
    m_shared.policy.loadPinnedIds();
    m_env.socket.addMessageHandler(this, &GroupChatScreenState::_handleMessage);
    if (_isGroupMaintenance())
        m_countdownTimer.start();
    m_audioPlayer = m_env.makeAudioPlayer();
    connect(m_audioPlayer.get(), &AudioPlayer::finished, this, [this] {
        if (isShown() && m_playingVoiceMessageId) {
            m_playingVoiceMessageId.reset();
            _stateChanged();
        }
    });
    // After the first frame, as the list is being laid out.
    _afterNextFrame([this] {
        const QString groupId = _groupId();
        if (!groupId.isEmpty())
            m_env.socket.getGroupMessages(groupId, GroupMessagesQuery{.limit = kPageSize});
    });
}

void GroupChatScreenState::dispose()
{
    if (!m_opened || m_disposed)
        return;
    m_disposed = true;
    const QString id = _groupId();
    if (m_isTyping && !id.isEmpty())
        m_env.socket.sendGroupTyping(id, false);
    // In the wide window the next group's page starts before this one ends: leave its value.
    if (m_env.socket.activeGroupId() == id)
        m_env.socket.setActiveGroupId(std::nullopt);
    m_typingStopTimer.stop();
    m_countdownTimer.stop();
    m_typingSweep.stop();
    m_typingUntil.clear();
    m_env.socket.removeMessageHandler(this, &GroupChatScreenState::_handleMessage);
    disconnect(m_callsConnection);
    m_shared.pins.stop();
    if (m_audioPlayer) {
        disconnect(m_audioPlayer.get(), nullptr, this, nullptr);
        m_audioPlayer->stop();
        m_audioPlayer.reset();
    }
    m_audioRecorder.reset();
    // Players stop and temporary copies go with the page (later: a row may be reporting from one).
    for (GroupInlineVideo *video : std::as_const(m_inlineVideos))
        video->deleteLater();
    m_inlineVideos.clear();
}

void GroupChatScreenState::adoptGroup(const QVariantMap &group)
{
    if (!isShown())
        return;
    m_group = group;
    _stateChanged();
}

void GroupChatScreenState::_afterNextFrame(std::function<void()> step)
{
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

bool GroupChatScreenState::_matches(const QVariant &value) const { return trimmed(value) == _groupId(); }

}  // namespace quelto
