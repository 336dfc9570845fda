// The group page's widgets offscreen, narrow and wide: header, pinned strip, bubbles with their
// reaction chips, the search bar and the members sheet, with screenshots checked for content.
#include "group_chat_fixture.h"
#include "screens/conversation/conversation_samples.h"
#include "screens/conversation/message_list_view.h"
#include "screens/group_chat/group_chat_screen.h"
#include "screens/group_chat/group_bubble_painter.h"
#include "screens/group_chat/group_call_widgets.h"
#include "screens/group_chat/group_chat_widgets.h"
#include "theme/velmora_palette.h"
#include "support/picture_fixtures.h"
#include "support/screenshot.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

using namespace quelto;
using namespace quelto::test;

namespace {

// Builds the real group page over the fixture's state and drives it as the server and the user
// would: frames go in, clicks go to the widgets. Results are read from three places: the widgets
// and row layouts, the records the page sends, and the pixels of a screenshot. Layout and picture
// decoding finish later than the frame that causes them, so the tests wait on a condition before
// they read rows or colours. Layout pointers last only until the next layout, hence the repeated
// lookups by message id. The mini window of a call is also tested alone, without the page.
class GroupChatWidgets : public GroupChatFixture {
protected:
    // The page over the fixture's state (the fake list is replaced by the real one).
    GroupChatScreen &show(QSize size)
    {
        // The state is opened first, because the page is built on *state in the next line.
        open();
        screen = std::make_unique<GroupChatScreen>(*state, environment(), host, true);
        screen->resize(size);
        screen->show();
        return *screen;
    }
    void TearDown() override
    {
        // The page goes before the base tear-down: it was built on the fixture's state,
        // environment and host.
        screen.reset();
        GroupChatFixture::TearDown();
    }

    static QList<QVariantMap> sample()
    {
        QVariantMap reacted = message("m2", "alice", "Беру палатку 🔥", "2026-12-01T10:01:00.000");
        // Reactions are keyed by user, so a user holds one at a time. The map is sorted by key:
        // alice and bob give 👍 twice, then carol gives 🔥, which is the order and the counts the
        // chips are checked for.
        reacted.insert("reactions", QVariantMap{{"alice", "👍"}, {"bob", "👍"}, {"carol", "🔥"}});
        QVariantMap reply = message("m3", "carol", "И я с вами", "2026-12-01T10:02:00.000");
        // The quote travels inside the reply with its own copy of the text, so the words of m1
        // occur in two records.
        reply.insert("replyTo", QVariantMap{{"id", "m1"}, {"from", "bob"}, {"text", "Кто идёт в поход?"}});
        return {message("m1", "bob", "Кто идёт в поход?"), reacted, reply};
    }

    std::unique_ptr<GroupChatScreen> screen;
};

}  // namespace

