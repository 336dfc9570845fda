/*
 * Finds the media library next to the running code, opens it once, and hands out its function
 * table, or substitute objects that report why there is none. mediaModule() is the way in: it runs
 * load() under a once flag, and load() goes from path to entry function to version check before it
 * publishes the table in the shared ModuleState. The factories at the end call mediaModule() when
 * an object is requested, not when the factory is fetched. loadedMediaModule() and
 * videoPipelineCount() just read the published pointer, and afterMediaModuleLoads() queues its
 * step while that pointer is null.
 */
#include "platform/media/media_module.h"

#include "base/debug_log.h"
#include "base/errors.h"
#include "platform/media/capture_sources.h"
#include "platform/media/gst/gst_voice_recorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#if defined(Q_OS_WIN)
#include <QLibrary>
#endif

#include <atomic>
#include <mutex>
#include <vector>

#if !defined(Q_OS_WIN)
#include <dlfcn.h>
#endif

namespace quelto {
namespace {

// The file name the build gives the module (with the platform's prefix and suffix).
constexpr char kModuleFile[] = QUELTO_MEDIA_MODULE_FILE;

// The mutex makes storing the table and emptying `waiting` one step as afterMediaModuleLoads()
// sees it. The table is atomic as well, because loadedMediaModule() reads it without the lock.
struct ModuleState {
    std::once_flag once;
    std::mutex mutex;  // guards `waiting`
    std::atomic<const MediaModule *> table{nullptr};
    QString error;  // written once, inside the once
    std::vector<std::function<void(const MediaModule &)>> waiting;
};

ModuleState &state()
{
    static ModuleState s;
    return s;
}

// The folder of the library this code is linked into.
QString ownFolder()
{
#if defined(Q_OS_WIN)
    // The libraries lie beside the program there.
    return QCoreApplication::applicationDirPath();
#else
    // dladdr maps the address of this very function to the file it was loaded from, so the answer
    // follows the library that holds this code and not the working directory. An empty result
    // travels through mediaModulePath() to load(), which reports it.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void *>(&ownFolder), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
#endif
}

using ModuleEntry = const MediaModule *(*)();

// Opens the module file itself, by its full name, and nothing else.
ModuleEntry openModule(const QString &path, QString *error)
{
#if defined(Q_OS_WIN)
    auto *library = new QLibrary(path);  // never unloaded: its objects live as long as the process
    library->setLoadHints(QLibrary::PreventUnloadHint);
    if (!library->load()) {
        *error = library->errorString();
        return nullptr;
    }
    auto entry = reinterpret_cast<ModuleEntry>(library->resolve(kMediaModuleEntry));
#else
    // Never closed: its objects live as long as the process.
    void *handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    // With RTLD_NOW a symbol that cannot be resolved fails here, where there is an error to
    // return, and not in the middle of a later call.
    if (!handle) {
        const char *reason = ::dlerror();
        *error = reason ? QString::fromLocal8Bit(reason) : path;
        return nullptr;
    }
    auto entry = reinterpret_cast<ModuleEntry>(::dlsym(handle, kMediaModuleEntry));
#endif
    if (!entry)
        *error = QStringLiteral("%1 has no entry %2").arg(path, QString::fromLatin1(kMediaModuleEntry));
    return entry;
}

void load(ModuleState &s)
{
    const QString path = mediaModulePath();
    const MediaModule *table = nullptr;
    QString reason;
    // A bare file name would send the system loader through its own search path, so anything but
    // an absolute path stops before openModule().
    if (path.isEmpty() || !QFileInfo(path).isAbsolute()) {
        s.error = QStringLiteral("Медиамодуль не найден: неизвестна папка приложения");
    } else if (auto entry = openModule(path, &reason); !entry) {
        s.error = QStringLiteral("Медиамодуль не загрузился: %1").arg(reason);
    } else if (table = entry(); !table || table->version != kMediaModuleVersion) {
        // The library opened, but its table may have another layout. With kMediaModuleVersion at
        // 2, a table saying 1 is dropped by setting the pointer back to null, which leads into the
        // failure branch below.
        s.error = QStringLiteral("Медиамодуль %1 от другой сборки").arg(path);
        table = nullptr;
    }
    // Returning normally counts as done for the once flag, so a failed load is not tried again:
    // later calls get the same error, and queued steps stay unrun.
    if (!table) {
        debugLog(QStringLiteral("🎬 %1").arg(s.error));
        qWarning("%s", qUtf8Printable(s.error));
        return;
    }
    std::vector<std::function<void(const MediaModule &)>> steps;
    {
        std::lock_guard lock(s.mutex);
        s.table.store(table);
        steps.swap(s.waiting);
    }
    // Run after the lock is dropped, since a step may call afterMediaModuleLoads(), which takes
    // the same mutex. A step must not call mediaModule(): the once is still in progress on this
    // thread. loadedMediaModule() already answers.
    for (const auto &step : steps)
        step(*table);
}

// What a feature gets in place of its object when the module cannot be loaded: every step that
// would use the module fails with the reason.
[[noreturn]] void failWithoutModule(const QString &error) { throw QueltoError(ErrorKind::state, error); }

class UnloadedVideoPlayer final : public VideoPlayer {
public:
    explicit UnloadedVideoPlayer(QString error) : m_error(std::move(error)) {}
    QCoro::Task<void> open(QUrl) override
    {
        failWithoutModule(m_error);
        // Never reached, but it makes this function a coroutine, so the exception is kept in the
        // task and surfaces where the caller awaits it.
        co_return;
    }
    bool isOpen() const override { return false; }
    // There is no task here to carry an exception, so the reason goes out as a signal.
    void play() override { Q_EMIT failed(m_error); }
    void pause() override {}
    void seek(qint64) override {}
    bool isPlaying() const override { return false; }
    qint64 position() const override { return 0; }
    qint64 duration() const override { return 0; }
    double aspectRatio() const override { return 0.0; }
    VideoFrame currentFrame() const override { return {}; }

private:
    QString m_error;
};

class UnloadedVoiceRecorder final : public VoiceRecorder {
public:
    explicit UnloadedVoiceRecorder(QString error) : m_error(std::move(error)) {}
    // Permission is not what is missing: the start says what is.
    QCoro::Task<bool> hasPermission() override { co_return true; }
    QCoro::Task<void> start(QString) override
    {
        failWithoutModule(m_error);
        co_return;
    }
    QCoro::Task<QString> stop() override { co_return QString(); }
    bool isRecording() const override { return false; }

private:
    QString m_error;
};

class UnloadedAudioPlayer final : public AudioPlayer {
public:
    explicit UnloadedAudioPlayer(QString error) : m_error(std::move(error)) {}
    QCoro::Task<void> play(QString) override
    {
        failWithoutModule(m_error);
        co_return;
    }
    void pause() override {}
    void resume() override {}
    void stop() override {}
    void seek(qint64) override {}
    // Kept so that rate() returns what was set, as it does with the real player.
    void setRate(double rate) override { m_rate = rate; }
    State state() const override { return State::Stopped; }
    qint64 position() const override { return 0; }
    qint64 duration() const override { return 0; }
    double rate() const override { return m_rate; }

private:
    QString m_error;
    double m_rate = 1.0;
};

}  // namespace

QString mediaModulePath()
{
    const QString folder = ownFolder();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QString::fromLatin1(kModuleFile));
}

