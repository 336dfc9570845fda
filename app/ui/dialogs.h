#pragma once

#include <QString>
#include <QVariant>

#include <optional>

#include <qcoro/qcorotask.h>

#include "ui/requests.h"

class QWidget;

namespace quelto {

class ModalLayer;

// Bottom sheets and dialogs shown as modal layers over `host` (see ModalLayer::hostFor). Each
// coroutine ends when the layer closes by any means; they never run a nested event loop. The
// `opened` out-parameters, when given, receive the layer at once (for tests and for closing it
// from outside).

QCoro::Task<QVariant> showSheet(QWidget *host, SheetRequest request, ModalLayer **opened = nullptr);
QCoro::Task<std::optional<QString>> showActionSheet(QWidget *host, ActionSheetRequest request,
                                                    ModalLayer **opened = nullptr);
QCoro::Task<QVariant> showDialog(QWidget *host, DialogRequest request, ModalLayer **opened = nullptr);
QCoro::Task<bool> showConfirmDialog(QWidget *host, ConfirmRequest request, ModalLayer **opened = nullptr);
QCoro::Task<std::optional<QString>> showInputDialog(QWidget *host, InputRequest request,
                                                    ModalLayer **opened = nullptr);

// Object names of the parts that tests and style sheets look for.
namespace dialog_parts {
inline constexpr char kTitle[] = "dialogTitle";
inline constexpr char kTitleIcon[] = "dialogTitleIcon";
inline constexpr char kText[] = "dialogText";
inline constexpr char kConfirm[] = "dialogConfirm";
inline constexpr char kCancel[] = "dialogCancel";
inline constexpr char kField[] = "dialogField";
inline constexpr char kCounter[] = "dialogCounter";
inline constexpr char kSheetTitle[] = "sheetTitle";
}  // namespace dialog_parts

}  // namespace quelto