TEST_F(GroupChatWidgets, ThePageShowsTheGroupItsMessagesPinsAndChipsNarrowAndWide)
{
    struct Case {
        const char *name;
        QSize size;
    };
    for (const Case &c : {Case{"group_chat_narrow", {420, 760}}, Case{"group_chat_wide", {1000, 760}}}) {
        SCOPED_TRACE(c.name);
        // Both passes share the harness's preferences. A pin kept from the narrow pass would be
        // there when the wide page opens, and the toggle below would then take it off instead of
        // setting it.
        harness.preferences->remove(QStringLiteral("velmora_group_pins_") + kGroupId);
        GroupChatScreen &s = show(c.size);
        // Read before the first messages frame: until then the page can't tell an empty group from
        // one still loading.
        EXPECT_EQ(s.listAreaMode(), "loading");
        frame("group_messages", page(sample(), false));
        frame("group_typing", {{"groupId", kGroupId}, {"from", "bob"}, {"isTyping", true}});
        EXPECT_EQ(s.header()->subtitle()->text(), "bob печатает...");
        // sample() builds its records afresh, so this is an equal copy of m3 and not the object
        // the page received; the pin strip shows its sender and text.
        state->pins().togglePinnedMessage(sample().at(2));
        // Rows are built after the frame is handled. Waiting for the offset to reach its maximum
        // also means the list has settled at its end, so positions read below no longer move.
        ASSERT_TRUE(waitUntil([&] { return s.list()->isRowBuilt("m2") && s.list()->offset() == s.list()->maxOffset(); }));

        EXPECT_EQ(s.listAreaMode(), "list");
        EXPECT_EQ(s.header()->title()->text(), "Team");
        EXPECT_TRUE(s.header()->addButton()->isVisible());
        EXPECT_TRUE(s.pinnedStrip()->isVisible());
        EXPECT_EQ(s.pinnedStrip()->countLabel()->text(), "1");
        EXPECT_EQ(s.pinnedStrip()->chipTexts(), QStringList{"carol: И я с вами"});

        // The own message's chips: 👍 2 (chosen by the user) before 🔥 1, in the order they came.
        const BubbleLayout *own = s.list()->layoutOf("m2");
        ASSERT_NE(own, nullptr);
        // An assertion rather than an expectation, since at(0) and at(1) below need both chips to
        // be there.
        ASSERT_EQ(own->reactions.chips.size(), 2);
        EXPECT_EQ(own->reactions.chips.at(0), (chat::ReactionChip{"👍", 2, true}));
        EXPECT_EQ(own->reactions.chips.at(1), (chat::ReactionChip{"🔥", 1, false}));
        EXPECT_TRUE(own->isMe);
        EXPECT_TRUE(own->sender.isEmpty());
        EXPECT_FALSE(own->status.has_value());
        EXPECT_EQ(s.list()->layoutOf("m1")->sender, "bob");

        const QImage picture = savedScreenshot(&s, QString::fromLatin1(c.name));
        // The page drew what was left of its changes for the picture: the row as it is now.
        own = s.list()->layoutOf("m2");
        ASSERT_NE(own, nullptr);
        // The own bubble lies at the right of the list and is painted over the page's background.
        const QRect row = *s.list()->rowRect("m2");
        // Three coordinate systems meet here: the bubble is measured from its row, the row from
        // the viewport, and the picture from the page. The first two are added and mapTo does the
        // last step.
        const QPoint inside = s.list()->viewport()->mapTo(&s, row.topLeft() + own->bubble.center());
        // Four pixels from the row's left edge at the same height: an own bubble lies to the
        // right, so this point shows the bare background.
        const QPoint outside = s.list()->viewport()->mapTo(&s, row.topLeft() + QPoint(4, own->bubble.center().y()));
        EXPECT_GT(inside.x(), s.width() / 2);
        EXPECT_TRUE(clearlyDiffers(pixelAt(picture, &s, inside), pixelAt(picture, &s, outside)));

        // A tap on a chip sends that emoji; the row waits for the server's update.
        const QPoint chip = row.topLeft() + own->chipRects.at(1).center();
        // The count of sent records isn't assumed to start at zero, as the second pass may find
        // those of the first; only the increase by one is checked.
        const int reactions = sentCount("group_reaction");
        QTest::mouseClick(s.list()->viewport(), Qt::LeftButton, {}, chip);
        ASSERT_TRUE(waitUntil([&] { return sentCount("group_reaction") == reactions + 1; }));
        EXPECT_EQ(lastSent("group_reaction").value("reaction").toString(), "🔥");
        EXPECT_EQ(lastSent("group_reaction").value("messageId").toString(), "m2");
        // The page is dropped before the next pass opens the state again, so no old page is left
        // on it.
        screen.reset();
    }
}

