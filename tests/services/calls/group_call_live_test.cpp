// Three live clients in one group call through the stand-in server, each engine on the real
// GStreamer backend with test sources: alice starts, bob joins, carol watches, carol is asked to
// the stage, bob's connection drops and he comes back, and alice ends the call for everyone.
#include "core/server.h"
#include "features/accounts.h"
#include "features/group_calls.h"
#include "platform/webrtc/gst/gst_webrtc_backend.h"
#include "services/calls/group_call_service.h"
#include "services/calls/incoming_call_alert_service.h"
#include "support/browser_peer.h"
#include "support/devserver_fixture.h"
#include "support/fake_webrtc_backend.h"
#include "support/live_client.h"
#include "support/process_resources.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebSocket>

#include <atomic>
#include <iostream>
#include <string_view>
#include <algorithm>
#include <thread>
#include <vector>

using namespace quelto;
using namespace quelto::test;

namespace {

// How a member's media and repair are tuned for a test: small pictures keep three video
// engines within a busy machine's reach; a short silence limit and restart delay make a link
// that is taken for dead show within seconds.
struct MemberTuning {
    int silenceLimitMs = 4000;
    std::chrono::milliseconds peerRestart{4000};
};

struct CallMember {
    explicit CallMember(const QString &name, MemberTuning tuning = {})
    {
        webrtc::GstBackendOptions options;
        options.forceTestSources = true;
        options.addLoopbackAddress = true;
        options.silentPlayback = true;
        options.userName = name;
        options.maxVideoWidth = 320;
        options.maxVideoHeight = 240;
        options.silenceLimitMs = tuning.silenceLimitMs;
        backend = webrtc::createGstWebRtcBackend(options);
        alert = std::make_unique<IncomingCallAlertService>(fakeSoundPlayers(sounds));
        GroupCallTimings timings;
        timings.peerRestart = tuning.peerRestart;
        engine = std::make_unique<GroupCallService>(GroupCallService::Dependencies{
            .webrtc = *backend, .ringtone = *alert, .timings = timings, .socket = live.service.get(), .visibility = &live.visibility});
        engine->initialize();
    }
    ~CallMember()
    {
        if (engine && !engine->isIdle())
            runTask(engine->leave(false));
        engine.reset();
    }
    // The process dies: its media stop with no word to anyone, and the server sees its connection
    // break.
    void crash(devserver::Server &server)
    {
        engine.reset();
        backend.reset();
        const QString name = live.service->currentUserName();
        for (devserver::Client *client : server.clients())
            if (client->user == name)
                client->socket->abort();
    }
    // Every connection of the engine has come through, and there are `count` of them.
    bool connectedTo(int count) const
    {
        if (engine->phase() != GroupCallPhase::active || engine->peers().size() != count)
            return false;
        for (const GroupPeerPtr &peer : engine->peers())
            if (peer->status != QStringLiteral("В сети"))
                return false;
        return true;
    }
    std::optional<GroupCallMember> memberIn(const CallMember &other) const
    {
        const auto call = other.engine->currentCall();
        return call ? call->member(live.service->currentUserName()) : std::nullopt;
    }

