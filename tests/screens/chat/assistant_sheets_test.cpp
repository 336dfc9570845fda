// The assistant controller's tool sheets on the fake connection with short timings: ChatGPT for a
// message, the assistant thread, translation and the auto-reply settings, each through its model
// as the widgets drive it, and what reaches the connection, the composer and the page state; and
// the header menu that opens the last two.
#include "screens/chat/chat_fixture.h"

#include "screens/chat/chat_tool_sheet_views.h"
#include "screens/chat/chat_tool_sheets.h"
#include "services/translation/translation_client.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

namespace quelto::test {
namespace {

// Opens each tool sheet through the controller and then works its model directly, with no widgets
// involved. The show and translate calls return tasks that stay pending while the fake host holds
// the sheet open, so the tests discard them and use waitForSheet to get the model. Actions on a
// model send frames whose requestId the test copies into the scripted reply, or, for translation,
// go to a local HTTP endpoint. Results are then read from the model, the composer, the clipboard,
// the snack bars and the page's auto-reply state. Replies must follow the request they answer,
// since the id does not exist before.
class ChatAssistantSheetsTest : public SignedInChatFixture {
protected:
    // The sheet's request is open (the fake host waits for an answer) and its model exists.
    template<typename Model>
    Model *waitForSheet(const QString &name, Model *(ChatAssistantController::*model)() const)
    {
        // The host's list is checked for emptiness before last() is called, which needs an
        // element. The expectation does not stop the test, so null can be returned and callers
        // assert the pointer before using it.
        EXPECT_TRUE(waitUntil([&] { return !host.sheets.isEmpty() && host.sheets.last().name == name && (assistant().*model)(); }));
        return (assistant().*model)();
    }
    ChatAssistantController &assistant() { return state->assistant(); }
    QString lastRequestId(const QString &type) const { return lastSent(type).value("requestId").toString(); }
    static QVariantMap incoming(const QString &id, const QString &text, bool encrypted = false)
    {
        QVariantMap record = message(id, "bob", "alice", text);
        // Set on every record, so the plain messages carry an explicit false.
        record.insert("e2ee", encrypted);
        return record;
    }
};

// --- ChatGPT -------------------------------------------------------------------------------

TEST_F(ChatAssistantSheetsTest, ChatGptRunsOnlyOnTheButtonAndShowsResultOrFailure)
{
    openWith({incoming("m1", "  Сколько стоит?  ")});
    (void)state->assistant().showChatGptSheet(shown("m1"));
    // The model getter is passed as a member pointer, which lets one helper serve all the sheet
    // types.
    ChatGptSheetModel *sheet = waitForSheet(chat_tool_sheets::kChatGpt, &ChatAssistantController::chatGptSheet);
    ASSERT_TRUE(sheet);
    // The sheet works on the trimmed message, and this same text is what goes out in the request
    // below.
    EXPECT_EQ(sheet->messageText(), "Сколько стоит?");
    EXPECT_EQ(sheet->action(), "reply");
    EXPECT_EQ(sheet->runLabel(), "Предложить ответ");
    // Opening the sheet must not contact ChatGPT; a request goes out only when run is called.
    EXPECT_EQ(sentCount("chatgpt_request"), 0);

    struct Reply {
        const char *name;
        QString type;
        QVariantMap data;
        QString result;
        std::optional<QString> error;
    };
    // A failed run shows an empty result next to its error, so a result from the previous case
    // must not linger.
    const QList<Reply> replies{
        {"result", "chatgpt_result", {{"result", " Около ста. "}}, "Около ста.", std::nullopt},
        {"blank result", "chatgpt_result", {{"result", "   "}}, "", QString("ChatGPT вернул пустой ответ")},
        {"error with reason", "chatgpt_error", {{"reason", "лимит"}}, "", QString("лимит")},
        {"error without reason", "chatgpt_error", {}, "", QString("Ошибка ChatGPT")},
    };
    for (const Reply &c : replies) {
        SCOPED_TRACE(c.name);
        sheet->select("shorter");
        (void)sheet->run();
        EXPECT_TRUE(sheet->busy());
        EXPECT_EQ(sheet->runLabel(), "ChatGPT думает...");
        // Busy: neither another run nor another action.
        sheet->select("explain");
        // The choice made while busy is ignored, so the action still matches the request already
        // sent.
        EXPECT_EQ(sheet->action(), "shorter");
        const QJsonObject sent = lastSent("chatgpt_request");
        EXPECT_EQ(sent.value("action").toString(), "shorter");
        EXPECT_EQ(sent.value("text").toString(), "Сколько стоит?");
        QVariantMap data = c.data;
        // The id is known only after run has sent its frame, so it is added here and not in the
        // table.
        data.insert("requestId", lastRequestId("chatgpt_request"));
        frame(c.type, data);
        ASSERT_TRUE(waitUntil([&] { return !sheet->busy(); }));
        EXPECT_EQ(sheet->result(), c.result);
        EXPECT_EQ(sheet->error(), c.error);
        // Separates the runs on the fake clock, so that no two requests start at the same reading.
        harness.clock.advanceMillis(1);
    }

    // No reply within the time-out; the late reply changes nothing.
    (void)sheet->run();
    // The id is saved while the request is pending, to address a reply to it after it has timed
    // out.
    const QString late = lastRequestId("chatgpt_request");
    ASSERT_TRUE(waitUntil([&] { return !sheet->busy(); }));
    EXPECT_EQ(sheet->error(), QString("ChatGPT не ответил вовремя"));
    frame("chatgpt_result", {{"requestId", late}, {"result", "поздно"}});
    // Gives the late reply time to be handled; without the wait, the checks below could pass
    // before a wrong update showed.
    spinFor(20);
    EXPECT_EQ(sheet->result(), "");
    EXPECT_EQ(state->assistant().pendingChatGptRequestCount(), 0);
    // Choosing another action clears the failure.
    sheet->select("explain");
    EXPECT_FALSE(sheet->error());
}

TEST_F(ChatAssistantSheetsTest, CopyAndInsertTheChatGptResult)
{
    openWith({incoming("m1", "text")});
    (void)state->assistant().showChatGptSheet(shown("m1"));
    ChatGptSheetModel *sheet = waitForSheet(chat_tool_sheets::kChatGpt, &ChatAssistantController::chatGptSheet);
    ASSERT_TRUE(sheet);
    // A draft is put in first to show that inserting replaces the composer's text and does not
    // append to it.
    state->composerController().setTextWithCaretAtEnd("черновик");

    // Nothing to insert yet.
    EXPECT_FALSE(sheet->insertResult());
    (void)sheet->run();
    frame("chatgpt_result", {{"requestId", lastRequestId("chatgpt_request")}, {"result", "  Готовый ответ  "}});
    ASSERT_TRUE(waitUntil([&] { return !sheet->busy(); }));
    // The copied text is the trimmed result: the reply had two spaces on both sides.
    sheet->copyResult();
    EXPECT_EQ(host.clipboard, "Готовый ответ");
    EXPECT_EQ(host.lastSnackBarText(), "Ответ ChatGPT скопирован");
    EXPECT_EQ(host.snackBars.last().durationMs, 1000);
    // The spy must exist before insertResult, as it records only signals emitted after it is
    // connected.
    QSignalSpy focus(state.get(), &ChatScreenState::composerFocusRequested);
    EXPECT_TRUE(sheet->insertResult());
    EXPECT_EQ(state->composerController().text(), "Готовый ответ");
    // The caret goes to the end: 7 letters, a space and 5 letters make 13.
    EXPECT_EQ(state->composerController().selectionStart(), 13);
    // The focus request may come through the event loop, so it is awaited and not read at once.
    EXPECT_TRUE(waitUntil([&] { return focus.count() == 1; }));
}

TEST_F(ChatAssistantSheetsTest, ChatGptAndTranslationRefuseEncryptedOrEmptyMessages)
{
    // One message is encrypted and the other has nothing but spaces; both must be refused by the
    // controller itself, whatever the menus offer.
    openWith({incoming("secret", "пароль 1234", true), incoming("blank", "   ")});
    for (const char *id : {"secret", "blank"}) {
        SCOPED_TRACE(id);
        (void)state->assistant().showChatGptSheet(shown(id));
        (void)state->assistant().translateMessage(shown(id));
    }
    // Nothing is expected to happen, so there is no condition to wait for; the pause gives a
    // wrongly opened sheet time to appear.
    spinFor(30);
    EXPECT_TRUE(host.sheets.isEmpty());
    EXPECT_EQ(sentCount("chatgpt_request"), 0);
    // The menus offer neither for the encrypted one.
    for (const ChatMessageMenuEntry &entry : state->menus().messageMenu(shown("secret"), ChatMessageMenu::context)) {
        // The loop proves an absence, so it would also pass on an empty menu.
        EXPECT_NE(entry.value, "translate");
        EXPECT_NE(entry.value, "chatgpt");
    }
}

TEST_F(ChatAssistantSheetsTest, ClosingThePageFailsTheWaitingRequestsAtOnce)
{
    openWith({incoming("m1", "text")});
    (void)state->assistant().showChatGptSheet(shown("m1"));
    ChatGptSheetModel *sheet = waitForSheet(chat_tool_sheets::kChatGpt, &ChatAssistantController::chatGptSheet);
    ASSERT_TRUE(sheet);
    // Disposing the page may delete the model, and QPointer turns null when that happens, where
    // the raw pointer would dangle.
    QPointer<ChatGptSheetModel> guard(sheet);
    (void)sheet->run();
    std::optional<QString> failure;
    // A second request, of the other kind, is left waiting so that dispose has to end both the
    // ChatGPT and the assistant one.
    auto pending = state->assistant().requestVelmoraAi("вопрос");
    // The watch variable keeps the continuation alive until the failure has been recorded.
    auto watch = pending.then([](QString) {}, [&](const std::exception &e) { failure = QString::fromUtf8(e.what()); });
    // No reply is sent, so the waits can end only through this call or a time-out; the expected
    // text tells the two apart.
    state->dispose();
    ASSERT_TRUE(waitUntil([&] { return failure.has_value(); }));
    EXPECT_EQ(*failure, "Чат закрыт");
    EXPECT_EQ(state->assistant().pendingChatGptRequestCount(), 0);
    EXPECT_EQ(state->assistant().pendingAssistantRequestCount(), 0);
    // The sheet's own request ended the same way.
    if (guard) {
        // The model can still vanish during this wait, hence the null check inside the condition
        // and again after it.
        ASSERT_TRUE(waitUntil([&] { return !guard || !guard->busy(); }));
        if (guard) {
            EXPECT_EQ(guard->error(), QString("Чат закрыт"));
        }
    }
}

// --- assistant -----------------------------------------------------------------------------

TEST_F(ChatAssistantSheetsTest, TheAssistantSheetOpensOnTheFilteredThread)
{
    openWith({});
    (void)state->assistant().showVelmoraAiSheet();
    // The history is requested before the sheet is shown, so waiting for the sheet here would not
    // work until the reply is sent.
    ASSERT_TRUE(waitUntil([&] { return sentCount("get_velmora_ai_history") == 1; }));
    EXPECT_TRUE(host.sheets.isEmpty());  // only once the history arrived
    // Of these five entries two survive: the user's text is trimmed and the role " assistant " is
    // accepted once trimmed. The system entry, the plain string and the blank text are dropped.
    const QVariantList messages{
        QVariantMap{{"role", "user"}, {"text", " Привет "}},
        QVariantMap{{"role", "system"}, {"text", "скрыто"}},
        QString("not a map"),
        QVariantMap{{"role", "assistant"}, {"text", "  "}},
        QVariantMap{{"role", " assistant "}, {"text", "Здравствуйте"}},
    };
    frame("velmora_ai_history", {{"requestId", lastRequestId("get_velmora_ai_history")}, {"messages", messages}});
    AssistantSheetModel *sheet = waitForSheet(chat_tool_sheets::kAssistant, &ChatAssistantController::assistantSheet);
    ASSERT_TRUE(sheet);
    const QList<QVariantMap> expected{{{"role", "user"}, {"text", "Привет"}}, {{"role", "assistant"}, {"text", "Здравствуйте"}}};
    EXPECT_EQ(sheet->thread(), expected);
    EXPECT_FALSE(sheet->error());

    // A question goes out with the peer; the field and the button wait for its answer.
    sheet->setQuestion("  Что нового?  ");
    (void)sheet->send();
    // The question appears in the thread and leaves the field at once, before any answer arrives.
    EXPECT_TRUE(sheet->busy());
    EXPECT_EQ(sheet->question(), "");
    EXPECT_EQ(sheet->thread().last().value("text").toString(), "Что нового?");
    const QJsonObject sent = lastSent("velmora_ai_request");
    EXPECT_EQ(sent.value("peer").toString(), "bob");
    EXPECT_EQ(sent.value("text").toString(), "Что нового?");
    // Typing is still possible while busy, but send does nothing: the count stays at 1 and the
    // text waits in the field for the next send.
    sheet->setQuestion("второй");
    (void)sheet->send();
    EXPECT_EQ(sentCount("velmora_ai_request"), 1);
    frame("velmora_ai_result", {{"requestId", sent.value("requestId").toString()}, {"result", " Всё хорошо "}});
    ASSERT_TRUE(waitUntil([&] { return !sheet->busy(); }));
    // Two entries from the history, the question and its answer make 4.
    EXPECT_EQ(sheet->thread().size(), 4);
    EXPECT_EQ(sheet->thread().last(), (QVariantMap{{"role", "assistant"}, {"text", "Всё хорошо"}}));

    // An empty answer fails; the question stays.
    (void)sheet->send();
    // The send above used "второй", left in the field from before. Its blank answer adds no entry,
    // so the thread grows from 4 to 5 by the question alone.
    frame("velmora_ai_result", {{"requestId", lastRequestId("velmora_ai_request")}, {"result", " "}});
    ASSERT_TRUE(waitUntil([&] { return !sheet->busy(); }));
    EXPECT_EQ(sheet->error(), QString("QUELTO AI вернул пустой ответ"));
    EXPECT_EQ(sheet->thread().size(), 5);

    // Clearing: a failure keeps the thread, success empties it.
    (void)sheet->clear();
    // A clear request has its own id and fails through the same error frame as a question does.
    frame("velmora_ai_error", {{"requestId", lastRequestId("clear_velmora_ai_history")}, {"reason", "нет"}});
    ASSERT_TRUE(waitUntil([&] { return !sheet->busy(); }));
    EXPECT_EQ(sheet->error(), QString("нет"));
    EXPECT_EQ(sheet->thread().size(), 5);
    harness.clock.advanceMillis(1);
    (void)sheet->clear();
    // The reply has no messages key, and the thread must still end up empty, with the earlier
    // error gone.
    frame("velmora_ai_history", {{"requestId", lastRequestId("clear_velmora_ai_history")}});
    ASSERT_TRUE(waitUntil([&] { return !sheet->busy(); }));
    EXPECT_TRUE(sheet->thread().isEmpty());
    EXPECT_FALSE(sheet->error());
}

TEST_F(ChatAssistantSheetsTest, AFailedHistoryOpensAnEmptyThreadWithItsError)
{
    openWith({});
    (void)state->assistant().showVelmoraAiSheet();
    // No history frame is sent, so the sheet opens only after the request has timed out, within
    // the helper's wait.
    AssistantSheetModel *sheet = waitForSheet(chat_tool_sheets::kAssistant, &ChatAssistantController::assistantSheet);
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->thread().isEmpty());
    EXPECT_EQ(sheet->error(), QString("QUELTO AI не ответил вовремя"));
    // A question after the sheet closed is not applied to it.
    sheet->setQuestion("q");
    (void)sheet->send();
    // Answering the host's sheet request closes the sheet while the question is still waiting for
    // its reply.
    host.sheetAnswers.answer(QVariant());
    // The model may be gone already or still exist as closed; either is accepted.
    ASSERT_TRUE(waitUntil([&] { return !state->assistant().assistantSheet() || state->assistant().assistantSheet()->isClosed(); }));
    // Long enough for the short time-out of the open question to pass, after which its entry must
    // be gone from the pending count.
    spinFor(200);
    EXPECT_EQ(state->assistant().pendingAssistantRequestCount(), 0);

