// Frames that arrive faster than they are handled: all of them reach the handlers, in order, the
// event loop turning in between; the connection's end and a sign-out come after what arrived first.
#include "messaging_fixture.h"

#include "services/connection/frame_queue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <memory>

using namespace quelto;
using namespace quelto::test;
using namespace std::chrono_literals;

namespace {

// A budget counted in frames only, so that what is handled within a turn does not depend on how
// fast the machine is.
constexpr FrameQueue::Budget kCounted{.leastPerTurn = 4, .mostPerTurn = 10, .turn = 1h, .mostWaiting = 50};

QStringList numbered(int count)
{
    QStringList frames;
    for (int i = 0; i < count; ++i)
        frames << QString::number(i);
    return frames;
}

struct BurstCase {
    const char *name;
    int frames;
    // How many are handled before the delivery of the burst returns.
    int handledAtOnce;
    // Whether a zero timer started just before the burst fires before its last frame is handled.
    bool loopTurnsInBetween;
};

class FrameQueueBursts : public testing::TestWithParam<BurstCase> {};

}  // namespace

TEST_P(FrameQueueBursts, EveryFrameIsHandledOnceInOrder)
{
    const BurstCase &burst = GetParam();
    QStringList handled;
    bool timerFired = false;
    int handledWhenTimerFired = -1;
    FrameQueue queue([&](ReceivedFrame &frame) { handled << frame.text; }, kCounted);

    QTimer::singleShot(0, [&] {
        timerFired = true;
        handledWhenTimerFired = int(handled.size());
    });
    const QStringList frames = numbered(burst.frames);
    for (const QString &frame : frames)
        queue.push(frame);
    EXPECT_EQ(handled.size(), burst.handledAtOnce);
    EXPECT_EQ(queue.waiting(), std::size_t(burst.frames - burst.handledAtOnce));

    ASSERT_TRUE(waitUntil([&] { return handled.size() == burst.frames && timerFired; }));
    EXPECT_EQ(handled, frames);
    EXPECT_EQ(queue.waiting(), 0u);
    EXPECT_EQ(handledWhenTimerFired < burst.frames, burst.loopTurnsInBetween) << handledWhenTimerFired;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FrameQueueBursts,
    testing::Values(BurstCase{"one", 1, 1, false}, BurstCase{"withinATurn", 10, 10, false},
                    BurstCase{"overATurn", 11, 10, true}, BurstCase{"manyTurns", 45, 10, true},
                    // Beyond the waiting bound each new frame waits for the oldest one: the 50 kept
                    // are still handled a slice per turn.
                    BurstCase{"pastTheBound", 500, 450, true}),
    [](const testing::TestParamInfo<BurstCase> &info) { return std::string(info.param.name); });

TEST(FrameQueue, AFrameDeliveredWhileOthersWaitQueuesBehindThem)
{
    QStringList handled;
    FrameQueue *queue = nullptr;
    FrameQueue owned(
        [&](ReceivedFrame &frame) {
            const QString &text = frame.text;
            handled << text;
            // A handler whose work makes the socket hand over another frame (a nested read).
            if (text == "3")
                queue->push(QStringLiteral("3b"));
        },
        kCounted);
    queue = &owned;
    for (const QString &frame : numbered(20))
        owned.push(frame);
    // A frame arriving in a later turn, while earlier ones still wait, does not overtake them.
    QTimer::singleShot(0, [&] { owned.push(QStringLiteral("late")); });
    ASSERT_TRUE(waitUntil([&] { return handled.size() == 22; }));
    QStringList expected = numbered(20);
    expected.insert(4, QStringLiteral("3b"));
    expected << QStringLiteral("late");
    EXPECT_EQ(handled, expected);
}

