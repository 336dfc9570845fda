// The composer: its main button, the pending reply, the user's own typing notices, the text send,
// the media send that voice messages and attachments share, and how voice notes record, send and
// play here (the controller does the rest).

#include "screens/group_chat/group_chat_screen_state.h"
#include "base/detach.h"
#include "screens/conversation/conversation_services.h"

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
// Sent as the text of a voice message, next to the media itself.
const QString kVoiceText = QStringLiteral("🎙️ Голосовое сообщение");
const QString kVoiceMime = QStringLiteral("audio/mp4");

}  // namespace

VoiceNoteServices GroupChatScreenState::_voiceServices() { return voiceNoteServices(m_env); }

// Settings and callbacks that fit the shared voice controller to this page. The callbacks capture
// this, so they are valid only while this state object lives.
VoiceNotePolicy GroupChatScreenState::_voicePolicy()
{
    VoiceNotePolicy policy;
    // Gain, echo and noise processing stay off: the recorder's pipeline adds none.
    policy.recorder = VoiceRecorderSettings{.channels = 2, .sampleRate = 44100, .bitrate = 96000};
    policy.filePrefix = QStringLiteral("velmora_group_voice_");
    policy.shortest = std::chrono::milliseconds(group::kShortestVoiceMs);
    policy.shortestBySamples = true;
    // Also handed to the upload as its limit. At 96,000 bits a second, a minute of sound takes
    // about 720,000 bytes.
    policy.maxBytes = group::kVoiceLimit;
    policy.recordingUntilStopped = true;
    // No time limit: the recording runs until the main button is pressed again.
    policy.busy = [this] { return m_sending; };
    // Tests before recording what sendGroupMediaFile tests again before the upload, so that the
    // user does not speak a note that cannot go out. The second test is still needed, as the
    // connection may drop while recording.
    policy.readyToRecord = [this] {
        if (!m_env.socket.isConnected() || !m_env.socket.isAuthenticated()) {
            m_host.showSnackBar(SnackBarRequest::error(kNoConnection, 4000));
            return false;
        }
        if (!m_env.transfer().isReady()) {
            m_host.showSnackBar(SnackBarRequest::plain(kMediaNotReady));
            return false;
        }
        return true;
    };
    // Reads the limit from the controller's policy at the time of sending. Unlike an attachment, a
    // voice note passes its duration along.
    policy.send = [this](QString path, qint64 durationMs) {
        return sendGroupMediaFile(group::lastPathSegment(path), m_voice.policy().maxBytes, QStringLiteral("voice"),
                                   kVoiceMime, path, kVoiceText, durationMs);
    };
    policy.retriesUnsent = true;
    policy.sendsExistingFilesOnly = true;
    policy.toldEveryFailedStop = true;
    policy.playback = VoiceNotePolicy::Playback::stopOnSecondTap;
    policy.messageId = [](const QVariantMap &message) { return group::messageIdOf(message); };
    policy.fetched = [this](const QString &id, const QVariantMap &fetched) {
        // The row is looked up by id when the record arrives, since the list may have changed
        // during the fetch. A message that is no longer in the list is skipped.
        const int index = indexOfMessage(id);
        if (index >= 0) {
            // The whole record is replaced before the signal, so a listener reading this row gets
            // the new one.
            m_messages[index] = fetched;
            Q_EMIT messageUpdated(index);
        }
    };
    policy.noMicrophone = QStringLiteral("Нет разрешения на микрофон");
    policy.sendFailed = [](const QString &error) {
        return SnackBarRequest::error(QStringLiteral("Не удалось отправить голосовое: ") + error);
    };
    policy.notSent = QStringLiteral("Голосовое сообщение не отправлено");
    policy.damaged = QStringLiteral("Голосовое сообщение повреждено");
    policy.unavailable = QStringLiteral("Голосовое сообщение недоступно");
    policy.playbackFailed = [](const QString &error) {
        return SnackBarRequest::error(QStringLiteral("Не удалось воспроизвести голосовое: ") + error);
    };
    return policy;
}

// The order of the tests is the rule: sending outranks recording, and recording outranks typed
// text. With text in the field during a recording the button still stops the recording.
GroupMainButton GroupChatScreenState::mainButton() const
{
    if (m_sending)
        return GroupMainButton::sending;
    if (m_voice.isRecording())
        return GroupMainButton::stopRecording;
    return m_hasText ? GroupMainButton::send : GroupMainButton::record;
}

QString GroupChatScreenState::mainButtonTooltip() const
{
    // While sending, the button keeps the tooltip of the role it will have again.
    if (m_voice.isRecording())
        return QStringLiteral("Остановить и отправить");
    return m_hasText ? QStringLiteral("Отправить сообщение") : QStringLiteral("Голосовое сообщение");
}

void GroupChatScreenState::pressMainButton()
{
    switch (mainButton()) {
    case GroupMainButton::sending:
        return;
    case GroupMainButton::send:
        sendMessage();
        return;
    case GroupMainButton::stopRecording:
    // Both roles share one toggle, which starts or stops by the controller's own state. The task
    // is detached because a button press has nothing to wait for.
    case GroupMainButton::record:
        detach(m_voice.toggleRecording());
        return;
    }
}

void GroupChatScreenState::onComposerEnter() { sendMessage(); }

void GroupChatScreenState::startReply(const QVariantMap &message)
{
    // Keeps the whole message and replaces an earlier pending reply. It is cut down to the few
    // fields that are sent only in replySnapshot().
    m_replyToMessage = message;
    _stateChanged();
    Q_EMIT composerFocusRequested();
}

