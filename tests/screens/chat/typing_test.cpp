/*
 * Drives the chat's state without its real list: text and keys go in as calls, the server's side
 * as frames, and the results are read from the frames sent, the state's own getters and the host's
 * messages. Typing, scrolling, jumps and sending share that one state object, so a test that
 * checks sent frames clears the earlier ones first. Timers run for real and are waited for. Where
 * scrolling matters, a fake viewport is attached that records each movement asked of it; the state
 * keeps a plain pointer to it, so it is detached before it goes out of scope.
 */
#include "screens/chat/chat_fixture.h"

#include <QSignalSpy>

namespace quelto::test {
namespace {

class ChatTypingTest : public SignedInChatFixture {
protected:
    // Collects the isTyping values of the typing frames in the order they were sent, so {true,
    // false} means one start followed by one stop. It also checks the recipient of each, and
    // counts from the last clearSent.
    QList<bool> typingSent() const
    {
        QList<bool> out;
        for (const QJsonObject &frame : harness.channel()->sentFrames()) {
            if (frame.value("type").toString() == "typing") {
                EXPECT_EQ(frame.value("data").toObject().value("to").toString(), "bob");
                out.append(frame.value("data").toObject().value("isTyping").toBool());
            }
        }
        return out;
    }
};

// Three changes in a row must give one start and not three. The stop then comes from the idle
// timer with no further call, and the timer must not be left running.
TEST_F(ChatTypingTest, ABurstOfKeysSendsTypingOnceAndStopsAfterTheIdleTime)
{
    open();
    clearSent();
    state->handleTextChanged("a");
    state->handleTextChanged("ab");
    state->handleTextChanged("abc");
    EXPECT_EQ(typingSent(), QList<bool>{true});
    EXPECT_TRUE(state->typing().isTyping());
    ASSERT_TRUE(waitUntil([&] { return !state->typing().isTyping(); }));
    EXPECT_EQ(typingSent(), (QList<bool>{true, false}));
    EXPECT_FALSE(state->typing().timerActive());
}

TEST_F(ChatTypingTest, EmptyingTheComposerStopsTypingAtOnce)
{
    open();
    clearSent();
    state->handleTextChanged("a");
    // A text of spaces counts as empty, so it ends typing without waiting for the timer. Emptying
    // the field again afterwards sends nothing, as typing has already stopped.
    state->handleTextChanged("  ");
    EXPECT_EQ(typingSent(), (QList<bool>{true, false}));
    EXPECT_FALSE(state->typing().timerActive());
    state->handleTextChanged("");
    EXPECT_EQ(typingSent(), (QList<bool>{true, false}));
}

TEST_F(ChatTypingTest, ThePeersTypingExpiresUnlessRepeated)
{
    open();
    // The peer says that typing began and never that it ended. The state has to drop the sign by
    // its own timer, or a lost stop would leave it showing for good.
    frame("typing", {{"from", "bob"}, {"to", "alice"}, {"isTyping", true}});
    EXPECT_TRUE(state->peer().contactTyping());
    EXPECT_TRUE(state->peer().contactTypingTimerActive());
    ASSERT_TRUE(waitUntil([&] { return !state->peer().contactTyping(); }));
    EXPECT_FALSE(state->peer().contactTypingTimerActive());
}

TEST_F(ChatTypingTest, TypeToChatInsertsAtTheCaretAndFocusesTheComposer)
{
    open();
    QSignalSpy focus(state.get(), &ChatScreenState::composerFocusRequested);
    ChatComposerController &composer = state->composerController();
    composer.setText("Hello world");
    composer.setSelection(6, 11);  // "world" selected

    // The key replaces the selected word: positions 6 to 11 become one letter, leaving seven
    // characters and the caret behind them at 7.
    EXPECT_TRUE(state->handleWindowsTypeToPrivateChat({.text = "W"}));
    EXPECT_EQ(composer.text(), "Hello W");
    EXPECT_EQ(composer.selectionStart(), 7);
    EXPECT_EQ(composer.selectionEnd(), 7);
    EXPECT_TRUE(state->typing().isTyping());
    // The focus request may come on a later turn of the event loop, so it is waited for, unlike
    // the text and the caret, which change at once.
    ASSERT_TRUE(waitUntil([&] { return focus.count() == 1; }));

    // With no valid caret the text goes to the end. The emoji takes two UTF-16 units, so the caret
    // moves from 7 to 9 and not to 8.
    composer.setSelection(-1, -1);
    EXPECT_TRUE(state->handleWindowsTypeToPrivateChat({.text = "😀"}));
    EXPECT_EQ(composer.text(), "Hello W😀");
    EXPECT_EQ(composer.selectionStart(), 9);

    struct Case {
        const char *name;
        ChatKeyPress key;
    };
    // The first six entries carry a plain letter and one flag each, so it is the flag that makes
    // the key be refused. The last four have no flag but no printable text either: Enter, Escape
    // and Delete arrive as control characters.
    const QList<Case> refused{
        {"control", {.text = "a", .control = true}},
        {"alt", {.text = "a", .alt = true}},
        {"meta", {.text = "a", .meta = true}},
        {"repeat", {.text = "a", .isRepeat = true}},
        {"composer focused", {.text = "a", .composerHasFocus = true}},
        {"another field focused", {.text = "a", .editableTextHasFocus = true}},
        {"no text (arrow keys)", {.text = ""}},
        {"enter", {.text = "\r"}},
        {"escape", {.text = "\x1b"}},
        {"delete", {.text = "\x7f"}},
    };
    for (const Case &c : refused)
        EXPECT_FALSE(state->handleWindowsTypeToPrivateChat(c.key)) << c.name;
    EXPECT_EQ(composer.text(), "Hello W😀");
}

// A list whose laid-out rows are those within the viewport around the offset. Rows differ in
// height, so the first estimate of a jump (proportional to the reverse index) misses the row.
class FakeViewport final : public ChatMessageViewport {
public:
    // Keeps a reference to the state to turn ids into rows, so the state must outlive it.
    explicit FakeViewport(const ChatScreenState &state) : m_state(state) {}

