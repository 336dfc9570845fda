#pragma once

#include <QPointer>
#include <QWidget>

#include "ui/screen_host.h"

namespace quelto {

class Navigator;
class SnackBarHost;

// The ScreenHost of a screen shown in the root window: notices through the root's snack-bar host,
// sheets and dialogs as modal layers over the root, pages through the root navigator.
//
// `screen` is the screen's widget: a page of the navigator, or a widget inside one (a conversation
// in the right pane of the list, for example). The screen counts as shown while that widget exists
// and, when it sits in a navigator page, while that page is still in the stack.
class WidgetScreenHost final : public ScreenHost {
public:
    WidgetScreenHost(QWidget *screen, Navigator *navigator, SnackBarHost *snackBars);
    // Uses the root navigator and snack-bar host (velmoraNavigatorKey / velmoraMessengerKey).
    explicit WidgetScreenHost(QWidget *screen);

    bool isShown() const override;

    int showSnackBar(const SnackBarRequest &request) override;
    void hideCurrentSnackBar() override;
    void clearSnackBars() override;

    QCoro::Task<bool> confirm(ConfirmRequest request) override;
    QCoro::Task<std::optional<QString>> askText(InputRequest request) override;
    QCoro::Task<std::optional<QString>> chooseAction(ActionSheetRequest request) override;
    QCoro::Task<QVariant> showSheet(SheetRequest request) override;
    QCoro::Task<QVariant> showDialog(DialogRequest request) override;
    QCoro::Task<std::optional<QString>> popupMenu(PopupMenuRequest request) override;

    QCoro::Task<std::optional<PickedFile>> pickFile(FilePickRequest request) override;
    QCoro::Task<std::optional<QDate>> pickDate(DatePickRequest request) override;
    QCoro::Task<std::optional<QTime>> pickTime(TimePickRequest request) override;

    void setClipboardText(const QString &text) override;
    QString clipboardText() const override;
    bool openUrl(const QUrl &url) override;

    QCoro::Task<QVariant> pushPage(PageRequest request) override;
    void replaceScreen(PageRequest request) override;
    void resetTo(PageRequest request) override;
    void closeScreen(const QVariant &result = {}) override;
    bool closePage(const QString &name) override;

    // The navigator page that holds the screen, or null.
    QWidget *page() const;

    // Only web and mail addresses are handed to the system.
    static bool isOpenableUrl(const QUrl &url);

private:
    Navigator *navigator() const;
    SnackBarHost *snackBars() const;

    QPointer<QWidget> m_screen;
    QPointer<Navigator> m_navigator;
    QPointer<SnackBarHost> m_snackBars;
    bool m_useRootKeys = false;
};

}  // namespace quelto
