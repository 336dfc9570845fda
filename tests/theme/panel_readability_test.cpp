// Panels whose texts sit on scroll areas, drawn as the application draws them (in a modal layer
// or as a page of the root screen, with the application's palette) and measured in the picture:
// every text must stand out from what is actually behind it. The same cases run once more on a
// real X display (see CMakeLists.txt), where the platform's default colours differ.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QWindow>

#include "screens/chat/chat_screen_panels.h"
#include "services/crypto/signal_safety_number.h"
#include "screens/chat_list/calls_pane.h"
#include "screens/chat_list/chat_list_fixture.h"
#include "screens/group_chat/group_chat_widgets.h"
#include "screens/group_chat/group_membership_screens.h"
#include "screens/settings/settings_fixture.h"
#include "screens/settings/settings_screen.h"
#include "support/contrast.h"
#include "support/screenshot.h"
#include "support/wait_until.h"
#include "theme/velmora_palette.h"
#include "ui/dialogs.h"
#include "ui/modal_layer.h"
#include "ui/navigator.h"
#include "ui/velmora_chat_app.h"

using namespace quelto;
using namespace quelto::test;

namespace {

// Threshold handed to unreadableTexts in expectReadable, the one place that measures, so a change
// here moves the bar for all the panels below.
constexpr double kReadable = 4.5;

// Stands in for the real call log. The argument of items() is ignored, so whoever asks gets the
// entries the test has set, in the same order.
class FakeCallLog final : public ChatCallLog {
public:
    QList<QVariantMap> items(const QString &) const override { return entries; }
    QList<QVariantMap> entries;
};

// The root screen in a window of the default size, showing one page.
class PanelReadability : public ::testing::Test {
protected:
    void SetUp() override { QGuiApplication::setFont(QGuiApplication::font()); }

    // Without a page an empty widget fills the root. The function has to return void, because a
    // failing ASSERT_TRUE leaves it with a bare return.
    void showRoot(QWidget *page = nullptr)
    {
        root = std::make_unique<VelmoraChatApp>(signIn.language, [page] { return page ? page : new QWidget; });
        root->resize(1280, 800);
        root->show();
        // show() does not mean that anything is on the screen yet. The native window may not exist
        // at first, hence the null check before isExposed(), and a picture taken before exposure
        // could miss the content.
        ASSERT_TRUE(waitUntil([&] { return root->isVisible() && root->windowHandle() && root->windowHandle()->isExposed(); }));
    }

    // Opens `request` over the root as a screen would and waits until it stands still.
    template<typename Request>
    ModalLayer *open(Request request)
    {
        showRoot();
        ModalLayer *layer = nullptr;
        // The request's type picks the call at compile time, and the branch not taken is
        // discarded, so each request need only fit its own function. The layer pointer is a local
        // filled through its address and read right after the call, so it must be written before
        // the coroutine first suspends. The task is kept in a member because the panel is still
        // open when this function returns.
        if constexpr (std::is_same_v<Request, SheetRequest>)
            pending = std::make_unique<QCoro::Task<QVariant>>(showSheet(root.get(), std::move(request), &layer));
        else
            pending = std::make_unique<QCoro::Task<QVariant>>(showDialog(root.get(), std::move(request), &layer));
        EXPECT_NE(layer, nullptr);
        if (layer) {
            // A panel still popping in would be measured halfway through its animation, with
            // colours and places that do not last.
            EXPECT_TRUE(waitUntil([&] { return layer->isVisible() && !layer->isPoppingIn(); }));
        }
        return layer;
    }

