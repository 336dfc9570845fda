// The message list offscreen: what a bubble shows for each kind of record, hover and clicks, that
// a long conversation lays out only its last screenful, and both ends a list can be anchored at.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include "screens/conversation/conversation_samples.h"
#include "screens/conversation/message_list_model.h"
#include "screens/conversation/message_list_view.h"
#include "support/wait_until.h"

using namespace quelto;
using namespace quelto::test;

namespace {

struct ListFixture {
    MessageRecordList rows;
    MessageListModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    MessageListView view;
    ListFixture(int width = 720, int height = 640, MessageRowSource::Order order = MessageRowSource::Order::newestFirst)
    {
        rows.setOrder(order);
        model.setDayContext(dayContext());
        model.setSource(&rows);
        view.setBubbleContext(bubbleContext());
        view.setModel(&model);
        view.resize(width, height);
    }
    // The conversation replaced as a whole.
    void setMessages(const QList<QVariantMap> &records)
    {
        rows.records() = records;
        model.reload();
    }
    // One message arrives at the newest end.
    void append(const QVariantMap &record)
    {
        rows.records().append(record);
        model.rowInserted(rows.messageCount() - 1);
    }
    // `count` short messages, alternating sides, shown.
    QList<QVariantMap> fill(int count)
    {
        QList<QVariantMap> records;
        for (int i = 0; i < count; ++i)
            records.append(message(QString::number(i), i % 2, QString("строка %1").arg(i), "2026-12-15T09:00:00+01:00"));
        setMessages(records);
        view.show();
        view.ensureLayout();
        return records;
    }
    const BubbleLayout &layout(const QString &id)
    {
        view.ensureLayout();
        const BubbleLayout *l = view.layoutOf(id);
        EXPECT_NE(l, nullptr) << id.toStdString();
        static BubbleLayout empty;
        return l ? *l : empty;
    }
    QPoint centreOf(const QRect &rowLocal, const QString &id)
    {
        return rowLocal.center() + QPoint(0, view.rowRect(id)->top());
    }
};

bool hasAction(const BubbleLayout &l, BubbleAction action)
{
    return std::any_of(l.actions.cbegin(), l.actions.cend(), [action](const auto &a) { return a.first == action; });
}

TEST(MessageListView, BubblesShowWhatTheirRecordsSay)
{
    ListFixture f;
    QList<QVariantMap> records = {
        message("fwd", true, "переслано", "2026-12-15T09:00:00+01:00", {{"forwardedFrom", "carl"}}),
        message("enc", true, "секрет", "2026-12-15T09:01:00+01:00", {{"e2ee", true}}),
        message("bad", true, "сломано", "2026-12-15T09:02:00+01:00", {{"e2ee", true}, {"e2eeError", true}}),
        message("voice", false, "🎙️ Голосовое сообщение · 0:03", "2026-12-15T09:03:00+01:00", {{"messageType", "voice"}}),
        message("peer", false, "привет", "not a time"),
        message("plain", true, "моё", "2026-12-15T09:05:00+01:00", {{"status", "delivered"}}),
        message("long", true, QString(2000, 'w'), "2026-12-15T09:06:00+01:00", {{"forwardedFrom", "carl"}}),
        message("quoteMine", false, "ответ", "2026-12-15T09:07:00+01:00",
                {{"replyTo", QVariantMap{{"id", "plain"}, {"from", "boris"}, {"text", "моё"}}}}),
        message("quoteEmpty", false, "ответ", "2026-12-15T09:08:00+01:00",
                {{"replyTo", QVariantMap{{"id", "voice"}, {"from", "anna"}, {"text", "  "}}}}),
        {{"id", "call"}, {"localCallEntry", true}, {"time", "2026-12-15T09:09:00+01:00"},
         {"call", QVariantMap{{"outcome", "missed"}, {"incoming", true}, {"video", true}}}},
    };
    f.setMessages(records);
    f.view.resize(1400, 6000);
    f.view.show();

    const BubbleLayout &fwd = f.layout("fwd");
    EXPECT_TRUE(fwd.sender.isEmpty());
    EXPECT_EQ(fwd.forwardedLabel, "Переслано от carl");
    EXPECT_FALSE(hasAction(fwd, BubbleAction::edit));
    // Forwarded messages may grow beyond the usual 620 px, up to 680.
    EXPECT_GT(f.layout("long").bubble.width(), 640);
    EXPECT_LE(f.layout("long").bubble.width(), 680);

    const BubbleLayout &enc = f.layout("enc");
    EXPECT_TRUE(enc.lock);
    EXPECT_FALSE(enc.lockError);
    EXPECT_FALSE(hasAction(enc, BubbleAction::edit));
    EXPECT_TRUE(f.layout("bad").lockError);

    const BubbleLayout &voice = f.layout("voice");
    EXPECT_EQ(voice.body, BubbleLayout::Body::text);
    EXPECT_FALSE(voice.bodyText.isEmpty());

    const BubbleLayout &peer = f.layout("peer");
    EXPECT_EQ(peer.sender, "anna");
    EXPECT_TRUE(peer.time.isEmpty());
    EXPECT_TRUE(peer.hasSeparator);
    EXPECT_TRUE(peer.separatorRect.isEmpty());
    EXPECT_FALSE(peer.status.has_value());
    EXPECT_FALSE(hasAction(peer, BubbleAction::edit));

    const BubbleLayout &plain = f.layout("plain");
    EXPECT_TRUE(hasAction(plain, BubbleAction::edit));
    ASSERT_TRUE(plain.status.has_value());
    EXPECT_EQ(plain.status->labelKey, "delivered");
    EXPECT_EQ(plain.time, "09:05");
    // The message after an unparsable one starts a day again.
    EXPECT_TRUE(plain.hasSeparator);
    EXPECT_FALSE(f.layout("bad").hasSeparator);
    // Own bubbles sit on the right, the peer's on the left by the timeline.
    EXPECT_GT(plain.bubble.left(), peer.bubble.left());
    EXPECT_EQ(peer.bubble.left(), 41);

    // A quote of one's own message reads "Вы"; a quote without text is not shown.
    EXPECT_TRUE(f.layout("quoteMine").hasQuote);
    EXPECT_EQ(f.layout("quoteMine").quoteName, "Вы");
    EXPECT_FALSE(f.layout("quoteEmpty").hasQuote);
    const BubbleLayout &call = f.layout("call");
    EXPECT_TRUE(call.callRow);
    EXPECT_TRUE(call.callMissed && call.callVideo && call.callIncoming);
    EXPECT_EQ(call.callTitle, "Входящий видеозвонок");
    EXPECT_LE(call.callPanel.width(), 340);
    QSignalSpy callBacks(&f.view, &MessageListView::callRowClicked);
    f.view.ensureLayout();
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, call.callPanel.center() + QPoint(0, f.view.rowRect("call")->top()));
    ASSERT_EQ(callBacks.size(), 1);
    EXPECT_EQ(callBacks.first().first().toMap().value("id"), "call");
}

