// What a new user of a group sees first, read from the pictures and the widgets: the bubbles'
// own look (round corners with a shadow, flat fills, the day as written, "изменено • " before the
// time), the media bodies' button tips, the whole member row of "New group" taking the click,
// the forward sheet's word for a search that finds no one, the reaction picker in colour, and
// the list that keeps the end in view while the newest row grows.
#include "group_chat_fixture.h"
#include "screens/conversation/conversation_samples.h"
#include "screens/conversation/message_list_view.h"
#include "screens/group_chat/group_bubble_painter.h"
#include "screens/group_chat/group_chat_policy.h"
#include "screens/group_chat/group_chat_screen.h"
#include "screens/group_chat/group_chat_sheets.h"
#include "screens/group_chat/group_membership_screens.h"
#include "screens/group_chat/group_membership_state.h"
#include "support/screenshot.h"
#include "theme/bubble_style.h"
#include "theme/velmora_palette.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

using namespace quelto;
using namespace quelto::test;

namespace {

class GroupFirstUse : public GroupChatFixture {
protected:
    GroupChatScreen &show(QSize size = {720, 760})
    {
        open();
        screen = std::make_unique<GroupChatScreen>(*state, environment(), host, true);
        screen->resize(size);
        screen->show();
        return *screen;
    }
    void TearDown() override
    {
        screen.reset();
        GroupChatFixture::TearDown();
    }

    std::unique_ptr<GroupChatScreen> screen;
};

}  // namespace

// Own and others' bubbles: the fills read from the picture are the flat ones, the corners are
// round (the pixel a bevel would fill is the page's), a shadow lies under the bubble, the day chip
// reads "Сегодня" and the edited footer "изменено • " before the time.
TEST_F(GroupFirstUse, TheGroupBubbleHasItsOwnLook)
{
    GroupChatScreen &s = show();
    QVariantMap edited = message("m2", "alice", "Беру палатку", "2027-01-15T10:01:00.000");
    edited.insert("editedAt", "2027-01-15T10:05:00.000");
    QVariantMap blankEdit = message("m3", "bob", "Отлично", "2027-01-15T10:02:00.000");
    blankEdit.insert("editedAt", "   ");
    frame("group_messages", page({message("m1", "bob", "Кто идёт в поход?", "2027-01-15T10:00:00.000"), edited, blankEdit}, false));
    ASSERT_TRUE(waitUntil([&] { return s.list()->isRowBuilt("m3") && s.list()->layoutOf("m3"); }));
    const QImage picture = savedScreenshot(&s, "group_bubble_look");

    const BubbleLayout *first = s.list()->layoutOf("m1");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->separatorLabel, "Сегодня");
    const BubbleLayout *own = s.list()->layoutOf("m2");
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->edited);
    EXPECT_EQ(s.list()->bubbleContext().look.editedMark, "изменено • ");
    EXPECT_LT(own->editedRect.right(), own->timeRect.left()) << "the edited mark comes before the time";
    EXPECT_EQ(own->time, "10:01");
    EXPECT_FALSE(s.list()->layoutOf("m3")->edited) << "blanks in editedAt mark nothing";

    struct Case {
        const char *id;
        QRgb fill;
    };
    for (const Case &c : {Case{"m2", VelmoraPalette::kGroupOwnBubble}, Case{"m1", VelmoraPalette::kGroupPeerBubble}}) {
        SCOPED_TRACE(c.id);
        const BubbleLayout *l = s.list()->layoutOf(c.id);
        const QRect row = *s.list()->rowRect(c.id);
        const auto at = [&](QPoint p) { return pixelAt(picture, &s, s.list()->viewport()->mapTo(&s, row.topLeft() + p)); };
        const QRect b = l->bubble;
        // Inside, away from the texts: the flat fill.
        const QColor inside = at(QPoint(b.right() - 6, b.center().y()));
        EXPECT_FALSE(clearlyDiffers(inside, QColor::fromRgba(c.fill))) << inside.name().toStdString();
        // Half-way along the edge the fill reaches the border; at the corner it does not (radius 16).
        EXPECT_FALSE(clearlyDiffers(at(QPoint(b.center().x(), b.top() + 2)), QColor::fromRgba(c.fill)));
        const QColor corner = at(b.topLeft() + QPoint(2, 2));
        EXPECT_TRUE(clearlyDiffers(corner, QColor::fromRgba(c.fill))) << "round corner, " << corner.name().toStdString();
        const QColor cornerBelow = at(b.bottomRight() - QPoint(2, 2));
        EXPECT_TRUE(clearlyDiffers(cornerBelow, QColor::fromRgba(c.fill))) << "round corner, " << cornerBelow.name().toStdString();
        // The shadow: just under the bubble's middle the page is darker than beside the bubble.
        const QColor under = at(QPoint(b.center().x(), b.bottom() + 2));
        const QColor beside = at(QPoint(l->isMe ? b.left() - 30 : b.right() + 30, b.bottom() + 2));
        EXPECT_LT(under.value(), beside.value()) << "a shadow under the bubble";
    }
}

