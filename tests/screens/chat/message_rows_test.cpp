// Every way the open chat changes its list reaches the list model as the row it touched: one row
// inserted, changed or removed, or a reset only where the whole list is read again.
#include "screens/chat/chat_fixture.h"

#include "screens/conversation/model_reports.h"

namespace quelto::test {
namespace {

// The steps are captureless lambdas that reach the fixture through a ChatMessageRowsTest
// reference. Protected members cannot be used that way from the class TEST_F derives, so the ones
// the steps need are made public here.
class ChatMessageRowsTest : public SignedInChatFixture {
public:
    // For the steps of the table below.
    using ChatFixture::callLog;
    using ChatFixture::frame;
    using ChatFixture::host;
    using ChatFixture::shown;
    using ChatFixture::state;

protected:
    // The text is always "mine " plus the id. The outbox_failed step repeats "mine m3", so it
    // describes the stored message and not another one.
    static QVariantMap own(const QString &id, const QString &status, const QString &time)
    {
        QVariantMap record = message(id, kMe, kPeer, "mine " + id, time);
        record.insert("isMe", true);
        record.insert("status", status);
        return record;
    }
    // The stored conversation each case starts from: the peer's m1, the user's m2 quoting it, and
    // the user's m3, oldest first.
    QList<QVariantMap> conversation() const
    {
        QVariantMap quoting = own("m2", "sent", "2026-12-01T10:01:00.000");
        // The quote carries a copy of m1's text, so editing or deleting m1 must also touch row 1,
        // where m2 stands.
        quoting.insert("replyTo", QVariantMap{{"id", "m1"}, {"from", kPeer}, {"text", "theirs"}});
        QVariantMap theirs = message("m1", kPeer, kMe, "theirs", "2026-12-01T10:00:00.000");
        // Stored as already read, so that opening the chat has nothing to mark on this row. The
        // opening test relies on it when it expects only rows 3 and 4 to change.
        theirs.insert("readByMe", true);
        return {theirs, quoting, own("m3", "sent", "2026-12-01T10:02:00.000")};
    }
};

// One step and the model reports it must cause. Each kind of report is compared as its own list,
// in the order the reports came; the order between an insertion and a change is not checked.
struct RowPath {
    const char *name;
    std::function<void(ChatMessageRowsTest &)> step;
    int resets = 0;
    // Zero-based rows, counted as the list stands when the report is made, so the same message can
    // have another number after an insertion or removal above it.
    QList<int> inserted, removed, changed;
};

TEST_F(ChatMessageRowsTest, EachChangeOfTheConversationReachesTheModelAsItsRow)
{
    using T = ChatMessageRowsTest;
    const QList<RowPath> paths = {
        {"incoming message", [](T &t) {
             // At 10:03 the message is later than m3 at 10:02, so it is appended after rows 0 to
             // 2, as row 3.
             t.frame("message", {{"id", "m4"}, {"from", "bob"}, {"to", "alice"}, {"text", "new"},
                                 {"time", "2026-12-01T10:03:00.000"}});
         }, 0, {3}, {}, {}},
        {"an older message arrives late", [](T &t) {
             // 09:59 is before m1 at 10:00, so m0 becomes row 0 and m1 moves to row 1.
             t.frame("message", {{"id", "m0"}, {"from", "bob"}, {"to", "alice"}, {"text", "late"},
                                 {"time", "2026-12-01T09:59:00.000"}});
         }, 0, {0}, {}, {1}},
        {"read receipt", [](T &t) { t.frame("message_read", {{"messageId", "m3"}, {"from", "alice"}, {"to", "bob"}}); },
         0, {}, {}, {2}},
        {"delivery receipt", [](T &t) { t.frame("message_delivered", {{"messageId", "m2"}, {"from", "alice"}, {"to", "bob"}}); },
         0, {}, {}, {1}},
        {"outbox failed", [](T &t) {
             // The id is already in the list, so row 2 changes in place. The outbox_queued step
             // below uses the unknown id m5 and gets a new row 3 instead.
             t.frame("outbox_failed", {{"id", "m3"}, {"to", "bob"}, {"text", "mine m3"}, {"time", "2026-12-01T10:02:00.000"}});
         }, 0, {}, {}, {2}},
        {"outbox queued, a new own message", [](T &t) {
             t.frame("outbox_queued", {{"id", "m5"}, {"to", "bob"}, {"text", "later"}, {"time", "2026-12-01T10:05:00.000"}});
         }, 0, {3}, {}, {}},
        {"edit of the peer's message and its quote", [](T &t) {
             t.frame("message_edited", {{"messageId", "m1"}, {"from", "bob"}, {"to", "alice"}, {"newText", "fixed"}});
         }, 0, {}, {}, {0, 1}},
        {"deletion for everyone and its quote", [](T &t) {
             // The expected changes hold no row 1: the quote in m2 is reported only once m1 is
             // gone and m2 has moved up to row 0.
             t.frame("message_deleted", {{"messageId", "m1"}, {"from", "bob"}, {"to", "alice"}});
         }, 0, {}, {0}, {0, 0}},
        {"the peer's reaction", [](T &t) {
             t.frame("reaction_update", {{"messageId", "m3"}, {"from", "alice"}, {"to", "bob"},
                                         {"reactions", QVariantMap{{"bob", "🔥"}}}});
         }, 0, {}, {}, {2}},
        {"pinned", [](T &t) { t.frame("pinned_message_updated", {{"messageId", "m2"}, {"peer", "bob"}, {"pinned", true}}); },
         0, {}, {}, {1}},
        {"own reaction", [](T &t) { t.state->actions().sendReaction(t.shown("m1"), "👍"); }, 0, {}, {}, {0}},
        {"deletion for me", [](T &t) {
             // The answer is scripted before the task starts, because the deletion asks for a
             // confirmation first.
             t.host.sheetAnswers.script(true);
             runTask(t.state->menus().deleteMessageForMe(t.shown("m3")));
         }, 0, {}, {2}, {}},
        {"a call ends", [](T &t) {
             // The call log is a separate source that announces itself through notify(), not
             // through a frame. It is the one step here that expects a reset, and so no single
             // rows.
             t.callLog.entries.insert("alice", {QVariantMap{{"id", "c1"}, {"peer", "bob"}, {"time", "2026-12-01T10:04:00.000"}}});
             t.callLog.notify();
         }, 1, {}, {}, {}},
    };
    for (const RowPath &path : paths) {
        SCOPED_TRACE(path.name);
        // Each case opens the stored conversation anew, so row numbers never depend on the cases
        // before it.
        openWith(conversation());
        // Watching starts after the opening, which resets the model itself and would otherwise be
        // counted in each case.
        ModelReports reports(listModel);
        path.step(*this);
        expectListFollowsState();
        EXPECT_EQ(reports.resets, path.resets);
        EXPECT_EQ(reports.inserted, path.inserted);
        EXPECT_EQ(reports.removed, path.removed);
        QList<int> changed;
        // Only the row is compared; which roles a change names is left open.
        for (const auto &[row, roles] : reports.changed)
            changed << row;
        EXPECT_EQ(changed, path.changed);
    }
}

// The chat is put together by hand here instead of through openWith(), because the reports must be
// watching before open() runs.
TEST_F(ChatMessageRowsTest, OpeningReadsTheListOnceAndMarksUnreadRowsReadOneByOne)
{
    QList<QVariantMap> stored = conversation();
    stored.append(message("m4", kPeer, kMe, "unread", "2026-12-01T10:03:00.000"));
    stored.append(message("m5", kPeer, kMe, "unread too", "2026-12-01T10:04:00.000"));
    store.conversations.insert(InMemoryChatStore::pairKey(kMe, kPeer), stored);
    state = std::make_unique<ChatScreenState>(kPeer, environment(), host, shortChatTimings());
    rows = std::make_unique<PrivateChatRows>(*state, listModel);
    ModelReports reports(listModel);
    state->open();
    EXPECT_EQ(reports.resets, 1);
    QList<int> changed;
    for (const auto &[row, roles] : reports.changed)
        changed << row;
    // Rows 3 and 4 are m4 and m5. The peer's m1 was stored as read, and the user's own m2 and m3
    // are not marked.
    EXPECT_EQ(changed, (QList<int>{3, 4}));
    expectListFollowsState();
    EXPECT_TRUE(listModel.messages().at(4).value("readByMe").toBool());
}

}  // namespace
}  // namespace quelto::test