    // Saves the picture and fails for every text in `scope` that is hard to read; gives the texts.
    QList<ShownText> expectReadable(QWidget *scope, const QString &name, int atLeast)
    {
        // Lets posted layout and paint events run first, so that the picture and the widgets'
        // geometry describe the same state.
        QCoreApplication::processEvents();
        const QString platform = QGuiApplication::platformName();
        // The platform is part of the file name, so a run on "offscreen" and one on "xcb" do not
        // overwrite each other's pictures.
        const QImage shot(saveScreenshot(root.get(), name + "_" + platform));
        EXPECT_FALSE(shot.isNull());
        const QList<ShownText> texts = shownTexts(root.get(), shot, scope);
        // Guards against an empty pass: with no texts found there would be nothing unreadable to
        // report, and the next check would succeed without having measured anything.
        EXPECT_GE(texts.size(), atLeast) << "the texts of the panel are shown";
        EXPECT_EQ(unreadableTexts(texts, kReadable).toStdString(), "") << "on " << platform.toStdString();
        return texts;
    }

    // Opens `request` as a layer and checks its panel; each of `mustShow` is among its texts.
    template<typename Request>
    void expectReadableLayer(Request request, const QString &name, int atLeast, const QStringList &mustShow)
    {
        ModalLayer *layer = open(std::move(request));
        ASSERT_NE(layer, nullptr);
        const QList<ShownText> shown = expectReadable(layer->panel(), name, atLeast);
        // The count alone does not tell which texts were measured. Naming the ones inside the
        // scroll area makes sure that those were among them.
        for (const QString &part : mustShow)
            EXPECT_TRUE(anyText(shown, part)) << part.toStdString() << " is among the measured texts";
    }

    // A part of a text is enough, so "Сравните" finds the label holding the whole explanation.
    static bool anyText(const QList<ShownText> &texts, const QString &part)
    {
        return std::any_of(texts.cbegin(), texts.cend(), [&](const ShownText &t) { return t.text.contains(part); });
    }

