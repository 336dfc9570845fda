// The saved-messages screen offscreen on the real store and a fake host: the empty state, cards
// (header, right alignment, width), the card menu, selecting a note's text, playing from a card
// and a card keeping its player while other items come; screenshots with what they must show.
#include "screens/saved_messages/saved_messages_screen.h"

#include "saved_fixture.h"
#include "screens/conversation/message_list_model.h"
#include "screens/conversation/message_list_view.h"
#include "screens/saved_messages/saved_card_media.h"
#include "screens/saved_messages/saved_card_painter.h"
#include "screens/saved_messages/saved_note_composer.h"
#include "support/fake_media.h"
#include "support/picture_fixtures.h"
#include "support/screenshot.h"
#include "support/wait_until.h"
#include "theme/saved_style.h"
#include "theme/velmora_palette.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLayout>
#include <QPlainTextEdit>
#include <QTest>

using namespace quelto;
using namespace quelto::test;

namespace {

// The raw pointers below look at players that the screen's media code owns. The factories capture
// `this`, so the fixture has to stay in place for as long as the screen can still ask for a
// player.
struct ScreenFixture : SavedFixture {
    ScreenFixture()
    {
        SavedMediaEnvironment media;
        // The address is taken before the move, because afterwards `player` is null. Every call
        // overwrites `audio`, so it points at the player made last.
        media.audioPlayers = [this] {
            auto player = std::make_unique<FakeAudioPlayer>();
            audio = player.get();
            return std::unique_ptr<AudioPlayer>(std::move(player));
        };
        media.videoPlayers = [this] {
            auto player = std::make_unique<FakeVideoPlayer>();
            // The aspect agrees with the 64×32 frame set below, so the frame fills its place
            // without distortion. The plain green is what the video test looks for in the
            // screenshot.
            player->aspect = 2.0;
            player->length = 4000;
            player->frame = QImage(64, 32, QImage::Format_RGB32);
            player->frame.fill(QColor(0, 200, 0));
            video = player.get();
            return std::unique_ptr<VideoPlayer>(std::move(player));
        };
        screen = std::make_unique<SavedMessagesScreen>("anna", saved, media, host, false);
        screen->resize(900, 700);
        screen->show();
        // EXPECT rather than ASSERT: a fatal assertion returns from its function with a value
        // expression, which a constructor does not allow.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    }

    // The default content is no real media, so it suits cards whose player is a fake. The file is
    // closed when `file` goes out of scope, so the bytes are on disk by the time the caller has
    // the path.
    QString writeFile(const QString &name, const QByteArray &bytes = "bytes")
    {
        const QString path = harness.folder.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }
    // The format follows from the suffix of `name`. The 4:3 size matters to the picture test,
    // which works out the scaled area from it.
    QString writePicture(const QString &name, const QColor &colour)
    {
        QImage image(400, 300, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = harness.folder.filePath(name);
        image.save(path);
        return path;
    }
    // Saves under "anna", the user the screen was opened for. An empty origin makes the item a
    // note of her own, any other origin ends up in the card's header.
    void save(QVariantMap message, const QString &origin = {}) { runTask(saved.save("anna", std::move(message), origin)); }
    // The store lists the newest item first. There must be at least one item, since first() on an
    // empty list is not allowed.
    QString newestId() const { return saved.items("anna").first().value("id").toString(); }

    MessageListView *list() const { return screen->list(); }
    // A copy: the list may lay its rows out again at any time.
    std::optional<BubbleLayout> layout(const QString &id) const
    {
        // The screen's own layout first: the list's size decides where its rows stand.
        QApplication::processEvents();
        // Activating applies a pending layout at once instead of waiting for its posted event.
        // Only then does the list have its final size, and ensureLayout() would otherwise place
        // the rows for the old one. The result is empty if the list has no layout for `id`.
        screen->layout()->activate();
        list()->ensureLayout();
        const BubbleLayout *found = list()->layoutOf(id);
        return found ? std::optional<BubbleLayout>(*found) : std::nullopt;
    }
    // A point of a built card in the list's viewport.
    QPoint pointIn(const QString &id, const QPoint &inRow) const
    {
        // Called only to bring the rows up to date, its result is dropped. The rectangles of a
        // BubbleLayout count from the row's corner, so adding the row's top left gives viewport
        // coordinates. The id must be in the list, because the optional from rowRect() is used
        // unchecked.
        layout(id);
        return list()->rowRect(id)->topLeft() + inRow;
    }
    // Grabbing paints the whole screen, so tests also call this just to make the cards paint.
    QImage picture() const { return screen->grab().toImage(); }

    // Null until the screen asks for a first player. Not owned here, and not to be used once the
    // card has let its player go.
    FakeAudioPlayer *audio = nullptr;
    FakeVideoPlayer *video = nullptr;
    // Declared last and so destroyed first, while the store, the host and the members that the
    // factories write to still exist.
    std::unique_ptr<SavedMessagesScreen> screen;
};

// How many pixels of `image` inside `area` are within a few steps of `colour`.
int pixelsNear(const QImage &image, const QRect &area, const QColor &colour)
{
    int count = 0;
    // Clipping lets callers pass areas that reach past the picture. If nothing is left, bottom is
    // above top, the loops do not run and the count is 0.
    const QRect box = area.intersected(image.rect());
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Each channel may differ by at most 7, so a red of 220 matches 213 to 227. That takes
            // in small rendering differences but not a blend with another colour.
            if (std::abs(c.red() - colour.red()) < 8 && std::abs(c.green() - colour.green()) < 8
                && std::abs(c.blue() - colour.blue()) < 8)
                ++count;
        }
    }
    return count;
}

}  // namespace

