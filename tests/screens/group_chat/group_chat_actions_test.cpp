// Message actions: the rows by message, reactions, editing, deleting, forwarding into private
// chats and saving on this device.
#include "group_media_fixture.h"

#include "screens/group_chat/group_chat_media_rules.h"
#include "screens/group_chat/group_chat_sheets.h"

using namespace quelto;
using namespace quelto::test;

namespace {

using GroupActions = GroupMediaFixture;

// Keeps the rows in the order the screen would show them, so comparing the result checks order as
// well as presence. The label is dropped, which is why the pin wording is checked separately.
QStringList rowIds(const QVariantMap &message, const QString &me, bool pinned = false)
{
    QStringList ids;
    for (const group::MessageActionRow &row : group::messageActionRows(message, me, pinned))
        ids.append(row.id);
    return ids;
}

// Builds a media message by hand with empty text. The announced size of 5 covers the tiny payloads
// used below ("voice" is 5 bytes, "pic" is 3); a test with a larger file has to raise fileSize
// itself.
QVariantMap media(const QString &id, const QString &from, const QString &type, const QString &mediaId)
{
    return QVariantMap{{"id", id},           {"groupId", "g1"}, {"from", from}, {"text", ""},
                       {"time", "2026-12-01T10:00:00.000"}, {"messageType", type}, {"mediaId", mediaId},
                       {"fileName", type == "voice" ? "v.m4a" : "pic.jpg"}, {"fileSize", 5}};
}

}  // namespace

