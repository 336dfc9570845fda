// A burst of received messages while the chat is open: the list hears of it once per turn of the
// event loop, and the loop keeps answering while the frames arrive.
#include "screens/chat/chat_fixture.h"

#include "screens/chat/chat_screen.h"
#include "screens/chat/chat_screen_view.h"
#include "screens/conversation/message_list_view.h"
#include "screens/conversation/model_reports.h"

#include <QDateTime>
#include <QJsonDocument>

namespace quelto::test {
namespace {

constexpr int kFrames = 10'000;

class ChatFrameBurstTest : public SignedInChatFixture {
protected:
    void showScreen()
    {
        openWith({message("m1", kPeer, kMe, "hello", "2026-12-01T09:00:00.000")});
        screen = std::make_unique<ChatScreen>(*state, environment(), host, true);
        screen->resize(640, 720);
        screen->show();
        screen->view()->list()->ensureLayout();
    }
    void TearDown() override
    {
        screen.reset();
        SignedInChatFixture::TearDown();
    }
    // `count` messages of `from` to the user, a millisecond apart, as the server writes them.
    static QStringList messages(const QString &from, int count)
    {
        const QDateTime start(QDate(2026, 12, 1), QTime(10, 0));
        return framesOf("message", count, [&](int i) {
            return QJsonObject{{"id", from + "-" + QString::number(i)}, {"from", from}, {"to", kMe},
                               {"text", "сообщение " + QString::number(i)}, {"time", start.addMSecs(i).toString(Qt::ISODateWithMs)}};
        });
    }
    // The ids of the "message_delivered" frames sent since `from` sent frames, in order.
    QStringList deliveredSince(qsizetype from) const
    {
        QStringList ids;
        const QStringList &sent = harness.channel()->sent;
        for (qsizetype i = from; i < sent.size(); ++i) {
            const QJsonObject frame = QJsonDocument::fromJson(sent.at(i).toUtf8()).object();
            if (frame.value("type").toString() == "message_delivered")
                ids << frame.value("data").toObject().value("messageId").toString();
        }
        return ids;
    }
    BurstReport burst(const QStringList &frames, int perTurn)
    {
        FakeSocketChannel *channel = harness.channel();
        return deliverInBursts([channel](const QString &text) { channel->receive(text); }, frames, perTurn);
    }

    std::unique_ptr<ChatScreen> screen;
};

struct BurstCase {
    const char *name;
    int perTurn;
};

TEST_F(ChatFrameBurstTest, TenThousandMessagesReachTheOpenListOncePerTurnWhichKeepsTheNewest)
{
    // A burst for another conversation passes the open chat by.
    showScreen();
    burst(messages("carol", kFrames / 5), 100);
    EXPECT_EQ(state->messages().size(), 1);

    const QList<BurstCase> cases = {
        {"all in one turn", kFrames},
        {"a hundred a turn", 100},
    };
    for (const BurstCase &c : cases) {
        SCOPED_TRACE(c.name);
        screen.reset();
        showScreen();
        MessageListModel &model = *screen->view()->model();
        ModelReports reports(model);
        const qsizetype sentBefore = harness.channel()->sent.size();
        const BurstReport report = burst(messages(kPeer, kFrames), c.perTurn);
        screen->view()->list()->ensureLayout();
        // Shown at its newest end, the list keeps the newest messages; the others are stored.
        constexpr int window = int(PrivateHistory::kNewestWindow);
        EXPECT_EQ(model.rowCount(), window);
        expectBurstArrivedOncePerTurn(reports, report, kFrames);
        ASSERT_EQ(state->messages().size(), window);
        EXPECT_EQ(state->messages().last().value("id").toString(), QString("bob-%1").arg(kFrames - 1));
        EXPECT_EQ(state->messages().first().value("id").toString(), QString("bob-%1").arg(kFrames - window));
        EXPECT_EQ(storedConversation().size(), kFrames + 1) << "what the burst brought was stored";
        // Every message is acknowledged once, in the order it came (once its history is written).
        QStringList expectedReceipts;
        for (int i = 0; i < kFrames; ++i)
            expectedReceipts << QString("bob-%1").arg(i);
        ASSERT_TRUE(waitUntil([&] { return deliveredSince(sentBefore).size() >= kFrames; }, 60'000));
        EXPECT_EQ(deliveredSince(sentBefore), expectedReceipts);
        expectListFollowsState();
        // Scrolled up, the older ones come back from the store a page at a time, above the others.
        reports.clear();
        EXPECT_EQ(state->history().loadOlderMessages(), int(PrivateHistory::kPageSize));
        EXPECT_EQ(state->messages().first().value("id").toString(),
                  QString("bob-%1").arg(kFrames - window - int(PrivateHistory::kPageSize)));
        EXPECT_EQ(state->messages().last().value("id").toString(), QString("bob-%1").arg(kFrames - 1));
        EXPECT_EQ(reports.resets, 0);
        EXPECT_EQ(reports.inserted.size(), int(PrivateHistory::kPageSize));
        expectListFollowsState();
    }
}

}  // namespace
}  // namespace quelto::test