TEST(SavedMessagesScreen, TheEmptyStateGivesWayToTheFirstNoteCard)
{
    ScreenFixture f;
    EXPECT_TRUE(f.screen->emptyView()->isVisible());
    EXPECT_FALSE(f.list()->isVisible());
    const QImage empty = f.picture();
    saveScreenshot(f.screen.get(), "saved_empty");
    // The gold bookmark stands in the middle; no card anywhere.
    const QRect middle(f.screen->width() / 2 - 60, f.screen->height() / 2 - 160, 120, 200);
    // On the 900×700 screen the box covers x 390 to 509 and y 190 to 389, reaching further above
    // the centre than below it.
    EXPECT_GT(pixelsNear(empty, middle, QColor(VelmoraPalette::kAccent)), 40);
    // Leaves out the top 70 and the bottom 90 rows of the window. The same area is measured again
    // once a card is there, so the two counts can be compared.
    const QRect listArea(0, 70, empty.width(), empty.height() - 160);
    // No card: at most a few edge pixels of the text come near its colour.
    EXPECT_LT(pixelsNear(empty, listArea, QColor(SavedStyle::kCard)), 200);

    // Goes the way of a typed note, through the controller and saveNote(), instead of writing to
    // the store directly.
    f.screen->state().noteController().setText("Первая заметка");
    runTask(f.screen->state().saveNote());
    ASSERT_TRUE(waitUntil([&] { return f.list()->isVisible(); }));
    EXPECT_FALSE(f.screen->emptyView()->isVisible());
    ASSERT_EQ(f.screen->model()->rowCount(), 1);
    const std::optional<BubbleLayout> card = f.layout(f.newestId());
    ASSERT_TRUE(card);
    EXPECT_EQ(card->sender, "Заметка");
    EXPECT_FALSE(card->hasSeparator) << "no day separators in the notebook";
    // 10,000 pixels against fewer than 200 in the empty state: the gap is wide enough that text
    // edges cannot decide the outcome.
    EXPECT_GT(pixelsNear(f.picture(), listArea, QColor(SavedStyle::kCard)), 200 * 50) << "the card is painted";
}