    runTask(harness.service().disconnect());
    (void)state->assistant().showVelmoraAiSheet();
    ASSERT_TRUE(waitUntil([&] { return host.sheets.size() == 2; }));
    // The host's list already holds the first sheet, so the count of 2 above is what shows that a
    // new one opened.
    AssistantSheetModel *offline = state->assistant().assistantSheet();
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->error(), QString("Нет подключения к серверу"));
}

// --- translation ---------------------------------------------------------------------------

// A stand-in endpoint answering every request with the same reply.
class Endpoint {
public:
    explicit Endpoint(QByteArray body)
    {
        // The body is captured by value because the constructor's parameter is gone by the time a
        // connection arrives.
        QObject::connect(&server, &QTcpServer::newConnection, [this, body] {
            // One newConnection signal can stand for several waiting sockets, so the queue is
            // drained.
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                // The socket is also the context object, so the handler is dropped together with
                // it.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, body] {
                    const QByteArray head = socket->readAll();
                    // Keeps only the request line, which holds the path and query that the test
                    // inspects.
                    requests.append(head.left(head.indexOf("\r\n")));
                    // Content-Length is the size of the byte array, not a count of characters, so
                    // Arabic text in UTF-8 is measured correctly.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                                  + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
            }
        });
        // No port is given, so the system picks a free one.
        server.listen(QHostAddress::LocalHost);
    }
    // The port is known only after listen has succeeded, so this must not be called earlier.
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }
    QTcpServer server;
    QByteArrayList requests;
};

