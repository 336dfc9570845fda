// What a new user of a private chat runs into, read from the widgets and their pictures: a
// sheet's result comes into view by itself, the translation starts with the interface's
// language and its language buttons share one shape, every emoji picker draws in colour, the
// forward sheet says when no chat matches, and the reply bar's close button names what it does.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "screens/chat/chat_screen_panels.h"
#include "screens/chat/chat_tool_sheet_views.h"
#include "screens/chat/chat_tool_sheets.h"
#include "screens/conversation/chat_composer.h"
#include "screens/conversation/conversation_samples.h"
#include "support/screenshot.h"
#include "support/wait_until.h"
#include "ui/dialogs.h"
#include "ui/modal_layer.h"

using namespace quelto;
using namespace quelto::test;

namespace {

// Whether `widget` is wholly inside what every scroll area around it shows.
bool inView(const QWidget *widget)
{
    for (const QWidget *w = widget->parentWidget(); w; w = w->parentWidget()) {
        const auto *area = qobject_cast<const QScrollArea *>(w);
        if (!area)
            continue;
        const QRect shown(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size());
        if (!area->viewport()->rect().contains(shown))
            return false;
    }
    return true;
}

QCoro::Task<QString> answerAt(QString text) { co_return text; }

// A window too low for the whole sheet: its content scrolls inside the sheet.
class FirstUseSheets : public ::testing::Test {
protected:
    ModalLayer *open(SheetRequest request)
    {
        window.resize(560, 380);
        window.show();
        ModalLayer *layer = nullptr;
        pending = std::make_unique<QCoro::Task<QVariant>>(showSheet(&window, std::move(request), &layer));
        EXPECT_NE(layer, nullptr);
        return layer;
    }
    QWidget window;
    std::unique_ptr<QCoro::Task<QVariant>> pending;
};

}  // namespace

