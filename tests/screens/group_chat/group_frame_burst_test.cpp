// A burst of group messages while the group is open: the list hears of it once per turn of the
// event loop, and the loop keeps answering while the frames arrive.
#include "screens/group_chat/group_chat_fixture.h"

#include "screens/conversation/message_list_view.h"
#include "screens/conversation/model_reports.h"
#include "screens/group_chat/group_chat_screen.h"

#include <QDateTime>

namespace quelto::test {
namespace {

constexpr int kFrames = 10'000;

class GroupFrameBurstTest : public GroupChatFixture {
protected:
    void showScreen()
    {
        screen.reset();
        openWith({message("m1", "bob", "hello", "2026-12-01T09:00:00.000")}, false);
        screen = std::make_unique<GroupChatScreen>(*state, environment(), host, true);
        screen->resize(640, 720);
        screen->show();
        screen->list()->ensureLayout();
    }
    void TearDown() override
    {
        screen.reset();
        GroupChatFixture::TearDown();
    }
    // `count` messages of `from` to the group `groupId`, a millisecond apart.
    static QStringList messages(const QString &groupId, const QString &from, int count)
    {
        const QDateTime start(QDate(2026, 12, 1), QTime(10, 0), QTimeZone::utc());
        return framesOf("group_message", count, [&](int i) {
            return QJsonObject{{"id", groupId + "-" + QString::number(i)}, {"groupId", groupId}, {"from", from},
                               {"text", "сообщение " + QString::number(i)}, {"time", start.addMSecs(i).toString(Qt::ISODateWithMs)}};
        });
    }
    BurstReport burst(const QStringList &frames, int perTurn)
    {
        FakeSocketChannel *channel = harness.channel();
        return deliverInBursts([channel](const QString &text) { channel->receive(text); }, frames, perTurn);
    }

    std::unique_ptr<GroupChatScreen> screen;
};

struct BurstCase {
    const char *name;
    int perTurn;
};

TEST_F(GroupFrameBurstTest, TenThousandMessagesReachTheOpenListOncePerTurnWhichKeepsTheNewest)
{
    // A burst for another group passes the open page by.
    showScreen();
    burst(messages("g2", "bob", kFrames / 5), 100);
    EXPECT_EQ(state->messages().size(), 1);

    const QList<BurstCase> cases = {
        {"all in one turn", kFrames},
        {"a hundred a turn", 100},
    };
    for (const BurstCase &c : cases) {
        SCOPED_TRACE(c.name);
        showScreen();
        MessageListModel &model = *screen->list()->model();
        ModelReports reports(model);
        const BurstReport report = burst(messages(kGroupId, "bob", kFrames), c.perTurn);
        screen->list()->ensureLayout();
        // The list follows the newest to the bottom and keeps as many as a few pages; the server
        // pages the others back.
        constexpr int window = int(GroupChatScreenState::kNewestWindow);
        EXPECT_EQ(model.rowCount(), window);
        expectBurstArrivedOncePerTurn(reports, report, kFrames);
        ASSERT_EQ(state->messages().size(), window);
        EXPECT_EQ(state->messages().last().value("id").toString(), QString("%1-%2").arg(kGroupId).arg(kFrames - 1));
        EXPECT_EQ(state->messages().first().value("id").toString(), QString("%1-%2").arg(kGroupId).arg(kFrames - window));
        EXPECT_TRUE(state->hasMore());
        expectListFollowsState();
        // At the top, the next older page is asked for before the oldest listed.
        screen->list()->stopAnimation();
        screen->list()->setOffset(0);
        state->handleHistoryScroll();
        const QJsonObject asked = harness.channel()->lastSent("get_group_messages");
        EXPECT_EQ(asked.value("before").toString(), state->messages().first().value("time").toString());
    }
}

}  // namespace
}  // namespace quelto::test
