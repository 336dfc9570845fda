// The four tool sheets' widgets offscreen over their models: what each shows for its model's
// state, which taps reach the model, and screenshots checked for what they must show.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "screens/chat/chat_tool_sheet_views.h"
#include "screens/chat/chat_tool_sheets.h"
#include "screens/conversation/conversation_samples.h"
#include "services/language/app_language.h"
#include "support/wait_until.h"
#include "ui/completion.h"
#include "theme/velmora_palette.h"

using namespace quelto;
using namespace quelto::test;

namespace {

// A sheet's content in a window of its own, with the close result recorded.
struct ShownSheet {
    // Builds the sheet the way a host would, passing a parent and a callback for closing. The
    // callback captures this object, so a ShownSheet must stay where it was made. The content is a
    // child of the window and is destroyed with it.
    explicit ShownSheet(const SheetRequest &request, QSize size = {520, 760})
    {
        window.resize(size);
        // Gives the screenshots a known background, since the tests judge widgets by their pixel
        // colours.
        window.setStyleSheet(QStringLiteral("background: %1;").arg(VelmoraPalette::css(VelmoraPalette::kBackground)));
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        content = request.build(&window, [this](const QVariant &) { ++closed; });
        layout->addWidget(content);
        window.show();
    }
    // Searches the whole widget tree by object name and type, and gives null if nothing matches.
    // Because of that, a test can also use it to ask whether a row exists yet.
    template<typename T>
    T *find(const QString &name) const
    {
        return window.findChild<T *>(name);
    }
    QWidget window;
    QWidget *content = nullptr;
    int closed = 0;
};

// Fills placeholders the way a sheet needs them: with count set to 2, the part {count} of the text
// becomes 2. The same function is passed to the sheets and used for the expected labels, so those
// checks hold whatever the wording of the language in use.
QString text(const QString &key, const QList<std::pair<QString, QString>> &params)
{
    QString value = AppLanguageService::instance().text(key);
    for (const auto &[name, replacement] : params)
        value.replace("{" + name + "}", replacement);
    return value;
}

// Whether any pixel of the widget's area in the picture is close to the colour.
bool shows(const QImage &picture, const QWidget *window, const QWidget *part, QRgb colour)
{
    // The area is moved into window coordinates because the picture is of the whole window. Every
    // second pixel in both directions is tried and the first close match ends the search, so a
    // detail one pixel wide can be missed, and an empty widget gives false.
    const QRect area(part->mapTo(window, QPoint()), part->size());
    for (int y = area.top(); y < area.bottom(); y += 2)
        for (int x = area.left(); x < area.right(); x += 2)
            if (!clearlyDiffers(pixelAt(picture, window, {x, y}), QColor::fromRgba(colour)))
                return true;
    return false;
}

TEST(ChatToolSheetViews, TheChatGptSheetFollowsItsModel)
{
    // The answer stays open until the test completes it, which holds the sheet in its busy state
    // for as long as the checks need. The model's copy and this one share the result.
    Completion<QString> answer;
    auto model = std::make_shared<ChatGptSheetModel>("Когда встреча?", [answer](QString, QString) -> QCoro::Task<QString> {
        co_return co_await answer.wait();
    });
    QString inserted;
    model->onInsert = [&](const QString &value) { inserted = value; };
    ShownSheet sheet(chat_tool_sheets::chatGptSheet(model));
    auto *run = sheet.find<QPushButton>("chatGptRun");
    ASSERT_TRUE(run);
    EXPECT_EQ(run->text(), "Предложить ответ");
    EXPECT_TRUE(sheet.find<QPushButton>("chatGptAction:reply")->isChecked());
    // Choosing another action changes the model and the label of the run button at once, but
    // starts no request.
    sheet.find<QPushButton>("chatGptAction:explain")->click();
    EXPECT_EQ(model->action(), "explain");
    EXPECT_EQ(run->text(), "Объяснить");
    // Asks whether the label would show within the window, so a label hidden by the sheet itself
    // is told apart from one whose window is not up yet.
    EXPECT_FALSE(sheet.find<QLabel>("chatGptResult")->isVisibleTo(&sheet.window));
    run->click();
    // The busy state must be there as soon as the click returns, with no turn of the event loop.
    // Otherwise a second click could start another request.
    EXPECT_FALSE(run->isEnabled());
    EXPECT_EQ(run->text(), "ChatGPT думает...");
    EXPECT_FALSE(sheet.find<QPushButton>("chatGptAction:reply")->isEnabled());
    answer.complete("  Завтра в 10:00  ");
    ASSERT_TRUE(waitUntil([&] { return run->isEnabled(); }));
    // The sheet shows the answer exactly as it came, with its outer spaces; they are trimmed only
    // when the text is inserted, as checked further down.
    EXPECT_EQ(sheet.find<QLabel>("chatGptResult")->text(), "  Завтра в 10:00  ");
    const QImage picture = savedScreenshot(&sheet.window, "chat_gpt_sheet");
    EXPECT_TRUE(shows(picture, &sheet.window, run, VelmoraPalette::kAccent));
    sheet.find<QPushButton>("chatGptInsert")->click();
    EXPECT_EQ(inserted, "Завтра в 10:00");
    EXPECT_EQ(sheet.closed, 1);
}

TEST(ChatToolSheetViews, TheAssistantSheetShowsTheThreadAndWaitsForAnAnswer)
{
    Completion<QString> answer;
    // Starts with an empty thread, so the placeholder is shown and there are no rows. The request
    // waits on the completion above, and the second callback has nothing to do.
    auto model = std::make_shared<AssistantSheetModel>(
        QList<QVariantMap>{}, std::nullopt, [answer](QString) -> QCoro::Task<QString> { co_return co_await answer.wait(); },
        []() -> QCoro::Task<void> { co_return; });
    ShownSheet sheet(chat_tool_sheets::assistantSheet(model, text), {640, 720});
    EXPECT_TRUE(sheet.find<QLabel>("assistantEmpty"));
    auto *field = sheet.find<QPlainTextEdit>("assistantQuestion");
    ASSERT_TRUE(field);
    field->setPlainText("Что умеет Quelto?");
    EXPECT_EQ(model->question(), "Что умеет Quelto?");
    sheet.find<QToolButton>("assistantSend")->click();
    // Sending empties the field and locks it until the answer arrives, so one question is under
    // way at a time.
    EXPECT_EQ(field->toPlainText(), "");
    EXPECT_FALSE(field->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return sheet.find<QLabel>("assistantThinking") != nullptr; }));
    answer.complete("Почти всё.");
    ASSERT_TRUE(waitUntil([&] { return field->isEnabled() && sheet.find<QLabel>("assistantAnswer"); }));
    // Looked up after the answer because an empty thread has no such rows at the start. Both
    // pointers are checked before their positions are compared.
    QLabel *question = sheet.find<QLabel>("assistantUser");
    QLabel *reply = sheet.find<QLabel>("assistantAnswer");
    ASSERT_TRUE(question && reply);
    // The user's entry on the right, the assistant's on the left (once the new rows are laid out).
    EXPECT_TRUE(waitUntil([&] { return question->mapTo(&sheet.window, QPoint()).x() > reply->mapTo(&sheet.window, QPoint()).x(); }));
    const QImage picture = savedScreenshot(&sheet.window, "velmora_ai_sheet");
    EXPECT_TRUE(shows(picture, &sheet.window, question, VelmoraPalette::kOwnBubbleTop));
    sheet.find<QToolButton>("assistantClose")->click();
    EXPECT_EQ(sheet.closed, 1);
}

