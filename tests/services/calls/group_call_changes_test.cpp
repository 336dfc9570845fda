// Three live members of one group call through the stand-in server, each engine on the real
// GStreamer backend with test sources, through a long run of membership and moderation changes
// while every view (the own preview too) changes its size and a busy loop takes a core: after
// each change every member's pictures keep arriving at every other member, and no camera fails.
// A camera whose pipeline does fail is started again and its pictures reach the others again.
#include "base/debug_log.h"
#include "core/server.h"
#include "features/accounts.h"
#include "platform/webrtc/gst/gst_webrtc_backend.h"
#include "services/calls/group_call_service.h"
#include "services/calls/incoming_call_alert_service.h"
#include "support/devserver_fixture.h"
#include "support/fake_webrtc_backend.h"
#include "support/live_client.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <atomic>
#include <functional>
#include <thread>

using namespace quelto;
using namespace quelto::test;

namespace {

// One member: the engine on the real backend with small pictures (three video engines under
// sanitizers on a small machine) and `cameraFilter` after its camera's source.
struct Member {
    Member(const QString &name, const QString &cameraFilter = {})
    {
        webrtc::GstBackendOptions options;
        options.forceTestSources = true;
        options.addLoopbackAddress = true;
        options.silentPlayback = true;
        options.userName = name;
        options.maxVideoWidth = 320;
        options.maxVideoHeight = 240;
        options.cameraFilter = cameraFilter;
        backend = webrtc::createGstWebRtcBackend(options);
        alert = std::make_unique<IncomingCallAlertService>(fakeSoundPlayers(sounds));
        GroupCallTimings timings;
        timings.peerRestart = std::chrono::milliseconds(1000);
        engine = std::make_unique<GroupCallService>(GroupCallService::Dependencies{
            .webrtc = *backend, .ringtone = *alert, .timings = timings, .socket = live.service.get(), .visibility = &live.visibility});
        engine->initialize();
    }
    ~Member()
    {
        if (engine && !engine->isIdle())
            runTask(engine->leave(false));
        engine.reset();
    }
    QString name() const { return live.service->currentUserName(); }
    bool inCall() const { return engine->phase() == GroupCallPhase::active; }
    // In the call with every link through, `count` of them.
    bool connectedTo(int count) const
    {
        if (!inCall() || engine->peers().size() != count)
            return false;
        for (const GroupPeerPtr &peer : engine->peers())
            if (peer->status != QStringLiteral("В сети"))
                return false;
        return true;
    }
    bool onStage() const { return inCall() && !engine->isViewer(); }
    // The pictures shown of `sender` so far, and whether the view shows a picture now.
    int framesOf(const QString &sender) const
    {
        const auto renderer = engine->remoteRenderers().value(sender);
        return renderer ? renderer->frameCount() : -1;
    }
    bool showsPictureOf(const QString &sender) const
    {
        const auto renderer = engine->remoteRenderers().value(sender);
        return renderer && renderer->showsPicture();
    }

    LiveClient live;
    std::unique_ptr<webrtc::WebRtcBackend> backend;
    std::shared_ptr<FakeSoundLog> sounds = std::make_shared<FakeSoundLog>();
    std::unique_ptr<IncomingCallAlertService> alert;
    std::unique_ptr<GroupCallService> engine;
};

// A thread that keeps one core busy while it lives.
struct BusyCore {
    BusyCore()
        : thread([this] {
              volatile quint64 spin = 0;
              while (!stop.load(std::memory_order_relaxed))
                  spin = spin + 1;
          })
    {
    }
    ~BusyCore()
    {
        stop = true;
        thread.join();
    }
    std::atomic<bool> stop{false};
    std::thread thread;
};

// Every view of the members (their own preview and every remote view) takes the next size of a
// table every `everyMs`, as a window being resized or a stage relaid out does.
class Resizer {
public:
    Resizer(QList<const Member *> members, int everyMs) : m_members(std::move(members))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { step(); });
        m_timer.start(everyMs);
    }
    ~Resizer() { apply({}); }
    int steps() const { return m_steps; }

