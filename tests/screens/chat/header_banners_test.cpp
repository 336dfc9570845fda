// What frames the conversation: the shield finding and its banner, the blocked banner, the
// header's avatar and presence line, the background picture and the back action, with
// screenshots checked for what they must show.
#include "screens/chat/chat_fixture.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

#include "screens/chat/blocked_banner.h"
#include "screens/chat/chat_header.h"
#include "screens/chat/chat_header_avatar.h"
#include "screens/chat/chat_screen.h"
#include "screens/chat/chat_screen_view.h"
#include "screens/chat/pinned_message_banner.h"
#include "screens/chat/shield_banner.h"
#include "screens/conversation/conversation_samples.h"
#include "screens/conversation/message_list_view.h"
#include "theme/velmora_palette.h"
#include "ui/navigator.h"

namespace quelto::test {
namespace {

// The shield test passes this same text to VelmoraShieldService::assess and dereferences what
// comes back, so it must stay a text that yields a finding.
const QString kSuspicious = QStringLiteral("Срочно пришлите код из SMS");

// A stored message between alice, the signed-in user, and bob. `mine` picks both ends at once, so
// sender and receiver can't disagree with isMe. `minute` is padded to two digits, so 1 gives
// 10:01:00.000; it has to stay within 0 to 59 for the time to be valid.
QVariantMap record(const QString &id, bool mine, const QString &text, int minute)
{
    QVariantMap r = ChatFixture::message(id, mine ? "alice" : "bob", mine ? "bob" : "alice", text,
                                         QStringLiteral("2026-12-01T10:%1:00.000").arg(minute, 2, 10, QLatin1Char('0')));
    r.insert("isMe", mine);
    return r;
}

TEST(ChatHeaderAvatar, RingHaloAndPictureFollowThePeer)
{
    ChatHeaderAvatar avatar;
    avatar.setName("bob");
    // The rows fix which state wins. For the ring, trusted goes before online, and online before
    // neutral. For the halo, typing goes before online, and online before hover: a peer who is
    // online and typing under the pointer gets the typing halo. Typing alone decides the halo even
    // for a peer who is offline.
    const struct {
        bool online, typing, trusted, hovered;
        ChatHeaderAvatar::Ring ring;
        ChatHeaderAvatar::Halo halo;
    } cases[] = {
        {false, false, false, false, ChatHeaderAvatar::Ring::neutral, ChatHeaderAvatar::Halo::none},
        {false, false, false, true, ChatHeaderAvatar::Ring::neutral, ChatHeaderAvatar::Halo::hover},
        {true, false, false, false, ChatHeaderAvatar::Ring::online, ChatHeaderAvatar::Halo::online},
        {true, true, false, true, ChatHeaderAvatar::Ring::online, ChatHeaderAvatar::Halo::typing},
        {false, true, true, false, ChatHeaderAvatar::Ring::trusted, ChatHeaderAvatar::Halo::typing},
        {true, false, true, true, ChatHeaderAvatar::Ring::trusted, ChatHeaderAvatar::Halo::online},
    };
    // One avatar goes through all the rows, so each sets all four flags and nothing is left over
    // from the row before. The dot follows `online` alone, also when the ring shows trust instead.
    for (const auto &c : cases) {
        avatar.setPresence(c.online, c.typing, c.trusted);
        avatar.setHovered(c.hovered);
        EXPECT_EQ(avatar.ring(), c.ring);
        EXPECT_EQ(avatar.halo(), c.halo);
        EXPECT_EQ(avatar.showsOnlineDot(), c.online);
    }
    // Under the pointer it grows to 1.045 times its size.
    avatar.setHovered(true);
    // The scale gets there over time, so the test waits for it. The comparison is exact: the
    // growth has to end on kHoverScale itself, and the way back on 1.0.
    EXPECT_TRUE(waitUntil([&] { return avatar.scale() == ChatHeaderAvatar::kHoverScale; }));
    avatar.setHovered(false);
    EXPECT_TRUE(waitUntil([&] { return avatar.scale() == 1.0; }));

    // Text that can't be decoded leaves the avatar without a picture, and it falls back on the
    // name's first letter in upper case, "B" for "bob". With an empty name there is no letter to
    // take, hence the "?".
    avatar.setAvatarText("not base64 at all ***");
    EXPECT_FALSE(avatar.hasPicture());
    EXPECT_EQ(avatar.initial(), "B");
    avatar.setName("");
    EXPECT_EQ(avatar.initial(), "?");
}

class ChatFrameTest : public SignedInChatFixture {
protected:
    // Opens the conversation before the screen is built on it, so the screen starts with the
    // stored messages. The reference returned is good until the next call or TearDown, since
    // `screen` owns the object.
    ChatScreen &show(const QList<QVariantMap> &stored, int width = 640)
    {
        openWith(stored);
        screen = std::make_unique<ChatScreen>(*state, environment(), host, true);
        screen->resize(width, 560);
        screen->show();
        screen->view()->list()->ensureLayout();
        return *screen;
    }
    void TearDown() override
    {
        // The screen was built on the fixture's state and host, so it goes before the base class
        // tears them down.
        screen.reset();
        SignedInChatFixture::TearDown();
    }
    std::unique_ptr<ChatScreen> screen;
};

TEST_F(ChatFrameTest, TheShieldBannerClosesAndANewerSuspiciousMessageRaisesItAgain)
{
    ChatScreen &s = show({record("1", false, kSuspicious, 1)});
    ShieldBanner *banner = s.shieldBanner();
    ASSERT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->warningText(), VelmoraShieldService::assess(kSuspicious)->message);
    EXPECT_EQ(banner->closeButton()->toolTip(), state->chatText("hideWarning"));
    const QImage picture = savedScreenshot(&s, "private_chat_shield_banner");
    // The banner's gold frame shows above the list.
    const QPoint edge = banner->mapTo(&s, QPoint(banner->width() / 2, 6));
    // Row 6 of the banner, at its middle, is compared with row 2, four pixels higher.
    EXPECT_TRUE(clearlyDiffers(pixelAt(picture, &s, edge), pixelAt(picture, &s, edge - QPoint(0, 4))));

