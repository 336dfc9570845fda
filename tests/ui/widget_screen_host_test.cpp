/*
 * Checks the host through which a screen reaches navigation, notices, dialogs, the file picker and
 * link rules. The fixture builds a real root window with a Navigator, a SnackBarHost and one
 * pushed page, and the tests act on the widgets that appear. Questions, pushed pages and file
 * picks are coroutines: a test starts one with run, plays the user's part on the open widget, then
 * waits for the stored result. The last test passes no navigator and relies on the global root
 * keys instead.
 */
#include "base/detach.h"
#include "ui/widget_screen_host.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "support/wait_until.h"
#include "ui/dialogs.h"
#include "ui/modal_layer.h"
#include "ui/navigator.h"
#include "ui/root_keys.h"
#include "ui/snack_bar_host.h"

using namespace quelto;
using quelto::test::waitUntil;

namespace {

class WidgetScreenHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.setProperty("queltoOverlayHost", true);
        root.resize(800, 600);
        auto *layout = new QVBoxLayout(&root);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(&root);
        layout->addWidget(navigator);
        snackBars = new SnackBarHost(&root);
        root.show();
        screen = new QLabel("screen");
        navigator->push(screen, "screen");
    }

    // Starts the task and returns at once with a slot that is filled when the task ends, so the
    // test can act on the dialog or page in between.
    template<typename T>
    std::shared_ptr<std::optional<T>> run(QCoro::Task<T> task)
    {
        // Shared with the coroutine, so the slot stays valid even if a failed assertion leaves the
        // test before the task has finished.
        auto out = std::make_shared<std::optional<T>>();
        auto waiter = [](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> into) -> QCoro::Task<void> {
            *into = co_await std::move(t);
        };
        detach(waiter(std::move(task), out));
        return out;
    }

    // The navigator and the snack bar host are children of this widget, which deletes them, so the
    // raw pointers below own nothing.
    QWidget root;
    Navigator *navigator = nullptr;
    SnackBarHost *snackBars = nullptr;
    QWidget *screen = nullptr;
};

TEST_F(WidgetScreenHostTest, TheScreenIsShownWhileItsPageIsInTheStack)
{
    WidgetScreenHost host(screen, navigator, snackBars);
    EXPECT_TRUE(host.isShown());
    // A widget inside the page (a pane) belongs to the same page.
    auto *pane = new QWidget(screen);
    // The host gets an inner widget and must find the page around it, so page() gives the screen
    // and not the pane.
    WidgetScreenHost paneHost(pane, navigator, snackBars);
    EXPECT_EQ(paneHost.page(), screen);
    navigator->push(new QLabel("over"), "over");
    EXPECT_TRUE(host.isShown()) << "covered is still shown";
    // Removal takes the page off the stack at once but deletes it later. isShown must already be
    // false in between, and page() turns null only once the event loop has done the deletion.
    navigator->remove(screen);
    EXPECT_FALSE(host.isShown()) << "closed but not deleted yet";
    EXPECT_FALSE(paneHost.isShown());
    ASSERT_TRUE(waitUntil([&] { return !paneHost.page(); }));
    EXPECT_FALSE(host.isShown());
}

TEST_F(WidgetScreenHostTest, NoticesAndQuestionsReachTheRoot)
{
    WidgetScreenHost host(screen, navigator, snackBars);
    host.showSnackBar(SnackBarRequest::error("Нет подключения к серверу", 10'000));
    EXPECT_EQ(snackBars->currentText(), "Нет подключения к серверу");
    host.clearSnackBars();
    EXPECT_FALSE(snackBars->isShowing());

    auto answer = run(host.confirm({"Delete?", "", "Cancel", "Delete"}));
    // No wait is needed: the task runs up to its first suspension inside run, and by then the
    // layer is open.
    ASSERT_EQ(ModalLayer::openLayers(&root).size(), 1);
    ModalLayer *layer = ModalLayer::openLayers(&root).first();
    QTest::mouseClick(layer->findChild<QPushButton *>(dialog_parts::kConfirm), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return answer->has_value(); }));
    EXPECT_TRUE(**answer);
}