TEST_F(ChatAssistantSheetsTest, TranslationShowsTheResultInItsDirectionOrTheFixedFailure)
{
    // The reply carries the translation in two segments, the second without the null that follows
    // the first; the expected text is both joined in order.
    Endpoint endpoint(R"([[["مرحبا ",null],["يا صديقي"]]])");
    TranslationClient client(endpoint.base());
    // Set before openWith so that the client is in place when the page is opened.
    translation = &client;
    openWith({incoming("m1", "Привет, друг")});
    (void)state->assistant().translateMessage(shown("m1"));
    TranslationSheetModel *sheet = waitForSheet(chat_tool_sheets::kTranslation, &ChatAssistantController::translationSheet);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->target(), "ru") << "the interface's language first";
    sheet->select("ar");
    (void)sheet->run();
    ASSERT_TRUE(waitUntil([&] { return !sheet->busy(); }));
    EXPECT_EQ(sheet->translation(), "مرحبا يا صديقي");
    EXPECT_EQ(sheet->translationLanguage(), "ar");
    // Selecting a language sends nothing by itself; the one request comes from run.
    ASSERT_EQ(endpoint.requests.size(), 1);
    // The chosen language must be in the query, and %D0%9F is the percent-encoded UTF-8 of "П",
    // the first letter of the message.
    EXPECT_TRUE(endpoint.requests.first().contains("tl=ar&dt=t&q=%D0%9F")) << endpoint.requests.first().constData();
    sheet->copyTranslation();
    EXPECT_EQ(host.clipboard, "مرحبا يا صديقي");
    EXPECT_EQ(host.lastSnackBarText(), "Перевод скопирован");

    // Another language clears the translation until the next run.
    sheet->select("en");
    // Both the text and its language are cleared, so an old translation is not shown under the
    // newly chosen language.
    EXPECT_EQ(sheet->translation(), "");
    EXPECT_EQ(sheet->translationLanguage(), "");
}