TEST(FrameQueue, DrainHandlesEverythingNowAndAQueueGoneMidSliceStops)
{
    QStringList handled;
    FrameQueue queue([&](ReceivedFrame &frame) { handled << frame.text; }, kCounted);
    for (const QString &frame : numbered(30))
        queue.push(frame);
    queue.drain();
    EXPECT_EQ(handled, numbered(30));

    // A handler that ends the queue's owner: the slice stops there, nothing else runs.
    handled.clear();
    std::unique_ptr<FrameQueue> doomed;
    doomed = std::make_unique<FrameQueue>(
        [&](ReceivedFrame &frame) {
            const QString &text = frame.text;
            handled << text;
            if (text == "12")
                doomed.reset();
        },
        kCounted);
    for (const QString &frame : numbered(30))
        doomed->push(frame);
    ASSERT_TRUE(waitUntil([&] { return !doomed; }));
    spinFor(20);
    EXPECT_EQ(handled, numbered(13));
}

namespace {

// Large frames go to a worker from this size on; the small ones stay small.
constexpr FrameQueue::Budget kAhead{.leastPerTurn = 4, .mostPerTurn = 10, .turn = 1h, .mostWaiting = 50,
                                    .decodeAheadFrom = 200, .mostAhead = 2};

// A frame for each letter of a pattern: 'B' a large JSON frame, 'X' a large text that is not
// JSON, 's' a small frame; each carries its place.
QStringList framesOf(const std::string &pattern)
{
    QStringList frames;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const QString place = QString::number(i);
        switch (pattern[i]) {
        case 'B':
            frames << QString::fromUtf8(QJsonDocument(QJsonObject{{"type", "big"},
                                                                  {"data", QJsonObject{{"place", place}, {"pad", QString(300, 'x')}}}})
                                            .toJson(QJsonDocument::Compact));
            break;
        case 'X':
            frames << QStringLiteral("not json ") + place + QString(300, '{');
            break;
        default:
            frames << QStringLiteral("s") + place;
        }
    }
    return frames;
}

// What the handler got for each frame: "s<place>" for a text handed over as it came, "B<place>"
// for a frame a worker decoded, "X" for a large text the worker found not to be JSON.
QString seenAs(const ReceivedFrame &frame)
{
    if (!frame.decoded)
        return frame.text;
    if (!frame.decoded->frame)
        return frame.decoded->error.isEmpty() ? QStringLiteral("?") : QStringLiteral("X");
    return QStringLiteral("B") + frame.decoded->frame->dataValue(QStringLiteral("place")).toString();
}

QStringList expectedOf(const std::string &pattern)
{
    QStringList seen;
    for (size_t i = 0; i < pattern.size(); ++i)
        seen << (pattern[i] == 'X' ? QStringLiteral("X") : QString(QChar(pattern[i] == 'B' ? 'B' : 's')) + QString::number(i));
    return seen;
}

struct AheadCase {
    const char *name;
    std::string pattern;
    // Handled at once by drain() instead of turn by turn.
    bool drained;
};

class FrameQueueAhead : public testing::TestWithParam<AheadCase> {};

}  // namespace

// Large frames are decoded by a worker while they keep their place: the small frames after one
// wait for it, and every frame reaches the handler in the order it came.
TEST_P(FrameQueueAhead, LargeFramesAreDecodedAsideAndEveryFrameKeepsItsPlace)
{
    const AheadCase &c = GetParam();
    QStringList seen;
    std::size_t mostAheadSeen = 0;
    FrameQueue owned([&](ReceivedFrame &frame) { seen << seenAs(frame); }, kAhead);
    const QStringList frames = framesOf(c.pattern);
    for (const QString &frame : frames) {
        owned.push(frame);
        // What the reader leaves behind when it reads on.
        mostAheadSeen = std::max(mostAheadSeen, owned.waitingAhead());
    }
    if (c.drained) {
        owned.drain();
        EXPECT_EQ(seen, expectedOf(c.pattern));
    }
    ASSERT_TRUE(waitUntil([&] { return seen.size() == frames.size(); }));
    EXPECT_EQ(seen, expectedOf(c.pattern));
    EXPECT_EQ(owned.waiting(), 0u);
    EXPECT_LE(mostAheadSeen, kAhead.mostAhead) << "decoded frames piled up past their bound";
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, FrameQueueAhead,
    testing::Values(AheadCase{"aloneLarge", "B", false}, AheadCase{"smallBetweenLarge", "sBsBssBs", false},
                    AheadCase{"largeInARowThenSmall", "BBsss", false},
                    // Past the bound of frames decoded ahead the later large ones wait for a worker.
                    AheadCase{"manyLargePastTheBound", "BsBBsBBBsBB", false},
                    AheadCase{"notJsonAmongThem", "sXsBXs", false}, AheadCase{"drainedAtOnce", "sBsBBs", true},
                    // More small frames than a turn takes after a large one: they still follow it.
                    AheadCase{"aTurnOfSmallAfterLarge", "Bssssssssssssss", false}),
    [](const testing::TestParamInfo<AheadCase> &info) { return std::string(info.param.name); });

