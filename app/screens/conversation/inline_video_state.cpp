/*
 * Turns one message's attachment into a playable session and reports progress to whoever paints
 * the row. prepare() lets one attempt run at a time and passes copies of its inputs to _open(),
 * which picks a file, opens a player on it and returns a shared session. Only then does the state
 * keep the session and connect to its player, whose signals leave here as changed() or resized().
 * The row may go while either coroutine is suspended, so after an await members are touched only
 * once a guarded pointer has been tested.
 */
#include "screens/conversation/inline_video_state.h"

#include <QDir>
#include <QEasingCurve>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

#include <cmath>

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/errors.h"
#include "platform/known_folders.h"
#include "screens/conversation/animated_values.h"
#include "screens/conversation/inline_video_row.h"
#include "services/media/media_cache_service.h"

namespace quelto {

// --- the session ---------------------------------------------------------------------------

VideoSession::VideoSession(std::unique_ptr<VideoPlayer> player, QString tempFile)
    : m_player(std::move(player)), m_tempFile(std::move(tempFile))
{
}

VideoSession::~VideoSession()
{
    // The player goes before the file is removed: it may still hold the file open, and some
    // platforms refuse to delete an open file.
    m_player.reset();
    // Deletion of a copy; a failure is of no consequence.
    if (!m_tempFile.isEmpty() && QFileInfo::exists(m_tempFile))
        QFile::remove(m_tempFile);
}

void VideoSession::toggle() { inline_video::toggle(*m_player); }

double VideoSession::aspectRatio() const
{
    // Zero, a negative value and NaN all fail the test and give 16:9 (about 1.78), so layout code
    // can divide by the result.
    const double ratio = m_player->aspectRatio();
    return ratio > 0 ? ratio : 16.0 / 9.0;
}

// --- the policies --------------------------------------------------------------------------

InlineVideoPolicy InlineVideoPolicy::privateChat()
{
    // With a single attempt off, the state starts idle and a failed prepare() can be run again.
    // Without a fade, playMarkMotion() stays null.
    return InlineVideoPolicy{.logName = QStringLiteral("Private"),
                             .tempPrefix = QStringLiteral("velmora_private_video_"),
                             .extension = Extension::strict,
                             .addressThroughCache = true,
                             .singleAttempt = false,
                             .relayoutOnFailure = false,
                             .playMarkFade = std::nullopt};
}

InlineVideoPolicy InlineVideoPolicy::groupChat()
{
    // A single attempt also makes the state start as loading, so the row shows a spinner even
    // before prepare() is called.
    return InlineVideoPolicy{.logName = QStringLiteral("Group"),
                             .tempPrefix = QStringLiteral("velmora_group_video_"),
                             .extension = Extension::lenient,
                             .addressThroughCache = false,
                             .singleAttempt = true,
                             .relayoutOnFailure = true,
                             .playMarkFade = std::chrono::milliseconds(160)};
}

// --- the inline video ----------------------------------------------------------------------

InlineVideoState::InlineVideoState(Source source, InlineVideoPolicy policy, Services services, QObject *parent)
    : QObject(parent), m_source(std::move(source)), m_policy(std::move(policy)), m_services(std::move(services)),
      m_loading(m_policy.singleAttempt)
{
    // Without a fade the mark stays null, which is why its other uses test it first. The target
    // starts at 1.0 because nothing plays yet.
    if (m_policy.playMarkFade) {
        m_mark = new AnimatedValues(*m_policy.playMarkFade, QEasingCurve::Linear, this);
        m_mark->setTarget(1.0);
        connect(m_mark, &AnimatedValues::changed, this, &InlineVideoState::changed);
    }
}

InlineVideoState::~InlineVideoState()
{
    // Members are destroyed before QObject's own destructor cuts the connections, so a player that
    // signals while being released would call into a half-destroyed object. Where a page still
    // holds the session, the player simply lives on without this listener.
    if (m_session)
        disconnect(&m_session->player(), nullptr, this, nullptr);
}

std::optional<QString> InlineVideoState::tempFile() const
{
    // An empty name in the session means it plays a local or cached file, which is not a copy of
    // ours.
    if (!m_session || m_session->tempFile().isEmpty())
        return std::nullopt;
    return m_session->tempFile();
}

QString InlineVideoState::temporaryExtension(const QString &attachmentName, InlineVideoPolicy::Extension rule)
{
    if (rule == InlineVideoPolicy::Extension::strict) {
        // "clip.MP4" gives ".mp4" and "clip.webm" gives ".webm", while "clip.tar-gz" (a hyphen)
        // and "clip." (nothing after the dot) fall back to ".mp4".
        static const QRegularExpression safe(QStringLiteral("^[a-z0-9]{1,8}$"));
        const qsizetype dot = attachmentName.lastIndexOf(QLatin1Char('.'));
        if (dot < 0)
            return QStringLiteral(".mp4");
        const QString ending = attachmentName.mid(dot + 1).toLower();
        return safe.match(ending).hasMatch() ? QLatin1Char('.') + ending : QStringLiteral(".mp4");
    }
    // Control characters and those that Windows forbids in file names become underscores before
    // the dot is looked for. "x.a/b" thus gives ".a_b", and the slash cannot add a folder level to
    // the temporary path.
    QString name = attachmentName;
    for (QChar &c : name) {
        const char16_t u = c.unicode();
        if (u <= 0x1f || u == '<' || u == '>' || u == ':' || u == '"' || u == '/' || u == '\\' || u == '|' || u == '?'
            || u == '*')
            c = QLatin1Char('_');
    }
    name = name.trimmed();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QStringLiteral(".mp4");
    return QLatin1Char('.') + name.mid(dot + 1).toLower();
}

void InlineVideoState::toggle()
{
    // A tap before the session exists does nothing here; getting a video ready is left to
    // prepare().
    if (m_session)
        m_session->toggle();
}

QCoro::Task<void> InlineVideoState::prepare(MediaFetch fetch)
{
    // m_running covers an attempt under way and m_session a finished one. m_attempted counts only
    // where the policy allows a single attempt.
    if (m_running || m_session || (m_policy.singleAttempt && m_attempted))
        co_return;
    QPointer<InlineVideoState> self(this);
    const QString logName = m_policy.logName;  // this object may be gone when a failure is logged
    // Set before the first suspension, so that a second call arriving meanwhile returns at the
    // test above.
    m_attempted = true;
    m_running = true;
    // A state that already shows as loading looks the same afterwards, so it needs no repaint; an
    // idle or failed one does.
    const bool wasLoading = m_loading;
    m_loading = true;
    m_error.reset();
    if (!wasLoading)
        Q_EMIT changed();
    try {
        std::shared_ptr<VideoSession> session = co_await _open(self, m_source, m_policy, m_services, fetch);
        if (!self)
            co_return;  // the session goes with this frame: its player is released, its copy deleted
        m_session = std::move(session);
        // Noted before the player is followed, so that its later signals are compared with the
        // shape that resized() announces below.
        m_laidOutAspect = m_session->aspectRatio();
        _followPlayer();
        // The flags are settled before the mark moves or a signal goes out, since listeners may
        // read them straight away.
        m_running = false;
        m_loading = false;
        m_error.reset();
        if (m_mark)
            m_mark->setTarget(m_session->player().isPlaying() ? 0.0 : 1.0);
        Q_EMIT resized();
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("🎥 ") + logName + QStringLiteral(" video prepare failed: ") + errorText(error));
        if (!self)
            co_return;
        m_running = false;
        m_loading = false;
        // A video larger than what is fetched unasked is no failure: it waits for the user's tap.
        if (fetch == MediaFetch::unasked && m_services.cache().waitsToBeAsked(m_source.record)) {
            // Clearing this lets a later prepare() past the test at its top even under a single
            // attempt. With neither loading nor an error set, the row is idle again.
            m_attempted = false;
            m_error.reset();
        } else {
            m_error = errorText(error);
        }
        // Also reached when the video only waits for a tap, as the loading box then gives way to
        // the tile.
        if (m_policy.relayoutOnFailure)
            Q_EMIT resized();
    }
    Q_EMIT changed();
}

