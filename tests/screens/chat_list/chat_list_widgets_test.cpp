// The conversation list's widgets offscreen in the root screen: the narrow and wide layouts at
// their thresholds (with screenshots in Russian and English), the rows' markers, opening a
// conversation as a page or in the right pane, and the sections.
#include <gtest/gtest.h>

#include <QImage>
#include <QJsonDocument>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollBar>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>

#include "chat_list_fixture.h"
#include "base/detach.h"
#include "screens/auth/auth_screen.h"
#include "screens/chat_list/chat_list_pane.h"
#include "screens/chat_list/chat_list_screen.h"
#include "screens/chat_list/chat_list_tile.h"
#include "screens/chat/chat_screen_view.h"
#include "screens/conversation/chat_composer.h"
#include "screens/settings/settings_widgets.h"
#include "ui/snack_bar_host.h"
#include "support/screenshot.h"
#include "theme/velmora_palette.h"
#include "ui/navigator.h"
#include "ui/velmora_chat_app.h"
#include "services/connection/frame_queue.h"

using namespace quelto;
using namespace quelto::test;

namespace {

class ChatListWidgetsTest : public ::testing::Test, public ChatListFixture {
protected:
    ChatListScreen *show(int width, int height = 760)
    {
        window = std::make_unique<QMainWindow>();
        window->resize(width, height);
        // A typing indicator outlasts a slow run; its expiry is the state tests' business.
        root = new VelmoraChatApp(signIn.language, [this] {
            return new ChatListScreen(environment(), ChatListScreenState::Timings{.typingExpiry = std::chrono::minutes(5)});
        });
        window->setCentralWidget(root);
        window->show();
        screen = qobject_cast<ChatListScreen *>(root->navigator()->top());
        if (screen) {
            shownState = &screen->state();
            waitUntil([&] { return screen->width() == width; });
        }
        settle();
        return screen;
    }
    void resizeTo(int width)
    {
        window->resize(width, window->height());
        waitUntil([&] { return screen->width() == width; });
        settle();
    }
    // Runs what is queued, draws the state as it is now and lays the new widgets out: waits until
    // no redraw is pending, then delivers the layout requests and deferred deletions it left.
    void settle()
    {
        QCoreApplication::processEvents();
        if (screen) {
            screen->renderNow();
            EXPECT_TRUE(waitUntil([&] { return !screen->renderPending(); }));
        }
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    bool selectLanguage(const QString &code)
    {
        std::optional<bool> result;
        auto run = [](AppLanguageService &language, QString c, std::optional<bool> &into) -> QCoro::Task<void> {
            into = co_await language.select(c);
        };
        detach(run(signIn.language, code, result));
        const bool done = waitUntil([&] { return result.has_value(); }) && *result;
        settle();
        return done;
    }
    // A list with something of everything: groups, people online and not, unread, pinned, trusted.
    void populate()
    {
        ChatListScreenState &s = screen->state();
        store("Мария", {{{"id", "1"}, {"from", "Мария"}, {"to", "alice"}, {"text", "Привет! Созвонимся вечером?"},
                         {"time", "2026-03-01T19:42:00"}}});
        store("ivan.petrov", {{{"id", "2"}, {"from", "alice"}, {"to", "ivan.petrov"},
                               {"text", "The draft is in the shared folder, see the second chapter"},
                               {"time", "2026-03-01T11:05:00"}}});
        StorageService::togglePinChat("alice", "ivan.petrov");
        trust.setTrusted("Мария", true);
        frame("groups", {{"groups", QVariantList{QVariantMap{{"id", "g1"}, {"name", "Команда проекта"},
                                                             {"members", QVariantList{"alice", "Мария", "bob"}}}}}});
        frame("users", {{"users", QVariantList{"Мария", "bob", "alice"}}});
        incoming("Мария", "Жду ответа 🙂", "3", {{"time", "2026-03-01T20:15:00"}});
        frame("typing", {{"from", "bob"}, {"to", "alice"}, {"isTyping", true}});
        Q_UNUSED(s);
        settle();
    }
    ChatListPane *pane() const { return screen->listPane(); }
    // Saves the window's picture under `name` and gives it back as read from the file.
    QImage shoot(const QString &name)
    {
        const QImage picture(saveScreenshot(window.get(), name));
        EXPECT_EQ(picture.size(), window->size()) << name.toStdString();
        return picture;
    }
    // How many pixels of `widget` in `picture` have exactly the colour `rgb`.
    int inkIn(const QImage &picture, QWidget *widget, QRgb rgb) const
    {
        int pixels = 0;
        const QRect box = QRect(widget->mapTo(window.get(), QPoint(0, 0)), widget->size()) & picture.rect();
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                pixels += picture.pixelColor(x, y) == QColor::fromRgba(rgb);
        return pixels;
    }

    void TearDown() override
    {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::unique_ptr<QMainWindow> window;
    VelmoraChatApp *root = nullptr;
    ChatListScreen *screen = nullptr;
};

TEST_F(ChatListWidgetsTest, TheLayoutIsNarrowBelow900AndWideFrom900WithTheListPaneWidthOfTheWindow)
{
    ASSERT_NE(show(899), nullptr);
    populate();
    EXPECT_FALSE(screen->isWideLayout());
    EXPECT_FALSE(screen->rail()->isVisible());
    EXPECT_TRUE(screen->bottomBar()->isVisible());
    EXPECT_FALSE(screen->conversationPane()->isVisible());
    EXPECT_TRUE(pane()->settingsButton()->isVisible());
    EXPECT_EQ(pane()->width(), 899);
    saveScreenshot(window.get(), "chat_list_narrow_ru");

    resizeTo(900);
    EXPECT_TRUE(screen->isWideLayout());
    EXPECT_TRUE(screen->rail()->isVisible());
    EXPECT_EQ(screen->rail()->width(), 72);
    EXPECT_FALSE(screen->bottomBar()->isVisible());
    EXPECT_TRUE(screen->conversationPane()->isVisible());
    EXPECT_TRUE(screen->panePlaceholder()->isVisible());
    EXPECT_FALSE(pane()->settingsButton()->isVisible());
    EXPECT_EQ(pane()->width(), 310);
    const QImage wide = shoot("chat_list_wide_ru");
    EXPECT_EQ(wide.pixelColor(36, 400), QColor::fromRgba(VelmoraPalette::kRail)) << "the rail";
    EXPECT_GT(inkIn(wide, screen->railButton(0), VelmoraPalette::kAccent), 500) << "the selected rail button's gold tile";

    resizeTo(1299);
    EXPECT_EQ(pane()->width(), 310);
    resizeTo(1300);
    EXPECT_EQ(pane()->width(), 340);
    saveScreenshot(window.get(), "chat_list_wide_1300_ru");

    ASSERT_TRUE(selectLanguage("en"));
    EXPECT_EQ(pane()->filterButton(0)->text(), "OVERVIEW");
    EXPECT_EQ(pane()->searchField()->placeholderText(), "Search contacts and chats");
    saveScreenshot(window.get(), "chat_list_wide_en");
    resizeTo(899);
    EXPECT_EQ(screen->deckButton(0)->text(), "CHATS");
    const QImage narrow = shoot("chat_list_narrow_en");
    EXPECT_GT(inkIn(narrow, screen->deckButton(0), VelmoraPalette::kAccent), 30) << "the selected deck button in gold";
    EXPECT_EQ(inkIn(narrow, screen->deckButton(1), VelmoraPalette::kAccent), 0);
    EXPECT_GT(inkIn(narrow, screen->deckButton(1), VelmoraPalette::kSecondaryText), 30) << "the other one in grey";
    EXPECT_GT(inkIn(narrow, screen->commandButton(), VelmoraPalette::kOnAccent), 10) << "the dark bolt on gold";
}

// The rail's buttons draw their icons from the icon font: the selected one dark on its gold tile,
// the others light on the rail.
TEST_F(ChatListWidgetsTest, TheSelectedRailButtonShowsItsDarkIconOnGold)
{
    ASSERT_NE(show(1000), nullptr);
    const QString path = saveScreenshot(window.get(), "chat_list_rail");
    EXPECT_FALSE(path.isEmpty());
    const QImage shot(path);
    ASSERT_EQ(shot.size(), window->size());
    const auto at = [&](QWidget *widget, QPoint point) { return shot.pixelColor(widget->mapTo(window.get(), point)); };
    const QColor gold = QColor::fromRgba(VelmoraPalette::kAccent);
    const QColor dark = QColor::fromRgba(VelmoraPalette::kOnAccent);
    const QColor light = QColor::fromRgba(VelmoraPalette::kOnSurface);
    const QColor rail = QColor::fromRgba(VelmoraPalette::kRail);

    QPushButton *chats = screen->railButton(0);
    ASSERT_EQ(chats->size(), QSize(48, 48));
    EXPECT_EQ(at(chats, {6, 24}), gold) << "the gold tile";
    EXPECT_EQ(at(chats, {24, 22}), dark) << "the chat bubble's middle, dark on gold";
    // An unselected button: its icon is light, its tile the rail's colour.
    QPushButton *calls = screen->railButton(1);
    EXPECT_EQ(at(calls, {6, 24}), rail);
    int lightInk = 0;
    for (int y = 12; y < 36; ++y)
        for (int x = 12; x < 36; ++x)
            lightInk += at(calls, {x, y}) == light;
    EXPECT_GT(lightInk, 20) << "the call icon, light on the rail";

    // Selecting another section moves the gold and the dark icon.
    QTest::mouseClick(calls, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return calls->property("selected") == QVariant(true); }));
    screen->renderNow();
    const QImage after = window->grab().toImage();
    EXPECT_EQ(after.pixelColor(calls->mapTo(window.get(), QPoint(6, 24))), gold);
    EXPECT_EQ(after.pixelColor(chats->mapTo(window.get(), QPoint(24, 22))), light);
}

TEST_F(ChatListWidgetsTest, RowsShowTheirMarkersAndTheBadgeCountsThePeople)
{
    ASSERT_NE(show(1000), nullptr);
    populate();
    ChatListTile *maria = pane()->tile("Мария");
    ChatListTile *ivan = pane()->tile("ivan.petrov");
    ChatListTile *bob = pane()->tile("bob");
    ASSERT_TRUE(maria && ivan && bob);
    // Unread beats pinned: the gold marker, not the pin.
    StorageService::togglePinChat("alice", "Мария");
    screen->state().loadChats();
    settle();
    maria = pane()->tile("Мария");
    ASSERT_NE(maria, nullptr);
    EXPECT_NE(maria->unreadMarker(), nullptr);
    EXPECT_EQ(maria->trailingIcon(), nullptr);
    EXPECT_EQ(maria->timeLabel()->text(), "20:15");
    EXPECT_EQ(pane()->tile("ivan.petrov")->trailingIcon()->objectName(), "chatTilePin");
    EXPECT_EQ(pane()->tile("bob")->subtitleLabel()->fullText(), "печатает…");
    // Group rows come from the groups frame; they are not openable yet.
    ChatListTile *group = pane()->tile("group::g1");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->subtitleLabel()->fullText(), "Участников: 3");
    EXPECT_NE(pane()->tile(QString()), nullptr);  // the saved-messages row
    EXPECT_EQ(pane()->badge()->label()->text(), "СВЯЗЬ");
    EXPECT_EQ(pane()->badge()->counts()->text(), "3 · 0");
    EXPECT_EQ(pane()->badge()->toolTip(), "Сервер подключён · Люди: 3 · События: 0");

