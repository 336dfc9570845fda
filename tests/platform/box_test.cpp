// The box store's behaviour: replay, writes, recovery of a damaged tail, compaction, locking and
// failed writes.
#include "box_test_support.h"
#include "support/error_kind.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <functional>

#include "base/clock.h"
#include "platform/box/box_codec.h"

#include <csignal>
#include <optional>
#include <sys/resource.h>

using quelto::ErrorKind;
using quelto::QueltoError;

using namespace quelto::box;
using namespace quelto::box::test;

namespace {

// Equal arguments give equal maps, so a test can rebuild the messages it stored and compare. With
// i = 3 the id is 1734000000003, the text "message 3" and isMe false; negative numbers work too
// and give ids just below the base.
QVariantMap message(int i)
{
    return {{"id", QString::number(1734000000000000LL + i)}, {"from", "anna"}, {"to", "boris"},
            {"text", QStringLiteral("message %1").arg(i)}, {"isMe", i % 2 == 0}};
}

// Returns bare file names, so callers go through folder.path() to read them. The list is empty
// when nothing has been set aside.
QStringList damagedCopies(const BoxFolder &folder)
{
    return QDir(folder.dir.path()).entryList({"test.box.damaged-*"}, QDir::Files);
}

}  // namespace

// Checks the same values twice, first from the open box's memory and then from a box that had to
// rebuild them by replaying the file.
TEST(Box, WritesAreVisibleAtOnceAndSurviveAReopen)
{
    BoxFolder folder;
    Box &box = folder.open();
    EXPECT_TRUE(box.isEmpty());
    box.put("a", "first");  // not awaited: the value is readable right away
    EXPECT_EQ(box.get("a"), QVariant("first"));
    // Without this flush both puts of "a" would fall into one turn, only "second" would reach the
    // file, and the stale count below would be 0 instead of 1.
    box.flush();  // the turn ends
    box.put("a", "second");
    box.putAll({{"b", 1}, {"c", message(1)}});
    EXPECT_EQ(box.get("missing", "fallback"), QVariant("fallback"));
    EXPECT_TRUE(box.contains("b"));

    // Two frames for "a" until a compaction, once the turn's write is done.
    box.flush();
    EXPECT_EQ(box.staleEntries(), 1);
    Box &reopened = folder.reopen();
    EXPECT_EQ(reopened.get("a"), QVariant("second"));
    // The int that was put is expected back as a 64-bit integer.
    EXPECT_EQ(reopened.get("b"), QVariant(qlonglong(1)));
    EXPECT_EQ(reopened.get("c"), QVariant(message(1)));
    // The count is not lost with the old box: replay meets the frame of "first", sees it replaced
    // by a later one and arrives at 1 again.
    EXPECT_EQ(reopened.staleEntries(), 1);
    EXPECT_EQ(reopened.textKeys(), QStringList({"a", "b", "c"}));
    QStringList visited;
    // forEach has to agree with the other two ways of reading: its order with textKeys(), its
    // values with get().
    reopened.forEach([&](const BoxKey &key, const QVariant &value) {
        visited << key.text();
        EXPECT_EQ(value, reopened.get(key));
    });
    EXPECT_EQ(visited, reopened.textKeys());
}

TEST(Box, OneCallIsOneAppendAndAReturnedTaskFinishesWithTheWrite)
{
    BoxFolder folder;
    Box &box = folder.open();
    QCoro::Task<void> task = box.putAll({{"a", "x"}, {"b", "y"}});
    EXPECT_FALSE(task.isReady());  // written as the turn ends
    EXPECT_TRUE(quelto::test::waitUntil([&] { return task.isReady(); }));
    EXPECT_FALSE(box.hasPendingWrites());
    // A frame with a one-character key and a one-character text takes 17 bytes, 6 of them for the
    // value, so the two make 34.
    EXPECT_EQ(readFile(folder.path("test.box")).size(), 2 * (4 + 3 + 5 + 1 + 4));

    // Of the four names two earn a frame: "missing" was not stored, and the second "a" is already
    // gone by the time it is reached. A deletion frame is the same frame without the value, 17 - 6
    // = 11 bytes, so the file grows from 34 to 56.
    box.removeAll({"a", "missing", "b", "a"});  // only present keys get a deletion frame
    EXPECT_EQ(folder.bytes().size(), 2 * (4 + 3 + 5 + 1 + 4) + 2 * 11);
    EXPECT_TRUE(box.isEmpty());
    EXPECT_TRUE(folder.reopen().isEmpty());
}

