/*
 * Shows notices on a host inside a plain widget and checks which one is visible, which ones wait
 * and why each one went. A notice is either shown at once or queued; when the shown one times out,
 * is hidden or runs its action, the next in the queue takes its place, unless it has become
 * outdated. Both fixtures log the hidden signal as text and reason, so one list proves the order
 * as well as the cause. The first fixture runs in real time, the second on a manual clock for
 * exact limits.
 */
#include "ui/snack_bar_host.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "base/clock.h"
#include "support/wait_until.h"
#include "theme/velmora_palette.h"
#include "ui/modal_layer.h"

using quelto::SnackBarHost;
using quelto::SnackBarRequest;
using quelto::test::spinFor;
using quelto::test::waitUntil;

namespace {

// Runs on real timers, so durations are either short enough to wait for or, at 10 seconds, long
// enough not to expire while a test looks at something else.
class SnackBarHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        area.resize(800, 600);
        area.show();
        host = new SnackBarHost(&area);
        QObject::connect(host, &SnackBarHost::hidden, host,
                         [this](int, const QString &text, SnackBarHost::HideReason reason) {
                             hidden.append(text + QLatin1Char(':') + QString::number(int(reason)));
                         });
    }

    // The default of 60 ms lets a test sit through several notices in a row without becoming slow.
    static SnackBarRequest notice(const QString &text, int ms = 60)
    {
        return SnackBarRequest::plain(text, ms);
    }

    // Builds the same "text:number" form that the handler in SetUp() writes, so expected and
    // logged entries compare as plain strings.
    static QString reason(const QString &text, SnackBarHost::HideReason why)
    {
        return text + QLatin1Char(':') + QString::number(int(why));
    }

    QWidget area;
    SnackBarHost *host = nullptr;
    QStringList hidden;
};

TEST_F(SnackBarHostTest, ShowsOneAtATimeAndTheQueuedOnesFollowWhenTimeIsUp)
{
    host->show(notice("first"));
    host->show(notice("second"));
    host->show(notice("third"));
    EXPECT_EQ(host->currentText(), "first");
    EXPECT_EQ(host->queuedTexts(), (QStringList{"second", "third"}));
    ASSERT_NE(host->currentBar(), nullptr);
    EXPECT_TRUE(host->currentBar()->isVisible());
    EXPECT_EQ(host->currentBar()->findChild<QLabel *>("snackBarText")->text(), "first");

    // Both conditions are needed: an empty queue alone would already hold while "third" is still
    // on show.
    ASSERT_TRUE(waitUntil([&] { return !host->isShowing() && host->queuedTexts().isEmpty(); }));
    EXPECT_EQ(hidden, (QStringList{reason("first", SnackBarHost::HideReason::Timeout),
                                   reason("second", SnackBarHost::HideReason::Timeout),
                                   reason("third", SnackBarHost::HideReason::Timeout)}));
}