// The result of a ChatGPT action and a translation arrive below the fold of a low window; they
// come into view, with the buttons that act on them, without the user scrolling.
TEST_F(FirstUseSheets, AResultComesIntoViewWithItsButtons)
{
    const QString longText = QString("Очень длинное сообщение, которое надо обработать. ").repeated(12);
    struct Case {
        const char *name;
        std::function<SheetRequest()> sheet;
        std::function<void()> run;
        const char *resultName;
        const char *buttonName;
    };
    std::shared_ptr<ChatGptSheetModel> chatGpt;
    std::shared_ptr<TranslationSheetModel> translation;
    const QList<Case> cases{
        {"ChatGPT",
         [&] {
             chatGpt = std::make_shared<ChatGptSheetModel>(longText, [](QString, QString) { return answerAt("[reply] готово"); });
             return chat_tool_sheets::chatGptSheet(chatGpt);
         },
         [&] { (void)chatGpt->run(); }, "chatGptResult", "chatGptInsert"},
        {"translation",
         [&] {
             translation = std::make_shared<TranslationSheetModel>(longText, [](QString, QString) { return answerAt("[ru] done"); }, "ru");
             return chat_tool_sheets::translationSheet(translation);
         },
         [&] { (void)translation->run(); }, "translationResult", "translationCopy"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ModalLayer *layer = open(c.sheet());
        ASSERT_NE(layer, nullptr);
        ASSERT_TRUE(waitUntil([&] { return layer->isVisible(); }));
        c.run();
        QWidget *result = layer->findChild<QLabel *>(c.resultName);
        QWidget *button = layer->findChild<QPushButton *>(c.buttonName);
        ASSERT_NE(result, nullptr);
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(waitUntil([&] { return result->isVisible() && inView(button) && inView(result); }))
            << "the result and its button are shown";
        saveScreenshot(&window, QString("result_in_view_") + c.name);
        layer->dismiss();
        pending.reset();
    }
}

// The sheet starts with the interface's language when it is one of its six, else Ukrainian; its
// six language buttons have one height, read from the picture.
TEST(FirstUseTranslation, StartsWithTheInterfaceLanguageAndOneButtonShape)
{
    const auto request = [](QString, QString) { return answerAt(""); };
    struct Case {
        QString interface;
        QString target;
    };
    for (const Case &c : {Case{"ru", "ru"}, Case{"en", "en"}, Case{"uk", "uk"}, Case{"de", "uk"}, Case{"", "uk"}})
        EXPECT_EQ(TranslationSheetModel("Привет", request, c.interface).target(), c.target) << c.interface.toStdString();

    auto model = std::make_shared<TranslationSheetModel>("Привет", request, "ru");
    QWidget window;
    window.resize(520, 700);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(chat_tool_sheets::translationSheet(model).build(&window, [](const QVariant &) {}));
    window.show();
    const QImage shot = savedScreenshot(&window, "translation_sheet_languages");
    QSet<int> heights;
    for (const TranslationLanguage &language : translationLanguages()) {
        auto *chip = window.findChild<QPushButton *>("translationTarget:" + language.code);
        ASSERT_NE(chip, nullptr);
        EXPECT_EQ(chip->isChecked(), language.code == "ru") << language.code.toStdString();
        // The pill's drawn height: the rows of its centre column that differ from the sheet's ground.
        const QRect area(chip->mapTo(&window, QPoint(0, 0)), chip->size());
        const QColor ground = pixelAt(shot, &window, area.topLeft() + QPoint(0, -3));
        // From the outline's top row to its bottom row, down the pill's middle.
        int first = -1, last = -1;
        for (int y = area.top() - 2; y <= area.bottom() + 2; ++y)
            if (clearlyDiffers(pixelAt(shot, &window, QPoint(area.center().x(), y)), ground)) {
                if (first < 0)
                    first = y;
                last = y;
            }
        heights.insert(last - first + 1);
    }
    EXPECT_EQ(heights.size(), 1) << "one shape for all six buttons";
}

// The private chat's reaction picker draws every emoji in colour (the colour emoji font first),
// those a text font also holds as outlines among them.
TEST(FirstUseEmoji, TheReactionPickerDrawsInColour)
{
    const QStringList emoji{"😂", "😮", "😢", "😡", "👍", "😎", "😍", "😭", "😱", "👀", "⭐", "❤"};
    std::unique_ptr<QWidget> body(chat_panels::reactionPicker(emoji, "👍").build(nullptr, [](const QVariant &) {}));
    body->resize(480, 420);
    body->show();
    const QImage shot = savedScreenshot(body.get(), "reaction_picker_colour");
    for (int i = 0; i < emoji.size(); ++i) {
        auto *cell = body->findChild<QWidget *>("reactionCell:" + QString::number(i));
        ASSERT_NE(cell, nullptr) << i;
        const QRect area(cell->mapTo(body.get(), QPoint(0, 0)), cell->size());
        EXPECT_TRUE(showsColour(shot.copy(area.adjusted(4, 4, -4, -4)))) << emoji.at(i).toStdString();
    }
}

// A search that finds no chat says so; one that finds one shows its row alone.
TEST(FirstUseForward, TheSheetSaysWhenNoChatMatches)
{
    std::unique_ptr<QWidget> body(chat_panels::forwardSheet({"bob", "carol"}, {}, "alice", "Привет").build(nullptr, [](const QVariant &) {}));
    body->resize(480, 640);
    body->show();
    auto *search = body->findChild<QLineEdit *>("forwardSearch");
    auto *noMatch = body->findChild<QLabel *>("forwardNoMatch");
    ASSERT_NE(search, nullptr);
    ASSERT_NE(noMatch, nullptr);
    struct Case {
        QString query;
        bool said;
    };
    for (const Case &c : {Case{"zzz", true}, Case{"BO", false}, Case{"", false}}) {
        SCOPED_TRACE(c.query.toStdString());
        search->setText(c.query);
        EXPECT_EQ(noMatch->isVisible(), c.said);
    }
    search->setText("zzz");
    saveScreenshot(body.get(), "forward_no_match");
    EXPECT_EQ(noMatch->text(), "Ничего не найдено");
}

TEST(FirstUseReply, TheCloseButtonNamesWhatItDoes)
{
    ReplyPreviewStrip strip;
    EXPECT_EQ(strip.closeButton()->toolTip(), "Отменить ответ");
}
