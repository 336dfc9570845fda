// Voice notes of the private chat: how they record, send and play here (the controller does the
// rest), and the send of a finished recording through the connection with its reply target.

#include "screens/chat/chat_screen_state.h"

#include "base/clock.h"
#include "base/errors.h"
#include "screens/conversation/conversation_services.h"
#include "services/connection/message_record.h"
#include "services/connection/socket_service.h"
#include "services/media/media_transfer_service.h"
#include "ui/screen_host.h"

#include <QFileInfo>

namespace quelto {

VoiceNoteServices ChatScreenState::_voiceServices() { return voiceNoteServices(m_env); }

// Gathers the limits, texts and callbacks that fit the voice note controller to this chat. Several
// callbacks capture this, so the policy must not be used after the state is gone.
VoiceNotePolicy ChatScreenState::_voicePolicy()
{
    VoiceNotePolicy policy;
    policy.recorder = VoiceRecorderSettings{};
    policy.filePrefix = QStringLiteral("voice_");
    policy.shortest = std::chrono::milliseconds(650);
    // This is 20,971,520 bytes; _sendVoiceNote() reads the same limit back from the policy.
    policy.maxBytes = 20LL * 1024 * 1024;
    policy.counterStep = m_timings.voiceTick;
    // Five minutes.
    policy.longest = std::chrono::milliseconds(300'000);
    // Refuses a recording that could not be sent, and gives the reason only on a shown screen.
    policy.readyToRecord = [this] {
        if (m_env.socket.isConnected())
            return true;
        if (isShown())
            m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Нет подключения к серверу")));
        return false;
    };
    policy.recordingStarted = [this] { m_typing->stop(); };
    policy.send = [this](QString path, qint64 durationMs) { return _sendVoiceNote(std::move(path), durationMs); };
    policy.playback = VoiceNotePolicy::Playback::pauseAndResume;
    policy.messageId = [](const QVariantMap &record) { return chat::messageId(record); };
    policy.noMicrophone = QStringLiteral("Нужен доступ к микрофону");
    policy.sendFailed = [](const QString &error) {
        return SnackBarRequest::error(QStringLiteral("Ошибка отправки голосового: ") + error);
    };
    // The error text is dropped: the user sees the same sentence for any playback failure.
    policy.playbackFailed = [](const QString &) {
        return SnackBarRequest::error(QStringLiteral("Не удалось воспроизвести голосовое"), 4000);
    };
    return policy;
}

// Gives true once the message is handed to the socket. An upload error is not caught here and
// reaches whoever awaits the task. The path is taken by value because the coroutine outlives the
// call that started it.
QCoro::Task<bool> ChatScreenState::_sendVoiceNote(QString path, qint64 durationMs)
{
    // Checked again although readyToRecord did so, because the connection can drop during the
    // recording.
    if (!m_env.socket.isConnected()) {
        if (isShown())
            m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Голосовое не отправлено: нет связи")));
        co_return false;
    }
    const qint64 maxBytes = m_voice.policy().maxBytes;
    // Checked before any upload starts; a file of exactly the limit still passes.
    if (QFileInfo(path).size() > maxBytes) {
        privateMediaSnack(QStringLiteral("Голосовое слишком большое"));
        co_return false;
    }
    QPointer<ChatScreenState> self(this);
    // Encryption and reply target are read before the upload, so a change made while it runs does
    // not alter this message.
    const bool encrypt = m_env.socket.isE2eeActiveWith(m_username);
    const std::optional<QVariantMap> replyTo = m_replyingTo ? replyRefForSending(*m_replyingTo) : std::nullopt;
    const VelmoraMediaUpload upload = co_await m_env.transfer().uploadFile(
        VoiceNoteController::fileName(path), maxBytes, QStringLiteral("voice"), QStringLiteral("audio/mp4"), path, encrypt);
    // The screen can be destroyed while the upload runs; from here on members are used, so this
    // test must come first.
    if (!self)
        co_return false;
    OutgoingVoice voice;
    voice.durationMs = durationMs;
    voice.mediaId = upload.mediaId;
    voice.fileName = upload.fileName;
    voice.fileSize = upload.size;
    voice.mimeType = upload.mimeType;
    voice.e2eeMedia = upload.e2eeMedia;
    MessageSendOptions options;
    options.replyTo = replyTo;
    m_env.socket.sendVoiceMessage(m_username, voice, options);
    if (m_replyingTo && isShown()) {
        m_replyingTo.reset();
        _stateChanged();
    }
    co_return true;
}

}  // namespace quelto
