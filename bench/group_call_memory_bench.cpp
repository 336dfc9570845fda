// The memory a three-way video call holds in each app: three group_call_member processes (the
// group call engine on our GStreamer backend with virtual sources, painting the others' pictures
// on a 1280×720 page), each joined to the same call, with this program playing the server (it
// answers the joins with the whole call and hands each signal to the member it names).
//
// - GroupCallMemory/three_way: after QUELTO_BENCH_CALL_SECONDS (default 10 s) of pictures and
//   sound, the resident memory of each member: "rss_mb_max" and "rss_mb_mean"; "rss_mb_idle" is
//   a member's before it joined, so the difference is what the call holds.
//
// There is no reference to divide by: the figure is read against its value before a change.
#include <benchmark/benchmark.h>

#include "support/spin_until.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <array>
#include <memory>

namespace {

constexpr int kMembers = 3;
const QStringList kUsers{QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("carol")};

using quelto::bench::spinUntil;

// Turns the event loop for `ms`, sleeping between events: a busy loop would take a core from the
// members measured.
void waitFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int windowSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("QUELTO_BENCH_CALL_SECONDS");
    return seconds > 0 ? seconds : 10;
}

QString session(int index)
{
    return QStringLiteral("s-%1").arg(index);
}

QJsonObject callObject()
{
    QJsonArray participants;
    for (int i = 0; i < kMembers; ++i)
        participants.append(QJsonObject{{"user", kUsers[i]}, {"sessionId", session(i)}, {"role", i == 0 ? "host" : "guest"}});
    return {{"id", "c1"}, {"groupId", "g1"}, {"name", "Team"}, {"startedBy", "alice"}, {"participants", participants}};
}

struct Member {
    QProcess process;
    QByteArray buffer;
    qint64 rssKb = -1;
    int frames = -1;
};

struct Call {
    std::array<std::unique_ptr<Member>, kMembers> members;

    void write(int to, const QJsonObject &line)
    {
        members[to]->process.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
    }

    void received(int from, const QJsonObject &line)
    {
        if (line.contains("rss_kb")) {
            members[from]->rssKb = line.value("rss_kb").toInteger();
            members[from]->frames = line.value("frames").toInt();
            return;
        }
        const QString type = line.value("type").toString();
        const QJsonObject data = line.value("data").toObject();
        if (type == QLatin1String("group_call_join") || type == QLatin1String("group_call_start")) {
            write(from, {{"type", "group_call_joined"},
                         {"data", QJsonObject{{"call", callObject()}, {"sessionId", session(from)}, {"requestId", data.value("requestId")}}}});
        } else if (type == QLatin1String("group_call_signal")) {
            const int to = int(kUsers.indexOf(data.value("to").toString()));
            if (to >= 0)
                write(to, {{"type", "group_call_signal"},
                           {"data", QJsonObject{{"callId", "c1"}, {"from", kUsers[from]}, {"fromSession", session(from)},
                                                {"toSession", data.value("toSession")}, {"signal", data.value("signal")}}}});
        }
    }

    void read(int from)
    {
        Member &member = *members[from];
        member.buffer.append(member.process.readAllStandardOutput());
        qsizetype end;
        while ((end = member.buffer.indexOf('\n')) >= 0) {
            const QJsonObject line = QJsonDocument::fromJson(member.buffer.left(end)).object();
            member.buffer.remove(0, end + 1);
            received(from, line);
        }
    }

    bool start()
    {
        const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/group_call_member");
        for (int i = 0; i < kMembers; ++i) {
            members[i] = std::make_unique<Member>();
            members[i]->process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            QObject::connect(&members[i]->process, &QProcess::readyReadStandardOutput, [this, i] { read(i); });
            members[i]->process.start(program, {kUsers[i]});
            if (!members[i]->process.waitForStarted())
                return false;
            write(i, {{"type", "group_call_sync"}, {"data", QJsonObject{{"calls", QJsonArray{callObject()}}}}});
        }
        return true;
    }

    // Asks every member for its figures and waits for them.
    bool report()
    {
        for (int i = 0; i < kMembers; ++i) {
            members[i]->rssKb = -1;
            write(i, {{"report", true}});
        }
        return spinUntil([this] {
            return std::all_of(members.begin(), members.end(), [](const auto &member) { return member->rssKb >= 0; });
        }, 10000);
    }

    void stop()
    {
        for (const auto &member : members) {
            if (!member)
                continue;
            member->process.closeWriteChannel();
            if (!member->process.waitForFinished(10000)) {
                member->process.kill();
                member->process.waitForFinished(5000);
            }
        }
    }
};

void BM_threeWay(benchmark::State &state)
{
    for (auto _ : state) {
        Call call;
        if (!call.start() || !call.report()) {
            call.stop();
            state.SkipWithError("group_call_member does not start");
            return;
        }
        double idle = 0;
        for (const auto &member : call.members)
            idle = std::max(idle, double(member->rssKb) / 1024);
        for (int i = 0; i < kMembers; ++i)
            call.write(i, {{"begin", true}});
        // Every member shows pictures of both others before the window starts.
        bool flowing = false;
        QElapsedTimer started;
        started.start();
        while (!flowing && started.elapsed() < 60000) {
            waitFor(500);
            flowing = call.report() && std::all_of(call.members.begin(), call.members.end(),
                                                   [](const auto &member) { return member->frames > 30; });
        }
        if (!flowing) {
            call.stop();
            state.SkipWithError("the members did not see each other");
            return;
        }
        waitFor(windowSeconds() * 1000);
        call.report();
        double most = 0;
        double sum = 0;
        for (const auto &member : call.members) {
            most = std::max(most, double(member->rssKb) / 1024);
            sum += double(member->rssKb) / 1024;
        }
        state.SetIterationTime(double(windowSeconds()));
        state.counters["rss_mb_max"] = most;
        state.counters["rss_mb_mean"] = sum / kMembers;
        state.counters["rss_mb_idle"] = idle;
        call.stop();
    }
}

}  // namespace

BENCHMARK(BM_threeWay)->Name("GroupCallMemory/three_way")->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