    bool hasPosition() const override { return true; }
    double offset() const override { return m_offset; }
    double minScrollExtent() const override { return 0; }
    double maxScrollExtent() const override { return maxExtent; }
    double viewportExtent() const override { return viewport; }
    bool isRowBuilt(const QString &id) const override
    {
        const int index = m_state.indexOfMessage(id);
        if (index < 0)
            return false;
        // Offsets run from the newest message, so the index is reversed: the last of 100 messages
        // is row 0. A row counts as built if its top lies from 40 above the offset to the
        // viewport's end. With rows of 40, offset 0 and a viewport of 500, those are rows 0 to 12,
        // since row 13 starts at 520.
        const double top = rowTop(int(m_state.messages().size()) - 1 - index);
        return top >= m_offset - 40 && top <= m_offset + viewport;
    }
    // Moves at once, so a jump's next look at the built rows already sees the new offset. The
    // target is kept exactly as given, without limiting it to the scroll range, and the duration
    // is only recorded.
    QCoro::Task<void> animateTo(double target, std::chrono::milliseconds duration) override
    {
        animations.append({target, duration});
        m_offset = target;
        co_return;
    }
    // Records the request and leaves the offset alone, so the steps of a jump can be checked apart
    // from its final centring.
    QCoro::Task<void> revealCentred(const QString &id, std::chrono::milliseconds duration) override
    {
        reveals.append({id, duration});
        co_return;
    }

    // Adds up the heights of all newer rows, which makes the real position differ from a
    // proportional guess when heights vary.
    double rowTop(int reverse) const
    {
        double top = 0;
        for (int r = 0; r < reverse; ++r)
            top += rowHeight(r);
        return top;
    }