    LiveClient live;
    std::unique_ptr<webrtc::WebRtcBackend> backend;
    std::shared_ptr<FakeSoundLog> sounds = std::make_shared<FakeSoundLog>();
    std::unique_ptr<IncomingCallAlertService> alert;
    std::unique_ptr<GroupCallService> engine;
};

// Signs everyone up and in and has the first make a group of all of them and of `alsoIn` (users
// signed up elsewhere); returns its id.
QString makeGroup(devserver::Server &server, const QString &url, const QList<std::pair<CallMember *, QString>> &members,
                  const QStringList &alsoIn = {})
{
    server.state<devserver::Accounts>().hashIterations = 1000;
    QVariantList others;
    for (const auto &[member, name] : members) {
        if (!member->live.signUpAndIn(url, name))
            return {};
        member->live.setForeground(true);
        if (member != members.first().first)
            others.append(name);
    }
    for (const QString &name : alsoIn)
        others.append(name);
    CallMember &creator = *members.first().first;
    creator.live.service->send("create_group", {{"name", "Team"}, {"members", others}});
    if (!waitUntil([&] {
            for (const auto &[member, name] : members)
                if (member->live.recorder->count(member == &creator ? "group_created" : "group_updated") == 0)
                    return false;
            return true;
        }))
        return {};
    for (const QVariantMap &frame : creator.live.recorder->frames)
        if (frame.value("type").toString() == "group_created")
            return frame.value("data").toMap().value("group").toMap().value("id").toString();
    return {};
}

// What a member has received from each other member so far: the packets of each inbound
// stream (one of sound, one of pictures), and the pictures shown. Streams are told apart by
// their report, not by the kind the reports name: a bundle names every stream after one kind.
struct Inbound {
    QMap<QString, qint64> packets;
    int framesShown = 0;
};

QHash<QString, Inbound> inboundOf(const CallMember &member)
{
    QHash<QString, Inbound> inbound;
    const auto peers = member.engine->peers();
    for (auto it = peers.cbegin(); it != peers.cend(); ++it) {
        // Reading the statistics runs the event loop, in which a link to a member who left may
        // close: such a link has nothing more to count.
        QList<webrtc::StatsReport> reports;
        try {
            reports = runTask(it.value()->connection->getStats());
        } catch (const std::exception &) {
            continue;
        }
        Inbound &counts = inbound[it.key()];
        for (const webrtc::StatsReport &report : reports)
            if (report.type == QLatin1String("inbound-rtp"))
                counts.packets[report.id] = report.values.value("packetsReceived").toLongLong();
        if (const auto renderer = member.engine->remoteRenderers().value(it.key()))
            counts.framesShown = renderer->frameCount();
    }
    return inbound;
}

// Both streams of `is` (sound and pictures) and its shown pictures grew past `was`.
bool grew(const Inbound &was, const Inbound &is)
{
    if (is.packets.size() < 2 || is.framesShown <= was.framesShown)
        return false;
    for (auto it = is.packets.cbegin(); it != is.packets.cend(); ++it)
        if (it.value() <= was.packets.value(it.key()))
            return false;
    return true;
}

std::string describe(const Inbound &was, const Inbound &is)
{
    std::string text;
    for (auto it = is.packets.cbegin(); it != is.packets.cend(); ++it)
        text += " stream " + std::to_string(was.packets.value(it.key())) + "->" + std::to_string(it.value());
    return text + " frames " + std::to_string(was.framesShown) + "->" + std::to_string(is.framesShown);
}

// What each receiver hears and sees from its senders.
using Receivers = QList<std::pair<const CallMember *, QStringList>>;

// Every receiver's sound, pictures and shown pictures from each of its senders keep growing:
// `rounds` times in a row, each round lasting at least `roundMs`, every counter rises past its
// value at the end of the round before. Returns what went wrong, or nothing.
std::optional<std::string> keepsReceiving(const Receivers &receivers, int rounds, int roundMs)
{
    QList<QHash<QString, Inbound>> previous;
    for (const auto &[receiver, senders] : receivers)
        previous.append(inboundOf(*receiver));
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer started;
        started.start();
        QElapsedTimer sampled;
        sampled.start();
        QList<QHash<QString, Inbound>> now = previous;
        const auto rose = [&] {
            for (qsizetype i = 0; i < receivers.size(); ++i)
                for (const QString &sender : receivers.at(i).second)
                    if (!grew(previous.at(i).value(sender), now.at(i).value(sender)))
                        return false;
            return true;
        };
        const bool ok = waitUntil([&] {
            if (sampled.elapsed() < 250)
                return false;
            sampled.restart();
            for (qsizetype i = 0; i < receivers.size(); ++i)
                now[i] = inboundOf(*receivers.at(i).first);
            return started.elapsed() >= roundMs && rose();
        }, roundMs + 30000);
        if (!ok) {
            std::string text = "round " + std::to_string(round) + ":";
            for (qsizetype i = 0; i < receivers.size(); ++i)
                for (const QString &sender : receivers.at(i).second)
                    text += " " + receivers.at(i).first->live.service->currentUserName().toStdString() + " from "
                            + sender.toStdString() + describe(previous.at(i).value(sender), now.at(i).value(sender));
            return text;
        }
        previous = now;
    }
    return std::nullopt;
}

std::optional<std::string> keepsReceiving(const CallMember &viewer, const QStringList &senders, int rounds, int roundMs)
{
    return keepsReceiving(Receivers{{&viewer, senders}}, rounds, roundMs);
}

// The connections a member holds now, by remote user.
QHash<QString, webrtc::PeerConnection *> linksOf(const CallMember &member)
{
    QHash<QString, webrtc::PeerConnection *> links;
    for (auto it = member.engine->peers().cbegin(); it != member.engine->peers().cend(); ++it)
        links.insert(it.key(), it.value()->connection.get());
    return links;
}

bool elementsMissing()
{
    QString missing;
    if (webrtc::gstElementsAvailable({"webrtcbin", "audiotestsrc", "videotestsrc", "opusenc", "vp8enc", "nicesrc"}, &missing))
        return false;
    std::cout << "skipped: " << missing.toStdString() << std::endl;
    return true;
}

}  // namespace

