#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>

#include <optional>

#include <qcoro/qcorotask.h>

#include "ui/requests.h"
#include "ui/snack_bar.h"

namespace quelto {

// Everything a screen's state class may ask of the window around it: notices, questions, sheets,
// pickers, the clipboard, links and navigation. The widget implementation (WidgetScreenHost) shows
// them in the root window; tests use a fake that records requests and answers them.
//
// Every coroutine here completes when the user has answered (or dismissed); the caller must check
// isShown() afterwards before touching its state, since the screen may have closed meanwhile.
//
// With g++ 12, build a request in a named variable and pass it moved: a temporary built inside the
// co_await expression itself (`co_await host.confirm({...})`) can be destroyed twice.
class ScreenHost {
public:
    virtual ~ScreenHost() = default;

    // False once the screen has closed (or was never put on screen).
    virtual bool isShown() const = 0;

    // Returns the notice's id.
    virtual int showSnackBar(const SnackBarRequest &request) = 0;
    virtual void hideCurrentSnackBar() = 0;
    virtual void clearSnackBars() = 0;

    virtual QCoro::Task<bool> confirm(ConfirmRequest request) = 0;
    virtual QCoro::Task<std::optional<QString>> askText(InputRequest request) = 0;
    virtual QCoro::Task<std::optional<QString>> chooseAction(ActionSheetRequest request) = 0;
    virtual QCoro::Task<QVariant> showSheet(SheetRequest request) = 0;
    virtual QCoro::Task<QVariant> showDialog(DialogRequest request) = 0;
    // A popup menu at a global position (opened with QMenu::popup, never a nested loop).
    virtual QCoro::Task<std::optional<QString>> popupMenu(PopupMenuRequest request) = 0;

    virtual QCoro::Task<std::optional<PickedFile>> pickFile(FilePickRequest request) = 0;
    // Nothing when dismissed.
    virtual QCoro::Task<std::optional<QDate>> pickDate(DatePickRequest request) = 0;
    virtual QCoro::Task<std::optional<QTime>> pickTime(TimePickRequest request) = 0;

    virtual void setClipboardText(const QString &text) = 0;
    virtual QString clipboardText() const = 0;
    // Opens the address in the system's browser; false when that failed.
    virtual bool openUrl(const QUrl &url) = 0;

    // Pushes a page over this screen and gives its result when it closes.
    virtual QCoro::Task<QVariant> pushPage(PageRequest request) = 0;
    // Puts a page in place of this screen (the sign-in screen leading on, for instance).
    virtual void replaceScreen(PageRequest request) = 0;
    // Closes every page and shows this one alone.
    virtual void resetTo(PageRequest request) = 0;
    // Closes this screen with a result.
    virtual void closeScreen(const QVariant &result = {}) = 0;
    // Closes the topmost page of that route name; false when none is open.
    virtual bool closePage(const QString &name) = 0;
};

}  // namespace quelto
