#pragma once

#include <QImage>
#include <QString>

#include "ui/requests.h"

namespace quelto {
class Clock;
}

namespace quelto::chat_list_dialogs {

// Object names of the dialogs' buttons, for tests.
inline constexpr char kDecline[] = "chatListDialogDecline";
inline constexpr char kAccept[] = "chatListDialogAccept";

// "Запрос связи": the sender wants to get in touch, with their message in a box when there is
// one; it answers true for "Принять" and false for "Отклонить", and cannot be dismissed otherwise.
DialogRequest communicationRequest(const QString &from, const QString &message);
// The encryption invitation of a peer, in the interface language; true for the accepting action.
DialogRequest e2eeInvite(const QString &title, const QString &text, const QString &decline, const QString &accept);
// "Групповые чаты обновляются": the time left until group chats open, recomputed from `clock`
// every second while the dialog is open, and "Понятно", which closes it. `clock` must outlive it.
DialogRequest groupMaintenance(const Clock &clock);
// The avatar enlarged as a circle of `diameter` with a gold ring and the name under it; a tap closes it.
DialogRequest avatarPreview(const QImage &image, const QString &name, int diameter);

}  // namespace quelto::chat_list_dialogs
