/*
 * Checks pinning in the private chat by its effects: the flag on the shown message, the separate
 * stored pin list, the frames sent and the snack bars. Tests open a generated conversation, toggle
 * pins through the screen state and read the results back from the fixture's store and host. The
 * banner is tested alone, fed with message maps directly. The last test covers deletion for
 * everyone, which passes through a confirmation sheet before a frame is sent.
 */
#include "screens/chat/chat_fixture.h"
#include "screens/chat/pinned_message_banner.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

#include "support/screenshot.h"
#include "theme/velmora_palette.h"

namespace quelto::test {
namespace {

class ChatPinsTest : public SignedInChatFixture {
protected:
    // Gives messages m0, m1 and so on, one minute apart, with the first `pinned` of them flagged.
    // The index is used as the minute, so `count` must not exceed 60.
    static QList<QVariantMap> conversation(int count, int pinned)
    {
        QList<QVariantMap> list;
        for (int i = 0; i < count; ++i) {
            // Even messages come from bob and odd ones from alice: i = 3 gives m3 from alice to
            // bob at 10:03.
            QVariantMap m = message(QStringLiteral("m%1").arg(i), i % 2 ? "alice" : "bob", i % 2 ? "bob" : "alice",
                                    QStringLiteral("text %1").arg(i), QStringLiteral("2026-12-01T10:%1:00.000").arg(i, 2, 10, QLatin1Char('0')));
            if (i < pinned)
                m.insert("isPinned", true);
            list.append(m);
        }
        return list;
    }
    // Reads the pin list kept beside the conversation, not the isPinned flags in its messages, and
    // keeps the stored order.
    QStringList storedPinIds() const
    {
        QStringList ids;
        for (const QVariantMap &e : store.pinned.value(InMemoryChatStore::pairKey(kMe, kPeer)))
            ids.append(e.value("messageId").toString());
        return ids;
    }
};

TEST_F(ChatPinsTest, TenPinsAtMostAndAnUnpinMakesRoomAgain)
{
    // m0 to m9 are pinned, which is exactly the limit; m10 and m11 are left to try.
    openWith(conversation(12, 10));
    clearSent();
    state->pins().togglePinnedMessage(shown("m10"));
    EXPECT_EQ(host.lastSnackBarText(), "В личном чате можно закрепить до 10 сообщений");
    EXPECT_FALSE(chat::isMessagePinned(shown("m10")));
    // A refused pin leaves no trace but the snack bar: no flag and no frame.
    EXPECT_EQ(sentCount("pin_message"), 0);

    state->pins().togglePinnedMessage(shown("m3"));
    EXPECT_FALSE(chat::isMessagePinned(shown("m3")));
    EXPECT_EQ(host.lastSnackBarText(), "Сообщение откреплено");
    const QJsonObject unpin = lastSent("unpin_message");
    EXPECT_EQ(unpin.value("messageId").toString(), "m3");
    // m3 is odd and so alice's own message. The frame names its author apart from the recipient,
    // which is the peer.
    EXPECT_EQ(unpin.value("messageFrom").toString(), "alice");
    EXPECT_EQ(unpin.value("to").toString(), "bob");

    // Unpinning m3 left nine pins, so m10 takes the tenth place and m11 is refused again.
    state->pins().togglePinnedMessage(shown("m10"));
    state->pins().togglePinnedMessage(shown("m11"));
    EXPECT_TRUE(chat::isMessagePinned(shown("m10")));
    EXPECT_FALSE(chat::isMessagePinned(shown("m11")));
    // Only the last two snack bars belong to these two toggles; earlier ones are still in the
    // list.
    EXPECT_EQ(host.snackBarTexts().mid(host.snackBars.size() - 2),
              (QStringList{"Сообщение закреплено", "В личном чате можно закрепить до 10 сообщений"}));
    EXPECT_TRUE(chat::isMessagePinned(storedConversation().at(10)));
    // The shown order is the list's; at most ten.
    QStringList pinnedIds;
    for (const QVariantMap &m : state->pins().pinnedMessages())
        pinnedIds.append(m.value("id").toString());
    // m10 comes last because of its place in the conversation, not because it was pinned last; m3
    // is missing since its unpin.
    EXPECT_EQ(pinnedIds, (QStringList{"m0", "m1", "m2", "m4", "m5", "m6", "m7", "m8", "m9", "m10"}));
}

TEST_F(ChatPinsTest, TheStoredPinListHoldsTheNewestFirst)
{
    openWith(conversation(3, 0));
    for (const char *id : {"m0", "m2", "m1"})
        state->pins().togglePinnedMessage(shown(id));
    // Pinned in the order m0, m2, m1, so the stored list is the reverse of that.
    EXPECT_EQ(storedPinIds(), (QStringList{"m1", "m2", "m0"}));
    state->pins().togglePinnedMessage(shown("m2"));
    state->pins().togglePinnedMessage(shown("m2"));
    // The first toggle removes m2 and the second pins it afresh, which moves it from the middle to
    // the front.
    EXPECT_EQ(storedPinIds(), (QStringList{"m2", "m1", "m0"}));
    EXPECT_FALSE(store.pinned.value(InMemoryChatStore::pairKey(kMe, kPeer)).first().value("updatedAt").toString().isEmpty());
    // Sent even while the connection is down; the pin holds here.
    harness.channel()->end();
    // Ending the channel takes effect later, so the toggle must wait until the service really
    // reports itself disconnected.
    ASSERT_TRUE(waitUntil([&] { return !harness.service().isConnected(); }));
    state->pins().togglePinnedMessage(shown("m2"));
    EXPECT_FALSE(chat::isMessagePinned(shown("m2")));
    EXPECT_EQ(storedPinIds(), (QStringList{"m1", "m0"}));
}

TEST_F(ChatPinsTest, TheBannerListsPinsInOrderWithTheirCountAndAFallbackText)
{
    PinnedMessageBanner banner;
    banner.resize(600, PinnedMessageBanner::kHeight);
    banner.setMessages({}, "Сообщение", "Открепить");
    EXPECT_FALSE(banner.isVisibleTo(nullptr));
    QList<QVariantMap> pinned;
    // Twelve entries go past the limit of ten, and entry 1 has no text, so it must show the
    // fallback.
    for (int i = 0; i < 12; ++i)
        pinned.append(QVariantMap{{"id", QString::number(i)}, {"text", i == 1 ? QString() : QStringLiteral("pin %1").arg(i)}});
    // The count of twelve comes last on purpose: the checks after the loop use the banner as that
    // round leaves it, with ten entries shown.
    const std::pair<int, QString> counts[] = {{1, "1/10"}, {3, "3/10"}, {12, "10/10"}};
    for (const auto &[n, counter] : counts) {
        banner.setMessages(pinned.mid(0, n), "Сообщение", "Открепить");
        EXPECT_EQ(banner.counterText(), counter);
    }
    EXPECT_EQ(banner.entryTexts().mid(0, 3), (QStringList{"pin 0", "Сообщение", "pin 2"}));
    QSignalSpy unpin(&banner, &PinnedMessageBanner::unpinRequested);
    QSignalSpy jump(&banner, &PinnedMessageBanner::jumpRequested);
    const auto closes = banner.findChildren<QToolButton *>("pinnedUnpin");
    ASSERT_EQ(closes.size(), 10);
    EXPECT_EQ(closes.first()->toolTip(), "Открепить");
    closes.at(2)->click();
    ASSERT_EQ(unpin.count(), 1);
    // The third button belongs to the entry with id 2, and the signal carries that whole message,
    // not just its position.
    EXPECT_EQ(unpin.first().first().toMap().value("id").toString(), "2");
    banner.findChildren<QPushButton *>("pinnedText").first()->click();
    ASSERT_EQ(jump.count(), 1);

    banner.setMessages(pinned.mid(0, 3), "Сообщение", "Открепить");
    const QImage shot(saveScreenshot(&banner, "pinned_banner"));
    ASSERT_EQ(shot.size(), QSize(600, PinnedMessageBanner::kHeight));
    // The thin line along the bottom edge.
    EXPECT_EQ(shot.pixelColor(300, PinnedMessageBanner::kHeight - 1), QColor::fromRgba(VelmoraPalette::kOutline));
}

TEST_F(ChatPinsTest, OnlyTheAuthorDeletesForEveryoneAndOnlyAfterConfirming)
{
    QVariantMap mine = message("a1", "alice", "bob", "mine");
    mine.insert("isMe", true);
    openWith({message("b1", "bob", "alice", "theirs"), mine});

    (void)state->actions().deleteMessageForEveryone(shown("b1"));
    // The absence of a sheet cannot be waited for, so the event loop runs a little while to let a
    // wrong one appear.
    spinFor(20);
    EXPECT_TRUE(host.sheets.isEmpty());

    struct Case {
        const char *name;
        QVariant answer;
        int sent;
    };
    // The sent frames are counted over the whole loop, not per case. The confirmed case must
    // therefore stay last, or the cases after it would find its frame.
    const Case cases[] = {{"cancelled", false, 0}, {"dismissed", QVariant(), 0}, {"confirmed", true, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host.sheetAnswers.script(c.answer);
        // Sheets of earlier cases stay in the host's list, so a new one is recognised by the count
        // growing by one.
        const int sheets = int(host.sheets.size());
        (void)state->actions().deleteMessageForEveryone(shown("a1"));
        ASSERT_TRUE(waitUntil([&] { return host.sheets.size() == sheets + 1; }));
        spinFor(20);
        EXPECT_EQ(host.sheets.last().name, "deleteForEveryone");
        EXPECT_EQ(sentCount("delete_message_for_everyone"), c.sent);
    }
    EXPECT_EQ(lastSent("delete_message_for_everyone").value("messageId").toString(), "a1");
    EXPECT_EQ(lastSent("delete_message_for_everyone").value("to").toString(), "bob");
    // The list changes only with the server's echo.
    EXPECT_GE(state->indexOfMessage("a1"), 0);

    // A confirmation that cannot be sent says so.
    harness.channel()->end();
    ASSERT_TRUE(waitUntil([&] { return !harness.service().isConnected(); }));
    host.sheetAnswers.script(true);
    (void)state->actions().deleteMessageForEveryone(shown("a1"));
    ASSERT_TRUE(waitUntil([&] { return host.lastSnackBarText() == "Нет подключения к серверу"; }));
    // Compares with the background of a freshly made error snack bar; its text "x" plays no part.
    EXPECT_EQ(host.snackBars.last().background, SnackBarRequest::error("x").background);
}

}  // namespace
}  // namespace quelto::test