TEST(LiveGroupCall, StartJoinWatchStageInviteDropAndEndForAll)
{
    QString missing;
    if (!webrtc::gstElementsAvailable({"webrtcbin", "audiotestsrc", "opusenc", "nicesrc"}, &missing))
        GTEST_SKIP() << missing.toStdString();
    InProcessDevServer dev;
    CallMember alice("alice"), bob("bob"), carol("carol");
    const QString groupId = makeGroup(dev.server(), dev.url(), {{&alice, "alice"}, {&bob, "bob"}, {&carol, "carol"}});
    ASSERT_FALSE(groupId.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return alice.engine->serverReady() && bob.engine->serverReady() && carol.engine->serverReady(); }));

    // alice starts; bob's and carol's windows ring.
    runTask(alice.engine->begin(groupId, "Team", false));
    ASSERT_TRUE(waitUntil([&] { return alice.engine->phase() == GroupCallPhase::active; }, 30000)) << alice.engine->notice()->toStdString();
    ASSERT_TRUE(waitUntil([&] { return bob.engine->phase() == GroupCallPhase::invited && carol.engine->phase() == GroupCallPhase::invited; }));
    const QString callId = alice.engine->currentCall()->id();
    EXPECT_EQ(bob.alert->ringingCallId(), callId);

    // bob joins on stage, carol declines the ring and watches: three connections in all.
    runTask(bob.engine->accept(false));
    runTask(carol.engine->leave(false));
    runTask(carol.engine->watch(groupId, "Team", callId));
    ASSERT_TRUE(waitUntil([&] { return alice.connectedTo(2) && bob.connectedTo(2) && carol.connectedTo(2); }, 60000));
    EXPECT_TRUE(carol.engine->isViewer());
    EXPECT_FALSE(carol.engine->localStream());
    EXPECT_TRUE(alice.engine->stopwatchRunning());

    // alice asks carol to the stage; carol accepts and sends her own media now.
    alice.engine->inviteViewer("carol");
    ASSERT_TRUE(waitUntil([&] { return carol.live.recorder->count("group_call_stage_invite") > 0; }));
    runTask(carol.engine->acceptStageInvite(false));
    ASSERT_TRUE(waitUntil([&] {
        const auto member = carol.memberIn(alice);
        return member && !member->isViewer() && alice.connectedTo(2) && bob.connectedTo(2) && carol.connectedTo(2);
    }, 60000));
    EXPECT_TRUE(carol.engine->localStream());
    EXPECT_FALSE(carol.engine->isViewer());

    // The server drops bob; he asks to come back and alice lets him in.
    for (devserver::Client *client : dev.server().clients())
        if (client->user == "bob")
            client->socket->abort();
    ASSERT_TRUE(waitUntil([&] { return alice.live.recorder->count("group_call_join_request") > 0; }, 30000));
    EXPECT_TRUE(bob.engine->isJoinPending(groupId));
    alice.engine->respondToJoinRequest("bob", true);
    ASSERT_TRUE(waitUntil([&] { return alice.connectedTo(2) && bob.connectedTo(2) && carol.connectedTo(2); }, 60000));
    EXPECT_NE(bob.engine->sessionId(), std::nullopt);

    // alice ends it for all: every engine goes idle, the others with the notice.
    runTask(alice.engine->leave(true));
    EXPECT_EQ(alice.engine->phase(), GroupCallPhase::idle);
    ASSERT_TRUE(waitUntil([&] { return bob.engine->isIdle() && carol.engine->isIdle(); }, 20000));
    EXPECT_EQ(bob.engine->notice(), "Групповой звонок завершён");
    EXPECT_EQ(carol.engine->notice(), "Групповой звонок завершён");
    EXPECT_TRUE(bob.engine->peers().isEmpty());
    EXPECT_FALSE(bob.engine->localStream());
    EXPECT_TRUE(waitUntil([] { return webrtc::gstLivePipelineCount() == 0; }, 20000)) << webrtc::gstLivePipelineCount();
}

// bob's connection breaks while alice's call rings at him: the ring stops, and once he is signed in
// again it rings on, and he can still join.
TEST(LiveGroupCall, AnInvitationRingsAgainAfterTheConnectionComesBack)
{
    QString missing;
    if (!webrtc::gstElementsAvailable({"webrtcbin", "audiotestsrc", "opusenc", "nicesrc"}, &missing))
        GTEST_SKIP() << missing.toStdString();
    InProcessDevServer dev;
    CallMember alice("alice"), bob("bob");
    const QString groupId = makeGroup(dev.server(), dev.url(), {{&alice, "alice"}, {&bob, "bob"}});
    ASSERT_FALSE(groupId.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return alice.engine->serverReady() && bob.engine->serverReady(); }));
    runTask(alice.engine->begin(groupId, "Team", false));
    ASSERT_TRUE(waitUntil([&] { return bob.engine->phase() == GroupCallPhase::invited; }, 30000));
    const QString callId = alice.engine->currentCall()->id();
    ASSERT_EQ(bob.alert->ringingCallId(), callId);

    const int signIns = bob.live.recorder->count("login_success");
    for (devserver::Client *client : dev.server().clients())
        if (client->user == "bob")
            client->socket->abort();
    ASSERT_TRUE(waitUntil([&] { return bob.live.recorder->count("login_success") > signIns; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return bob.engine->phase() == GroupCallPhase::invited; }, 30000));
    EXPECT_EQ(bob.engine->currentCall()->id(), callId);
    EXPECT_EQ(bob.alert->ringingCallId(), callId);
    EXPECT_EQ(alice.live.recorder->count("group_call_join_request"), 0);  // a ring, not a request

    runTask(bob.engine->accept(false));
    ASSERT_TRUE(waitUntil([&] { return alice.connectedTo(1) && bob.connectedTo(1); }, 60000));
}