    std::function<double(int)> rowHeight = [](int) { return 40.0; };
    // Set separately from the row heights; a test that changes one has to keep the other in line
    // with it.
    double maxExtent = 10'000;
    double viewport = 500;
    QList<std::pair<double, std::chrono::milliseconds>> animations;
    QList<std::pair<QString, std::chrono::milliseconds>> reveals;

private:
    const ChatScreenState &m_state;
    double m_offset = 0;
};

// Ids are padded to three digits, so number 10 is m010. Times are a second apart and rise with the
// number, which keeps the order of the list the same as that of the ids.
QList<QVariantMap> manyMessages(int count)
{
    QList<QVariantMap> list;
    for (int i = 0; i < count; ++i) {
        list.append(ChatFixture::message(QString("m%1").arg(i, 3, 10, QChar('0')), "bob", "alice", "x",
                                         QDateTime(QDate(2026, 12, 1), QTime(0, 0)).addSecs(i).toString(Qt::ISODate)));
    }
    return list;
}

TEST_F(ChatTypingTest, AJumpCorrectsItsEstimateStepByStepThenCentresAndHighlights)
{
    using namespace std::chrono_literals;
    struct Case {
        const char *name;
        QString target;
        bool tallNewest;  // the newest 50 rows are 80 px, the others 40 px (or the other way round)
        double viewport;
        double step;      // the expected correction, signed (positive: towards older messages)
    };
    // In the first case the target is row 89 at 50*40 + 39*80 = 5120, but the estimate is about
    // 5394, too far, and one step of -390 brings it into view. In the second, row 40 starts at
    // 3200 against an estimate of about 2424, and one step of 390 is enough. In the third, 0.78 *
    // 200 is just 156, so the smallest step of 220 applies, three times.
    const QList<Case> cases{
        {"towards newer messages", "m010", false, 500, -0.78 * 500},
        {"towards older messages", "m059", true, 500, 0.78 * 500},
        {"a small viewport steps 220", "m059", true, 200, 220},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        openWith(manyMessages(100));
        FakeViewport viewport(*state);
        const bool tallNewest = c.tallNewest;
        // Gives 80 to the newest fifty rows if the flag is set and to the other fifty if not.
        // Either way the total is 50*80 + 50*40 = 6000, the extent set on the next line.
        viewport.rowHeight = [tallNewest](int r) { return (r < 50) == tallNewest ? 80.0 : 40.0; };
        viewport.maxExtent = 6000;
        viewport.viewport = c.viewport;
        state->setViewport(&viewport);

        bool done = false;
        // The task is held in a variable for as long as the jump runs, and the continuation marks
        // its end. The highlight is already checked on the next line, as it must be set before the
        // scrolling is over.
        auto jump = state->pins().jumpToMessage(shown(c.target)).then([&] { done = true; });
        EXPECT_EQ(state->pins().highlightedMessageId(), std::optional<QString>(c.target));
        ASSERT_TRUE(waitUntil([&] { return done; }));

        const int reverse = 99 - state->indexOfMessage(c.target);
        // At least two movements are needed, the estimate and one correction. If the estimate hit
        // the row at once, the checks on the steps would prove nothing.
        ASSERT_GE(viewport.animations.size(), 2);
        EXPECT_NEAR(viewport.animations.first().first, 6000.0 * reverse / 99, 0.01);
        EXPECT_EQ(viewport.animations.first().second, 360ms);
        // Starts at 1 because the first movement is the estimate. The size and direction of each
        // later one are measured from the one before it.
        for (qsizetype i = 1; i < viewport.animations.size(); ++i) {
            EXPECT_NEAR(viewport.animations[i].first - viewport.animations[i - 1].first, c.step, 0.01);
            EXPECT_EQ(viewport.animations[i].second, 150ms);
        }
        // The row is centred twice, the second time with a shorter duration, and both must name
        // the target.
        ASSERT_EQ(viewport.reveals.size(), 2);
        EXPECT_EQ(viewport.reveals[0], std::make_pair(c.target, 320ms));
        EXPECT_EQ(viewport.reveals[1], std::make_pair(c.target, 260ms));

        // The highlight ends after its time.
        EXPECT_TRUE(state->pins().highlightTimerActive());
        ASSERT_TRUE(waitUntil([&] { return !state->pins().highlightedMessageId(); }));
        // The viewport is destroyed at the end of this round while the state would still point to
        // it. The state is dropped as well, so the next case opens a new chat.
        state->setViewport(nullptr);
        state.reset();
    }
}

TEST_F(ChatTypingTest, ALaterJumpReplacesTheEarlierHighlight)
{
    openWith(manyMessages(5));
    auto first = state->pins().jumpToMessage(shown("m001"));
    bool done = false;
    auto second = state->pins().jumpToMessage(shown("m003")).then([&] { done = true; });
    EXPECT_EQ(state->pins().highlightedMessageId(), std::optional<QString>("m003"));
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // The earlier jump must not clear or replace the later highlight when it finishes. Only the
    // later one's own time ends it, which the last line waits for.
    EXPECT_EQ(state->pins().highlightedMessageId(), std::optional<QString>("m003"));
    ASSERT_TRUE(waitUntil([&] { return !state->pins().highlightedMessageId(); }));
}

TEST_F(ChatTypingTest, JumpingToAMissingMessageSaysSoAndChangesNothing)
{
    open();
    FakeViewport viewport(*state);
    state->setViewport(&viewport);
    // The record is made up here and is not in the list. The jump has to notice that before it
    // highlights or scrolls anything, and the message to the user is there without waiting.
    auto jump = state->pins().jumpToMessage(message("gone", "bob", "alice", "x"));
    EXPECT_EQ(host.lastSnackBarText(), "Сообщение больше недоступно");
    EXPECT_FALSE(state->pins().highlightedMessageId());
    EXPECT_TRUE(viewport.animations.isEmpty());
    state->setViewport(nullptr);
}

TEST_F(ChatTypingTest, ScrollingAwayShowsTheButtonAndComingBackClearsTheCount)
{
    open();
    // The limit lies at 180: 181 shows the button, while 180 itself hides it again further down.
    state->handleMessageScroll(100);
    EXPECT_FALSE(state->indicators().showScrollToLatest());
    state->handleMessageScroll(181);
    EXPECT_TRUE(state->indicators().showScrollToLatest());
    EXPECT_EQ(state->indicators().scrollToLatestTooltip(), "К последним сообщениям");
    EXPECT_EQ(state->indicators().scrollToLatestBadge(), "");
    // A hundred messages with different ids, one more than the badge can show as a number. The
    // seconds wrap after 59, so n0 and n60 share a time and still count as two.
    for (int i = 0; i < 100; ++i)
        frame("message", message(QString("n%1").arg(i), "bob", "alice", "x", QString("2026-12-01T10:00:%1").arg(i % 60, 2, 10, QChar('0'))));
    EXPECT_EQ(state->indicators().unseenIncomingCount(), 100);
    EXPECT_EQ(state->indicators().scrollToLatestBadge(), "99+");
    state->handleMessageScroll(180);
    EXPECT_FALSE(state->indicators().showScrollToLatest());
    EXPECT_EQ(state->indicators().unseenIncomingCount(), 0);

    // The button clears the count and animates to the newest message.
    FakeViewport viewport(*state);
    state->setViewport(&viewport);
    // Scrolled away again first, because a message that arrives while the reader is at the newest
    // ones would not count as unseen.
    state->handleMessageScroll(400);
    frame("message", message("late", "bob", "alice", "x", "2026-12-01T11:00:00"));
    ASSERT_EQ(state->indicators().unseenIncomingCount(), 1);
    state->scrollToLatestMessage();
    EXPECT_EQ(state->indicators().unseenIncomingCount(), 0);
    ASSERT_EQ(viewport.animations.size(), 1);
    // The newest message lies at offset 0, so that is where the button has to lead.
    EXPECT_EQ(viewport.animations.first().first, 0.0);
    EXPECT_EQ(viewport.animations.first().second, std::chrono::milliseconds(280));
    state->setViewport(nullptr);
}

// --- sending from the composer ---------------------------------------------------------------

TEST_F(ChatTypingTest, SendingShowsTheMessageThroughTheOutboxAndClearsTheComposer)
{
    open();
    state->startReply(message("p1", "bob", "alice", "вопрос"));
    state->composerController().setText("  ответ  ");
    // Starts typing before the frames are cleared, so its start frame is not counted. The single
    // typing frame found after sending is then the stop.
    state->handleTextChanged(state->composerController().text());
    clearSent();
    // Sending trims the text, attaches the reply and resets the composer in one go. The message is
    // listed with the status sending before any answer from the server.
    state->sendMessage();

    ASSERT_EQ(state->messages().size(), 1);
    const QVariantMap record = state->messages().first();
    EXPECT_EQ(record.value("text").toString(), "ответ");
    EXPECT_EQ(record.value("status").toString(), "sending");
    EXPECT_TRUE(record.value("isMe").toBool());
    EXPECT_EQ(lastSent("message").value("replyTo").toObject().value("id").toString(), "p1");
    EXPECT_EQ(state->composerController().text(), "");
    EXPECT_FALSE(state->replyingTo());
    EXPECT_FALSE(state->typing().isTyping());
    EXPECT_EQ(sentCount("typing"), 1);  // the stop

    // The server's acknowledgement raises it.
    frame("message_sent", QVariantMap{{"id", record.value("id")}, {"from", "alice"}, {"to", "bob"}, {"text", "ответ"}});
    // The acknowledgement is matched by id and changes the status of the message already listed.
    EXPECT_EQ(state->messages().first().value("status").toString(), "sent");
}

TEST_F(ChatTypingTest, SendingToABlockedPeerOrOfflineTellsTheUser)
{
    open();
    // The block is set in the trust data and also announced by a frame, which is how the open chat
    // learns of it.
    trust->setBlocked("bob", true);
    frame("trust_updated", {{"contact", "bob"}, {"blocked", true}});
    state->composerController().setText("hi");
    state->sendMessage();
    EXPECT_EQ(host.lastSnackBarText(), "Сначала разблокируйте контакт");
    // A refused message stays in the composer, so the user loses nothing. The second half of the
    // test relies on this and sends the same text without entering it again.
    EXPECT_EQ(state->composerController().text(), "hi");
    EXPECT_TRUE(state->messages().isEmpty());

    frame("trust_updated", {{"contact", "bob"}, {"blocked", false}});
    runTask(harness.service().disconnect());
    // The user is set again after disconnecting, which makes this the case of a known user without
    // a connection.
    harness.service().setCurrentUser(kMe);
    state->sendMessage();
    EXPECT_EQ(host.lastSnackBarText(), "Сообщение сохранено — отправим после восстановления связи");
    ASSERT_EQ(state->messages().size(), 1);
    // Without a connection the message is still listed, but as queued and not as sending.
    EXPECT_EQ(state->messages().first().value("status").toString(), "queued");
}

}  // namespace
}  // namespace quelto::test
