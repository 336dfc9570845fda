// The server-side assistant, as a stand-in: "chatgpt_request" answers with the action and the
// text it was given, "velmora_ai_request" with a fixed answer; each user has one assistant thread
// (questions and answers, the newest kept), which "get_velmora_ai_history" reads and
// "clear_velmora_ai_history" empties. Only signed-in connections are answered, and the thread is
// always the connection's own user's. Threads are kept in the data file when there is one.
#include "features/accounts.h"

#include "core/store.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>

namespace devserver {
namespace {

// Both limits are compared with QString::size(), so they count UTF-16 units: a letter outside the
// basic plane, such as an emoji, takes two.
constexpr int kMaxRequestIdLength = 128;
constexpr int kMaxTextLength = 4000;
// Entries (questions and answers) a thread keeps.
constexpr int kMaxThreadEntries = 200;

const QString kRequestId = QStringLiteral("requestId");
const QString kReason = QStringLiteral("reason");
const QString kText = QStringLiteral("text");
const QString kRole = QStringLiteral("role");
const QString kThreadRecord = QStringLiteral("assistant_thread");

const QString kStandInAnswer = QStringLiteral(
    "QUELTO AI на локальном сервере: вопрос получен. Здесь нет настоящего ИИ, поэтому ответ всегда один и тот же.");

// One entry of a thread, not the whole of it: the thread is the QList of these, oldest first. The
// role is "user" for a question and "assistant" for an answer, and loadThreads accepts no other.
struct AssistantThread {
    QString role;
    QString text;
};

// Threads by lower-cased user.
struct AssistantThreads {
    QHash<QString, QList<AssistantThread>> byUser;

