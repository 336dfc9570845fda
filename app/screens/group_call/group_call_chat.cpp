/*
 * Handles the chat inside a group call: history, live messages, typing, voice notes, attachments,
 * pinning and cached avatars. Incoming frames update m_callMessages, and _rebuild() follows when
 * the list changes. Outgoing media is uploaded first and then announced through the socket with
 * the returned media id. Picking a file passes through sendCallMediaFile(), while voice notes use
 * their own path because they must also restore the call microphone and remove the recording.
 * Coroutines hold a QPointer to the state, since it may be destroyed while they wait.
 */
#include "screens/group_call/group_call_screen_state.h"

#include "screens/conversation/attachment_rules.h"

#include "base/clock.h"
#include "base/errors.h"
#include "base/values.h"
#include "screens/group_call/group_call_rules.h"
#include "services/connection/frame_envelope.h"
#include "services/connection/socket_service.h"
#include "ui/avatar_image.h"
#include "ui/screen_host.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <exception>

namespace quelto {

namespace {

using conversation::ChatKind;

}  // namespace

// Can be called repeatedly: the history is requested once per group, and again only when the group
// id changes.
void GroupCallScreenState::ensureCallChatHistory()
{
    const QString groupId = m_env.engine.trimmedGroupId();
    if (groupId.isEmpty() || groupId == m_callChatHistoryGroupId)
        return;
    // Stored before the timer fires, so a second call in the same turn of the event loop does not
    // schedule another request.
    m_callChatHistoryGroupId = groupId;
    // Runs on the next turn of the event loop and not at all if this object is destroyed first.
    // The call id is read then, not when the timer is set.
    QTimer::singleShot(0, this, [this, groupId] {
        if (!isShown())
            return;
        // Raised before the request goes out, because the answer is checked against this flag.
        m_callChatHistoryWaiting = true;
        GroupMessagesQuery query;
        query.limit = kCallChatLimit;
        query.callId = _callId();
        m_env.socket.getGroupMessages(groupId, query);
    });
}

void GroupCallScreenState::handleCallChatMessage(const FrameEnvelope &frame)
{
    if (!isShown())
        return;
    const bool one = frame.type() == QLatin1String("group_message");
    if (!one && frame.type() != QLatin1String("group_messages"))
        return;
    const QVariantMap data = frame.data();
    const QString groupId = m_env.engine.trimmedGroupId();
    if (groupId.isEmpty() || groupId != asText(data.value(QStringLiteral("groupId"))).trimmed())
        return;
    if (one) {
        // The same group's ordinary chat arrives with this frame type too, so messages with
        // another scope are ignored.
        if (asText(data.value(QStringLiteral("scope"))) != QLatin1String("group_call"))
            return;
        // Redraws only if the list reports a change.
        if (appendCallChatMessage(m_callMessages, data))
            _rebuild();
        return;
    }
    const QVariant messages = data.value(QStringLiteral("messages"));
    // A history frame counts only if it holds a list and fits the current call and the pending
    // request; the flag is lowered once one is accepted.
    if (messages.typeId() != QMetaType::QVariantList || !answersCallChatHistory(data, _callId(), m_callChatHistoryWaiting))
        return;
    m_callChatHistoryWaiting = false;
    // Merged with the present list instead of replacing it, as live messages may have arrived
    // between request and answer.
    m_callMessages = mergeCallChatHistory(m_callMessages, messages.toList());
    _rebuild();
}

// Lets the user start typing without first clicking the composer. Returns true when the key was
// taken, so that the caller knows it is used up, and false with nothing changed otherwise.
bool GroupCallScreenState::handleWindowsTypeToCallChat(const QString &text, bool keyDown, bool autoRepeat,
                                                        bool modifier, bool otherTextFieldFocused)
{
    TypedKey key;
    key.screenShown = isShown();
    key.callPageOnTop = isTopPage();
    key.keyDown = keyDown;
    key.autoRepeat = autoRepeat;
    key.recording = m_recording;
    key.modifier = modifier;
    key.composerFocused = m_composerFocused;
    key.otherTextFieldFocused = otherTextFieldFocused;
    key.text = text;
    if (!acceptsTypeToChat(key))
        return false;
    const TextInsertion done = insertAtSelection(m_composerText, m_selectionStart, m_selectionEnd, text);
    m_composerText = done.text;
    // The selection collapses to the caret behind the inserted text, so the next key continues
    // from there.
    m_selectionStart = m_selectionEnd = done.caret;
    m_chatEngaged = true;
    m_emojiPanelOpen = false;
    _rebuild();
    Q_EMIT composerFocusRequested();
    return true;
}

// Blank text or a missing group leaves the composer as it is. The sent message is not put into
// m_callMessages here; it gets there when it comes back as a frame in handleCallChatMessage().
void GroupCallScreenState::sendChatMessage()
{
    const QString text = m_composerText.trimmed();
    const QString groupId = m_env.engine.trimmedGroupId();
    if (text.isEmpty() || groupId.isEmpty())
        return;
    GroupMessageOptions options;
    options.callId = _callId();
    m_env.socket.sendGroupMessage(groupId, text, options);
    m_composerText.clear();
    m_selectionStart = m_selectionEnd = 0;
    _rebuild();
    Q_EMIT composerFocusRequested();
}

VoiceRecorder &GroupCallScreenState::_recorder()
{
    // Created on first use and kept, so the stop() in finishVoiceRecording() reaches the same
    // recorder that start() was called on.
    if (!m_recorder) {
        // The group voice note's settings: AAC-LC, two channels, 44.1 kHz, 96 kbit/s.
        VoiceRecorderSettings settings;
        settings.channels = 2;
        settings.sampleRate = 44100;
        settings.bitrate = 96000;
        m_recorder = (m_env.recorders ? m_env.recorders : standardVoiceRecorderFactory())(settings);
    }
    return *m_recorder;
}

// Asks for permission, mutes the call microphone, then starts the recorder. m_recording is set
// last, once the recorder runs, so a failed start leaves the page in its normal state.
QCoro::Task<void> GroupCallScreenState::startVoiceRecording()
{
    if (m_recording)
        co_return;
    QPointer<GroupCallScreenState> self(this);
    VoiceRecorder &recorder = _recorder();
    bool permitted = false;
    try {
        permitted = co_await recorder.hasPermission();
    } catch (const std::exception &error) {
        if (self)
            _snack(QStringLiteral("Не удалось начать запись: ") + errorText(error));
        co_return;
    }
    if (!self)
        co_return;
    if (!permitted) {
        _snack(QStringLiteral("Нет разрешения на микрофон"), 4000);
        co_return;
    }
    GroupCallEngine &engine = m_env.engine;
    // Remembered so that the microphone goes back on afterwards only if it was on before. The
    // local copy serves the failure branch below, the member serves finishVoiceRecording().
    const bool microphoneWasOn = engine.microphoneEnabled();
    m_micWasOnBeforeRecording = microphoneWasOn;
    if (microphoneWasOn)
        engine.setMicrophoneEnabled(false);
    try {
        const QString folder = m_env.temporaryFolder ? m_env.temporaryFolder() : QDir::tempPath();
        // Thrown inside the try block so that a missing folder takes the same way out as a failed
        // start, with the microphone restored.
        if (folder.isEmpty())
            throw QueltoError(QStringLiteral("Нет временной папки"));
        // The clock in microseconds keeps the names of successive recordings apart.
        const QString path = QDir(folder).filePath(QStringLiteral("velmora_group_call_voice_")
                                                   + QString::number(m_env.clock.nowMicros()) + QStringLiteral(".m4a"));
        co_await recorder.start(path);
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        if (microphoneWasOn)
            engine.setMicrophoneEnabled(true);
        // Recording never began, so there is no microphone state left for a later stop to restore.
        m_micWasOnBeforeRecording.reset();
        _snack(QStringLiteral("Не удалось начать запись: ") + errorText(error));
        co_return;
    }
    if (!self || !isShown())
        co_return;
    m_recording = true;
    // Taken after start() has finished, so the recorder's own start-up time does not count towards
    // the length.
    m_recordingStartedAt = m_env.clock.nowMicros();
    _rebuild();
}

// Stops the recorder, restores the microphone and clears the recording state before anything is
// uploaded, so the page is usable again during a slow upload.
QCoro::Task<void> GroupCallScreenState::finishVoiceRecording()
{
    if (!m_recording)
        co_return;
    QPointer<GroupCallScreenState> self(this);
    QString path;
    try {
        path = co_await _recorder().stop();
    } catch (const std::exception &error) {
        if (self)
            _snack(QStringLiteral("Не удалось остановить запись: ") + errorText(error));
        // A failed stop is treated as having no file. The code goes on rather than returning,
        // because the microphone and the flags still have to be reset.
        path.clear();
    }
    if (!self)
        co_return;
    GroupCallEngine &engine = m_env.engine;
    // A microphone that was off before the recording stays off.
    if (m_micWasOnBeforeRecording.value_or(false))
        engine.setMicrophoneEnabled(true);
    m_micWasOnBeforeRecording.reset();
    m_recording = false;
    // Reads the start time and clears it in one step, leaving none behind for the next recording.
    const std::optional<qint64> startedAt = std::exchange(m_recordingStartedAt, std::nullopt);
    if (isShown())
        _rebuild();
    // Microseconds to milliseconds: 2,500,000 µs give 2500. Without a start time the length is 0.
    const qint64 durationMs = startedAt ? (m_env.clock.nowMicros() - *startedAt) / 1000 : 0;
    const QString groupId = engine.trimmedGroupId();
    // Drops the recording without a message if there is no path or file, no group, or too short a
    // length. A file that does exist is deleted.
    if (path.trimmed().isEmpty() || durationMs < kShortestVoiceMs || groupId.isEmpty() || !QFileInfo::exists(path)) {
        if (!path.trimmed().isEmpty())
            QFile::remove(path);
        co_return;
    }
    try {
        // The checks throw instead of returning, so they share the error message below and still
        // reach the removal of the file.
        if (!m_env.socket.isConnected())
            throw QueltoError(QStringLiteral("Нет соединения с сервером"));
        if (!m_env.mediaReady || !m_env.mediaReady())
            throw QueltoError(QStringLiteral("Медиа-сервер не готов. Перезайдите в аккаунт."));
        // Read before the upload, so the message keeps this call's id even if the call changes
        // while waiting.
        const QString callId = _callId();
        VelmoraMediaUpload uploaded = co_await m_env.upload(QFileInfo(path).fileName(), kVoiceLimitBytes,
                                                            QStringLiteral("voice"), QStringLiteral("audio/mp4"), path);
        if (!self)
            co_return;
        GroupMediaMessage media;
        media.mediaId = uploaded.mediaId;
        media.fileName = uploaded.fileName;
        media.fileSize = uploaded.size;
        media.mimeType = uploaded.mimeType;
        media.messageType = QStringLiteral("voice");
        media.text = QStringLiteral("🎙️ Голосовое сообщение");
        media.voiceDurationMs = durationMs;
        media.callId = callId;
        m_env.socket.sendGroupMediaMessage(groupId, media);
        // The message is sent even if the page is no longer shown; only the focus depends on that.
        if (isShown())
            Q_EMIT composerFocusRequested();
    } catch (const std::exception &error) {
        if (self)
            _snack(QStringLiteral("Не удалось отправить голосовое: ") + errorText(error));
    }
    // Reached after a sent message and after a caught error alike, so a failed voice note is not
    // kept for another try.
    if (QFileInfo::exists(path))
        QFile::remove(path);
}

// A cancelled pick gives no file and ends silently, while a picker error is reported. The MIME
// type comes from the file name, with JPEG as the fallback.
QCoro::Task<void> GroupCallScreenState::pickCallImage()
{
    QPointer<GroupCallScreenState> self(this);
    std::optional<PickedFile> picked;
    try {
        ScreenHost &host = m_host;
        FilePickRequest request{FilePickRequest::Kind::Image, QStringLiteral("Фото")};
        picked = co_await host.pickFile(std::move(request));
    } catch (const std::exception &error) {
        if (self)
            _snack(QStringLiteral("Не удалось выбрать фото: ") + errorText(error));
        co_return;
    }
    if (!self || !picked)
        co_return;
    co_await sendCallMediaFile(callFileNameOfPath(picked->path), kImageLimitBytes, QStringLiteral("image"),
                                conversation::mimeTypeFromName(picked->path, QStringLiteral("image/jpeg"), ChatKind::group),
                                picked->path, QStringLiteral("📷 Фото"));
}

// Same course as pickCallImage(), with the video size limit and MP4 as the fallback type.
QCoro::Task<void> GroupCallScreenState::pickCallVideo()
{
    QPointer<GroupCallScreenState> self(this);
    std::optional<PickedFile> picked;
    try {
        ScreenHost &host = m_host;
        FilePickRequest request{FilePickRequest::Kind::Video, QStringLiteral("Видео")};
        picked = co_await host.pickFile(std::move(request));
    } catch (const std::exception &error) {
        if (self)
            _snack(QStringLiteral("Не удалось выбрать видео: ") + errorText(error));
        co_return;
    }
    if (!self || !picked)
        co_return;
    co_await sendCallMediaFile(callFileNameOfPath(picked->path), kVideoLimitBytes, QStringLiteral("video"),
                                conversation::mimeTypeFromName(picked->path, QStringLiteral("video/mp4"), ChatKind::group),
                                picked->path, QStringLiteral("🎬 Видео"));
}

// Takes a file of any type, so unlike the other two it also has to deal with a missing path or
// name.
QCoro::Task<void> GroupCallScreenState::pickCallFile()
{
    QPointer<GroupCallScreenState> self(this);
    std::optional<PickedFile> picked;
    try {
        ScreenHost &host = m_host;
        FilePickRequest request{FilePickRequest::Kind::AnyFile, QStringLiteral("Файл")};
        picked = co_await host.pickFile(std::move(request));
    } catch (const std::exception &error) {
        if (self)
            _snack(QStringLiteral("Не удалось выбрать файл: ") + errorText(error));
        co_return;
    }
    if (!self || !picked)
        co_return;
    const QString path = picked->path.trimmed();
    if (path.isEmpty()) {
        _snack(QStringLiteral("Не удалось получить путь к файлу"));
        co_return;
    }
    // The type is derived from the name, not the path, so a nameless file gets a substitute before
    // the lookup.
    QString name = picked->name.trimmed();
    if (name.isEmpty())
        name = QStringLiteral("file.bin");
    const QString mime = conversation::mimeTypeFromName(name, QStringLiteral("application/octet-stream"), ChatKind::group);
    // A picked video is sent as a video message under the video limit: a type of "video/mp4" goes
    // this way. Everything else, images included, stays a plain file under the file limit.
    if (mime.startsWith(QLatin1String("video/")))
        co_await sendCallMediaFile(name, kVideoLimitBytes, QStringLiteral("video"), mime, path, QStringLiteral("🎬 Видео"));
    else
        co_await sendCallMediaFile(name, kFileLimitBytes, QStringLiteral("file"), mime, path, QStringLiteral("📎 ") + name);
}

// Returns true once the message has been handed to the socket, and false after showing why not.
// The strings are taken by value because they are used after the upload has suspended the
// coroutine.
QCoro::Task<bool> GroupCallScreenState::sendCallMediaFile(QString fileName, qint64 limit, QString messageType,
                                                          QString mimeType, QString path, QString text)
{
    const QString groupId = m_env.engine.trimmedGroupId();
    if (groupId.isEmpty()) {
        _snack(QStringLiteral("Группа звонка не найдена"));
        co_return false;
    }
    if (!m_env.socket.isConnected()) {
        _snack(QStringLiteral("Нет соединения с сервером"));
        co_return false;
    }
    if (!m_env.mediaReady || !m_env.mediaReady() || !m_env.upload) {
        _snack(QStringLiteral("Медиа-сервер не готов. Перезайдите в аккаунт."));
        co_return false;
    }
    QPointer<GroupCallScreenState> self(this);
    const QString safeName = conversation::safeFileName(fileName, m_env.clock.nowMillis());
    // Group, call and socket are fetched before the wait, since the code after it sends without
    // checking that this object still exists. An upload that has begun is therefore announced even
    // if the page has gone; the socket service has to outlive it.
    const QString callId = _callId();
    SocketService &socket = m_env.socket;
    try {
        VelmoraMediaUpload uploaded = co_await m_env.upload(safeName, limit, messageType, mimeType, path);
        GroupMediaMessage media;
        media.mediaId = uploaded.mediaId;
        media.fileName = uploaded.fileName;
        media.fileSize = uploaded.size;
        media.mimeType = uploaded.mimeType;
        media.messageType = messageType;
        media.text = text;
        media.callId = callId;
        socket.sendGroupMediaMessage(groupId, media);
    } catch (const std::exception &error) {
        if (self)
            _snack(QStringLiteral("Не удалось отправить файл: ") + errorText(error));
        co_return false;
    }
    // Here the state is needed again, so it is checked; a page that has closed does not make the
    // result false.
    if (self && isShown())
        Q_EMIT composerFocusRequested();
    co_return true;
}

void GroupCallScreenState::pinCallMessage(const QVariantMap &message)
{
    m_env.engine.pinMessage(QVariantMap(message));
}

QCoro::Task<void> GroupCallScreenState::showAttachmentChooser()
{
    // The sheet takes the input from here on, so the composer no longer counts as focused.
    m_composerFocused = false;
    QPointer<GroupCallScreenState> self(this);
    ActionSheetRequest request;
    request.actions = {SheetAction{QStringLiteral("photo"), QStringLiteral("image"), QStringLiteral("Фото")},
                       SheetAction{QStringLiteral("video"), QStringLiteral("videocam"), QStringLiteral("Видео")},
                       SheetAction{QStringLiteral("file"), QStringLiteral("attach_file"), QStringLiteral("Файл")}};
    ScreenHost &host = m_host;
    const std::optional<QString> choice = co_await host.chooseAction(std::move(request));
    if (!self || !isShown() || !choice)
        co_return;
    if (*choice == QLatin1String("photo"))
        co_await pickCallImage();
    else if (*choice == QLatin1String("video"))
        co_await pickCallVideo();
    else if (*choice == QLatin1String("file"))
        co_await pickCallFile();
}

// Does nothing for members who are neither host nor moderator. The message is held by value, as
// the list it came from can change while the sheet is open.
QCoro::Task<void> GroupCallScreenState::showPinSheet(QVariantMap message)
{
    if (!m_env.engine.isHost() && !m_env.engine.isModerator())
        co_return;
    QPointer<GroupCallScreenState> self(this);
    ActionSheetRequest request;
    request.actions = {SheetAction{QStringLiteral("pin"), QStringLiteral("push_pin"), QStringLiteral("Закрепить сообщение")}};
    ScreenHost &host = m_host;
    const std::optional<QString> choice = co_await host.chooseAction(std::move(request));
    // An empty choice never equals a string, so closing the sheet pins nothing.
    if (self && isShown() && choice == QStringLiteral("pin"))
        pinCallMessage(message);
}

// Decodes each avatar once and keeps the result per name, since rows may ask for it on every
// redraw.
std::optional<QImage> GroupCallScreenState::callAvatarFor(const QString &user)
{
    const QString name = user.trimmed();
    if (name.isEmpty())
        return std::nullopt;
    // The key is in lower case so that "Anna" and "anna" share one entry; the store is asked with
    // the name as written.
    const QString key = name.toLower();
    // The cached value is itself optional, so a remembered "no picture" is returned here without
    // asking the store again.
    if (auto it = m_avatarCache.constFind(key); it != m_avatarCache.constEnd())
        return *it;
    std::optional<QImage> avatar;
    if (m_env.storedAvatar) {
        const std::optional<QString> stored = m_env.storedAvatar(name);
        if (stored && !stored->isEmpty()) {
            const QImage image = decodeAvatarText(*stored);
            if (!image.isNull())
                avatar = image;
        }
    }
    // Misses are stored too. A picture that arrives later is therefore not seen until this entry
    // is removed.
    m_avatarCache.insert(key, avatar);
    return avatar;
}

}  // namespace quelto
