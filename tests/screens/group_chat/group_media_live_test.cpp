// Group media between live clients on the stand-in server over 127.0.0.1: a photo, a file and a
// voice message recorded from GStreamer's test source go through, play and save into each
// client's own folders; a group picture forwarded to a peer with encryption arrives encrypted.
#include "group_chat_fixture.h"

#include "features/accounts.h"
#include "features/media_store.h"
#include "features/messages.h"
#include "platform/box/box_store.h"
#include "screens/group_chat/group_chat_media_rules.h"
#include "services/media/media_cache_service.h"
#include "services/media/velmora_download_service.h"
#include "services/saved/saved_messages_service.h"
#include "support/devserver_fixture.h"
#include "support/fake_media.h"
#include "support/live_client.h"
#include "support/sound_server.h"
#include "support/test_clips.h"
#include "screens/conversation/inline_video_row.h"
#include "screens/conversation/inline_video_state.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

using namespace quelto;
using namespace quelto::test;

namespace {

// A file that cannot be opened reads as empty bytes, so a missing download shows up as a failed
// comparison with the expected content and not as a crash.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One member's open group page over a live client, with the client's own media services.
struct GroupMember {
    // The initializers lean on the order in which the fields are declared: `saved` is given
    // `boxes` and `cache`, so both have to stand above it in the struct.
    explicit GroupMember(LiveClient &client)
        : live(client),
          language(client.preferences, TextTable::fromFile(TextTable::kResourcePath), [] { return QStringLiteral("ru"); }),
          boxes(client.folder.filePath("boxes")),
          saved(boxes, cache, client.folders, SystemClock::instance())
    {
    }

    // Called once the group exists on the server, with the record the server sent. The environment
    // is filled with pointers to this struct's own fields and to those of `live`, so the struct
    // has to stay where it is for as long as the page state lives.
    void open(const QVariantMap &group)
    {
        GroupChatEnvironment env{*live.service, live.preferences, language, SystemClock::instance(), calls};
        env.mediaTransfer = &live.media;
        env.mediaCache = &cache;
        env.downloads = &downloads;
        env.saved = &saved;
        env.folders = &live.folders;
        env.chatUsers = [](const QString &) { return QStringList(); };
        // Recording goes through the standard recorder, while playback below is a fake that just
        // notes which files it was told to play.
        env.voiceRecorders = standardVoiceRecorderFactory();
        // The page owns the player it is handed; `player` is a plain pointer to the latest one
        // made. It is null until the page first asks for a player, and it must not be used after
        // the page has let that player go.
        env.audioPlayers = [this] {
            auto made = std::make_unique<FakeAudioPlayer>();
            player = made.get();
            return made;
        };
        state = std::make_unique<GroupChatScreenState>(group, env, host);
        state->open();
    }
    // Finds the first message of the type in the page's list. The empty map for "none" is what the
    // tests wait on. The result is a copy, so a change such as a picture's local path appearing
    // later is seen only by calling this again.
    QVariantMap shown(const QString &type) const
    {
        for (const QVariantMap &m : state->messages())
            if (group::groupMessageType(m) == type)
                return m;
        return {};
    }