TEST_F(ChatAssistantSheetsTest, EveryTranslationFailureShowsTheSameMessage)
{
    // The braces matter: with round brackets this line would declare a function and not an object.
    TranslationClient unset{QString()};
    translation = &unset;
    openWith({incoming("m1", "text")});
    (void)state->assistant().translateMessage(shown("m1"));
    TranslationSheetModel *sheet = waitForSheet(chat_tool_sheets::kTranslation, &ChatAssistantController::translationSheet);
    ASSERT_TRUE(sheet);
    (void)sheet->run();
    ASSERT_TRUE(waitUntil([&] { return !sheet->busy(); }));
    // The model shows one fixed text and not the reason the client failed with.
    EXPECT_EQ(sheet->error(), QString("Не удалось перевести. Проверь интернет и попробуй ещё раз."));
    EXPECT_EQ(sheet->translation(), "");
}

// --- auto-reply ----------------------------------------------------------------------------

TEST_F(ChatAssistantSheetsTest, TheSheetShowsTheDefaultsInTheUsersLanguageAndSavesThem)
{
    openWith({});
    // The language is switched before the sheet opens, so its defaults are the English ones.
    ASSERT_TRUE(runTask(language->select("en")));
    // The frame brings no texts, which leaves the page on its built-in defaults.
    frame("auto_reply_settings", {{"peer", "bob"}});
    (void)state->assistant().showAutoReplySettings();
    AutoReplySheetModel *sheet = waitForSheet(chat_tool_sheets::kAutoReply, &ChatAssistantController::autoReplySheet);
    ASSERT_TRUE(sheet);
    const QString goal = language->text("autoGoalDefault");
    const QString prompt = language->text("autoPromptDefault");
    const QString boundaries = language->text("autoBoundariesDefault");
    // Guards the test itself: if the localized goal equalled the built-in one, the comparisons
    // below would prove nothing about the language.
    ASSERT_NE(goal, ChatAssistantController::AutoReply::defaultGoal);
    EXPECT_EQ(sheet->values().goal, goal);
    EXPECT_EQ(sheet->values().style, prompt);
    EXPECT_EQ(sheet->values().boundaries, boundaries);
    EXPECT_TRUE(sheet->save());
    const QJsonObject sent = lastSent("set_auto_reply_settings");
    EXPECT_EQ(sent.value("goal").toString(), goal);
    EXPECT_EQ(sent.value("prompt").toString(), prompt);
    EXPECT_EQ(sent.value("boundaries").toString(), boundaries);
    // After saving, the page holds the localized text as its goal, no longer the built-in
    // constant.
    EXPECT_EQ(state->assistant().autoReply().goal, goal);
}

