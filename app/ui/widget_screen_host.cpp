/*
 * Carries out one screen's requests for notices, dialogs, file choices, links and page moves,
 * though the screen may vanish while this object lives on. Screen, navigator and snack-bar host
 * are held as QPointers or looked up through the root keys, and a call that finds what it needs
 * gone does nothing or gives an empty answer. Dialog calls hand the screen to free functions and
 * await the result; the date and time pickers supply a body made by pickerBody(). Replacing or
 * closing the screen starts from page().
 */
#include "ui/widget_screen_host.h"

#include <QCalendarWidget>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "ui/completion.h"
#include "ui/dialogs.h"
#include "ui/navigator.h"
#include "ui/popup_menu.h"
#include "ui/root_keys.h"
#include "ui/snack_bar_host.h"

namespace quelto {

WidgetScreenHost::WidgetScreenHost(QWidget *screen, Navigator *navigator, SnackBarHost *snackBars)
    : m_screen(screen), m_navigator(navigator), m_snackBars(snackBars)
{
}

// The two pointers stay null here. With m_useRootKeys set, both getters ask the root keys on each
// call, so a root registered after construction is still found.
WidgetScreenHost::WidgetScreenHost(QWidget *screen) : m_screen(screen), m_useRootKeys(true) {}

Navigator *WidgetScreenHost::navigator() const
{
    return m_useRootKeys ? velmoraNavigatorKey() : m_navigator.data();
}

SnackBarHost *WidgetScreenHost::snackBars() const
{
    return m_useRootKeys ? velmoraMessengerKey() : m_snackBars.data();
}

QWidget *WidgetScreenHost::page() const
{
    Navigator *nav = navigator();
    if (!nav)
        return nullptr;
    // Climbs until a widget's direct parent is the navigator. From a conversation inside a pane of
    // a page it goes conversation, pane, page, and returns the page. A screen outside the
    // navigator runs out of parents and gives null.
    for (QWidget *w = m_screen; w; w = w->parentWidget()) {
        if (w->parentWidget() == nav)
            return w;
    }
    return nullptr;
}

bool WidgetScreenHost::isShown() const
{
    if (!m_screen)
        return false;
    Navigator *nav = navigator();
    if (!nav)
        return true;
    // A page that has left the stack is only waiting to be deleted.
    QWidget *holder = page();
    // A screen without a holding page lives outside the navigator, where its existence is all
    // there is to go by.
    return !holder || nav->contains(holder);
}

int WidgetScreenHost::showSnackBar(const SnackBarRequest &request)
{
    SnackBarHost *host = snackBars();
    if (!host)
        return 0;
    // A screen's notice is about that screen: once it is gone, a notice still waiting is dropped.
    SnackBarRequest notice = request;
    QPointer<QWidget> screen(m_screen);
    // The notice applies while the screen exists and, if the caller gave a test of its own, while
    // that test holds as well. The lambda captures the QPointer and not `this`, so it does not
    // depend on this object's lifetime.
    notice.stillApplies = [screen, also = request.stillApplies] { return screen && (!also || also()); };
    return host->show(std::move(notice));
}

void WidgetScreenHost::hideCurrentSnackBar()
{
    if (SnackBarHost *host = snackBars())
        host->hideCurrent();
}

void WidgetScreenHost::clearSnackBars()
{
    if (SnackBarHost *host = snackBars())
        host->clear();
}

// The request is taken by value so that the coroutine frame owns it; a reference could outlive the
// caller's object once the coroutine is suspended. The other awaiting methods do the same.
QCoro::Task<bool> WidgetScreenHost::confirm(ConfirmRequest request)
{
    if (!m_screen)
        co_return false;
    co_return co_await showConfirmDialog(m_screen, std::move(request));
}

QCoro::Task<std::optional<QString>> WidgetScreenHost::askText(InputRequest request)
{
    if (!m_screen)
        co_return std::nullopt;
    co_return co_await showInputDialog(m_screen, std::move(request));
}

QCoro::Task<std::optional<QString>> WidgetScreenHost::chooseAction(ActionSheetRequest request)
{
    if (!m_screen)
        co_return std::nullopt;
    co_return co_await showActionSheet(m_screen, std::move(request));
}

QCoro::Task<QVariant> WidgetScreenHost::showSheet(SheetRequest request)
{
    if (!m_screen)
        co_return QVariant();
    // The namespace is spelled out because a plain showSheet would find this member instead of the
    // free function; showDialog needs the same.
    co_return co_await quelto::showSheet(m_screen, std::move(request));
}

QCoro::Task<QVariant> WidgetScreenHost::showDialog(DialogRequest request)
{
    if (!m_screen)
        co_return QVariant();
    co_return co_await quelto::showDialog(m_screen, std::move(request));
}

QCoro::Task<std::optional<QString>> WidgetScreenHost::popupMenu(PopupMenuRequest request)
{
    if (!m_screen)
        co_return std::nullopt;
    co_return co_await showPopupMenu(m_screen, std::move(request));
}

QCoro::Task<std::optional<PickedFile>> WidgetScreenHost::pickFile(FilePickRequest request)
{
    if (!m_screen)
        co_return std::nullopt;
    auto *dialog = new QFileDialog(m_screen->window(), request.title);
    dialog->setObjectName(QStringLiteral("filePicker"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    switch (request.kind) {
    case FilePickRequest::Kind::Image:
        dialog->setNameFilter(QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.webp *.bmp *.heic)"));
        break;
    case FilePickRequest::Kind::Video:
        dialog->setNameFilter(QStringLiteral("Videos (*.mp4 *.mov *.m4v *.webm *.mkv *.avi *.3gp)"));
        break;
    case FilePickRequest::Kind::AnyFile:
        break;
    }
    // Up to two of the three connections below can fire for one dialog: after a selection, its
    // deletion calls complete() as well. The code counts on the first answer being the one that is
    // kept.
    Completion<std::optional<PickedFile>> picked;
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [picked](const QString &path) {
        picked.complete(PickedFile{path, QFileInfo(path).fileName()});
    });
    // Covers a dialog deleted along with its parent window, without being rejected; otherwise the
    // await below would never end.
    QObject::connect(dialog, &QObject::destroyed, [picked] { picked.complete(std::nullopt); });
    QObject::connect(dialog, &QDialog::rejected, dialog, [picked] { picked.complete(std::nullopt); });
    dialog->open();
    co_return co_await picked.wait();
}

namespace {

// A dialog body with the picker on top and "Отмена" / "OK" below; OK closes with what `value` reads.
QWidget *pickerBody(QWidget *parent, QWidget *picker, std::function<QVariant()> value, const CloseWith &close)
{
    auto *body = new QWidget(parent);
    auto *column = new QVBoxLayout(body);
    // The picker is created without a parent; the body adopts it here and deletes it with itself.
    picker->setParent(body);
    column->addWidget(picker);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Отмена"), body);
    cancel->setObjectName(QStringLiteral("pickerCancel"));
    auto *ok = new QPushButton(QStringLiteral("OK"), body);
    ok->setObjectName(QStringLiteral("pickerOk"));
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    column->addLayout(buttons);
    // An invalid QVariant means no choice; pickDate() and pickTime() turn it into nullopt.
    QObject::connect(cancel, &QPushButton::clicked, body, [close] { close(QVariant()); });
    // The value is read at the click, so the last change made in the picker counts.
    QObject::connect(ok, &QPushButton::clicked, body, [close, value = std::move(value)] { close(value()); });
    return body;
}

}  // namespace

QCoro::Task<std::optional<QDate>> WidgetScreenHost::pickDate(DatePickRequest request)
{
    if (!m_screen)
        co_return std::nullopt;
    DialogRequest dialog;
    dialog.name = QStringLiteral("datePicker");
    dialog.title = request.title;
    // The request is copied into the builder, which therefore holds its own limits and starting
    // value whenever the dialog calls it.
    dialog.build = [request](QWidget *parent, const CloseWith &close) {
        auto *calendar = new QCalendarWidget;
        calendar->setObjectName(QStringLiteral("datePickerCalendar"));
        // The range goes in before the selection, so the initial date meets the requested limits
        // and not the calendar's defaults.
        calendar->setDateRange(request.first, request.last);
        calendar->setSelectedDate(request.initial);
        return pickerBody(parent, calendar, [calendar] { return QVariant(calendar->selectedDate()); }, close);
    };
    const QVariant answer = co_await quelto::showDialog(m_screen, std::move(dialog));
    // Cancelling fails the first test, as an invalid QVariant converts to nothing. The second
    // rejects a QDate that holds no real day.
    if (!answer.canConvert<QDate>() || !answer.toDate().isValid())
        co_return std::nullopt;
    co_return answer.toDate();
}

QCoro::Task<std::optional<QTime>> WidgetScreenHost::pickTime(TimePickRequest request)
{
    if (!m_screen)
        co_return std::nullopt;
    DialogRequest dialog;
    dialog.name = QStringLiteral("timePicker");
    dialog.title = request.title;
    dialog.build = [request](QWidget *parent, const CloseWith &close) {
        auto *edit = new QTimeEdit(request.initial);
        edit->setObjectName(QStringLiteral("timePickerEdit"));
        // A 24-hour clock in every interface language: five past nine in the evening reads 21:05.
        edit->setDisplayFormat(QStringLiteral("HH:mm"));
        return pickerBody(parent, edit, [edit] { return QVariant(edit->time()); }, close);
    };
    const QVariant answer = co_await quelto::showDialog(m_screen, std::move(dialog));
    if (!answer.canConvert<QTime>() || !answer.toTime().isValid())
        co_return std::nullopt;
    co_return answer.toTime();
}

void WidgetScreenHost::setClipboardText(const QString &text)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

QString WidgetScreenHost::clipboardText() const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text() : QString();
}

bool WidgetScreenHost::isOpenableUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid())
        return false;
    // A mail link keeps its recipient in the path and has no host, so it gets its own test. Web
    // links need a host, and any other scheme, such as file, is refused.
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("https") || scheme == QLatin1String("http")) && !url.host().isEmpty();
}