    // A reference: the client has to outlive the member, which is why the fixture declares the
    // clients first.
    LiveClient &live;
    AppLanguageService language;
    MediaCacheService cache{live.media, live.folders, SystemClock::instance()};
    VelmoraDownloadService downloads{live.folders, SystemClock::instance()};
    box::BoxStore boxes;
    SavedMessagesService saved;
    FakeScreenHost host;
    FakeGroupChatCalls calls;
    FakeAudioPlayer *player = nullptr;
    // Declared last and so destroyed first, while the services, the host and the fake calls it was
    // built with still exist.
    std::unique_ptr<GroupChatScreenState> state;
};

// Three signed-in clients share one group on an in-process server. Alice and bob have the group
// page open; carol is a member without a page, and what reaches her is read from her client's
// recorded frames.
class LiveGroupMedia : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to be set before a test starts recording. The variable belongs to the whole process,
        // so TearDown removes it again, which GoogleTest runs even when an assertion in SetUp has
        // failed.
        qputenv("QUELTO_MEDIA_SOURCE", "test");
        // Set ahead of the sign-ups, so that all three accounts are created with this count.
        dev.server().state<devserver::Accounts>().hashIterations = 1000;
        ASSERT_TRUE(aliceClient.signUpAndIn(dev.url(), "alice"));
        ASSERT_TRUE(bobClient.signUpAndIn(dev.url(), "bob"));
        ASSERT_TRUE(carolClient.signUpAndIn(dev.url(), "carol"));
        ASSERT_TRUE(aliceClient.service->createGroup("Team", {"bob", "carol"}));
        // A true result from createGroup is not yet a group: its record arrives later in the
        // `group_created` frame, and both pages are opened with that record.
        ASSERT_TRUE(waitUntil([&] { return aliceClient.recorder->count("group_created") == 1; }, 20000));
        const QVariantMap group = aliceClient.recorder->lastData("group_created").value("group").toMap();
        alice.open(group);
        bob.open(group);
        // Both pages must have finished loading before a test sends anything, so that a new
        // message does not arrive in the middle of the first page of history.
        ASSERT_TRUE(waitUntil([&] { return !alice.state->loading() && !bob.state->loading(); }, 20000));
    }
    void TearDown() override { qunsetenv("QUELTO_MEDIA_SOURCE"); }

    // Writes into alice's own folder and returns the path for a scripted file dialog. The file is
    // closed on return, so the bytes are on disk before the page reads them; a second call with
    // the same name replaces the content.
    QString pickedFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = QDir(aliceClient.folder.path()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // The path the last "Сохранено в Quelto: " notice named.
    static QString savedPath(const FakeScreenHost &host)
    {
        // The text must match the page's notice exactly, the trailing space included. With another
        // notice, such as an error, the result is empty, and the tests take that as "not saved".
        const QString prefix = QStringLiteral("Сохранено в Quelto: ");
        return host.lastSnackBarText().startsWith(prefix) ? host.lastSnackBarText().mid(prefix.size()) : QString();
    }

    // The order matters at the end of a test: fields are destroyed from the bottom up, so the
    // pages go before their clients, and the clients before the server they talk to.
    InProcessDevServer dev;
    LiveClient aliceClient;
    LiveClient bobClient;
    LiveClient carolClient;
    GroupMember alice{aliceClient};
    GroupMember bob{bobClient};
};

// A small one-colour picture encoded in memory. The tests keep the returned bytes and compare them
// with what arrives or is stored, so the comparison is of the encoded file, not of pixels.
QByteArray png()
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(200, 80, 20));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace

