// A child process writes to a box and is killed (SIGKILL) at random moments, many times over. Every
// reopen must succeed and hold every write the child had reported as done.
#include "box_test_support.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <map>
#include <optional>
#include <unistd.h>

using namespace quelto::box;
using namespace quelto::box::test;

namespace {

constexpr char kFolderVariable[] = "QUELTO_BOX_CRASH_FOLDER";
constexpr char kStartVariable[] = "QUELTO_BOX_CRASH_START";
constexpr char kBurstsVariable[] = "QUELTO_BOX_CRASH_BURSTS";
// The parent kills a child after up to this many reported writes; a child writes at most twice as
// many operations, then exits.
constexpr int kMostAcksBeforeKill = 120;
constexpr qint64 kChildOperations = 2 * kMostAcksBeforeKill;

struct Change {
    QString key;
    std::optional<QVariant> value;  // nullopt: remove
};

// The i-th operation of the writer: mostly puts of a payload of varying size over 97 keys, so the
// box compacts every few dozen writes; some removals and some two-key puts in one append. In
// bursts the keys repeat within a few operations, so a turn writes some keys more than once.
std::vector<Change> operation(qint64 i, bool bursts)
{
    const auto key = [bursts](qint64 n) { return QStringLiteral("k%1").arg((bursts ? n / 3 : n) % 97); };
    const auto value = [](qint64 n) {
        // Now and then a large value, so that a kill can land inside its write.
        const int size = n % 29 == 0 ? 300'000 : int((n * 7919) % 6000);
        return QVariant(QVariantMap{{"i", n}, {"pad", QString(size, QChar(u'a' + int(n % 26)))}});
    };
    if (i % 13 == 5)
        return {{key(i), std::nullopt}};
    if (i % 17 == 3)
        return {{key(i), value(i)}, {key(i + 1), value(i + 1)}};
    return {{key(i), value(i)}};
}

// The operations made in one event-loop turn start at a burst's first one: one each, or up to 23.
qint64 burstEnd(qint64 start, bool bursts)
{
    return start + (bursts ? 1 + (start * 7) % 23 : 1);
}

using State = std::map<QString, QVariant>;

void apply(State &state, const std::vector<Change> &changes, size_t count)
{
    for (size_t c = 0; c < count && c < changes.size(); ++c) {
        if (changes[c].value)
            state[changes[c].key] = *changes[c].value;
        else
            state.erase(changes[c].key);
    }
}

// What a burst leaves for the file: one change per key, in the order the keys were first changed,
// with its last value; a key added and removed within the burst needs none.
std::vector<Change> coalesced(const State &before, qint64 start, qint64 end, bool bursts)
{
    std::vector<Change> out;
    std::map<QString, size_t> slot;
    State memory = before;
    for (qint64 i = start; i < end; ++i) {
        for (const Change &change : operation(i, bursts)) {
            const bool present = memory.count(change.key) > 0;
            if (!change.value && !present)
                continue;
            const auto found = slot.find(change.key);
            if (found == slot.end()) {
                slot.emplace(change.key, out.size());
                out.push_back(change);
            } else {
                out[found->second] = change;
            }
            apply(memory, {change}, 1);
        }
    }
    std::vector<Change> written;
    for (const Change &change : out)
        if (change.value || before.count(change.key))
            written.push_back(change);
    return written;
}

State read(Box &box)
{
    State state;
    for (const QString &key : box.textKeys())
        state[key] = box.get(key);
    return state;
}

// Awaits one operation's write, then reports it done.
QCoro::Task<void> acknowledge(QCoro::Task<void> write, qint64 i, int &open)
{
    co_await write;
    const QByteArray ack = "ack " + QByteArray::number(i) + "\n";
    if (::write(STDOUT_FILENO, ack.constData(), size_t(ack.size())) != ack.size())
        std::abort();
    --open;
}

}  // namespace

// The writer, run only as a child of the test below: each burst's operations in one turn, each
// reported done once its write has finished.
TEST(BoxCrashChild, DISABLED_WritesUntilKilled)
{
    const QString folder = qEnvironmentVariable(kFolderVariable);
    ASSERT_FALSE(folder.isEmpty());
    const qint64 start = qEnvironmentVariable(kStartVariable).toLongLong();
    const bool bursts = qEnvironmentVariableIntValue(kBurstsVariable) != 0;
    BoxStore store(folder);
    Box &box = store.open("crash");
    std::fflush(stdout);
    std::vector<QCoro::Task<void>> acks;
    for (qint64 first = start; first < start + kChildOperations; first = burstEnd(first, bursts)) {
        int open = 0;
        acks.clear();
        for (qint64 i = first; i < burstEnd(first, bursts); ++i) {
            const std::vector<Change> changes = operation(i, bursts);
            QCoro::Task<void> write;
            if (changes.size() == 1 && !changes[0].value) {
                write = box.remove(changes[0].key);
            } else {
                QList<std::pair<BoxKey, QVariant>> entries;
                for (const Change &change : changes)
                    entries.append({change.key, *change.value});
                write = box.putAll(entries);
            }
            ++open;
            acks.push_back(acknowledge(std::move(write), i, open));
        }
        ASSERT_TRUE(quelto::test::waitUntil([&] { return open == 0; }, 60000));
    }
}

