/*
 * Holds the state and rules of the chat's tool sheets without widgets: the views call the methods
 * and read the state again on changed(). A request to ChatGPT, the assistant or the translator
 * takes one path: startStep() claims the model, changed() shows it busy, the callback given to the
 * constructor does the work, and awaitStep() turns its outcome into a value or a failure text. If
 * awaitStep() returns nothing, the sheet is closed or the model destroyed, and the caller must
 * leave without touching a member. The auto-reply model has no such requests: it edits a set of
 * values and passes them to synchronous callbacks.
 */
#include "screens/chat/chat_tool_sheets.h"

#include "base/errors.h"

#include <QPointer>

namespace quelto {

namespace {

// The failure's own text, never its kind.
QString failureText(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

// Gives a task without a result the value true, because StepResult stores a value and cannot be
// made for void. An exception of the step passes through to awaitStep().
QCoro::Task<bool> done(QCoro::Task<void> step)
{
    co_await std::move(step);
    co_return true;
}

}  // namespace

// Claims the model for one request at a time. On true the caller must go on to awaitStep(), which
// releases the busy flag; the error of the previous attempt is dropped here.
bool ChatToolSheetModel::startStep()
{
    if (m_busy || m_closed)
        return false;
    m_busy = true;
    m_error.reset();
    return true;
}

template<typename T>
QCoro::Task<std::optional<ChatToolSheetModel::StepResult<T>>> ChatToolSheetModel::awaitStep(QCoro::Task<T> step)
{
    // The model can be destroyed while the step is awaited. The guard lives in the coroutine's
    // frame, so it can still be asked afterwards, when this may dangle.
    const QPointer<ChatToolSheetModel> self(this);
    StepResult<T> result;
    try {
        result.value = co_await std::move(step);
    } catch (const std::exception &error) {
        result.failure = failureText(error);
    }
    // Checked before the first access to a member. The null test must come first, as isClosed()
    // needs a living model.
    if (!self || self->isClosed())
        co_return std::nullopt;
    // Released without a signal: the caller stores the outcome first and then emits changed(), so
    // the views see both at once.
    m_busy = false;
    co_return result;
}

// One list for the whole program run. Its order is the order of the chips, and the view looks
// entries up by index; the key is what goes to the request.
const QList<ChatGptAction> &chatGptActions()
{
    static const QList<ChatGptAction> actions{
        {QStringLiteral("reply"), QStringLiteral("Предложить ответ"), QStringLiteral("reply")},
        {QStringLiteral("explain"), QStringLiteral("Объяснить"), QStringLiteral("lightbulb")},
        {QStringLiteral("rewrite"), QStringLiteral("Переформулировать"), QStringLiteral("edit_note")},
        {QStringLiteral("shorter"), QStringLiteral("Сделать короче"), QStringLiteral("compress")},
    };
    return actions;
}

QString chatGptActionLabel(const QString &key)
{
    for (const ChatGptAction &action : chatGptActions())
        if (action.key == key)
            return action.label;
    // An unknown key serves as its own label, so the result is empty only for an empty key.
    // runLabel() relies on that for its fallback text.
    return key;
}

// --- ChatGPT -------------------------------------------------------------------------------

ChatGptSheetModel::ChatGptSheetModel(QString messageText, Request request, QObject *parent)
    : ChatToolSheetModel(parent), m_text(messageText.trimmed()), m_request(std::move(request))
{
}

QString ChatGptSheetModel::runLabel() const
{
    if (m_busy)
        return QStringLiteral("ChatGPT думает...");
    const QString label = chatGptActionLabel(m_action);
    return label.isEmpty() ? QStringLiteral("Выполнить") : label;
}

void ChatGptSheetModel::select(const QString &action)
{
    if (m_busy)
        return;
    m_action = action;
    // The old result belongs to the previous action, so it goes together with the old error, even
    // if the same action is chosen again.
    m_result.clear();
    m_error.reset();
    Q_EMIT changed();
}

QCoro::Task<void> ChatGptSheetModel::run()
{
    if (!startStep())
        co_return;
    m_result.clear();
    Q_EMIT changed();
    // Named, not built inside the co_await expression: g++ 12 may destroy such a temporary twice.
    QCoro::Task<QString> step = m_request(m_action, m_text);
    const auto outcome = co_await awaitStep(std::move(step));
    if (!outcome)
        co_return;
    if (outcome->failure)
        m_error = outcome->failure;
    else
        m_result = outcome->value;
    Q_EMIT changed();
}

// Trims for the insertion only: a result of "  ok " is inserted as "ok", while copyResult() passes
// it on with its spaces. A result of blanks alone counts as none.
std::optional<QString> ChatGptSheetModel::resultToInsert() const
{
    const QString text = m_result.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

void ChatGptSheetModel::copyResult() const
{
    if (!m_result.isEmpty() && onCopy)
        onCopy(m_result);
}

bool ChatGptSheetModel::insertResult() const
{
    const std::optional<QString> text = resultToInsert();
    if (!text || !onInsert)
        return false;
    onInsert(*text);
    return true;
}

// --- assistant -----------------------------------------------------------------------------

AssistantSheetModel::AssistantSheetModel(QList<QVariantMap> thread, std::optional<QString> error, Ask ask, Clear clear,
                                         QObject *parent)
    : ChatToolSheetModel(parent), m_thread(std::move(thread)), m_ask(std::move(ask)), m_clear(std::move(clear))
{
    m_error = std::move(error);
}

void AssistantSheetModel::setQuestion(const QString &text)
{
    if (m_question == text)
        return;
    m_question = text;
    Q_EMIT changed();
}

QCoro::Task<void> AssistantSheetModel::send()
{
    const QString question = m_question.trimmed();
    // The blank test comes before startStep(), since a return after it would leave the model busy
    // for good.
    if (question.isEmpty() || !startStep())
        co_return;
    m_question.clear();
    // The question joins the thread before the answer is there and stays in it if the request
    // fails; the failure then appears only as the error.
    m_thread.append({{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("text"), question}});
    Q_EMIT changed();
    Q_EMIT scrollToEndRequested();
    QCoro::Task<QString> step = m_ask(question);
    const auto outcome = co_await awaitStep(std::move(step));
    if (!outcome)
        co_return;
    if (outcome->failure) {
        m_error = outcome->failure;
        Q_EMIT changed();
        co_return;
    }
    m_thread.append({{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("text"), outcome->value}});
    Q_EMIT changed();
    Q_EMIT scrollToEndRequested();
}

QCoro::Task<void> AssistantSheetModel::clear()
{
    if (!startStep())
        co_return;
    Q_EMIT changed();
    // The thread is emptied only after the callback has succeeded, so a failure leaves the entries
    // on show beside the error.
    QCoro::Task<bool> step = done(m_clear());
    const auto outcome = co_await awaitStep(std::move(step));
    if (!outcome)
        co_return;
    if (outcome->failure)
        m_error = outcome->failure;
    else
        m_thread.clear();
    Q_EMIT changed();
}

void AssistantSheetModel::copyEntry(int index) const
{
    // Checks the range itself, so an index from a view that is behind the thread is ignored.
    if (index >= 0 && index < m_thread.size() && onCopy)
        onCopy(m_thread.at(index).value(QStringLiteral("text")).toString());
}

// --- translation ---------------------------------------------------------------------------

const QList<TranslationLanguage> &translationLanguages()
{
    static const QList<TranslationLanguage> languages{
        {QStringLiteral("uk"), QStringLiteral("Українська")}, {QStringLiteral("ru"), QStringLiteral("Русский")},
        {QStringLiteral("en"), QStringLiteral("English")},    {QStringLiteral("ar"), QStringLiteral("العربية")},
        {QStringLiteral("zh-CN"), QStringLiteral("中文")},     {QStringLiteral("ja"), QStringLiteral("日本語")},
    };
    return languages;
}

TranslationSheetModel::TranslationSheetModel(QString messageText, Request request, const QString &initialTarget,
                                             QObject *parent)
    : ChatToolSheetModel(parent), m_text(messageText.trimmed()), m_request(std::move(request))
{
    // A code that is not in the list leaves m_target at its initial value, so one of the offered
    // languages is not replaced by an unknown one.
    for (const TranslationLanguage &language : translationLanguages())
        if (language.code == initialTarget)
            m_target = language.code;
}

void TranslationSheetModel::select(const QString &code)
{
    if (m_busy)
        return;
    m_target = code;
    m_translation.clear();
    m_translationLanguage.clear();
    m_error.reset();
    Q_EMIT changed();
}

QCoro::Task<void> TranslationSheetModel::run()
{
    if (!startStep())
        co_return;
    // Kept for the whole request, so that the translation is stored with the language it was asked
    // for. The view takes the text direction from it.
    const QString target = m_target;
    Q_EMIT changed();
    QCoro::Task<QString> step = m_request(target, m_text);
    const auto outcome = co_await awaitStep(std::move(step));
    if (!outcome)
        co_return;
    // Whatever went wrong, the sheet says the same.
    if (outcome->failure || outcome->value.trimmed().isEmpty()) {
        m_translation.clear();
        m_translationLanguage.clear();
        m_error = kFailure;
    } else {
        m_translation = outcome->value;
        m_translationLanguage = target;
    }
    Q_EMIT changed();
}

void TranslationSheetModel::copyTranslation() const
{
    if (!m_translation.isEmpty() && onCopy)
        onCopy(m_translation);
}

// --- auto-reply ----------------------------------------------------------------------------

AutoReplySheetModel::AutoReplySheetModel(AutoReplySheetValues values, Step save, Step switchOff,
                                         std::function<void()> restart, QObject *parent)
    : ChatToolSheetModel(parent), m_values(std::move(values)), m_save(std::move(save)), m_switchOff(std::move(switchOff)),
      m_restart(std::move(restart))
{
}

// Every setter goes through here: the change is made on a copy and compared, so setting a value
// that is already there emits nothing. This also stops a loop between a field and the model.
void AutoReplySheetModel::edit(const std::function<void(AutoReplySheetValues &)> &change)
{
    AutoReplySheetValues next = m_values;
    change(next);
    if (next == m_values)
        return;
    m_values = next;
    Q_EMIT changed();
}

void AutoReplySheetModel::setMode(const QString &mode)
{
    edit([&](AutoReplySheetValues &v) { v.mode = mode; });
}

void AutoReplySheetModel::setIdleSeconds(qint64 seconds)
{
    // Only the offered choices are accepted; any other number leaves the value as it was.
    if (kIdleChoices.contains(seconds))
        edit([&](AutoReplySheetValues &v) { v.idleSeconds = seconds; });
}

void AutoReplySheetModel::setDelaySeconds(qint64 seconds)
{
    if (kDelayChoices.contains(seconds))
        edit([&](AutoReplySheetValues &v) { v.delaySeconds = seconds; });
}

void AutoReplySheetModel::setGoal(const QString &text)
{
    // Cut to the limit before the comparison in edit(), so the stored text is never longer than
    // the limit.
    edit([&](AutoReplySheetValues &v) { v.goal = text.left(kGoalLimit); });
}

void AutoReplySheetModel::setStyle(const QString &text)
{
    edit([&](AutoReplySheetValues &v) { v.style = text.left(kStyleLimit); });
}

void AutoReplySheetModel::setContext(const QString &text)
{
    edit([&](AutoReplySheetValues &v) { v.context = text.left(kContextLimit); });
}

void AutoReplySheetModel::setBoundaries(const QString &text)
{
    edit([&](AutoReplySheetValues &v) { v.boundaries = text.left(kBoundariesLimit); });
}

// Switching on changes only the values here, and save() passes them on. Switching off calls its
// callback at once and takes effect only if that returns true.
void AutoReplySheetModel::setEnabled(bool on)
{
    if (on == m_values.enabled || m_closed)
        return;
    if (on) {
        edit([](AutoReplySheetValues &v) { v.enabled = true; });
        return;
    }
    // A copy with all current edits, saved or not. m_values still says "on" while the callback
    // decides.
    AutoReplySheetValues off = m_values;
    off.enabled = false;
    if (m_switchOff && !m_switchOff(off)) {
        Q_EMIT changed();  // the switch shows "on" again
        return;
    }
    edit([](AutoReplySheetValues &v) { v.enabled = false; });
}

// Returns the callback's own verdict, and false without calling it once the sheet is closed. The
// values stay as they are either way.
bool AutoReplySheetModel::save()
{
    if (m_closed || !m_save)
        return false;
    return m_save(m_values);
}

void AutoReplySheetModel::restart()
{
    if (!m_closed && m_restart)
        m_restart();
}

}  // namespace quelto
