/*
 * Drives the editing and forwarding of messages in an open chat through state->forwarding() and
 * checks what comes out: the requests put to the scripted host, the frames sent over the harness
 * channel and the snack bars. A test scripts the host's answers before the calls that use them,
 * discards the task a call returns, and then waits for the effect. Frames and snack bars pile up
 * within a test, so counts are compared with an earlier reading or the list is cleared. The last
 * suite needs no chat: it builds the forward sheet's real widget and clicks through it.
 */
#include "screens/chat/chat_fixture.h"
#include "screens/chat/chat_forwarding.h"
#include "screens/conversation/forward_copies.h"

namespace quelto::test {
namespace {

class ChatEditForwardTest : public SignedInChatFixture {
protected:
    // The isMe flag is put in by hand because these records do not pass through the frame handler,
    // which would set it.
    static QVariantMap mine(const QString &id, const QString &text)
    {
        QVariantMap m = message(id, "alice", "bob", text);
        m.insert("isMe", true);
        return m;
    }
};

TEST_F(ChatEditForwardTest, OnlyTheAuthorsPlainTextMessagesAreEditedAndOnlyWhenChanged)
{
    // Every refused record breaks one condition of its own, so a failure under its trace name
    // points at that condition.
    QVariantMap voice = mine("v", "🎙️ Голосовое сообщение · 0:03");
    voice.insert("messageType", "voice");
    voice.insert("mediaId", "x");
    QVariantMap forwarded = mine("f", "fwd");
    forwarded.insert("forwardedFrom", "carol");
    QVariantMap encrypted = mine("e", "secret");
    encrypted.insert("e2ee", true);
    const std::pair<const char *, QVariantMap> refused[] = {
        {"voice", voice}, {"the peer's", message("p", "bob", "alice", "theirs")}, {"forwarded", forwarded},
        {"encrypted", encrypted}, {"blank", mine("b", "   ")},
    };
    // The spaces around the text matter: the sheet must start from "old text", while the listed
    // record keeps " old text " to the end.
    openWith({mine("m1", " old text ")});
    for (const auto &[name, record] : refused) {
        SCOPED_TRACE(name);
        // The check and the action are both tried, as editMessage has to refuse by itself even
        // when the caller did not ask canEditMessage first.
        EXPECT_FALSE(state->forwarding().canEditMessage(record));
        (void)state->forwarding().editMessage(record);
    }
    // A request could still come on a later turn of the event loop, so the loop runs a little
    // before the test concludes that none did.
    spinFor(20);
    EXPECT_TRUE(host.textRequests.isEmpty());

    // Unchanged, dismissed, then a new text.
    for (const std::optional<QString> &answer : {std::optional<QString>(" old text"), std::optional<QString>()})
        host.textAnswers.script(answer);
    // The three scripted answers serve the three calls below. " old text" equals the original once
    // both are trimmed, so it counts as unchanged; the empty optional is a dismissed sheet; only
    // this last one leads to a frame.
    host.textAnswers.script(QStringLiteral("  new text "));
    for (int i = 0; i < 3; ++i)
        (void)state->forwarding().editMessage(shown("m1"));
    ASSERT_TRUE(waitUntil([&] { return sentCount("edit_message") == 1; }));
    // The wait above ends at the first frame. Running on gives a wrong second one time to show
    // before the count is checked again.
    spinFor(20);
    EXPECT_EQ(sentCount("edit_message"), 1);
    const QJsonObject sent = lastSent("edit_message");
    EXPECT_EQ(sent.value("newText").toString(), "new text");
    EXPECT_EQ(sent.value("messageId").toString(), "m1");
    // No edit was confirmed in between, so the first request already stands for what the sheet is
    // given: the trimmed text, selected, with a change required.
    const InputRequest &sheet = host.textRequests.first();
    EXPECT_EQ(sheet.initialText, "old text");
    EXPECT_TRUE(sheet.selectInitialText);
    EXPECT_TRUE(sheet.requireChange);
    EXPECT_EQ(sheet.maxLength, 4000);
    // The list changes only with the server's confirmation.
    EXPECT_EQ(shown("m1").value("text").toString(), " old text ");

    // The service has to notice the closed channel first; an edit begun before that would still
    // count as made online.
    harness.channel()->end();
    ASSERT_TRUE(waitUntil([&] { return !harness.service().isConnected(); }));
    (void)state->forwarding().editMessage(shown("m1"));
    // There is no wait before this check, so the refusal must be shown before editMessage suspends
    // for the first time.
    EXPECT_EQ(host.lastSnackBarText(), "Для редактирования нужен интернет");
}

TEST_F(ChatEditForwardTest, AForwardedTextKeepsItsFirstAuthorAndLeavesABlankCommentOut)
{
    store.extraChatUsers = {"Dora", "carol", "alice", " "};
    openWith({message("p1", "bob", "alice", "from bob")});
    // This record is not in the chat's list: forwardMessage works from the record it is handed.
    // Its origin must stay "zed", not become "bob", who only passed it on.
    QVariantMap again = message("p2", "bob", "alice", "passed on");
    again.insert("forwardedFrom", "zed");
    struct Case {
        const char *name;
        QVariantMap record;
        QString comment;
        QString origin;
    };
    const Case cases[] = {
        {"the peer's message", shown("p1"), "   ", "bob"},
        {"an already forwarded message", again, "look", "zed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The answer has the same shape as the one the real sheet gives in the last test below: a
        // map of recipients and comment.
        host.sheetAnswers.script(QVariantMap{{"recipients", QStringList{"carol", "Dora"}}, {"comment", c.comment}});
        // Frames of the earlier case stay counted, so each case measures from here: one frame for
        // each of two recipients takes the count from 0 to 2, then from 2 to 4.
        const int before = sentCount("message");
        (void)state->forwarding().forwardMessage(c.record);
        ASSERT_TRUE(waitUntil([&] { return sentCount("message") == before + 2; }));
        const QJsonObject sent = lastSent("message");
        // The last frame belongs to the second recipient, so the frames follow the order of the
        // answer.
        EXPECT_EQ(sent.value("to").toString(), "Dora");
        EXPECT_EQ(sent.value("forwardedFrom").toString(), c.origin);
        EXPECT_EQ(sent.contains("forwardComment"), !c.comment.trimmed().isEmpty());
        EXPECT_FALSE(sent.contains("replyTo"));
        ASSERT_TRUE(waitUntil([&] { return host.lastSnackBarText() == "Отправлено получателям: 2"; }));
        // Both cases end with the same text; without clearing, the second wait would be met by the
        // first case's snack bar.
        host.snackBars.clear();
    }
    // Both went through the forward sheet.
    EXPECT_EQ(host.sheets.first().name, "forwardMessage");
}

TEST_F(ChatEditForwardTest, MediaForwardsNeedAServerAndNameTheirFilesSafely)
{
    store.extraChatUsers = {"carol"};
    QVariantMap image = message("i1", "bob", "alice", "");
    image.insert("messageType", "image");
    image.insert("mediaId", "abc");
    openWith({image});
    (void)state->forwarding().sendForwardedMessage("", "bob", shown("i1"), {"carol"});
    ASSERT_TRUE(waitUntil([&] { return !host.snackBars.isEmpty(); }));
    EXPECT_EQ(host.lastSnackBarText(), "Медиа-сервер не готов. Перезайдите в аккаунт.");
    // A refused forward must not leave the chat marked as sending.
    EXPECT_FALSE(state->isSendingMedia());

    struct Limit {
        const char *type;
        qint64 bytes;
    };
    // The limits in bytes are 1024 MiB for video, 512 MiB for a file and 20 MiB for both image and
    // voice.
    for (const Limit &l : {Limit{"video", 1073741824}, Limit{"file", 536870912}, Limit{"image", 20971520}, Limit{"voice", 20971520}})
        EXPECT_EQ(chat::forwardUploadLimit(l.type), l.bytes) << l.type;

    struct Mime {
        const char *name;
        QVariantMap record;
        QString fileName, type, expected;
    };
    // The sources are tried in order and a blank one counts as absent. In the first case image/png
    // wins although the name ends in .jpg; in the second " " is skipped for audio/ogg.
    const Mime mimes[] = {
        {"own type first", {{"mimeType", "image/png"}, {"voiceMimeType", "audio/ogg"}}, "a.jpg", "image", "image/png"},
        {"then the voice type", {{"mimeType", " "}, {"voiceMimeType", "audio/ogg"}}, "a.m4a", "voice", "audio/ogg"},
        {"then the extension", {}, "clip.webm", "video", "video/webm"},
        {"then the default", {}, "noext", "voice", "audio/mp4"},
        {"default file", {}, "blob", "file", "application/octet-stream"},
    };
    for (const Mime &m : mimes)
        for (const conversation::ChatKind kind : {conversation::ChatKind::privateChat, conversation::ChatKind::group})
            EXPECT_EQ(conversation::forwardMimeType(m.record, m.fileName, m.type, kind), m.expected) << m.name;

    EXPECT_EQ(chat::forwardPreviewText(QVariantMap{{"messageType", "file"}, {"fileName", "doc.pdf"}}), "📎 doc.pdf");
    EXPECT_EQ(chat::forwardPreviewText(QVariantMap{{"messageType", "voice"}}), "🎤 Голосовое сообщение");
}

}  // namespace
}  // namespace quelto::test

#include "screens/chat/chat_screen_panels.h"
#include "support/screenshot.h"
#include "theme/velmora_palette.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace quelto::test {
namespace {

// The forward sheet as drawn: the search narrows the rows, chips follow the order chosen, the
// send button counts, a mark fills in over its short change, and the answer carries both.
TEST(ChatForwardSheet, ChoosesInOrderAndAnswersWithRecipientsAndComment)
{
    QVariant answer;
    SheetRequest request = chat_panels::forwardSheet({"anna", "boris", "carol"}, {}, "bob", "Встреча в 10");
    QWidget holder;
    // Here the widget itself is built, where the chat tests script the host's answer; the callback
    // catches what the sheet would hand back.
    QWidget *sheet = request.build(&holder, [&](const QVariant &value) { answer = value; });
    sheet->resize(460, 640);
    sheet->show();
    // A lookup gives null for a missing row, so the assertion below has to come before the clicks
    // that dereference it.
    const auto row = [&](const char *name) { return sheet->findChild<QPushButton *>(QStringLiteral("forwardRow:") + name); };
    auto *send = sheet->findChild<QPushButton *>("forwardSend");
    ASSERT_TRUE(row("anna") && row("boris") && row("carol") && send);
    EXPECT_FALSE(send->isEnabled());
    EXPECT_EQ(send->text(), "Выберите получателя");

    sheet->findChild<QLineEdit *>("forwardSearch")->setText("  BOR ");
    // isHidden tells the row's own state, while isVisible would also depend on its parents being
    // shown. "  BOR " finds boris, so the search is trimmed and ignores case.
    EXPECT_TRUE(row("anna")->isHidden());
    EXPECT_FALSE(row("boris")->isHidden());
    sheet->findChild<QLineEdit *>("forwardSearch")->clear();
    EXPECT_FALSE(row("anna")->isHidden());

    row("carol")->click();
    row("anna")->click();
    EXPECT_EQ(send->text(), "Отправить (2)");
    EXPECT_TRUE(sheet->findChild<QPushButton *>("forwardChip:carol") && sheet->findChild<QPushButton *>("forwardChip:anna"));
    QWidget *mark = row("anna")->findChild<QWidget *>("forwardMark");
    ASSERT_TRUE(mark);
    // The property turns at once while the colour takes time, which is why only the colour is
    // waited for.
    EXPECT_TRUE(mark->property("chosen").toBool());
    // The fill runs its change and ends filled: the mark's middle turns the accent colour.
    ASSERT_TRUE(waitUntil([&] {
        return mark->grab().toImage().pixelColor(mark->width() / 2 - 5, mark->height() / 2 - 5) == QColor::fromRgba(VelmoraPalette::kAccent);
    }));
    const QImage shot(saveScreenshot(sheet, "forward_sheet"));
    EXPECT_EQ(shot.size(), sheet->size() * shot.devicePixelRatio());

    // A chip's delete mark takes its name out again.
    sheet->findChild<QPushButton *>("forwardChip:carol")->click();
    // With one recipient left the button drops the number, so "Отправить (2)" becomes plain
    // "Отправить".
    EXPECT_EQ(send->text(), "Отправить");
    sheet->findChild<QPlainTextEdit *>("forwardComment")->setPlainText("  смотри  ");
    send->click();
    EXPECT_EQ(answer.toMap().value("recipients").toStringList(), QStringList{"anna"});
    EXPECT_EQ(answer.toMap().value("comment").toString(), "смотри");
}

}  // namespace
}  // namespace quelto::test
