// What a start loads. The services of the standard start-up and the signed-in conversation list
// come up without GStreamer, Qt Multimedia or the media module that holds them in the process;
// the first video, voice note, sound or call loads the module from beside the application's
// library, and then it works. Where the module is missing, each feature fails with the reason
// when it is used and nothing else breaks. This program links nothing of the media itself, so
// that whatever of it is mapped was loaded by the application.
#include "app_entry.h"
#include "platform/known_folders.h"
#include "platform/media/media_module.h"
#include "platform/preferences_store.h"
#include "platform/sound/sound_player.h"
#include "screens/auth/sign_in_environment.h"
#include "screens/chat_list/chat_list_screen.h"
#include "services/connection/socket_service.h"
#include "services/storage/storage_service.h"
#include "support/await_task.h"
#include "support/wait_until.h"
#include "ui/qt_sound_player.h"
#include "ui/startup_sequence.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace quelto;

namespace {

// The libraries of the process, by file path, from its mappings.
QStringList mappedLibraries()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList paths;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash < 0)
            continue;
        const QString path = QString::fromLocal8Bit(line.mid(slash));
        if (path.contains(QLatin1String(".so")) && !paths.contains(path))
            paths.append(path);
    }
    return paths;
}

QStringList mappedMatching(const QString &part)
{
    QStringList found;
    for (const QString &path : mappedLibraries())
        if (QFileInfo(path).fileName().startsWith(part))
            found.append(path);
    return found;
}

// The media libraries, by the start of their file names.
const QStringList kMediaLibraries{QStringLiteral("libquelto-media"), QStringLiteral("libgstreamer-1.0"),
                                  QStringLiteral("libgstwebrtc-1.0"), QStringLiteral("libQt6Multimedia")};

void expectNoMediaLibrary(const char *when)
{
    for (const QString &library : kMediaLibraries)
        EXPECT_EQ(mappedMatching(library), QStringList()) << library.toStdString() << " is loaded " << when;
    EXPECT_EQ(loadedMediaModule(), nullptr) << when;
}

// The folder the application's library was loaded from.
QString applicationLibraryFolder()
{
    const QStringList app = mappedMatching(QStringLiteral("libquelto-app"));
    return app.isEmpty() ? QString() : QFileInfo(app.first()).absolutePath();
}

}  // namespace

TEST(StartUpLibraries, TheStartLoadsNoMediaLibraryAndTheFirstUseLoadsTheModuleBesideTheApp)
{
    expectNoMediaLibrary("before the start");

    // The host's plug-in registration: it finds the module in place without loading it.
    EXPECT_TRUE(prepareWebRtcMedia());
    expectNoMediaLibrary("after the plug-in registration");

    // Every step of the standard start-up but the root screen (whose splash signs in over the
    // network), then the signed-in user's conversation list as the splash shows it.
    QTemporaryDir dir;
    FixedKnownFolders folders(dir.path());
    PreferencesStore preferences(QDir(dir.path()).filePath(QStringLiteral("preferences.json")));
    StorageService::Setup setup;
    setup.folders = &folders;
    setup.preferences = &preferences;
    setup.moveEmbeddedMedia = [](QVariantMap message) -> QCoro::Task<QVariantMap> { co_return message; };
    test::runTask(StorageService::init(std::move(setup)));
    QMainWindow window;
    for (const StartupStep &step : standardStartupSteps(window)) {
        if (step.name == QLatin1String("storage") || step.name == QLatin1String("root"))
            continue;
        test::runTask(step.run());
    }
    SocketService::instance().setCurrentUser(QStringLiteral("alice"));
    std::unique_ptr<QWidget> list(ChatListScreen::standard(SignInEnvironment::standard()));
    list->resize(900, 600);
    list->show();
    ASSERT_TRUE(test::waitUntil([&] { return list->isVisible(); }));
    // Painted once, as the first frame is.
    EXPECT_FALSE(list->grab().isNull());
    expectNoMediaLibrary("once the conversation list is painted");

    // The first use of any media feature loads the module, from beside the application's
    // library and nowhere else, and with it GStreamer and Qt Multimedia.
    std::unique_ptr<VideoPlayer> video = standardVideoPlayerFactory()();
    ASSERT_NE(video, nullptr);
    const MediaModule *module = loadedMediaModule();
    ASSERT_NE(module, nullptr) << "the first video player did not load the media module";
    EXPECT_EQ(mediaModule(), module) << "a second use loaded it again";
    const QString folder = applicationLibraryFolder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(mappedMatching(QStringLiteral("libquelto-media")),
              QStringList{QDir(folder).filePath(QStringLiteral("libquelto-media.so"))});
    EXPECT_EQ(mediaModulePath(), QDir(folder).filePath(QStringLiteral("libquelto-media.so")));
    for (const QString &library : kMediaLibraries)
        EXPECT_FALSE(mappedMatching(library).isEmpty()) << library.toStdString() << " is not loaded after the first use";

    // Through the module, each feature is the real one: the players open only what plays, the
    // call backend finds its elements, the counts of pipelines come from the module.
    QString error;
    EXPECT_TRUE(webrtc::gstElementsAvailable({QStringLiteral("webrtcbin"), QStringLiteral("playbin")}, &error))
        << error.toStdString();
    EXPECT_FALSE(webrtc::gstElementsAvailable({QStringLiteral("no-such-element")}, &error));
    EXPECT_TRUE(error.contains(QLatin1String("no-such-element"))) << error.toStdString();
    const QString missing = QDir(dir.path()).filePath(QStringLiteral("missing.mp4"));
    EXPECT_THROW(test::runTask(video->open(QUrl::fromLocalFile(missing))), std::exception);
    std::unique_ptr<AudioPlayer> audio = standardAudioPlayerFactory()();
    ASSERT_NE(audio, nullptr);
    EXPECT_THROW(test::runTask(audio->play(missing)), std::exception);
    EXPECT_EQ(audio->state(), AudioPlayer::State::Stopped);
    EXPECT_NE(standardVoiceRecorderFactory()({}), nullptr);
    EXPECT_EQ(videoPipelineCount(), module->videoPipelineCount());
    EXPECT_EQ(webrtc::gstLivePipelineCount(), module->livePipelineCount());

    list.reset();
    video.reset();
    audio.reset();
    StorageService::resetForTests();
}

