// The media views both conversations share: the inline players, kept while their message is listed
// and released after, under each conversation's policy.

#include "screens/conversation/media_view_state.h"

#include "services/media/media_cache_service.h"
#include "support/fake_media.h"
#include "support/fake_screen_host.h"
#include "support/socket_service_harness.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quelto::test {
namespace {

// One conversation kind: its video policy and how its page keys the players.
struct MediaKind {
    // Goes to SCOPED_TRACE in the loops below, so a failed check tells which kind it ran for.
    const char *name;
    InlineVideoPolicy policy;
    QString keyPrefix;
    // When true, a video message with an empty id gets a null player from inlineVideo; when false
    // it still gets one.
    bool videosNeedId;
};

// The list is a function-local static, so the policies are built on the first call and not during
// static initialisation. The same list is returned by reference each time, which lets the tests
// loop over it without copying.
const QList<MediaKind> &kinds()
{
    static const QList<MediaKind> all = {
        {"private", InlineVideoPolicy::privateChat(), QStringLiteral("private_video_"), false},
        {"group", InlineVideoPolicy::groupChat(), QStringLiteral("group_video_"), true},
    };
    return all;
}

// A controller over a list of messages the test changes, with fake players counted.
class MediaViews {
public:
    // The lambdas capture `this` and read the members when they are called, not now. That is why a
    // test can change `messages` or `disposed` afterwards and the controller sees the new value at
    // its next call. It also means an object of this class must stay where it was built.
    explicit MediaViews(const MediaKind &kind)
        : controller(host,
                     MediaViewPolicy{.videoKeyPrefix = kind.keyPrefix,
                                     .video = kind.policy,
                                     .pictureView = MediaViewPolicy::PictureView::page,
                                     .picturePageName = QStringLiteral("picture"),
                                     .videoPageName = QStringLiteral("video"),
                                     .videosNeedId = kind.videosNeedId,
                                     .messageId = [](const QVariantMap &m) { return m.value("id").toString(); },
                                     .isPicture = [](const QVariantMap &m) { return m.value("messageType") == "image"; },
                                     .videoTitle = [](const QVariantMap &m) { return m.value("fileName").toString(); },
                                     .videoSizeLabel = {}},
                     InlineVideoState::Services{.cache = [this]() -> MediaCacheService & { return cache; },
                                                .folders = [this]() -> KnownFolders & { return *harness.knownFolders; },
                                                .clock = harness.clock,
                                                .players =
                                                    [this] {
                                                        auto player = std::make_unique<FakeVideoPlayer>();
                                                        // The fake reports its end through this counter,
                                                        // because the test no longer owns the player by
                                                        // then.
                                                        player->destroyed = &destroyed;
                                                        // The raw pointer is noted before ownership passes
                                                        // to the caller. It dangles once that owner drops
                                                        // the player, so read an entry only while its player
                                                        // lives and use `destroyed` after that.
                                                        players.append(player.get());
                                                        return player;
                                                    }},
                     MediaViewHooks{.messages = [this]() -> const QList<QVariantMap> & { return messages; },
                                    .isShown = [] { return true; },
                                    .isDisposed = [this] { return disposed; },
                                    .saveAttachment = [](const QVariantMap &) {},
                                    .notify = [](MediaNotice, const QString &) {},
                                    .pictureCached = [](const QString &, const QVariantMap &) {}})
    {
    }

    // Writes a file into the harness's folder and returns its path. `out` closes as the function
    // returns, so the bytes are on disk before the caller uses the path. The check is an EXPECT
    // because an ASSERT cannot stand in a function that returns a value.
    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = QDir(harness.folder.path()).filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    }

    SocketServiceHarness harness;
    MediaCacheService cache{*harness.mediaTransfer, *harness.knownFolders, harness.clock};
    FakeScreenHost host;
    QList<QVariantMap> messages;
    bool disposed = false;
    QList<FakeVideoPlayer *> players;
    int destroyed = 0;
    // Declared last on purpose: it is built after everything its lambdas reach, and destroyed
    // first, while the counter that dying players write to still exists.
    MediaViewController controller;
};

// The id and the type are inserted last, so they replace any such entries in `fields`.
QVariantMap video(const QString &id, QVariantMap fields)
{
    fields.insert("id", id);
    fields.insert("messageType", "video");
    return fields;
}

