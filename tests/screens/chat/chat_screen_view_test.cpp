// The frame of the private conversation offscreen: the empty state, the reaction burst, and
// screenshots of a conversation in the narrow (page) and the wide (right pane) layout, each
// checked for what it must show.
#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>

#include "screens/chat/chat_header.h"
#include "screens/chat/chat_screen_view.h"
#include "screens/chat/reaction_burst.h"
#include "screens/conversation/chat_composer.h"
#include "screens/conversation/conversation_samples.h"
#include "screens/conversation/message_list_model.h"
#include "screens/conversation/message_list_view.h"
#include "screens/conversation/scroll_to_latest_button.h"
#include "support/wait_until.h"
#include "theme/conversation_style.h"
#include "theme/velmora_palette.h"
#include "widgets/composer_emoji_panel.h"

using namespace quelto;
using namespace quelto::test;

namespace {

// The sample conversation as a source that outlives every screen of this file.
MessageRecordList &sampleRows()
{
    static MessageRecordList rows(sampleConversation());
    return rows;
}

TEST(ChatScreenView, AnEmptyConversationShowsOnlyTheNoMessagesText)
{
    ChatScreenView screen;
    screen.resize(600, 700);
    screen.list()->setBubbleContext(bubbleContext());
    screen.show();
    screen.list()->ensureLayout();
    EXPECT_TRUE(screen.list()->builtRows().isEmpty());
    EXPECT_EQ(screen.list()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(screen.scrollToLatest()->isVisible());
    const QImage picture = savedScreenshot(&screen, "private_chat_empty");
    // The text sits in the middle of the list, which is otherwise only background and timeline.
    const QRect list(screen.list()->mapTo(&screen, QPoint()), screen.list()->size());
    int inked = 0;
    const QColor background = pixelAt(picture, &screen, list.topLeft() + QPoint(list.width() / 4, 10));
    for (int x = list.left(); x < list.right(); ++x)
        inked += clearlyDiffers(pixelAt(picture, &screen, QPoint(x, list.center().y())), background) ? 1 : 0;
    EXPECT_GT(inked, 4);
    EXPECT_FALSE(clearlyDiffers(pixelAt(picture, &screen, list.topLeft() + QPoint(list.width() - 40, 40)), background));
}

// A 1280×720 conversation scrolled away from many new messages: the scroll-to-newest button's
// "99+" badge stands whole at the circle's upper right, inside what the button draws.
TEST(ChatScreenView, TheBadgeOfManyUnseenMessagesIsDrawnWhole)
{
    ChatScreenView screen;
    screen.resize(1280, 720);
    screen.list()->setBubbleContext(bubbleContext());
    screen.show();
    ScrollToLatestButton *button = screen.scrollToLatest();
    const QColor gold = QColor::fromRgba(VelmoraPalette::kAccent);
    const auto goldIn = [&](const QImage &picture, const QRect &area) {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                count += !clearlyDiffers(pixelAt(picture, &screen, QPoint(x, y)), gold);
        return count;
    };
    for (const int unseen : {7, 150}) {
        button->setUnseenCount(unseen);
        button->setShown(true, false);
        const QImage picture = savedScreenshot(&screen, QStringLiteral("private_chat_badge_%1_1280").arg(unseen));
        const QRect drawn(button->mapTo(&screen, QPoint()), button->size());
        // The circle sits where the screen places it; the badge starts over its right half.
        const QRect circle(drawn.left() + ConversationStyle::kScrollButtonMargin,
                           drawn.top() + (drawn.height() - ScrollToLatestButton::kSize) / 2, ScrollToLatestButton::kSize,
                           ScrollToLatestButton::kSize);
        const QString text = unseenBadgeText(unseen);
        QFont font = button->font();
        font.setPixelSize(ConversationStyle::kUnseenBadgePixels);
        font.setBold(true);
        const int pillWidth = std::max(18, QFontMetrics(font).horizontalAdvance(text) + 10);
        const int pillLeft = circle.center().x() + int(ScrollToLatestButton::kSize / 2 * 0.45);
        // The pill's last few columns are gold: nothing of it is cut off.
        EXPECT_GT(goldIn(picture, QRect(pillLeft + pillWidth - 8, drawn.top(), 5, circle.top() - drawn.top() + 14)), 6)
            << text.toStdString() << ": the badge's end is missing";
        EXPECT_LE(pillLeft + pillWidth, drawn.right() + 1) << text.toStdString() << ": the badge runs out of the button";
    }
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
    // A flood of reactions while it plays adds no second one.
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(ReactionBurstOverlay::show(&window, "🔥"), burst.data());
    EXPECT_EQ(window.findChildren<ReactionBurstOverlay *>().size(), 1);
    EXPECT_DOUBLE_EQ(ReactionBurstOverlay::fadeAt(0.5), 1.0);
    EXPECT_NEAR(ReactionBurstOverlay::fadeAt(0.85), 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(ReactionBurstOverlay::fadeAt(1.0), 0.0);
    burst->setProgress(0.3);
    const QImage picture = savedScreenshot(&window, "reaction_burst");
    // The burst draws over the window: something other than the plain window colour shows.
    bool drawn = false;
    const QColor plain = pixelAt(picture, &window, QPoint(1, 1));
    for (int y = 0; y < window.height() && !drawn; y += 4)
        for (int x = 0; x < window.width() && !drawn; x += 4)
            drawn = clearlyDiffers(pixelAt(picture, &window, QPoint(x, y)), plain);
    EXPECT_TRUE(drawn);
    EXPECT_TRUE(waitUntil([&] { return burst.isNull(); }, 10000));
}

// Each built bubble is painted where its layout says: a point just inside its top edge differs
// from the background just above it. `origin` is the screen's place in the picture.
void expectBubblesDrawn(const QImage &picture, ChatScreenView &screen, QPoint origin = {})
{
    MessageListView *list = screen.list();
    const QPoint listOrigin = origin + list->viewport()->mapTo(&screen, QPoint());
    int checked = 0;
    for (const int row : list->builtRows()) {
        const QString id = screen.model()->idAt(row);
        const BubbleLayout *layout = list->layoutOf(id);
        const std::optional<QRect> rect = list->rowRect(id);
        if (!layout || !rect || layout->callRow || layout->bubble.isEmpty())
            continue;
        const QRect bubble = layout->bubble.translated(listOrigin + rect->topLeft());
        if (bubble.top() < listOrigin.y() || bubble.bottom() > listOrigin.y() + list->viewport()->height())
            continue;
        const QPoint inside(bubble.center().x(), bubble.top() + 3);
        const QPoint outside(bubble.center().x(), bubble.top() - 2);
        EXPECT_TRUE(clearlyDiffers(picture.pixelColor(inside), picture.pixelColor(outside))) << id.toStdString();
        ++checked;
    }
    EXPECT_GT(checked, 2);
}

void fillScreen(ChatScreenView &screen, bool page)
{
    screen.header()->setPeer("anna");
    screen.header()->setShowBack(page);
    screen.header()->setStatus(false, true, "в сети");
    screen.header()->setTrusted(true);
    screen.model()->setDayContext(dayContext());
    screen.list()->setBubbleContext(bubbleContext());
    screen.model()->setSource(&sampleRows());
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
    const QImage narrowPicture = savedScreenshot(&narrow, "private_chat_narrow");
    expectBubblesDrawn(narrowPicture, narrow);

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
    const QImage widePicture = savedScreenshot(&wide, "private_chat_wide");
    expectBubblesDrawn(widePicture, *pane, pane->mapTo(&wide, QPoint()));
    // The emoji panel takes its place below the composer.
    const QRect panel(pane->emojiPanel()->mapTo(&wide, QPoint()), pane->emojiPanel()->size());
    EXPECT_GT(panel.top(), pane->composer()->mapTo(&wide, QPoint()).y());
    EXPECT_LE(panel.bottom(), wide.height());

    // Scrolled away, the scroll-to-latest button shows its badge.
    narrow.scrollToLatest()->setUnseenCount(3);
    narrow.scrollToLatest()->setShown(true, false);
    EXPECT_TRUE(narrow.scrollToLatest()->isVisible());
    const QImage buttonPicture = savedScreenshot(&narrow, "private_chat_narrow_scroll_button");
    // The button is drawn where it is placed: its centre differs from the list beside it.
    const QRect button(narrow.scrollToLatest()->mapTo(&narrow, QPoint()), narrow.scrollToLatest()->size());
    EXPECT_TRUE(clearlyDiffers(pixelAt(buttonPicture, &narrow, button.center()),
                               pixelAt(buttonPicture, &narrow, button.center() - QPoint(button.width() * 2, 0))));
}

}  // namespace