TEST(ChatToolSheetViews, ATranslationIntoArabicIsLaidOutRightToLeft)
{
    // The lambda holds a reference to this variable, so changing it later gives the same model a
    // different answer on its next run.
    QString next = "مرحبا";
    auto model = std::make_shared<TranslationSheetModel>("Привет", [&next](QString, QString) -> QCoro::Task<QString> {
        co_return next;
    });
    ShownSheet sheet(chat_tool_sheets::translationSheet(model));
    EXPECT_TRUE(sheet.find<QPushButton>("translationTarget:uk")->isChecked());
    sheet.find<QPushButton>("translationTarget:ar")->click();
    sheet.find<QPushButton>("translationRun")->click();
    auto *result = sheet.find<QLabel>("translationResult");
    // Waits for both conditions, since the label exists from the start but is hidden until there
    // is a translation.
    ASSERT_TRUE(waitUntil([&] { return result->isVisibleTo(&sheet.window) && !result->text().isEmpty(); }));
    EXPECT_EQ(result->layoutDirection(), Qt::RightToLeft);
    EXPECT_TRUE(result->alignment() & Qt::AlignRight);
    ASSERT_TRUE(waitUntil([&] { return result->isVisible(); }));
    const QImage picture = savedScreenshot(&sheet.window, "translation_sheet_arabic");
    // Ink only in the right half of the result line.
    const QRect line(result->mapTo(&sheet.window, QPoint()), result->size());
    // Taken two pixels inside the corner of the label as the colour of its bare background. Pixels
    // that clearly differ from it are counted as ink.
    const QColor paper = pixelAt(picture, &sheet.window, line.topLeft() + QPoint(2, 2));
    int left = 0;
    int right = 0;
    // Counts ink separately on each side of the middle. The word is much shorter than the line, so
    // with right alignment the left count must be exactly zero, while text aligned to the left
    // would raise it.
    for (int x = line.left(); x < line.right(); ++x)
        for (int y = line.top(); y < line.bottom(); y += 2)
            (x < line.center().x() ? left : right) += clearlyDiffers(pixelAt(picture, &sheet.window, {x, y}), paper) ? 1 : 0;
    EXPECT_GT(right, 0);
    EXPECT_EQ(left, 0);
    next = "Hello";
    // Picking another language hides the old translation before any new run, so a text is not
    // shown under a language it was not made for.
    sheet.find<QPushButton>("translationTarget:en")->click();
    EXPECT_FALSE(result->isVisibleTo(&sheet.window));
    sheet.find<QPushButton>("translationRun")->click();
    ASSERT_TRUE(waitUntil([&] { return result->text() == "Hello"; }));
    // The same label is used again, so the direction set for Arabic has to be turned back.
    EXPECT_EQ(result->layoutDirection(), Qt::LeftToRight);
}