// Compares the file with frames encoded directly by the codec, so an extra frame, a wrong order or
// an outdated value shows up as a difference in bytes.
TEST(Box, ATurnWritesEachChangedKeyOnceWithItsLastValue)
{
    BoxFolder folder;
    Box &box = folder.open();
    box.put("old", "file");
    box.flush();
    // The starting point is one frame for "old"; whatever the turn below writes must follow it.
    const QByteArray before = readFile(folder.path("test.box"));

    // One turn: a long list saved after each of five appended messages, a counter set three
    // times, a key added and removed again, a stored key removed and put back.
    QVariantList chat;
    for (int i = 0; i < 40; ++i)
        chat.append(message(i));
    // Collects twelve tasks: five for "chat", three for "n", two for "tmp" and two for "old".
    // Those of values overtaken within the turn have to finish as well, although their value gets
    // no frame.
    std::vector<QCoro::Task<void>> tasks;
    for (int i = 0; i < 5; ++i) {
        chat.append(message(100 + i));
        tasks.push_back(box.put("chat", chat));
    }
    for (int n = 1; n <= 3; ++n)
        tasks.push_back(box.put("n", n));
    // The file does not know "tmp", so adding and removing it in one turn cancels out: neither a
    // value nor a deletion frame is written.
    tasks.push_back(box.put("tmp", 1));
    tasks.push_back(box.remove("tmp"));
    // Here the key is in the file, yet the removal leaves no deletion frame either, because the
    // put after it decides what the turn writes for "old".
    tasks.push_back(box.remove("old"));
    tasks.push_back(box.put("old", "again"));
    EXPECT_EQ(box.get("chat").toList().size(), 45);
    EXPECT_EQ(box.get("old"), QVariant("again"));
    EXPECT_EQ(readFile(folder.path("test.box")), before);  // nothing before the turn ends
    EXPECT_TRUE(box.hasPendingWrites());

    EXPECT_TRUE(quelto::test::waitUntil([&] {
        return std::all_of(tasks.begin(), tasks.end(), [](const QCoro::Task<void> &task) { return task.isReady(); });
    }));
    // The keys in the order the turn first changed them, each with its last value.
    QByteArray expected = before;
    // appendFrame takes the value by pointer, where null stands for a deletion, so the values need
    // variables that outlive the calls.
    const QVariant chatValue(chat), three(3), again("again");
    codec::appendFrame(expected, BoxKey("chat"), &chatValue);
    codec::appendFrame(expected, BoxKey("n"), &three);
    codec::appendFrame(expected, BoxKey("old"), &again);
    EXPECT_EQ(readFile(folder.path("test.box")), expected);
    EXPECT_EQ(box.staleEntries(), 1);  // the first "old"
    EXPECT_EQ(box.fileLength(), expected.size());

    Box &reopened = folder.reopen();
    EXPECT_EQ(reopened.get("chat").toList(), chat);
    EXPECT_EQ(reopened.get("n"), QVariant(qlonglong(3)));
    EXPECT_EQ(reopened.get("old"), QVariant("again"));
    EXPECT_FALSE(reopened.contains("tmp"));
}

TEST(Box, AWriteIsDoneBeforeATaskAwaitingItGoesOnAndClosingWritesWhatIsLeft)
{
    BoxFolder folder;
    Box &box = folder.open();
    // A length cannot be -1, so this value would show that the coroutine did not get past its
    // co_await.
    qint64 lengthSeen = -1;
    // The lambda takes its references as parameters and captures nothing. The closure is a
    // temporary that is gone after this statement while the coroutine is still suspended, so
    // captures would dangle; the referenced box and lengthSeen live on until the end of the test.
    QCoro::Task<void> waiter = [](Box &box, qint64 &lengthSeen) -> QCoro::Task<void> {
        co_await box.put("a", "1");
        lengthSeen = box.fileLength();
        box.put("b", "2");  // the next turn's write
    }(box, lengthSeen);
    EXPECT_TRUE(quelto::test::waitUntil([&] { return waiter.isReady(); }));
    // The length of exactly one frame: "a" was in the file before the waiter went on, and "b" was
    // not yet.
    EXPECT_EQ(lengthSeen, 4 + 3 + 5 + 1 + 4);
    box.put("c", "3");
    folder.store->closeAll();  // before any turn ends
    EXPECT_EQ(folder.reopen().textKeys(), QStringList({"a", "b", "c"}));
}

// Time comes from a manual clock, so the test decides when an interval is over. The list `chat` is
// kept in step with the box by hand and serves as the expected content.
TEST(Box, PacedWritesHoldABurstInMemoryAndWriteEachKeyOncePerInterval)
{
    using namespace std::chrono_literals;
    BoxFolder folder;
    Box &box = folder.open();
    quelto::ManualClock clock;
    box.setWriteInterval(250ms, &clock);
    QVariantList chat{message(0)};
    QCoro::Task<void> first = box.appendToList("chat", message(0));
    ASSERT_TRUE(quelto::test::waitUntil([&] { return first.isReady(); }));  // after a quiet spell: at the turn's end
    EXPECT_EQ(box.writesDone(), 1u);
    const QByteArray before = readFile(folder.path("test.box"));

    // A burst over many turns inside one interval: the box holds all of it, the file none.
    std::vector<QCoro::Task<void>> burst;
    // Forty steps of 5 ms add up to 200 ms, which stays inside the 250 ms interval. "count" is put
    // at 10, 20, 30 and 40, so there are 44 tasks in the burst and 40 is the last count.
    for (int i = 1; i <= 40; ++i) {
        clock.advanceMillis(5);
        chat.append(message(i));
        burst.push_back(box.appendToList("chat", message(i)));
        if (i % 10 == 0)
            burst.push_back(box.put("count", i));
        // Lets the turn end. Without pacing this would write the file, so the unchanged file below
        // shows that the interval holds the writes back and not merely an unfinished turn.
        QCoreApplication::processEvents();
    }
    // Called too early, at 200 of 250 ms, this must do nothing.
    box.writeIfDue();
    EXPECT_EQ(box.writesDone(), 1u);
    EXPECT_EQ(readFile(folder.path("test.box")), before);
    EXPECT_EQ(box.get("chat").toList(), chat);
    EXPECT_TRUE(std::none_of(burst.begin(), burst.end(), [](const QCoro::Task<void> &task) { return task.isReady(); }));

    // The interval over: one write, each key once with its last value, and every task done.
    clock.advanceMillis(50);
    // 200 + 50 ms reaches the interval exactly, and that is already enough for the write to be
    // due.
    box.writeIfDue();
    EXPECT_EQ(box.writesDone(), 2u);
    EXPECT_TRUE(quelto::test::waitUntil([&] {
        return std::all_of(burst.begin(), burst.end(), [](const QCoro::Task<void> &task) { return task.isReady(); });
    }));
    QByteArray expected = before;
    // An append to a list is stored as a frame with the whole list, here 41 messages, and not as a
    // frame with the added element.
    const QVariant chatValue(chat), forty(40);
    codec::appendFrame(expected, BoxKey("chat"), &chatValue);
    codec::appendFrame(expected, BoxKey("count"), &forty);
    EXPECT_EQ(readFile(folder.path("test.box")), expected);

    // The timer does the same by itself once the clock has moved on.
    QCoro::Task<void> next = box.appendToList("chat", message(41));
    // The clock has not moved since the last write, so ending the turn alone must leave the third
    // write waiting.
    QCoreApplication::processEvents();
    EXPECT_EQ(box.writesDone(), 2u);
    clock.advanceMillis(250);
    // No writeIfDue() here: only the event loop runs, so it must be the box's own timer that
    // notices the advanced clock.
    EXPECT_TRUE(quelto::test::waitUntil([&] { return next.isReady(); }));
    EXPECT_EQ(box.writesDone(), 3u);

    // What waits when the box closes is written then.
    box.put("last", "words");
    QCoreApplication::processEvents();
    EXPECT_EQ(box.writesDone(), 3u);
    folder.store->closeAll();
    Box &reopened = folder.reopen();
    // One message before the burst, 40 in it and one after it make 42, so no append was lost or
    // applied twice on the way to the file.
    EXPECT_EQ(reopened.listSize("chat"), 42);
    EXPECT_EQ(reopened.get("last"), QVariant("words"));
}