TEST_F(LiveGroupMedia, APhotoAFileAndARecordedVoiceGoThroughPlayAndSave)
{
    const QByteArray photo = png();
    // The dialog's answer is queued before pickImage asks for it. The end of that task says
    // nothing about bob, whose copy comes through the server, hence the separate wait on his page.
    alice.host.fileAnswers.script(PickedFile{pickedFile("sea.png", photo), "sea.png"});
    runTask(alice.state->attachments().pickImage(), 20000);
    ASSERT_TRUE(waitUntil([&] { return !bob.shown("image").isEmpty(); }, 20000));
    // Bob's page fetches the picture into his cache and shows it from there.
    ASSERT_TRUE(waitUntil([&] { return MediaCacheService::existingLocalPath(bob.shown("image")).has_value(); }, 20000));
    EXPECT_EQ(readAll(*MediaCacheService::existingLocalPath(bob.shown("image"))), photo);
    // Saving reports its target only through the notice, so the path is taken from there and then
    // checked to lie in bob's download folder and to hold the same bytes.
    runTask(bob.state->attachments().saveAttachment(bob.shown("image")), 20000);
    const QString savedPhoto = savedPath(bob.host);
    ASSERT_FALSE(savedPhoto.isEmpty()) << bob.host.lastSnackBarText().toStdString();
    EXPECT_TRUE(savedPhoto.startsWith(bobClient.folders.downloads()));
    EXPECT_EQ(readAll(savedPhoto), photo);
    // Queued before the viewer opens: an invalid QVariant, as from a dialog closed without a
    // choice.
    bob.host.dialogAnswers.script(QVariant());
    runTask(bob.state->media().openPicture(bob.shown("image")));
    ASSERT_EQ(bob.host.dialogs.size(), 1);
    EXPECT_EQ(bob.host.dialogs.at(0).name, "imageViewer");

    // Bob can have the picture before alice's page has finished its send, so the next pick waits
    // until her page is idle. The same wait stands before the recording.
    ASSERT_TRUE(waitUntil([&] { return !alice.state->sending(); }, 20000));
    alice.host.fileAnswers.script(PickedFile{pickedFile("plan.pdf", "%PDF plan"), "plan.pdf"});
    runTask(alice.state->attachments().pickFile(), 20000);
    ASSERT_TRUE(waitUntil([&] { return !bob.shown("file").isEmpty(); }, 20000));
    EXPECT_EQ(asText(bob.shown("file").value("mimeType")), "application/pdf");
    runTask(bob.state->attachments().saveAttachment(bob.shown("file")), 20000);
    EXPECT_EQ(readAll(savedPath(bob.host)), "%PDF plan");

    ASSERT_TRUE(waitUntil([&] { return !alice.state->sending(); }, 20000));
    // One call does both jobs: this one starts the recording, and the second, below, stops it and
    // sends the message.
    runTask(alice.state->voice().toggleRecording(), 20000);
    ASSERT_TRUE(alice.state->voice().isRecording()) << alice.host.lastSnackBarText().toStdString();
    // The recording's length is what goes out, so a second of samples is let in.
    ASSERT_NE(alice.state->voice().recorder(), nullptr);
    // The wait is on the recorder's own count and not on the clock, because the check on bob's
    // side wants a `voiceDurationMs` of at least 1000.
    ASSERT_TRUE(waitUntil([&] { return alice.state->voice().recorder()->recordedDurationMs() >= 1000; }, kLiveWaitMs));
    runTask(alice.state->voice().toggleRecording(), 30000);
    ASSERT_TRUE(waitUntil([&] { return !bob.shown("voice").isEmpty(); }, 20000)) << alice.host.lastSnackBarText().toStdString();
    // One snapshot serves the playback and the last check, so the id reported as playing is
    // compared with the very message that was pressed.
    const QVariantMap voice = bob.shown("voice");
    EXPECT_GE(group::integerOf(voice.value("voiceDurationMs")), 1000);
    EXPECT_EQ(asText(voice.value("mimeType")), "audio/mp4");
    EXPECT_TRUE(QDir(QDir(aliceClient.folders.cache()).filePath("voice")).entryList(QDir::Files).isEmpty())
        << "the sent recording is deleted";
    EXPECT_TRUE(QDir(aliceClient.folders.temporary()).entryList(QDir::Files).isEmpty()) << "nothing goes to the shared folder";
    // Bob's player is made by the factory in `open` when playback needs it, so it is checked for
    // null before the list of played files is read.
    runTask(bob.state->voice().togglePlayback(voice), 20000);
    ASSERT_NE(bob.player, nullptr);
    ASSERT_EQ(bob.player->played.size(), 1);
    const QByteArray played = readAll(bob.player->played.at(0));
    EXPECT_GT(played.size(), 1000);
    // An MP4 file starts with a box: four bytes of length, then the four-letter type, so `ftyp`
    // stands at offset 4.
    EXPECT_EQ(played.mid(4, 4), "ftyp") << "an MP4 file";
    EXPECT_EQ(bob.state->voice().playingId(), group::messageIdOf(voice));
}