TEST(SavedMessagesScreen, CardsAreRightAlignedAtMost540WideWithTheirHeaders)
{
    ScreenFixture f;
    // The order of the saves matters: the store answers newest first, so items[0] is the note,
    // items[1] the one from boris and items[2] the one from the group. The model runs the other
    // way, oldest first.
    f.save({{"id", "m1"}, {"text", "из группы"}, {"messageType", "text"}}, "Группа: Команда");
    f.save({{"id", "m2"}, {"text", QString("длинная заметка ").repeated(30)}, {"messageType", "text"}}, "boris");
    f.save({{"text", "коротко"}, {"messageType", "text"}});
    const QList<QVariantMap> items = f.saved.items("anna");
    ASSERT_EQ(items.size(), 3);
    ASSERT_EQ(f.screen->model()->rowCount(), 3);
    EXPECT_EQ(f.screen->model()->idAt(2), items.first().value("id").toString()) << "the newest at the bottom";

    struct Case {
        int item;
        QString header;
    };
    // The header depends on the origin alone: none gives the note's title, anything else is put
    // after "Из чата: " as it stands, even when it already holds a colon.
    for (const Case &c : {Case{0, "Заметка"}, Case{1, "Из чата: boris"}, Case{2, "Из чата: Группа: Команда"}}) {
        const std::optional<BubbleLayout> card = f.layout(items[c.item].value("id").toString());
        ASSERT_TRUE(card) << c.header.toStdString();
        EXPECT_EQ(card->sender, c.header);
        EXPECT_LE(card->bubble.width(), SavedCardPainter::kCardMaxWidth);
        // QRect::right() is the last column inside the rectangle, hence the extra 1. In a viewport
        // 900 wide with a margin of 12, the card ends at column 887.
        EXPECT_EQ(card->bubble.right(), f.list()->viewport()->width() - SavedCardPainter::kSideMargin - 1);
    }
    // 480 characters cannot fit on one line, so the width has to stop at the limit instead of
    // following the text.
    EXPECT_EQ(f.layout(items[1].value("id").toString())->bubble.width(), SavedCardPainter::kCardMaxWidth)
        << "a long text fills the card's width";

    const QImage shot = f.picture();
    saveScreenshot(f.screen.get(), "saved_notes_and_messages");
    const QColor card(SavedStyle::kCard);
    const int w = shot.width();
    // At a width of 900 this strip covers x 600 to 879, where even a short card must show.
    EXPECT_GT(pixelsNear(shot, QRect(w - 300, 80, 280, 500), card), 5000) << "cards on the right";
    // A card of full width starts at 900 − 12 − 540 = 348. The strip ends 4 pixels before that, so
    // a smoothed card edge does not count.
    EXPECT_EQ(pixelsNear(shot, QRect(0, 80, w - 12 - 540 - 4, 500), card), 0) << "nothing on the left";
}

TEST(SavedMessagesScreen, TheMenuCopiesOrRemovesAfterAsking)
{
    ScreenFixture f;
    f.save({{"id", "m1"}, {"text", "текст"}, {"messageType", "text"}}, "boris");
    const QString id = f.newestId();
    const std::optional<BubbleLayout> card = f.layout(id);
    ASSERT_TRUE(card);
    // Worked out once and used for all three clicks. That holds because copying and a declined
    // removal leave the card where it is.
    const QPoint menu = f.pointIn(id, card->menuRect.center());

    // The answer is scripted before the click, so it is ready when the menu asks for it.
    f.host.popupAnswers.script(QStringLiteral("copy"));
    QTest::mouseClick(f.list()->viewport(), Qt::LeftButton, {}, menu);
    ASSERT_TRUE(waitUntil([&] { return f.host.clipboard == "текст"; }));
    // The menu must open where the mouse was pressed, given in global coordinates.
    EXPECT_EQ(f.host.popupMenus.first().globalPosition, f.list()->viewport()->mapToGlobal(menu));
    ASSERT_EQ(f.host.popupMenus.size(), 1);
    QStringList labels;
    for (const PopupMenuItem &entry : f.host.popupMenus.first().items)
        labels << entry.label;
    EXPECT_EQ(labels, (QStringList{"Копировать текст", "Убрать из сохранённого"}));

    // Declining comes first, since the item must survive it for the second round to have something
    // to remove.
    for (const bool yes : {false, true}) {
        f.host.popupAnswers.script(QStringLiteral("remove"));
        f.host.confirmAnswers.script(yes);
        QTest::mouseClick(f.list()->viewport(), Qt::LeftButton, {}, menu);
        // The host keeps every question it was asked, so the count is 1 after the first round and
        // 2 after the second.
        ASSERT_TRUE(waitUntil([&] { return f.host.confirms.size() == (yes ? 2 : 1); })) << f.host.popupMenus.size();
        // When declined, the store must still hold the item; when confirmed, this waits until the
        // item is gone.
        ASSERT_TRUE(waitUntil([&] { return f.saved.items("anna").isEmpty() == yes; }));
    }
    ASSERT_TRUE(waitUntil([&] { return f.screen->emptyView()->isVisible(); }));
}

