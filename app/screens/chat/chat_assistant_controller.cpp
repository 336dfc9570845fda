// The chat's assistant controller: requests to the server-side assistant and ChatGPT, their
// replies, and the auto-reply agent's settings and notices.

#include "screens/chat/chat_screen_state.h"

#include "screens/chat/chat_assistant_controller.h"

#include "base/clock.h"
#include "base/errors.h"
#include "base/values.h"
#include "services/connection/message_types.h"
#include "services/connection/socket_service.h"
#include "ui/screen_host.h"

#include <QHashFunctions>

#include <utility>

namespace quelto {

namespace {

const QString kNoConnection = QStringLiteral("Нет подключения к серверу");

// Joins the clock's microseconds and the tag's hash, as in 1700000000000000_12345; the hash
// normally keeps requests with different tags apart when they start in the same microsecond.
QString requestIdFor(const Clock &clock, const QString &tag)
{
    return QString::number(clock.nowMicros()) + QLatin1Char('_') + QString::number(qHash(tag));
}

template<typename T>
QCoro::Task<T> awaitReply(QPointer<ChatAssistantController> self, QHash<QString, ChatPendingReply<T>> &requests,
                          QString requestId, ChatPendingReply<T> pending, std::chrono::milliseconds timeout,
                          QString timeoutText)
{
    // The timer, the request table and the wait below hold copies of one `pending`, so whichever
    // side completes it first must end the wait. The controller is the timer's context, so the
    // timeout cannot fire after its destruction. A reply does not cancel the timer, which then
    // completes an already finished request.
    QTimer::singleShot(timeout, self.data(), [pending, timeoutText] {
        pending.completion.complete({std::nullopt, timeoutText});
    });
    const typename ChatPendingReply<T>::Outcome outcome = co_await pending.completion.wait();
    // The entry goes however the wait ended; `requests` belongs to the controller, so only while it lives.
    if (self)
        requests.remove(requestId);
    // A timeout, an error frame, an empty answer and failPendingRequests all arrive here as an
    // outcome without a value, so the caller sees one kind of exception with the matching text.
    if (!outcome.value)
        throw QueltoError(outcome.error);
    co_return *outcome.value;
}

// The mode and the two intervals only ever hold one of their listed values.
QString validMode(const QString &mode)
{
    static const QStringList modes{QStringLiteral("auto"), QStringLiteral("suggest"), QStringLiteral("idle"),
                                   QStringLiteral("until_goal")};
    // Matches exactly, so callers trim first; an empty or unknown mode turns into auto.
    return modes.contains(mode) ? mode : QStringLiteral("auto");
}

qint64 validIdleSeconds(qint64 seconds)
{
    // Not rounded to the nearest entry: 45 and 299 both become 60.
    return (seconds == 30 || seconds == 60 || seconds == 120 || seconds == 300) ? seconds : 60;
}

qint64 validDelaySeconds(qint64 seconds)
{
    return (seconds == 3 || seconds == 5 || seconds == 10) ? seconds : 5;
}

}  // namespace

ChatAssistantController::ChatAssistantController(ChatScreenState &chat, ChatEnvironment &environment, ScreenHost &host,
                                                 std::chrono::milliseconds chatGptTimeout,
                                                 std::chrono::milliseconds assistantTimeout)
    : m_chat(chat),
      m_env(environment),
      m_host(host),
      m_chatGptTimeout(chatGptTimeout),
      m_assistantTimeout(assistantTimeout)
{
}

QString ChatAssistantController::chatText(const QString &key, const QList<std::pair<QString, QString>> &params) const
{
    return m_chat.chatText(key, params);
}

// Gives the caller the id before the request starts, to use both in its own frame and in
// waitForVelmoraAiRequest.
QString ChatAssistantController::velmoraAiRequestId(const QString &tag) const
{
    return requestIdFor(m_env.clock, tag);
}

QCoro::Task<QString> ChatAssistantController::requestChatGpt(QString action, QString text)
{
    text = text.trimmed();
    if (text.isEmpty())
        throw QueltoError(QStringLiteral("Пустое сообщение"));
    if (!m_env.socket.isConnected())
        throw QueltoError(kNoConnection);
    const QString requestId = requestIdFor(m_env.clock, action);
    ChatPendingReply<QString> pending;
    // Both checks above throw before anything is registered, so a refused request leaves no entry
    // behind. The entry goes in before the frame is sent, because _handleReply drops a reply whose
    // id it does not know.
    m_chatGptRequests.insert(requestId, pending);
    m_env.socket.sendChatGptRequest(ChatGptRequest{.action = action, .requestId = requestId, .text = text});
    // Arguments named, not built inside the co_await expression: g++ 12 may destroy such a temporary twice.
    const QPointer<ChatAssistantController> self(this);
    const QString timeoutText = QStringLiteral("ChatGPT не ответил вовремя");
    co_return co_await awaitReply<QString>(self, m_chatGptRequests, requestId, pending, m_chatGptTimeout, timeoutText);
}

// The frame that `send` sends must carry this same `requestId`; with another one the reply would
// find no entry and the wait would end in the timeout. With an empty `send` this only waits.
QCoro::Task<QVariantMap> ChatAssistantController::waitForVelmoraAiRequest(QString requestId, std::function<void()> send)
{
    if (!m_env.socket.isConnected())
        throw QueltoError(kNoConnection);
    ChatPendingReply<QVariantMap> pending;
    m_assistantRequests.insert(requestId, pending);
    if (send)
        send();
    const QPointer<ChatAssistantController> self(this);
    const QString timeoutText = QStringLiteral("QUELTO AI не ответил вовремя");
    co_return co_await awaitReply<QVariantMap>(self, m_assistantRequests, requestId, pending, m_assistantTimeout,
                                               timeoutText);
}

// True means that the frame belongs to these tools, not that it changed something: settings for
// another peer and replies to unknown ids count as handled too. Settings are compared before the
// prefix, so they cannot reach _handleAutoReplyFrame.
bool ChatAssistantController::handleFrame(const QString &type, const QVariantMap &data)
{
    if (_handleReply(type, data))
        return true;
    if (type == MessageType::autoReplySettings) {
        if (trimmed(data.value(QStringLiteral("peer"))) == m_chat.username())
            _handleAutoReplySettings(data);
        return true;
    }
    if (type.startsWith(QLatin1String("auto_reply_"))) {
        _handleAutoReplyFrame(type, data);
        return true;
    }
    return false;
}

bool ChatAssistantController::_handleReply(const QString &type, const QVariantMap &data)
{
    const QString requestId = trimmed(data.value(QStringLiteral("requestId")));
    const QString reason = trimmed(data.value(QStringLiteral("reason")));
    if (type == MessageType::velmoraAiResult || type == MessageType::velmoraAiHistory
        || type == MessageType::velmoraAiError) {
        // The id is gone once the wait has timed out, been answered or been failed, so a late or
        // duplicate reply is swallowed here.
        if (!m_assistantRequests.contains(requestId))
            return true;
        // Taken out before completing, so the table no longer lists the request when its waiter
        // resumes; the removal in awaitReply then finds nothing.
        const ChatPendingReply<QVariantMap> pending = m_assistantRequests.take(requestId);
        if (type == MessageType::velmoraAiError)
            pending.completion.complete({std::nullopt, reason.isEmpty() ? QStringLiteral("QUELTO AI error") : reason});
        else
            pending.completion.complete({data, QString()});
        return true;
    }
    if (type == MessageType::chatgptResult || type == MessageType::chatgptError) {
        if (!m_chatGptRequests.contains(requestId))
            return true;
        const ChatPendingReply<QString> pending = m_chatGptRequests.take(requestId);
        if (type == MessageType::chatgptError) {
            pending.completion.complete({std::nullopt, reason.isEmpty() ? QStringLiteral("Ошибка ChatGPT") : reason});
        } else {
            const QString result = trimmed(data.value(QStringLiteral("result")));
            // An answer of nothing but spaces is empty after trimming and fails the request, so
            // requestChatGpt returns only non-empty text.
            if (result.isEmpty())
                pending.completion.complete({std::nullopt, QStringLiteral("ChatGPT вернул пустой ответ")});
            else
                pending.completion.complete({result, QString()});
        }
        return true;
    }
    return false;
}

void ChatAssistantController::_handleAutoReplySettings(const QVariantMap &data)
{
    auto textOf = [&](const char *key) { return trimmed(data.value(QLatin1String(key))); };
    const QString goal = textOf("goal");
    const QString prompt = textOf("prompt");
    const QString context = textOf("context");
    const QString boundaries = textOf("boundaries");
    const QString mode = textOf("mode");
    const qint64 idle = asIntegerOr(data.value(QStringLiteral("idleSeconds")), 60);
    const qint64 delay = asIntegerOr(data.value(QStringLiteral("delaySeconds")), 5);
    if (!m_chat.isShown())
        return;

    m_autoReply.enabled = isTrue(data.value(QStringLiteral("enabled")));
    if (!goal.isEmpty())
        m_autoReply.goal = goal;
    if (!prompt.isEmpty())
        m_autoReply.prompt = prompt;
    if (!boundaries.isEmpty())
        m_autoReply.boundaries = boundaries;
    // Goal, prompt and boundaries keep their present text when the frame brings none, so the
    // built-in defaults survive. The context has no default and is replaced even by an empty text,
    // which is how a frame clears it.
    m_autoReply.context = context;
    m_autoReply.mode = validMode(mode);
    m_autoReply.idleSeconds = validIdleSeconds(idle);
    m_autoReply.delaySeconds = validDelaySeconds(delay);
    m_autoReply.loading = false;
    Q_EMIT changed();

    // Only a frame marked as saved raises a notice; one that merely reports the settings updates
    // the fields silently.
    if (isTrue(data.value(QStringLiteral("saved")))) {
        const QString notice = m_autoReply.enabled ? QStringLiteral("🤖 QUELTO AI автообщение включено для ")
                                                   : QStringLiteral("QUELTO AI автообщение выключено для ");
        m_host.showSnackBar(SnackBarRequest::accent(notice + m_chat.username(), 1700));
    }
}

void ChatAssistantController::_handleAutoReplyFrame(const QString &type, const QVariantMap &data)
{
    const QString peer = trimmed(data.value(QStringLiteral("peer")));
    if (type == MessageType::autoReplyError) {
        // An error may come without a peer and then counts for this chat; the frames further down
        // must name the peer exactly.
        if ((!peer.isEmpty() && peer != m_chat.username()) || !m_chat.isShown())
            return;
        m_autoReply.loading = false;
        Q_EMIT changed();
        const QString reason = trimmed(data.value(QStringLiteral("reason")));
        m_host.showSnackBar(
            SnackBarRequest::error(reason.isEmpty() ? QStringLiteral("Ошибка автоответа ChatGPT") : reason));
        return;
    }
    if (peer != m_chat.username() || !m_chat.isShown())
        return;
    if (type == MessageType::autoReplySuggestion) {
        const QString suggestion = trimmed(data.value(QStringLiteral("text")));
        if (suggestion.isEmpty())
            return;
        // Goes after its ten seconds like any notice: kept until used, it would sit over the
        // conversation for good and hold back every notice queued behind it.
        SnackBarRequest request = SnackBarRequest::plain(QStringLiteral("🤖 QUELTO AI предлагает: ") + suggestion, 10'000);
        request.actionLabel = QStringLiteral("Вставить");
        // The notice may outlive this controller, so its action holds a guarded pointer and does
        // nothing once the controller is gone.
        QPointer<ChatAssistantController> self(this);
        request.onAction = [self, suggestion] {
            if (self)
                self->m_chat.composerController().setTextWithCaretAtEnd(suggestion);
        };
        m_host.showSnackBar(request);
    } else if (type == MessageType::autoReplyGoalReached) {
        // Changes just the local flag; no frame is sent from here, and the goal and other texts
        // stay.
        m_autoReply.enabled = false;
        Q_EMIT changed();
        m_host.showSnackBar(
            SnackBarRequest::plain(QStringLiteral("✅ QUELTO AI: цель диалога достигнута. Авторежим остановлен.")));
    } else if (type == MessageType::autoReplyHistoryCleared) {
        m_host.showSnackBar(SnackBarRequest::plain(QStringLiteral("Память QUELTO AI этого диалога очищена")));
    }
}

// Takes the texts as given, so an empty goal or prompt replaces the old one here, unlike in
// _handleAutoReplySettings. `loading` is copied too, so the caller has to set it. Mode and
// intervals pass the same limits as values from a frame.
void ChatAssistantController::applyAutoReplySettings(const AutoReply &settings)
{
    m_autoReply = settings;
    m_autoReply.mode = validMode(settings.mode.trimmed());
    m_autoReply.idleSeconds = validIdleSeconds(settings.idleSeconds);
    m_autoReply.delaySeconds = validDelaySeconds(settings.delaySeconds);
    Q_EMIT changed();
}

void ChatAssistantController::failPendingRequests(const QString &reason)
{
    // The tables are emptied before anything completes: a resumed awaitReply removes its id from
    // the member table, which must not be the one being looped over. A request started during a
    // loop lands in the member table, not in the copy being failed.
    const auto chatGpt = std::exchange(m_chatGptRequests, {});
    for (const auto &pending : chatGpt)
        pending.completion.complete({std::nullopt, reason});
    const auto assistant = std::exchange(m_assistantRequests, {});
    for (const auto &pending : assistant)
        pending.completion.complete({std::nullopt, reason});
}

}  // namespace quelto
