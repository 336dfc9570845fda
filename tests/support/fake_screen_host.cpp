/*
 * Screen host that shows nothing: requests go into public lists, and those needing a reply then
 * wait on the answer queue for their kind. A test can script the reply beforehand, or inspect the
 * recorded request while it is pending and answer it afterwards. Plain calls such as openUrl
 * return a preset result at once.
 */
#include "support/fake_screen_host.h"

namespace quelto::test {

// Built from the full history, in order of showing. Hiding or clearing snack bars only raises
// counters, so their texts still appear here.
QStringList FakeScreenHost::snackBarTexts() const
{
    QStringList texts;
    for (const SnackBarRequest &request : snackBars)
        texts.append(request.text);
    return texts;
}

QStringList FakeScreenHost::pushedPageNames() const
{
    QStringList names;
    for (const PageRequest &request : pushedPages)
        names.append(request.name);
    return names;
}

int FakeScreenHost::showSnackBar(const SnackBarRequest &request)
{
    snackBars.append(request);
    // The id is the list size after appending: 1 for the first snack bar, 2 for the second.
    return int(snackBars.size());
}

QCoro::Task<bool> FakeScreenHost::confirm(ConfirmRequest request)
{
    // Recorded before the wait, so an unanswered request is already visible to the test.
    // Overlapping ones are answered oldest first.
    confirms.append(std::move(request));
    co_return co_await confirmAnswers.next();
}

QCoro::Task<std::optional<QString>> FakeScreenHost::askText(InputRequest request)
{
    textRequests.append(std::move(request));
    co_return co_await textAnswers.next();
}

// Shares its answer type with askText and popupMenu but not its queue, so a reply scripted for one
// is never used up by another.
QCoro::Task<std::optional<QString>> FakeScreenHost::chooseAction(ActionSheetRequest request)
{
    actionSheets.append(std::move(request));
    co_return co_await actionAnswers.next();
}

QCoro::Task<QVariant> FakeScreenHost::showSheet(SheetRequest request)
{
    sheets.append(std::move(request));
    co_return co_await sheetAnswers.next();
}

QCoro::Task<QVariant> FakeScreenHost::showDialog(DialogRequest request)
{
    dialogs.append(std::move(request));
    co_return co_await dialogAnswers.next();
}

QCoro::Task<std::optional<QString>> FakeScreenHost::popupMenu(PopupMenuRequest request)
{
    popupMenus.append(std::move(request));
    co_return co_await popupAnswers.next();
}

QCoro::Task<std::optional<PickedFile>> FakeScreenHost::pickFile(FilePickRequest request)
{
    filePicks.append(request);
    co_return co_await fileAnswers.next();
}

QCoro::Task<std::optional<QDate>> FakeScreenHost::pickDate(DatePickRequest request)
{
    datePicks.append(request);
    co_return co_await dateAnswers.next();
}

QCoro::Task<std::optional<QTime>> FakeScreenHost::pickTime(TimePickRequest request)
{
    timePicks.append(request);
    co_return co_await timeAnswers.next();
}

bool FakeScreenHost::openUrl(const QUrl &url)
{
    // Recorded even when the preset result is false.
    openedUrls.append(url);
    return openUrlResult;
}

QCoro::Task<QVariant> FakeScreenHost::pushPage(PageRequest request)
{
    pushedPages.append(std::move(request));
    co_return co_await pageResults.next();
}

bool FakeScreenHost::closePage(const QString &name)
{
    closedPages.append(name);
    return closePageResult;
}

}  // namespace quelto::test
