// A box file cut at every byte offset, and with bits flipped: opening never crashes and keeps
// every frame before the damage.
#include "box_test_support.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <map>

using quelto::ErrorKind;
using quelto::QueltoError;

using namespace quelto::box;
using namespace quelto::box::test;

namespace {

using State = std::map<QString, QVariant>;

State stateOf(const Box &box)
{
    State state;
    for (const QString &key : box.textKeys())
        state[key] = box.get(key);
    return state;
}

// A box written by a mix of operations; remembers the file length and contents after each frame.
struct History {
    QByteArray bytes;
    std::vector<qsizetype> ends;  // end of each frame, ascending
    std::vector<State> states;    // contents once the frames up to ends[i] are read

    State stateAt(qsizetype length) const
    {
        State state;
        for (size_t i = 0; i < ends.size() && ends[i] <= length; ++i)
            state = states[i];
        return state;
    }
    qsizetype lastEndAtOrBefore(qsizetype length) const
    {
        qsizetype end = 0;
        for (qsizetype e : ends)
            if (e <= length)
                end = e;
        return end;
    }
};

History writeHistory()
{
    BoxFolder folder;
    Box &box = folder.open();
    History history;
    const auto record = [&] {
        box.flush();  // each change in a turn of its own: one frame each
        history.ends.push_back(box.fileLength());
        history.states.push_back(stateOf(box));
    };
    const QVariantMap record1{{"id", "1"}, {"text", QString::fromUtf8("Привет")}, {"isMe", true}, {"n", 3}};
    box.put("a", "ok");
    record();
    box.put("list", QVariantList{record1, record1});
    record();
    box.put("count", 41);
    record();
    box.put("a", QStringList{"x", "yy"});
    record();
    box.remove("count");
    record();
    box.put(QString::fromUtf8("ключ"), 2.5);
    record();
    box.put("flag", false);
    record();
    box.put("null", QVariant());
    record();
    box.put("count", 42);
    record();
    history.bytes = folder.bytes();
    return history;
}

void expectState(const Box &box, const State &expected)
{
    const State actual = stateOf(box);
    EXPECT_EQ(actual.size(), expected.size());
    for (const auto &[key, value] : expected) {
        const auto it = actual.find(key);
        ASSERT_NE(it, actual.end()) << key.toStdString();
        EXPECT_EQ(it->second, value) << key.toStdString();
    }
}

}  // namespace

TEST(BoxDamage, ACutAtEveryOffsetKeepsEveryWholeFrameBeforeIt)
{
    const History history = writeHistory();
    ASSERT_EQ(history.ends.back(), history.bytes.size());
    for (qsizetype cut = 0; cut <= history.bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        BoxFolder folder;
        ASSERT_TRUE(writeFile(folder.path("test.box"), history.bytes.left(cut)));
        Box &box = folder.open();
        expectState(box, history.stateAt(cut));
        const qsizetype good = history.lastEndAtOrBefore(cut);
        EXPECT_EQ(folder.bytes(), history.bytes.left(good));
        const QStringList aside = QDir(folder.dir.path()).entryList({"test.box.damaged-*"});
        if (good == cut) {
            EXPECT_TRUE(aside.isEmpty());
        } else {
            ASSERT_EQ(aside.size(), 1);
            EXPECT_EQ(readFile(folder.path(aside.first())), history.bytes.mid(good, cut - good));
        }
        if (HasFailure())
            return;
    }
}

TEST(BoxDamage, AFlippedBitLosesOnlyTheFramesFromTheDamagedOneOn)
{
    const History history = writeHistory();
    QRandomGenerator random(20240611);
    for (int round = 0; round < 400; ++round) {
        QByteArray damaged = history.bytes;
        const qsizetype at = qsizetype(random.bounded(int(damaged.size())));
        damaged[at] = char(damaged[at] ^ (1 << random.bounded(8)));
        SCOPED_TRACE(at);
        BoxFolder folder;
        ASSERT_TRUE(writeFile(folder.path("test.box"), damaged));
        // The damaged frame is the one holding byte `at`; all frames before it stay.
        const qsizetype frameStart = history.lastEndAtOrBefore(at);
        Box &box = folder.open();
        expectState(box, history.stateAt(frameStart));
        EXPECT_EQ(folder.bytes(), history.bytes.left(frameStart));
        if (HasFailure())
            return;
    }
}

TEST(BoxDamage, RandomDamageNeverCrashesTheOpen)
{
    const History history = writeHistory();
    QRandomGenerator random(77);
    for (int round = 0; round < 400; ++round) {
        QByteArray damaged = history.bytes;
        const int flips = 1 + random.bounded(8);
        qsizetype first = damaged.size();
        for (int i = 0; i < flips; ++i) {
            const qsizetype at = qsizetype(random.bounded(int(damaged.size())));
            damaged[at] = char(random.bounded(256));
            first = qMin(first, at);
        }
        if (random.bounded(2))
            damaged.truncate(qsizetype(random.bounded(int(damaged.size()))));
        first = qMin(first, damaged.size());
        BoxFolder folder;
        ASSERT_TRUE(writeFile(folder.path("test.box"), damaged));
        try {
            const Box &box = folder.open();
            // Every frame that ends before the first damaged byte is still there, unchanged.
            const qsizetype undamaged = history.lastEndAtOrBefore(first);
            EXPECT_GE(box.fileLength(), undamaged);
            EXPECT_EQ(folder.bytes().left(undamaged), history.bytes.left(undamaged));
            if (box.fileLength() <= first)
                expectState(box, history.stateAt(box.fileLength()));
        } catch (const QueltoError &caught) {
            if (caught.kind() != ErrorKind::box)
                throw;
            // A damaged frame whose checksum still matched: a clear error, the file untouched.
            EXPECT_EQ(folder.bytes(), damaged);
        }
    }
}