TEST_F(ChatAssistantSheetsTest, StoredTextsCountAsTheDefaultOnlyByTheirRules)
{
    openWith({});
    const QString localized = language->text("autoGoalDefault");
    const QString start = QStringLiteral("Поддерживать полезный");
    // The middle two cases sit on either side of a length limit. The start has 21 characters, so
    // 198 dots make 219, still shown as the default, while 199 dots make 220 and count as the
    // user's own text.
    const struct {
        QString goal;
        bool shownAsDefault;
    } goals[] = {
        {ChatAssistantController::AutoReply::defaultGoal, true},
        {start + QString(219 - start.size(), QLatin1Char('.')), true},
        {start + QString(220 - start.size(), QLatin1Char('.')), false},
        {QStringLiteral("Договориться"), false},
    };
    for (const auto &c : goals) {
        SCOPED_TRACE(c.goal.size());
        frame("auto_reply_settings", {{"peer", "bob"}, {"goal", c.goal}});
        // A text taken for the default is shown in the interface's language; others are shown
        // unchanged.
        EXPECT_EQ(state->assistant().autoReplySheetValues().goal, c.shownAsDefault ? localized : c.goal);
    }
    const QString style = language->text("autoPromptDefault");
    // The built-in prompt counts as the default even with a sentence added. The short forms show
    // that "Отвечай коротко" alone is not enough.
    const struct {
        QString prompt;
        bool shownAsDefault;
    } prompts[] = {
        {ChatAssistantController::AutoReply::defaultPrompt + " Говори обо всём.", true},
        {"Отвечай коротко и на языке собеседника", true},
        {"Отвечай коротко", false},
    };
    for (const auto &c : prompts) {
        SCOPED_TRACE(c.prompt.toStdString());
        frame("auto_reply_settings", {{"peer", "bob"}, {"prompt", c.prompt}});
        EXPECT_EQ(state->assistant().autoReplySheetValues().style, c.shownAsDefault ? style : c.prompt);
    }
}

