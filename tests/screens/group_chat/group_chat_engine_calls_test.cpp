// The group page's view of the real engine on fakes: reported calls with their roles, the phase,
// the own group, and the engine's renderers with each member's stored avatar.
#include "screens/group_chat/group_chat_engine_calls.h"

#include "support/group_call_fixture.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

using namespace quelto;
using namespace quelto::test;

TEST(EngineGroupChatCalls, ShowsTheEnginesCallsPhaseAndVideos)
{
    using F = GroupCallFixture;
    F f;
    QImage red(4, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    // The lookup gives bob a base64 PNG and everyone else nothing, so bob's renderer must have an
    // avatar and the local one must not.
    EngineGroupChatCalls calls(*f.engine, [&](const QString &user) -> std::optional<QString> {
        return user == "bob" ? std::optional<QString>(QString::fromLatin1(png.toBase64())) : std::nullopt;
    });
    int changes = 0;
    QObject::connect(&calls, &GroupChatCalls::changed, [&] { ++changes; });
    EXPECT_TRUE(calls.available());
    f.sync({F::call({F::member("bob", "s-b", "host"), F::member("carol", "s-c", "viewer")}, "c1", {{"startedBy", "bob"}})});
    EXPECT_GT(changes, 0);
    const auto info = calls.call("g1");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->id, "c1");
    EXPECT_EQ(info->participantRoles.value("carol"), "viewer");
    // Two members are in the call, but carol is a viewer and does not count as on stage.
    EXPECT_EQ(info->stageCount(), 1);
    EXPECT_FALSE(calls.call("g2"));
    EXPECT_EQ(calls.phase(), GroupChatCallPhase::idle);
    EXPECT_FALSE(calls.localRenderer());

    runTask(calls.begin("g1", "Team", true));
    // The start has been sent and not yet answered, so the phase stays at joining, although the
    // local renderer is already there.
    EXPECT_EQ(calls.phase(), GroupChatCallPhase::joining);
    EXPECT_TRUE(calls.isInCallOf("g1"));
    EXPECT_EQ(f.sentCount("group_call_start"), 1);
    const auto local = calls.localRenderer();
    ASSERT_TRUE(local);
    EXPECT_TRUE(local->hasSourceStream);
    EXPECT_EQ(local->renderer, f.engine->localRenderer());
    EXPECT_EQ(local->user, "alice");
    EXPECT_FALSE(local->avatar);

    // The answer repeats the engine's own requestId, which ties it to the start sent above.
    f.frame("group_call_joined", {{"call", F::call({F::member("alice", "s-a", "host"), F::member("bob", "s-b")})},
                                  {"sessionId", "s-a"},
                                  {"requestId", f.engine->requestId().value_or("")}});
    // Joining alone gives no remote picture here; bob's renderer is awaited after a video track
    // arrives on the connection to him.
    f.connectionTo("bob")->fireTrack(TrackEvent{std::make_shared<FakeTrack>("bob-cam", "video"), {}});
    ASSERT_TRUE(waitUntil([&] { return calls.remoteRenderers().size() == 1; }));
    EXPECT_EQ(calls.remoteRenderers().value(0).user, "bob");
    EXPECT_TRUE(calls.remoteRenderers().value(0).hasSourceStream);
    EXPECT_EQ(calls.remoteRenderers().value(0).renderer, f.engine->remoteRenderers().value("bob").get());
    ASSERT_TRUE(calls.remoteRenderers().value(0).avatar);
    // A red pixel proves that the stored text was really decoded into the picture.
    EXPECT_EQ(calls.remoteRenderers().value(0).avatar->pixelColor(1, 1), QColor(Qt::red));
    // The same stored picture is decoded once, however often the page asks.
    const qint64 key = calls.remoteRenderers().value(0).avatar->cacheKey();
    // QImage gives a newly decoded image a new cache key, so equal keys on two calls mean the same
    // decoded picture was handed out.
    EXPECT_EQ(calls.remoteRenderers().value(0).avatar->cacheKey(), key);

    runTask(f.engine->leave(false));
    // Leaving drops the remote and local renderers, so the page keeps no picture of a finished
    // call.
    EXPECT_TRUE(calls.remoteRenderers().isEmpty());
    EXPECT_FALSE(calls.localRenderer());
    EXPECT_EQ(calls.phase(), GroupChatCallPhase::idle);
}
