// The message list offscreen: what a bubble shows for each kind of record, hover and clicks, and
// that a long conversation lays out only its last screenful. Saves screenshots of a conversation
// in the narrow (page) and the wide (right pane) layout.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "screens/conversation/chat_composer.h"
#include "screens/conversation/message_decorations.h"
#include "screens/chat/chat_header.h"
#include "screens/chat/chat_screen_view.h"
#include "screens/conversation/message_list_model.h"
#include "screens/conversation/message_list_view.h"
#include "screens/chat/reaction_burst.h"
#include "screens/conversation/scroll_to_latest_button.h"
#include "services/language/app_language.h"
#include "support/screenshot.h"
#include "support/wait_until.h"

using namespace quelto;
using namespace quelto::test;

namespace {

const QTimeZone kBerlin("Europe/Berlin");

BubbleContext bubbleContext()
{
    BubbleContext context;
    context.currentUser = "boris";
    context.zone = kBerlin;
    context.font = QApplication::font();
    context.text = [](const QString &key) { return AppLanguageService::instance().text(key); };
    context.callTitle = callLogTitle;
    context.callStatus = callLogStatus;
    return context;
}

MessageDayContext dayContext()
{
    MessageDayContext day;
    day.zone = kBerlin;
    day.today = QDate(2026, 12, 15);
    day.todayText = AppLanguageService::instance().text("today");
    day.yesterdayText = AppLanguageService::instance().text("yesterday");
    day.locale = QLocale(QLocale::Russian);
    return day;
}

QVariantMap message(const QString &id, bool mine, const QString &text, const QString &time, QVariantMap extra = {})
{
    QVariantMap record{{"id", id},          {"from", mine ? "boris" : "anna"}, {"to", mine ? "anna" : "boris"},
                       {"text", text},      {"time", time},                    {"messageType", "text"},
                       {"isMe", mine},      {"status", "read"}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        record.insert(it.key(), it.value());
    return record;
}

QList<QVariantMap> sampleConversation()
{
    return {
        message("1", false, "Привет! Ты уже видел новый план поездки? 🏔️", "2026-12-13T18:20:00+01:00"),
        message("2", true, "Да, выглядит отлично. Беру палатку и горелку 🔥", "2026-12-13T18:24:00+01:00",
                {{"reactions", QVariantMap{{"anna", "👍"}}}}),
        message("3", false, "Тогда я возьму карты и аптечку.", "2026-12-14T23:59:00+01:00",
                {{"replyTo", QVariantMap{{"id", "2"}, {"from", "boris"}, {"text", "Да, выглядит отлично. Беру палатку и горелку 🔥"}}},
                 {"reactions", QVariantMap{{"anna", "😂"}, {"boris", "😂"}}}}),
        message("4", true, "Договорились ✅", "2026-12-15T00:01:00+01:00", {{"status", "delivered"}, {"isPinned", true}}),
        {{"id", "call-1"}, {"localCallEntry", true}, {"time", "2026-12-15T09:10:00+01:00"},
         {"call", QVariantMap{{"outcome", "missed"}, {"incoming", true}, {"video", true}}}},
        message("5", false, "Пересылаю расписание автобусов", "2026-12-15T09:30:00+01:00",
                {{"forwardedFrom", "carl"}, {"forwardComment", "Смотри последний рейс"}}),
        message("6", true, "Отправил в общий чат 🚌", "2026-12-15T09:31:00+01:00", {{"status", "sending"}, {"isEdited", true}}),
        message("7", true, "Это сообщение зашифровано", "2026-12-15T09:32:00+01:00", {{"e2ee", true}, {"status", "queued"}}),
        message("8", false, "Супер, до завтра! 😊", "2026-12-15T09:40:00+01:00", {{"aiGenerated", true}}),
    };
}

struct ListFixture {
    MessageListModel model;
    MessageListView view;
    ListFixture(int width = 720, int height = 640)
    {
        model.setDayContext(dayContext());
        view.setBubbleContext(bubbleContext());
        view.setModel(&model);
        view.resize(width, height);
    }
    // `count` short messages, alternating sides, shown.
    QList<QVariantMap> fill(int count)
    {
        QList<QVariantMap> records;
        for (int i = 0; i < count; ++i)
            records.append(message(QString::number(i), i % 2, QString("строка %1").arg(i), "2026-12-15T09:00:00+01:00"));
        model.setMessages(records);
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

TEST(MessageListView, AnEmptyConversationShowsOnlyTheNoMessagesText)
{
    ChatScreenView screen;
    screen.resize(600, 700);
    screen.list()->setBubbleContext(bubbleContext());
    screen.show();
    screen.list()->ensureLayout();
    EXPECT_TRUE(screen.list()->builtRows().isEmpty());
    EXPECT_EQ(screen.list()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(screen.scrollToLatest()->isVisible());
    saveScreenshot(&screen, "private_chat_empty");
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
    f.model.setMessages(records);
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

TEST(ReactionBurst, OnlyForTheReactionSetIgnoresThePointerAndRemovesItself)
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    EXPECT_EQ(ReactionBurstOverlay::show(&window, "🦄"), nullptr);
    QPointer<ReactionBurstOverlay> burst = ReactionBurstOverlay::show(&window, "🔥");
    ASSERT_TRUE(burst);
    EXPECT_TRUE(burst->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(burst->geometry(), window.rect());
    EXPECT_DOUBLE_EQ(ReactionBurstOverlay::fadeAt(0.5), 1.0);
    EXPECT_NEAR(ReactionBurstOverlay::fadeAt(0.85), 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(ReactionBurstOverlay::fadeAt(1.0), 0.0);
    burst->setProgress(0.3);
    saveScreenshot(&window, "reaction_burst");
    EXPECT_TRUE(waitUntil([&] { return burst.isNull(); }, 10000));
}

TEST(MessageListView, HoverShowsActionsWhoseClicksAreReported)
{
    ListFixture f(720, 500);
    f.model.setMessages({message("a", false, "первое", "2026-12-15T09:00:00+01:00"),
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

TEST(MessageListView, AThousandfoldConversationLaysOutOnlyItsLastScreenful)
{
    ListFixture f(720, 700);
    QList<QVariantMap> records;
    const QDateTime start(QDate(2026, 11, 1), QTime(8, 0), kBerlin);
    for (int i = 0; i < 10000; ++i)
        records.append(message(QString::number(i), i % 3 == 0, QString("Сообщение %1 — немного текста, чтобы строка переносилась").arg(i),
                               start.addSecs(i * 400).toString(Qt::ISODate)));
    f.model.setMessages(records);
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
    QList<QVariantMap> records = f.fill(200);
    f.view.setOffset(600);
    f.view.ensureLayout();
    const QList<int> built = f.view.builtRows();
    const QString watched = f.model.idAt(built.at(built.size() / 2));
    const int before = f.view.rowRect(watched)->top();
    records.append(message("new", false, "новое сообщение\nв две строки", "2026-12-15T09:10:00+01:00"));
    f.model.setMessages(records);
    f.view.ensureLayout();
    EXPECT_EQ(f.view.rowRect(watched)->top(), before);
    EXPECT_FALSE(f.view.isRowBuilt("new"));

    // At the bottom, a new message is shown at once.
    f.view.setOffset(0);
    records.append(message("newer", true, "ответ", "2026-12-15T09:11:00+01:00"));
    f.model.setMessages(records);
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

void fillScreen(ChatScreenView &screen, bool page)
{
    screen.header()->setPeer("anna");
    screen.header()->setShowBack(page);
    screen.header()->setStatus(false, true, "в сети");
    screen.header()->setTrusted(true);
    screen.model()->setDayContext(dayContext());
    screen.list()->setBubbleContext(bubbleContext());
    screen.model()->setMessages(sampleConversation());
    screen.composer()->setReplyTarget(sampleConversation().at(2), "boris");
    screen.composer()->setContactTyping(true, "anna");
    screen.composer()->setText("Возьму ещё термос ☕");
    auto *pinned = new QLabel("📌  Закреплено: Договорились ✅", &screen);
    pinned->setStyleSheet("background: #1A2D43; color: #E5E9EF; padding: 8px 24px; border-bottom: 1px solid #2D4359;");
    screen.bannerSlot()->addWidget(pinned);
}

TEST(ChatScreenView, ScreenshotsOfAConversationInBothLayouts)
{
    ChatScreenView narrow;
    fillScreen(narrow, true);
    narrow.resize(620, 940);
    narrow.show();
    narrow.list()->setHoveredMessageId("6");
    narrow.list()->ensureLayout();
    EXPECT_TRUE(narrow.header()->backButton()->isVisible());
    EXPECT_FALSE(saveScreenshot(&narrow, "private_chat_narrow").isEmpty());

    QWidget wide;
    wide.resize(1280, 800);
    auto *row = new QHBoxLayout(&wide);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *list = new QLabel("Чаты", &wide);
    list->setFixedWidth(360);
    list->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    list->setStyleSheet("background: #122238; color: #B0BFCE; padding-top: 24px; border-right: 1px solid #2D4359;");
    row->addWidget(list);
    auto *pane = new ChatScreenView(&wide);
    fillScreen(*pane, false);
    row->addWidget(pane, 1);
    wide.show();
    pane->setEmojiPanelShown(true);
    pane->list()->setHighlightedMessageId("3");
    EXPECT_FALSE(pane->header()->backButton()->isVisible());
    EXPECT_TRUE(pane->isEmojiPanelShown());
    EXPECT_FALSE(saveScreenshot(&wide, "private_chat_wide").isEmpty());

    // Scrolled away, the scroll-to-latest button shows its badge.
    narrow.scrollToLatest()->setUnseenCount(3);
    narrow.scrollToLatest()->setShown(true, false);
    EXPECT_TRUE(narrow.scrollToLatest()->isVisible());
    EXPECT_FALSE(saveScreenshot(&narrow, "private_chat_narrow_scroll_button").isEmpty());
}

}  // namespace