TEST_F(ChatAssistantSheetsTest, ClearingAFieldSavesTheDefaultButSwitchingOffSendsItEmpty)
{
    openWith({});
    frame("auto_reply_settings", {{"peer", "bob"}, {"enabled", true}, {"goal", "Договориться о встрече"}});
    (void)state->assistant().showAutoReplySettings();
    AutoReplySheetModel *sheet = waitForSheet(chat_tool_sheets::kAutoReply, &ChatAssistantController::autoReplySheet);
    ASSERT_TRUE(sheet);
    sheet->setGoal("   ");
    // Switching off sends its frame at once, without save, and with the blank goal as it stands.
    sheet->setEnabled(false);
    QJsonObject sent = lastSent("set_auto_reply_settings");
    // The fallback is true, so a frame that lacked the enabled key would fail here as well.
    EXPECT_FALSE(sent.value("enabled").toBool(true));
    EXPECT_EQ(sent.value("goal").toString(), "");
    EXPECT_FALSE(state->assistant().autoReplyEnabled());
    EXPECT_EQ(state->assistant().autoReply().goal, "Договориться о встрече");  // the other values stay
    EXPECT_FALSE(sheet->isClosed());

    // Switching on only changes the sheet; saving sends the default goal.
    clearSent();
    // The earlier frames were cleared just before, so a count of 0 really means that this call
    // sent nothing.
    sheet->setEnabled(true);
    EXPECT_EQ(sentCount("set_auto_reply_settings"), 0);
    sheet->setMode("idle");
    // The interval set in idle mode must survive the return to auto: 120 is still sent and stored
    // below.
    sheet->setIdleSeconds(120);
    sheet->setMode("auto");
    sheet->setDelaySeconds(10);
    EXPECT_TRUE(sheet->save());
    sent = lastSent("set_auto_reply_settings");
    EXPECT_TRUE(sent.value("enabled").toBool());
    // The goal is still the blank one set earlier; save replaces it with the default, where
    // switching off sent it empty.
    EXPECT_EQ(sent.value("goal").toString(), language->text("autoGoalDefault"));
    EXPECT_EQ(sent.value("mode").toString(), "auto");
    EXPECT_EQ(sent.value("idleSeconds").toInt(), 120);
    EXPECT_EQ(sent.value("delaySeconds").toInt(), 10);
    EXPECT_TRUE(state->assistant().autoReplyEnabled());
    EXPECT_EQ(state->assistant().autoReply().idleSeconds, 120);

    // The field stops at its limit.
    sheet->setContext(QString(900, QLatin1Char('c')));
    // The 900 characters are cut to the limit and not rejected.
    EXPECT_EQ(sheet->values().context.size(), AutoReplySheetModel::kContextLimit);
    sheet->restart();
    EXPECT_EQ(lastSent("clear_auto_reply_history").value("peer").toString(), "bob");
}

