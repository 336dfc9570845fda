/*
 * Pushes, pops, replaces and removes labelled pages on a real navigator and checks the stack, the
 * visible page and the close callbacks. The fixture usually gives a page one string as its object
 * name, its findPage() name and the prefix of its log entry, so it can be followed from push to
 * close. Callbacks run inside the closing call and can be checked right after it, whereas deleting
 * a popped widget and resuming a pushAndWait() need the event loop to turn.
 */
#include "base/detach.h"
#include "ui/navigator.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include "support/wait_until.h"

using quelto::Navigator;
using quelto::test::waitUntil;

namespace {

// A navigator with a log of every close callback, as "<page>=<result>".
class NavigatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        navigator = std::make_unique<Navigator>();
        navigator->resize(400, 300);
        navigator->show();
    }

    QWidget *page(const QString &name)
    {
        auto *widget = new QLabel(name);
        widget->setObjectName(name);
        return widget;
    }

    // Captures the name by value because the callback runs long after this method returns. An
    // invalid QVariant means closed without a result and is logged as "none": popping "b" with
    // "done" gives "b=done", a plain pop would give "b=none".
    Navigator::ClosedCallback recorder(const QString &name)
    {
        return [this, name](const QVariant &result) {
            closes.append(name + QLatin1Char('=') + (result.isValid() ? result.toString() : QStringLiteral("none")));
        };
    }

    void pushNamed(const QString &name) { navigator->push(page(name), name, recorder(name)); }

    // The order is bottom to top, so the last name is the page on show.
    QStringList names() const
    {
        QStringList result;
        for (QWidget *w : navigator->pages())
            result.append(w ? w->objectName() : QStringLiteral("null"));
        return result;
    }

    QStringList closes;  // declared first: the navigator's end still writes to it
    std::unique_ptr<Navigator> navigator;
};

TEST_F(NavigatorTest, ShowsOnlyTheTopPageAndPopsWithAResult)
{
    pushNamed("a");
    pushNamed("b");
    EXPECT_EQ(names(), (QStringList{"a", "b"}));
    EXPECT_EQ(navigator->top()->objectName(), "b");
    EXPECT_TRUE(navigator->top()->isVisible());
    EXPECT_FALSE(navigator->pages().first()->isVisible());

    // A QPointer turns null when its widget is deleted, so the later check never reads a dangling
    // pointer.
    QPointer<QWidget> b = navigator->top();
    EXPECT_TRUE(navigator->pop(QStringLiteral("done")));
    EXPECT_EQ(closes, QStringList{"b=done"});
    EXPECT_EQ(names(), QStringList{"a"});
    EXPECT_TRUE(navigator->top()->isVisible());
    // The closed page is deleted once control returns to the event loop.
    EXPECT_TRUE(waitUntil([&] { return b.isNull(); }));
}

TEST_F(NavigatorTest, EveryWayOfClosingRunsTheCallbackExactlyOnce)
{
    pushNamed("root");
    pushNamed("middle");
    pushNamed("top");

    QWidget *middle = navigator->findPage("middle");
    ASSERT_NE(middle, nullptr);
    EXPECT_TRUE(navigator->remove(middle));
    EXPECT_FALSE(navigator->remove(middle));  // already gone

    navigator->pushReplacement(page("replacement"), "replacement", recorder("replacement"));
    EXPECT_EQ(names(), (QStringList{"root", "replacement"}));

    // Deleted from outside: leaves the stack as closed without a result.
    delete navigator->findPage("replacement");
    EXPECT_EQ(names(), QStringList{"root"});
    EXPECT_TRUE(navigator->top()->isVisible());

    pushNamed("x");
    navigator->resetTo(page("home"), "home", recorder("home"));
    EXPECT_EQ(names(), QStringList{"home"});

    navigator.reset();  // the navigator going away closes what is left
    // The log gives the order of closing: pushReplacement() closes the page on top, resetTo()
    // closes "x" before "root", from the top down, and "home" goes with the navigator. Each name
    // occurs once, so no path reports a page twice.
    EXPECT_EQ(closes, (QStringList{"middle=none", "top=none", "replacement=none", "x=none", "root=none", "home=none"}));
}