// A video alice sends reaches bob's page through the server; its bubble prepares it and sits
// there for half a minute, as a chat left open does, then bob presses it: the picture he sees
// moves and, where there is a sound server, its sink plays the video's sound. The wait is a
// generous time-out, no bound on how fast.
TEST_F(LiveGroupMedia, AVideoPressedLongAfterItArrivedPlaysItsPictureAndSound)
{
    QTemporaryDir dir;
    const Clip clip{"WebmVp8Opus", "webm", 320, 180, "vp8enc", "opusenc", "webmmux"};
    QString skip, error;
    // An empty path has two meanings: with a skip reason the test is skipped, without one the clip
    // failed to build and the test fails with the error text.
    const QString made = makeTestClip(dir.path(), clip, 4, &skip, &error);
    if (made.isEmpty() && !skip.isEmpty())
        GTEST_SKIP() << skip.toStdString();
    ASSERT_FALSE(made.isEmpty()) << error.toStdString();
    // Stays null on a machine without a sound server; the picture is still checked there and the
    // sound checks are passed over.
    std::unique_ptr<SinkMonitor> monitor;
    if (haveSoundServer()) {
        monitor = std::make_unique<SinkMonitor>();
        ASSERT_TRUE(monitor->started()) << "parec does not record the null sink's monitor";
    }

    alice.host.fileAnswers.script(PickedFile{pickedFile("clip.webm", readAll(made)), "clip.webm"});
    runTask(alice.state->attachments().pickVideo(), 30000);
    ASSERT_TRUE(waitUntil([&] { return !bob.shown("video").isEmpty(); }, 30000)) << alice.host.lastSnackBarText().toStdString();
    // The pointer is kept through the long wait below, so the page has to keep this same video
    // state alive and not replace it while the bubble sits idle.
    InlineVideoState *video = bob.state->media().inlineVideo(bob.shown("video"));
    ASSERT_NE(video, nullptr);
    // An error ends the wait as well, so a failed preparation is reported at once with its reason
    // and not as a time-out.
    ASSERT_TRUE(waitUntil([&] { return video->isPrepared() || video->error(); }, 30000));
    ASSERT_TRUE(video->isPrepared()) << video->error().value_or(QString()).toStdString();
    // qWait keeps the event loop running, so the page and the prepared player go on working
    // through the half minute; a plain sleep would freeze them.
    QTest::qWait(30000);

    // The card as bob's bubble paints it (without the play mark, which the press fades out).
    const auto card = [&] {
        QImage canvas(QSize(320, 180 + InlineVideoLook{}.bar), QImage::Format_RGB32);
        // A new QImage holds arbitrary memory. Without the fill, spots that paint leaves alone
        // could differ between two cards and count as movement.
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        InlineVideoShown shown;
        shown.phase = InlineVideoShown::Phase::ready;
        shown.player = video->player();
        shown.aspectRatio = video->player()->aspectRatio();
        shown.title = QStringLiteral("clip.webm");
        shown.playMarkOpacity = 0.0;
        inline_video::paint(painter, canvas.rect(), InlineVideoLook{}, shown);
        return canvas;
    };
    // The reference picture, taken before the press; each later card is compared with it.
    const QImage before = card();
    // Looks at every second pixel in both directions. The 320 by 180 picture alone gives 160 * 90
    // = 14400 samples, so the limit of 100 used below is under one percent of them.
    const auto changedPixels = [&] {
        const QImage now = card();
        int changed = 0;
        for (int y = 0; y < now.height(); y += 2)
            for (int x = 0; x < now.width(); x += 2)
                changed += now.pixel(x, y) != before.pixel(x, y) ? 1 : 0;
        return changed;
    };
    // Set right before the press, so that only sound from here on counts towards the loudest
    // sample.
    if (monitor)
        monitor->mark();
    video->toggle();
    ASSERT_TRUE(video->player()->isPlaying());
    EXPECT_TRUE(waitUntil([&] { return changedPixels() > 100; }, 10000)) << "the picture does not move: " << changedPixels();
    if (monitor) {
        // Two separate questions: whether the video opened a sound stream at all, and whether
        // anything audible came out of it. A stream that plays silence passes the first and fails
        // the second.
        EXPECT_TRUE(waitUntil([] { return videoSoundStreamCount() >= 1; }, 10000)) << "the video plays no sound stream of its own";
        EXPECT_TRUE(waitUntil([&] { return monitor->loudestSinceMark() > 500; }, 10000))
            << "no sound on the sink: loudest " << monitor->loudestSinceMark();
    }
}