// The media bodies' buttons name what they do: play, stop while playing, save a file.
TEST_F(GroupFirstUse, MediaButtonsNameWhatTheyDo)
{
    GroupBubblePainter painter([](const QVariantMap &, const QTimeZone &) { return QStringLiteral("Сегодня"); });
    QString playing;
    painter.setPlayingVoice([&]() -> std::optional<QString> {
        return playing.isEmpty() ? std::nullopt : std::optional<QString>(playing);
    });
    BubbleContext context;
    context.currentUser = kMe;
    context.look = GroupChatPolicy::bubbleLook();
    QVariantMap voice = message("v1", "bob", "");
    voice.insert("messageType", "voice");
    voice.insert("voiceDurationMs", 4000);
    voice.insert("mediaId", "media-1");
    QVariantMap file = message("f1", "bob", "");
    file.insert("messageType", "file");
    file.insert("fileName", "plan.pdf");
    file.insert("mediaId", "media-2");
    file.insert("fileSize", 2048);
    struct Case {
        const char *name;
        QVariantMap record;
        QString playingId;
        QString tip;
    };
    for (const Case &c : {Case{"voice", voice, "", "Воспроизвести"}, Case{"voice playing", voice, "v1", "Стоп"},
                          Case{"file", file, "", "Сохранить"}}) {
        SCOPED_TRACE(c.name);
        playing = c.playingId;
        const BubbleLayout l = painter.layout(c.record, std::nullopt, 640, context);
        bool found = false;
        for (int y = l.bodyRect.top(); y <= l.bodyRect.bottom() && !found; y += 2)
            for (int x = l.bodyRect.left(); x <= l.bodyRect.right() && !found; x += 2)
                found = painter.hitTest(l, QPoint(x, y), false).toolTip == c.tip;
        EXPECT_TRUE(found) << "a button of the body tells " << c.tip.toStdString();
    }
}

// A click anywhere on a member's row (the avatar, the name, the free space) toggles the user as
// the box does; a second click takes the user out again.
TEST_F(GroupFirstUse, TheWholeMemberRowToggles)
{
    GroupCreateScreen page(harness.service());
    page.resize(480, 700);
    page.show();
    harness.channel()->receiveFrame("registered_users", {{"users", QVariantList{"bob", "carol"}}});
    ASSERT_TRUE(waitUntil([&] { return page.listedUsers().contains("carol"); }));
    QWidget *row = nullptr;
    for (QWidget *r : page.findChildren<QWidget *>("group-pick-row"))
        if (r->findChild<QCheckBox *>("group-pick-check")->property("user").toString() == "carol")
            row = r;
    ASSERT_NE(row, nullptr);
    auto *name = row->findChild<QLabel *>();
    ASSERT_NE(name, nullptr);
    struct Case {
        const char *where;
        QWidget *target;
        QPoint at;
    };
    for (const Case &c : {Case{"the name", name, name->rect().center()}, Case{"the row's free space", row, QPoint(row->width() / 2, 4)}}) {
        SCOPED_TRACE(c.where);
        QTest::mouseClick(c.target, Qt::LeftButton, {}, c.at);
        EXPECT_EQ(page.state().selectedUsers(), QStringList{"carol"});
        EXPECT_EQ(page.state().selectionCountText(), "Выбрано: 1");
        QTest::mouseClick(c.target, Qt::LeftButton, {}, c.at);
        EXPECT_TRUE(page.state().selectedUsers().isEmpty());
    }
    saveScreenshot(&page, "group_create_rows");
}