private:
    void apply(const QSize &size)
    {
        for (const Member *member : m_members) {
            if (!member->engine)
                continue;
            if (webrtc::VideoRenderer *preview = member->engine->localRenderer())
                preview->setViewSize(&m_view, size / 3);
            for (const auto &renderer : member->engine->remoteRenderers())
                renderer->setViewSize(&m_view, size);
        }
    }
    void step()
    {
        static const QSize sizes[] = {{640, 360}, {203, 151}, {1280, 720}, {322, 318}, {961, 541}, {480, 640}};
        apply(sizes[m_steps++ % std::size(sizes)]);
    }
    QList<const Member *> m_members;
    QObject m_view;
    QTimer m_timer;
    int m_steps = 0;
};

bool elementsMissing(std::string *missingText)
{
    QString missing;
    if (webrtc::gstElementsAvailable({"webrtcbin", "audiotestsrc", "videotestsrc", "opusenc", "vp8enc", "nicesrc"}, &missing))
        return false;
    *missingText = missing.toStdString();
    return true;
}

class GroupCallChanges : public ::testing::Test {
protected:
    // Signs the three up and in, has alice make a group of them and start a video call in it.
    void startCall(const QString &aliceCameraFilter = {})
    {
        std::string missing;
        if (elementsMissing(&missing))
            GTEST_SKIP() << missing;
        alice = std::make_unique<Member>("alice", aliceCameraFilter);
        bob = std::make_unique<Member>("bob");
        carol = std::make_unique<Member>("carol");
        dev.server().state<devserver::Accounts>().hashIterations = 1000;
        for (Member *member : members()) {
            ASSERT_TRUE(member->live.signUpAndIn(dev.url(), member == alice.get() ? "alice" : member == bob.get() ? "bob" : "carol"));
            member->live.setForeground(true);
        }
        alice->live.service->send("create_group", {{"name", "Team"}, {"members", QVariantList{"bob", "carol"}}});
        ASSERT_TRUE(waitUntil([&] {
            return alice->live.recorder->count("group_created") > 0 && bob->live.recorder->count("group_updated") > 0
                   && carol->live.recorder->count("group_updated") > 0;
        }));
        for (const QVariantMap &frame : alice->live.recorder->frames)
            if (frame.value("type").toString() == "group_created")
                groupId = frame.value("data").toMap().value("group").toMap().value("id").toString();
        ASSERT_FALSE(groupId.isEmpty());
        ASSERT_TRUE(waitUntil([&] { return alice->engine->serverReady() && bob->engine->serverReady() && carol->engine->serverReady(); }));
        runTask(alice->engine->begin(groupId, "Team", true));
        ASSERT_TRUE(waitUntil([&] { return alice->inCall(); }, kLiveWaitMs)) << alice->engine->notice()->toStdString();
        callId = alice->engine->currentCall()->id();
        ASSERT_TRUE(waitUntil([&] { return bob->engine->phase() == GroupCallPhase::invited && carol->engine->phase() == GroupCallPhase::invited; }));
    }
    void TearDown() override
    {
        carol.reset();
        bob.reset();
        alice.reset();
        EXPECT_TRUE(waitUntil([] { return webrtc::gstLivePipelineCount() == 0; }, 20000)) << webrtc::gstLivePipelineCount();
    }

    QList<Member *> members() const { return {alice.get(), bob.get(), carol.get()}; }
    Member &byName(const QString &name) const { return name == "alice" ? *alice : name == "bob" ? *bob : *carol; }

    // Everyone in the call holds a link to everyone else in it, every link through.
    bool settled() const
    {
        int inCall = 0;
        for (const Member *member : members())
            inCall += member->inCall() ? 1 : 0;
        for (const Member *member : members())
            if (member->inCall() && !member->connectedTo(inCall - 1))
                return false;
        return inCall > 0;
    }

    // Every member in the call sees the pictures of every member of `sending` (other than
    // itself) arrive: more than ten new pictures each, and the view showing a picture. Returns what
    // did not, or nothing.
    std::optional<std::string> everyoneSees(const QStringList &sending, int timeoutMs = 45000)
    {
        QHash<QString, int> before;
        for (const Member *receiver : members())
            if (receiver->inCall())
                for (const QString &sender : sending)
                    if (sender != receiver->name())
                        before.insert(receiver->name() + "<" + sender, receiver->framesOf(sender));
        QString stuck;
        const bool arrived = waitUntil([&] {
            stuck.clear();
            for (auto it = before.cbegin(); it != before.cend(); ++it) {
                const QStringList pair = it.key().split('<');
                const Member &receiver = byName(pair.at(0));
                const int now = receiver.framesOf(pair.at(1));
                if (now <= it.value() + 10 || !receiver.showsPictureOf(pair.at(1)))
                    stuck += QStringLiteral("%1 from %2: %3 -> %4 pictures%5; ")
                                 .arg(pair.at(0), pair.at(1))
                                 .arg(it.value())
                                 .arg(now)
                                 .arg(receiver.showsPictureOf(pair.at(1)) ? "" : ", no picture shown");
            }
            return stuck.isEmpty();
        }, timeoutMs);
        if (arrived)
            return std::nullopt;
        return stuck.toStdString();
    }