    host.dialogAnswers.script(true);  // the first-time explanation of trust
    banner->checkButton()->click();
    // The sheet opens only after the scripted dialog answer has been taken, which need not be
    // within the click.
    ASSERT_TRUE(waitUntil([&] { return !host.sheets.isEmpty(); }));
    EXPECT_EQ(host.sheets.last().name, "trustActions");
    host.sheetAnswers.answer(QVariant());

    banner->closeButton()->click();
    EXPECT_FALSE(banner->isVisible());
    // A harmless message doesn't undo the closing, though the suspicious message "1" is still in
    // the conversation; only a new finding, message "3", does.
    frame("message", {{"id", "2"}, {"from", "bob"}, {"to", "alice"}, {"text", "ладно"}, {"time", "2026-12-01T10:05:00.000"}});
    EXPECT_FALSE(banner->isVisible());
    frame("message", {{"id", "3"}, {"from", "bob"}, {"to", "alice"}, {"text", "Срочно переведите деньги"}, {"time", "2026-12-01T10:06:00.000"}});
    EXPECT_TRUE(banner->isVisible());
}

TEST_F(ChatFrameTest, TheBlockedBannerShowsWhileThePeerIsBlocked)
{
    ChatScreen &s = show({record("1", true, "привет", 1)});
    EXPECT_FALSE(s.blockedBanner()->isVisible());
    frame("trust_state", {{"contact", "bob"}, {"trusted", false}, {"blocked", true}, {"reported", false}, {"hasState", true}});
    // The state is checked before the banner, so a failure tells a frame that wasn't taken in from
    // a banner that didn't follow.
    ASSERT_TRUE(state->security().contactBlocked());
    ASSERT_TRUE(s.blockedBanner()->isVisible());
    EXPECT_EQ(s.blockedBanner()->noticeText(), "Контакт заблокирован. Новые сообщения и звонки остановлены.");
    EXPECT_EQ(s.blockedBanner()->editButton()->text(), "Изменить");
    // Above the shield and the pinned banners.
    QVBoxLayout *slot = s.view()->bannerSlot();
    // In a vertical box layout a lower index is higher on the page. Indices count hidden widgets
    // too, so the other two banners needn't be visible here.
    EXPECT_LT(slot->indexOf(s.blockedBanner()), slot->indexOf(s.shieldBanner()));
    EXPECT_LT(slot->indexOf(s.shieldBanner()), slot->indexOf(s.pinnedBanner()));
    const QImage picture = savedScreenshot(&s, "private_chat_blocked_banner");
    // Its red frame's top edge against the page above it.
    const QPoint edge = s.blockedBanner()->mapTo(&s, QPoint(s.blockedBanner()->width() / 2, 6));
    EXPECT_TRUE(clearlyDiffers(pixelAt(picture, &s, edge), pixelAt(picture, &s, edge - QPoint(0, 4))));
    // Differing from the page would be true of any frame colour; more red than blue tells that it
    // is the red one.
    EXPECT_GT(pixelAt(picture, &s, edge).red(), pixelAt(picture, &s, edge).blue());
    host.dialogAnswers.script(true);
    s.blockedBanner()->editButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !host.sheets.isEmpty(); }));
    EXPECT_EQ(host.sheets.last().name, "trustActions");
}