// A server sending its list again word for word, many times a second: the text is decoded once
// and every frame of it reaches the handler in its place, each with a copy of its own (a handler
// that rewrites its frame does not change the next). Another text in between, or a pause longer
// than the decoded frame is kept, means decoding again.
TEST(FrameQueue, ALargeTextSentAgainWordForWordIsDecodedOnce)
{
    FrameQueue::Budget budget = kAhead;
    budget.keepDecodedFor = 100ms;
    const QStringList large = framesOf("BB");
    const QString &a = large.at(0);
    const QString &b = large.at(1);
    QStringList seen;
    QList<QByteArray> texts;
    FrameQueue queue(
        [&](ReceivedFrame &frame) {
            seen << seenAs(frame);
            if (frame.decoded && frame.decoded->frame) {
                texts << frame.decoded->frame->receivedText();
                frame.decoded->frame->setData({{"place", "rewritten"}});
            }
        },
        budget);
    for (const QString &text : {a, a, QStringLiteral("s2"), a, b, a})
        queue.push(text);
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 6; }));
    EXPECT_EQ(seen, (QStringList{"B0", "B0", "s2", "B0", "B1", "B0"}));
    ASSERT_EQ(texts.size(), 5);
    EXPECT_TRUE(texts[0].isSharedWith(texts[1]) && texts[0].isSharedWith(texts[2])) << "decoded again";
    EXPECT_FALSE(texts[3].isSharedWith(texts[0]));
    EXPECT_FALSE(texts[4].isSharedWith(texts[0])) << "after another text the first is decoded anew";

    // Past the time a decoded text is kept, the same text is decoded again.
    ASSERT_TRUE(waitUntil([&] { return !queue.keepsLastLarge(); }));
    queue.push(a);
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 7; }));
    EXPECT_EQ(seen.last(), "B0");
    EXPECT_FALSE(texts.last().isSharedWith(texts[4]));
    EXPECT_EQ(queue.waitingAhead(), 0u);
}

namespace {

class IncomingFlood : public MessagingFixture {
protected:
    static QString messageFrame(int i)
    {
        const QJsonObject data{{"id", QStringLiteral("m%1").arg(i)},
                               {"from", "bob"},
                               {"to", "alice"},
                               {"text", QStringLiteral("сообщение %1").arg(i)},
                               {"time", QStringLiteral("2031-05-01T10:%1:%2.000Z").arg(i / 60 % 60, 2, 10, QChar('0')).arg(i % 60, 2, 10, QChar('0'))}};
        return QString::fromUtf8(QJsonDocument(QJsonObject{{"type", "message"}, {"data", data}}).toJson(QJsonDocument::Compact));
    }
    QStringList delivered() const
    {
        QStringList ids;
        for (const QJsonObject &data : sentData("message_delivered"))
            ids << data.value("messageId").toString();
        return ids;
    }
    QStringList expectedIds(int count) const
    {
        QStringList ids;
        for (int i = 0; i < count; ++i)
            ids << QStringLiteral("m%1").arg(i);
        return ids;
    }
};

}  // namespace

