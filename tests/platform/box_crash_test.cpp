// A child process writes to a box and is killed (SIGKILL) at random moments, many times over. Every
// reopen must succeed and hold every write the child had reported as done.
#include "box_crash_workload.h"
#include "box_test_support.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <map>
#include <set>
#include <optional>
#include <unistd.h>

using namespace quelto::box;
using namespace quelto::box::test;
using namespace quelto::box::test::crash;

namespace {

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

}  // namespace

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
            child.setProgram(QCoreApplication::applicationDirPath() + "/box_crash_writer");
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

            // A burst's writes are reported once its one append has finished, in order; an operation
            // that writes nothing (removing a key that is not there) is reported at once, ahead of
            // the rest of its burst. So a burst is known to be in the box when all of it was
            // reported, and the one after it when any of its writing operations was; otherwise
            // that one may have landed in whole, in part (cut inside its append) or not at all.
            std::set<qint64> reported;
            qint64 lastDone = next - 1;
            for (const QByteArray &line : output.split('\n'))
                if (line.startsWith("ack ")) {
                    reported.insert(line.mid(4).toLongLong());
                    lastDone = std::max(lastDone, line.mid(4).toLongLong());
                }
            const auto allReported = [&](qint64 from, qint64 to) {
                for (qint64 i = from; i < to; ++i)
                    if (!reported.count(i))
                        return false;
                return true;
            };
            qint64 burst = next;
            State expected = model;
            while (allReported(burst, burstEnd(burst, pattern.bursts))) {
                for (qint64 i = burst; i < burstEnd(burst, pattern.bursts); ++i)
                    apply(expected, operation(i, pattern.bursts), SIZE_MAX);
                burst = burstEnd(burst, pattern.bursts);
            }
            bool reportedInPart = false;
            State memory = expected;
            for (qint64 i = burst; i < burstEnd(burst, pattern.bursts); ++i) {
                for (const Change &change : operation(i, pattern.bursts)) {
                    if ((change.value || memory.count(change.key)) && reported.count(i))
                        reportedInPart = true;
                    apply(memory, {change}, 1);
                }
            }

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