TEST_F(ChatAssistantSheetsTest, AFrameThatCannotBeSentLeavesThePageAsItWas)
{
    openWith({});
    frame("auto_reply_settings", {{"peer", "bob"}, {"enabled", true}, {"mode", "suggest"}});
    (void)state->assistant().showAutoReplySettings();
    AutoReplySheetModel *sheet = waitForSheet(chat_tool_sheets::kAutoReply, &ChatAssistantController::autoReplySheet);
    ASSERT_TRUE(sheet);
    // The connection stays up but refuses frames, which is a different failure from the disconnect
    // further down.
    harness.channel()->acceptSends = false;
    const ChatAssistantController::AutoReply before = state->assistant().autoReply();

    // The refused frame must leave the switch on in both the sheet and the page.
    sheet->setEnabled(false);
    EXPECT_TRUE(sheet->values().enabled);
    EXPECT_TRUE(state->assistant().autoReplyEnabled());
    EXPECT_EQ(host.lastSnackBarText(), "Для настройки QUELTO AI нужен интернет");
    // Compared with a freshly built error notice, so the test does not depend on a particular
    // colour.
    EXPECT_EQ(host.snackBars.last().background, SnackBarRequest::error(QString()).background);

    sheet->setMode("auto");
    // The failed save repeats the text already shown, so only the count can prove that a second
    // notice appeared.
    const int notices = int(host.snackBars.size());
    EXPECT_FALSE(sheet->save());
    EXPECT_EQ(host.snackBars.size(), notices + 1);
    // The sheet's mode changed, but the page keeps the one from before the refused save.
    EXPECT_EQ(state->assistant().autoReply().mode, before.mode);
    EXPECT_TRUE(state->assistant().autoReplyEnabled());

    // Without a connection the sheet does not open.
    host.sheetAnswers.answer(QVariant());
    runTask(harness.service().disconnect());
    const qsizetype sheets = host.sheets.size();
    (void)state->assistant().showAutoReplySettings();
    // Allows time for a sheet to open by mistake before the count is compared.
    spinFor(20);
    EXPECT_EQ(host.sheets.size(), sheets);
    EXPECT_EQ(host.lastSnackBarText(), "Для настройки QUELTO AI нужен интернет");
}