    InProcessDevServer dev;
    std::unique_ptr<Member> alice, bob, carol;
    QString groupId, callId;
};

// Twenty-one changes, each followed by the check that every camera that is on reaches everyone in
// the call: carol watches and asks for the stage (twice, each time let on), members leave and
// come back, the host mutes members and turns a camera off, members turn their cameras off and on.
TEST_F(GroupCallChanges, EveryMembersPicturesKeepArrivingThroughTwentyChanges)
{
    startCall();
    if (IsSkipped())
        return;
    DebugLogCapture lines;
    runTask(bob->engine->accept(true));
    runTask(carol->engine->leave(false));
    runTask(carol->engine->watch(groupId, "Team", callId));
    ASSERT_TRUE(waitUntil([&] { return settled() && bob->onStage() && carol->inCall() && carol->engine->isViewer(); }, 60000));
    BusyCore load;
    Resizer resizer({alice.get(), bob.get(), carol.get()}, 700);

    // Each makes one change (members by pointer: the changes outlive these lambdas' calls).
    const auto asksForTheStage = [&](Member &member) {
        return [&, viewer = &member] {
            const int before = alice->live.recorder->count("group_call_join_request");
            viewer->engine->requestJoin(groupId, "Team", callId, true);
            ASSERT_TRUE(waitUntil([&] { return alice->live.recorder->count("group_call_join_request") > before; }, kLiveWaitMs));
            alice->engine->respondToJoinRequest(viewer->name(), true);
        };
    };
    const auto leaves = [](Member &member) { return [m = &member] { runTask(m->engine->leave(false)); }; };
    const auto comesBack = [&](Member &member) { return [&, m = &member] { runTask(m->engine->begin(groupId, "Team", true, callId)); }; };
    const auto watches = [&](Member &member) { return [&, m = &member] { runTask(m->engine->watch(groupId, "Team", callId)); }; };
    const auto hostDoes = [&](const QString &action, Member &member) {
        return [&, action, m = &member] {
            const int before = m->live.recorder->count("group_call_moderation");
            alice->engine->moderate(m->name(), action);
            EXPECT_TRUE(waitUntil([&] { return m->live.recorder->count("group_call_moderation") > before; }, kLiveWaitMs));
        };
    };
    const auto togglesCamera = [](Member &member) { return [m = &member] { m->engine->toggleVideo(); }; };

    struct Change {
        const char *name;
        std::function<void()> make;
        QStringList onStage;       // who sends pictures after it
        QStringList cameraOff;     // of them, whose camera is off
    };
    const Change changes[] = {
        {"carol asks for the stage and is let on", asksForTheStage(*carol), {"alice", "bob", "carol"}, {}},
        {"alice mutes carol", hostDoes("mute", *carol), {"alice", "bob", "carol"}, {}},
        {"bob turns his camera off", togglesCamera(*bob), {"alice", "bob", "carol"}, {"bob"}},
        {"bob turns his camera on", togglesCamera(*bob), {"alice", "bob", "carol"}, {}},
        {"bob leaves", leaves(*bob), {"alice", "carol"}, {}},
        {"bob comes back", comesBack(*bob), {"alice", "bob", "carol"}, {}},
        {"alice turns carol's camera off", hostDoes("video_off", *carol), {"alice", "bob", "carol"}, {"carol"}},
        {"carol turns her camera on", togglesCamera(*carol), {"alice", "bob", "carol"}, {}},
        {"carol leaves", leaves(*carol), {"alice", "bob"}, {}},
        {"carol watches", watches(*carol), {"alice", "bob"}, {}},
        {"carol asks for the stage again and is let on", asksForTheStage(*carol), {"alice", "bob", "carol"}, {}},
        {"alice mutes bob", hostDoes("mute", *bob), {"alice", "bob", "carol"}, {}},
        {"alice turns her camera off", togglesCamera(*alice), {"alice", "bob", "carol"}, {"alice"}},
        {"alice turns her camera on", togglesCamera(*alice), {"alice", "bob", "carol"}, {}},
        {"bob leaves again", leaves(*bob), {"alice", "carol"}, {}},
        {"bob comes back again", comesBack(*bob), {"alice", "bob", "carol"}, {}},
        {"carol turns her camera off", togglesCamera(*carol), {"alice", "bob", "carol"}, {"carol"}},
        {"carol turns her camera on", togglesCamera(*carol), {"alice", "bob", "carol"}, {}},
        {"alice turns bob's camera off", hostDoes("video_off", *bob), {"alice", "bob", "carol"}, {"bob"}},
        {"bob turns his camera on", togglesCamera(*bob), {"alice", "bob", "carol"}, {}},
        {"carol leaves and comes back", [&] { leaves(*carol)(); comesBack(*carol)(); }, {"alice", "bob", "carol"}, {}},
    };
    int survived = 0;
    for (const Change &change : changes) {
        SCOPED_TRACE(change.name);
        change.make();
        ASSERT_TRUE(waitUntil([&] {
            if (!settled())
                return false;
            for (const QString &name : change.onStage)
                if (!byName(name).onStage())
                    return false;
            return true;
        }, 60000)) << "alice " << alice->engine->peers().size() << ", bob " << bob->engine->peers().size() << ", carol "
                   << carol->engine->peers().size() << " links";
        for (const QString &name : change.onStage)
            EXPECT_EQ(byName(name).engine->videoEnabled(), !change.cameraOff.contains(name)) << name.toStdString();
        QStringList sending = change.onStage;
        for (const QString &name : change.cameraOff)
            sending.removeAll(name);
        const auto stuck = everyoneSees(sending);
        ASSERT_FALSE(stuck) << *stuck;
        EXPECT_FALSE(lines.contains(QStringLiteral("pipeline error")) || lines.contains(QStringLiteral("preview error")))
            << lines.lines().join('\n').toStdString();
        ++survived;
    }
    EXPECT_EQ(survived, int(std::size(changes)));
    EXPECT_GT(resizer.steps(), 20);
    for (const Member *member : members())
        for (const webrtc::TrackPtr &camera : member->engine->localStream()->videoTracks())
            EXPECT_EQ(camera->failure().toStdString(), "") << member->name().toStdString();
}