void GroupChatScreenState::cancelReply()
{
    if (!m_replyToMessage)
        return;
    m_replyToMessage.reset();
    _stateChanged();
}

// Reduces the pending reply to id, sender and text. If any of them is blank after trimming, such
// as a text of two spaces, there is no snapshot and the message goes out without a reply.
std::optional<QVariantMap> GroupChatScreenState::replySnapshot() const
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

void GroupChatScreenState::handleGroupTextChanged(const QString &text)
{
    const bool value = !text.trimmed().isEmpty();
    // Redraws only when the field turns from blank to filled or back: "" to "h" notifies, "h" to
    // "hi" does not. Blank means the same as in sendMessage(), so spaces alone do not bring up the
    // send button.
    if (value != m_hasText && isShown()) {
        m_hasText = value;
        _stateChanged();
    }
    // Told of each change, also when the button stays as it is.
    m_typing->textChanged(text);
}

// Sends the trimmed text. The early returns leave the field and the pending reply untouched, so
// the user can try again. After a send m_sending is still set when this method returns.
void GroupChatScreenState::sendMessage()
{
    if (m_sending)
        return;
    const QString text = m_messageController.text().trimmed();
    const QString id = groupId();
    if (text.isEmpty() || id.isEmpty())
        return;
    if (!m_env.socket.isConnected() || !m_env.socket.isAuthenticated()) {
        m_host.showSnackBar(SnackBarRequest::error(kNoConnection, 4000));
        return;
    }
    // Has to be taken before the reset below, which would leave nothing to quote.
    const std::optional<QVariantMap> snapshot = replySnapshot();
    m_sending = true;
    m_replyToMessage.reset();
    m_hasText = false;
    _stateChanged();
    // m_hasText is already false here, so a text change reported by the clearing causes no second
    // redraw.
    m_messageController.clear();
    m_typing->stop();
    m_env.socket.sendGroupMessage(id, text, GroupMessageOptions{.replyTo = snapshot});
    Q_EMIT composerFocusRequested();
}

// Puts the emoji at the start of the selection and keeps the selected text: "abc" with "b"
// selected becomes "a😀bc". Without a usable selection it goes to the end.
void GroupChatScreenState::insertEmoji(const QString &emoji)
{
    const QString text = m_messageController.text();
    const int base = m_messageController.selectionStart();
    const bool valid = base >= 0 && base <= text.size() && m_messageController.selectionEnd() >= 0;
    const int at = valid ? base : int(text.size());
    const QString next = text.left(at) + emoji + text.mid(at);
    m_messageController.setText(next);
    // Counted in UTF-16 units, as QString does: 😀 has two, so inserting it at 1 puts the caret at
    // 3, not inside the pair.
    const int caret = at + int(emoji.size());
    m_messageController.setSelection(caret, caret);
    // Passes the new text on directly, so that the main button and the typing notices follow the
    // insertion.
    handleGroupTextChanged(next);
    Q_EMIT composerFocusRequested();
}

// Uploads the file, then sends the message that refers to it. Returns true only once the message
// was handed to the socket; a refusal or a failed upload gives false. On success m_sending stays
// set, as in sendMessage().
QCoro::Task<bool> GroupChatScreenState::sendGroupMediaFile(QString fileName, qint64 maxBytes, QString messageType,
                                                            QString mimeType, QString path, QString text,
                                                            std::optional<qint64> voiceDurationMs)
{
    const QString id = groupId();
    // Refused silently. The m_sending test keeps a second upload from starting while one is under
    // way.
    if (id.isEmpty() || m_sending)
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
    // Taken before the reset below and before the wait, so the message keeps its reply whatever
    // the user does during the upload.
    const std::optional<QVariantMap> snapshot = replySnapshot();
    m_sending = true;
    m_replyToMessage.reset();
    m_hasText = false;
    _stateChanged();

    // The frame goes out also when the page closes during the upload: keep what it needs.
    QPointer<GroupChatScreenState> self(this);
    // After the wait this object may be gone, so the socket is reached through a local reference,
    // and the safe name is worked out beforehand.
    SocketService &socket = m_env.socket;
    const QString safeName = conversation::safeFileName(fileName, m_env.clock.nowMillis());
    try {
        const VelmoraMediaUpload upload = co_await transfer.uploadFile(safeName, maxBytes, messageType, mimeType, path);
        // Name, size and type come from the upload's result, not from the local file; the message
        // type and the text are the caller's.
        GroupMediaMessage media{.mediaId = upload.mediaId,
                                .fileName = upload.fileName,
                                .fileSize = upload.size,
                                .mimeType = upload.mimeType,
                                .messageType = messageType,
                                .text = text,
                                .replyTo = snapshot};
        // A missing or zero duration is left out instead of being sent as 0.
        if (voiceDurationMs && *voiceDurationMs > 0)
            media.voiceDurationMs = voiceDurationMs;
        // Uses locals only and needs no test of self, so a closed page does not stop the message.
        socket.sendGroupMediaMessage(id, media);
        co_return true;
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("📎 Group media send failed: ") + errorText(error));
        // Logging needs no page, but unlocking the composer and showing the error do, so both wait
        // for this test.
        if (self && self->isShown()) {
            self->setSending(false);
            self->m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Не удалось отправить файл: ") + errorText(error)));
        }
    }
    co_return false;
}

}  // namespace quelto
