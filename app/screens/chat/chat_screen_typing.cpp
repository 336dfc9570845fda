// Typing in both directions, read receipts, typing into the composer from anywhere, the
// scroll-to-latest counter and the jump to a message.

#include "screens/chat/chat_screen_state.h"

#include "base/values.h"
#include "services/connection/message_record.h"
#include "services/connection/socket_service.h"
#include "ui/screen_host.h"

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <cmath>

namespace quelto {

namespace {

constexpr double kAwayThreshold = 180.0;
constexpr double kMinJumpStep = 220.0;
constexpr double kJumpStepFraction = 0.78;
constexpr int kMaxJumpSteps = 24;

}  // namespace

void ChatScreenState::_handleTextChanged(const QString &text)
{
    if (isShown())
        _stateChanged();
    m_typing->textChanged(text);
}

void ChatScreenState::_setContactTyping(bool isTyping)
{
    m_contactTypingTimer.stop();
    if (!isShown())
        return;
    if (m_contactTyping != isTyping) {
        m_contactTyping = isTyping;
        _stateChanged();
    }
    if (isTyping)
        m_contactTypingTimer.start();
}

void ChatScreenState::_markIncomingMessagesRead()
{
    const QString user = me();
    if (user.isEmpty() || !m_env.socket.isConnected())
        return;
    QList<int> changed;
    for (int i = 0; i < m_messages.size(); ++i) {
        QVariantMap &record = m_messages[i];
        if (!_isUnreadIncoming(record, user))
            continue;
        m_env.socket.sendMessageRead(trimmed(record.value(MessageKey::from)), trimmed(record.value(MessageKey::id)),
                                     trimmed(record.value(MessageKey::to)));
        record.insert(MessageKey::readByMe, true);
        Q_EMIT messageUpdated(i);
        changed.append(i);
    }
    _storeMessages(changed);
}

bool ChatScreenState::_handleWindowsTypeToPrivateChat(const ChatKeyPress &key)
{
    if (!isShown() || key.isRepeat || key.control || key.alt || key.meta || key.composerHasFocus
        || key.editableTextHasFocus || key.text.isEmpty())
        return false;
    for (const char32_t codePoint : key.text.toUcs4()) {
        if (codePoint < 32 || codePoint == 127)
            return false;
    }
    const QString current = m_composerController.text();
    int start = m_composerController.selectionStart();
    int end = m_composerController.selectionEnd();
    if (start < 0 || end < 0)
        start = end = int(current.size());
    start = std::clamp(start, 0, int(current.size()));
    end = std::clamp(end, 0, int(current.size()));
    if (start > end)
        std::swap(start, end);
    const QString updated = current.left(start) + key.text + current.mid(end);
    m_composerController.setText(updated);
    const int caret = start + int(key.text.size());
    m_composerController.setSelection(caret, caret);
    _handleTextChanged(updated);
    _focusMessageComposer();
    return true;
}

void ChatScreenState::_handleMessageScroll(double offset)
{
    if (!isShown())
        return;
    if (m_olderStored > 0)
        m_olderTurn->request();
    const bool away = offset > kAwayThreshold;
    const bool reset = !away && m_unseenIncomingCount > 0;
    if (away != m_showScrollToLatest || reset) {
        m_showScrollToLatest = away;
        if (reset)
            m_unseenIncomingCount = 0;
        _stateChanged();
    }
}

void ChatScreenState::_scrollToLatestMessage()
{
    if (!m_viewport || !m_viewport->hasPosition())
        return;
    if (m_unseenIncomingCount > 0 && isShown()) {
        m_unseenIncomingCount = 0;
        _stateChanged();
    }
    m_viewport->animateTo(0.0, m_timings.scrollToLatest);
}

QString ChatScreenState::scrollToLatestTooltip() const
{
    if (m_unseenIncomingCount < 1)
        return QStringLiteral("К последним сообщениям");
    return QStringLiteral("Новых сообщений: ") + QString::number(m_unseenIncomingCount);
}

QString ChatScreenState::scrollToLatestBadge() const
{
    if (m_unseenIncomingCount <= 0)
        return QString();
    return m_unseenIncomingCount >= 100 ? QStringLiteral("99+") : QString::number(m_unseenIncomingCount);
}

QCoro::Task<void> ChatScreenState::_jumpToPinnedMessage(QVariantMap record)
{
    QPointer<ChatScreenState> self(this);
    const QString id = chat::messageId(record);
    if (id.isEmpty())
        co_return;
    // A message further back than the list reaches is loaded first, with what lies between.
    const int index = _loadMessagesUpTo(id) ? indexOfMessage(id) : -1;
    if (index < 0) {
        if (isShown())
            m_host.showSnackBar(SnackBarRequest::plain(QStringLiteral("Сообщение больше недоступно")));
        co_return;
    }
    m_highlightTimer.stop();
    const quint64 jump = ++m_jumpGeneration;
    if (isShown()) {
        m_highlightedMessageId = id;
        _stateChanged();
    }
    const Timings timings = m_timings;
    co_await QCoro::sleepFor(timings.jumpWait);
    if (!self)
        co_return;

    auto alive = [&] { return self && self->isShown() && self->m_viewport && self->m_viewport->hasPosition(); };
    if (alive()) {
        const int count = int(m_messages.size());
        const int reverse = count - 1 - index;
        ChatMessageViewport *viewport = m_viewport;
        const double estimate = count > 1 ? viewport->maxScrollExtent() * reverse / double(count - 1) : 0.0;
        co_await viewport->animateTo(std::clamp(estimate, viewport->minScrollExtent(), viewport->maxScrollExtent()),
                                     timings.jumpFirstScroll);
        for (int step = 0; step < kMaxJumpSteps;) {
            if (!alive())
                break;
            co_await QCoro::sleepFor(timings.jumpWait);
            if (!alive())
                break;
            viewport = m_viewport;
            if (viewport->isRowBuilt(id)) {
                co_await viewport->revealCentred(id, timings.jumpRevealInLoop);
                break;
            }
            // The rows that are laid out, by their distance from the newest message.
            std::optional<int> lowest;
            std::optional<int> highest;
            const int total = int(m_messages.size());
            for (int i = 0; i < total; ++i) {
                const QString rowId = trimmed(m_messages.at(i).value(MessageKey::id));
                if (rowId.isEmpty() || !viewport->isRowBuilt(rowId))
                    continue;
                const int r = total - 1 - i;
                lowest = lowest ? std::min(*lowest, r) : r;
                highest = highest ? std::max(*highest, r) : r;
            }
            const double extent = viewport->viewportExtent();
            const double stepLength = extent > kMinJumpStep ? kJumpStepFraction * extent : kMinJumpStep;
            double target = estimate;
            if (highest && *highest < reverse)
                target = viewport->offset() + stepLength;
            else if (lowest && reverse < *lowest)
                target = viewport->offset() - stepLength;
            target = std::clamp(target, viewport->minScrollExtent(), viewport->maxScrollExtent());
            if (std::abs(target - viewport->offset()) < 1.0)
                break;
            co_await viewport->animateTo(target, timings.jumpStepScroll);
            ++step;
        }
        if (alive() && m_viewport->isRowBuilt(id))
            co_await m_viewport->revealCentred(id, timings.jumpRevealAfterLoop);
    }
    if (!self)
        co_return;
    // This jump's highlight ends after its time unless a later jump replaced it.
    if (jump != m_jumpGeneration)
        co_return;
    m_highlightTimer.disconnect(this);
    connect(&m_highlightTimer, &QTimer::timeout, this, [this, id] {
        if (isShown() && m_highlightedMessageId == id) {
            m_highlightedMessageId.reset();
            _stateChanged();
        }
    });
    m_highlightTimer.start();
}

}  // namespace quelto