    // The search field filters, and its clear button empties it.
    pane()->searchField()->setFocus();
    QTest::keyClicks(pane()->searchField(), "ivan");
    settle();
    EXPECT_EQ(pane()->tiles().size(), 1);
    EXPECT_TRUE(pane()->clearSearchButton()->isVisible());
    QTest::mouseClick(pane()->clearSearchButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(pane()->searchField()->text().isEmpty());
    EXPECT_EQ(pane()->tiles().size(), 5);
    QTest::mouseClick(pane()->filterButton(2), Qt::LeftButton);
    settle();
    EXPECT_EQ(pane()->tiles().size(), 1);
    EXPECT_EQ(pane()->filterButton(2)->property("selected"), QVariant(true));
}

// A server that sends the whole online list again and again, each time a little different, as
// fast as the socket takes it: a filter click meanwhile shows the rows of that filter for the
// list of that moment, and once the lists are through the rows are exactly the last one's.
TEST_F(ChatListWidgetsTest, AFloodOfOnlineListsEndsWithTheLastListAndFilterClicksAnswerMeanwhile)
{
    store("carol", {{{"id", "1"}, {"from", "carol"}, {"to", "alice"}, {"text", "привет"},
                     {"time", QDateTime::currentDateTime().toString(Qt::ISODateWithMs)}}});
    ASSERT_NE(show(1000), nullptr);
    frame("groups", {{"groups", QVariantList{QVariantMap{{"id", "g1"}, {"name", "Команда"}}}}});
    settle();
    constexpr int kLists = 10;
    constexpr int kNames = 20'000;
    // List k: its own first name, then names shared by all, fewer in each next list; only the
    // last one has "aaa-last", which sorts first among the people without a conversation.
    const auto list = [&](int k) {
        QJsonArray names{k + 1 == kLists ? QStringLiteral("aaa-last") : QStringLiteral("early-%1").arg(k), "alice"};
        for (int i = 0; i < kNames - k * 100; ++i)
            names.append(QStringLiteral("user%1").arg(i));
        return QString::fromUtf8(QJsonDocument(QJsonObject{{"type", "users"}, {"data", QJsonObject{{"users", names}}}})
                                     .toJson(QJsonDocument::Compact));
    };
    // A frame this large is only queued when it arrives; it is handled once the event loop turns,
    // which it has not done since: all the lists wait, whatever the machine's speed.
    const std::size_t waitingBefore = FrameQueue::waitingInProcess();
    for (int k = 0; k < kLists; ++k)
        harness.channel()->receive(list(k));
    ASSERT_EQ(FrameQueue::waitingInProcess() - waitingBefore, std::size_t(kLists));

    const auto shownKeys = [&] {
        QStringList keys;
        for (const ChatListTile *tile : pane()->tiles())
            keys << tile->row().key;
        return keys;
    };
    struct Click {
        int filter;
        // What every shown row must be, and the row that must lead.
        std::function<bool(const QString &key)> allowed;
        QString first;
        // Rows besides the online users: the stored conversation, the group, the saved messages.
        int besides;
    };
    const QList<Click> clicks = {
        {1, [](const QString &key) { return !key.startsWith("group::"); }, "carol", 2},
        {2, [](const QString &key) { return key == "group::g1"; }, "group::g1", -1},
        {0, [](const QString &) { return true; }, QString(), 3},
    };
    for (const Click &click : clicks) {
        SCOPED_TRACE(click.filter);
        QTest::mouseClick(pane()->filterButton(click.filter), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !screen->renderPending() && !pane()->tiles().isEmpty(); }));
        const QStringList keys = shownKeys();
        for (const QString &key : keys)
            EXPECT_TRUE(click.allowed(key)) << key.toStdString();
        if (!click.first.isEmpty()) {
            EXPECT_EQ(keys.first(), click.first);
        }
        // The rows hold one whole list (or none yet), whichever was the last one handled.
        if (click.besides < 0) {
            EXPECT_EQ(pane()->rowCount(), 1);
            continue;
        }
        const int online = pane()->rowCount() - click.besides;
        bool wholeList = online == 0;
        for (int k = 0; k < kLists; ++k)
            wholeList = wholeList || online == kNames - k * 100 + 1;
        EXPECT_TRUE(wholeList) << online;
    }

    ASSERT_TRUE(waitUntil([&] { return FrameQueue::waitingInProcess() == 0; }, 60'000));
    settle();
    QStringList last;
    for (int i = 0; i < kNames - (kLists - 1) * 100; ++i)
        last << QStringLiteral("user%1").arg(i);
    last.prepend("aaa-last");
    EXPECT_EQ(shownState->onlineUsers(), last);
    EXPECT_EQ(pane()->rowCount(), last.size() + 3);
    const QStringList keys = shownState->visibleChats().toList();
    // The conversation with a message first; then the group without one among the people, by name.
    EXPECT_EQ(keys.mid(0, 3), (QStringList{"carol", "aaa-last", "group::g1"}));
    for (int k = 0; k + 1 < kLists; ++k)
        EXPECT_FALSE(keys.contains(QStringLiteral("early-%1").arg(k)));
    EXPECT_NE(pane()->tile("aaa-last"), nullptr);
    EXPECT_TRUE(pane()->tile("aaa-last")->row().online);
}

// Ten thousand groups from the server: every row is listed, but only the rows near the viewport
// are widgets, wherever the list is scrolled or filtered, and the widgets go when the list shrinks.
TEST_F(ChatListWidgetsTest, TenThousandGroupsAreListedWithWidgetsOnlyNearTheViewport)
{
    ASSERT_NE(show(1000), nullptr);
    const auto groups = [](int count) {
        QVariantList list;
        for (int i = 0; i < count; ++i)
            list.append(QVariantMap{{"id", QString("g%1").arg(i)}, {"name", QString("Группа %1").arg(i)},
                                    {"members", QVariantList{"alice", "bob"}}});
        return list;
    };
    auto *scroll = pane()->findChild<QScrollArea *>("chatListRows");
    ASSERT_NE(scroll, nullptr);
    const auto liveTiles = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return pane()->findChildren<ChatListTile *>().size();
    };
    struct Step {
        const char *name;
        std::function<void()> act;
        qsizetype rows;
        QString shownKey;  // a row that must be a widget afterwards
    };
    const QList<Step> steps = {
        {"ten thousand groups", [&] { frame("groups", {{"groups", groups(10'000)}}); }, 10'001, "group::g0"},
        {"scrolled to the end", [&] {
             // Once the scroll area has taken the rows' height.
             ASSERT_TRUE(waitUntil([&] { return scroll->verticalScrollBar()->maximum() > 10'000 * 70; }));
             scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
         }, 10'001, QString()},
        // The list stays where it was scrolled to: at its end.
        {"the teams filter", [&] { QTest::mouseClick(pane()->filterButton(2), Qt::LeftButton); }, 10'000, "group::g9999"},
        {"three groups", [&] { frame("groups", {{"groups", groups(3)}}); }, 3, "group::g2"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        settle();
        EXPECT_EQ(pane()->rowCount(), step.rows);
        EXPECT_NE(pane()->tile(step.shownKey), nullptr);
        EXPECT_GE(pane()->tiles().size(), std::min<qsizetype>(step.rows, 5));
        EXPECT_LE(pane()->tiles().size(), 100) << "rows far from the viewport were made into widgets";
        EXPECT_EQ(liveTiles(), pane()->tiles().size()) << "tiles of rows gone from the screen stayed";
        // The tiles sit at their rows: one under the other, as the rows follow each other.
        const QList<ChatListTile *> tiles = pane()->tiles();
        for (qsizetype i = 1; i < tiles.size(); ++i)
            EXPECT_EQ(tiles.at(i)->y() - tiles.at(i - 1)->y(), tiles.at(0)->height() + 8);
    }
}

// The first frame with rows (the list of a signed-in user with a long history opening) has a tile
// for every row the viewport shows, and the spare rows beyond the viewport are made after it.
TEST_F(ChatListWidgetsTest, TheFirstFrameHasEveryRowInViewAndTheSpareRowsFollowIt)
{
    constexpr int kPeers = 40;
    for (int i = 0; i < kPeers; ++i) {
        const QString peer = QStringLiteral("peer%1").arg(i, 2, 10, QChar('0'));
        store(peer, {{{"id", QString::number(i)}, {"from", peer}, {"to", "alice"}, {"text", "Сообщение " + peer},
                      {"time", QStringLiteral("2026-03-01T10:%1:00").arg(i, 2, 10, QChar('0'))}}});
    }
    // At the first paint of a row: the rows that are tiles, and the part of the rows in view.
    struct FirstFrame : QObject {
        std::optional<QRect> inView;
        QList<QRect> tiles;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            auto *tile = qobject_cast<ChatListTile *>(watched);
            if (inView || !tile || event->type() != QEvent::Paint)
                return false;
            QWidget *canvas = tile->parentWidget();
            inView = canvas->visibleRegion().boundingRect();
            for (const ChatListTile *made : canvas->findChildren<ChatListTile *>(Qt::FindDirectChildrenOnly))
                if (made->isVisible())
                    tiles.append(made->geometry());
            return false;
        }
    } first;
    qApp->installEventFilter(&first);
    ASSERT_NE(show(1000), nullptr);
    qApp->removeEventFilter(&first);
    ASSERT_EQ(pane()->rowCount(), kPeers + 1);
    ASSERT_TRUE(first.inView.has_value());
    ASSERT_FALSE(first.tiles.isEmpty());
    const int pitch = first.tiles.first().height() + 8;
    const int lastInView = std::min(first.inView->bottom() / pitch, pane()->rowCount() - 1);
    ASSERT_GT(lastInView, 2) << "the viewport shows a few rows";
    for (int place = first.inView->top() / pitch; place <= lastInView; ++place) {
        SCOPED_TRACE(place);
        EXPECT_TRUE(std::any_of(first.tiles.cbegin(), first.tiles.cend(), [&](const QRect &tile) { return tile.y() == place * pitch; }))
            << "a row in view had no tile in the first frame";
    }
    settle();
    EXPECT_GT(pane()->tiles().size(), lastInView + 1) << "the spare rows below the viewport were made";
    // The newest conversation comes first: two rows below the viewport is this one.
    const int below = lastInView + 2;
    EXPECT_NE(pane()->tile(QStringLiteral("peer%1").arg(kPeers - 1 - below, 2, 10, QChar('0'))), nullptr);
}

TEST_F(ChatListWidgetsTest, ATapOpensTheChatInTheRightPaneOrAsAPage)
{
    ASSERT_NE(show(1000), nullptr);
    populate();
    QTest::mouseClick(pane()->tile("bob"), Qt::LeftButton);
    settle();
    ASSERT_NE(screen->paneContent(), nullptr);
    EXPECT_EQ(screen->paneContent()->property("paneKey").toString(), "desktop_chat_bob");
    EXPECT_FALSE(screen->panePlaceholder()->isVisible());
    EXPECT_EQ(openedChats, QStringList{"pane:bob"});
    EXPECT_EQ(pane()->tile("bob")->property("selected"), QVariant(true));
    EXPECT_EQ(unread("Мария"), 1);

    // Another section removes the conversation; coming back builds a fresh one.
    QTest::mouseClick(screen->railButton(1), Qt::LeftButton);
    settle();
    EXPECT_EQ(screen->paneContent(), nullptr);
    ASSERT_NE(screen->sectionPage(), nullptr);
    EXPECT_EQ(screen->railButton(1)->property("selected"), QVariant(true));
    QTest::mouseClick(screen->railButton(0), Qt::LeftButton);
    settle();
    ASSERT_NE(screen->paneContent(), nullptr);
    EXPECT_EQ(openedChats, (QStringList{"pane:bob", "pane:bob"}));

    // Narrow: the selection is no longer shown, and a tap opens a page over the list.
    resizeTo(899);
    EXPECT_EQ(screen->paneContent(), nullptr);
    QTest::mouseClick(pane()->tile("Мария"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return root->navigator()->depth() == 2; }));
    EXPECT_EQ(openedChats.last(), "page:Мария");
    EXPECT_EQ(unread("Мария"), 0);
    clearSent();
    root->navigator()->pop();
    ASSERT_TRUE(waitUntil([&] { return sentCount("get_users") == 1; }));
    EXPECT_EQ(root->navigator()->depth(), 1);
}

// The title keeps its whole text beside the connection badge in every language and state, at the
// narrowest list pane; neither moves when the state changes. The search field is the 44 px
// rounded field with its magnifier centred.
TEST_F(ChatListWidgetsTest, TheTitleStaysWholeBesideTheBadgeAndTheSearchFieldIsRound)
{
    ASSERT_NE(show(900), nullptr);
    ASSERT_EQ(pane()->width(), 310);
    QLabel *title = pane()->titleLabel();
    ConnectionBadge *badge = pane()->badge();
    const QList<std::tuple<QString, QColor, QString>> states = {
        {"connectedShort", QColor::fromRgba(VelmoraPalette::kOnline), "12 · 345"},
        {"connectingShort", QColor::fromRgba(VelmoraPalette::kAccent), ""},
        {"offlineShort", QColor::fromRgba(VelmoraPalette::kListAlert), ""},
        {"connectedShort", QColor::fromRgba(VelmoraPalette::kOnline), "3 · 0"},
    };
    for (const QString language : {"ru", "uk", "en"}) {
        SCOPED_TRACE(language.toStdString());
        ASSERT_TRUE(language == "ru" || selectLanguage(language));
        std::optional<QRect> titleBox, badgeBox;
        for (const auto &[key, colour, counts] : states) {
            SCOPED_TRACE(key.toStdString() + " " + counts.toStdString());
            badge->display(colour, screen->state().uiText(key), counts, QString());
            settle();
            const int room = title->contentsRect().width();
            EXPECT_LE(QFontMetrics(title->font()).horizontalAdvance(title->text()), room) << "the whole title shows";
            EXPECT_EQ(title->text(), "COMMAND DECK");
            QLabel *line = pane()->findChild<QLabel *>("commandCenter");
            ASSERT_NE(line, nullptr);
            EXPECT_LE(QFontMetrics(line->font()).horizontalAdvance(line->text()), line->contentsRect().width()) << "and the line under it";
            EXPECT_LE(badge->label()->sizeHint().width(), badge->label()->width()) << "the label is not cut without an ellipsis";
            const QRect t = QRect(title->mapTo(window.get(), QPoint()), title->size());
            const QRect b = QRect(badge->mapTo(window.get(), QPoint()), badge->size());
            EXPECT_FALSE(t.intersects(b));
            EXPECT_EQ(titleBox.value_or(t), t) << "the title does not move";
            EXPECT_EQ(badgeBox.value_or(b), b) << "the badge does not move";
            titleBox = t;
            badgeBox = b;
        }
    }

    QLineEdit *search = pane()->searchField();
    const QImage picture = shoot("chat_list_title_and_search");
    const QRect field(search->mapTo(window.get(), QPoint()), search->size());
    ASSERT_EQ(field.height(), 44);
    const QColor fill = QColor::fromRgba(VelmoraPalette::kSurface);
    // The fill reaches from near the top to near the bottom of the 44 px box...
    EXPECT_EQ(picture.pixelColor(field.center().x(), field.top() + 3), fill);
    EXPECT_EQ(picture.pixelColor(field.center().x(), field.bottom() - 3), fill);
    EXPECT_EQ(picture.pixelColor(field.left() + 3, field.center().y()), fill);
    // ...and its corners are round: the pane shows there, as it does just outside the field.
    const QColor outside = picture.pixelColor(field.left() + 2, field.top() - 3);
    for (const QPoint corner : {field.topLeft() + QPoint(1, 1), field.topRight() + QPoint(-1, 1),
                                field.bottomLeft() + QPoint(1, -1), field.bottomRight() + QPoint(-1, -1)})
        EXPECT_EQ(picture.pixelColor(corner), outside) << corner.x() << "," << corner.y();
    QWidget *glass = search->findChild<QWidget *>("searchIcon");
    ASSERT_NE(glass, nullptr);
    EXPECT_EQ(glass->geometry().center().y(), search->rect().center().y()) << "the magnifier sits in the middle";
}

// The title is as large as the room beside the badge lets it be, up to 25 pt, whether the window
// opens at a width or is made wider or narrower afterwards.
TEST_F(ChatListWidgetsTest, TheTitleTakesTheLargestWholeSizeUpTo25PointsAtEveryWidth)
{
    const int widths[] = {420, 1300, 360, 899, 520, 900, 640, 380};
    ASSERT_NE(show(widths[0]), nullptr);
    QLabel *title = pane()->titleLabel();
    std::set<int> sizes;
    for (const int width : widths) {
        SCOPED_TRACE(width);
        resizeTo(width);
        const int room = title->contentsRect().width();
        QFont font = title->font();
        const int size = font.pointSize();
        sizes.insert(size);
        ASSERT_GE(size, 9);
        ASSERT_LE(size, 25);
        EXPECT_LE(QFontMetrics(font).horizontalAdvance(title->text()), room) << "the whole title shows at " << size;
        if (size < 25) {
            font.setPointSize(size + 1);
            EXPECT_GT(QFontMetrics(font).horizontalAdvance(title->text()), room) << "one point larger would fit too";
        }
    }
    EXPECT_GT(sizes.size(), 2u) << "the widths chosen lead to different sizes";
}

// Emoji in a row's title and subtitle draw in colour, not as grey outlines of a text font.
TEST_F(ChatListWidgetsTest, EmojiInRowsDrawInColour)
{
    ASSERT_NE(show(1000), nullptr);
    store("Мария", {{{"id", "1"}, {"from", "Мария"}, {"to", "alice"}, {"text", "😀😀😀 ☕"}, {"time", "2026-03-01T19:42:00"}}});
    screen->state().loadChats();
    settle();
    ChatListTile *tile = pane()->tile("Мария");
    ASSERT_NE(tile, nullptr);
    const QImage picture = shoot("chat_list_row_emoji");
    QLabel *subtitle = tile->subtitleLabel();
    const QRect box = QRect(subtitle->mapTo(window.get(), QPoint()), subtitle->size()) & picture.rect();
    int coloured = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            coloured += c.hsvSaturation() > 120 && c.value() > 120;
        }
    EXPECT_GT(coloured, 40) << "yellow faces, not outlines";
}

// A notice shown while a conversation is open sits above its composer, in the right pane and on a
// page of its own; with no conversation open it sits at the bottom of the window.
TEST_F(ChatListWidgetsTest, SnackBarsStayClearOfTheComposer)
{
    chatPage = [] { return new ChatScreenView; };
    const auto inWindow = [&](QWidget *w) { return QRect(w->mapTo(window.get(), QPoint()), w->size()); };
    const auto visibleComposer = [&]() -> ChatComposer * {
        for (ChatComposer *c : window->findChildren<ChatComposer *>())
            if (c->isVisible())
                return c;
        return nullptr;
    };
    const QList<std::pair<const char *, int>> layouts = {{"right pane", 1000}, {"page", 899}};
    for (const auto &[name, width] : layouts) {
        SCOPED_TRACE(name);
        ASSERT_NE(show(width), nullptr);
        populate();
        SnackBarHost *bars = root->snackBars();
        ASSERT_EQ(SnackBarHost::of(pane()), bars);
        for (bool floating : {false, true}) {
            SCOPED_TRACE(floating ? "floating" : "full width");
            SnackBarRequest request = SnackBarRequest::plain("Без чата");
            request.floating = floating;
            bars->show(request);
            ASSERT_TRUE(waitUntil([&] { return bars->currentBar() && bars->currentBar()->isVisible(); }));
            EXPECT_EQ(inWindow(bars->currentBar()).bottom(), root->mapTo(window.get(), QPoint()).y() + root->height() - 1 - (floating ? 16 : 0));
            bars->clear();
        }
        QTest::mouseClick(pane()->tile("bob"), Qt::LeftButton);
        ChatComposer *composer = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (composer = visibleComposer()) != nullptr; }));
        settle();
        for (bool floating : {false, true}) {
            SCOPED_TRACE(floating ? "floating" : "full width");
            SnackBarRequest request = SnackBarRequest::plain("Сообщение скопировано");
            request.floating = floating;
            bars->show(request);
            ASSERT_TRUE(waitUntil([&] { return bars->currentBar() && bars->currentBar()->isVisible(); }));
            const QRect bar = inWindow(bars->currentBar());
            const QRect typing = inWindow(composer);
            EXPECT_FALSE(bar.intersects(typing));
            EXPECT_LT(bar.bottom(), typing.top());
            EXPECT_LE(typing.top() - bar.bottom(), 16) << "just above it";
            EXPECT_GE(bar.top(), 0);
            // A composer that grows (a reply to answer) pushes the bar up with it.
            composer->setReplyTarget(QVariantMap{{"id", "1"}, {"from", "bob"}, {"text", "что?"}}, "alice");
            ASSERT_TRUE(waitUntil([&] { return composer->replyPreview()->isVisible(); }));
            settle();
            EXPECT_LT(inWindow(bars->currentBar()).bottom(), inWindow(composer).top());
            composer->setReplyTarget(std::nullopt, "alice");
            bars->clear();
        }
        TearDown();
    }
}

TEST_F(ChatListWidgetsTest, TheSettingsSectionSignsOutToTheSignInPage)
{
    signIn.storeCredentials("alice", "secret-1", true);
    ASSERT_NE(show(899), nullptr);
    QTest::mouseClick(pane()->settingsButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(screen->state().section(), 2);
    EXPECT_FALSE(screen->listPane()->isVisible());
    auto *signOut = screen->findChild<SettingsEntry *>("settingsSignOut");
    ASSERT_NE(signOut, nullptr);
    EXPECT_EQ(signOut->title(), "Выйти");
    saveScreenshot(window.get(), "chat_list_settings_ru");
    QTest::mouseClick(signOut, Qt::LeftButton);
    AuthScreen *auth = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        auth = qobject_cast<AuthScreen *>(root->navigator()->top());
        return auth != nullptr;
    }));
    EXPECT_EQ(root->navigator()->depth(), 1);
    EXPECT_EQ(signIn.connection.disconnects, 1);
    screen = nullptr;
    shownState = nullptr;
}

}  // namespace

TEST_F(ChatListWidgetsTest, TheTeamsFilterOffersANewGroupAtEveryWidth)
{
    for (int width : {1280, 700}) {
        SCOPED_TRACE(width);
        ASSERT_NE(show(width), nullptr);
        EXPECT_FALSE(pane()->createGroupButton()->isVisible()) << "only with the teams filter";
        pane()->filterButton(2)->click();
        settle();
        EXPECT_EQ(pane()->emptyLabel()->text(), "Пока нет групп. Создайте первую.");
        ASSERT_TRUE(pane()->createGroupButton()->isVisible());
        EXPECT_EQ(pane()->createGroupButton()->toolTip(), "Создать команду");
        ASSERT_TRUE(pane()->emptyCreateGroupButton()->isVisible());
        EXPECT_EQ(pane()->emptyCreateGroupButton()->text(), "Создать команду");
        shoot(QStringLiteral("chat_list_teams_empty_%1").arg(width));
        // Past the opening date the creation page opens; before it, the countdown dialog would.
        for (QPushButton *button : {pane()->emptyCreateGroupButton(), pane()->createGroupButton()}) {
            QTest::mouseClick(button, Qt::LeftButton);
            ASSERT_TRUE(waitUntil([&] { return root->navigator()->top()->inherits("quelto::GroupCreateScreen"); }));
            root->navigator()->pop();
            ASSERT_TRUE(waitUntil([&] { return root->navigator()->top() == screen; }));
            settle();
        }
    }
}

// The saved-messages row of a 1280×720 window shows its title whole in every language, on one
// line, and its subtitle on one line cut with an ellipsis where the room ends; the picture shows
// the title's ink reaching as far as the whole text does.
TEST_F(ChatListWidgetsTest, TheSavedRowOfA1280WindowShowsItsTitleWhole)
{
    ASSERT_NE(show(1280, 720), nullptr);
    ASSERT_EQ(pane()->width(), 310);
    for (const QString language : {"ru", "uk", "en"}) {
        SCOPED_TRACE(language.toStdString());
        ASSERT_TRUE(language == "ru" || selectLanguage(language));
        auto *saved = pane()->findChild<ChatListTile *>("savedTile");
        ASSERT_NE(saved, nullptr);
        ElidedLabel *title = saved->titleLabel();
        ElidedLabel *subtitle = saved->subtitleLabel();
        EXPECT_EQ(title->fullText(), screen->state().uiText("saved"));
        EXPECT_EQ(title->text(), title->fullText()) << "no ellipsis in the title";
        const QFontMetrics titleMetrics(title->font());
        const int titleWidth = titleMetrics.horizontalAdvance(title->fullText());
        EXPECT_LE(titleWidth, title->contentsRect().width());
        // As large as it shows whole, up to the rows' 16 pt.
        QFont larger = title->font();
        ASSERT_LE(larger.pointSize(), 16);
        if (larger.pointSize() < 16) {
            larger.setPointSize(larger.pointSize() + 1);
            EXPECT_GT(QFontMetrics(larger).horizontalAdvance(title->fullText()), title->contentsRect().width());
        }

        EXPECT_EQ(subtitle->fullText(), screen->state().uiText("savedSubtitle"));
        const QString shown = subtitle->text();
        EXPECT_FALSE(shown.contains('\n'));
        EXPECT_LE(QFontMetrics(subtitle->font()).horizontalAdvance(shown), subtitle->contentsRect().width());
        if (shown != subtitle->fullText()) {
            ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            EXPECT_TRUE(subtitle->fullText().startsWith(shown.chopped(1).trimmed()));
        }
        EXPECT_FALSE(title->geometry().intersects(subtitle->geometry()));
        QWidget *chevron = saved->trailingIcon();
        ASSERT_NE(chevron, nullptr);
        const QRect titleBox(title->mapTo(saved, QPoint()), title->size());
        const QRect inkBox(titleBox.left() + title->contentsRect().left(), titleBox.top(), titleWidth, titleBox.height());
        EXPECT_FALSE(inkBox.intersects(QRect(chevron->mapTo(saved, QPoint()), chevron->size())))
            << "the chevron is clear of the title's text";

        const QImage picture = shoot("saved_row_1280_" + language);
        const QPoint origin = title->mapTo(window.get(), QPoint());
        const QColor ink = QColor::fromRgba(VelmoraPalette::kOnSurface);
        int rightmost = -1;
        for (int x = 0; x < title->width(); ++x)
            for (int y = 0; y < title->height(); ++y) {
                const QColor c = picture.pixelColor(origin + QPoint(x, y));
                if (std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) + std::abs(c.blue() - ink.blue()) < 60)
                    rightmost = x;
            }
        const int textLeft = title->contentsRect().left();
        const int lastAdvance = titleMetrics.horizontalAdvance(title->fullText().right(1));
        EXPECT_GE(rightmost, textLeft + titleWidth - lastAdvance) << "the last letter is drawn";
        EXPECT_LE(rightmost, textLeft + titleWidth + 2);
    }
}