// The server stops hearing from a member's session while the member's connection itself lives
// on (a long cut): it drops the session and the call goes on without it. The member comes back by
// their place in the call: bob, a guest, asks the host and is let in; alice, its owner, rejoins at
// once. Both end up linked with sound again, and neither is told that the session was not found.
TEST(LiveGroupCall, AMemberWhoseSessionTheServerDroppedComesBack)
{
    QString missing;
    if (!webrtc::gstElementsAvailable({"webrtcbin", "audiotestsrc", "opusenc", "nicesrc"}, &missing))
        GTEST_SKIP() << missing.toStdString();
    InProcessDevServer dev;
    CallMember alice("alice"), bob("bob");
    const QString groupId = makeGroup(dev.server(), dev.url(), {{&alice, "alice"}, {&bob, "bob"}});
    ASSERT_FALSE(groupId.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return alice.engine->serverReady() && bob.engine->serverReady(); }));
    runTask(alice.engine->begin(groupId, "Team", false));
    ASSERT_TRUE(waitUntil([&] { return bob.engine->phase() == GroupCallPhase::invited; }, 30000));
    runTask(bob.engine->accept(false));
    ASSERT_TRUE(waitUntil([&] { return alice.connectedTo(1) && bob.connectedTo(1); }, 60000));

    auto &calls = dev.server().state<devserver::GroupCalls>();
    // The server's record of `user`'s session while it is still `session`.
    const auto sessionOf = [&](const QString &user, const QString &session) -> devserver::GroupCalls::Member * {
        const auto it = calls.byGroup.find(groupId);
        devserver::GroupCalls::Member *member = it == calls.byGroup.end() ? nullptr : it->member(user);
        return member && member->sessionId == session ? member : nullptr;
    };
    // The member's heartbeats stop reaching the server until its sweep drops the session (a
    // heartbeat that still slips through is undone on the next turn).
    const auto cut = [&](CallMember &member, const QString &user) {
        const QString session = member.engine->sessionId().value_or(QString());
        return waitUntil([&] {
            if (devserver::GroupCalls::Member *record = sessionOf(user, session))
                record->lastBeatMs = 0;
            // Gone on the server, and the engine has let it go (it may be back already).
            return !sessionOf(user, session)
                   && (member.engine->phase() != GroupCallPhase::active || member.engine->sessionId() != session);
        }, 30000);
    };

    const QString bobsFirst = bob.engine->sessionId().value_or(QString());
    const int requests = alice.live.recorder->count("group_call_join_request");
    ASSERT_TRUE(cut(bob, "bob"));
    ASSERT_TRUE(waitUntil([&] { return alice.live.recorder->count("group_call_join_request") > requests; }, 30000));
    EXPECT_TRUE(bob.engine->isJoinPending(groupId));
    EXPECT_EQ(alice.engine->phase(), GroupCallPhase::active);
    alice.engine->respondToJoinRequest("bob", true);
    ASSERT_TRUE(waitUntil([&] { return alice.connectedTo(1) && bob.connectedTo(1); }, 60000));
    EXPECT_NE(bob.engine->sessionId(), bobsFirst);
    EXPECT_NE(bob.engine->notice().value_or(QString()), "Сессия звонка не найдена");

    // The owner's session dropped: the call waits for its host, who is back without asking.
    const QString alicesFirst = alice.engine->sessionId().value_or(QString());
    ASSERT_TRUE(cut(alice, "alice"));
    ASSERT_TRUE(waitUntil([&] { return alice.connectedTo(1) && bob.connectedTo(1); }, 60000));
    EXPECT_NE(alice.engine->sessionId(), alicesFirst);
    EXPECT_FALSE(alice.engine->currentCall()->awaitingHost());
    EXPECT_EQ(alice.live.recorder->count("group_call_join_request"), requests + 1);
    EXPECT_NE(alice.engine->notice().value_or(QString()), "Сессия звонка не найдена");
}