// alice's camera pipeline fails after some hundreds of pictures, as a device that drops out does:
// the failure is logged with the element and its message, the capture starts again, and bob and
// carol see her pictures arrive again, with the links untouched.
TEST_F(GroupCallChanges, AFailingCameraStartsAgainAndReachesTheOthersAgain)
{
    startCall(QStringLiteral("identity error-after=240"));
    if (IsSkipped())
        return;
    DebugLogCapture lines;
    runTask(bob->engine->accept(true));
    runTask(carol->engine->accept(true));
    ASSERT_TRUE(waitUntil([&] { return settled() && bob->onStage() && carol->onStage(); }, 60000));
    const auto before = everyoneSees({"alice", "bob", "carol"});
    ASSERT_FALSE(before) << *before;
    const auto aliceAtBob = bob->engine->peers().value("alice"), aliceAtCarol = carol->engine->peers().value("alice");
    ASSERT_TRUE(waitUntil([&] { return lines.contains(QStringLiteral("it starts again")); }, 60000));
    EXPECT_TRUE(lines.contains(QStringLiteral("Camera pipeline error in /GstPipeline:"))) << lines.lines().join('\n').toStdString();
    const auto after = everyoneSees({"alice"});
    EXPECT_FALSE(after) << *after;
    const webrtc::TrackPtr camera = alice->engine->localStream()->videoTracks().value(0);
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->failure().toStdString(), "");
    EXPECT_EQ(bob->engine->peers().value("alice"), aliceAtBob);
    EXPECT_EQ(carol->engine->peers().value("alice"), aliceAtCarol);
    // The others' cameras never failed.
    EXPECT_EQ(lines.count(QStringLiteral("Camera pipeline error")), lines.count(QStringLiteral("it starts again")))
        << lines.lines().join('\n').toStdString();
}

}  // namespace