TEST(SavedMessagesScreen, ANotesTextIsSelectedWithTheMouseAndCopied)
{
    ScreenFixture f;
    f.save({{"text", "купить хлеб и молоко"}, {"messageType", "text"}});
    const QString id = f.newestId();
    const std::optional<BubbleLayout> card = f.layout(id);
    ASSERT_TRUE(card);
    QWidget *viewport = f.list()->viewport();
    // Starts one pixel inside the text at half its height, so the selection begins before the
    // first letter. The end point lies 40 pixels past the right edge.
    const QPoint from = f.pointIn(id, card->bodyRect.topLeft() + QPoint(1, card->bodyRect.height() / 2));
    const QPoint to = f.pointIn(id, card->bodyRect.topRight() + QPoint(40, card->bodyRect.height() / 2));
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    // Built by hand so that it surely reports the left button as held: for a move, button() is
    // NoButton and the held ones are in buttons(). sendEvent() delivers it at once, before the
    // release.
    QMouseEvent move(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
    EXPECT_EQ(f.list()->selectedText(), "купить хлеб и молоко") << "dragged past the end takes it all";
    // The key goes to the list itself, while the mouse events go to its viewport. The text lands
    // on the application's clipboard, not on the fake host's as with the menu.
    QTest::keyClick(f.list(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "купить хлеб и молоко");

    // A press elsewhere drops the selection.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(f.list()->selectedText().isEmpty());
}

TEST(SavedMessagesScreen, APictureCardShowsThePictureAFileRowAndNoPlayButton)
{
    ScreenFixture f;
    // Saved first and therefore items[1] below; the broken file is items[0].
    f.save({{"id", "p1"}, {"messageType", "image"}, {"localMediaPath", f.writePicture("sea.png", QColor(220, 30, 30))},
            {"fileName", "море.png"}},
           "boris");
    f.save({{"id", "p2"}, {"messageType", "image"}, {"localMediaPath", f.writeFile("broken.png", "not a picture")},
            {"fileName", "битое.png"}},
           "boris");
    const QList<QVariantMap> items = f.saved.items("anna");
    const QString good = items[1].value("id").toString();
    const QString broken = items[0].value("id").toString();
    const std::optional<BubbleLayout> card = f.layout(good);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->bubble.width(), SavedCardPainter::kCardMaxWidth);
    const std::optional<BubbleLayout> brokenCard = f.layout(broken);
    ASSERT_TRUE(brokenCard);
    EXPECT_LT(brokenCard->height, card->height - 150) << "no 240-high picture for a file that is not one";

    // The picture is decoded on a worker: shown once that is done.
    const PictureCache &pictures = f.screen->media().pictures();
    // Painting is part of the condition because a card's picture is asked for when it is painted.
    // Just one decode is counted although there are two files: the broken one does not add to it.
    ASSERT_TRUE(waitUntil([&] {
        f.picture();
        return pictures.decodes() == 1 && pictures.pending() == 0;
    }));
    const QImage shot = f.picture();
    saveScreenshot(f.screen.get(), "saved_media_card");
    // Two steps: the row's corner takes the card from row to viewport coordinates, and mapTo()
    // takes those to the screen that was grabbed.
    const QRect cardOnScreen = card->bubble.translated(f.list()->viewport()->mapTo(f.screen.get(), f.list()->rowRect(good)->topLeft()));
    // 400×300 scaled to fit 240 high: 320×240 of red.
    EXPECT_GT(pixelsNear(shot, cardOnScreen, QColor(220, 30, 30)), 300 * 230);
    EXPECT_LT(pixelsNear(shot, cardOnScreen, QColor(220, 30, 30)), 322 * 242);

    // A press on the picture opens the viewer; the play button's place offers nothing.
    const QPoint pictureAt = f.pointIn(good, card->bodyRect.topLeft() + QPoint(100, 100));
    // An invalid answer stands for a viewer closed without a result. The point clicked next, 100
    // pixels into the body both ways, is well inside the 320×240 picture.
    f.host.dialogAnswers.script(QVariant());
    QTest::mouseClick(f.list()->viewport(), Qt::LeftButton, {}, pictureAt);
    ASSERT_TRUE(waitUntil([&] { return f.host.dialogs.size() == 1; }));
    EXPECT_EQ(f.host.dialogs.first().name, "imageViewer");
    // A picture card has an attachment state too; what sets it apart from voice and video is that
    // it is not playable.
    ASSERT_NE(f.screen->attachment(good), nullptr);
    EXPECT_FALSE(f.screen->attachment(good)->playable());
}

TEST(SavedMessagesScreen, ASavedPictureTooLargeIsRefusedFromItsHeaderAndNeverDecoded)
{
    ScreenFixture f;
    // 50 000 × 50 000 pixels of 8-bit RGBA in a kilobyte or so, saved from a chat.
    f.save({{"id", "b1"}, {"messageType", "image"},
            {"localMediaPath", f.writeFile("bomb.png", announcedPng(50'000, 50'000, 4, 8, 6))}, {"fileName", "bomb.png"}},
           "boris");
    const QString bomb = f.newestId();
    // The layout is taken before the paints below, so the height checked at the end does not
    // depend on them.
    const std::optional<BubbleLayout> card = f.layout(bomb);
    ASSERT_TRUE(card);
    const PictureCache &pictures = f.screen->media().pictures();
    // Several paints, yet one refusal: the outcome is remembered and the file is not examined
    // again each time. Decoding would need 50,000 × 50,000 × 4 bytes, about 10 GB.
    for (int paint = 0; paint < 3; ++paint)
        f.picture();
    EXPECT_EQ(pictures.refusals(), 1);
    EXPECT_EQ(pictures.decodes(), 0);
    EXPECT_EQ(pictures.pending(), 0);
    EXPECT_LT(card->height, 240) << "no 240-high picture for a picture refused";
}

TEST(SavedMessagesScreen, PlayingFromTheCardAndKeepingThePlayerWhileItemsCome)
{
    ScreenFixture f;
    f.save({{"id", "v1"}, {"messageType", "voice"}, {"localMediaPath", f.writeFile("v.m4a")}}, "boris");
    f.save({{"id", "c1"}, {"messageType", "video"}, {"localMediaPath", f.writeFile("c.mp4")}, {"fileName", "clip.mp4"}},
           "boris");
    const QList<QVariantMap> items = f.saved.items("anna");
    const QString voice = items[1].value("id").toString();
    const QString video = items[0].value("id").toString();

    // An ASSERT in the lambda leaves only the lambda, so the waits after each call are what stop
    // the test if the press did not work.
    const auto pressPlay = [&](const QString &id) {
        const std::optional<BubbleLayout> card = f.layout(id);
        ASSERT_TRUE(card);
        // Measured from the bottom of the body, where the row with the button stands. A frame that
        // appears above the row therefore does not shift the point.
        const QPoint play(card->bodyRect.left() + 18, card->bodyRect.bottom() - SavedCardMedia::kRowHeight / 2);
        QTest::mouseClick(f.list()->viewport(), Qt::LeftButton, {}, f.pointIn(id, play));
    };
    pressPlay(voice);
    ASSERT_TRUE(waitUntil([&] { return f.screen->attachment(voice) && f.screen->attachment(voice)->playing(); }));
    // Kept to compare identity later. It must not be followed after the voice item has been
    // removed.
    SavedAttachmentState *player = f.screen->attachment(voice);

    // Taken before playing, while the card has only its row.
    const int before = f.layout(video)->height;
    pressPlay(video);
    ASSERT_TRUE(waitUntil([&] { return f.video && f.video->isPlaying(); }));
    ASSERT_TRUE(waitUntil([&] { return f.layout(video) && f.layout(video)->height > before + 100; }))
        << "the frame appears above the row";
    const QImage shot = f.picture();
    saveScreenshot(f.screen.get(), "saved_video_card");
    // 18,000 green pixels are far more than the 2,048 of the 64×32 frame, so it must have been
    // scaled up to the card.
    EXPECT_GT(pixelsNear(shot, shot.rect(), QColor(0, 200, 0)), 200 * 90) << "the video's frame is painted";

    f.save({{"text", "новая заметка"}, {"messageType", "text"}});
    ASSERT_EQ(f.screen->model()->rowCount(), 3);
    // The same address shows that a new row does not rebuild the states of the others. The voice
    // is also still playing, although the video was started after it.
    EXPECT_EQ(f.screen->attachment(voice), player) << "the card keeps its player";
    EXPECT_TRUE(player->playing());

    runTask(f.saved.remove("anna", voice));
    EXPECT_EQ(f.screen->attachment(voice), nullptr) << "a removed card lets its player go";
}

// Enter saves a note as it sends in a chat's composer; Shift+Enter breaks the line, and Enter in
// an empty field saves nothing.
TEST(SavedMessagesScreen, EnterSavesTheNoteAsInTheChatComposer)
{
    ScreenFixture f;
    auto *field = f.screen->findChild<QPlainTextEdit *>("saved-note-field");
    ASSERT_NE(field, nullptr);
    field->setFocus();
    // Without text this is the Return key with "\r". With text the key code is 0 and only the
    // character counts, so typing Cyrillic does not depend on a keyboard layout.
    const auto press = [&](Qt::KeyboardModifiers modifiers, const QString &text = {}) {
        QKeyEvent event(QEvent::KeyPress, text.isEmpty() ? Qt::Key_Return : 0, modifiers, text.isEmpty() ? QStringLiteral("\r") : text);
        QApplication::sendEvent(field, &event);
    };
    press(Qt::NoModifier);
    // That nothing happens cannot be waited for, so the loop runs briefly to give a wrongly
    // started save time to add its row.
    spinFor(50);
    EXPECT_EQ(f.screen->model()->rowCount(), 0) << "an empty note is not saved";
    for (const QChar ch : QStringLiteral("Купить"))
        press(Qt::NoModifier, QString(ch));
    press(Qt::ShiftModifier);
    for (const QChar ch : QStringLiteral("хлеб"))
        press(Qt::NoModifier, QString(ch));
    // Checked before the last Enter: Shift+Enter has put a line break in the text and has not
    // saved the first word by itself.
    EXPECT_EQ(field->toPlainText(), "Купить\nхлеб");
    press(Qt::NoModifier);
    // The key press only starts the save, so the row is waited for. The empty field is checked
    // after it.
    ASSERT_TRUE(waitUntil([&] { return f.screen->model()->rowCount() == 1; }));
    EXPECT_TRUE(field->toPlainText().isEmpty()) << "the field is emptied for the next note";
    const std::optional<BubbleLayout> card = f.layout(f.newestId());
    ASSERT_TRUE(card);
    EXPECT_EQ(card->sender, "Заметка");
}
