// The group page's server frames, the history pages and paging towards older messages.

#include "screens/group_chat/group_chat_screen_state.h"
#include "base/detach.h"

#include <algorithm>

#include "base/debug_log.h"
#include "base/values.h"
#include "screens/group_chat/group_chat_rules.h"
#include "services/connection/message_record.h"
#include "services/connection/socket_service.h"
#include "ui/screen_host.h"

namespace quelto {

namespace {

const QString kGroup = QStringLiteral("group");
const QString kMessage = QStringLiteral("message");
const QString kMessages = QStringLiteral("messages");
const QString kMessageId = QStringLiteral("messageId");

bool isMap(const QVariant &value) { return value.typeId() == QMetaType::QVariantMap; }
// A JSON true, not a number or a text that reads as one.
bool isExactlyTrue(const QVariant &value) { return value.typeId() == QMetaType::Bool && value.toBool(); }

}  // namespace

void GroupChatScreenState::handleMessage(const FrameEnvelope &frame)
{
    if (!isShown())
        return;
    const FrameScope handling(*this);
    const QString &type = frame.type();
    const QVariantMap &data = frame.data();
    if (type == QLatin1String("group_updated")) {
        const QVariant group = data.value(kGroup);
        if (isMap(group) && _matches(group.toMap().value(GroupKey::id))) {
            m_group = group.toMap();
            _stateChanged();
        }
    } else if (type == QLatin1String("group_typing")) {
        if (_matches(data.value(MessageKey::groupId)))
            setGroupUserTyping(trimmed(data.value(MessageKey::from)), isExactlyTrue(data.value(QStringLiteral("isTyping"))));
    } else if (type == QLatin1String("group_messages")) {
        // A page of the group call's chat answers another list: taking it would replace this one.
        if (_matches(data.value(MessageKey::groupId)) && trimmed(data.value(MessageKey::callId)).isEmpty())
            _handleHistoryPage(data);
    } else if (type == QLatin1String("group_message")) {
        if (_matches(data.value(MessageKey::groupId)) && !group::messageIdOf(data).isEmpty())
            _handleGroupMessage(data);
    } else if (type == QLatin1String("group_message_edited")) {
        if (_matches(data.value(MessageKey::groupId)))
            _handleEdited(data);
    } else if (type == QLatin1String("group_message_deleted")) {
        if (_matches(data.value(MessageKey::groupId)))
            _handleDeleted(data);
    } else if (type == QLatin1String("group_reaction_update")) {
        if (_matches(data.value(MessageKey::groupId)))
            _handleReactionUpdate(data);
    } else if (type == QLatin1String("disconnected")) {
        // The echo that would end the send cannot come now: the composer must not stay blocked.
        if (m_sending) {
            m_sending = false;
            _stateChanged();
        }
    } else if (type == QLatin1String("group_error")) {
        const QString named = trimmed(data.value(MessageKey::groupId));
        if (named.isEmpty() || named == groupId())
            _handleGroupError(data);
    }
}

int GroupChatScreenState::_insertByTime(QVariantMap record, bool beforeEqual)
{
    const qint64 time = group::messageMsecs(record, m_timeReader);
    const auto at = beforeEqual ? std::lower_bound(m_times.cbegin(), m_times.cend(), time)
                                : std::upper_bound(m_times.cbegin(), m_times.cend(), time);
    const int index = int(at - m_times.cbegin());
    const bool indexed = m_listedCount == m_messages.size();
    const QString id = group::messageIdOf(record);
    m_times.insert(index, time);
    m_messages.insert(index, std::move(record));
    if (indexed) {
        m_listedIds.insert(id);
        m_listedCount = m_messages.size();
    }
    Q_EMIT messageInserted(index);
    return index;
}

QList<QVariantMap> GroupChatScreenState::_insertPage(QList<QVariantMap> page, const QList<qint64> &times)
{
    // Each record goes where inserting it alone would put it (before those of the same time), but
    // the list hears of the page once: as one run of new rows when they lie together (the usual
    // page of older messages above the others), else as a new list.
    // The ids of the listed messages and of the page's earlier records, in one set: one look-up a
    // record tells whether it is new (the page's records all have an id).
    _isListed(QString());
    QList<QVariantMap> records;
    QList<qint64> recordTimes;
    records.reserve(page.size());
    recordTimes.reserve(page.size());
    m_listedIds.reserve(m_listedIds.size() + page.size());
    for (qsizetype i = 0; i < page.size(); ++i) {
        const qsizetype known = m_listedIds.size();
        m_listedIds.insert(group::messageIdOf(page.at(i)));
        if (m_listedIds.size() == known)
            continue;
        records.append(std::move(page[i]));
        recordTimes.append(times.at(i));
    }
    if (records.isEmpty())
        return {};
    qsizetype first = -1;
    qsizetype last = -1;
    if (m_messages.isEmpty() || recordTimes.last() <= m_times.first()) {
        // The usual page of older messages: all of it above the rows there are. The list keeps
        // room at its front, so the page goes in without moving the thousands below it.
        for (qsizetype i = records.size() - 1; i >= 0; --i) {
            m_messages.prepend(records.at(i));
            m_times.prepend(recordTimes.at(i));
        }
        first = 0;
        last = records.size() - 1;
    } else {
        // One merge of two lists that are both in time order, instead of an insertion per record.
        QList<QVariantMap> messages;
        QList<qint64> merged;
        messages.reserve(m_messages.size() + records.size());
        merged.reserve(m_messages.size() + records.size());
        for (qsizetype a = 0, b = 0; a < m_messages.size() || b < records.size();) {
            if (b < records.size() && (a == m_messages.size() || recordTimes.at(b) <= m_times.at(a))) {
                if (first < 0)
                    first = messages.size();
                last = messages.size();
                messages.append(records.at(b));
                merged.append(recordTimes.at(b));
                ++b;
            } else {
                messages.append(std::move(m_messages[a]));
                merged.append(m_times.at(a));
                ++a;
            }
        }
        m_messages = std::move(messages);
        m_times = std::move(merged);
    }
    m_listedCount = m_messages.size();
    const qsizetype count = records.size();
    if (last - first + 1 == count)
        Q_EMIT messagesInserted(int(first), int(count));
    else
        Q_EMIT messagesReset();
    return records;
}

bool GroupChatScreenState::_isListed(const QString &id) const
{
    if (m_listedCount != m_messages.size()) {
        m_listedIds.clear();
        for (const QVariantMap &message : std::as_const(m_messages))
            m_listedIds.insert(group::messageIdOf(message));
        m_listedCount = m_messages.size();
    }
    return !id.isEmpty() && m_listedIds.contains(id);
}

void GroupChatScreenState::_removeAt(int index)
{
    m_listedCount = -1;
    m_times.removeAt(index);
    m_messages.removeAt(index);
    Q_EMIT messageRemoved(index);
}

void GroupChatScreenState::_handleHistoryPage(const QVariantMap &data)
{
    QList<QVariantMap> page;
    for (const QVariant &entry : asList(data.value(kMessages))) {
        if (!isMap(entry))
            continue;
        QVariantMap record = group::pageRecord(entry.toMap());
        if (!group::messageIdOf(record).isEmpty())
            page.append(std::move(record));
    }
    const QList<qint64> times = group::sortByTime(page, m_timeReader);
    const bool older = !trimmed(data.value(QStringLiteral("before"))).isEmpty();
    const bool more = isExactlyTrue(data.value(QStringLiteral("hasMore")));
    const bool attached = m_viewport && m_viewport->hasPosition();
    const double previousMax = attached ? m_viewport->maxOffset() : 0.0;
    const double previousOffset = attached ? m_viewport->offset() : 0.0;

    QList<QVariantMap> added;
    if (older) {
        added = _insertPage(std::move(page), times);
    } else {
        m_messages = std::move(page);
        m_listedCount = -1;
        m_times = times;
        added = m_messages;
        Q_EMIT messagesReset();
    }
    m_hasMore = more;
    m_loadingOlder = false;
    m_loading = false;
    m_sending = false;
    m_search.recalculate();
    _stateChanged();
    m_media.prefetchPictures(added);

    if (older) {
        // The rows above grew the list: keep what was on screen where it was.
        _afterNextFrame([this, previousMax, previousOffset] {
            if (!m_viewport || !m_viewport->hasPosition())
                return;
            const double max = m_viewport->maxOffset();
            const double growth = max - previousMax;
            if (growth > 0)
                m_viewport->jumpTo(std::clamp(previousOffset + growth, 0.0, max));
        });
    } else {
        scrollToBottom(false);
    }
}

void GroupChatScreenState::_handleGroupMessage(const QVariantMap &data)
{
    const QString id = group::messageIdOf(data);
    if (!_isListed(id))
        _insertByTime(group::pageRecord(data), false);
    const QString mine = me();
    if (!mine.isEmpty() && asText(data.value(MessageKey::from)) == mine)
        m_sending = false;
    _stateChanged();
    m_receivedTurn->request();
}

void GroupChatScreenState::_afterReceivedMessages()
{
    if (!isShown())
        return;
    _keepNewestWindow();
    if (m_search.refresh())
        _stateChanged();
    m_media.prefetchPictures(m_messages);
    scrollToBottom(true);
}

void GroupChatScreenState::_keepNewestWindow()
{
    const qsizetype cut = m_messages.size() - kNewestWindow;
    if (cut <= 0)
        return;
    m_messages.remove(0, cut);
    m_times.remove(0, cut);
    m_listedCount = -1;
    // The ones let go are older than every listed one: the server pages them back.
    m_hasMore = true;
    Q_EMIT messagesRemoved(0, int(cut));
    _stateChanged();
}

void GroupChatScreenState::_handleEdited(const QVariantMap &data)
{
    const QVariant message = data.value(kMessage);
    if (!isMap(message))
        return;
    const QVariantMap record = group::pageRecord(message.toMap());
    const int index = indexOfMessage(group::messageIdOf(record));
    if (index < 0)
        return;
    // Only the author edits: an edit naming someone else as sender is not this message's.
    if (trimmed(record.value(MessageKey::from)) != trimmed(m_messages.at(index).value(MessageKey::from)))
        return;
    m_messages[index] = record;
    m_times[index] = group::messageMsecs(record, m_timeReader);
    Q_EMIT messageUpdated(index);
    m_search.recalculate();
    _stateChanged();
}

void GroupChatScreenState::_handleDeleted(const QVariantMap &data)
{
    const QString id = trimmed(data.value(kMessageId));
    if (id.isEmpty())
        return;
    for (int i = int(m_messages.size()) - 1; i >= 0; --i)
        if (group::messageIdOf(m_messages.at(i)) == id)
            _removeAt(i);
    m_shared.policy.forgetPin(id);
    if (m_replyToMessage && group::messageIdOf(*m_replyToMessage) == id)
        m_replyToMessage.reset();
    m_search.recalculate();
    _stateChanged();
    m_shared.policy.savePinnedIds();
}

void GroupChatScreenState::_handleReactionUpdate(const QVariantMap &data)
{
    const int index = indexOfMessage(trimmed(data.value(kMessageId)));
    if (index < 0)
        return;
    const QVariant reactions = data.value(MessageKey::reactions);
    m_messages[index].insert(MessageKey::reactions, isMap(reactions) ? reactions.toMap() : QVariantMap());
    Q_EMIT messageUpdated(index);
    _stateChanged();
}

void GroupChatScreenState::_handleGroupError(const QVariantMap &data)
{
    m_sending = false;
    m_loading = false;
    m_loadingOlder = false;
    _stateChanged();
    const QString reason = trimmed(data.value(QStringLiteral("reason")));
    m_host.showSnackBar(SnackBarRequest::plain(reason.isEmpty() ? QStringLiteral("Ошибка группового чата") : reason));
}

void GroupChatScreenState::handleHistoryScroll()
{
    if (!m_viewport || !m_viewport->hasPosition() || m_loadingOlder || !m_hasMore || m_messages.isEmpty() || m_loading)
        return;
    if (m_viewport->offset() > kPagingDistance)
        return;
    const QString before = trimmed(m_messages.first().value(MessageKey::time));
    if (before.isEmpty())
        return;
    m_loadingOlder = true;
    m_env.socket.getGroupMessages(groupId(), GroupMessagesQuery{.limit = kPageSize, .before = before});
}

void GroupChatScreenState::scrollToBottom(bool animated)
{
    _afterNextFrame([this, animated] {
        if (!m_viewport || !m_viewport->hasPosition())
            return;
        if (animated)
            detach(m_viewport->animateTo(m_viewport->maxOffset(), m_timings.scrollToBottom));
        else
            m_viewport->jumpTo(m_viewport->maxOffset());
    });
}

}  // namespace quelto