// A search that matches no chat says so; one that matches shows the rows again without it.
TEST_F(GroupFirstUse, TheForwardSheetSaysWhenNoChatMatches)
{
    SheetRequest sheet = group_sheets::forwardSheet({"bob", "carol"}, "Team", "Привет");
    std::unique_ptr<QWidget> body(sheet.build(nullptr, [](const QVariant &) {}));
    body->resize(480, 600);
    body->show();
    auto *search = body->findChild<QLineEdit *>("forwardSearch");
    auto *noMatch = body->findChild<QLabel *>("forwardNoMatch");
    ASSERT_NE(search, nullptr);
    ASSERT_NE(noMatch, nullptr);
    struct Case {
        QString query;
        bool said;
    };
    for (const Case &c : {Case{"zzz", true}, Case{"car", false}, Case{"", false}}) {
        SCOPED_TRACE(c.query.toStdString());
        search->setText(c.query);
        EXPECT_EQ(noMatch->isVisible(), c.said);
    }
    search->setText("zzz");
    const QImage shot(saveScreenshot(body.get(), "group_forward_no_match"));
    EXPECT_EQ(noMatch->text(), "Ничего не найдено");
    EXPECT_FALSE(shot.isNull());
}

// Every cell of the reaction picker draws its emoji in colour (the colour emoji font), none as a
// white outline.
TEST_F(GroupFirstUse, TheReactionPickerDrawsEveryEmojiInColour)
{
    const QStringList emoji{"😂", "😮", "😢", "😡", "👍", "😎", "😍", "😭", "😱", "👀", "⭐", "❤"};
    SheetRequest sheet = group_sheets::reactionPicker(emoji, "👍");
    std::unique_ptr<QWidget> body(sheet.build(nullptr, [](const QVariant &) {}));
    body->resize(480, 360);
    body->show();
    const QImage shot(saveScreenshot(body.get(), "group_reaction_picker"));
    ASSERT_FALSE(shot.isNull());
    for (int i = 0; i < emoji.size(); ++i) {
        auto *cell = body->findChild<QToolButton *>(QStringLiteral("reaction-%1").arg(i));
        ASSERT_NE(cell, nullptr);
        const QRect area(cell->mapTo(body.get(), QPoint(0, 0)), cell->size());
        EXPECT_TRUE(showsColour(shot.copy(area.adjusted(4, 4, -4, -4)))) << emoji.at(i).toStdString();
    }
}

// After a picture arrives at the end of the list and grows once it is measured, the list still
// shows the end: the new bubble is not cut at the bottom.
TEST_F(GroupFirstUse, TheListKeepsTheEndInViewWhileTheNewestRowGrows)
{
    GroupChatScreen &s = show({480, 600});
    frame("group_messages", page(messages(0, 30), false));
    ASSERT_TRUE(waitUntil([&] { return s.list()->offset() > 0 && s.list()->offset() == s.list()->maxOffset(); }));
    const qreal before = s.list()->maxOffset();
    // The newest row grows (its text edited into many lines), as a picture does once it is measured.
    QVariantMap grown = messages(0, 30).last();
    grown.insert("text", QString("строка\n").repeated(8).trimmed());
    grown.insert("editedAt", "2026-12-01T00:40:00.000");
    frame("group_message_edited", {{"groupId", kGroupId}, {"message", grown}});
    ASSERT_TRUE(waitUntil([&] { s.list()->ensureLayout(); return s.list()->maxOffset() > before; }));
    s.list()->ensureLayout();
    EXPECT_NEAR(s.list()->offset(), s.list()->maxOffset(), 0.5) << "the end stays in view";
    const QString last = grown.value("id").toString();
    const QRect row = *s.list()->rowRect(last);
    EXPECT_LE(row.bottom(), s.list()->viewport()->height()) << "the newest row is whole";
}
