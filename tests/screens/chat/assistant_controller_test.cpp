// The chat's assistant controller on the fake connection with short timings: the assistant's and
// ChatGPT's requests and their replies, time-outs and failures, and the auto-reply agent's frames.
#include "screens/chat/chat_fixture.h"

namespace quelto::test {
namespace {

// Drives the assistant side of an open chat by starting requests or feeding it frames, then checks
// what the caller, the controller's state and the host's snack bars end up with. Replies find
// their request through requestId, so the reply tests start the request first, learn its id and
// then send the frame. The auto-reply tests need no request: a frame names a peer, and the tests
// expect one for carol to leave bob's chat alone. Tasks finish on the event loop, which is why
// their outcomes are awaited with waitUntil, while the effects of auto-reply frames are checked
// straight after the frame.
class ChatAssistantControllerTest : public SignedInChatFixture {};

// How a request ended: its result text or its error text.
struct ReplyCase {
    const char *name;
    QString type;
    QVariantMap extra;
    // An empty optional means the request must fail. Exactly one of result and error is expected
    // per case, and the other stays at its empty default.
    std::optional<QString> result;
    QString error;
};

// Starts a request, answers it with the case's frame (after a frame for another request id) and
// compares the outcome; `read` turns the request's value into text.
template<typename T>
void expectReply(const ReplyCase &c, QCoro::Task<T> task, const QString &requestId,
                 const std::function<QString(const T &)> &read, const std::function<int()> &pendingCount,
                 const std::function<void(const QString &, const QVariantMap &)> &frame)
{
    SCOPED_TRACE(c.name);
    // Two optionals tell "not finished yet" apart from "finished with an empty text", which the
    // wait below relies on.
    std::optional<QString> result;
    std::optional<QString> error;
    // The continuations write into locals by reference, so the task is kept in a variable while
    // the function waits for one of them to run.
    auto done = task.then([&](T value) { result = read(value); },
                          [&](const std::exception &failure) { error = QString::fromUtf8(failure.what()); });
    // Without an id the answer below could not be matched to the request, and the case would only
    // fail later, in the wait.
    ASSERT_FALSE(requestId.isEmpty());
    // This reply belongs to nobody here. If the controller ignored requestId, the request would
    // end with "ignored" instead of the case's own outcome.
    frame(c.type, QVariantMap{{"requestId", "other"}, {"result", "ignored"}});
    QVariantMap data{{"requestId", requestId}};
    data.insert(c.extra);
    frame(c.type, data);
    // Either outcome ends the wait, so a wrong one shows up in the comparisons below and not as a
    // time-out of the test.
    ASSERT_TRUE(waitUntil([&] { return result || error; }));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(error.value_or(QString()), c.error);
    // A finished request must leave the pending table whether it succeeded or failed, otherwise
    // the count would grow with each case.
    EXPECT_EQ(pendingCount(), 0);
}

TEST_F(ChatAssistantControllerTest, AssistantAndChatGptRepliesCompleteTheirRequests)
{
    openWith({});
    // frame is a fixture member, so it is wrapped to be passed to the free function template.
    auto send = [this](const QString &type, const QVariantMap &data) { frame(type, data); };
    const QList<ReplyCase> chatGptCases{
        {"result", "chatgpt_result", {{"result", " ответ "}}, QString("ответ"), {}},
        {"empty result", "chatgpt_result", {{"result", " "}}, std::nullopt, "ChatGPT вернул пустой ответ"},
        {"error with reason", "chatgpt_error", {{"reason", "quota"}}, std::nullopt, "quota"},
        {"error without reason", "chatgpt_error", {}, std::nullopt, "Ошибка ChatGPT"},
    };
    for (const ReplyCase &c : chatGptCases) {
        // A QCoro task runs eagerly up to its first suspension, so the request frame is already
        // out when lastSent reads its id in the next statement.
        auto task = state->assistant().requestChatGpt("summary", "text");
        expectReply<QString>(
            c, std::move(task), lastSent("chatgpt_request").value("requestId").toString(),
            [](const QString &value) { return value; }, [this] { return state->assistant().pendingChatGptRequestCount(); }, send);
        // Each case starts its request at a different reading of the fake clock.
        harness.clock.advanceMillis(1);
    }

    const QList<ReplyCase> assistantCases{
        {"result", "velmora_ai_result", {{"answer", "42"}}, QString("42"), {}},
        {"history", "velmora_ai_history", {{"answer", "h"}}, QString("h"), {}},
        {"error with reason", "velmora_ai_error", {{"reason", "busy"}}, std::nullopt, "busy"},
        {"error without reason", "velmora_ai_error", {}, std::nullopt, "QUELTO AI error"},
    };
    for (const ReplyCase &c : assistantCases) {
        // Here the id is made up front and handed to the wait, unlike the ChatGPT case, where it
        // is read back from the sent frame. The callback is empty, so nothing has to be sent for
        // the reply to be matched.
        const QString requestId = state->assistant().velmoraAiRequestId(c.type);
        auto task = state->assistant().waitForVelmoraAiRequest(requestId, [] {});
        expectReply<QVariantMap>(
            c, std::move(task), requestId, [](const QVariantMap &value) { return value.value("answer").toString(); },
            [this] { return state->assistant().pendingAssistantRequestCount(); }, send);
        harness.clock.advanceMillis(1);
    }
}

template<typename T>
QString failureOf(QCoro::Task<T> task)
{
    std::optional<QString> error;
    // A task that succeeds leaves error empty; the wait then runs out, the expectation fails and
    // an empty text is returned.
    auto done = task.then([](T) {}, [&](const std::exception &e) { error = QString::fromUtf8(e.what()); });
    EXPECT_TRUE(waitUntil([&] { return error.has_value(); }));
    return error.value_or(QString());
}

TEST_F(ChatAssistantControllerTest, RequestsFailFastOrTimeOut)
{
    openWith({});
    // Two spaces count as an empty message, so the request fails with its own text and not with
    // the time-out's.
    EXPECT_EQ(failureOf(state->assistant().requestChatGpt("a", "  ")), "Пустое сообщение");
    // No reply frame is sent for this request or the next, so the short time-out is what ends
    // them.
    EXPECT_EQ(failureOf(state->assistant().requestChatGpt("a", "text")), "ChatGPT не ответил вовремя");
    EXPECT_EQ(failureOf(state->assistant().waitForVelmoraAiRequest("r1", [] {})), "QUELTO AI не ответил вовремя");
    // Timed-out requests must be removed too, not just answered ones.
    EXPECT_EQ(state->assistant().pendingChatGptRequestCount(), 0);
    EXPECT_EQ(state->assistant().pendingAssistantRequestCount(), 0);

    // From here on the expected text tells a missing connection apart from a time-out.
    runTask(harness.service().disconnect());
    EXPECT_EQ(failureOf(state->assistant().requestChatGpt("a", "text")), "Нет подключения к серверу");
    EXPECT_EQ(failureOf(state->assistant().waitForVelmoraAiRequest("r2", [] {})), "Нет подключения к серверу");
}

TEST_F(ChatAssistantControllerTest, AutoReplySettingsAreReadTolerantly)
{
    struct Case {
        const char *name;
        QVariantMap data;
        QString mode;
        qint64 idle;
        qint64 delay;
    };
    // Values outside the accepted lists fall back to the defaults and are not rounded to a
    // neighbour: idle 45 becomes 60 and delay 7 becomes 5. Numbers may arrive as text, so "120" is
    // read as 120, while "soon" and a list count as missing.
    const QList<Case> cases{
        {"valid values", {{"mode", "suggest"}, {"idleSeconds", 300}, {"delaySeconds", 10}}, "suggest", 300, 10},
        {"text numbers", {{"mode", " idle "}, {"idleSeconds", "120"}, {"delaySeconds", "3"}}, "idle", 120, 3},
        {"outside the lists", {{"mode", "chaos"}, {"idleSeconds", 45}, {"delaySeconds", 7}}, "auto", 60, 5},
        {"missing", {}, "auto", 60, 5},
        {"garbage", {{"idleSeconds", "soon"}, {"delaySeconds", QVariantList{}}}, "auto", 60, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        openWith({});
        QVariantMap data{{"peer", "bob"}};
        // Merges the case's keys over the peer, which has to stay bob for the frame to apply to
        // this chat.
        data.insert(c.data);
        frame("auto_reply_settings", data);
        EXPECT_EQ(state->assistant().autoReply().mode, c.mode);
        EXPECT_EQ(state->assistant().autoReply().idleSeconds, c.idle);
        EXPECT_EQ(state->assistant().autoReply().delaySeconds, c.delay);
        EXPECT_FALSE(state->assistant().autoReplyLoading());
        // Drops the page so that the next case starts from fresh settings; otherwise values left
        // by one case could pass for the defaults of the next.
        state.reset();
    }
}

TEST_F(ChatAssistantControllerTest, SavedAutoReplySettingsKeepTheModeAndIntervalsInTheirLists)
{
    openWith({});
    ChatAssistantController::AutoReply settings;
    settings.enabled = true;
    settings.mode = "until_goal";
    settings.idleSeconds = 120;
    settings.delaySeconds = 10;
    // Settings applied directly go through the same limits as those in a frame: the second call
    // below turns 45 and 7 into 60 and 5.
    state->assistant().applyAutoReplySettings(settings);
    EXPECT_EQ(state->assistant().autoReply().mode, "until_goal");
    EXPECT_EQ(state->assistant().autoReply().idleSeconds, 120);
    EXPECT_EQ(state->assistant().autoReply().delaySeconds, 10);
    settings.mode = "whatever";
    settings.idleSeconds = 45;
    settings.delaySeconds = 7;
    state->assistant().applyAutoReplySettings(settings);
    EXPECT_EQ(state->assistant().autoReply().mode, "auto");
    EXPECT_EQ(state->assistant().autoReply().idleSeconds, 60);
    EXPECT_EQ(state->assistant().autoReply().delaySeconds, 5);
    EXPECT_TRUE(state->assistant().autoReplyEnabled());
}

TEST_F(ChatAssistantControllerTest, AutoReplyTextsKeepOrClearAsReceived)
{
    openWith({});
    // No prompt is given, so the default one must remain.
    frame("auto_reply_settings", {{"peer", "bob"}, {"enabled", true}, {"goal", "Договориться о встрече"},
                                  {"context", "коллега"}, {"saved", true}});
    EXPECT_TRUE(state->assistant().autoReplyEnabled());
    EXPECT_EQ(state->assistant().autoReply().goal, "Договориться о встрече");
    EXPECT_EQ(state->assistant().autoReply().context, "коллега");
    EXPECT_EQ(state->assistant().autoReply().prompt, ChatAssistantController::AutoReply::defaultPrompt);
    EXPECT_EQ(host.lastSnackBarText(), "🤖 QUELTO AI автообщение включено для bob");
    EXPECT_EQ(host.snackBars.last().durationMs, 1700);

    // An empty goal keeps the earlier one, but an empty context clears it. The missing enabled key
    // reads as off, which the notice confirms.
    frame("auto_reply_settings", {{"peer", "bob"}, {"goal", ""}, {"context", ""}, {"saved", true}});
    EXPECT_EQ(state->assistant().autoReply().goal, "Договориться о встрече");
    EXPECT_EQ(state->assistant().autoReply().context, "");
    EXPECT_EQ(host.lastSnackBarText(), "QUELTO AI автообщение выключено для bob");

    // The count is taken first because the frame for carol must add no notice.
    const int notices = int(host.snackBars.size());
    frame("auto_reply_settings", {{"peer", "carol"}, {"enabled", true}});
    EXPECT_FALSE(state->assistant().autoReplyEnabled());
    EXPECT_EQ(host.snackBars.size(), notices);
}

TEST_F(ChatAssistantControllerTest, AutoReplyNotices)
{
    openWith({});
    frame("auto_reply_suggestion", {{"peer", "bob"}, {"text", " Давай завтра "}});
    ASSERT_EQ(host.snackBars.size(), 1);
    const SnackBarRequest suggestion = host.snackBars.last();
    EXPECT_EQ(suggestion.text, "🤖 QUELTO AI предлагает: Давай завтра");
    EXPECT_EQ(suggestion.actionLabel, "Вставить");
    EXPECT_EQ(suggestion.durationMs, 10'000);
    EXPECT_FALSE(suggestion.persistent) << "it goes after its ten seconds, action or not";
    // Runs the snack bar's action by hand, as a tap would. The trimmed text lands in the composer
    // with the caret behind its 12 characters: 5, a space and 6.
    suggestion.onAction();
    EXPECT_EQ(state->composerController().text(), "Давай завтра");
    EXPECT_EQ(state->composerController().selectionStart(), 12);

    // A blank suggestion and one for another peer are both dropped, so the count stays at 1.
    frame("auto_reply_suggestion", {{"peer", "bob"}, {"text", " "}});
    frame("auto_reply_suggestion", {{"peer", "carol"}, {"text", "x"}});
    EXPECT_EQ(host.snackBars.size(), 1);

    // Switches auto-reply on first, so that the goal frame has something to switch off.
    frame("auto_reply_settings", {{"peer", "bob"}, {"enabled", true}});
    frame("auto_reply_goal_reached", {{"peer", "bob"}});
    EXPECT_FALSE(state->assistant().autoReplyEnabled());
    EXPECT_EQ(host.lastSnackBarText(), "✅ QUELTO AI: цель диалога достигнута. Авторежим остановлен.");
    frame("auto_reply_history_cleared", {{"peer", "bob"}});
    EXPECT_EQ(host.lastSnackBarText(), "Память QUELTO AI этого диалога очищена");

    // A new page is needed because loading is true only before the first settings or error frame
    // reaches it.
    state.reset();
    open();
    ASSERT_TRUE(state->assistant().autoReplyLoading());
    frame("auto_reply_error", {{"peer", "carol"}, {"reason", "x"}});
    EXPECT_TRUE(state->assistant().autoReplyLoading());
    // Without a peer it is shown in whichever chat is open.
    frame("auto_reply_error", {});
    EXPECT_FALSE(state->assistant().autoReplyLoading());
    EXPECT_EQ(host.lastSnackBarText(), "Ошибка автоответа ChatGPT");
    // A given reason is shown as it is; the general text above appears when there is none.
    frame("auto_reply_error", {{"peer", "bob"}, {"reason", "лимит"}});
    EXPECT_EQ(host.lastSnackBarText(), "лимит");
}

}  // namespace
}  // namespace quelto::test
