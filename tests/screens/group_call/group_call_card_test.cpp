// The participant card and the participants sheet: what the card asks the server, its permission
// part following the frames, its results, and the sheet's headings and invite buttons.
#include "screens/group_call/group_call_screen_state.h"

#include "screens/group_call/group_call_panels.h"
#include "support/fake_group_call_engine.h"
#include "support/fake_screen_host.h"
#include "support/fake_screen_wake_lock.h"
#include "support/socket_service_harness.h"
#include "support/wait_until.h"

#include <QAbstractButton>
#include <QJsonObject>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

using namespace quelto;
using namespace quelto::test;

namespace {

// Puts a page's state over fakes with alice hosting an active call, and reads an opened card back
// as plain text. The intended order is openCard(), then frames or clicks checked through shows(),
// then host.sheetAnswers.answer(), which lets the pending card task finish. A second card is
// opened after the first has been answered.
class CardPage {
public:
    CardPage()
    {
        harness.signIn("alice");
        // Drops the frames that signing in sent, so the later sentCount() and lastSent() checks
        // see what the card itself asked for.
        harness.channel()->sent.clear();
        // bob's role is "guest" while his moderator flag is set, so the card must read the flag as
        // well as the role to call him a moderator.
        engine.setCall(groupCallMap({callMember("alice", "host"), callMember("bob", "guest", {{"moderator", true}}),
                                     callMember("vic", "viewer")}));
        engine.startedByMe();
        engine.currentPhase = GroupCallPhase::active;
        // The call is seeded and active before the state is built, so the state finds it on
        // construction. The callbacks capture this, which ties them to the fixture's address.
        state = std::make_unique<GroupCallScreenState>(
            GroupCallScreenEnvironment{
                .socket = harness.service(),
                .engine = engine,
                .wakeLock = wakeLock,
                .clock = harness.clock,
                .startPrivateCall = [this](QString peer, bool video) -> QCoro::Task<void> {
                    // The kind of call is part of the recorded text, so one comparison such as
                    // "bob:video" checks both the peer and the choice of video.
                    calls.append(peer + (video ? ":video" : ":audio"));
                    co_return;
                },
                .privateChatPage = [](const QString &peer) { return new QLabel(peer); },
            },
            host);
    }
    FakeSocketChannel &server() { return *harness.channel(); }
    // Opens the card and builds its sheet; the card stays open until the test answers it.
    QWidget *openCard(const QString &user)
    {
        // The task is kept rather than awaited, because it stays suspended until the sheet is
        // answered and waiting for it here would block the test.
        opening = state->showCallUserCard(user);
        // Comparing with the number of sheets already seen makes this work for a second card:
        // after one card it waits for size 2. A timeout gives nullptr, which the tests must assert
        // on before calling shows().
        if (!waitUntil([&] { return host.sheets.size() > shownSheets; }))
            return nullptr;
        ++shownSheets;
        // The close callback does nothing, so a button that closes the sheet has no effect here;
        // the test supplies the result through host.sheetAnswers instead.
        card = host.sheets.last().build(&parent, [](const QVariant &) {});
        return card;
    }
    QStringList texts(QWidget *widget) const
    {
        QStringList result;
        // The fixture doesn't show the card, so isVisible() would be false for its children. A
        // label is skipped when it was hidden itself, which is how parts that don't apply are told
        // apart.
        for (QLabel *label : widget->findChildren<QLabel *>())
            if (label->isVisibleTo(widget) || !label->isHidden())
                result.append(label->text());
        for (QAbstractButton *button : widget->findChildren<QAbstractButton *>())
            if (!button->isHidden())
                result.append(button->text());
        return result;
    }
    // Matches a substring of a label's or button's text and reads the widgets afresh on each call,
    // so it can be polled while frames change the card. It needs a card that was built
    // successfully.
    bool shows(const QString &text) const
    {
        for (const QString &t : texts(card))
            if (t.contains(text))
                return true;
        return false;
    }

    // Members are destroyed in reverse order, so the widgets, the pending task and the state go
    // before the host, engine and harness that the state works with. Keep the services declared
    // above the state.
    SocketServiceHarness harness;
    FakeGroupCallEngine engine;
    FakeScreenHost host;
    FakeScreenWakeLock wakeLock;
    QStringList calls;
    std::unique_ptr<GroupCallScreenState> state;
    // Starts as a task that has already finished, so the member is valid before the first
    // openCard() replaces it.
    QCoro::Task<void> opening = []() -> QCoro::Task<void> { co_return; }();
    int shownSheets = 0;
    QWidget parent;
    QWidget *card = nullptr;
};

}  // namespace

