// The pin, jump and message-action controllers as both kinds of conversation configure them: one
// table of cases, run for the private chat and for the group, with what each kind says.

#include "screens/chat/chat_fixture.h"
#include "screens/group_chat/group_chat_fixture.h"

namespace quelto::test {
namespace {

// The private chat with "bob", as the table drives it.
class PrivateKind : public SignedInChatFixture {
protected:
    // Read by the tests as TestFixture::kPrivate to choose the expected wording where the two
    // kinds differ.
    static constexpr bool kPrivate = true;
    // Gives the same ids as the literals in openWithTheirsAndMine(), so listed(0) is the other's
    // message there and listed(1) the user's own.
    static QString id(int i) { return QStringLiteral("m%1").arg(i); }
    void openWithTexts(int count)
    {
        // The index becomes the minute, padded to two digits: message 3 is sent at 10:03. This
        // keeps the messages in order and the timestamps valid for up to 60 of them.
        QList<QVariantMap> list;
        for (int i = 0; i < count; ++i)
            list.append(message(id(i), "bob", "alice", QStringLiteral("text %1").arg(i),
                                QStringLiteral("2026-12-01T10:%1:00.000").arg(i, 2, 10, QLatin1Char('0'))));
        openWith(list);
    }
    ConversationState &conversation() { return *state; }
    PinController &pins() { return state->pins(); }
    MessageActionsController &actions() { return state->actions(); }
    // Looks the message up anew on each call, so a test acts on the state as it is now and not on
    // a map taken before an earlier step.
    QVariantMap listed(int i) { return shown(id(i)); }
    QString reactionFrame() const { return QStringLiteral("message_reaction"); }
    // "m0" from bob, "m1" the user's own.
    void openWithTheirsAndMine()
    {
        QVariantMap mine = message("m1", "alice", "bob", "mine");
        // Ownership is marked explicitly here; the group's counterpart passes only the sender.
        mine.insert("isMe", true);
        openWith({message("m0", "bob", "alice", "theirs"), mine});
    }
    // The answer has to be scripted before the deletion is started. This kind asks through a
    // sheet, the group through a confirmation, hence the separate queues and counts.
    void answerDeletion(bool confirmed) { host.sheetAnswers.script(confirmed); }
    // Counts every sheet shown, not just deletion questions, so callers compare it with an earlier
    // reading.
    int deletionQuestions() const { return int(host.sheets.size()); }
    QString deletionFrame() const { return QStringLiteral("delete_message_for_everyone"); }
};

// The group "Team", as the table drives it.
class GroupKind : public GroupChatFixture {
protected:
    static constexpr bool kPrivate = false;
    static QString id(int i) { return QStringLiteral("m%1").arg(i); }
    void openWithTexts(int count)
    {
        QList<QVariantMap> list;
        for (int i = 0; i < count; ++i)
            list.append(message(id(i), "bob", QStringLiteral("text %1").arg(i),
                                QStringLiteral("2026-12-01T10:%1:00.000").arg(i, 2, 10, QLatin1Char('0'))));
        openWith(list, false);
    }
    ConversationState &conversation() { return *state; }
    PinController &pins() { return state->pins(); }
    MessageActionsController &actions() { return state->actions(); }
    // The message must be in the list: the index goes straight into at(), which does not accept a
    // missing one.
    QVariantMap listed(int i) { return state->messages().at(state->indexOfMessage(id(i))); }
    QString reactionFrame() const { return QStringLiteral("group_reaction"); }
    void openWithTheirsAndMine() { openWith({message("m0", "bob", "theirs"), message("m1", "alice", "mine")}, false); }
    void answerDeletion(bool confirmed) { host.confirmAnswers.script(confirmed); }
    int deletionQuestions() const { return int(host.confirms.size()); }
    QString deletionFrame() const { return QStringLiteral("group_delete_message"); }
};

// Puts each kind's helpers under one fixture name. As the base depends on the template parameter,
// the test bodies must reach its members through this-> or TestFixture::.
template<typename Kind>
class SharedControllers : public Kind {};

// Supplies the readable suffix of the test names, in place of a bare type index.
class KindNames {
public:
    template<typename T>
    static std::string GetName(int)
    {
        return std::is_same_v<T, PrivateKind> ? "Private" : "Group";
    }
};

using Kinds = ::testing::Types<PrivateKind, GroupKind>;
TYPED_TEST_SUITE(SharedControllers, Kinds, KindNames);

TYPED_TEST(SharedControllers, PinningTellsWhichAndStopsAtTenLoadedPins)
{
    const bool isPrivate = TestFixture::kPrivate;
    this->openWithTexts(12);
    FakeScreenHost &host = this->host;
    struct Step {
        const char *name;
        int message;
        bool pinnedAfter;
        QString notice;
        QString icon;  // the private chat's notice only
    };
    // All three steps act on message 1 and leave it pinned, so it counts as the first of the ten
    // pins reached below.
    const QList<Step> steps{
        {"a pin", 1, true, "Сообщение закреплено", "📌"},
        {"the same message again unpins", 1, false, "Сообщение откреплено", "📍"},
        {"pinned anew", 1, true, "Сообщение закреплено", "📌"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        this->pins().togglePinnedMessage(this->listed(step.message));
        EXPECT_EQ(this->pins().isPinned(this->listed(step.message)), step.pinnedAfter);
        // Guards the calls to last() below, which need a non-empty list.
        ASSERT_FALSE(host.snackBars.isEmpty());
        EXPECT_EQ(host.lastSnackBarText(), step.notice);
        EXPECT_EQ(host.snackBars.last().durationMs, 1100);
        // The group's notice has no icon and does not float, so the step's icon is expected of the
        // private chat alone.
        EXPECT_EQ(host.snackBars.last().icon, isPrivate ? step.icon : QString());
        EXPECT_EQ(host.snackBars.last().floating, isPrivate);
    }

    // Nine more pins, messages 2 to 10, on top of message 1 reach the limit exactly.
    for (int i = 2; i <= 10; ++i)
        this->pins().togglePinnedMessage(this->listed(i));
    EXPECT_EQ(this->pins().pinnedMessages().size(), PinController::kLimit);
    // With ten loaded pins another one is refused, each kind in its own words.
    this->pins().togglePinnedMessage(this->listed(11));
    EXPECT_FALSE(this->pins().isPinned(this->listed(11)));
    EXPECT_EQ(host.lastSnackBarText(), isPrivate ? "В личном чате можно закрепить до 10 сообщений"
                                                 : "В группе можно закрепить до 10 сообщений");
    EXPECT_EQ(this->pins().pinnedMessages().size(), PinController::kLimit);
    // An unpin makes room again.
    this->pins().togglePinnedMessage(this->listed(5));
    this->pins().togglePinnedMessage(this->listed(11));
    EXPECT_TRUE(this->pins().isPinned(this->listed(11)));
}

TYPED_TEST(SharedControllers, AJumpOutlinesItsMessageForAWhile)
{
    this->openWithTexts(3);
    bool done = false;
    auto jump = this->pins().jumpToMessage(this->listed(1)).then([&] { done = true; });
    // The outline is already set when the call returns, before the jump has reported that it is
    // done.
    EXPECT_EQ(this->pins().highlightedMessageId(), std::optional<QString>(this->id(1)));
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // The running timer is what later takes the outline away; the last wait sees the id become
    // empty again.
    EXPECT_TRUE(this->pins().highlightTimerActive());
    ASSERT_TRUE(waitUntil([&] { return !this->pins().highlightedMessageId(); }));
}

TYPED_TEST(SharedControllers, CopyingAndReactingFromThePicker)
{
    const bool isPrivate = TestFixture::kPrivate;
    this->openWithTexts(2);
    FakeScreenHost &host = this->host;
    this->actions().copyMessageText(this->listed(0));
    EXPECT_EQ(host.clipboard, "text 0");
    // Only the private chat says so.
    EXPECT_EQ(host.lastSnackBarText(), isPrivate ? "Сообщение скопировано" : "");

    // Scripted first, because the picker takes its answer while the task below runs.
    host.sheetAnswers.script(QStringLiteral("🔥"));
    runTask(this->actions().showReactionPicker(this->listed(1)));
    ASSERT_EQ(host.sheets.size(), 1);
    // Waits for the frame instead of expecting it as soon as the picker's task has ended.
    ASSERT_TRUE(waitUntil([&] { return this->sentCount(this->reactionFrame()) == 1; }));
    const QJsonObject sent = this->lastSent(this->reactionFrame());
    EXPECT_EQ(sent.value("messageId").toString(), this->id(1));
    EXPECT_EQ(sent.value("reaction").toString(), "🔥");
}

TYPED_TEST(SharedControllers, OnlyTheAuthorDeletesForEveryoneAndOnlyOnceConfirmed)
{
    this->openWithTheirsAndMine();
    struct Case {
        const char *name;
        int message;
        std::optional<bool> answer;  // none: nothing is asked
        // A running total over all cases, not a count for this one, so the confirmed case has to
        // come last.
        int sent;
    };
    const QList<Case> cases{
        {"another's message", 0, std::nullopt, 0},
        {"cancelled", 1, false, 0},
        {"confirmed", 1, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int asked = this->deletionQuestions();
        // An answer is scripted only where a question is due, so none is left over for the next
        // case.
        if (c.answer)
            this->answerDeletion(*c.answer);
        runTask(this->actions().deleteMessageForEveryone(this->listed(c.message)));
        // For another's message the count must not move: the refusal comes before any question is
        // put.
        EXPECT_EQ(this->deletionQuestions(), asked + (c.answer ? 1 : 0));
        EXPECT_EQ(this->sentCount(this->deletionFrame()), c.sent);
    }
    EXPECT_EQ(this->lastSent(this->deletionFrame()).value("messageId").toString(), "m1");
    // The list changes only with the server's answer.
    EXPECT_GE(this->conversation().messages().size(), 2);
}

}  // namespace
}  // namespace quelto::test
