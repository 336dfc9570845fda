/*
 * Plays, exports and opens one saved attachment from its local file. A press enters play(), which
 * holds the busy flag, hands over to the voice or video path and turns whatever they throw into a
 * snack bar. The players are created on first use and kept for later presses. Since the card can
 * be deleted while a coroutine waits, members are touched after a wait only once a QPointer and
 * the host confirm that the card is still there.
 */
#include "screens/saved_messages/saved_attachment_state.h"

#include "base/debug_log.h"
#include "base/errors.h"
#include "base/values.h"
#include "screens/conversation/image_viewer_dialog.h"
#include "services/media/velmora_download_service.h"
#include "ui/requests.h"
#include "ui/screen_host.h"
#include "ui/snack_bar.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

#include <exception>
#include <stdexcept>

namespace quelto {

namespace {

// Throws instead of returning empty bytes, so an unreadable file differs from an empty one;
// download() reports the error and viewPicture() ends quietly.
QByteArray readWholeFile(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        throw QueltoError(ErrorKind::file, "the saved file cannot be read");
    return file.readAll();
}

}  // namespace

SavedAttachmentState::SavedAttachmentState(QVariantMap item, ScreenHost &host, SavedMediaEnvironment environment,
                                           QObject *parent)
    : QObject(parent), m_item(std::move(item)), m_host(host), m_env(std::move(environment))
{
    if (!m_env.audioPlayers)
        m_env.audioPlayers = standardAudioPlayerFactory();
    if (!m_env.videoPlayers)
        m_env.videoPlayers = standardVideoPlayerFactory();
}

SavedAttachmentState::~SavedAttachmentState()
{
    // The connections are cut before the players are stopped, since stopping can emit signals and
    // their handlers would run on an object already being destroyed.
    QObject::disconnect(_completionSubscription);
    if (_audioPlayer && _audioPlayer->state() != AudioPlayer::State::Stopped)
        _audioPlayer->stop();
    if (_videoController) {
        disconnect(_videoController.get(), nullptr, this, nullptr);
        if (_videoController->isPlaying())
            _videoController->pause();
    }
}

bool SavedAttachmentState::_shown() const { return m_host.isShown(); }

QString SavedAttachmentState::type() const
{
    const QString type = asText(m_item.value(QStringLiteral("messageType")));
    return type.isEmpty() ? QStringLiteral("file") : type;
}

QString SavedAttachmentState::path() const { return asText(m_item.value(QStringLiteral("localMediaPath"))); }

QString SavedAttachmentState::attachmentName() const
{
    const QString name = asText(m_item.value(QStringLiteral("fileName")));
    return name.isEmpty() ? QFileInfo(path()).fileName() : name;
}

QString SavedAttachmentState::label() const
{
    return type() == QLatin1String("voice") ? QStringLiteral("Голосовое сообщение") : attachmentName();
}

bool SavedAttachmentState::playable() const
{
    const QString kind = type();
    return kind == QLatin1String("voice") || kind == QLatin1String("video");
}

bool SavedAttachmentState::showsPause() const
{
    return _playing || (_videoController && _videoController->isPlaying());
}

// Null also while a player exists but is not open, so callers can read its frame and ratio without
// asking again.
const VideoPlayer *SavedAttachmentState::videoController() const
{
    return _videoController && _videoController->isOpen() ? _videoController.get() : nullptr;
}

QCoro::Task<void> SavedAttachmentState::play()
{
    // One press at a time: a second one during the wait would start another open or flip the
    // playing flag twice.
    if (_busy)
        co_return;
    _busy = true;
    Q_EMIT changed();
    QPointer<SavedAttachmentState> self(this);
    // The handler only logs and sets this local, because the exception may arrive after the card
    // is gone; the notice waits for the check below.
    bool failed = false;
    try {
        if (type() == QLatin1String("voice"))
            co_await _playVoice();
        else if (type() == QLatin1String("video"))
            co_await _playVideo();
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("❌ Ошибка воспроизведения сохранённого: ") + QString::fromUtf8(error.what()));
        failed = true;
    }
    // The pointer has to be tested first, as _shown() reads a member of the object it guards.
    if (!self || !_shown())
        co_return;
    if (failed)
        m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Не удалось открыть вложение"), kNoticeMs));
    _busy = false;
    Q_EMIT changed();
}

