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

struct Change {
    QString key;
    std::optional<QVariant> value;  // nullopt: remove
};

// The i-th operation of the writer: mostly puts of a payload of varying size over 97 keys, so the
// box compacts every few dozen writes; some removals and some two-key puts in one append.
std::vector<Change> operation(qint64 i)
{
    const auto key = [](qint64 n) { return QStringLiteral("k%1").arg(n % 97); };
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

State read(Box &box)
{
    State state;
    for (const QString &key : box.textKeys())
        state[key] = box.get(key);
    return state;
}

}  // namespace

// The writer, run only as a child of the test below.
TEST(BoxCrashChild, DISABLED_WritesUntilKilled)
{
    const QString folder = qEnvironmentVariable(kFolderVariable);
    ASSERT_FALSE(folder.isEmpty());
    const qint64 start = qEnvironmentVariable(kStartVariable).toLongLong();
    BoxStore store(folder);
    Box &box = store.open("crash");
    std::fflush(stdout);
    for (qint64 i = start; i < start + 1'000'000; ++i) {
        const std::vector<Change> changes = operation(i);
        if (changes.size() == 1 && !changes[0].value) {
            box.remove(changes[0].key);
        } else {
            QList<std::pair<BoxKey, QVariant>> entries;
            for (const Change &change : changes)
                entries.append({change.key, *change.value});
            box.putAll(entries);
        }
        const QByteArray ack = "ack " + QByteArray::number(i) + "\n";
        ASSERT_EQ(::write(STDOUT_FILENO, ack.constData(), size_t(ack.size())), ack.size());
    }
}

TEST(BoxCrash, EveryReportedWriteSurvivesAKill)
{
    QTemporaryDir dir;
    QRandomGenerator random(4242);
    State model;        // the box after every operation before `next`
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
        child.setProcessEnvironment(environment);
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({"--gtest_filter=BoxCrashChild.DISABLED_WritesUntilKilled", "--gtest_also_run_disabled_tests"});
        child.setProcessChannelMode(QProcess::SeparateChannels);
        QByteArray output;
        QObject::connect(&child, &QProcess::readyReadStandardOutput, [&] { output += child.readAllStandardOutput(); });
        child.start();
        ASSERT_TRUE(child.waitForStarted());

        // Kill after a random number of reported writes, at a random moment within the next one.
        const int acksWanted = random.bounded(120);
        const auto acks = [&] { return output.count("ack "); };
        ASSERT_TRUE(quelto::test::waitUntil([&] { return acks() >= acksWanted || child.state() == QProcess::NotRunning; }, 60000));
        ASSERT_EQ(child.state(), QProcess::Running) << child.readAllStandardError().toStdString();
        QThread::usleep(random.bounded(3000));
        child.kill();
        ASSERT_TRUE(child.waitForFinished(30000));
        output += child.readAllStandardOutput();

        // The last write reported done; the one after it may have landed in whole or in part.
        qint64 lastDone = next - 1;
        for (const QByteArray &line : output.split('\n'))
            if (line.startsWith("ack "))
                lastDone = line.mid(4).toLongLong();
        State expected = model;
        for (qint64 i = next; i <= lastDone; ++i)
            apply(expected, operation(i), SIZE_MAX);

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
        const std::vector<Change> pending = operation(lastDone + 1);
        bool matched = false;
        for (size_t landed = 0; landed <= pending.size() && !matched; ++landed) {
            State candidate = expected;
            apply(candidate, pending, landed);
            if (candidate == actual) {
                matched = true;
                model = candidate;
            }
        }
        ASSERT_TRUE(matched) << "reported writes up to " << lastDone << " are not all in the box";
        if (box.staleEntries() < 61 && lastDone - next > 80)
            ++compactedRounds;
        next = lastDone + 1;
    }
    std::printf("kills inside a write: %d, inside a compaction: %d\n", killedInWrite, killedInCompaction);
    EXPECT_GT(next, kRounds);  // the children did write
    EXPECT_GT(compactedRounds, 0);
}