TEST(MessageListView, HoverShowsActionsWhoseClicksAreReported)
{
    ListFixture f(720, 500);
    f.setMessages({message("a", false, "первое", "2026-12-15T09:00:00+01:00"),
                         message("b", true, "второе", "2026-12-15T09:01:00+01:00", {{"reactions", QVariantMap{{"anna", "🔥"}}}})});
    f.view.show();
    f.view.ensureLayout();
    QSignalSpy entered(&f.view, &MessageListView::hoverEntered);
    QSignalSpy left(&f.view, &MessageListView::hoverLeft);
    QSignalSpy actions(&f.view, &MessageListView::actionTriggered);
    QSignalSpy reactions(&f.view, &MessageListView::reactionClicked);
    QSignalSpy replies(&f.view, &MessageListView::doubleClicked);

    const BubbleLayout b = f.layout("b");
    const QRect heartAction = std::find_if(b.actions.cbegin(), b.actions.cend(), [](const auto &a) {
                                  return a.first == BubbleAction::heart;
                              })->second;
    // Before hovering, the transparent actions do not take the click.
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, f.centreOf(heartAction, "b"));
    EXPECT_EQ(actions.size(), 0);
    QTest::mouseMove(f.view.viewport(), f.centreOf(b.bubble, "b"));
    ASSERT_EQ(entered.size(), 1);
    EXPECT_EQ(entered.first().first().toString(), "b");
    EXPECT_EQ(f.view.hoveredMessageId(), "b");
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, f.centreOf(heartAction, "b"));
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions.first().first().value<BubbleAction>(), BubbleAction::heart);
    EXPECT_EQ(actions.first().at(1).toMap().value("id"), "b");
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, f.centreOf(b.chipRects.first(), "b"));
    ASSERT_EQ(reactions.size(), 1);
    EXPECT_EQ(reactions.first().at(1).toString(), "🔥");
    QTest::mouseDClick(f.view.viewport(), Qt::LeftButton, {}, f.centreOf(b.bodyRect, "b"));
    EXPECT_EQ(replies.size(), 1);

    const BubbleLayout a = f.layout("a");
    QTest::mouseMove(f.view.viewport(), f.centreOf(a.bubble, "a"));
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first().first().toString(), "b");
    EXPECT_EQ(f.view.hoveredMessageId(), "a");
}