// --- the header menu -----------------------------------------------------------------------

TEST_F(ChatAssistantSheetsTest, TheHeaderMenuEndsWithTheAssistantAndAutoReplies)
{
    openWith({});
    // Reads the menu anew on each call, so it reflects the page's state at that moment.
    auto entries = [this] {
        QStringList values;
        for (const PopupMenuItem &item : state->headerMenuItems())
            values.append(item.value);
        return values;
    };
    EXPECT_EQ(entries(), (QStringList{"e2ee", "trust", "ai", "auto"}));
    // No settings frame has arrived yet, so the entry is disabled; after the frame below it is
    // enabled and its label reports that auto-replies are on.
    EXPECT_FALSE(state->headerMenuItems().last().enabled);
    EXPECT_EQ(state->headerMenuItems().last().label, "Настроить автоответы");
    frame("auto_reply_settings", {{"peer", "bob"}, {"enabled", true}});
    EXPECT_TRUE(state->headerMenuItems().last().enabled);
    EXPECT_EQ(state->headerMenuItems().last().label, "Автоответы · включены");
    EXPECT_EQ(state->headerMenuItems().at(2).label, "QUELTO AI");

    // The answer must be scripted before the menu is shown, as it stands in for the user's choice.
    host.popupAnswers.script(QStringLiteral("auto"));
    (void)state->showHeaderMenu(QPoint(1, 1));
    EXPECT_TRUE(waitUntil([&] { return !host.sheets.isEmpty() && host.sheets.last().name == chat_tool_sheets::kAutoReply; }));
}

}  // namespace
}  // namespace quelto::test