void InlineVideoState::_followPlayer()
{
    // Needs m_session to be set. Each connection has this object as its context, so none outlives
    // it.
    VideoPlayer *player = &m_session->player();
    connect(player, &VideoPlayer::changed, this, [this] {
        if (m_mark)
            m_mark->setTarget(m_session->player().isPlaying() ? 0.0 : 1.0);
        // The first frame may tell another shape than the file did: the row takes it on.
        if (const double aspect = m_session->aspectRatio(); std::abs(aspect - m_laidOutAspect) > 1e-3) {
            // Laid out at 16:9 (1.778), a video that turns out to be 4:3 (1.333) differs by 0.444
            // and is laid out again, while rounding noise below 0.001 is ignored. The new shape is
            // stored before the signal, so the next change does not announce it twice.
            m_laidOutAspect = aspect;
            Q_EMIT resized();
        }
        Q_EMIT changed();
    });
    connect(player, &VideoPlayer::finished, this, &InlineVideoState::changed);
    connect(player, &VideoPlayer::frameChanged, this, &InlineVideoState::changed);
}

QCoro::Task<std::shared_ptr<VideoSession>> InlineVideoState::_open(QPointer<InlineVideoState> self, Source source,
                                                                    InlineVideoPolicy policy, Services services,
                                                                    MediaFetch fetch)
{
    QUrl url;
    // Stays empty unless a copy is written below. The session deletes the file named here, so a
    // user's own file or a cached one must not be put in it.
    QString written;
    const QString local = source.localPath.value_or(QString()).trimmed();
    if (!local.isEmpty() && QFileInfo::exists(local)) {
        url = QUrl::fromLocalFile(local);
    } else if (MediaCacheService::hasRemoteMedia(source.record)
               || (policy.addressThroughCache && !source.remoteUrl.value_or(QString()).trimmed().isEmpty())) {
        // The player sends no request headers, so a server video (also one that could be streamed
        // from its address) is downloaded, and decrypted, into the cache first.
        const QVariantMap cached = co_await services.cache().cacheRemoteMedia(source.record, fetch);
        // The null session is returned only when the state is gone, and prepare() then leaves
        // without using it.
        if (!self)
            co_return std::shared_ptr<VideoSession>();
        // A finished download does not prove that there is a file to play, so the path is looked
        // up in the returned record.
        const std::optional<QString> path = MediaCacheService::existingLocalPath(cached);
        if (!path)
            throw QueltoError(QStringLiteral("Видео не удалось скачать в кэш"));
        url = QUrl::fromLocalFile(*path);
    } else {
        if (source.embeddedBytes.isEmpty())
            throw QueltoError(QStringLiteral("Видео недоступно"));
        const QString folder = services.folders().temporary();
        QDir().mkpath(folder);
        // The clock's microseconds keep the names of copies written at different moments apart.
        written = QDir(folder).filePath(policy.tempPrefix + QString::number(services.clock.nowMicros())
                                        + temporaryExtension(source.title, policy.extension));
        // QSaveFile puts the file in place only on commit, so a failed or short write leaves no
        // partial copy behind. That matters because no session exists yet to delete one.
        QSaveFile file(written);
        if (!file.open(QIODevice::WriteOnly) || file.write(source.embeddedBytes) != source.embeddedBytes.size()
            || !file.commit())
            throw QueltoError(ErrorKind::file, file.errorString());
    }
    if (!written.isEmpty())
        url = QUrl::fromLocalFile(written);
    // Made before the player opens: should the open fail, the copy goes with it.
    auto session = std::make_shared<VideoSession>(services.players(), written);
    // A failure here passes through to prepare() as an exception. A row that goes during the open
    // is noticed there too, once this returns.
    co_await session->player().open(url);
    co_return session;
}

}  // namespace quelto
