// The composer: its main button, the pending reply, the user's own typing notices, the text send,
// the media send that voice messages and attachments share, voice recording and playback.

#include "screens/group_chat/group_chat_screen_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/errors.h"
#include "base/values.h"
#include "platform/known_folders.h"
#include "platform/media/recording_folder.h"
#include "screens/group_chat/group_chat_media_rules.h"
#include "services/connection/message_record.h"
#include "services/connection/socket_service.h"
#include "services/media/media_cache_service.h"
#include "services/media/media_transfer_service.h"
#include "ui/screen_host.h"

namespace quelto {

namespace {

const QString kNoConnection = QStringLiteral("Нет соединения с сервером");
const QString kMediaNotReady = QStringLiteral("Медиа-сервер не готов. Перезайдите в аккаунт.");
const QString kVoiceText = QStringLiteral("🎙️ Голосовое сообщение");
const QString kVoiceMime = QStringLiteral("audio/mp4");

}  // namespace

VoiceRecorderSettings GroupChatScreenState::voiceSettings()
{
    // Gain, echo and noise processing stay off: the recorder's pipeline adds none.
    return VoiceRecorderSettings{.channels = 2, .sampleRate = 44100, .bitrate = 96000};
}

GroupMainButton GroupChatScreenState::mainButton() const
{
    if (m_sending)
        return GroupMainButton::sending;
    if (m_isRecording)
        return GroupMainButton::stopRecording;
    return m_hasText ? GroupMainButton::send : GroupMainButton::record;
}

QString GroupChatScreenState::mainButtonTooltip() const
{
    // While sending, the button keeps the tooltip of the role it will have again.
    if (m_isRecording)
        return QStringLiteral("Остановить и отправить");
    return m_hasText ? QStringLiteral("Отправить сообщение") : QStringLiteral("Голосовое сообщение");
}

void GroupChatScreenState::pressMainButton()
{
    switch (mainButton()) {
    case GroupMainButton::sending:
        return;
    case GroupMainButton::send:
        _sendMessage();
        return;
    case GroupMainButton::stopRecording:
    case GroupMainButton::record:
        [[maybe_unused]] QCoro::Task<void> recording = _toggleVoiceRecording();
        return;
    }
}

void GroupChatScreenState::_onComposerEnter() { _sendMessage(); }

void GroupChatScreenState::_startReply(const QVariantMap &message)
{
    m_replyToMessage = message;
    _stateChanged();
    Q_EMIT composerFocusRequested();
}

void GroupChatScreenState::_cancelReply()
{
    if (!m_replyToMessage)
        return;
    m_replyToMessage.reset();
    _stateChanged();
}

std::optional<QVariantMap> GroupChatScreenState::_replySnapshot() const
{
    if (!m_replyToMessage)
        return std::nullopt;
    const QString id = group::messageIdOf(*m_replyToMessage);
    const QString from = trimmed(m_replyToMessage->value(MessageKey::from));
    const QString text = trimmed(m_replyToMessage->value(MessageKey::text));
    if (id.isEmpty() || from.isEmpty() || text.isEmpty())
        return std::nullopt;
    return QVariantMap{{MessageKey::id, id}, {MessageKey::from, from}, {MessageKey::text, text}};
}

void GroupChatScreenState::_handleGroupTextChanged(const QString &text)
{
    const bool value = !text.trimmed().isEmpty();
    if (value != m_hasText && isShown()) {
        m_hasText = value;
        _stateChanged();
    }
    m_typing->textChanged(text);
}

void GroupChatScreenState::_sendMessage()
{
    if (m_sending)
        return;
    const QString text = m_messageController.text().trimmed();
    const QString id = _groupId();
    if (text.isEmpty() || id.isEmpty())
        return;
    if (!m_env.socket.isConnected() || !m_env.socket.isAuthenticated()) {
        m_host.showSnackBar(SnackBarRequest::error(kNoConnection, 4000));
        return;
    }
    const std::optional<QVariantMap> snapshot = _replySnapshot();
    m_sending = true;
    m_replyToMessage.reset();
    m_hasText = false;
    _stateChanged();
    m_messageController.clear();
    m_typing->stop();
    m_env.socket.sendGroupMessage(id, text, GroupMessageOptions{.replyTo = snapshot});
    Q_EMIT composerFocusRequested();
}

void GroupChatScreenState::_insertEmoji(const QString &emoji)
{
    const QString text = m_messageController.text();
    const int base = m_messageController.selectionStart();
    const bool valid = base >= 0 && base <= text.size() && m_messageController.selectionEnd() >= 0;
    const int at = valid ? base : int(text.size());
    const QString next = text.left(at) + emoji + text.mid(at);
    m_messageController.setText(next);
    const int caret = at + int(emoji.size());
    m_messageController.setSelection(caret, caret);
    _handleGroupTextChanged(next);
    Q_EMIT composerFocusRequested();
}

QCoro::Task<bool> GroupChatScreenState::_sendGroupMediaFile(QString fileName, qint64 maxBytes, QString messageType,
                                                            QString mimeType, QString path, QString text,
                                                            std::optional<qint64> voiceDurationMs)
{
    const QString groupId = _groupId();
    if (groupId.isEmpty() || m_sending)
        co_return false;
    ScreenHost &host = m_host;
    if (!m_env.socket.isConnected() || !m_env.socket.isAuthenticated()) {
        host.showSnackBar(SnackBarRequest::error(kNoConnection, 4000));
        co_return false;
    }
    MediaTransferService &transfer = m_env.transfer();
    if (!transfer.isReady()) {
        host.showSnackBar(SnackBarRequest::plain(kMediaNotReady));
        co_return false;
    }
    const std::optional<QVariantMap> snapshot = _replySnapshot();
    m_sending = true;
    m_replyToMessage.reset();
    m_hasText = false;
    _stateChanged();

    // The frame goes out also when the page closes during the upload: keep what it needs.
    QPointer<GroupChatScreenState> self(this);
    SocketService &socket = m_env.socket;
    const QString safeName = conversation::safeFileName(fileName, m_env.clock.nowMillis());
    try {
        const VelmoraMediaUpload upload = co_await transfer.uploadFile(safeName, maxBytes, messageType, mimeType, path);
        GroupMediaMessage media{.mediaId = upload.mediaId,
                                .fileName = upload.fileName,
                                .fileSize = upload.size,
                                .mimeType = upload.mimeType,
                                .messageType = messageType,
                                .text = text,
                                .replyTo = snapshot};
        if (voiceDurationMs && *voiceDurationMs > 0)
            media.voiceDurationMs = voiceDurationMs;
        socket.sendGroupMediaMessage(groupId, media);
        co_return true;
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("📎 Group media send failed: ") + errorText(error));
        if (self && self->isShown()) {
            self->setSending(false);
            self->m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Не удалось отправить файл: ") + errorText(error)));
        }
    }
    co_return false;
}