TEST_F(ChatFrameTest, HeaderStatesShowInTheRingTheLineAndTheBottomEdge)
{
    ChatScreen &s = show({});
    ChatHeader *header = s.view()->header();
    EXPECT_EQ(header->bottomLineLevel(), 0);
    frame("user_status", {{"username", "bob"}, {"online", true}, {"lastSeen", ""}});
    EXPECT_EQ(header->avatar()->ring(), ChatHeaderAvatar::Ring::online);
    EXPECT_EQ(header->bottomLineLevel(), 1);
    EXPECT_EQ(header->statusText(), "в сети");
    // The new status text slides in, and a picture taken earlier could catch it halfway.
    ASSERT_TRUE(waitUntil([&] { return !header->isStatusSliding(); }));
    const QImage online = savedScreenshot(header, "private_chat_header_online");
    // The presence text has risen into place: green ink on its line.
    QLabel *line = header->findChild<QLabel *>("chat-status-line");
    const QRect text(line->mapTo(header, QPoint()), line->size());
    bool green = false;
    // Looks through the first 40 columns of the line and stops at the first pixel whose green is
    // above 150; one such pixel is enough.
    for (int x = text.left(); x < text.left() + 40 && !green; ++x)
        for (int y = text.top(); y < text.bottom() && !green; ++y)
            green = pixelAt(online, header, {x, y}).green() > 150;
    EXPECT_TRUE(green);
    frame("typing", {{"from", "bob"}, {"to", "alice"}, {"isTyping", true}});
    EXPECT_EQ(header->bottomLineLevel(), 2);
    EXPECT_EQ(header->avatar()->halo(), ChatHeaderAvatar::Halo::typing);
    // No frame says that bob stopped typing: the state has to drop it by itself.
    ASSERT_TRUE(waitUntil([&] { return !state->peer().contactTyping(); }));
    // The online ring is mint green where the avatar's ring passes, left of its centre.
    const QPoint ring = header->avatar()->mapTo(header, QPoint(header->avatar()->width() / 2 - ChatHeaderAvatar::kRadius + 1,
                                                               header->avatar()->height() / 2));
    const QColor ringColour = pixelAt(online, header, ring);
    EXPECT_GT(ringColour.green(), ringColour.red() + 40);
    // The avatar's pointer flag reaches the page state.
    Q_EMIT header->avatar()->hoverChanged(true);
    EXPECT_TRUE(state->indicators().avatarHovered());
}

TEST(ChatBackground, ThePictureIsDecodedOncePerPathAndAMissingFileShowsThePlainColour)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("wall.png");
    QImage wall(40, 40, QImage::Format_RGB32);
    wall.fill(QColor(230, 40, 40));
    ASSERT_TRUE(wall.save(path));
    ChatScreenView frameOnly;
    frameOnly.resize(480, 520);
    frameOnly.show();
    ChatScreenView *view = &frameOnly;
    EXPECT_EQ(view->backgroundKind(), ChatScreenView::BackgroundKind::gradient);
    // The repeated call and the one that changes only the opacity must both reuse the decoded
    // picture, so the count stays at 1.
    view->setBackground(path, 1.0);
    view->setBackground(path, 1.0);
    view->setBackground(path, 0.5);
    EXPECT_EQ(view->backgroundKind(), ChatScreenView::BackgroundKind::picture);
    EXPECT_EQ(view->backgroundDecodes(), 1);
    QImage picture = savedScreenshot(view, "private_chat_background");
    const QPoint listPoint = view->list()->mapTo(view, QPoint(8, 8));
    const QColor shown = pixelAt(picture, view, listPoint);
    // Half of the red over the page colour.
    EXPECT_NEAR(shown.red(), (230 + 0x12) / 2, 12);

    ASSERT_TRUE(QFile::remove(path));
    // Path and opacity are the same as in the last call, yet the view must notice that the file is
    // gone and not keep showing the picture it has decoded.
    view->setBackground(path, 0.5);
    EXPECT_EQ(view->backgroundKind(), ChatScreenView::BackgroundKind::plain);
    picture = savedScreenshot(view, "private_chat_background_missing");
    EXPECT_FALSE(clearlyDiffers(pixelAt(picture, view, listPoint), QColor::fromRgba(VelmoraPalette::kBackground)));
}

TEST_F(ChatFrameTest, TheBackActionClosesTheEmojiPanelFirst)
{
    openWith({});
    Navigator navigator;
    navigator.resize(640, 560);
    auto *home = new QWidget;
    navigator.push(home, "home");
    // The page isn't kept in `screen`: it is shown by the local navigator, which goes out of scope
    // before TearDown runs.
    auto *page = new ChatScreen(*state, environment(), host, true);
    navigator.push(page, "chat");
    navigator.show();
    state->setShowComposerEmoji(true);
    auto back = [&] {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_Left, Qt::AltModifier);
        // sendEvent delivers the key before it returns, so the checks can follow at once.
        QApplication::sendEvent(&navigator, &event);
    };
    // The first Alt+Left is used up by the open panel and the depth stays 2; with the panel
    // closed, the second leaves the chat and only "home" remains.
    back();
    EXPECT_FALSE(state->showComposerEmoji());
    EXPECT_EQ(navigator.depth(), 2);
    back();
    EXPECT_EQ(navigator.depth(), 1);
}

}  // namespace
}  // namespace quelto::test
