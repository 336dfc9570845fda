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

TEST_F(GroupFrameBurstTest, TenThousandMessagesReachTheOpenListOncePerTurn)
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
        EXPECT_EQ(model.rowCount(), kFrames + 1);
        expectBurstArrivedOncePerTurn(reports, report, kFrames);
        EXPECT_EQ(state->messages().size(), kFrames + 1);
        expectListFollowsState();
    }
}

}  // namespace
}  // namespace quelto::test