QCoro::Task<void> GroupChatScreenState::_toggleVoiceRecording()
{
    if (m_sending)
        co_return;
    if (m_isRecording) {
        co_await _finishVoiceRecording();
        co_return;
    }
    // A recording that could not be sent would be lost: none starts without a way to send it.
    if (!m_env.socket.isConnected() || !m_env.socket.isAuthenticated()) {
        m_host.showSnackBar(SnackBarRequest::error(kNoConnection, 4000));
        co_return;
    }
    if (!m_env.transfer().isReady()) {
        m_host.showSnackBar(SnackBarRequest::plain(kMediaNotReady));
        co_return;
    }
    QPointer<GroupChatScreenState> self(this);
    try {
        if (!m_audioRecorder)
            m_audioRecorder = m_env.makeRecorder(voiceSettings());
        // The recorder outlives the page's state for as long as a step of it runs.
        std::shared_ptr<VoiceRecorder> recorder = m_audioRecorder;
        if (!co_await recorder->hasPermission()) {
            if (self && self->isShown())
                self->m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Нет разрешения на микрофон")));
            co_return;
        }
        if (!self || !self->isShown())
            co_return;
        // Recordings are the user's own voice: nobody else on the machine lists or reads them.
        const QString folder = privateRecordingFolder(m_env.knownFolders());
        const QString path = QDir(folder).filePath(QStringLiteral("velmora_group_voice_%1.m4a").arg(m_env.clock.nowMicros()));
        // The task is made in a statement of its own: g++ 12 destroys a by-value argument built
        // inside a co_await expression twice.
        QCoro::Task<void> starting = recorder->start(path);
        co_await std::move(starting);
        if (!self || !self->isShown()) {
            // The page closed while the recorder started: nothing would ever stop it.
            const QString written = co_await recorder->stop();
            if (!written.isEmpty())
                QFile::remove(written);
            co_return;
        }
        m_isRecording = true;
        m_recordingStartedAtMicros = m_env.clock.nowMicros();
        _stateChanged();
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("🎙️ Group voice start failed: ") + errorText(error));
        if (self && self->isShown())
            self->m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Не удалось начать запись: ") + errorText(error)));
    }
}