bool WidgetScreenHost::openUrl(const QUrl &url)
{
    if (!isOpenableUrl(url))
        return false;
    return QDesktopServices::openUrl(url);
}

QCoro::Task<QVariant> WidgetScreenHost::pushPage(PageRequest request)
{
    Navigator *nav = navigator();
    // Checked before build() runs, so no page is created that no navigator would take over.
    if (!nav || !request.build)
        co_return QVariant();
    co_return co_await nav->pushAndWait(request.build(), request.name);
}

void WidgetScreenHost::replaceScreen(PageRequest request)
{
    Navigator *nav = navigator();
    if (!nav || !request.build)
        return;
    QWidget *holder = page();
    // If the screen sits outside the navigator or its page has already left the stack, there is
    // nothing to replace, and the new page is pushed on top.
    if (holder && nav->contains(holder))
        nav->replace(holder, request.build(), request.name);
    else
        nav->push(request.build(), request.name);
}

void WidgetScreenHost::resetTo(PageRequest request)
{
    Navigator *nav = navigator();
    if (!nav || !request.build)
        return;
    nav->resetTo(request.build(), request.name);
}

void WidgetScreenHost::closeScreen(const QVariant &result)
{
    Navigator *nav = navigator();
    QWidget *holder = page();
    // Closes the whole page that holds the screen; for a screen nested in a page, everything else
    // on that page goes too.
    if (nav && holder)
        nav->close(holder, result);
}

bool WidgetScreenHost::closePage(const QString &name)
{
    Navigator *nav = navigator();
    if (!nav)
        return false;
    QWidget *found = nav->findPage(name);
    // False both when no page has that name and when the navigator reports that it did not close
    // it.
    return found && nav->close(found);
}

}  // namespace quelto
