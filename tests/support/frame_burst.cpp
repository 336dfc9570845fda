#include "support/frame_burst.h"

#include "support/wait_until.h"

#include "services/connection/frame_queue.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace quelto::test {

QStringList framesOf(const QString &type, int count, const std::function<QJsonObject(int)> &data)
{
    QStringList frames;
    frames.reserve(count);
    for (int i = 0; i < count; ++i)
        frames << QString::fromUtf8(QJsonDocument(QJsonObject{{"type", type}, {"data", data(i)}}).toJson(QJsonDocument::Compact));
    return frames;
}

BurstReport deliverInBursts(const std::function<void(const QString &)> &deliver, const QStringList &frames, int perTurn)
{
    struct Run {
        BurstReport report;
        qsizetype next = 0;
        int waiting = 0;
        int quietTurns = 0;
        QElapsedTimer clock;
    };
    // One log line per frame would be most of what the burst costs; the rules go back after it.
    QLoggingCategory::setFilterRules(QStringLiteral("quelto.*=false"));
    auto run = std::make_shared<Run>();
    run->clock.start();
    QTimer feeder;
    feeder.setInterval(0);
    QObject::connect(&feeder, &QTimer::timeout, [&, run] {
        if (run->next >= frames.size()) {
            // Delivered; the turns the connection takes to hand the frames on count as well, and
            // the one after the last frame, where the screens take in what it changed.
            if (FrameQueue::waitingInProcess() > 0)
                run->quietTurns = 0;
            else if (++run->quietTurns > 1)
                feeder.stop();
            ++run->report.turns;
            return;
        }
        const qint64 posted = run->clock.nsecsElapsed();
        ++run->waiting;
        QMetaObject::invokeMethod(
            &feeder,
            [run, posted] {
                const auto waited = std::chrono::nanoseconds(run->clock.nsecsElapsed() - posted);
                run->report.worstWait = std::max(run->report.worstWait, std::chrono::duration_cast<std::chrono::microseconds>(waited));
                --run->waiting;
            },
            Qt::QueuedConnection);
        const qsizetype end = std::min<qsizetype>(frames.size(), run->next + perTurn);
        for (; run->next < end; ++run->next)
            deliver(frames.at(run->next));
        ++run->report.turns;
    });
    feeder.start();
    waitUntil([&] { return !feeder.isActive() && run->waiting == 0; }, 120'000);
    feeder.stop();
    QLoggingCategory::setFilterRules(QString());
    return run->report;
}

}  // namespace quelto::test