// Needs the manual clock for the same reason as pacing does: the length of the pause after the
// last write decides whether the box compacts.
TEST(Box, APacedBurstIsCompactedOnceAfterItsWritesPause)
{
    using namespace std::chrono_literals;
    BoxFolder folder;
    Box &box = folder.open();
    quelto::ManualClock clock;
    box.setWriteInterval(250ms, &clock);
    // A conversation busy for 25 s: one write per interval, each leaving the list's last frame
    // stale, far past the rule's 60 stale frames.
    const int writes = 100;
    for (int i = 0; i < writes; ++i) {
        // A full interval passes before each append, so the write is due in the same round and no
        // two appends share a frame.
        clock.advanceMillis(250);
        box.appendToList("chat", message(i));
        QCoreApplication::processEvents();
        box.writeIfDue();
        // Both checks sit inside the loop because the end state alone could not tell a compaction
        // during the burst from none. An empty queue confirms that the round really wrote its
        // frame.
        ASSERT_FALSE(box.hasPendingWrites());
        ASSERT_FALSE(box.isCompacting()) << "compacted during the burst, at write " << i;
    }
    // The first write replaces nothing, so 100 writes leave 99 stale frames.
    EXPECT_EQ(box.staleEntries(), writes - 1);
    const qint64 burstEnd = box.fileLength();

    // One interval of quiet is only the gap between two writes of a burst.
    clock.advanceMillis(250);
    box.writeIfDue();
    EXPECT_EQ(box.staleEntries(), writes - 1);
    // Two: the burst is over, and compacted once.
    clock.advanceMillis(250);
    box.writeIfDue();
    // A compaction may spread over several events, so wait for its end before looking at the
    // result.
    EXPECT_TRUE(quelto::test::waitUntil([&] { return !box.isCompacting(); }));
    EXPECT_EQ(box.staleEntries(), 0);
    EXPECT_LT(box.fileLength(), burstEnd);
    EXPECT_EQ(box.listSize("chat"), writes);

    // The timer does it by itself once the writes pause on the clock it reads.
    for (int i = 0; i < writes; ++i) {
        // The second burst starts from a compacted file that already holds a frame for "chat". Its
        // first write makes that frame stale too, which is why 100 writes now give 100 stale
        // frames and not 99.
        clock.advanceMillis(250);
        box.appendToList("chat", message(writes + i));
        box.writeIfDue();
    }
    EXPECT_EQ(box.staleEntries(), writes);
    // Two intervals at once, the pause that ends a burst, and this time without a call to
    // writeIfDue().
    clock.advanceMillis(500);
    EXPECT_TRUE(quelto::test::waitUntil([&] { return box.staleEntries() == 0 && !box.isCompacting(); }));
    EXPECT_EQ(folder.reopen().listSize("chat"), 2 * writes);
}