// The pointer stays where it is while the rows move under it (a message arrives at the bottom):
// the bubble that slid away loses its hover buttons, the one now under the pointer takes them.
TEST(MessageListView, TheHoverFollowsTheRowsThatMoveUnderAStillPointer)
{
    ListFixture f(720, 500);
    f.setMessages({message("a", false, "первое", "2026-12-15T09:00:00+01:00"),
                   message("b", true, "второе", "2026-12-15T09:01:00+01:00")});
    f.view.show();
    f.view.ensureLayout();
    const QPoint pointer = f.centreOf(f.layout("b").bubble, "b");
    QTest::mouseMove(f.view.viewport(), pointer);
    ASSERT_EQ(f.view.hoveredMessageId(), "b");
    QSignalSpy left(&f.view, &MessageListView::hoverLeft);

    // A tall message pushes "b" up, out from under the pointer.
    f.append(message("c", false, "новое\nсообщение\nв\nнесколько\nстрок", "2026-12-15T09:02:00+01:00"));
    (void)f.view.viewport()->grab();
    ASSERT_FALSE(f.view.rowRect("b")->contains(pointer)) << "the fixture does not move the row";
    EXPECT_NE(f.view.hoveredMessageId(), "b") << "the hover buttons stay on the bubble that slid away";
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first().first().toString(), "b");
    const QRect c = f.view.rowRect("c").value_or(QRect());
    if (c.contains(pointer) && f.layout("c").bubble.translated(0, c.top()).contains(pointer))
        EXPECT_EQ(f.view.hoveredMessageId(), "c");
    // With the pointer gone, nothing is hovered whatever moves.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&f.view, &leave);
    f.append(message("d", true, "ещё", "2026-12-15T09:03:00+01:00"));
    (void)f.view.viewport()->grab();
    EXPECT_EQ(f.view.hoveredMessageId(), "");
}

TEST(MessageListView, AThousandfoldConversationLaysOutOnlyItsLastScreenful)
{
    ListFixture f(720, 700);
    QList<QVariantMap> records;
    const QDateTime start(QDate(2026, 11, 1), QTime(8, 0), kBerlin);
    for (int i = 0; i < 10000; ++i)
        records.append(message(QString::number(i), i % 3 == 0, QString("Сообщение %1 — немного текста, чтобы строка переносилась").arg(i),
                               start.addSecs(i * 400).toString(Qt::ISODate)));
    f.setMessages(records);
    f.view.show();
    f.view.ensureLayout();
    EXPECT_LT(f.view.measuredRowCount(), 60);
    EXPECT_TRUE(f.view.isRowBuilt("9999"));
    EXPECT_FALSE(f.view.isRowBuilt("0"));
    EXPECT_EQ(f.view.offset(), 0);
    EXPECT_GT(f.view.maxOffset(), 100000);

    // Scrolling a page up shows older rows; the newest leaves the built set.
    f.view.setOffset(f.view.viewportExtent() * 3);
    f.view.ensureLayout();
    EXPECT_FALSE(f.view.isRowBuilt("9999"));
    EXPECT_LT(f.view.measuredRowCount(), 120);

    // The scroll bar reaches the oldest message.
    for (int i = 0; i < 20 && !f.view.isRowBuilt("0"); ++i) {
        f.view.setOffset(f.view.maxOffset());
        f.view.ensureLayout();
    }
    ASSERT_TRUE(f.view.isRowBuilt("0"));
    // At the top, the oldest row sits under the list's top padding, with no gap above.
    f.view.setOffset(f.view.maxOffset());
    f.view.ensureLayout();
    EXPECT_EQ(f.view.rowRect("0")->top(), 18);
}