TEST_F(NavigatorTest, PushAndWaitGivesTheResultOnALaterTurnOfTheEventLoop)
{
    pushNamed("root");
    std::optional<QVariant> result;
    // The coroutine reaches its captures through the closure object, so the lambda is kept in a
    // named local: called as a temporary, it would be gone before the wait ends.
    auto waiter = [&]() -> QCoro::Task<void> { result = co_await navigator->pushAndWait(page("form"), "form"); };
    detach(waiter());
    EXPECT_EQ(navigator->depth(), 2);
    navigator->pop(42);
    EXPECT_FALSE(result.has_value()) << "resumed inside pop()";
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->toInt(), 42);
}

TEST_F(NavigatorTest, PushAndWaitEndsWithoutAResultWhenThePageIsRemoved)
{
    pushNamed("root");
    std::optional<QVariant> result;
    auto waiter = [&]() -> QCoro::Task<void> { result = co_await navigator->pushAndWait(page("call"), "call"); };
    detach(waiter());
    EXPECT_TRUE(navigator->remove(navigator->findPage("call")));
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->isValid());
}

TEST_F(NavigatorTest, ReplaceKeepsThePositionAndTheOtherPages)
{
    pushNamed("a");
    pushNamed("b");
    pushNamed("c");
    // Replacing a page below the top must not bring the new one forward: "c" stays on top and only
    // "b" is reported closed.
    EXPECT_TRUE(navigator->replace(navigator->findPage("b"), page("b2"), "b2", recorder("b2")));
    EXPECT_EQ(names(), (QStringList{"a", "b2", "c"}));
    EXPECT_EQ(navigator->top()->objectName(), "c");
    EXPECT_EQ(closes, QStringList{"b=none"});
    EXPECT_FALSE(navigator->replace(nullptr, page("orphan")));
}

TEST_F(NavigatorTest, BackActionPopsButNeverTheLastPage)
{
    pushNamed("home");
    EXPECT_FALSE(navigator->maybePop());
    pushNamed("details");
    QTest::keyClick(navigator->top(), Qt::Key_Escape);
    EXPECT_EQ(names(), (QStringList{"home", "details"})) << "Escape belongs to the page";
    QTest::keyClick(navigator->top(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(names(), QStringList{"home"});
    // With one page left the back key has nothing to close, so the log below still holds just the
    // one entry.
    QTest::keyClick(navigator->top(), Qt::Key_Back);
    EXPECT_EQ(names(), QStringList{"home"});
    EXPECT_EQ(closes, QStringList{"details=none"});
}

TEST_F(NavigatorTest, PopUntilStopsAtTheKeptPageAndReportsEachTopChange)
{
    QSignalSpy changes(navigator.get(), &Navigator::currentPageChanged);
    QSignalSpy closed(navigator.get(), &Navigator::pageClosed);
    for (const char *name : {"list", "chat", "media", "viewer"})
        pushNamed(name);
    // The test runs on the top page first: "viewer" and "media" fail it and are popped, "chat"
    // passes and stays. Each pop sends its own signals rather than one for the whole run.
    navigator->popUntil([](QWidget *w) { return w->objectName() == "chat"; });
    EXPECT_EQ(names(), (QStringList{"list", "chat"}));
    EXPECT_EQ(closes, (QStringList{"viewer=none", "media=none"}));
    EXPECT_EQ(closed.count(), 2);
    EXPECT_EQ(changes.count(), 6);  // four pushes, two pops
    EXPECT_EQ(changes.last().at(0).value<QWidget *>()->objectName(), "chat");
}

TEST_F(NavigatorTest, ACallbackMayPushWhileThePageCloses)
{
    pushNamed("home");
    // The push happens while pop() is still running. The pop has to take out "sheet" itself and
    // not whatever is on top by then, or "next" would vanish instead.
    navigator->push(page("sheet"), "sheet", [this](const QVariant &) { pushNamed("next"); });
    navigator->pop();
    EXPECT_EQ(names(), (QStringList{"home", "next"}));
    EXPECT_EQ(navigator->top()->objectName(), "next");
}

}  // namespace