const MediaModule *mediaModule(QString *error)
{
    ModuleState &s = state();
    std::call_once(s.once, [&s] { load(s); });
    const MediaModule *table = s.table.load();
    // `error` is left untouched on success. Reading s.error takes no lock, because call_once has
    // returned and the one write to it is over.
    if (!table && error)
        *error = s.error;
    return table;
}

const MediaModule *loadedMediaModule() { return state().table.load(); }

void afterMediaModuleLoads(std::function<void(const MediaModule &)> step)
{
    ModuleState &s = state();
    {
        std::lock_guard lock(s.mutex);
        // Checked under the lock load() publishes with: either the step is queued before load()
        // takes the queue, or the table is seen here. No step falls between the two.
        if (!s.table.load()) {
            s.waiting.push_back(std::move(step));
            return;
        }
    }
    step(*s.table.load());
}

VideoPlayerFactory standardVideoPlayerFactory()
{
    return []() -> std::unique_ptr<VideoPlayer> {
        QString error;
        if (const MediaModule *module = mediaModule(&error))
            return module->createVideoPlayer();
        return std::make_unique<UnloadedVideoPlayer>(error);
    };
}

int videoPipelineCount()
{
    // Without the module no pipeline was ever made.
    const MediaModule *module = loadedMediaModule();
    // Asking for the count must not itself bring the module in, hence the pointer that may be
    // null.
    return module ? module->videoPipelineCount() : 0;
}

std::unique_ptr<VoiceRecorder> createGstVoiceRecorder(VoiceRecorderSettings settings)
{
    QString error;
    if (const MediaModule *module = mediaModule(&error))
        return module->createVoiceRecorder(settings);
    return std::make_unique<UnloadedVoiceRecorder>(error);
}

VoiceRecorderFactory standardVoiceRecorderFactory()
{
    return [](VoiceRecorderSettings settings) {
        // Asked for each recorder, on this call's own copy of the settings. A test source also
        // makes hasPermission() answer true without looking for a microphone.
        if (virtualCaptureRequested())
            settings.testSource = true;
        return createGstVoiceRecorder(settings);
    };
}

AudioPlayerFactory standardAudioPlayerFactory()
{
    return []() -> std::unique_ptr<AudioPlayer> {
        QString error;
        if (const MediaModule *module = mediaModule(&error))
            return module->createAudioPlayer();
        return std::make_unique<UnloadedAudioPlayer>(error);
    };
}

}  // namespace quelto