QCoro::Task<void> SavedAttachmentState::_playVoice()
{
    if (!_audioPlayer) {
        _audioPlayer = m_env.audioPlayers();
        // Reaching the end of the note comes without a press, so this is what brings the play icon
        // back.
        _completionSubscription = connect(_audioPlayer.get(), &AudioPlayer::finished, this, [this] {
            if (!_shown())
                return;
            _playing = false;
            Q_EMIT changed();
        });
    }
    QPointer<SavedAttachmentState> self(this);
    AudioPlayer *player = _audioPlayer.get();
    // One button serves three cases: pause when playing, resume when paused, otherwise start from
    // the file. The file is checked only in the last, as the others already have it loaded.
    if (_playing) {
        player->pause();
    } else if (player->state() == AudioPlayer::State::Paused) {
        player->resume();
    } else {
        const QString file = path();
        if (file.isEmpty() || !QFileInfo(file).isReadable())
            throw QueltoError(ErrorKind::file, "the saved voice note is not on the device");
        co_await player->play(file);
    }
    // Reached only when nothing was thrown, so a failed start leaves the flag as it was.
    if (self && _shown())
        _playing = !_playing;
}

QCoro::Task<void> SavedAttachmentState::_playVideo()
{
    QPointer<SavedAttachmentState> self(this);
    if (!_videoController) {
        const QString file = path();
        if (file.isEmpty() || !QFileInfo(file).isReadable())
            throw QueltoError(ErrorKind::file, "the saved video is not on the device");
        // Held here while it opens: the card may go meanwhile and take only what it owns.
        std::unique_ptr<VideoPlayer> controller = m_env.videoPlayers();
        const QUrl source = QUrl::fromLocalFile(file);
        co_await controller->open(source);
        // Leaving here destroys the local player along with the opened video.
        if (!self || !_shown())
            co_return;
        // Stored only after a successful open. If opening throws, the member stays null and the
        // next press tries again with a new player.
        _videoController = std::move(controller);
        connect(_videoController.get(), &VideoPlayer::changed, this, &SavedAttachmentState::videoChanged);
        connect(_videoController.get(), &VideoPlayer::frameChanged, this, &SavedAttachmentState::frameChanged);
        Q_EMIT changed();
    }
    VideoPlayer &video = *_videoController;
    if (video.isPlaying()) {
        video.pause();
    } else {
        // A video that ran to its end starts over: at position 60000 of 60000 it goes back to 0
        // first. The duration test keeps an unknown length of 0 from counting as the end.
        if (video.duration() > 0 && video.position() >= video.duration())
            video.seek(0);
        video.play();
    }
}

void SavedAttachmentState::videoChanged()
{
    // The playing flag of a video is set here and not in _playVideo(), so it also follows a stop
    // at the end. Player changes that leave the playing state alone are dropped, which spares the
    // card needless repaints.
    if (!_shown() || !_videoController)
        return;
    const bool playing = _videoController->isPlaying();
    if (playing == _playing)
        return;
    _playing = playing;
    Q_EMIT changed();
}

QCoro::Task<void> SavedAttachmentState::download()
{
    QPointer<SavedAttachmentState> self(this);
    VelmoraDownloadService &downloads = m_env.downloads ? *m_env.downloads : VelmoraDownloadService::instance();
    try {
        // File and name are read before the first wait, while the card surely exists; the service
        // receives its own bytes and needs nothing from the card afterwards.
        QByteArray bytes = readWholeFile(path());
        QString name = attachmentName();
        const QString written = co_await downloads.saveBytes(std::move(bytes), std::move(name));
        if (self && _shown())
            m_host.showSnackBar(SnackBarRequest::plain(QStringLiteral("Сохранено: ") + written));
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("❌ Ошибка выгрузки сохранённого файла: ") + QString::fromUtf8(error.what()));
        if (self && _shown())
            m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Не удалось выгрузить файл"), kNoticeMs));
    }
}

QCoro::Task<void> SavedAttachmentState::viewPicture()
{
    QByteArray bytes;
    try {
        bytes = readWholeFile(path());
    } catch (const std::exception &) {
        co_return;  // the card already says "Фото недоступно"
    }
    // Nothing after this wait uses the card, so it needs no guard even if the card goes while the
    // viewer is open.
    DialogRequest viewer = imageViewerDialog(bytes, {}, QStringLiteral("Закрыть фото"));
    co_await m_host.showDialog(std::move(viewer));
}

}  // namespace quelto
