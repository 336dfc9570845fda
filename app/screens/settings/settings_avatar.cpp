// The avatar of the settings page: the action sheet, a new picture and deletion.
#include "screens/settings/settings_screen_state.h"

#include <QFileInfo>
#include <QPointer>

#include "base/debug_log.h"
#include "base/errors.h"
#include "services/connection/socket_service.h"
#include "services/storage/storage_service.h"
#include "ui/screen_host.h"

namespace quelto {

// The avatar is treated as a file only while it equals the path picked on this page and that file
// still exists. Any other avatar text yields nullopt.
std::optional<QString> SettingsScreenState::avatarFile() const
{
    if (!m_avatar || !m_pickedAvatarPath || *m_avatar != *m_pickedAvatarPath || !QFileInfo(*m_avatar).isFile())
        return std::nullopt;
    return m_avatar;
}

QCoro::Task<void> SettingsScreenState::showAvatarActions()
{
    ActionSheetRequest sheet;
    sheet.actions.append(SheetAction{QStringLiteral("change"), QStringLiteral("photo_library"), uiText(QStringLiteral("changeAvatar"))});
    // Deletion is offered only when there is an avatar to delete.
    if (m_avatar && !m_avatar->isEmpty()) {
        SheetAction remove{QStringLiteral("delete"), QStringLiteral("delete"), uiText(QStringLiteral("deleteAvatar"))};
        remove.destructive = true;
        sheet.actions.append(remove);
    }
    sheet.actions.append(SheetAction{QStringLiteral("cancel"), QStringLiteral("close"), uiText(QStringLiteral("cancel"))});
    QPointer<SettingsScreenState> self(this);
    const std::optional<QString> choice = co_await m_host.chooseAction(std::move(sheet));
    if (!self || !shown() || !choice)
        co_return;
    // The cancel entry matches neither branch and simply ends the task. Nothing touches this
    // object after the nested tasks, which make their own checks that the page still exists.
    if (*choice == QLatin1String("change"))
        co_await pickAvatar();
    else if (*choice == QLatin1String("delete"))
        co_await deleteAvatar();
}

QCoro::Task<void> SettingsScreenState::pickAvatar()
{
    FilePickRequest pick;
    pick.kind = FilePickRequest::Kind::Image;
    QPointer<SettingsScreenState> self(this);
    const std::optional<PickedFile> picked = co_await m_host.pickFile(std::move(pick));
    if (!self || !shown() || !picked || picked->path.isEmpty())
        co_return;
    const QString path = picked->path;
    // The name is copied because the page may be gone when the upload returns. The restore below
    // runs before that check, so it may use only locals and the storage.
    const QString user = m_username;
    m_isUploadingAvatar = true;
    Q_EMIT changed();

    // The path is the avatar only while it is being sent; on any failure the one stored before
    // comes back, so a path never stays stored as an avatar text.
    std::optional<QString> previous;
    SocketService::AvatarUpload upload;
    try {
        previous = StorageService::getAvatar(user);
        StorageService::saveAvatar(user, path);
        upload = co_await m_env.socket.setAvatarFromPath(path);
    } catch (const std::exception &error) {
        // An exception is turned into a failed upload, so a refusal and a throw share the same
        // restore and error notice.
        upload = {false, errorText(error)};
    }
    if (!upload.sent) {
        try {
            // With no avatar stored before, the entry is removed rather than filled with an empty
            // text.
            if (previous)
                StorageService::saveAvatar(user, *previous);
            else
                co_await StorageService::removeAvatar(user);
        } catch (const std::exception &error) {
            QUELTO_LOG(QStringLiteral("⚠️ Прежняя аватарка не восстановлена: ") + errorText(error));
        }
    }
    if (!self || !shown())
        co_return;
    m_isUploadingAvatar = false;
    if (!upload.sent) {
        m_host.showSnackBar(SnackBarRequest::error(Texts::errorPrefix + upload.error));
        Q_EMIT changed();
        co_return;
    }
    // Both fields get the same path, which is what lets avatarFile() return it as a file.
    m_avatar = path;
    m_pickedAvatarPath = path;
    m_host.showSnackBar(SnackBarRequest::accent(Texts::avatarUpdated));
    Q_EMIT changed();
}

// Overwrites the stored avatar with an empty text and then asks the socket service to delete it.
// The page's own fields are reset only after both steps succeed.
QCoro::Task<void> SettingsScreenState::deleteAvatar()
{
    QPointer<SettingsScreenState> self(this);
    try {
        StorageService::saveAvatar(m_username, QString());
        co_await m_env.socket.deleteAvatar();
    } catch (const std::exception &error) {
        // self is tested before m_host is used, since the page may have been destroyed during the
        // wait.
        if (self && self->shown())
            m_host.showSnackBar(SnackBarRequest::error(Texts::deleteErrorPrefix + errorText(error)));
        co_return;
    }
    if (!self || !shown())
        co_return;
    m_avatar.reset();
    m_pickedAvatarPath.reset();
    m_host.showSnackBar(SnackBarRequest::error(Texts::avatarDeleted));
    Q_EMIT changed();
}

}  // namespace quelto