// Bob is the link between the two chats: he gets the picture in the group and forwards it to
// carol, with whom he has set up encryption.
TEST_F(LiveGroupMedia, AGroupPictureForwardedToAnEncryptedPeerArrivesEncrypted)
{
    EXPECT_TRUE(runTask(bobClient.service->inviteE2ee("carol"), 30000));
    // Carol can accept only an invitation that has reached her. Afterwards it is bob's side that
    // has to be active, because he is the one who sends.
    ASSERT_TRUE(waitUntil([&] { return carolClient.recorder->count("e2ee_invite") == 1; }, 30000));
    EXPECT_TRUE(runTask(carolClient.service->respondToE2eeInvite("bob", true), 30000));
    ASSERT_TRUE(waitUntil([&] { return bobClient.service->isE2eeActiveWith("carol"); }, 30000));

    const QByteArray photo = png();
    alice.host.fileAnswers.script(PickedFile{pickedFile("sea.png", photo), "sea.png"});
    runTask(alice.state->attachments().pickImage(), 20000);
    ASSERT_TRUE(waitUntil([&] { return !bob.shown("image").isEmpty(); }, 20000));

    // Alice's upload is already in the count, so it is read before forwarding. Exactly one more
    // means bob uploaded a new copy for carol and did not pass on the group's media id.
    const int uploads = dev.server().state<devserver::MediaStore>().uploadsReceived;
    runTask(bob.state->forwarding().sendForwardedMessage(QString(), "Team • alice", bob.shown("image"), {"carol"}), 30000);
    EXPECT_EQ(bob.host.lastSnackBarText(), "Сообщение переслано");
    EXPECT_EQ(dev.server().state<devserver::MediaStore>().uploadsReceived, uploads + 1);

    QVariantMap received;
    // Carol is in the group too, so the frame type `message` is needed to pick out the forwarded
    // picture from the group's own traffic. If several frames match, the last one is kept.
    ASSERT_TRUE(waitUntil([&] {
        for (const QVariantMap &frame : carolClient.recorder->frames)
            if (frame.value("type").toString() == "message"
                && frame.value("data").toMap().value("messageType").toString() == "image")
                received = frame.value("data").toMap();
        return !received.isEmpty();
    }, 30000));
    EXPECT_TRUE(received.value("e2ee").toBool());
    EXPECT_EQ(received.value("forwardedFrom").toString(), "Team • alice");
    EXPECT_TRUE(MediaCacheService::e2eeMediaMetadata(received).has_value());
    // What the server holds is not the picture.
    const auto stored = dev.server().state<devserver::MediaStore>().byId.value(received.value("mediaId").toString());
    // Checked first, because an unknown media id yields a default entry, whose empty bytes would
    // also differ from the photo and let the next check pass for nothing.
    EXPECT_FALSE(stored.bytes.isEmpty());
    EXPECT_NE(stored.bytes, photo);
    // The name is hidden as well as the content: the server does not learn `sea.png`.
    EXPECT_EQ(stored.fileName, "protected.bin");
}