TEST_F(GroupChatWidgets, TheHeaderOpensTheSearchAndTheMembersSheet)
{
    GroupChatScreen &s = show({420, 760});
    frame("group_messages", page(sample(), false));
    s.header()->searchButton()->click();
    ASSERT_TRUE(state->search().isOpen());
    EXPECT_TRUE(s.searchBar()->isVisible());
    // Typed in capitals to show that case is ignored. Only m1 counts: m3 quotes the same words,
    // but a quote is not searched, so the counter reads 1/1 and not 1/2.
    s.searchBar()->field()->setText("ПОХОД");
    EXPECT_EQ(s.searchBar()->counter()->text(), "1/1");
    EXPECT_TRUE(s.searchBar()->nextButton()->isEnabled());
    // The same header button closes the search, and closing also clears the field, so the next
    // search starts blank.
    s.header()->searchButton()->click();
    EXPECT_FALSE(s.searchBar()->isVisible());
    EXPECT_TRUE(s.searchBar()->field()->text().isEmpty());

    s.header()->membersButton()->click();
    ASSERT_EQ(host.sheets.size(), 1);
    EXPECT_EQ(host.sheets.first().name, "groupMembers");
    QWidget parent;
    // The host only records the request, so the test builds the sheet itself; the callback for the
    // sheet's result does nothing here.
    QWidget *sheet = host.sheets.first().build(&parent, [](const QVariant &) {});
    EXPECT_EQ(sheet->findChild<QLabel *>("group-members-title")->text(), "Team • 3");
    QStringList names;
    for (QLabel *label : sheet->findChildren<QLabel *>("group-member-name"))
        names.append(label->text());
    EXPECT_EQ(names, (QStringList{"alice", "bob", "carol"}));
    // Three members are listed, but just one of them carries the creator's mark.
    EXPECT_EQ(sheet->findChildren<QLabel *>("group-member-creator").size(), 1);
}

TEST_F(GroupChatWidgets, AnEmptyGroupSaysSo)
{
    GroupChatScreen &s = show({420, 600});
    frame("group_messages", page({}, false));
    EXPECT_EQ(s.listAreaMode(), "empty");
    savedScreenshot(&s, "group_chat_empty");
    bool shown = false;
    // The text is looked for among all the page's labels. isVisible() is false when a parent is
    // hidden, so a label that exists on a page not shown doesn't count.
    for (QLabel *label : s.findChildren<QLabel *>())
        shown = shown || (label->text() == "Сообщений пока нет" && label->isVisible());
    EXPECT_TRUE(shown);
}