TEST_F(WidgetScreenHostTest, PagesPushReplaceAndClose)
{
    WidgetScreenHost host(screen, navigator, snackBars);
    auto result = run(host.pushPage({"details", [] { return new QLabel("details"); }}));
    EXPECT_EQ(Navigator::pageName(navigator->top()), "details");
    // The value given to pop becomes the result of the pushPage task that is still waiting.
    navigator->pop(QStringLiteral("picked"));
    ASSERT_TRUE(waitUntil([&] { return result->has_value(); }));
    EXPECT_EQ((*result)->toString(), "picked");

    EXPECT_FALSE(host.closePage("nothing"));
    host.replaceScreen({"list", [] { return new QLabel("list"); }});
    // The depth stays at 1 because the new page takes the old one's place, which also ends isShown
    // for the old host.
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_EQ(Navigator::pageName(navigator->top()), "list");
    EXPECT_FALSE(host.isShown());

    // The first host belongs to a page that has left the stack, so the new top page gets its own.
    WidgetScreenHost listHost(navigator->top(), navigator, snackBars);
    navigator->push(new QLabel("a"), "a");
    // Two pages are stacked here, "list" and "a"; both give way to "home".
    listHost.resetTo({"home", [] { return new QLabel("home"); }});
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_EQ(Navigator::pageName(navigator->top()), "home");
}

TEST_F(WidgetScreenHostTest, OnlyWebAndMailAddressesAreOpened)
{
    const std::vector<std::pair<const char *, bool>> cases = {
        {"https://etherscan.io/address/0x1", true},
        {"http://127.0.0.1:8765/x", true},
        {"mailto:support@example.org", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"smb://host/share", false},
        {"", false},
    };
    for (const auto &[url, openable] : cases)
        EXPECT_EQ(WidgetScreenHost::isOpenableUrl(QUrl(QString::fromLatin1(url))), openable) << url;
}

TEST_F(WidgetScreenHostTest, PickFileGivesThePathAndNameOrNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("photo.png");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();

    WidgetScreenHost host(screen, navigator, snackBars);
    auto picked = run(host.pickFile({FilePickRequest::Kind::Image, "Photo"}));
    QFileDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = root.findChild<QFileDialog *>("filePicker")) != nullptr; }));
    dialog->selectFile(path);
    // accept is a protected slot in QFileDialog, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(waitUntil([&] { return picked->has_value(); }));
    // The outer optional says the task has ended, the inner one whether a file was picked. After a
    // cancel the inner one is empty.
    ASSERT_TRUE(picked->value().has_value());
    EXPECT_EQ(picked->value()->path, path);
    EXPECT_EQ(picked->value()->name, "photo.png");

    auto cancelled = run(host.pickFile({}));
    ASSERT_TRUE(waitUntil([&] { return (dialog = root.findChild<QFileDialog *>("filePicker")) != nullptr; }));
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return cancelled->has_value(); }));
    EXPECT_FALSE(cancelled->value().has_value());
}

TEST_F(WidgetScreenHostTest, WithoutAnExplicitNavigatorTheRootKeysServe)
{
    // These keys are global and serve a host that is built with a screen alone.
    velmoraRootKeys().navigator = navigator;
    velmoraRootKeys().messenger = snackBars;
    WidgetScreenHost host(screen);
    EXPECT_TRUE(host.isShown());
    host.showSnackBar(SnackBarRequest::plain("hello", 10'000));
    EXPECT_EQ(snackBars->currentText(), "hello");
    host.closeScreen();
    EXPECT_FALSE(host.isShown());
    // Cleared because the keys point at widgets of this fixture, which are gone after the test.
    velmoraRootKeys() = {};
}

}  // namespace