TEST(GroupCallCard, OwnCardShowsTheProfileWithoutPermissionsAndAsksNoState)
{
    CardPage f;
    // The name differs from the signed-in "alice" in case alone and must still be recognised as
    // the user's own.
    QWidget *card = f.openCard("Alice");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(f.server().sentCount("get_communication_state"), 0);
    EXPECT_EQ(f.server().sentCount("get_user_profile"), 1);
    EXPECT_EQ(f.server().sentCount("get_avatar"), 1);
    // No communication state was requested and no frame has arrived, so "self" must have been set
    // locally.
    EXPECT_EQ(f.state->cardCommunication()->value("status"), "self");
    EXPECT_TRUE(f.shows("Ведущий"));
    // The profile request gets no reply in this test, so the card has to fill the gap with its
    // placeholder text.
    EXPECT_TRUE(f.shows("Не указано"));
    EXPECT_FALSE(f.shows("Проверяем связь..."));
    EXPECT_FALSE(f.shows("Запросить связь"));
    f.host.sheetAnswers.answer(QVariant());
}

TEST(GroupCallCard, ThePermissionPartFollowsTheFramesWhileTheCardIsOpen)
{
    CardPage f;
    // The spaces around the name must be gone before the request is sent, or the server would be
    // asked about a different contact.
    QWidget *card = f.openCard(" bob ");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(f.server().lastSent("get_communication_state").value("contact").toString(), "bob");
    EXPECT_TRUE(f.shows("Модератор"));
    EXPECT_TRUE(f.shows("3"));  // participants, viewers included
    EXPECT_TRUE(f.shows("Проверяем связь..."));

    // The profile names "BOB" while the card was opened for "bob", so matching a frame to the card
    // has to ignore case.
    f.server().receiveFrame("user_profile", {{"username", "BOB"}, {"about", "drummer"}, {"region", ""}});
    ASSERT_TRUE(waitUntil([&] { return f.shows("drummer"); }));

    // This frame carries the other user in "to" and not in "contact"; pending together with
    // outgoing turns the checking text into the sent-request text.
    f.server().receiveFrame("communication_request_status", {{"to", "bob"}, {"status", "pending"}, {"outgoing", true}});
    ASSERT_TRUE(waitUntil([&] { return f.shows("Запрос отправлен"); }));
    f.server().receiveFrame("communication_state", {{"contact", "bob"}, {"status", "accepted"}});
    ASSERT_TRUE(waitUntil([&] { return f.shows("Видеозвонок"); }));
    EXPECT_TRUE(f.shows("Написать"));
    // The accepted state must replace the pending part, not add to it.
    EXPECT_FALSE(f.shows("Запрос отправлен"));
    // A frame about someone else leaves the card alone.
    f.server().receiveFrame("communication_state", {{"contact", "carol"}, {"status", "none"}});
    // An ignored frame gives nothing to wait for, so the event loop runs for a while to let a
    // wrong update show itself.
    spinFor(20);
    EXPECT_TRUE(f.shows("Видеозвонок"));

    f.host.sheetAnswers.answer(QString("video"));
    // Comparing the complete list also proves that the answer started one call and no second one.
    ASSERT_TRUE(waitUntil([&] { return f.calls == QStringList{"bob:video"}; }));
}

