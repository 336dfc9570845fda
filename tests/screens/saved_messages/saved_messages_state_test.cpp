// The saved-messages screen's state on the real saved-messages store in a temporary folder and a
// fake host: writing notes, what typing during a save keeps, failures, copying and removing.
#include "screens/saved_messages/saved_messages_screen_state.h"
#include "screens/saved_messages/saved_note_composer.h"

#include "screens/auth/sign_in_widgets.h"
#include "screens/conversation/chat_composer.h"
#include "saved_fixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QToolButton>

using namespace quelto;
using namespace quelto::test;


TEST(SavedMessagesState, ANoteIsSavedOnceAndTheFieldFollows)
{
    SavedFixture f;
    EXPECT_TRUE(f.state.items().isEmpty());
    // saveNote() is called although canSave() is false: the state itself must refuse a blank note,
    // not just the button, and changes() below shows that the store was not touched.
    for (const char *blank : {"", "   ", "\n\t"}) {
        f.state.noteController().setText(blank);
        EXPECT_FALSE(f.state.canSave()) << "blank note";
        runTask(f.state.saveNote());
    }
    EXPECT_EQ(f.saved.changes(), 0);

    f.state.noteController().setText("  купить хлеб  ");
    EXPECT_TRUE(f.state.canSave());
    runTask(f.state.saveNote());
    EXPECT_EQ(f.texts(), QStringList{"купить хлеб"});
    EXPECT_EQ(f.state.items().first().value("messageType"), "text");
    EXPECT_EQ(SavedMessagesScreenState::headerOf(f.state.items().first()), "Заметка");
    EXPECT_TRUE(f.state.noteController().text().isEmpty());
    EXPECT_FALSE(f.state.saving());

    // Text typed while the save runs stays in the field.
    f.state.noteController().setText("молоко");
    // Not awaited, so the field can change while the save may still be running. The save may also
    // be finished already, which is why both checks below accept a ready task.
    QCoro::Task<void> saving = f.state.saveNote();
    EXPECT_TRUE(f.state.saving() || saving.isReady());
    EXPECT_FALSE(f.state.canSave() && !saving.isReady()) << "no second save while one runs";
    f.state.noteController().setText("молоко и сыр");
    ASSERT_TRUE(waitUntil([&] { return saving.isReady(); }));
    // The note holds the text from when the save began, and the newest note comes first. The field
    // now holds other text, so the save must not clear it.
    EXPECT_EQ(f.texts(), (QStringList{"молоко", "купить хлеб"}));
    EXPECT_EQ(f.state.noteController().text(), "молоко и сыр");
    EXPECT_TRUE(f.host.snackBars.isEmpty());
}

TEST(SavedMessagesState, FailuresAreSaidAndChangeNothing)
{
    SavedFixture f{QString()};  // no signed-in user
    f.state.noteController().setText("заметка");
    runTask(f.state.saveNote());
    EXPECT_EQ(f.host.lastSnackBarText(), "Не удалось сохранить заметку");
    EXPECT_EQ(f.host.snackBars.last().durationMs, 4000);
    EXPECT_EQ(f.state.noteController().text(), "заметка") << "the note is kept to try again";
    EXPECT_FALSE(f.state.saving());

    // Answers the question in advance, so that remove() gets past it and reaches the failure.
    f.host.confirmAnswers.script(true);
    runTask(f.state.remove({{"id", "1"}}));
    EXPECT_EQ(f.host.lastSnackBarText(), "Не удалось убрать запись");
}