namespace {

QString pngBase64(QColor colour)
{
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer has to be open for writing before save() can use it. PNG is lossless, so the fill
    // colour comes back unchanged for the pixel checks.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

bool near(const QColor &a, const QColor &b)
{
    // Each channel may differ by at most 23: a red of 20 matches 43 but not 44. This leaves room
    // for blending and scaling.
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 && std::abs(a.blue() - b.blue()) < 24;
}

}  // namespace

TEST_F(GroupChatWidgets, APictureTooLargeIsRefusedFromItsHeaderAndNeverDecoded)
{
    GroupChatScreen &s = show({480, 900});
    // 50 000 × 50 000 pixels in a kilobyte or so, inside the record (a server's frame names no
    // file of the device).
    const QByteArray bomb = announcedPng(50'000, 50'000, 4, 8, 6);
    const auto picture = [&](const char *id, const char *time, const QString &key, const QString &value) {
        QVariantMap record = message(id, "bob", "📷 Фото", time);
        record.insert("messageType", "image");
        record.insert(key, value);
        return record;
    };
    const QByteArray green = solidPng({320, 240}, QColor(20, 200, 60));
    // These counters run on outside the page, so the test keeps the values from before the frame
    // and checks the difference.
    const PictureDecodeCounts before = pictureDecodeCounts();
    frame("group_messages",
          page({picture("b1", "2026-12-01T10:00:00.000", "mediaData", QString::fromLatin1(bomb.toBase64())),
                picture("p1", "2026-12-01T10:02:00.000", "mediaData", QString::fromLatin1(green.toBase64()))},
               false));
    ASSERT_TRUE(waitUntil([&] { return s.list()->isRowBuilt("p1") && s.list()->isRowBuilt("b1"); }));
    PictureCache &pictures = s.bubblePainter().pictures();
    // Layouts are made afresh as the list lays out: looked up at each use.
    ASSERT_TRUE(waitUntil([&] {
        const BubbleLayout *row = s.list()->layoutOf("p1");
        return row
               && pictures.picture("p1", QString(), green, row->bodyRect.size(), PictureCache::Mode::cover).status
                      == PictureCache::Shown::Status::ready;
    }));
    // One refusal for b1 and one decode for p1. The polling above asked the cache repeatedly for
    // p1, and that added no further decode.
    EXPECT_EQ(pictures.refusals(), 1);
    EXPECT_EQ(pictures.decodes(), 1);
    EXPECT_EQ(pictureDecodeCounts().total - before.total, 1);
    // Unchanged means that the ordinary picture was decoded off the UI thread.
    EXPECT_EQ(pictureDecodeCounts().onUiThread, before.onUiThread);

    const QImage shot = savedScreenshot(&s, "group_chat_picture_refused");
    // Painting lays the list out afresh: its layouts are looked up after it.
    const BubbleLayout *ordinary = s.list()->layoutOf("p1");
    ASSERT_NE(ordinary, nullptr);
    const QPoint origin = s.list()->viewport()->mapTo(&s, QPoint(0, 0));
    const QPoint ordinaryCentre = origin + s.list()->rowRect("p1")->topLeft() + ordinary->bodyRect.center();
    EXPECT_TRUE(near(pixelAt(shot, &s, ordinaryCentre), QColor(20, 200, 60)));
    const BubbleLayout *refused = s.list()->layoutOf("b1");
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->bodyRect.height(), 120);
    const QRect body = refused->bodyRect.translated(origin + s.list()->rowRect("b1")->topLeft());
    int muted = 0;
    // Only the lower half is scanned, with margins at the sides and the bottom. In a body 120 high
    // with its top at 0 the centre is 59, so y runs from 63 to 110, below the icon.
    for (int x = body.left() + 10; x < body.right() - 10; ++x)
        for (int y = body.center().y() + 4; y < body.bottom() - 8; ++y)
            muted += near(pixelAt(shot, &s, QPoint(x, y)), QColor::fromRgba(VelmoraPalette::kSecondaryText)) ? 1 : 0;
    EXPECT_GT(muted, 30) << "the reason is written under the icon";
    // A tap opens no viewer.
    QTest::mouseClick(s.list()->viewport(), Qt::LeftButton, {}, s.list()->rowRect("b1")->topLeft() + refused->bodyRect.center());
    // The event loop runs on for a moment, so a viewer opened late would still be noticed.
    spinFor(50);
    EXPECT_TRUE(host.dialogs.isEmpty());
}