TEST(GroupActionRows, OwnTextMessagesAloneAreEditedAndOwnMessagesDeleted)
{
    // The rows any member gets, in display order. "pin" sits at index 5, which the label checks
    // below rely on, and the owner's extra rows follow it.
    const QStringList common{"save", "reply", "react", "copy", "forward", "pin"};
    struct Case {
        const char *name;
        QVariantMap message;
        QStringList extra;
    };
    // Ownership ignores spaces around the sender's name, so " alice " still counts as alice. A
    // message without a messageType is treated as text, so it gets "edit", while an own voice
    // message gets "delete" alone.
    const QList<Case> cases{
        {"another member's photo", {{"from", "bob"}, {"messageType", "image"}}, {}},
        {"one's own voice", {{"from", "alice"}, {"messageType", "voice"}}, {"delete"}},
        {"one's own text", {{"from", " alice "}, {"text", "hi"}}, {"edit", "delete"}},
        {"another member's text", {{"from", "bob"}, {"text", "hi"}}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rowIds(c.message, "alice"), common + c.extra) << c.name;
    // The pinned flag changes only the wording of the row at index 5; its id stays "pin" in both
    // states.
    EXPECT_EQ(group::messageActionRows({{"from", "bob"}}, "alice", true).at(5).label, "Открепить");
    EXPECT_EQ(group::messageActionRows({{"from", "bob"}}, "alice", false).at(5).label, "Закрепить");
    // Sender and user are both empty here, so a bare equality check would wrongly add the edit and
    // delete rows.
    EXPECT_EQ(rowIds({{"from", ""}}, ""), common) << "nobody signed in owns nothing";
}

TEST(GroupForwardRules, CandidatesLabelAndSendButton)
{
    // Both lists are merged, trimmed and sorted; blanks and one's own name drop out. Only exact
    // duplicates collapse: "Bob" appears in both lists and comes out once, while "bob" stays a
    // separate recipient because names are compared with case.
    EXPECT_EQ(group::forwardCandidates({"Bob", " carol ", "alice", ""}, {"alice", "bob", "Bob", "dave"}, "alice"),
              (QStringList{"Bob", "bob", "carol", "dave"}));
    EXPECT_EQ(group::forwardCandidates({"Bob"}, {"Bob"}, "alice"), QStringList{"Bob"}) << "a member who is a peer, once";
    // The label's second half is the earlier origin if the message was itself forwarded, otherwise
    // the sender, otherwise the group's own name. Each is trimmed, so " A " gives "G • A".
    EXPECT_EQ(group::forwardLabel("G", {{"from", "bob"}, {"forwardedFrom", " A "}}), "G • A");
    EXPECT_EQ(group::forwardLabel("G", {{"from", " bob "}}), "G • bob");
    EXPECT_EQ(group::forwardLabel("G", {}), "G • G");
    // With nobody chosen the button asks for a recipient; the count appears only above one.
    EXPECT_EQ(group_sheets::forwardSendLabel(0), "Выберите получателя");
    EXPECT_EQ(group_sheets::forwardSendLabel(1), "Отправить");
    EXPECT_EQ(group_sheets::forwardSendLabel(3), "Отправить (3)");
}

TEST_F(GroupActions, TheSameReactionIsSentAgainAfterThePickerCloses)
{
    QVariantMap mine = message("m1", "bob", "hi");
    // The user's reaction is already the one about to be picked, so this proves that an identical
    // choice is still sent and not dropped as unchanged.
    mine.insert("reactions", QVariantMap{{kMe, "🔥"}});
    openMedia({mine});
    host.sheetAnswers.script(QStringLiteral("🔥"));
    runTask(state->actions().showReactionPicker(state->messages().at(0)));
    ASSERT_EQ(host.sheets.size(), 1);
    EXPECT_EQ(host.sheets.at(0).name, "groupReactionPicker");
    // The request is polled for because it may go out after the picker's task has already
    // finished.
    ASSERT_TRUE(waitUntil([&] { return sentCount("group_reaction") == 1; }));
    const QJsonObject data = lastSent("group_reaction");
    EXPECT_EQ(data.value("reaction").toString(), "🔥");
    EXPECT_EQ(data.value("messageId").toString(), "m1");
    EXPECT_EQ(group::groupReactionEmojis().size(), 23);
}

TEST_F(GroupActions, AnEditSendsOnlyAChangedNonBlankText)
{
    openMedia({message("m1", kMe, " old ")});
    // Neither answer may reach the server: "old" equals the stored " old " once trimmed, and the
    // spaces trim to nothing.
    for (const QString &answer : {QStringLiteral("old"), QStringLiteral("   ")}) {
        host.textAnswers.script(answer);
        runTask(state->forwarding().editMessage(state->messages().at(0)));
    }
    // An empty optional stands for a dismissed dialog, which is different from an answer of blank
    // text.
    host.textAnswers.script(std::nullopt);
    runTask(state->forwarding().editMessage(state->messages().at(0)));
    EXPECT_EQ(sentCount("group_edit_message"), 0);
    // The dialog is prefilled with the trimmed text, so the comparison for changes starts from
    // what the user actually saw.
    EXPECT_EQ(host.textRequests.at(0).initialText, "old");
    EXPECT_TRUE(host.textRequests.at(0).selectInitialText);

    // The answer is trimmed before it is sent, so " new " arrives as "new".
    host.textAnswers.script(QStringLiteral(" new "));
    runTask(state->forwarding().editMessage(state->messages().at(0)));
    ASSERT_EQ(sentCount("group_edit_message"), 1);
    EXPECT_EQ(lastSent("group_edit_message").value("text").toString(), "new");
    EXPECT_EQ(asText(state->messages().at(0).value("text")), " old ") << "the echo changes the list";

    // Deleting asks for confirmation first, so the answer has to be queued before the task runs.
    // The row stays in the list afterwards, because sending the request does not remove it
    // locally.
    host.confirmAnswers.script(true);
    runTask(state->actions().deleteMessageForEveryone(state->messages().at(0)));
    EXPECT_EQ(sentCount("group_delete_message"), 1);
    EXPECT_EQ(state->messages().size(), 1);
}

TEST_F(GroupActions, TextForwardsGoToEachRecipientAndTheNoticeCountsThem)
{
    // bob is both a stored peer and a group member, dave comes from here and carol from the group,
    // so the candidate list below needs both sources and must name bob once.
    storedPeers = {"dave", "bob"};
    openMedia({message("m1", "bob", "news")});
    EXPECT_EQ(state->forwarding().forwardCandidates(), (QStringList{"bob", "carol", "dave"}));
    // Copies go out in the order the sheet returned the names, which makes carol's the last one
    // sent.
    host.sheetAnswers.script(QStringList{"dave", "carol"});
    runTask(state->forwarding().forwardMessage(state->messages().at(0)));
    EXPECT_EQ(host.sheets.last().name, "groupForward");
    ASSERT_EQ(sentCount("message"), 2);
    EXPECT_EQ(lastSent("message").value("to").toString(), "carol");
    EXPECT_EQ(lastSent("message").value("forwardedFrom").toString(), "Team • bob");
    EXPECT_EQ(host.lastSnackBarText(), "Отправлено получателям: 2");
}

TEST_F(GroupActions, MediaForwardsUploadPerRecipientWithPrivateLimitsAndDefaults)
{
    const QString voiceId = putOnServer("voice", "v.m4a", "bob");
    openMedia({media("v1", "bob", "voice", voiceId)});
    // Counted after the file was put on the server, so the difference measures the forward alone.
    const int before = uploads();
    // Calls the sending step directly with a ready label and recipient list, skipping the sheet.
    runTask(state->forwarding().sendForwardedMessage(QString(), "Team • bob", state->messages().at(0), {"carol"}));
    EXPECT_EQ(uploads(), before + 1);
    const QJsonObject data = lastSent("message");
    EXPECT_EQ(data.value("messageType").toString(), "voice");
    EXPECT_EQ(data.value("voiceDurationMs").toInteger(), 1000) << "a voice without a length gets one second";
    EXPECT_EQ(host.lastSnackBarText(), "Сообщение переслано");
    EXPECT_FALSE(state->sending());

    // A 50 MiB picture is over the private chat's 20 MiB for pictures.
    const QString big = putOnServer(QByteArray(50 * 1024 * 1024, 'p'), "big.jpg", "bob");
    // The same photo goes to two recipients, yet the failure must end in one notice with the size
    // limit in it, and the sending flag must be cleared just as after a success.
    QVariantMap photo = media("p1", "bob", "image", big);
    photo["fileSize"] = 50 * 1024 * 1024;  // a download never brings more than its message announced
    runTask(state->forwarding().sendForwardedMessage(QString(), "Team • bob", photo, {"carol", "dave"}), 30000);
    EXPECT_EQ(host.lastSnackBarText(), "Не удалось переслать: Файл слишком большой. Максимум 20 МБ");
    EXPECT_FALSE(state->sending());
}

TEST_F(GroupActions, NothingToForwardToAndNothingDeliveredAreSaid)
{
    openMedia({message("m1", "bob", "news")});
    // Shrinks the group to the user alone, leaving no candidates, so forwarding stops at a notice.
    frame("group_updated", {{"group", groupRecord(kGroupId, {"alice"})}});
    runTask(state->forwarding().forwardMessage(state->messages().at(0)));
    EXPECT_EQ(host.lastSnackBarText(), "Нет доступных чатов для пересылки");

    // The private sender takes no copy for a blank name: no success notice counts it.
    QVariantMap image = media("p1", "bob", "image", putOnServer("pic", "pic.jpg", "bob"));
    runTask(state->forwarding().sendForwardedMessage(QString(), "Team • bob", image, {" "}));
    EXPECT_TRUE(host.lastSnackBarText().startsWith("Не удалось переслать: ")) << host.lastSnackBarText().toStdString();
    EXPECT_EQ(sentCount("media_message"), 0);
}

TEST_F(GroupActions, SavingKeepsACopyWithItsTypeAndTheGroupAsOrigin)
{
    openMedia({message("m1", "bob", "keep me")});
    runTask(state->actions().saveToSaved(state->messages().at(0)));
    EXPECT_EQ(host.lastSnackBarText(), "Добавлено в «Сохранённое» на этом устройстве");
    // Saved items are kept per user, so they are read back under the name of the user who saved
    // them.
    const QList<QVariantMap> items = saved->items(kMe);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(asText(items.at(0).value("origin")), "Группа: Team");
    EXPECT_EQ(asText(items.at(0).value("messageType")), "text");

    // A saved copy needs an owner. With nobody signed in, the same call that just succeeded ends
    // in the failure notice.
    harness.service().setCurrentUser(std::nullopt);
    runTask(state->actions().saveToSaved(state->messages().at(0)));
    EXPECT_EQ(host.lastSnackBarText(), "Не удалось сохранить сообщение");
}