TEST_F(SnackBarHostTest, ReplacingDropsTheShownOneAndTheQueue)
{
    host->show(notice("old", 10'000));
    host->show(notice("queued", 10'000));
    SnackBarRequest urgent = notice("urgent", 10'000);
    urgent.replaceCurrent = true;
    host->show(urgent);
    EXPECT_EQ(host->currentText(), "urgent");
    EXPECT_TRUE(host->queuedTexts().isEmpty());
    // The queue is emptied before the shown notice goes, so "queued" is logged ahead of "old". In
    // the other order "queued" could come up for a moment before "urgent".
    EXPECT_EQ(hidden, (QStringList{reason("queued", SnackBarHost::HideReason::Replaced),
                                   reason("old", SnackBarHost::HideReason::Replaced)}));
}

TEST_F(SnackBarHostTest, APersistentNoticeStaysUntilHidden)
{
    // The 1 ms duration would be long over after the 50 ms spin below, so only the persistent flag
    // can keep this notice up.
    SnackBarRequest request = notice("stays", 1);
    request.persistent = true;
    const int id = host->show(request);
    host->show(notice("next"));
    spinFor(50);
    EXPECT_EQ(host->currentText(), "stays");
    host->hide(id);
    // The next notice comes up inside hide(), with no turn of the event loop in between.
    EXPECT_EQ(host->currentText(), "next");
}

TEST_F(SnackBarHostTest, TheActionHidesTheNoticeAndRunsOnce)
{
    int runs = 0;
    SnackBarRequest request = notice("undo?", 10'000);
    request.actionLabel = "UNDO";
    // The order matters to actions that show a notice of their own: with the old one already gone,
    // theirs need not queue behind it.
    request.onAction = [&] {
        ++runs;
        EXPECT_FALSE(host->isShowing()) << "the notice is gone before the action runs";
    };
    host->show(request);
    auto *button = host->currentBar()->findChild<QPushButton *>("snackBarAction");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "UNDO");
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(hidden, QStringList{reason("undo?", SnackBarHost::HideReason::Action)});
}

TEST_F(SnackBarHostTest, HideByIdDropsAQueuedNoticeAndClearEndsEverything)
{
    host->show(notice("a", 10'000));
    const int b = host->show(notice("b", 10'000));
    host->show(notice("c", 10'000));
    // The id belongs to a notice that is still waiting, so it leaves the queue and "a" stays on
    // show.
    host->hide(b);
    EXPECT_EQ(host->queuedTexts(), QStringList{"c"});
    host->hideCurrent();
    EXPECT_EQ(host->currentText(), "c");
    host->show(notice("d", 10'000));
    host->clear();
    EXPECT_FALSE(host->isShowing());
    EXPECT_TRUE(host->queuedTexts().isEmpty());
    EXPECT_EQ(hidden.last(), reason("c", SnackBarHost::HideReason::Cleared));
    // One entry for each notice, shown or not: "b" by its id, "a" by hideCurrent(), then "d" and
    // "c" by clear(). As "c" is the last entry, clear() reports the queue before the shown notice.
    EXPECT_EQ(hidden.size(), 4);
}

TEST_F(SnackBarHostTest, FixedBarsSpanTheBottomAndFloatingOnesAreInsetCards)
{
    host->show(SnackBarRequest::error("failed", 10'000));
    QFrame *bar = host->currentBar();
    EXPECT_EQ(bar->geometry().left(), 0);
    EXPECT_EQ(bar->geometry().width(), 800);
    // QRect::bottom() is top + height - 1, so a bar touching the lower edge of a 600 pixel area
    // ends at 599.
    EXPECT_EQ(bar->geometry().bottom(), 599);
    // name() gives "#rrggbb"; mid(1) drops the "#", so the check looks for the six digits alone,
    // wherever the style sheet has them.
    EXPECT_TRUE(bar->styleSheet().contains(QColor::fromRgba(quelto::VelmoraPalette::kError).name().mid(1)));

    SnackBarRequest floating = SnackBarRequest::accent("saved", 10'000);
    floating.floating = true;
    floating.replaceCurrent = true;
    floating.icon = QStringLiteral("⚡");
    host->show(floating);
    bar = host->currentBar();
    EXPECT_EQ(bar->geometry().width(), 640);
    // The card is centred: (800 - 640) / 2 leaves 80 on either side. Its lower edge keeps 16
    // pixels from the bottom.
    EXPECT_EQ(bar->geometry().left(), 80);
    EXPECT_EQ(bar->geometry().bottom(), 599 - 16);
    EXPECT_EQ(bar->findChild<QLabel *>("snackBarIcon")->text(), "⚡");
    EXPECT_TRUE(bar->styleSheet().contains(QColor::fromRgba(quelto::VelmoraPalette::kAccent).name().mid(1)));

    area.resize(500, 400);  // the bar follows its area
    // 500 is too narrow for a 640 card, so the width falls back to the area less 16 pixels on each
    // side, which is 468.
    EXPECT_TRUE(waitUntil([&] { return bar->geometry().width() == 500 - 32; }));
}

TEST_F(SnackBarHostTest, OnlyTheStartOfALongNoticeIsLaidOut)
{
    // size() counts UTF-16 units, in which the robot emoji takes two. The cases below subtract
    // start.size(), so their totals come to exactly 300 and 301 units.
    const QString start = QStringLiteral("🤖 QUELTO AI предлагает: ");
    const struct {
        const char *name;
        QString text;
        bool cut;
    } cases[] = {
        {"short", start + "ok", false},
        {"as long as a bar shows", start + QString(300 - start.size(), QChar('a')), false},
        {"one character more", start + QString(301 - start.size(), QChar('a')), true},
        {"20 MB", start + QString(20 * 1024 * 1024, QChar('w')), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SnackBarRequest request = notice(c.text, 10'000);
        // Persistent, so that a slow layout cannot let the notice expire before it is checked;
        // replacing keeps the cases from queueing behind one another.
        request.persistent = true;
        request.replaceCurrent = true;
        host->show(request);
        const QLabel *label = host->currentBar()->findChild<QLabel *>("snackBarText");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(host->currentText(), c.text) << "the notice itself keeps its whole text";
        if (c.cut) {
            // A cut text is 300 units plus the ellipsis. For the 301 unit case that equals the
            // original length, so the size alone would not show the cut and the last character has
            // to be checked too.
            EXPECT_EQ(label->text().size(), 301);
            EXPECT_TRUE(label->text().startsWith(start));
            EXPECT_TRUE(label->text().endsWith(QChar(0x2026)));
        } else {
            EXPECT_EQ(label->text(), c.text);
        }
        // Laid out and painted like any other bar.
        EXPECT_FALSE(host->currentBar()->grab().isNull());
    }
}

TEST_F(SnackBarHostTest, CustomContentTakesThePlaceOfTheText)
{
    SnackBarRequest request = notice("match", 10'000);
    // The builder receives the parent for its widget, which makes the card findable below the bar.
    // The request's text is not drawn, but it still identifies the notice in currentText().
    request.content = [](QWidget *parent) {
        auto *card = new QLabel(QStringLiteral("card"), parent);
        card->setObjectName(QStringLiteral("matchCard"));
        return card;
    };
    host->show(request);
    EXPECT_NE(host->currentBar()->findChild<QLabel *>("matchCard"), nullptr);
    EXPECT_EQ(host->currentBar()->findChild<QLabel *>("snackBarText"), nullptr);
    EXPECT_EQ(host->currentText(), "match");
}

// The same host on a clock that moves only when told.
class SnackBarTimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        area.resize(800, 600);
        area.show();
        host = new SnackBarHost(&area, clock);
        QObject::connect(host, &SnackBarHost::hidden, host,
                         [this](int, const QString &text, SnackBarHost::HideReason reason) {
                             hidden.append(text + QLatin1Char(':') + QString::number(int(reason)));
                         });
    }
    // Moving the clock alone changes nothing on screen; checkTime() makes the host compare the new
    // time with the notice's end. One call handles one step of the queue here, so tests advance
    // notice by notice.
    void advance(qint64 ms)
    {
        clock.advanceMillis(ms);
        host->checkTime();
    }
    static QString reason(const QString &text, SnackBarHost::HideReason why)
    {
        return text + QLatin1Char(':') + QString::number(int(why));
    }

    quelto::ManualClock clock;
    QWidget area;
    SnackBarHost *host = nullptr;
    QStringList hidden;
};

TEST_F(SnackBarTimeTest, ANoticeGoesWhenItsTimeIsUpWithOrWithoutAnAction)
{
    for (bool withAction : {false, true}) {
        SCOPED_TRACE(withAction ? "with an action" : "plain");
        // Both rounds share the host and the log, so the log starts empty each time; the first
        // round ends with nothing on show.
        hidden.clear();
        SnackBarRequest suggestion = SnackBarRequest::plain("suggestion", 10'000);
        if (withAction) {
            suggestion.actionLabel = "Вставить";
            suggestion.onAction = [] {};
        }
        host->show(suggestion);
        host->show(SnackBarRequest::plain("next", 4000));
        advance(9999);
        EXPECT_EQ(host->currentText(), "suggestion");
        advance(1);
        EXPECT_EQ(host->currentText(), "next") << "the queued notice follows at once, not minutes later";
        // The time of "next" counts from when it came up, not from when it was queued: after
        // waiting 10,000 ms it still gets its full 4000.
        advance(3999);
        EXPECT_EQ(host->currentText(), "next");
        advance(1);
        EXPECT_FALSE(host->isShowing());
        EXPECT_EQ(hidden, (QStringList{reason("suggestion", SnackBarHost::HideReason::Timeout),
                                       reason("next", SnackBarHost::HideReason::Timeout)}));
    }
}

TEST_F(SnackBarTimeTest, AQueuedNoticeThatNoLongerAppliesIsDropped)
{
    bool switchedOn = true;
    host->show(SnackBarRequest::plain("shown", 4000));
    SnackBarRequest on = SnackBarRequest::accent("E2EE включено");
    // The condition captures the flag by reference and is asked when the notice's turn comes, not
    // when it is queued. Both notices can therefore wait together although their conditions
    // exclude each other.
    on.stillApplies = [&] { return switchedOn; };
    host->show(on);
    SnackBarRequest off = SnackBarRequest::accent("E2EE выключено");
    off.stillApplies = [&] { return !switchedOn; };
    host->show(off);
    host->show(SnackBarRequest::plain("unconditional"));
    switchedOn = false;  // switched back while the notices waited
    // "shown" runs out and the queue is searched in order: "E2EE включено" fails its condition and
    // goes as Outdated without being shown, and "E2EE выключено" passes. All of it happens in one
    // checkTime().
    advance(4000);
    EXPECT_EQ(host->currentText(), "E2EE выключено");
    EXPECT_EQ(hidden, (QStringList{reason("shown", SnackBarHost::HideReason::Timeout),
                                   reason("E2EE включено", SnackBarHost::HideReason::Outdated)}));
    switchedOn = true;  // a notice already shown stays its time
    advance(3999);
    EXPECT_EQ(host->currentText(), "E2EE выключено");
    advance(1);
    EXPECT_EQ(host->currentText(), "unconditional");
}

TEST_F(SnackBarTimeTest, BarsStayUnderSheetsAndDialogs)
{
    quelto::ModalLayer::Options options;
    options.kind = quelto::ModalLayer::Kind::Dialog;
    // A dialog opened over a shown bar, and a bar shown (or moved) while a dialog is open.
    for (bool dialogFirst : {false, true}) {
        SCOPED_TRACE(dialogFirst ? "bar shown over an open dialog" : "dialog opened over a bar");
        // Removes the bar left from the first round, otherwise the new notice would only be queued
        // behind it.
        host->clear();
        auto *layer = new quelto::ModalLayer(&area, options);
        if (dialogFirst)
            layer->open();
        host->show(SnackBarRequest::plain("notice", 4000));
        if (!dialogFirst)
            layer->open();
        // One pixel is enough to send a resize event. Placing the bar again must not raise it
        // above the dialog.
        area.resize(area.width(), area.height() - 1);  // the bar is placed again
        QFrame *bar = host->currentBar();
        ASSERT_NE(bar, nullptr);
        const QPoint middle = bar->geometry().center();
        QWidget *top = area.childAt(middle);
        // childAt() returns the deepest visible child, which may be a widget inside the layer, so
        // a descendant counts as the layer too.
        EXPECT_TRUE(top == layer || layer->isAncestorOf(top)) << "the dialog's scrim covers the bar";
        const QObjectList order = area.children();
        // Qt keeps sibling widgets in stacking order in children(), with later ones on top, so a
        // smaller index means the bar lies underneath.
        EXPECT_LT(order.indexOf(bar), order.indexOf(layer));
        layer->dismiss();
        // The layer may still be open when dismiss() returns; looking for the bar before it has
        // gone would find the layer instead.
        ASSERT_TRUE(waitUntil([&] { return quelto::ModalLayer::openLayers(&area).isEmpty(); }));
        EXPECT_EQ(area.childAt(middle) == bar || bar->isAncestorOf(area.childAt(middle)), true);
    }
}

}  // namespace