TEST(MessageListView, WhileAwayANewMessageDoesNotMoveWhatIsOnScreen)
{
    ListFixture f(720, 500);
    f.fill(200);
    f.view.setOffset(600);
    f.view.ensureLayout();
    const QList<int> built = f.view.builtRows();
    const QString watched = f.model.idAt(built.at(built.size() / 2));
    const int before = f.view.rowRect(watched)->top();
    f.append(message("new", false, "новое сообщение\nв две строки", "2026-12-15T09:10:00+01:00"));
    f.view.ensureLayout();
    EXPECT_EQ(f.view.rowRect(watched)->top(), before);
    EXPECT_FALSE(f.view.isRowBuilt("new"));

    // At the bottom, a new message is shown at once.
    f.view.setOffset(0);
    f.append(message("newer", true, "ответ", "2026-12-15T09:11:00+01:00"));
    f.view.ensureLayout();
    EXPECT_EQ(f.view.offset(), 0);
    EXPECT_TRUE(f.view.isRowBuilt("newer"));
}

TEST(MessageListView, RevealingABuiltRowCentresIt)
{
    ListFixture f(720, 500);
    f.fill(100);
    const QString target = f.model.idAt(f.view.builtRows().last());
    ASSERT_TRUE(f.view.revealRow(target, 0.5, 0));
    f.view.ensureLayout();
    const QRect rect = *f.view.rowRect(target);
    EXPECT_NEAR(rect.center().y(), f.view.viewport()->height() / 2, 2);
    EXPECT_FALSE(f.view.revealRow("0", 0.5, 0));
}

// The private bubbles, counting what the list asks of them.
struct CountingPainter final : MessageRowPainter {
    PrivateBubblePainter bubbles;
    mutable int layouts = 0;
    mutable int paints = 0;
    BubbleLayout layout(const QVariantMap &record, const std::optional<QString> &separator, int width,
                        const BubbleContext &context) const override
    {
        ++layouts;
        return bubbles.layout(record, separator, width, context);
    }
    void paint(QPainter &painter, const BubbleLayout &layout, const BubblePaintState &state,
               const BubbleContext &context) const override
    {
        ++paints;
        bubbles.paint(painter, layout, state, context);
    }
    BubbleHit hitTest(const BubbleLayout &layout, const QPoint &point, bool hovered) const override
    {
        return bubbles.hitTest(layout, point, hovered);
    }
};

TEST(MessageListView, AReceiptOrReactionMeasuresOnlyItsRowAgain)
{
    ListFixture f(720, 500);
    auto painter = std::make_shared<CountingPainter>();
    f.view.setRowPainter(painter);
    f.fill(2000);
    const QString newest = f.model.idAt(1999);
    const int before = f.view.rowRect(newest)->top();
    f.view.grab();
    EXPECT_GT(painter->paints, 0);
    EXPECT_LT(painter->layouts, 40);

    const QList<std::pair<const char *, QVariantMap>> changes = {
        {"read receipt", {{"status", "delivered"}}},
        {"reaction", {{"reactions", QVariantMap{{"anna", "🔥"}}}}},
    };
    for (const auto &[name, keys] : changes) {
        SCOPED_TRACE(name);
        painter->layouts = 0;
        for (auto it = keys.cbegin(); it != keys.cend(); ++it)
            f.rows.records()[1998].insert(it.key(), it.value());
        f.model.rowUpdated(1998);
        f.view.ensureLayout();
        EXPECT_EQ(painter->layouts, 1);
        EXPECT_EQ(f.view.rowRect(newest)->top(), before);
        EXPECT_EQ(f.view.layoutOf(f.model.idAt(1998))->reactions.chips.isEmpty(), !keys.contains("reactions"));
    }
}

