// The box crash test's writer: writes the workload's operations from a given one on, each burst in
// one event-loop turn, and prints "ack <i>" once the write holding operation i has finished, until
// it is killed or has written its share. A program of its own, linking only the box, so that each of
// the test's many rounds starts it in a moment however busy the machine is.
#include "../box_crash_workload.h"

#include "platform/box/box.h"
#include "platform/box/box_store.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace quelto::box;
using namespace quelto::box::test::crash;

namespace {

QCoro::Task<void> acknowledge(QCoro::Task<void> write, qint64 i, int &open)
{
    co_await write;
    const QByteArray ack = "ack " + QByteArray::number(i) + "\n";
    if (::write(STDOUT_FILENO, ack.constData(), size_t(ack.size())) != ack.size())
        std::abort();
    --open;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QString folder = qEnvironmentVariable(kFolderVariable);
    if (folder.isEmpty())
        return 2;
    const qint64 start = qEnvironmentVariable(kStartVariable).toLongLong();
    const bool bursts = qEnvironmentVariableIntValue(kBurstsVariable) != 0;
    BoxStore store(folder);
    Box &box = store.open("crash");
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
        // The burst's writes go out when this turn ends; a write that never finishes is a fault.
        const QDeadlineTimer deadline(60000);
        while (open > 0) {
            if (deadline.hasExpired())
                return 3;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        }
    }
    return 0;
}