// Edits go into the model's own values and reach the callbacks only on saving. The shared counter
// stays at 0 through every edit.
TEST(ChatToolSheetViews, TheAutoReplySheetEditsOnlyItsWorkingCopy)
{
    AutoReplySheetValues saved;
    int sends = 0;
    auto model = std::make_shared<AutoReplySheetModel>(
        AutoReplySheetValues{.goal = "Цель", .style = "Стиль", .context = {}, .boundaries = {}},
        [&](const AutoReplySheetValues &v) {
            // This callback records the values and the other one only counts. A count of 1
            // together with filled values shows which of the two was called.
            saved = v;
            ++sends;
            return true;
        },
        [&](const AutoReplySheetValues &) {
            ++sends;
            return true;
        },
        [] {});
    ShownSheet sheet(chat_tool_sheets::autoReplySheet(model, "bob", text), {620, 1400});
    auto *idle = sheet.find<QPushButton>("autoReplyIdle:120");
    ASSERT_TRUE(idle);
    // The idle times matter only in idle mode, so their buttons stay hidden until that mode is
    // chosen.
    EXPECT_FALSE(idle->isVisibleTo(&sheet.window));
    sheet.find<QPushButton>("autoReplyMode:idle")->click();
    EXPECT_TRUE(idle->isVisibleTo(&sheet.window));
    // The label picks its unit from the length: 120 seconds is shown as 2 minutes, while 30 stays
    // in seconds.
    EXPECT_EQ(idle->text(), text("minutesShort", {{"count", "2"}}));
    EXPECT_EQ(sheet.find<QPushButton>("autoReplyIdle:30")->text(), text("secondsShort", {{"count", "30"}}));
    idle->click();
    auto *goal = sheet.find<QPlainTextEdit>("autoReplyGoal");
    // Twenty characters over the limit. The field itself must cut the text to 500, so the counter,
    // the model and the saved values agree.
    goal->setPlainText(QString(520, QLatin1Char('g')));
    EXPECT_EQ(goal->toPlainText().size(), 500);
    EXPECT_EQ(sheet.find<QLabel>("autoReplyGoalCounter")->text(), "500/500");
    sheet.find<QPushButton>("autoReplySwitch")->click();
    EXPECT_TRUE(model->values().enabled);
    EXPECT_EQ(sends, 0);
    EXPECT_EQ(sheet.find<QLabel>("autoReplySwitchTitle")->text(), text("autoReplyEnabled", {}));
    const QImage picture = savedScreenshot(&sheet.window, "auto_reply_sheet");
    EXPECT_TRUE(shows(picture, &sheet.window, sheet.find<QPushButton>("autoReplySave"), VelmoraPalette::kAccent));
    sheet.find<QPushButton>("autoReplySave")->click();
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(saved.mode, "idle");
    EXPECT_EQ(saved.idleSeconds, 120);
    EXPECT_EQ(saved.goal.size(), 500);
    EXPECT_EQ(sheet.closed, 1);
}

}  // namespace