    // The first entry of a new user creates the list, since operator[] inserts a missing key.
    // Trimming happens after the append, so the newest entry stays: at 200 entries a question
    // makes 201 and the oldest goes, then its answer pushes out one more.
    void append(const QString &user, const QString &role, const QString &text)
    {
        QList<AssistantThread> &thread = byUser[user.toLower()];
        thread.append({role, text});
        while (thread.size() > kMaxThreadEntries)
            thread.removeFirst();
    }
};

// The order of the list is kept, so a client and the data file both get the oldest entry first.
QJsonArray entriesOf(const QList<AssistantThread> &thread)
{
    QJsonArray entries;
    for (const AssistantThread &entry : thread)
        entries.append(QJsonObject{{kRole, entry.role}, {kText, entry.text}});
    return entries;
}

// A thread is one record of the data file, written whole (it is bounded).
void saveThread(Server &server, const QString &user)
{
    // constFind tells a user with no thread from one with a thread and inserts nothing. No thread
    // means the record is removed, which is how handleClearHistory empties the file as well.
    const auto thread = server.state<AssistantThreads>().byUser.constFind(user.toLower());
    if (thread == server.state<AssistantThreads>().byUser.constEnd())
        server.data().remove(kThreadRecord, user.toLower());
    else
        server.data().put(kThreadRecord, user.toLower(), {{QStringLiteral("entries"), entriesOf(*thread)}});
}

void loadThreads(Server &server)
{
    // Entries go through append, so a record with more than 200 of them is cut to its newest 200.
    // An entry with another role, or none, is left out, and a text longer than the limit is
    // shortened rather than refused.
    AssistantThreads &threads = server.state<AssistantThreads>();
    for (const auto &[key, record] : server.data().load(kThreadRecord)) {
        for (const QJsonValue &value : record.value(QStringLiteral("entries")).toArray()) {
            const QString role = value.toObject().value(kRole).toString();
            const QString text = value.toObject().value(kText).toString().left(kMaxTextLength);
            if (role == QLatin1String("user") || role == QLatin1String("assistant"))
                threads.append(key, role, text);
        }
    }
}

// The request's id, trimmed; empty (after answering "error") when it is unusable.
QString requestIdOf(Server &server, Client &client, const QJsonObject &data)
{
    if (!requireSignedIn(server, client))
        return {};
    // toString() gives an empty string for a value that is not a string, so a numeric id is
    // refused just like a missing one. Handlers must stop on an empty result, because the client
    // is not to get a second answer.
    const QString id = data.value(kRequestId).toString().trimmed();
    if (id.isEmpty() || id.size() > kMaxRequestIdLength) {
        server.send(client, QStringLiteral("error"), {{kReason, QStringLiteral("Некорректный запрос")}});
        return {};
    }
    return id;
}

// Why a question or a message text can't be taken (empty when it can).
QString textProblem(const QString &text)
{
    // Callers pass trimmed text, so a text of spaces alone counts as empty. Exactly 4000 units
    // still pass.
    if (text.isEmpty())
        return QStringLiteral("Пустой текст");
    if (text.size() > kMaxTextLength)
        return QStringLiteral("Слишком длинный текст");
    return {};
}

void handleChatGptRequest(Server &server, Client &client, const QJsonObject &data)
{
    const QString id = requestIdOf(server, client, data);
    if (id.isEmpty())
        return;
    static const QStringList actions{QStringLiteral("reply"), QStringLiteral("explain"), QStringLiteral("rewrite"),
                                     QStringLiteral("shorter")};
    const QString action = data.value(QStringLiteral("action")).toString().trimmed();
    const QString text = data.value(kText).toString().trimmed();
    // The action is checked before the text, so an unknown action with an empty text is reported
    // as an unknown action. Matching is case-sensitive.
    QString problem = actions.contains(action) ? textProblem(text) : QStringLiteral("Неизвестное действие");
    if (!problem.isEmpty()) {
        server.send(client, QStringLiteral("chatgpt_error"), {{kRequestId, id}, {kReason, problem}});
        return;
    }
    // The action "reply" with the text "Hi" gives "[reply] Hi". Nothing is added to the user's
    // thread on this path.
    server.send(client, QStringLiteral("chatgpt_result"),
                {{kRequestId, id}, {QStringLiteral("result"), QLatin1Char('[') + action + QStringLiteral("] ") + text}});
}

void handleAssistantRequest(Server &server, Client &client, const QJsonObject &data)
{
    const QString id = requestIdOf(server, client, data);
    if (id.isEmpty())
        return;
    const QString question = data.value(kText).toString().trimmed();
    const QString problem = textProblem(question);
    if (!problem.isEmpty()) {
        server.send(client, QStringLiteral("velmora_ai_error"), {{kRequestId, id}, {kReason, problem}});
        return;
    }
    // A refused question has already returned, so the thread gains a question and its answer
    // together. One save after both appends writes the pair in a single record, before the result
    // is sent.
    AssistantThreads &threads = server.state<AssistantThreads>();
    threads.append(client.user, QStringLiteral("user"), question);
    threads.append(client.user, QStringLiteral("assistant"), kStandInAnswer);
    saveThread(server, client.user);
    server.send(client, QStringLiteral("velmora_ai_result"), {{kRequestId, id}, {QStringLiteral("result"), kStandInAnswer}});
}

QJsonObject historyOf(Server &server, const QString &user, const QString &id)
{
    // value() returns an empty list for a user without a thread and does not insert one, so the
    // reply then holds an empty "messages" array.
    return {{kRequestId, id}, {QStringLiteral("messages"), entriesOf(server.state<AssistantThreads>().byUser.value(user.toLower()))}};
}

void handleGetHistory(Server &server, Client &client, const QJsonObject &data)
{
    const QString id = requestIdOf(server, client, data);
    if (!id.isEmpty())
        server.send(client, QStringLiteral("velmora_ai_history"), historyOf(server, client.user, id));
}

void handleClearHistory(Server &server, Client &client, const QJsonObject &data)
{
    const QString id = requestIdOf(server, client, data);
    if (id.isEmpty())
        return;
    // The thread must leave memory first: saveThread finds nothing for the user and so removes the
    // record, and historyOf then answers with an empty list that confirms the clearing.
    server.state<AssistantThreads>().byUser.remove(client.user.toLower());
    saveThread(server, client.user);
    server.send(client, QStringLiteral("velmora_ai_history"), historyOf(server, client.user, id));
}

}  // namespace
}  // namespace devserver

DEVSERVER_FEATURE(assistant)
{
    // Loading waits for the data file to be opened, because loadThreads reads the saved records
    // through server.data().
    server.onDataOpened(devserver::loadThreads);
    server.on(QStringLiteral("chatgpt_request"), devserver::handleChatGptRequest);
    server.on(QStringLiteral("velmora_ai_request"), devserver::handleAssistantRequest);
    server.on(QStringLiteral("get_velmora_ai_history"), devserver::handleGetHistory);
    server.on(QStringLiteral("clear_velmora_ai_history"), devserver::handleClearHistory);
}