namespace {

// Set in the copy of this program that runs with the application's library alone in a folder.
constexpr char kWithoutModule[] = "QUELTO_TEST_WITHOUT_MEDIA_MODULE";

QString thrownBy(const std::function<void()> &step)
{
    try {
        step();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

}  // namespace

// The application's library is started from a folder that holds it alone (as when the module was
// left out of an install): the program still starts, and every media feature says at its first
// use that the module did not load.
TEST(StartUpLibraries, WithoutTheModuleEachFeatureFailsWithTheReasonWhereItIsUsed)
{
    if (!qEnvironmentVariableIsSet(kWithoutModule)) {
        QTemporaryDir alone;
        const QString app = applicationLibraryFolder();
        ASSERT_FALSE(app.isEmpty());
        ASSERT_TRUE(QFile::link(QDir(app).filePath(QStringLiteral("libquelto-app.so")),
                                QDir(alone.path()).filePath(QStringLiteral("libquelto-app.so"))));
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Searched before the program's own run path.
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), alone.path());
        environment.insert(QString::fromLatin1(kWithoutModule), alone.path());
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=StartUpLibraries.WithoutTheModuleEachFeatureFailsWithTheReasonWhereItIsUsed")});
        ASSERT_TRUE(child.waitForFinished(300000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QLatin1String("[  PASSED  ] 1 test"))) << output.toStdString();
        return;
    }

    // The copy: its application library was loaded from the folder without the module.
    ASSERT_EQ(QFileInfo(mediaModulePath()).absolutePath(), qEnvironmentVariable(kWithoutModule));
    EXPECT_FALSE(QFileInfo::exists(mediaModulePath()));
    EXPECT_FALSE(prepareWebRtcMedia()) << "the registration did not see that the module is missing";

    QString reason;
    EXPECT_EQ(mediaModule(&reason), nullptr);
    EXPECT_TRUE(reason.startsWith(QStringLiteral("Медиамодуль не загрузился"))) << reason.toStdString();
    const QString file = QDir(qEnvironmentVariable(kWithoutModule)).filePath(QStringLiteral("clip.mp4"));
    const struct {
        const char *feature;
        std::function<void()> use;
    } uses[] = {
        {"video", [&] { test::runTask(standardVideoPlayerFactory()()->open(QUrl::fromLocalFile(file))); }},
        {"audio", [&] { test::runTask(standardAudioPlayerFactory()()->play(file)); }},
        {"voice note", [&] { test::runTask(standardVoiceRecorderFactory()({})->start(file)); }},
        {"sound", [] { test::runTask(qtSoundPlayerFactory()()->play(QStringLiteral("sounds/ring.wav"))); }},
        {"call", [] { test::runTask(webrtc::WebRtcBackend::standard().getUserMedia({{"audio", true}})); }},
        {"peer connection", [] { test::runTask(webrtc::WebRtcBackend::standard().createPeerConnection({})); }},
    };
    for (const auto &use : uses) {
        SCOPED_TRACE(use.feature);
        const QString thrown = thrownBy(use.use);
        EXPECT_EQ(thrown, reason);
    }
    QString error;
    EXPECT_FALSE(webrtc::gstElementsAvailable({QStringLiteral("webrtcbin")}, &error));
    EXPECT_EQ(error, reason);
    // What needs nothing of the module goes on: renderers for the call pages, the counts.
    EXPECT_NE(webrtc::WebRtcBackend::standard().createRenderer(), nullptr);
    EXPECT_EQ(videoPipelineCount(), 0);
    EXPECT_EQ(webrtc::gstLivePipelineCount(), 0);
    // A sound that is only stopped never needed the module.
    EXPECT_EQ(thrownBy([] { test::runTask(qtSoundPlayerFactory()()->stop()); }), QString());
    EXPECT_EQ(loadedMediaModule(), nullptr);
}