TEST_F(IncomingFlood, ABurstFromOneReadReachesTheHandlersInOrderAndEveryMessageIsAcknowledged)
{
    signIn();
    constexpr int kCount = 5'000;
    QStringList seen;
    service.addMessageHandler(HandlerKey{this, "flood"}, [&](const FrameEnvelope &frame) {
        if (frame.type() == QLatin1String("message"))
            seen << frame.data().value("id").toString();
    });
    bool timerFired = false;
    qsizetype seenWhenTimerFired = -1;
    QTimer::singleShot(0, [&] {
        timerFired = true;
        seenWhenTimerFired = seen.size();
    });
    // All of it handed over by one socket notification.
    for (int i = 0; i < kCount; ++i)
        harness.channel()->receive(messageFrame(i));
    // The loop turns before the burst is through: a click is answered meanwhile.
    EXPECT_LT(seen.size(), kCount);

    ASSERT_TRUE(waitUntil([&] { return seen.size() == kCount && timerFired; }, 120'000));
    EXPECT_LT(seenWhenTimerFired, kCount);
    EXPECT_EQ(seen, expectedIds(kCount));
    EXPECT_EQ(delivered(), expectedIds(kCount));
}

TEST_F(IncomingFlood, TheEndOfTheConnectionAndASignOutComeAfterTheFramesBeforeThem)
{
    for (const bool signOut : {false, true}) {
        SCOPED_TRACE(signOut ? "sign-out" : "connection end");
        signIn();
        QStringList seen;
        service.addMessageHandler(HandlerKey{this, "order"}, [&](const FrameEnvelope &frame) {
            if (frame.type() == QLatin1String("message"))
                seen << frame.data().value("id").toString();
            else if (frame.type() == QLatin1String("disconnected"))
                seen << QStringLiteral("disconnected");
        });
        for (int i = 0; i < 3'000; ++i)
            harness.channel()->receive(messageFrame(i));
        ASSERT_LT(seen.size(), 3'000);
        if (signOut)
            runTask(service.disconnect());
        else
            harness.channel()->end();
        QStringList expected = expectedIds(3'000);
        expected << QStringLiteral("disconnected");
        EXPECT_EQ(seen, expected);
        // Acknowledged on the connection they came by, before it went.
        EXPECT_EQ(delivered(), expectedIds(3'000));
        service.removeMessageHandler(HandlerKey{this, "order"});
        harness.channel()->sent.clear();
    }
}

// Whole online lists (each far past the size decoded on a worker) between private messages: the
// handlers get them all in the order the server sent them, each list whole.
TEST_F(IncomingFlood, LargeListsBetweenMessagesReachTheHandlersInTheirPlace)
{
    signIn();
    QStringList seen;
    service.addMessageHandler(HandlerKey{this, "lists"}, [&](const FrameEnvelope &frame) {
        if (frame.type() == QLatin1String("message"))
            seen << frame.data().value("id").toString();
        else if (frame.type() == QLatin1String("users"))
            seen << QStringLiteral("users:%1").arg(frame.dataObject().value("users").toArray().size());
    });
    const auto usersFrame = [](int count) {
        QJsonArray names;
        for (int i = 0; i < count; ++i)
            names.append(QStringLiteral("user%1").arg(i));
        return QString::fromUtf8(
            QJsonDocument(QJsonObject{{"type", "users"}, {"data", QJsonObject{{"users", names}}}}).toJson(QJsonDocument::Compact));
    };
    QStringList expected;
    for (int i = 0; i < 40; ++i) {
        harness.channel()->receive(messageFrame(i));
        expected << QStringLiteral("m%1").arg(i);
        if (i % 8 == 3) {
            const int count = 10'000 + i;
            harness.channel()->receive(usersFrame(count));
            expected << QStringLiteral("users:%1").arg(count);
        }
    }
    ASSERT_TRUE(waitUntil([&] { return seen.size() == expected.size(); }, 60'000));
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(delivered(), expectedIds(40));
}