TEST(GroupCallCard, AnIncomingRequestIsAnsweredInTheCardAndAViewerCanBeInvited)
{
    CardPage f;
    QWidget *card = f.openCard("vic");
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(f.shows("Пригласить в видеочат"));  // a viewer, and I am the host
    EXPECT_TRUE(f.shows("Участник звонка"));
    f.server().receiveFrame("communication_request", {{"from", "vic"}, {"to", "alice"}, {"status", "pending"},
                                                      {"incoming", true}, {"message", ""}});
    ASSERT_TRUE(waitUntil([&] { return f.shows("Принять"); }));
    // The request's message is empty, so the heading for a reason must not appear above nothing.
    EXPECT_FALSE(f.shows("Причина обращения"));
    for (QAbstractButton *button : card->findChildren<QAbstractButton *>())
        if (button->text() == "Принять" && !button->isHidden())
            button->click();
    // Checked straight after the click, so the response must be sent from the click handler. The
    // sheet is still unanswered: accepting a request doesn't close the card.
    ASSERT_EQ(f.server().sentCount("communication_request_response"), 1);
    f.host.sheetAnswers.answer(QString("stage-invite"));
    // The sheet's answer "stage-invite" is what makes the state call the engine, with the user the
    // card was opened for.
    ASSERT_TRUE(waitUntil([&] { return f.engine.operations == QStringList{"inviteViewer:vic"}; }));

    // Not in the call: the plain role; without a known state the request dialog is one tap away.
    QWidget *stranger = f.openCard("zed");
    ASSERT_NE(stranger, nullptr);
    EXPECT_TRUE(f.shows("Участник звонка"));
    EXPECT_FALSE(f.shows("Пригласить в видеочат"));
    f.server().receiveFrame("communication_state", {{"contact", "zed"}, {"status", "none"}});
    ASSERT_TRUE(waitUntil([&] { return f.shows("Запросить связь"); }));
    // Two answers are queued and used in order: the first request gets the blank text and sends
    // nothing, the second gets the text whose outer spaces are trimmed before sending.
    f.host.textAnswers.script(QString("  "));
    f.host.textAnswers.script(QString(" let's talk "));
    runTask(f.state->sendCommunicationRequest("zed"));
    EXPECT_EQ(f.server().sentCount("communication_request"), 0);  // only spaces
    runTask(f.state->sendCommunicationRequest("zed"));
    EXPECT_EQ(f.server().lastSent("communication_request").value("message").toString(), "let's talk");
    EXPECT_EQ(f.host.textRequests[0].title, "Запрос на общение");
    EXPECT_EQ(f.host.textRequests[0].maxLength, 300);
    // An empty answer dismisses the second card, so its task isn't left waiting at the end of the
    // test.
    f.host.sheetAnswers.answer(QVariant());
}

TEST(GroupCallCard, TheParticipantsSheetSplitsStageAndViewers)
{
    struct Case {
        const char *name;
        QVariantList members;
        const char *startedBy;
        QString stageHeading, viewersHeading;
        bool noViewers;
        int inviteButtons;
    };
    // Stage places are counted out of 4 and viewers separately: zoe and alice with v1 and v2 give
    // "2/4" and 2. An invite button needs both a viewer to invite and a role that may invite, so
    // the first and last rows expect none for different reasons.
    const Case cases[] = {
        {"four on stage, no viewers",
         {callMember("alice", "host"), callMember("b"), callMember("c"), callMember("d")}, "alice", "На сцене · 4/4", "Смотрят · 0", true, 0},
        {"a moderator who did not start it invites viewers",
         {callMember("zoe", "host"), callMember("alice", "moderator"), callMember("v1", "viewer"), callMember("v2", "viewer")},
         "zoe", "На сцене · 2/4", "Смотрят · 2", false, 2},
        {"a plain participant invites nobody",
         {callMember("zoe", "host"), callMember("alice"), callMember("v1", "viewer")}, "zoe", "На сцене · 2/4", "Смотрят · 1", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new page for each row keeps the sheet count and the engine's operations from carrying
        // over.
        CardPage f;
        f.engine.setCall(groupCallMap(c.members, c.startedBy));
        QCoro::Task<void> showing = f.state->showParticipants(f.engine.currentCall()->participants());
        ASSERT_TRUE(waitUntil([&] { return f.host.sheets.size() == 1; }));
        EXPECT_EQ(f.host.sheets[0].name, group_call_panels::kParticipants);
        QWidget parent;
        QVariant closedWith;
        QWidget *sheet = f.host.sheets[0].build(&parent, [&](const QVariant &value) { closedWith = value; });
        EXPECT_EQ(sheet->findChild<QLabel *>("stageHeading")->text(), c.stageHeading);
        EXPECT_EQ(sheet->findChild<QLabel *>("viewersHeading")->text(), c.viewersHeading);
        EXPECT_EQ(sheet->findChild<QLabel *>("noViewers") != nullptr, c.noViewers);
        // The invite buttons share one object name, so the size of this list is the number of
        // viewers that can be invited.
        const QList<QAbstractButton *> invites = sheet->findChildren<QAbstractButton *>("participantInvite");
        EXPECT_EQ(invites.size(), c.inviteButtons);
        if (!invites.isEmpty()) {
            invites[0]->click();
            // The click only closes the sheet with a map naming the viewer. The engine is asked
            // after that value is handed back as the sheet's answer.
            EXPECT_EQ(closedWith.toMap().value("invite"), "v1");
            f.host.sheetAnswers.answer(closedWith);
            ASSERT_TRUE(waitUntil([&] { return f.engine.operations == QStringList{"inviteViewer:v1"}; }));
        } else {
            f.host.sheetAnswers.answer(QVariant());
        }
    }
}