TEST(SavedMessagesState, RemovingAsksFirstAndCopyingTakesTheText)
{
    SavedFixture f;
    // Saved through the service and not the state, so this also shows that the state sees entries
    // it did not write itself. The last argument is the source that headerOf() puts after "Из
    // чата: ".
    runTask(f.saved.save("anna", {{"id", "m1"}, {"text", "привет"}, {"messageType", "text"}}, "Группа: Команда"));
    ASSERT_EQ(f.state.items().size(), 1);
    const QVariantMap item = f.state.items().first();
    EXPECT_EQ(SavedMessagesScreenState::headerOf(item), "Из чата: Группа: Команда");

    f.state.copyText(item);
    EXPECT_EQ(f.host.clipboard, "привет");
    // The clipboard still holds the earlier text here, so an empty result proves that it was
    // overwritten.
    f.state.copyText({{"id", "x"}});
    EXPECT_EQ(f.host.clipboard, "") << "an item without text copies the empty text";

    // The refusal has to come first: it leaves the item in place for the second round, which
    // removes it. The list is empty exactly when the answer was yes.
    for (const bool answer : {false, true}) {
        f.host.confirmAnswers.script(answer);
        runTask(f.state.remove(item));
        EXPECT_EQ(f.state.items().isEmpty(), answer);
    }
    ASSERT_EQ(f.host.confirms.size(), 2);
    EXPECT_EQ(f.host.confirms[0].title, "Убрать из сохранённого?");
    EXPECT_EQ(f.host.confirms[0].text, "Исходное сообщение в чате останется.");
    EXPECT_EQ(f.host.confirms[0].cancelLabel, "Отмена");
    EXPECT_EQ(f.host.confirms[0].confirmLabel, "Убрать");
    EXPECT_TRUE(f.host.snackBars.isEmpty());
}

TEST(SavedNoteComposer, ShiftEnterBreaksTheLineAndTheButtonSavesWithARingWhileItRuns)
{
    SavedFixture f;
    SavedNoteComposer composer(f.state);
    composer.resize(500, 120);
    composer.show();
    ComposerTextEdit *field = composer.field();
    EXPECT_EQ(field->maxVisibleLines(), 5);
    EXPECT_FALSE(composer.saveButton()->isEnabled()) << "nothing to save yet";

    // Typed as text key events: the test library's key clicks take ASCII only.
    const auto type = [field](int key, const QString &text) {
        // Key 0 names no particular key, so the field has to take the character from the event's
        // text.
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(field, &event);
    };
    for (const QChar ch : QStringLiteral("хлеб"))
        type(0, ch);
    // The event carries a carriage return, yet the note must end up with a line feed between the
    // words.
    QKeyEvent shiftEnter(QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier, QStringLiteral("\r"));
    QApplication::sendEvent(field, &shiftEnter);
    for (const QChar ch : QStringLiteral("сыр"))
        type(0, ch);
    EXPECT_EQ(f.state.noteController().text(), "хлеб\nсыр");
    EXPECT_TRUE(f.state.items().isEmpty()) << "Shift+Enter breaks the line and saves nothing";
    EXPECT_TRUE(composer.saveButton()->isEnabled());

    // The ring may come and go before the wait below looks, so it is sampled at each change and
    // latched. Qt calls slots in the order they were connected, so this one runs after those the
    // composer connected while it was built.
    bool ringSeen = false;
    QObject::connect(&f.state, &SavedMessagesScreenState::changed, &composer, [&] {
        if (f.state.saving())
            ringSeen = ringSeen || (composer.busyIndicator()->isVisible() && !composer.saveButton()->isVisible());
    });
    QTest::mouseClick(composer.saveButton(), Qt::LeftButton);
    // saving() is also false before a save starts, so the wait needs the stored item as well.
    ASSERT_TRUE(waitUntil([&] { return !f.state.saving() && !f.state.items().isEmpty(); }));
    EXPECT_TRUE(ringSeen);
    EXPECT_EQ(f.texts(), QStringList{"хлеб\nсыр"});
    EXPECT_TRUE(field->toPlainText().isEmpty()) << "a saved note leaves the field";
    EXPECT_FALSE(composer.busyIndicator()->isVisible());
    EXPECT_TRUE(composer.saveButton()->isVisible());
    EXPECT_FALSE(composer.saveButton()->isEnabled());
}