QCoro::Task<void> GroupChatScreenState::_finishVoiceRecording()
{
    QPointer<GroupChatScreenState> self(this);
    std::shared_ptr<VoiceRecorder> recorder = m_audioRecorder;
    try {
        QString path;
        if (recorder)
            path = co_await recorder->stop();
        if (!self)
            co_return;
        // How long the recording plays, from its samples; the time it ran when the recorder cannot tell.
        const qint64 recordedMs = recorder ? recorder->recordedDurationMs() : 0;
        const qint64 durationMs = recordedMs > 0 ? recordedMs
            : m_recordingStartedAtMicros        ? (m_env.clock.nowMicros() - *m_recordingStartedAtMicros) / 1000
                                                : 0;
        if (isShown()) {
            m_isRecording = false;
            m_recordingStartedAtMicros.reset();
            _stateChanged();
        }
        if (path.trimmed().isEmpty())
            co_return;
        if (durationMs < group::kShortestVoiceMs) {
            // Too short to send, and nobody would look for it in the temporary folder.
            QFile::remove(path);
            co_return;
        }
        if (!QFileInfo::exists(path))
            co_return;
        co_await _sendVoiceFile(path, durationMs);
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("🎙️ Group voice send failed: ") + errorText(error));
        if (self && self->isShown()) {
            self->m_isRecording = false;
            self->m_recordingStartedAtMicros.reset();
            self->_stateChanged();
            self->m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Не удалось отправить голосовое: ") + errorText(error)));
        }
    }
}

QCoro::Task<void> GroupChatScreenState::_sendVoiceFile(QString path, qint64 durationMs)
{
    QPointer<GroupChatScreenState> self(this);
    const bool sent = co_await _sendGroupMediaFile(group::lastPathSegment(path), group::kVoiceLimit, QStringLiteral("voice"),
                                                   kVoiceMime, path, kVoiceText, durationMs);
    if (sent) {
        QFile::remove(path);
        co_return;
    }
    // Not sent: the recording stays, and the notice of the failure offers to send it again.
    if (!self || !self->isShown())
        co_return;
    SnackBarRequest retry = SnackBarRequest::error(QStringLiteral("Голосовое сообщение не отправлено"), 8000);
    retry.actionLabel = QStringLiteral("Повторить");
    retry.onAction = [self, path, durationMs] {
        if (self && self->isShown() && QFileInfo::exists(path))
            [[maybe_unused]] QCoro::Task<void> again = self->_sendVoiceFile(path, durationMs);
    };
    m_host.showSnackBar(retry);
}

QCoro::Task<void> GroupChatScreenState::_playVoiceMessage(QVariantMap message)
{
    const QString id = group::messageIdOf(message);
    if (id.isEmpty()) {
        m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Голосовое сообщение повреждено")));
        co_return;
    }
    std::shared_ptr<AudioPlayer> player = m_audioPlayer;
    if (!player)
        co_return;
    if (m_playingVoiceMessageId == id) {
        player->stop();
        m_playingVoiceMessageId.reset();
        _stateChanged();
        co_return;
    }
    QPointer<GroupChatScreenState> self(this);
    try {
        player->stop();
        std::optional<QString> path = MediaCacheService::existingLocalPath(message);
        if (!path) {
            MediaCacheService &cache = m_env.cache();
            QCoro::Task<QVariantMap> fetching =
                MediaCacheService::hasRemoteMedia(message) ? cache.cacheRemoteMedia(message) : cache.cacheEmbeddedMedia(message);
            const QVariantMap fetched = co_await std::move(fetching);
            if (!self || !self->isShown())
                co_return;
            path = MediaCacheService::existingLocalPath(fetched);
            const int index = indexOfMessage(id);
            if (path && index >= 0) {
                m_messages[index] = fetched;
                Q_EMIT messageUpdated(index);
            }
        }
        if (!path) {
            m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Голосовое сообщение недоступно")));
            co_return;
        }
        co_await player->play(*path);
        if (!self || !self->isShown())
            co_return;
        m_playingVoiceMessageId = id;
        _stateChanged();
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("🎙️ Group voice playback failed: ") + errorText(error));
        if (self && self->isShown())
            self->m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Не удалось воспроизвести голосовое: ") + errorText(error)));
    }
}

}  // namespace quelto