TEST_F(GroupChatWidgets, MediaBodiesTheCallBannerAndTheMiniWindowAreDrawn)
{
    // The call is set before the page is built, so the page must show it from the start. With the
    // user's own group id and an active phase, the banner offers the way back and the mini window
    // appears.
    calls.calls.insert(kGroupId, FakeGroupChatCalls::callWith("c1", {{"bob", "host"}, {"carol", "viewer"}}));
    calls.currentPhase = GroupChatCallPhase::active;
    calls.ownGroupId = kGroupId;
    GroupChatScreen &s = show({480, 820});
    QVariantMap picture = message("p1", "bob", "📷 Фото", "2026-12-01T10:00:00.000");
    picture.insert("messageType", "image");
    picture.insert("mediaData", pngBase64(QColor(20, 200, 60)));
    QVariantMap voice = message("v1", "carol", "🎙️ Голосовое сообщение", "2026-12-01T10:01:00.000");
    voice.insert("messageType", "voice");
    voice.insert("voiceDurationMs", 65000);
    voice.insert("mediaId", "srv-v");
    QVariantMap file = message("f1", "alice", "📎 plan.pdf", "2026-12-01T10:02:00.000");
    file.insert("messageType", "file");
    file.insert("fileName", "plan.pdf");
    file.insert("fileSize", 1536);
    file.insert("mediaId", "srv-f");
    frame("group_messages", page({picture, voice, file}, false));
    ASSERT_TRUE(waitUntil([&] { return s.list()->isRowBuilt("f1") && s.list()->offset() == s.list()->maxOffset(); }));

    EXPECT_TRUE(s.header()->isVisible());
    ASSERT_TRUE(s.callBanner()->isVisible());
    // Two people are in the call, bob as host and carol as viewer, yet the banner counts one of
    // four places.
    EXPECT_EQ(s.callBanner()->text(), "Групповой видеозвонок · 1/4\nВернуться в звонок");
    ASSERT_TRUE(s.miniWindow()->isVisible());
    // Top right, under the header: its buttons stay within reach.
    EXPECT_EQ(s.miniWindow()->geometry().topLeft(), QPoint(480 - 132, s.header()->geometry().bottom() + 1 + 12));
    EXPECT_FALSE(s.miniWindow()->geometry().intersects(s.header()->geometry()));
    EXPECT_FALSE(s.maintenancePage()->isVisible());

    // The picture is decoded on a worker: shown once that is done.
    const QByteArray pictureBytes = QByteArray::fromBase64(picture.value("mediaData").toString().toLatin1());
    ASSERT_TRUE(waitUntil([&] {
        const BubbleLayout *row = s.list()->layoutOf("p1");
        return row
               && s.bubblePainter().pictures().picture("p1", QString(), pictureBytes, row->bodyRect.size(), PictureCache::Mode::cover)
                          .status
                      == PictureCache::Shown::Status::ready;
    }));
    // The finished picture may have left a layout pending; it is done now, before the screenshot.
    s.list()->ensureLayout();
    const QImage shot = savedScreenshot(&s, "group_chat_media");
    // The banner's fill, the picture's own green inside its bubble, the mini window's gold edge.
    EXPECT_TRUE(near(pixelAt(shot, &s, s.callBanner()->mapTo(&s, QPoint(s.callBanner()->width() / 2, 4))),
                     QColor::fromRgba(VelmoraPalette::kContainer)));
    const BubbleLayout *image = s.list()->layoutOf("p1");
    ASSERT_NE(image, nullptr);
    const QPoint pictureCentre = s.list()->viewport()->mapTo(&s, s.list()->rowRect("p1")->topLeft() + image->bodyRect.center());
    EXPECT_TRUE(near(pixelAt(shot, &s, pictureCentre), QColor(20, 200, 60)));
    EXPECT_GE(image->bodyRect.width(), 160);
    EXPECT_TRUE(near(pixelAt(shot, &s, s.miniWindow()->mapTo(&s, QPoint(60, 1))), QColor::fromRgba(VelmoraPalette::kAccent)));

    // Painting again scales no picture again.
    const int scaled = s.bubblePainter().scaledPictures();
    // repaint() paints at once, where update() would only queue it, so the counter can be read in
    // the next line.
    s.list()->viewport()->repaint();
    EXPECT_EQ(s.bubblePainter().scaledPictures(), scaled);
    EXPECT_EQ(scaled, 1);

    // The file's save button and the voice's play button answer as media actions.
    const BubbleLayout *fileRow = s.list()->layoutOf("f1");
    ASSERT_NE(fileRow, nullptr);
    // The button has no widget of its own: it is painted in the body, and the click aims 18 pixels
    // from the right edge and 26 from the top.
    const QPoint save = s.list()->rowRect("f1")->topLeft() + QPoint(fileRow->bodyRect.right() - 18, fileRow->bodyRect.top() + 26);
    QTest::mouseClick(s.list()->viewport(), Qt::LeftButton, {}, save);
    ASSERT_TRUE(waitUntil([&] { return !host.snackBars.isEmpty(); }));
    // Either text will do: both are answers to the save action, which is what the tap had to
    // reach.
    EXPECT_TRUE(host.lastSnackBarText().startsWith("Не удалось сохранить файл: ") || host.lastSnackBarText() == "Вложение повреждено")
        << host.lastSnackBarText().toStdString();

    // Dragging the mini window past the right edge stops it at width − 128, still under the header.
    QTest::mousePress(s.miniWindow(), Qt::LeftButton, {}, QPoint(60, 60));
    // The event is built by hand because QTest::mouseMove takes no held button. The global
    // position moves 400 to the right while the local one stays.
    QMouseEvent move(QEvent::MouseMove, QPointF(60, 60), QPointF(s.miniWindow()->mapToGlobal(QPoint(60, 60)) + QPoint(400, 0)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(s.miniWindow(), &move);
    QTest::mouseRelease(s.miniWindow(), Qt::LeftButton, {}, QPoint(60, 60));
    // From 348 the drag would lead to 748; it is held at 480 − 128 = 352, and the height doesn't
    // change.
    EXPECT_EQ(s.miniWindow()->geometry().topLeft(), QPoint(480 - 128, s.header()->geometry().bottom() + 1 + 12));
    EXPECT_EQ(calls.callPagesShown, 0) << "a drag is not a tap";
}

TEST(GroupCallMiniWindowView, ShowsThePictureOrTheMembersAvatarWhenTheStreamCarriesNone)
{
    // Declared before the window, so it is destroyed after it: the window is given a pointer to
    // this renderer.
    webrtc::VideoRenderer renderer;
    QImage avatar(8, 8, QImage::Format_RGB32);
    avatar.fill(QColor(200, 0, 0));
    GroupCallMiniWindow window;
    // grab() renders the widget without showing it, so each call reads what the window would draw
    // now.
    const auto centre = [&] { return window.grab().toImage().pixelColor(60, 60); };
    // No renderer: the call icon, never the avatar.
    window.setVideo(nullptr, avatar);
    EXPECT_FALSE(window.hasPicture());
    EXPECT_FALSE(near(centre(), QColor(200, 0, 0)));
    // A stream that has sent no picture yet shows its member.
    window.setVideo(&renderer, avatar);
    EXPECT_FALSE(window.hasPicture());
    EXPECT_TRUE(near(centre(), QColor(200, 0, 0))) << centre().name().toStdString();
    const auto frameOf = [](QColor colour) {
        VideoFrame frame{32, 32, 32 * 4, QByteArray()};
        for (int i = 0; i < 32 * 32; ++i)
            frame.pixels.append(char(colour.red())).append(char(colour.green())).append(char(colour.blue())).append('\xff');
        // The test sets the flag itself from the brightest channel: black has value 0 and is
        // blank, the green frame has 200 and is not.
        frame.blank = colour.value() < 24;
        return frame;
    };
    renderer.acceptFrame(frameOf(QColor(0, 200, 0)));
    EXPECT_TRUE(window.hasPicture());
    EXPECT_TRUE(near(centre(), QColor(0, 200, 0)));
    // A camera switched off sends black pictures: the avatar again.
    for (int i = 0; i < webrtc::VideoRenderer::kBlankFramesToHide; ++i)
        renderer.acceptFrame(frameOf(Qt::black));
    EXPECT_FALSE(window.hasPicture());
    EXPECT_TRUE(near(centre(), QColor(200, 0, 0)));
    // Without a stored avatar, a person icon on the member's circle, not black.
    window.setVideo(&renderer, std::nullopt);
    EXPECT_NE(centre(), QColor(Qt::black));
}

TEST_F(GroupChatWidgets, BeforeTheOpeningThePageCountsDown)
{
    // The clock takes microseconds, hence milliseconds × 1000. It is set before the page is built
    // and stands one second before the opening, so the countdown reads 00:00:01.
    harness.clock.setMicros(QDateTime(QDate(2026, 10, 8), QTime(9, 55, 59), QTimeZone::utc()).toMSecsSinceEpoch() * 1000);
    GroupChatScreen &s = show({420, 700});
    ASSERT_TRUE(s.maintenancePage()->isVisible());
    EXPECT_EQ(s.maintenancePage()->countdown()->text(), "0 дн.  00:00:01");
    const QImage shot = savedScreenshot(&s, "group_chat_gate");
    // The gold countdown is drawn over the page's background, where the header would be nothing.
    const QRect countdown = s.maintenancePage()->countdown()->geometry();
    bool gold = false;
    // Every second pixel along the middle line is tried until one is gold, as a fixed point could
    // fall between two digits.
    for (int x = 0; x < countdown.width() && !gold; x += 2)
        gold = near(pixelAt(shot, &s, s.maintenancePage()->countdown()->mapTo(&s, QPoint(x, countdown.height() / 2))),
                    QColor::fromRgba(VelmoraPalette::kAccent));
    EXPECT_TRUE(gold);
}
