#pragma once

#include <QHash>
#include <QList>
#include <QStringList>
#include <QUrl>

#include "ui/completion.h"
#include "ui/screen_host.h"

namespace quelto::test {

// Answers of one kind of request: scripted answers are used first, in order; a request with no
// scripted answer left waits until the test answers it. Either way the answer reaches the screen
// on a later turn of the event loop, as a real dialog's would, so tests wait with waitUntil.
template<typename T>
class AnswerQueue {
public:
    void script(T answer) { m_scripted.append(std::move(answer)); }
    int pendingCount() const { return int(m_waiting.size()); }
    // Answers the oldest waiting request; false when none waits.
    bool answer(T value)
    {
        if (m_waiting.isEmpty())
            return false;
        m_waiting.takeFirst().complete(std::move(value));
        return true;
    }
    QCoro::Task<T> next()
    {
        Completion<T> done;
        if (!m_scripted.isEmpty()) {
            T value = m_scripted.takeFirst();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [done, value] { done.complete(value); }, Qt::QueuedConnection);
        } else {
            m_waiting.append(done);
        }
        co_return co_await done.wait();
    }

private:
    QList<T> m_scripted;
    QList<Completion<T>> m_waiting;
};

// A ScreenHost for state classes under test: it records every request and answers from scripts.
class FakeScreenHost final : public ScreenHost {
public:
    bool shown = true;

    // What the screen asked for, in order.
    QList<SnackBarRequest> snackBars;
    int hideCurrentSnackBarCount = 0;
    int clearSnackBarsCount = 0;
    QList<ConfirmRequest> confirms;
    QList<InputRequest> textRequests;
    QList<ActionSheetRequest> actionSheets;
    QList<SheetRequest> sheets;
    QList<DialogRequest> dialogs;
    QList<PopupMenuRequest> popupMenus;
    QList<FilePickRequest> filePicks;
    QList<DatePickRequest> datePicks;
    QList<TimePickRequest> timePicks;
    QList<PageRequest> pushedPages;
    QList<PageRequest> replacements;
    QList<PageRequest> resets;
    QList<QVariant> closedWith;  // results of closeScreen
    QStringList closedPages;     // names given to closePage
    QList<QUrl> openedUrls;
    QString clipboard;
    bool openUrlResult = true;
    bool closePageResult = true;

    // Answers.
    AnswerQueue<bool> confirmAnswers;
    AnswerQueue<std::optional<QString>> textAnswers;
    AnswerQueue<std::optional<QString>> actionAnswers;
    AnswerQueue<QVariant> sheetAnswers;
    AnswerQueue<QVariant> dialogAnswers;
    AnswerQueue<std::optional<QString>> popupAnswers;
    AnswerQueue<std::optional<PickedFile>> fileAnswers;
    AnswerQueue<std::optional<QDate>> dateAnswers;
    AnswerQueue<std::optional<QTime>> timeAnswers;
    AnswerQueue<QVariant> pageResults;

    QStringList snackBarTexts() const;
    QString lastSnackBarText() const { return snackBars.isEmpty() ? QString() : snackBars.last().text; }
    QStringList pushedPageNames() const;

    bool isShown() const override { return shown; }
    int showSnackBar(const SnackBarRequest &request) override;
    void hideCurrentSnackBar() override { ++hideCurrentSnackBarCount; }
    void clearSnackBars() override { ++clearSnackBarsCount; }

    QCoro::Task<bool> confirm(ConfirmRequest request) override;
    QCoro::Task<std::optional<QString>> askText(InputRequest request) override;
    QCoro::Task<std::optional<QString>> chooseAction(ActionSheetRequest request) override;
    QCoro::Task<QVariant> showSheet(SheetRequest request) override;
    QCoro::Task<QVariant> showDialog(DialogRequest request) override;
    QCoro::Task<std::optional<QString>> popupMenu(PopupMenuRequest request) override;
    QCoro::Task<std::optional<PickedFile>> pickFile(FilePickRequest request) override;
    QCoro::Task<std::optional<QDate>> pickDate(DatePickRequest request) override;
    QCoro::Task<std::optional<QTime>> pickTime(TimePickRequest request) override;

    void setClipboardText(const QString &text) override { clipboard = text; }
    QString clipboardText() const override { return clipboard; }
    bool openUrl(const QUrl &url) override;

    QCoro::Task<QVariant> pushPage(PageRequest request) override;
    void replaceScreen(PageRequest request) override { replacements.append(std::move(request)); }
    void resetTo(PageRequest request) override { resets.append(std::move(request)); }
    void closeScreen(const QVariant &result = {}) override { closedWith.append(result); }
    bool closePage(const QString &name) override;
};

}  // namespace quelto::test