// A burst of row changes (reactions on rows on screen and far from it, new messages) reaches the
// list as one layout in the next turn, and far from the anchored end the rows laid out are still
// the ones that meet the viewport.
TEST(MessageListView, ABurstOfRowChangesIsLaidOutOncePerTurn)
{
    ListFixture f(720, 500);
    f.fill(10000);
    f.model.setBatched(true);
    for (const double screens : {0.0, 400.0}) {
        SCOPED_TRACE(screens);
        f.view.setOffset(f.view.viewportExtent() * screens);
        f.view.grab();
        const int before = f.view.layoutPasses();
        for (int i = 0; i < 2000; ++i) {
            const int row = (i * 37) % f.rows.messageCount();
            f.rows.records()[row].insert("reactions", QVariantMap{{"anna", i % 2 ? "🔥" : "👍"}});
            f.model.rowUpdated(row);
        }
        for (int i = 0; i < 100; ++i)
            f.append(message("burst-" + QString::number(screens) + "-" + QString::number(i), true, "ещё", "2026-12-15T10:00:00+01:00"));
        EXPECT_EQ(f.view.layoutPasses(), before) << "the rows changed before the turn ended";
        QCoreApplication::sendPostedEvents();
        f.view.grab();
        EXPECT_EQ(f.view.layoutPasses(), before + 1);
        const QList<int> built = f.view.builtRows();
        ASSERT_FALSE(built.isEmpty());
        // Nearest the anchor first: from below the viewport's bottom (its padding at the newest
        // end) to above its top.
        EXPECT_GE(f.view.rowRect(f.model.idAt(built.first()))->bottom(), 500 - 18 - 1);
        EXPECT_LE(f.view.rowRect(f.model.idAt(built.last()))->top(), 0);
        EXPECT_LT(built.size(), 60);
    }
}

TEST(MessageListView, AnOldestFirstListCountsItsOffsetFromTheTop)
{
    ListFixture f(720, 500, MessageRowSource::Order::oldestFirst);
    f.fill(300);
    // At offset 0 the oldest message sits under the top padding, the newest is far below.
    EXPECT_TRUE(f.view.isRowBuilt("0"));
    EXPECT_EQ(f.view.rowRect("0")->top(), 18);
    EXPECT_FALSE(f.view.isRowBuilt("299"));
    EXPECT_EQ(f.view.builtRows().first(), 0);
    EXPECT_FALSE(f.view.verticalScrollBar()->invertedAppearance());

    // The wheel turned towards the user scrolls down, to newer messages.
    QWheelEvent wheel(QPointF(100, 100), f.view.mapToGlobal(QPointF(100, 100)), {}, QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(f.view.viewport(), &wheel);
    EXPECT_GT(f.view.offset(), 0);

    // At the far end the newest message sits on the bottom padding, with no gap below.
    for (int i = 0; i < 20 && !f.view.isRowBuilt("299"); ++i) {
        f.view.setOffset(f.view.maxOffset());
        f.view.ensureLayout();
    }
    ASSERT_TRUE(f.view.isRowBuilt("299"));
    f.view.setOffset(f.view.maxOffset());
    f.view.ensureLayout();
    EXPECT_EQ(f.view.rowRect("299")->bottom() + 1, f.view.viewport()->height() - 18);

    // Scrolled near the top, an older page inserted above keeps what is on screen in place.
    f.view.setOffset(0);
    f.view.ensureLayout();
    f.view.setOffset(150);
    f.view.ensureLayout();
    const QString watched = f.model.idAt(f.view.builtRows().at(f.view.builtRows().size() / 2));
    const int before = f.view.rowRect(watched)->top();
    for (int i = 0; i < 5; ++i) {
        f.rows.records().prepend(message(QString("older%1").arg(i), false, "раньше", "2026-12-14T09:00:00+01:00"));
        f.model.rowInserted(0);
    }
    f.view.ensureLayout();
    EXPECT_EQ(f.view.rowRect(watched)->top(), before);
    EXPECT_LT(f.view.rowRect("older0")->bottom(), 0);

    // Revealing a row centres it here too.
    const QString target = f.model.idAt(f.view.builtRows().last());
    ASSERT_TRUE(f.view.revealRow(target, 0.5, 0));
    f.view.ensureLayout();
    EXPECT_NEAR(f.view.rowRect(target)->center().y(), f.view.viewport()->height() / 2, 2);
}

}  // namespace

TEST(MessageListView, AWheelNotchMovesAboutThreeMessages)
{
    ListFixture f(720, 640, MessageRowSource::Order::oldestFirst);
    f.fill(300);
    const int firstBefore = f.view.builtRows().first();
    const int notches = 24;
    for (int i = 0; i < notches; ++i) {
        QWheelEvent wheel(QPointF(100, 100), f.view.mapToGlobal(QPointF(100, 100)), {}, QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(f.view.viewport(), &wheel);
        f.view.ensureLayout();
    }
    const int moved = f.view.builtRows().first() - firstBefore;
    const int lines = QApplication::wheelScrollLines();
    EXPECT_GE(moved, notches * lines * 2 / 3) << "short messages pass at about the platform's lines per notch";
    EXPECT_LE(moved, notches * lines * 4 / 3);
}