// Two on stage with camera and microphone, one watching, on real pipelines with virtual sources.
// A link is taken for dead after 1.5 s without packets and repaired 1 s later, so a link that
// breaks (or is wrongly taken for broken) shows within the rounds below.
class LiveGroupCallViewer : public ::testing::Test {
protected:
    static constexpr int kRounds = 6;
    static constexpr int kRoundMs = 2000;
    virtual MemberTuning tuning() const { return {.silenceLimitMs = 1500, .peerRestart = std::chrono::milliseconds(1000)}; }

    void SetUp() override
    {
        if (elementsMissing())
            GTEST_SKIP() << "GStreamer elements are missing";
        alice = std::make_unique<CallMember>("alice", tuning());
        bob = std::make_unique<CallMember>("bob", tuning());
        carol = std::make_unique<CallMember>("carol", tuning());
        groupId = makeGroup(dev.server(), dev.url(), {{alice.get(), "alice"}, {bob.get(), "bob"}, {carol.get(), "carol"}});
        ASSERT_FALSE(groupId.isEmpty());
        ASSERT_TRUE(waitUntil([&] { return alice->engine->serverReady() && bob->engine->serverReady() && carol->engine->serverReady(); }));
        runTask(alice->engine->begin(groupId, "Team", true));
        ASSERT_TRUE(waitUntil([&] { return alice->engine->phase() == GroupCallPhase::active; }, kLiveWaitMs)) << alice->engine->notice()->toStdString();
        callId = alice->engine->currentCall()->id();
        ASSERT_TRUE(waitUntil([&] { return bob->engine->phase() == GroupCallPhase::invited && carol->engine->phase() == GroupCallPhase::invited; }));
        runTask(bob->engine->accept(true));
        runTask(carol->engine->leave(false));
        runTask(carol->engine->watch(groupId, "Team", callId));
        ASSERT_TRUE(waitUntil([&] { return alice->connectedTo(2) && bob->connectedTo(2) && carol->connectedTo(2); }, 60000));
        ASSERT_TRUE(carol->engine->isViewer());
    }
    void TearDown() override
    {
        carol.reset();
        bob.reset();
        alice.reset();
        EXPECT_TRUE(waitUntil([] { return webrtc::gstLivePipelineCount() == 0; }, 20000)) << webrtc::gstLivePipelineCount();
    }

    InProcessDevServer dev;
    std::unique_ptr<CallMember> alice, bob, carol;
    QString groupId, callId;
};

TEST_F(LiveGroupCallViewer, KeepsReceivingTheWholeStage)
{
    const auto aliceLinks = linksOf(*alice), bobLinks = linksOf(*bob), carolLinks = linksOf(*carol);
    const auto failure = keepsReceiving(*carol, {"alice", "bob"}, kRounds, kRoundMs);
    EXPECT_FALSE(failure) << *failure;
    // Nobody's link was started over: the stage does not take a viewer who sends nothing for gone.
    EXPECT_EQ(linksOf(*alice), aliceLinks);
    EXPECT_EQ(linksOf(*bob), bobLinks);
    EXPECT_EQ(linksOf(*carol), carolLinks);
    EXPECT_TRUE(alice->connectedTo(2) && bob->connectedTo(2) && carol->connectedTo(2));
}

TEST_F(LiveGroupCallViewer, KeepsReceivingThroughAStageMembersCrashAndRejoin)
{
    bob->crash(dev.server());
    bob.reset();
    // While the server and everyone else learn of it, alice's pictures and sound go on.
    const auto whileGone = keepsReceiving(*carol, {"alice"}, kRounds / 2, kRoundMs);
    EXPECT_FALSE(whileGone) << *whileGone;
    ASSERT_TRUE(waitUntil([&] { return alice->connectedTo(1) && carol->connectedTo(1); }, kLiveWaitMs));

    // bob starts again, signs in and goes back on stage.
    bob = std::make_unique<CallMember>("bob", tuning());
    ASSERT_TRUE(bob->live.signUpAndIn(dev.url(), "bob"));
    bob->live.setForeground(true);
    ASSERT_TRUE(waitUntil([&] { return bob->engine->serverReady() && bob->engine->calls().contains(groupId); }));
    runTask(bob->engine->begin(groupId, "Team", true, callId));
    ASSERT_TRUE(waitUntil([&] { return alice->connectedTo(2) && bob->connectedTo(2) && carol->connectedTo(2); }, 60000));
    const auto afterRejoin = keepsReceiving(*carol, {"alice", "bob"}, kRounds, kRoundMs);
    EXPECT_FALSE(afterRejoin) << *afterRejoin;
    const auto aliceMember = carol->engine->currentCall()->member("alice");
    ASSERT_TRUE(aliceMember);
    EXPECT_FALSE(aliceMember->isViewer());
}