TEST(BoxCrash, EveryReportedWriteSurvivesAKill)
{
    struct PatternCase {
        const char *name;
        bool bursts;
    };
    const PatternCase patterns[] = {{"one write per turn", false}, {"bursts of writes in one turn", true}};
    for (const PatternCase &pattern : patterns) {
        SCOPED_TRACE(pattern.name);
        QTemporaryDir dir;
        QRandomGenerator random(4242);
        State model;  // the box after every operation before `next`
        qint64 next = 0;
        int compactedRounds = 0;
        int killedInCompaction = 0;
        int killedInWrite = 0;
        qsizetype damagedTails = 0;
        constexpr int kRounds = 40;
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(round);
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(kFolderVariable, dir.path());
            environment.insert(kStartVariable, QString::number(next));
            environment.insert(kBurstsVariable, pattern.bursts ? "1" : "0");
            child.setProcessEnvironment(environment);
            child.setProgram(QCoreApplication::applicationFilePath());
            child.setArguments({"--gtest_filter=BoxCrashChild.DISABLED_WritesUntilKilled", "--gtest_also_run_disabled_tests"});
            child.setProcessChannelMode(QProcess::SeparateChannels);
            QByteArray output;
            QObject::connect(&child, &QProcess::readyReadStandardOutput, [&] { output += child.readAllStandardOutput(); });
            child.start();
            ASSERT_TRUE(child.waitForStarted());

            // Kill after a random number of reported writes, at a random moment within the next ones.
            // The child stops by itself after a bounded number, so a slow kill costs no more work.
            const int acksWanted = random.bounded(kMostAcksBeforeKill);
            const auto acks = [&] { return output.count("ack "); };
            ASSERT_TRUE(quelto::test::waitUntil([&] { return acks() >= acksWanted || child.state() == QProcess::NotRunning; }, 60000));
            if (child.state() == QProcess::NotRunning) {
                ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
            }
            QThread::usleep(random.bounded(3000));
            child.kill();
            ASSERT_TRUE(child.waitForFinished(30000));
            output += child.readAllStandardOutput();

            // Operations are reported in order. The burst after the last whole one reported may have
            // landed in whole or, cut inside its one append, a first part of its frames.
            qint64 lastDone = next - 1;
            for (const QByteArray &line : output.split('\n'))
                if (line.startsWith("ack "))
                    lastDone = std::max(lastDone, line.mid(4).toLongLong());
            qint64 burst = next;
            State expected = model;
            while (burstEnd(burst, pattern.bursts) - 1 <= lastDone) {
                for (qint64 i = burst; i < burstEnd(burst, pattern.bursts); ++i)
                    apply(expected, operation(i, pattern.bursts), SIZE_MAX);
                burst = burstEnd(burst, pattern.bursts);
            }
            // Some of the burst reported: its append had finished.
            const bool reportedInPart = lastDone >= burst;

            if (QFile::exists(QDir(dir.path()).filePath("crash.boxc")))
                ++killedInCompaction;
            BoxStore store(dir.path());
            Box &box = store.open("crash");
            const qsizetype copies = QDir(dir.path()).entryList({"crash.box.damaged-*"}).size();
            if (copies > damagedTails) {
                damagedTails = copies;
                ++killedInWrite;
            }
            const State actual = read(box);
            const std::vector<Change> pending = coalesced(expected, burst, burstEnd(burst, pattern.bursts), pattern.bursts);
            bool matched = false;
            for (size_t landed = reportedInPart ? pending.size() : 0; landed <= pending.size() && !matched; ++landed) {
                State candidate = expected;
                apply(candidate, pending, landed);
                if (candidate == actual) {
                    matched = true;
                    model = candidate;
                }
            }
            ASSERT_TRUE(matched) << "reported writes up to " << lastDone << " are not all in the box";
            if (box.staleEntries() < 61 && burst - next > 80)
                ++compactedRounds;
            // A burst that landed in part leaves the box in a state no burst boundary describes
            // for later ones, so the next child starts after it either way.
            next = burstEnd(burst, pattern.bursts);
        }
        std::printf("%s: kills inside a write: %d, inside a compaction: %d\n", pattern.name, killedInWrite,
                    killedInCompaction);
        EXPECT_GT(next, kRounds);  // the children did write
        EXPECT_GT(compactedRounds, 0);
    }
}
