// The tool sheets of the open conversation: ChatGPT and translation for one message, the
// assistant thread, and the auto-reply settings.

#include "screens/chat/chat_screen_state.h"

#include "screens/chat/chat_assistant_controller.h"

#include "base/debug_log.h"
#include "base/errors.h"
#include "base/values.h"
#include "screens/chat/chat_tool_sheet_views.h"
#include "services/connection/message_record.h"
#include "services/connection/socket_service.h"
#include "services/language/app_language.h"
#include "services/translation/translation_client.h"
#include "ui/screen_host.h"

namespace quelto {

namespace {

// The same two keys are used to read the server's entries and to build the thread, and the sheet's
// rows look entries up by them as well, so they have to change together.
const QString kRole = QStringLiteral("role");
const QString kText = QStringLiteral("text");

// An encrypted message's text stays on the device: no tool sends it anywhere.
bool isEncrypted(const QVariantMap &record)
{
    return isTrue(record.value(MessageKey::e2ee));
}

// Thrown inside a coroutine, the error is kept in its task and comes out where the task is
// awaited. A step on a closed chat therefore ends as a failed request, not as an exception in the
// click handler.
[[noreturn]] void failClosed()
{
    throw QueltoError(QStringLiteral("Чат закрыт"));
}

}  // namespace

// The sheets' steps: plain coroutines with their arguments in their own frames, since a sheet's
// model (and the function that started a step) may go before the step ends.
QCoro::Task<QString> ChatAssistantController::_chatGptStep(QPointer<ChatAssistantController> self, QString action, QString text)
{
    // The guarded pointer is empty once the controller is destroyed. The check comes before the
    // first use of it, and after the wait below the step doesn't touch the controller itself.
    if (!self)
        failClosed();
    co_return co_await self->requestChatGpt(std::move(action), std::move(text));
}

QCoro::Task<QString> ChatAssistantController::_translationStep(QPointer<ChatAssistantController> self, QString code, QString text)
{
    if (!self)
        failClosed();
    try {
        co_return co_await self->requestTranslation(std::move(code), std::move(text));
    } catch (const std::exception &error) {
        // The failure is only noted here and then thrown on, so whoever awaits the step still
        // learns of it.
        QUELTO_LOG(QStringLiteral("🌐 Перевод не удался: ") + errorText(error));
        throw;
    }
}

QCoro::Task<QString> ChatAssistantController::_askStep(QPointer<ChatAssistantController> self, QString question)
{
    if (!self)
        failClosed();
    co_return co_await self->requestVelmoraAi(std::move(question));
}

QCoro::Task<void> ChatAssistantController::_clearStep(QPointer<ChatAssistantController> self)
{
    if (!self)
        failClosed();
    co_await self->clearVelmoraAi();
}

// --- ChatGPT -------------------------------------------------------------------------------

QCoro::Task<void> ChatAssistantController::showChatGptSheet(QVariantMap record)
{
    const QString text = trimmed(record.value(MessageKey::text));
    // A blank text, an encrypted message or a chat that isn't on screen ends the call quietly,
    // before a model or a sheet exists. The trimmed text is what goes into the model.
    if (text.isEmpty() || isEncrypted(record) || !m_chat.isShown())
        co_return;
    QPointer<ChatAssistantController> self(this);
    auto model = std::make_shared<ChatGptSheetModel>(
        text, [self](QString action, QString body) { return _chatGptStep(self, std::move(action), std::move(body)); });
    // The model's callbacks capture the guarded pointer and not this, because the sheet shares the
    // model and may still call them when the controller is gone.
    model->onCopy = [self](const QString &result) {
        if (!self)
            return;
        self->m_host.setClipboardText(result);
        self->m_host.showSnackBar(SnackBarRequest::plain(QStringLiteral("Ответ ChatGPT скопирован"), 1000));
    };
    model->onInsert = [self](const QString &result) {
        if (!self)
            return;
        self->m_chat.composerController().setTextWithCaretAtEnd(result);
        self->m_chat.focusMessageComposer();
    };
    // Passes on no ownership: the model lives through the shared pointers held by this coroutine
    // and by the sheet's build function.
    m_chatGptSheet = model.get();
    Q_EMIT messageToolRequested(QStringLiteral("chatgpt"), record);
    SheetRequest sheet = chat_tool_sheets::chatGptSheet(model);
    // The host is taken as a local reference before the wait. When the coroutine resumes, the
    // controller may no longer exist, so from there on only locals are used, and the model is kept
    // alive by this frame until it is marked closed.
    ScreenHost &host = m_host;
    co_await host.showSheet(std::move(sheet));
    model->markClosed();
}

// --- translation ---------------------------------------------------------------------------

QCoro::Task<QString> ChatAssistantController::requestTranslation(QString targetCode, QString text)
{
    text = text.trimmed();
    // A blank text gives a blank translation without a call to the client, unlike
    // requestVelmoraAi(), which treats a blank question as an error.
    if (text.isEmpty())
        co_return QString();
    TranslationClient &client = m_env.translator();
    co_return co_await client.translate(std::move(targetCode), std::move(text));
}

QCoro::Task<void> ChatAssistantController::translateMessage(QVariantMap record)
{
    const QString text = trimmed(record.value(MessageKey::text));
    if (text.isEmpty() || isEncrypted(record) || !m_chat.isShown())
        co_return;
    // From here on the steps match those of showChatGptSheet(): guarded callbacks, the signal, the
    // sheet, and after the wait only locals.
    QPointer<ChatAssistantController> self(this);
    auto model = std::make_shared<TranslationSheetModel>(
        text, [self](QString code, QString body) { return _translationStep(self, std::move(code), std::move(body)); },
        // The reader's own language first: a Russian interface translates into Russian.
        m_env.language.effectiveLanguage());
    model->onCopy = [self](const QString &translation) {
        if (!self)
            return;
        self->m_host.setClipboardText(translation);
        self->m_host.showSnackBar(SnackBarRequest::plain(QStringLiteral("Перевод скопирован"), 1000));
    };
    m_translationSheet = model.get();
    Q_EMIT messageToolRequested(QStringLiteral("translate"), record);
    SheetRequest sheet = chat_tool_sheets::translationSheet(model);
    ScreenHost &host = m_host;
    co_await host.showSheet(std::move(sheet));
    model->markClosed();
}

// --- assistant -----------------------------------------------------------------------------

QCoro::Task<QList<QVariantMap>> ChatAssistantController::getVelmoraAiHistory()
{
    // The id is made first and goes both into the message and to the waiting call, which is how
    // the reply is tied to this request. The ask and clear requests work the same way.
    const QString requestId = velmoraAiRequestId(QStringLiteral("history"));
    SocketService &socket = m_env.socket;
    // Named, not built inside the co_await expression: g++ 12 may destroy such a temporary twice.
    std::function<void()> send = [&socket, requestId] { socket.requestVelmoraAiHistory(requestId); };
    const QVariantMap reply = co_await waitForVelmoraAiRequest(requestId, send);
    QList<QVariantMap> thread;
    const QVariant messages = reply.value(QStringLiteral("messages"));
    // A reply without a list of messages counts as an empty history, not as a failure. Single
    // entries that aren't maps are skipped in the same spirit.
    if (messages.typeId() != QMetaType::QVariantList)
        co_return thread;
    for (const QVariant &element : messages.toList()) {
        if (element.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap entry = element.toMap();
        const QString role = trimmed(entry.value(kRole));
        const QString text = trimmed(entry.value(kText));
        // Keeps only the two known roles with some text left after trimming: an entry with role
        // "system" or a text of spaces is dropped. The order is kept, so positions in the sheet
        // refer to this filtered list.
        if ((role == QLatin1String("user") || role == QLatin1String("assistant")) && !text.isEmpty())
            thread.append({{kRole, role}, {kText, text}});
    }
    co_return thread;
}

QCoro::Task<QString> ChatAssistantController::requestVelmoraAi(QString question)
{
    question = question.trimmed();
    if (question.isEmpty())
        throw QueltoError(QStringLiteral("Пустой вопрос"));
    const QString requestId = velmoraAiRequestId(QStringLiteral("ask"));
    SocketService &socket = m_env.socket;
    // The peer's name is copied, as are the id and the question, and the socket is captured by
    // reference, so the send callback needs nothing from the controller.
    const QString peer = m_chat.username();
    std::function<void()> send = [&socket, peer, requestId, question] { socket.sendVelmoraAiRequest(peer, requestId, question); };
    const QVariantMap reply = co_await waitForVelmoraAiRequest(requestId, send);
    const QString result = trimmed(reply.value(QStringLiteral("result")));
    // A blank answer becomes an error, so the sheet can show a message where an empty bubble would
    // appear.
    if (result.isEmpty())
        throw QueltoError(QStringLiteral("QUELTO AI вернул пустой ответ"));
    co_return result;
}

QCoro::Task<void> ChatAssistantController::clearVelmoraAi()
{
    const QString requestId = velmoraAiRequestId(QStringLiteral("clear"));
    SocketService &socket = m_env.socket;
    std::function<void()> send = [&socket, requestId] { socket.clearVelmoraAiHistory(requestId); };
    // The reply's content is not used; the wait matters because it reports the end of the request,
    // or throws if it failed.
    co_await waitForVelmoraAiRequest(requestId, send);
}

QCoro::Task<void> ChatAssistantController::showVelmoraAiSheet()
{
    if (!m_chat.isShown())
        co_return;
    QPointer<ChatAssistantController> self(this);
    QList<QVariantMap> thread;
    std::optional<QString> error;
    // A failed history load doesn't keep the sheet from opening: the thread stays empty and the
    // error text goes to the model, which shows it above the question field.
    try {
        thread = co_await getVelmoraAiHistory();
    } catch (const std::exception &failure) {
        error = errorText(failure);
    }
    // The chat may have been closed or destroyed while the history was loading, so both are
    // checked again before members are used.
    if (!self || !self->m_chat.isShown())
        co_return;
    auto model = std::make_shared<AssistantSheetModel>(
        thread, error,
        [self](QString question) { return _askStep(self, std::move(question)); }, [self] { return _clearStep(self); });
    model->onCopy = [self](const QString &text) {
        if (self)
            self->m_host.setClipboardText(text);
    };
    m_assistantSheet = model.get();
    SheetRequest sheet = chat_tool_sheets::assistantSheet(
        model, [self](const QString &key, const QList<std::pair<QString, QString>> &params) {
            // With the controller gone there is nothing to translate with, so the key itself is
            // returned and the caller still gets a text.
            return self ? self->chatText(key, params) : key;
        });
    ScreenHost &host = m_host;
    co_await host.showSheet(std::move(sheet));
    model->markClosed();
}

// --- auto-reply ----------------------------------------------------------------------------

AutoReplySheetValues ChatAssistantController::autoReplySheetValues() const
{
    const AutoReply &page = m_autoReply;
    AutoReplySheetValues values{.enabled = page.enabled,
                                .mode = page.mode,
                                .idleSeconds = page.idleSeconds,
                                .delaySeconds = page.delaySeconds,
                                .goal = page.goal,
                                .style = page.prompt,
                                .context = page.context,
                                .boundaries = page.boundaries};
    // A stored default is shown in the interface's language instead of as saved. Besides the exact
    // default, a text with the known beginning and under 220 characters counts as one: 120
    // characters are replaced, while 220 or more are kept as the reader's own. Only the returned
    // copy changes.
    if (page.goal == AutoReply::defaultGoal
        || (page.goal.startsWith(QStringLiteral("Поддерживать полезный")) && page.goal.size() < 220))
        values.goal = chatText(QStringLiteral("autoGoalDefault"));
    // The prompt is called style in the sheet. It counts as a default when it equals the current
    // one, with or without the added sentence, or when it has both the known beginning and the
    // known phrase.
    if (page.prompt == AutoReply::defaultPrompt || page.prompt == AutoReply::defaultPrompt + QStringLiteral(" Говори обо всём.")
        || (page.prompt.startsWith(QStringLiteral("Отвечай коротко")) && page.prompt.contains(QStringLiteral("языке собеседника"))))
        values.style = chatText(QStringLiteral("autoPromptDefault"));
    if (page.boundaries == AutoReply::defaultBoundaries)
        values.boundaries = chatText(QStringLiteral("autoBoundariesDefault"));
    return values;
}

bool ChatAssistantController::saveAutoReplySettings(const AutoReplySheetValues &values)
{
    // A goal, style or boundaries field left blank is saved as the default text in the interface's
    // language. Context doesn't pass through here and may stay empty.
    auto orDefault = [this](const QString &text, const char *key) {
        const QString value = text.trimmed();
        return value.isEmpty() ? chatText(QLatin1String(key)) : value;
    };
    // Starts from the present settings so that whatever the sheet doesn't edit is carried over.
    // The copy replaces them only after the socket has accepted the message.
    AutoReply next = m_autoReply;
    next.enabled = values.enabled;
    next.mode = values.mode;
    next.idleSeconds = values.idleSeconds;
    next.delaySeconds = values.delaySeconds;
    next.goal = orDefault(values.goal, "autoGoalDefault");
    next.prompt = orDefault(values.style, "autoPromptDefault");
    next.context = values.context.trimmed();
    next.boundaries = orDefault(values.boundaries, "autoBoundariesDefault");
    const bool sent = m_env.socket.setAutoReplySettings(AutoReplySettings{.peer = m_chat.username(),
                                                                          .enabled = next.enabled,
                                                                          .mode = next.mode,
                                                                          .idleSeconds = next.idleSeconds,
                                                                          .goal = next.goal,
                                                                          .prompt = next.prompt,
                                                                          .context = next.context,
                                                                          .boundaries = next.boundaries,
                                                                          .delaySeconds = next.delaySeconds});
    if (!sent) {
        if (m_chat.isShown())
            m_host.showSnackBar(SnackBarRequest::error(chatText(QStringLiteral("aiInternetRequired"))));
        return false;
    }
    // The page is updated only while the chat is shown, but the result is true either way, since
    // the settings have been sent.
    if (m_chat.isShown()) {
        next.loading = false;
        applyAutoReplySettings(next);
    }
    return true;
}

bool ChatAssistantController::switchOffAutoReply(const AutoReplySheetValues &values)
{
    // Unlike saving, switching off sends the texts trimmed but without filling in defaults, so a
    // blank field goes out blank.
    const bool sent = m_env.socket.setAutoReplySettings(AutoReplySettings{.peer = m_chat.username(),
                                                                          .enabled = false,
                                                                          .mode = values.mode,
                                                                          .idleSeconds = values.idleSeconds,
                                                                          .goal = values.goal.trimmed(),
                                                                          .prompt = values.style.trimmed(),
                                                                          .context = values.context.trimmed(),
                                                                          .boundaries = values.boundaries.trimmed(),
                                                                          .delaySeconds = values.delaySeconds});
    if (!sent) {
        if (m_chat.isShown())
            m_host.showSnackBar(SnackBarRequest::error(chatText(QStringLiteral("aiInternetRequired"))));
        return false;
    }
    // Only the flag changes on the page; the other values from the sheet are sent but not taken
    // over here. The signal is emitted just when the flag really flips.
    if (m_chat.isShown() && m_autoReply.enabled) {
        m_autoReply.enabled = false;
        Q_EMIT changed();
    }
    return true;
}

QCoro::Task<void> ChatAssistantController::showAutoReplySettings()
{
    if (!m_chat.isShown())
        co_return;
    // Checked before opening so that nobody fills in a sheet that can't be saved. The connection
    // may still drop later, which is why saving and switching off look at the send result as well.
    if (!m_env.socket.isConnected()) {
        m_host.showSnackBar(SnackBarRequest::error(chatText(QStringLiteral("aiInternetRequired"))));
        co_return;
    }
    QPointer<ChatAssistantController> self(this);
    auto model = std::make_shared<AutoReplySheetModel>(
        autoReplySheetValues(),
        [self](const AutoReplySheetValues &values) { return self && self->saveAutoReplySettings(values); },
        [self](const AutoReplySheetValues &values) { return self && self->switchOffAutoReply(values); },
        [self] {
            // The peer's name is read when the history is cleared, not when the sheet opens, so
            // the controller has to be alive at that moment. The save and switch-off callbacks
            // above return false without it, which keeps the sheet open on save.
            if (self)
                self->m_env.socket.clearAutoReplyHistory(self->m_chat.username());
        });
    m_autoReplySheet = model.get();
    SheetRequest sheet = chat_tool_sheets::autoReplySheet(
        model, m_chat.username(), [self](const QString &key, const QList<std::pair<QString, QString>> &params) {
            return self ? self->chatText(key, params) : key;
        });
    ScreenHost &host = m_host;
    co_await host.showSheet(std::move(sheet));
    model->markClosed();
}

}  // namespace quelto