namespace {

// Threads that keep three of every four cores busy while they live (six on eight cores), as a
// build or a busy desktop beside the call does; on a small machine as much of it as there is.
struct BusyLoops {
    BusyLoops()
    {
        const int count = std::max(2, int(std::thread::hardware_concurrency()) * 3 / 4);
        for (int i = 0; i < count; ++i)
            threads.emplace_back([this] {
                volatile quint64 spin = 0;
                while (!stop.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
    }
    ~BusyLoops()
    {
        stop = true;
        for (std::thread &thread : threads)
            thread.join();
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
};

// Every remote view of the members changes its size every `everyMs`, as a window being resized
// or a stage relaid out does, through a table of sizes (a view gone is a size of none).
class ViewResizer {
public:
    ViewResizer(QList<const CallMember *> members, int everyMs) : m_members(std::move(members))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { step(); });
        m_timer.start(everyMs);
    }
    ~ViewResizer()
    {
        for (const CallMember *member : m_members)
            for (const auto &renderer : member->engine->remoteRenderers())
                renderer->setViewSize(&m_view, {});
    }
    int steps() const { return m_steps; }

private:
    void step()
    {
        static const QSize sizes[] = {{640, 360}, {200, 150}, {1280, 720}, {}, {320, 320}, {960, 540}};
        const QSize size = sizes[m_steps++ % std::size(sizes)];
        for (const CallMember *member : m_members)
            for (const auto &renderer : member->engine->remoteRenderers())
                renderer->setViewSize(&m_view, size);
    }
    QList<const CallMember *> m_members;
    QObject m_view;
    QTimer m_timer;
    int m_steps = 0;
};

}  // namespace

// The same call on a machine under load: the links are taken for dead only after the default
// silence limit, as in the app, and restarted after a second.
class LiveGroupCallUnderLoad : public LiveGroupCallViewer {
protected:
    MemberTuning tuning() const override { return {.silenceLimitMs = 4000, .peerRestart = std::chrono::milliseconds(1000)}; }
};

// Busy loops beside the call (six on eight cores) and every view resized every two seconds: for a minute and a
// half every link's sound, pictures and shown pictures rise in each 30 s window; carol then moves
// from watching to the stage, which leaves the link between alice and bob as it was, and for a
// minute more everyone receives everyone on the stage. (A shorter run than a user's call: three
// engines under sanitizers and the busy loops must fit a small CI machine.)
TEST_F(LiveGroupCallUnderLoad, EveryLinkKeepsItsMediaWhileViewsResizeAndTheViewerMovesToTheStage)
{
    BusyLoops load;
    ViewResizer resizer({alice.get(), bob.get(), carol.get()}, 2000);
    constexpr int kWindowMs = 30000;
    const auto watching = keepsReceiving({{carol.get(), {"alice", "bob"}}, {alice.get(), {"bob"}}, {bob.get(), {"alice"}}}, 3, kWindowMs);
    EXPECT_FALSE(watching) << *watching;
    EXPECT_GT(resizer.steps(), 30);

    webrtc::PeerConnection *const aliceToBob = linksOf(*alice).value("bob");
    webrtc::PeerConnection *const bobToAlice = linksOf(*bob).value("alice");
    alice->engine->inviteViewer("carol");
    ASSERT_TRUE(waitUntil([&] { return carol->live.recorder->count("group_call_stage_invite") > 0; }, kLiveWaitMs));
    runTask(carol->engine->acceptStageInvite(true));
    ASSERT_TRUE(waitUntil([&] {
        const auto member = carol->memberIn(*alice);
        return member && !member->isViewer() && alice->connectedTo(2) && bob->connectedTo(2) && carol->connectedTo(2);
    }, 60000));
    EXPECT_EQ(linksOf(*alice).value("bob"), aliceToBob);
    EXPECT_EQ(linksOf(*bob).value("alice"), bobToAlice);
    const auto onStage = keepsReceiving(
        {{carol.get(), {"alice", "bob"}}, {alice.get(), {"bob", "carol"}}, {bob.get(), {"alice", "carol"}}}, 2, kWindowMs);
    EXPECT_FALSE(onStage) << *onStage;
    EXPECT_EQ(linksOf(*alice).value("bob"), aliceToBob);
    EXPECT_EQ(linksOf(*bob).value("alice"), bobToAlice);
}

namespace {

// What the browser has received on its link to each member: bytes of sound and pictures and the
// pictures decoded.
struct BrowserInbound {
    double audioBytes = 0;
    double videoBytes = 0;
    double framesDecoded = 0;
    bool offerer = false;
    QString state;
};

QHash<QString, BrowserInbound> browserInbound(BrowserPeer &browser)
{
    QHash<QString, BrowserInbound> inbound;
    const QJsonObject links = browser.evaluate(QStringLiteral("group.status()")).toObject().value("links").toObject();
    for (auto it = links.begin(); it != links.end(); ++it) {
        const QJsonObject link = it.value().toObject();
        inbound.insert(it.key(), {link.value("audioBytes").toDouble(), link.value("videoBytes").toDouble(),
                                  link.value("framesDecoded").toDouble(), link.value("offerer").toBool(),
                                  link.value("connectionState").toString()});
    }
    return inbound;
}

}  // namespace

// Two Quelto members and a standard WebRTC peer (headless Chromium) on one group call's stage:
// every link carries sound and pictures both ways for a minute in all, whichever end offers it.
// The lower session offers each link; the server hands out sessions in an order the test sets, so
// that across three rounds each of the three offers a link and the browser answers one, and both
// the browser and a Quelto member come back under a new session on a call under way.
TEST(LiveGroupCallWithBrowser, EveryLinkCarriesMediaWhoeverOffersIt)
{
    const QString reason = BrowserPeer::unavailableReason();
    if (!reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    if (elementsMissing())
        GTEST_SKIP() << "GStreamer elements are missing";
    InProcessDevServer dev;
    BrowserPeer browser;
    QString error;
    ASSERT_TRUE(browser.start(&error)) << error.toStdString();
    dev.server().state<devserver::Accounts>().hashIterations = 1000;
    QStringList &nextSessions = dev.server().state<devserver::GroupCalls>().nextSessionIds;
    ASSERT_TRUE(browser.evaluate(QStringLiteral("peer.signIn(%1, 'boris')").arg(BrowserPeer::literal(dev.url()))).toBool());
    CallMember alice("alice"), bob("bob");
    const QString groupId = makeGroup(dev.server(), dev.url(), {{&alice, "alice"}, {&bob, "bob"}}, {"boris"});
    ASSERT_FALSE(groupId.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return alice.engine->serverReady() && bob.engine->serverReady(); }));
    nextSessions = {QStringLiteral("s2")};
    runTask(alice.engine->begin(groupId, "Team", true));
    ASSERT_TRUE(waitUntil([&] { return alice.engine->phase() == GroupCallPhase::active; }, kLiveWaitMs));
    const QString callId = alice.engine->currentCall()->id();
    ASSERT_TRUE(waitUntil([&] { return bob.engine->phase() == GroupCallPhase::invited; }));
    nextSessions = {QStringLiteral("s3")};
    runTask(bob.engine->accept(true));
    ASSERT_TRUE(waitUntil([&] { return nextSessions.isEmpty() && bob.engine->sessionId(); }, kLiveWaitMs));
    const auto browserJoins = [&] {
        browser.evaluate(QStringLiteral("group.join(%1, %2)").arg(BrowserPeer::literal(groupId), BrowserPeer::literal(callId)));
    };
    nextSessions = {QStringLiteral("s4")};
    browserJoins();