TEST(MediaViewController, EachKindPlaysTheFirstUsableSourceOfAListedVideo)
{
    const QString embedded = QString::fromLatin1(QByteArray("embedded video").toBase64());
    for (const MediaKind &kind : kinds()) {
        SCOPED_TRACE(kind.name);
        MediaViews views(kind);
        const QString local = views.file("local.mp4", "local video");
        // Holds both sources, so the checks below show that the local file wins over the embedded
        // data.
        const QVariantMap fromFile = video("v1", {{"localMediaPath", local}, {"mediaData", embedded}, {"fileName", "a.mp4"}});
        // Has no local path, so its bytes must be written to a temporary file first. The capitals
        // in the name test that the copy's extension is put in lower case.
        const QVariantMap copied = video("v2", {{"mediaData", embedded}, {"fileName", "Clip.WEBM"}});
        const QVariantMap nothing = video("v3", {{"fileName", "x.mp4"}});
        views.messages = {fromFile, copied, nothing};

        InlineVideoState *first = views.controller.inlineVideo(fromFile);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(views.controller.inlineVideo(fromFile), first) << "one per message";
        // Until the next turn: the group shows it loading at once, the private chat its tile.
        EXPECT_EQ(first->loading(), kind.policy.singleAttempt);
        InlineVideoState *second = views.controller.inlineVideo(copied);
        InlineVideoState *failing = views.controller.inlineVideo(nothing);
        // Attached before the wait below lets the event loop run, so a resize signalled when the
        // video fails is counted.
        QSignalSpy relaid(failing, &InlineVideoState::resized);
        ASSERT_TRUE(waitUntil([&] { return first->isPrepared() && second->isPrepared() && failing->error(); }));

        // Three videos but two players: the one without a source fails before a player is made for
        // it.
        ASSERT_EQ(views.players.size(), 2);
        EXPECT_EQ(views.players.at(0)->opened.value(0).toLocalFile(), local);
        EXPECT_FALSE(first->tempFile()) << "a local file needs no copy";
        ASSERT_TRUE(second->tempFile());
        const QFileInfo copy(*second->tempFile());
        EXPECT_EQ(copy.absolutePath(), QFileInfo(views.harness.knownFolders->temporary()).absoluteFilePath());
        // The name can be worked out again here because the harness's clock moves only when a test
        // advances it.
        EXPECT_EQ(copy.fileName(), kind.policy.tempPrefix + QString::number(views.harness.clock.nowMicros()) + ".webm");
        EXPECT_EQ(views.players.at(1)->opened.value(0).toLocalFile(), copy.absoluteFilePath());
        EXPECT_EQ(failing->error().value_or(QString()), "Видео недоступно");
        EXPECT_EQ(relaid.size(), kind.policy.relayoutOnFailure ? 1 : 0);

        // A failed video is tried again on a tap only where the kind retries.
        QSignalSpy retried(failing, &InlineVideoState::changed);
        (void)failing->prepare();
        // Nothing runs the event loop between the call and this count, so a retry goes from start
        // to failure within prepare() and signals twice on the way. A single-attempt kind signals
        // nothing and keeps its earlier error.
        EXPECT_EQ(retried.size(), kind.policy.singleAttempt ? 0 : 2);
        EXPECT_FALSE(failing->loading());
        EXPECT_EQ(failing->error().value_or(QString()), "Видео недоступно");

        // The group keys players by id and gives an id-less message none.
        EXPECT_EQ(views.controller.inlineVideo(video("", {{"mediaData", embedded}})) == nullptr, kind.videosNeedId);
    }
}

TEST(MediaViewController, APlayerAndItsCopyGoWithTheirMessageOrTheClosedConversation)
{
    const QString embedded = QString::fromLatin1(QByteArray("embedded video").toBase64());
    for (const MediaKind &kind : kinds()) {
        SCOPED_TRACE(kind.name);
        MediaViews views(kind);
        const QVariantMap kept = video("v1", {{"mediaData", embedded}, {"fileName", "a.mov"}});
        const QVariantMap removed = video("v2", {{"mediaData", embedded}, {"fileName", "b.mov"}});
        views.messages = {kept, removed};
        InlineVideoState *staying = views.controller.inlineVideo(kept);
        // The first copy must have its name before the clock moves. Both names share a prefix and
        // the .mov ending, so only the time tells them apart.
        ASSERT_TRUE(waitUntil([&] { return staying->isPrepared(); }));
        views.harness.clock.advanceMillis(1);  // each copy its own name
        InlineVideoState *going = views.controller.inlineVideo(removed);
        ASSERT_TRUE(waitUntil([&] { return going->isPrepared(); }));
        // Both paths are copied out now, because the states that hold them may be gone after the
        // pruning and the release below.
        const QString goneCopy = *going->tempFile();
        const QString keptCopy = *staying->tempFile();

        views.messages.removeLast();
        // Dropping the message from the list is not enough: the controller compares its players
        // with the list when this is called. `going` must not be used from here on.
        views.controller.pruneInlineVideos();
        ASSERT_TRUE(waitUntil([&] { return views.destroyed == 1 && !QFileInfo::exists(goneCopy); }));
        EXPECT_EQ(views.controller.inlineVideo(kept), staying) << "a listed message keeps its player";
        EXPECT_TRUE(QFileInfo::exists(keptCopy));

        // Closing: every player goes, and no new one is made.
        views.controller.releaseInlineVideos();
        // The message is still listed, so the null player expected below comes from this flag and
        // not from pruning.
        views.disposed = true;
        // The count runs on from the pruning: one player then, one more now.
        ASSERT_TRUE(waitUntil([&] { return views.destroyed == 2 && !QFileInfo::exists(keptCopy); }));
        EXPECT_EQ(views.controller.inlineVideo(kept), nullptr);
    }
}

TEST(MediaViewController, ATemporaryCopyTakesItsExtensionByTheKindsRule)
{
    using Rule = InlineVideoPolicy::Extension;
    struct Case {
        QString name;
        QString strict;   // the private chat's
        QString lenient;  // the group's
    };
    // Traced for the last name: the text from its last dot is "./x", and the lenient rule turns
    // the slash into an underscore, giving "._x", which cannot lead into another folder. The
    // strict rule falls back to ".mp4" there. It does so as well for the name with spaces around
    // it, which the lenient rule trims.
    const QList<Case> cases = {
        {"Clip.WEBM", ".webm", ".webm"},
        {" Clip.WEBM ", ".mp4", ".webm"},
        {"clip", ".mp4", ".mp4"},
        {"a.mpeg4video", ".mp4", ".mpeg4video"},
        {"a.b/../../x", ".mp4", "._x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(InlineVideoState::temporaryExtension(c.name, Rule::strict), c.strict);
        EXPECT_EQ(InlineVideoState::temporaryExtension(c.name, Rule::lenient), c.lenient);
    }
    // Ties each rule to its kind; the table alone would still pass if the two policies had their
    // rules swapped.
    EXPECT_EQ(InlineVideoPolicy::privateChat().extension, Rule::strict);
    EXPECT_EQ(InlineVideoPolicy::groupChat().extension, Rule::lenient);
}

}  // namespace
}  // namespace quelto::test