    // Members are destroyed from the last to the first: the pending task, then the root, then the
    // sign-in data whose language the root was given. Keep this order when adding members.
    SignInFixture signIn;
    std::unique_ptr<VelmoraChatApp> root;
    std::unique_ptr<QCoro::Task<QVariant>> pending;
};

TEST_F(PanelReadability, TheSafetyNumberDialog)
{
    QString digits;
    // Builds twelve groups of five digits padded with zeros: 00000, 07919, 15838 and so on up to
    // 87109, separated by blanks, 71 characters in all.
    for (int group = 0; group < 12; ++group)
        digits += (group ? " " : "") + QString("%1").arg(group * 7919 % 100000, 5, 10, QChar('0'));
    chat_panels::SafetyNumberTexts texts{.title = "Код безопасности",
                                         .explanation = "Сравните эти цифры с цифрами на устройстве собеседника.",
                                         .verified = "Проверено",
                                         .copy = "Копировать",
                                         .close = "Закрыть",
                                         .codesMatch = "Коды совпадают"};
    E2eeSafetyNumber number;
    number.display = digits;
    number.scannable = "velmora-e2ee:v1:AAAA";
    // The first 11 characters are two groups and the blank between them, "00000 07919", so the
    // dialog has to keep these two together in one text.
    expectReadableLayer(chat_panels::safetyNumberDialog(texts, number, false, [] {}), "readable_safety_number", 4,
                        {digits.left(11), "Сравните"});
}

TEST_F(PanelReadability, TheEncryptionExplanation)
{
    expectReadableLayer(chat_panels::e2eeExplanation("Сквозное шифрование",
                                                     "Сообщения шифруются на устройстве и читаются только собеседником.",
                                                     "Не сейчас", "Включить"),
                        "readable_e2ee_explanation", 3, {"Сообщения шифруются"});
}

TEST_F(PanelReadability, TheForwardSheetsRecipients)
{
    expectReadableLayer(chat_panels::forwardSheet({"bob", "carol", "dave"}, {}, "alice", "Привет, как дела?"),
                        "readable_forward_sheet", 4, {"carol"});
}

TEST_F(PanelReadability, TheGroupMembersSheet)
{
    SheetRequest sheet;
    sheet.name = "groupMembers";
    // buildGroupMembersSheet makes the panel's widget and not a request, so it is wrapped in one
    // here. The close callback goes unused, as the test leaves the sheet open.
    sheet.build = [](QWidget *parent, const CloseWith &) {
        return buildGroupMembersSheet(parent, "Команда", {"alice", "bob", "carol"}, "alice");
    };
    expectReadableLayer(std::move(sheet), "readable_group_members", 3, {"carol"});
}

TEST_F(PanelReadability, TheSupportCardsNetworkList)
{
    SettingsFixture settings;
    // Set before environment() is called, so that the views built from it already know the address
    // when the card is made.
    settings.wallets.evmAddress = "0x52908400098527886E0F7030069857D2E4169EE7";
    SettingsViews views = SettingsScreen::views(settings.signIn.host, settings.environment());
    DialogRequest dialog;
    dialog.name = "support";
    dialog.build = views.supportCard();
    expectReadableLayer(std::move(dialog), "readable_support_card", 6, {"Ethereum"});
}

TEST_F(PanelReadability, TheCallsPane)
{
    ChatListFixture list;
    FakeCallLog log;
    // One missed incoming video call and one connected outgoing voice call of 65 seconds, so both
    // kinds of row are drawn. The missed one accounts for the "Пропущенный" looked for below.
    log.entries = {
        {{"peer", "bob"}, {"video", true}, {"incoming", true}, {"time", "2026-03-07T06:05:00Z"}, {"outcome", "missed"}},
        {{"peer", "anna"}, {"video", false}, {"incoming", false}, {"time", "2026-03-07T07:00:00Z"}, {"connected", true}, {"seconds", 65}},
    };
    // Stored before the state starts; the wait below then expects exactly one call contact.
    ChatListFixture::store("bob", {{{"id", "m1"}, {"from", "bob"}, {"to", "alice"}, {"text", "hi"}, {"timestamp", "2026-03-07T06:05:00Z"}}});
    ChatListEnvironment env = list.environment();
    env.callLog = &log;
    // The state is made anew because the log has to be in the environment it is built from.
    list.state = std::make_unique<ChatListScreenState>(env, list.signIn.host);
    list.state->start();
    ASSERT_TRUE(waitUntil([&] { return list.state->callContacts().size() == 1; }));
    auto *pane = new CallsPane(*list.state);
    showRoot(pane);
    QPointer<CallsPane> shownPane(pane);
    const QList<ShownText> shown = expectReadable(pane, "readable_calls_pane", 3);
    EXPECT_TRUE(anyText(shown, "Пропущенный"));
    // The pane works on the local list's state, while the root is a fixture member that would
    // outlive it. Dropping the root here destroys the pane first, and the pointer going null
    // proves that the root owned the page.
    root.reset();
    EXPECT_TRUE(shownPane.isNull());
}

TEST_F(PanelReadability, TheNewGroupAndAddMembersLists)
{
    SocketServiceHarness harness;
    ASSERT_TRUE(harness.signIn("alice"));
    const QVariantList users{"alice", "bob", "carol", "dave"};
    // Both pages share the base class and the harness, so one body serves both rounds. In the
    // adding round alice and bob are already members, which leaves carol and dave to choose from.
    for (bool adding : {false, true}) {
        SCOPED_TRACE(adding ? "adding members" : "creating a group");
        GroupMemberPickScreen *page = nullptr;
        if (adding)
            page = new GroupAddMembersScreen({{"id", "g1"}, {"name", "Команда"}, {"createdBy", "alice"}, {"members", QVariantList{"alice", "bob"}}},
                                             harness.service());
        else
            page = new GroupCreateScreen(harness.service());
        showRoot(page);
        // The user list arrives as a frame after the page is shown, so the page has to fill its
        // list while it is already on screen.
        harness.channel()->receiveFrame("registered_users", {{"users", users}});
        ASSERT_TRUE(waitUntil([&] { return page->listedUsers().contains("carol"); }));
        // Picking carol and leaving dave alone puts a chosen and an unchosen row into the same
        // picture.
        page->toggleUser("carol");
        const QList<ShownText> shown = expectReadable(page, adding ? "readable_add_members" : "readable_new_group", 4);
        EXPECT_TRUE(anyText(shown, "dave"));
        // The page uses the harness's service, so it has to go before the harness does, and before
        // the next round shows its own page.
        root.reset();
    }
}

}  // namespace