    const auto allConnected = [&] {
        if (!alice.connectedTo(2) || !bob.connectedTo(2))
            return false;
        const auto links = browserInbound(browser);
        return links.size() == 2 && links.value("alice").state == "connected" && links.value("bob").state == "connected";
    };
    // Who comes back under which session before the round, and who then offers each link.
    struct Round {
        const char *rejoins;
        const char *session;
        const char *aliceBoris, *bobBoris, *aliceBob;
    };
    const Round rounds[] = {
        {"", "", "alice", "bob", "alice"},       // the browser answers both links
        {"boris", "s1", "boris", "boris", "alice"},  // the browser offers both
        {"bob", "s0", "boris", "bob", "bob"},    // a Quelto member back under a new session
    };
    constexpr int kWindowMs = 5000;
    int secondsOfMedia = 0;
    for (const Round &round : rounds) {
        SCOPED_TRACE(std::string("round with ") + (*round.rejoins ? round.rejoins : "nobody") + " back");
        if (std::string_view(round.rejoins) == "boris") {
            browser.evaluate(QStringLiteral("group.leave()"));
            ASSERT_TRUE(waitUntil([&] { return alice.connectedTo(1) && bob.connectedTo(1); }, kLiveWaitMs));
            nextSessions = {QString::fromLatin1(round.session)};
            browserJoins();
        } else if (std::string_view(round.rejoins) == "bob") {
            runTask(bob.engine->leave(false));
            ASSERT_TRUE(waitUntil([&] { return bob.engine->isIdle() && alice.connectedTo(1); }, kLiveWaitMs));
            nextSessions = {QString::fromLatin1(round.session)};
            runTask(bob.engine->begin(groupId, "Team", true, callId));
        }
        ASSERT_TRUE(waitUntil(allConnected, 60000)) << QJsonDocument(browser.evaluate("group.status()").toObject()).toJson().toStdString();
        ASSERT_TRUE(nextSessions.isEmpty());
        const auto links = browserInbound(browser);
        const QString aliceSession = *alice.engine->sessionId(), bobSession = *bob.engine->sessionId();
        EXPECT_EQ(links.value("alice").offerer ? "boris" : "alice", std::string(round.aliceBoris));
        EXPECT_EQ(links.value("bob").offerer ? "boris" : "bob", std::string(round.bobBoris));
        EXPECT_EQ(aliceSession < bobSession ? "alice" : "bob", std::string(round.aliceBob));
        // Four windows of five seconds: in each, every counter of every link rises.
        QHash<QString, Inbound> quelto[2] = {inboundOf(alice), inboundOf(bob)};
        QHash<QString, BrowserInbound> seen = links;
        for (int window = 0; window < 4; ++window) {
            SCOPED_TRACE("window " + std::to_string(window));
            QElapsedTimer started;
            started.start();
            CallMember *members[2] = {&alice, &bob};
            QString stuck;
            const bool rose = waitUntil([&] {
                if (started.elapsed() < kWindowMs)
                    return false;
                stuck.clear();
                for (int i = 0; i < 2; ++i) {
                    const auto now = inboundOf(*members[i]);
                    for (const QString &from : {QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("boris")})
                        if (from != members[i]->live.service->currentUserName() && !grew(quelto[i].value(from), now.value(from)))
                            stuck += QStringLiteral("%1 from %2:%3; ").arg(members[i]->live.service->currentUserName(), from,
                                                                              QString::fromStdString(describe(quelto[i].value(from), now.value(from))));
                }
                const auto now = browserInbound(browser);
                for (const QString &from : {QStringLiteral("alice"), QStringLiteral("bob")}) {
                    const BrowserInbound was = seen.value(from), is = now.value(from);
                    if (is.audioBytes <= was.audioBytes || is.videoBytes <= was.videoBytes || is.framesDecoded <= was.framesDecoded)
                        stuck += QStringLiteral("boris from %1: %2 -> %3 frames; ").arg(from).arg(was.framesDecoded).arg(is.framesDecoded);
                }
                return stuck.isEmpty();
            }, 30000);
            ASSERT_TRUE(rose) << stuck.toStdString();
            quelto[0] = inboundOf(alice);
            quelto[1] = inboundOf(bob);
            seen = browserInbound(browser);
            secondsOfMedia += kWindowMs / 1000;
        }
    }
    EXPECT_GE(secondsOfMedia, 60);
    browser.evaluate(QStringLiteral("group.leave()"));
}

// A member joins the same call and leaves again, ten times in a row, on real pipelines: every
// join's capture and connections are finalised when it leaves, on both sides, and the process
// holds no more descriptors, sockets or threads after the last than before the first.
TEST(GroupCallSoak, JoinsAndLeavesInARowLeaveNothingBehind)
{
    if (elementsMissing())
        GTEST_SKIP() << "GStreamer elements are missing";
    constexpr int kRounds = 10;
    constexpr int kMargin = 3;
    InProcessDevServer dev;
    CallMember alice("alice"), bob("bob");
    const QString groupId = makeGroup(dev.server(), dev.url(), {{&alice, "alice"}, {&bob, "bob"}});
    ASSERT_FALSE(groupId.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return alice.engine->serverReady() && bob.engine->serverReady(); }));
    runTask(alice.engine->begin(groupId, "Team", true));
    ASSERT_TRUE(waitUntil([&] { return alice.engine->phase() == GroupCallPhase::active; }, kLiveWaitMs));
    const QString callId = alice.engine->currentCall()->id();
    // Only alice's microphone and camera stay between the rounds.
    const auto onlyAliceLeft = [&] {
        return bob.engine->isIdle() && alice.engine->peers().isEmpty() && webrtc::gstLiveWebRtcCount() == 0
               && webrtc::gstLivePipelineCount() == 2;
    };
    const auto round = [&] {
        runTask(bob.engine->begin(groupId, "Team", true, callId));
        ASSERT_TRUE(waitUntil([&] { return alice.connectedTo(1) && bob.connectedTo(1); }, 60000));
        runTask(bob.engine->leave(false));
        ASSERT_TRUE(waitUntil(onlyAliceLeft, kLiveWaitMs))
            << webrtc::gstLivePipelineCount() << " pipelines and " << webrtc::gstLiveWebRtcCount() << " webrtcbin alive";
    };
    // The first round starts what GStreamer keeps for the process.
    round();
    if (HasFatalFailure())
        return;
    spinFor(1000);
    const ProcessResources before = processResources();
    for (int i = 0; i < kRounds; ++i) {
        SCOPED_TRACE(i);
        round();
        if (HasFatalFailure())
            return;
    }
    ProcessResources after;
    const bool held = waitUntil([&] {
        after = processResources();
        return before.heldWithin(after, kMargin);
    }, kLiveWaitMs);
    std::cout << "before " << kRounds << " joins: " << before.describe() << "\nafter: " << after.describe() << "\n";
    EXPECT_TRUE(held) << "before: " << before.describe() << "\nafter: " << after.describe();
}