TEST(Box, ACutLastFrameLosesOnlyThatFrameAndIsKeptAside)
{
    BoxFolder folder;
    {
        Box &box = folder.open();
        box.put("a", "1");
        box.put("b", "2");
    }
    folder.store->closeAll();
    const QByteArray full = folder.bytes();
    const qsizetype firstFrame = 4 + 3 + 5 + 1 + 4;
    // Takes 3 bytes off a file of two 17-byte frames: 31 are left, the whole frame of "a" and 14
    // bytes of the frame of "b".
    ASSERT_TRUE(writeFile(folder.path("test.box"), full.left(full.size() - 3)));

    Box &box = folder.reopen();
    EXPECT_EQ(box.textKeys(), QStringList({"a"}));
    // The open shortens the file to its last good frame, 17 bytes, so that later appends do not
    // land behind broken ones.
    EXPECT_EQ(folder.bytes(), full.left(firstFrame));
    const QStringList copies = damagedCopies(folder);
    ASSERT_EQ(copies.size(), 1);
    // The copy holds just the 14 bytes that were cut off, not the whole file.
    EXPECT_EQ(readFile(folder.path(copies.first())), full.mid(firstFrame, full.size() - 3 - firstFrame));
    // The copy contains data from the box, so neither the group nor others may read it.
    EXPECT_EQ(QFileInfo(folder.path(copies.first())).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    // New frames follow the last good one.
    box.put("c", "3");
    EXPECT_EQ(folder.reopen().textKeys(), QStringList({"a", "c"}));
    // Still one copy: the first open repaired the file, so the second one finds nothing to set
    // aside.
    EXPECT_EQ(damagedCopies(folder).size(), 1);
}

// A box compacts when it has more than 60 stale entries and these are also more than 0.15 of its
// live keys. The cases sit on both sides of each limit.
TEST(Box, CompactionFollowsItsRule)
{
    struct RuleCase {
        const char *name;
        int liveKeys;
        int overwrites;
        bool compacts;
    };
    // The last two cases work out as 0.15 * 407 = 61.05, which 61 does not exceed, and 0.15 * 406
    // = 60.9, which it does.
    const RuleCase cases[] = {
        {"60 stale entries never compact", 10, 60, false},
        {"61 stale entries over few keys compact", 10, 61, true},
        {"61 stale entries are not more than 0.15 of 407 keys", 407, 61, false},
        {"61 stale entries are more than 0.15 of 406 keys", 406, 61, true},
    };
    for (const RuleCase &c : cases) {
        SCOPED_TRACE(c.name);
        BoxFolder folder;
        Box &box = folder.open();
        QList<std::pair<BoxKey, QVariant>> keys;
        for (int i = 0; i < c.liveKeys; ++i)
            keys.append({QStringLiteral("k%1").arg(i), i});
        // Stores the keys in one call with a frame for each, none of them stale, so that from here
        // on one overwrite adds exactly one stale entry.
        box.putAll(keys);
        box.flush();
        for (int i = 0; i < c.overwrites; ++i) {
            box.put("k0", QStringLiteral("v%1").arg(i));
            box.flush();  // each in a turn of its own
        }
        // In the compacting cases it is the 61st and last overwrite that tips the rule, so the
        // count is exactly 0. One more overwrite after it would make it 1.
        EXPECT_EQ(box.staleEntries(), c.compacts ? 0 : c.overwrites);
        EXPECT_EQ(box.size(), c.liveKeys);
        EXPECT_EQ(box.get("k0"), QVariant(QStringLiteral("v%1").arg(c.overwrites - 1)));
        // The file a compaction writes to takes the place of the box file at the end, so none may
        // be left behind.
        EXPECT_FALSE(QFile::exists(folder.path("test.boxc")));
        Box &reopened = folder.reopen();
        EXPECT_EQ(reopened.staleEntries(), c.compacts ? 0 : c.overwrites);
        EXPECT_EQ(reopened.size(), c.liveKeys);
        EXPECT_EQ(reopened.get("k0"), QVariant(QStringLiteral("v%1").arg(c.overwrites - 1)));
    }
}

TEST(Box, StaleBytesCompactTooSoALargeValueRewrittenOftenStaysBounded)
{
    // One conversation stored as one large value, rewritten for every message: few stale frames,
    // many stale bytes.
    BoxFolder folder;
    Box &box = folder.open();
    QVariantList conversation;
    for (int i = 0; i < 2000; ++i)
        conversation.append(message(i));
    box.put("small", 1);
    qint64 largestFile = 0;
    for (int round = 0; round < 100; ++round) {
        conversation.append(message(2000 + round));
        box.put("chat:anna", conversation);
        box.flush();  // one message per turn
        // Measured after each write because the interest is in the peak: the size at the end may
        // be that of a freshly compacted file.
        largestFile = std::max(largestFile, QFileInfo(folder.path("test.box")).size());
    }
    Box &reopened = folder.reopen();
    EXPECT_EQ(reopened.get("chat:anna").toList().size(), 2100);
    // Leaves only live frames in the file, so its length is the measure for the live bytes.
    reopened.compact();
    const qint64 live = reopened.fileLength();
    // The live bytes, at most twice that in stale copies (past the first 16 MiB), and the frame
    // being written.
    EXPECT_LE(largestFile, 4 * live + (16 << 20)) << "largest " << largestFile << ", live " << live;
    // The upper bound alone would also hold if the rewrites never reached the file, which would
    // then stay near one live size. This lower bound shows that replaced copies really piled up.
    EXPECT_GT(largestFile, 2 * live) << "the large value was never rewritten";
}

TEST(Box, ALargeCompactionGoesOnBetweenEventsAndKeepsWhatIsWrittenMeanwhile)
{
    BoxFolder folder;
    Box &box = folder.open();
    // Gives 1,048,576 copies of one letter, "a" for 0, "b" for 1 and so on, so a value that ends
    // up under the wrong key is noticed.
    const auto big = [](int i) { return QString(1 << 20, QChar(u'a' + i)); };
    for (int i = 0; i < 6; ++i)
        box.put(QStringLiteral("big%1").arg(i), big(i));  // more live bytes than one slice copies
    box.flush();
    // Overwrites until a compaction has begun and is still unfinished when flush() returns. The
    // limit of 40 rounds makes the test fail at the assertion below, rather than loop forever, if
    // none begins.
    for (int round = 0; round < 40 && !box.isCompacting(); ++round) {
        // The letters run from "k" to "t", apart from the "a" to "f" of the first values, and
        // differ from one round to the next.
        box.put("big0", big(10 + round % 10));
        box.flush();
    }
    ASSERT_TRUE(box.isCompacting());
    EXPECT_TRUE(QFile::exists(folder.path("test.boxc")));
    // How many rounds the loop took is not fixed, so the current value is remembered for the
    // comparison after the reopen.
    const QVariant lastBig0 = box.get("big0");

    // Written while the copy goes on: they follow it into the new file.
    box.put("small", 1);
    // Covers the three kinds of change during a copy: "small" is new, "big1" is removed and "big2"
    // is overwritten. A change that missed the new file would be lost once that file replaces the
    // old one.
    box.remove("big1");
    box.put("big2", "changed");
    box.flush();
    ASSERT_TRUE(quelto::test::waitUntil([&] { return !box.isCompacting(); }));
    EXPECT_FALSE(QFile::exists(folder.path("test.boxc")));
    EXPECT_EQ(QFileInfo(folder.path("test.box")).size(), box.fileLength());
    // The new file still has six large frames, as those of "big1" and "big2" were copied although
    // they are outdated by now. The 4096 bytes leave room for the small frames that follow them.
    EXPECT_LT(box.fileLength(), 6 * (1 << 20) + 4096);
    EXPECT_EQ(box.staleEntries(), 2);  // the copied frames of big1 and big2

    Box &reopened = folder.reopen();
    // Replay reaches the same number as the running box did. The deletion frame of "big1" is not
    // counted itself, only the frame it makes obsolete.
    EXPECT_EQ(reopened.staleEntries(), 2);
    EXPECT_EQ(reopened.get("big0"), lastBig0);
    EXPECT_FALSE(reopened.contains("big1"));
    EXPECT_EQ(reopened.get("big2"), QVariant("changed"));
    EXPECT_EQ(reopened.get("big5"), QVariant(big(5)));
    EXPECT_EQ(reopened.get("small"), QVariant(qlonglong(1)));
}

TEST(Box, RewritingALargeListWritesTheSameBytesAsEncodingItAfresh)
{
    // A long conversation keeps its elements' bytes between writes; whatever happened to the list,
    // the frame on disk must be byte for byte the frame a fresh encoding gives.
    using Edit = std::function<void(QVariantList &)>;
    // The edits build on each other, since each starts from the list the one before it stored: 60
    // messages become 61, then 60, 58 and 60 again. They cover elements that move, vanish, change
    // their type or swap places.
    const std::pair<const char *, Edit> edits[] = {
        {"append", [](QVariantList &l) { l.append(message(900)); }},
        {"edit one in the middle",
         [](QVariantList &l) {
             // A QVariant holds its map by value, so the map has to be taken out, changed and put
             // back; changing the copy alone would leave the list as it was.
             QVariantMap m = l[20].toMap();
             m.insert("text", "edited");
             l[20] = m;
         }},
        {"remove one", [](QVariantList &l) { l.removeAt(7); }},
        {"remove two in a row", [](QVariantList &l) { l.remove(10, 2); }},
        {"insert older ones at the front", [](QVariantList &l) { l.prepend(message(-1)), l.prepend(message(-2)); }},
        {"replace an element by a text", [](QVariantList &l) { l[3] = QStringLiteral("not a map"); }},
        {"reverse", [](QVariantList &l) { std::reverse(l.begin(), l.end()); }},
    };
    BoxFolder folder;
    Box &box = folder.open();
    QVariantList list;
    for (int i = 0; i < 60; ++i)
        list.append(message(i));
    box.put("chat", list);
    for (const auto &[name, edit] : edits) {
        SCOPED_TRACE(name);
        QVariantList next = box.get("chat").toList();
        edit(next);
        // Ends the turn before the offset is taken. In the first round the initial put of "chat"
        // is still waiting, and without this flush it would merge with the edited one.
        box.flush();
        const qint64 start = box.fileLength();
        box.put("chat", next);
        box.flush();
        // Everything from the old end of the file on, which is the one frame this round appended.
        // The offset stays valid because these few rewrites are far from the 61 stale entries that
        // would compact the file.
        const QByteArray written = readFile(folder.path("test.box")).mid(start);
        QByteArray expected;
        const QVariant value(next);
        // Encodes the list from scratch without the box, so nothing remembered from an earlier
        // write can slip into the expected bytes.
        codec::appendFrame(expected, BoxKey("chat"), &value);
        EXPECT_EQ(written, expected);
        EXPECT_EQ(box.get("chat").toList(), next);
    }
    const QVariant last = box.get("chat");
    Box &reopened = folder.reopen();
    EXPECT_EQ(reopened.get("chat").toList(), last.toList());
}

TEST(Box, ManyReplacedBytesAreCheckedAfterTheOpenAndADamagedOneCompacts)
{
    // A file as an older version left it: a large value saved again and again.
    QVariantList large;
    for (int i = 0; i < 5000; ++i)
        large.append(message(i));
    QByteArray file;
    std::vector<qsizetype> starts;
    for (int copy = 0; copy < 4; ++copy) {
        large.append(message(9000 + copy));
        // Remembers where each copy begins, so that a case below can damage one particular copy.
        starts.push_back(file.size());
        const QVariant value(large);
        codec::appendFrame(file, BoxKey("chat"), &value);
    }
    const QVariant small("kept");
    codec::appendFrame(file, BoxKey("other"), &small);

    struct Case {
        const char *name;
        qsizetype damageAt;  // -1: none
        bool compactsAfterCheck;
    };
    // Offset 4000 lies well inside the second copy's list of 5002 messages. That copy is replaced
    // by two later ones, so its damage costs no live data.
    const Case cases[] = {
        {"intact", -1, false},
        {"a replaced copy damaged inside its value", starts[1] + 4000, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BoxFolder folder;
        QByteArray bytes = file;
        // Flips a single bit, which changes the byte whatever its value was.
        if (c.damageAt >= 0)
            bytes[c.damageAt] = char(bytes[c.damageAt] ^ 0x10);
        ASSERT_TRUE(writeFile(folder.path("test.box"), bytes));
        Box &box = folder.open();
        // 5000 messages plus the four appended ones: the value comes from the last copy, also when
        // an earlier one is damaged.
        EXPECT_EQ(box.get("chat").toList().size(), 5004);
        EXPECT_EQ(box.get("other"), QVariant("kept"));
        // The three replaced copies of "chat" are only noted during the open. Their check is put
        // off until checkReplacedFrames().
        EXPECT_EQ(box.uncheckedReplacedFrames(), 3);
        EXPECT_EQ(folder.bytes(), bytes);  // nothing changes on disk at the open
        box.checkReplacedFrames();
        EXPECT_EQ(box.uncheckedReplacedFrames(), 0);
        // Intact stale frames may stay where they are, so the count remains 3. A damaged one makes
        // the box rewrite its file, which drops all three and leaves 0.
        EXPECT_EQ(box.staleEntries(), c.compactsAfterCheck ? 0 : 3);
        Box &reopened = folder.reopen();
        EXPECT_EQ(reopened.get("chat").toList().size(), 5004);
        EXPECT_EQ(reopened.get("other"), QVariant("kept"));
    }
}

// The counterpart to the test above: damage in a frame whose content counts is not put off but
// handled at the open, by cutting the file where that frame begins.
TEST(Box, DamagedKeptOrDeletionFramesStillCutTheFileAtTheDamage)
{
    QVariantList large;
    for (int i = 0; i < 3000; ++i)
        large.append(message(i));
    const QVariant value(large);
    QByteArray file;
    codec::appendFrame(file, BoxKey("chat"), &value);
    codec::appendFrame(file, BoxKey("chat"), &value);
    const qsizetype deletion = file.size();
    // A deletion frame for a key that has no value in this file. It still has to be intact,
    // because a removal that cannot be read cannot be trusted to name the right key.
    codec::appendFrame(file, BoxKey("gone"), nullptr);
    const qsizetype last = file.size();
    const QVariant small("kept");
    codec::appendFrame(file, BoxKey("other"), &small);

    const std::pair<const char *, qsizetype> cases[] = {
        {"the deletion frame", deletion + 5},
        {"the last frame", last + 6},
    };
    for (const auto &[name, at] : cases) {
        SCOPED_TRACE(name);
        BoxFolder folder;
        QByteArray bytes = file;
        bytes[at] = char(bytes[at] ^ 0x01);
        ASSERT_TRUE(writeFile(folder.path("test.box"), bytes));
        Box &box = folder.open();
        // The first offset lies in the deletion frame, the second in the last one. Damage to the
        // deletion frame thus costs the intact "other" behind it as well, since nothing after the
        // first damaged frame is kept.
        const qsizetype frameStart = at < last ? deletion : last;
        EXPECT_EQ(box.fileLength(), frameStart);
        EXPECT_FALSE(box.contains("other"));
        // Both copies of "chat" lie before the cut, so the list survives in either case.
        EXPECT_EQ(box.get("chat").toList().size(), 3000);
        EXPECT_EQ(folder.bytes(), file.left(frameStart));
    }
}

TEST(Box, OpeningDecodesOnlyTheLastFrameOfEachKey)
{
    BoxFolder folder;
    Box &box = folder.open();
    for (int i = 0; i < 40; ++i) {
        box.putAll({{"a", message(i)}, {"b", i}, {"c", QVariantList{message(i), message(i + 1)}}});
        box.flush();  // each in a turn of its own
    }
    box.put("gone", 1);
    box.flush();
    box.remove("gone");
    // The counter keeps running across boxes, so only differences mean something. It is read
    // before the reopen, so that decoding during the open would show.
    const quint64 before = codec::decodedValues();
    Box &reopened = folder.reopen();
    EXPECT_EQ(codec::decodedValues() - before, 0u);  // values are decoded when first read
    EXPECT_EQ(reopened.get("a"), QVariant(message(39)));
    EXPECT_EQ(reopened.get("b"), QVariant(qlonglong(39)));
    EXPECT_EQ(reopened.get("c").toList().size(), 2);
    // Read a second time on purpose: four reads but three decodings, so a decoded value is kept
    // for later reads.
    EXPECT_EQ(reopened.get("c").toList().size(), 2);
    EXPECT_EQ(codec::decodedValues() - before, 3u);  // each once, the last frame of its key
    EXPECT_FALSE(reopened.contains("gone"));
    // Not 40 turns' worth, as the old box compacts on the way: turn 22 brings 21 * 3 = 63 stale
    // frames, past the limit of 60. The 18 turns after it leave 54, and the frame of "gone" makes
    // 55.
    EXPECT_GT(reopened.staleEntries(), 40);  // there were stale copies to skip
}

// Rebuilds the expected file from pieces of the old one instead of encoding the values again, so a
// compaction that re-encodes to different bytes or sorts by key would fail.
TEST(Box, CompactionCopiesLiveFramesByteForByteInFileOrder)
{
    BoxFolder folder;
    Box &box = folder.open();
    // Each change in a turn of its own, so that each leaves its frame.
    for (const std::function<void()> &change : std::initializer_list<std::function<void()>>{
             [&] { box.put("z", "first"); },  // oldest live frame, sorts last
             [&] { box.put("a", "gone"); }, [&] { box.put("m", "replaced"); }, [&] { box.remove("a"); },
             [&] { box.put("m", message(7)); }, [&] { box.put(BoxKey::integer(3), true); }}) {
        change();
        box.flush();
    }
    const QByteArray before = folder.bytes();
    // The first 21 bytes: the text "first" takes 10 of them, five more than its five characters.
    const QByteArray zFrame = before.left(4 + 3 + 10 + 4);
    // Six frames go in and three come out: "z", the second "m" and key 3. Both frames of "a"
    // disappear, the value and its deletion, because with the value gone there is nothing left to
    // delete.
    box.compact();

    const QByteArray after = folder.bytes();
    EXPECT_TRUE(after.startsWith(zFrame));
    QByteArray expected = zFrame;
    // The newest frames of "m" and of key 3 close the old file in that order.
    const QByteArray keyThreeFrame = before.right(4 + 5 + 2 + 4);
    // Saves working out the encoded length of a message: it is what remains of the new file
    // without its first and last frame. Should the compaction keep too much or too little, this
    // length is off and the comparison below fails.
    const qsizetype mLength = after.size() - zFrame.size() - keyThreeFrame.size();
    expected += before.mid(before.size() - keyThreeFrame.size() - mLength, mLength) + keyThreeFrame;
    EXPECT_EQ(after, expected);
    EXPECT_EQ(box.staleEntries(), 0);
    EXPECT_EQ(box.fileLength(), after.size());

    box.put("n", 1);  // appends after the compacted frames
    Box &reopened = folder.reopen();
    // Keys are listed with integers before texts and the texts in order, while the file has them
    // as "z", "m", 3, "n". The order in the file has no influence on the order of the keys.
    EXPECT_EQ(reopened.keys(), QList<BoxKey>({BoxKey::integer(3), "m", "n", "z"}));
    EXPECT_EQ(reopened.get("m"), QVariant(message(7)));
    EXPECT_EQ(reopened.staleEntries(), 0);
}

TEST(Box, ACompactionAfterTheFileWasCutKeepsTheCutFileAndWritesEverythingItHolds)
{
    BoxFolder folder;
    Box &box = folder.open();
    box.put("a", "1");
    box.put("b", "2");
    box.put("a", "3");
    box.flush();
    // Someone else cut the file behind the store's back.
    ASSERT_TRUE(QFile::resize(folder.path("test.box"), box.fileLength() - 2));
    // The three puts fell into one turn, so the file had two frames, "a" with "3" and then "b".
    // Cutting 2 of the 34 bytes breaks the frame of "b", whose value now exists only in the box's
    // memory.
    const QByteArray shortened = readFile(folder.path("test.box"));
    // The copy comes from what the box holds, not from the cut file, which stays for a look.
    box.compact();
    const QStringList kept = QDir(folder.dir.path()).entryList({"test.box.damaged-*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    // Here the whole shortened file is set aside, unlike at an open, where only the damaged end
    // is.
    EXPECT_EQ(readFile(folder.path(kept.first())), shortened);
    EXPECT_FALSE(QFile::exists(folder.path("test.boxc")));
    Box &reopened = folder.reopen();
    EXPECT_EQ(reopened.get("a"), QVariant("3"));
    // The value whose frame was cut, so it can only have come from memory.
    EXPECT_EQ(reopened.get("b"), QVariant("2"));
}

TEST(Box, OpeningHandlesALeftoverCompactionFile)
{
    const QByteArray first = frame(textKey("a") + textValue("1"));
    const QByteArray stale = frame(textKey("k") + textValue("old"));
    const QByteArray current = frame(textKey("k") + textValue("current"));
    const QByteArray newer = frame(textKey("k") + textValue("newer"));
    const QByteArray boxFile = first + stale + current;
    struct LeftoverCase {
        const char *name;
        QByteArray box;         // absent when empty
        QByteArray compaction;  // absent when empty
        QString expected;       // value of "k" after the open
        bool keptAside;         // the compaction file is moved aside, not removed
    };
    // A leftover is dropped only if it is the beginning, or the whole, of the copy a compaction of
    // the box file would write, which is `first` and then `current`. In the last case both frames
    // do occur in the box file, but `stale` is not live and `current` does not come first, so the
    // leftover is kept.
    const LeftoverCase cases[] = {
        {"only the compaction file: it becomes the box file", {}, first + newer, "newer", false},
        {"an unfinished copy of the box file's live frames is dropped", boxFile, first + current.left(9), "current", false},
        {"an empty unfinished copy is dropped", boxFile, QByteArray(), "current", false},
        {"a whole copy of the live frames is dropped", boxFile, first + current, "current", false},
        {"frames the box file lacks are kept aside", boxFile, first + newer, "current", true},
        {"a stale frame out of order is not a copy", boxFile, current + stale, "current", true},
    };
    for (const LeftoverCase &c : cases) {
        SCOPED_TRACE(c.name);
        BoxFolder folder;
        // Leaves the box file out altogether in the first case; the open then has only the
        // compaction file to go by.
        if (!c.box.isEmpty()) {
            ASSERT_TRUE(writeFile(folder.path("test.box"), c.box));
        }
        // Written even when it has no bytes, since the third case is about an empty file and not
        // about a missing one.
        ASSERT_TRUE(writeFile(folder.path("test.boxc"), c.compaction));
        Box &box = folder.open();
        EXPECT_EQ(box.get("k"), QVariant(c.expected));
        EXPECT_FALSE(QFile::exists(folder.path("test.boxc")));
        const QStringList kept = QDir(folder.dir.path()).entryList({"test.boxc.kept-*"}, QDir::Files);
        if (c.keptAside) {
            ASSERT_EQ(kept.size(), 1);
            EXPECT_EQ(readFile(folder.path(kept.first())), c.compaction);
        } else {
            EXPECT_TRUE(kept.isEmpty());
        }
        // Whatever happens to the leftover, an existing box file keeps its bytes. Without one, the
        // compaction file's bytes become the box file.
        EXPECT_EQ(folder.bytes(), c.box.isEmpty() ? c.compaction : c.box);
    }
    {
        SCOPED_TRACE("neither: an empty private box file");
        BoxFolder folder;
        // Box names are turned to lower case for the file name, so the files below are looked up
        // in lower case.
        EXPECT_TRUE(folder.open("Mixed_Case").isEmpty());
        const QFileInfo info(folder.path("mixed_case.box"));
        EXPECT_TRUE(info.exists());
        EXPECT_EQ(info.size(), 0);
        // Qt reports the owner's rights under both the Owner and the User flags, so both are
        // masked out. Any other bit, such as a right for the group or to execute, fails the check.
        EXPECT_EQ(info.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner), 0);
        EXPECT_EQ(QFileInfo(folder.path("mixed_case.lock")).permissions() & (QFile::ReadOther | QFile::WriteOther), 0);
    }
}

TEST(Box, ACompactionFileThatCannotBeMovedAsideIsNeverOverwritten)
{
    BoxFolder folder;
    folder.open().put("k", "current");
    folder.store->closeAll();
    // A frame the box file does not have, so the file cannot be dropped as a leftover copy and has
    // to be moved aside.
    const QByteArray newer = frame(textKey("k") + textValue("newer"));
    ASSERT_TRUE(writeFile(folder.path("test.boxc"), newer));

    // Held in an optional so that the fault can be ended by reset() in the middle of the test.
    std::optional<InjectedFault> readOnly(std::in_place, folder.dir.path(), faults::Kind::ReadOnlyFolder);
    Box &box = folder.reopen();
    EXPECT_EQ(box.get("k"), QVariant("current"));
    box.put("k", "later");  // the box file itself can still be written
    // A compaction needs the name test.boxc for its own output. While the file there cannot be
    // moved away it has to give up, or the newer value would be overwritten.
    EXPECT_THROW_KIND(box.compact(), ErrorKind::box);
    EXPECT_EQ(readFile(folder.path("test.boxc")), newer);

    readOnly.reset();
    // The move is tried again here, without a reopen: first the old file goes aside, then the
    // compaction runs.
    box.compact();
    EXPECT_EQ(box.staleEntries(), 0);
    const QStringList kept = QDir(folder.dir.path()).entryList({"test.boxc.kept-*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(readFile(folder.path(kept.first())), newer);
    EXPECT_EQ(folder.reopen().get("k"), QVariant("later"));
}

// As long as the damaged bytes cannot be saved, the box can be read but not changed. Both faults
// must lead to the same behaviour, though one hits the writing of the copy and the other the
// creation of a file.
TEST(Box, ADamagedEndThatCannotBeKeptAsideIsLeftInPlaceUntilItCanBe)
{
    for (const faults::Kind kind : {faults::Kind::DiskFull, faults::Kind::ReadOnlyFolder}) {
        SCOPED_TRACE(kind == faults::Kind::DiskFull ? "full disk" : "read-only folder");
        BoxFolder folder;
        folder.open().putAll({{"a", "1"}, {"b", "2"}});
        folder.store->closeAll();
        const QByteArray full = folder.bytes();
        const qsizetype firstFrame = 4 + 3 + 5 + 1 + 4;
        const QByteArray damaged = full.left(full.size() - 3);
        ASSERT_TRUE(writeFile(folder.path("test.box"), damaged));

        LogCapture log;
        std::optional<InjectedFault> fault(std::in_place, folder.dir.path(), kind);
        Box &box = folder.reopen();
        // The good part of the file is usable at once; a failed rescue of the rest does not make
        // the open fail.
        EXPECT_EQ(box.textKeys(), QStringList({"a"}));
        EXPECT_EQ(folder.bytes(), damaged);
        EXPECT_TRUE(damagedCopies(folder).isEmpty());
        // The message belongs to a recovery that has taken place, so it must be absent while the
        // damage is still in the file.
        EXPECT_EQ(log.count("Recovering corrupted box."), 0);

        // Writing now would bury the damaged bytes: the write fails and is undone.
        QCoro::Task<void> refused = box.put("c", "3");
        EXPECT_TRUE(failsWithBoxError(refused));
        // The value was visible in memory right after the put, so the failure has to take it out
        // again.
        EXPECT_FALSE(box.contains("c"));
        EXPECT_THROW_KIND(box.compact(), ErrorKind::box);
        EXPECT_EQ(folder.bytes(), damaged);
        EXPECT_TRUE(damagedCopies(folder).isEmpty());

        fault.reset();
        // The next write makes up for the rescue: it sets the end aside, cuts the file to its
        // first frame and then appends "c". No reopen is needed.
        QCoro::Task<void> written = box.put("c", "3");
        EXPECT_FALSE(failsWithBoxError(written));
        EXPECT_EQ(log.count("Recovering corrupted box."), 1);
        const QStringList copies = damagedCopies(folder);
        ASSERT_EQ(copies.size(), 1);
        // The same 14 bytes that an open without a fault would have saved.
        EXPECT_EQ(readFile(folder.path(copies.first())), damaged.mid(firstFrame));
        EXPECT_EQ(folder.reopen().textKeys(), QStringList({"a", "c"}));
    }
}

TEST(Box, ASecondOpenerCannotTakeTheLock)
{
    BoxFolder folder;
    Box &box = folder.open();
    box.put("k", 1);
    BoxStore other(folder.dir.path());
    // The lock also holds between two stores of the same process, not just between processes.
    EXPECT_THROW_KIND(other.open("test"), ErrorKind::box);
    EXPECT_EQ(&folder.open(), &box);  // the same store hands out the open box
    folder.store->close("test");
    // Closing released the lock and also wrote the pending "k", which the other store can now
    // read.
    EXPECT_EQ(other.open("test").get("k"), QVariant(qlonglong(1)));
}

TEST(Box, BoxNamesArePlainFileNames)
{
    BoxFolder folder;
    // The explicit length of 5 keeps the null character and what follows it; without it the string
    // would end at "nul" and be an ordinary name. The last entry is refused for its length of 101
    // characters.
    for (const QString &name : {QString(), QString("../escape"), QString("a/b"), QString("a\\b"), QString(".hidden"),
                                QString::fromLatin1("nul\0x", 5), QString(101, u'a')})
        EXPECT_THROW_KIND(folder.open(name), ErrorKind::box) << name.toStdString();
    EXPECT_EQ(BoxStore::boxFileName("Chat_Messages"), QString("chat_messages.box"));
}

TEST(Box, AFailedAppendIsCutBackAndUndoneInMemory)
{
    BoxFolder folder;
    Box &box = folder.open();
    box.put("kept", "value");
    box.put("old", "before");
    const QByteArray before = folder.bytes();

    // Let the file grow by a few bytes only: the next append is written in part, then fails.
    std::signal(SIGXFSZ, SIG_IGN);
    // Exceeding the file size limit raises SIGXFSZ, which ends the process by default. Ignored, it
    // lets the write fail with an error instead, which is what the box has to handle.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Only the soft limit is lowered. The hard one stays, so the process may raise the soft limit
    // again afterwards.
    rlimit limited = saved;
    // Ten more bytes fit, while the first frame of the append carries a text of 100 characters, so
    // the write breaks off inside that frame.
    limited.rlim_cur = rlim_t(before.size() + 10);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    QCoro::Task<void> failed = box.putAll({{"old", QString(100, u'x')}, {"new", "value"}});
    QCoro::Task<void> removal = box.remove("kept");
    box.flush();  // both in the one append of this turn
    // The limit applies to the whole process, so it is lifted before anything else is checked or
    // written.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, SIG_DFL);

    // Three kinds of undoing: an overwritten value returns, an added key disappears and a removed
    // key comes back.
    EXPECT_EQ(box.get("old"), QVariant("before"));
    EXPECT_FALSE(box.contains("new"));
    EXPECT_EQ(box.get("kept"), QVariant("value"));
    // The bytes that did get written are cut off again, so the next append follows a whole frame.
    EXPECT_EQ(folder.bytes(), before);
    EXPECT_TRUE(failsWithBoxError(failed));
    // The removal would have fitted by itself, but it shares the append with the large value and
    // fails with it.
    EXPECT_TRUE(failsWithBoxError(removal));

    // The box carries on from its last good frame.
    box.put("after", 1);
    Box &reopened = folder.reopen();
    EXPECT_EQ(reopened.textKeys(), QStringList({"after", "kept", "old"}));
    EXPECT_EQ(reopened.get("old"), QVariant("before"));
    // Nothing to recover at the reopen: the cut after the failure had already left the file whole.
    EXPECT_TRUE(damagedCopies(folder).isEmpty());
}
