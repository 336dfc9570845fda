/*
 * Runs a small delete flow against a fake screen host, so that both the answer to a question and
 * the moment it arrives are under the test's control. A scripted answer is delivered from the
 * event loop, while an unscripted question stays pending until the test answers it by hand.
 */
#include "base/detach.h"
#include "support/fake_screen_host.h"

#include <gtest/gtest.h>

#include "support/wait_until.h"

using namespace quelto;
using quelto::test::FakeScreenHost;
using quelto::test::waitUntil;

namespace {

// A small state class of the kind screens have: it asks, then checks that it is still shown.
struct DeleteChatState {
    ScreenHost &host;
    QStringList deleted;

    QCoro::Task<void> deleteChat(QString peer)
    {
        ConfirmRequest question{"Delete chat with " + peer + "?", {}, "Cancel", "Delete", true};
        const bool yes = co_await host.confirm(std::move(question));
        // The screen may have closed while the question was open, so a yes alone is not enough:
        // both conditions are read after the wait.
        if (!yes || !host.isShown())
            co_return;
        deleted.append(peer);
        host.showSnackBar(SnackBarRequest::error("Chat with " + peer + " deleted", 1000));
    }
};

TEST(FakeScreenHost, ScriptedAnswersArriveOnALaterTurnLikeRealOnes)
{
    FakeScreenHost host;
    DeleteChatState state{host, {}};
    host.confirmAnswers.script(true);
    detach(state.deleteChat("bob"));
    // The question is recorded before detach() returns, yet nothing is deleted until the event
    // loop turns.
    EXPECT_EQ(host.confirms.size(), 1);
    EXPECT_TRUE(state.deleted.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !state.deleted.isEmpty(); }));
    EXPECT_EQ(host.lastSnackBarText(), "Chat with bob deleted");
    EXPECT_EQ(host.confirms.first().title, "Delete chat with bob?");
}

TEST(FakeScreenHost, AnUnscriptedRequestWaitsForTheTestAndTheScreenMayCloseMeanwhile)
{
    FakeScreenHost host;
    DeleteChatState state{host, {}};
    detach(state.deleteChat("alice"));
    EXPECT_EQ(host.confirmAnswers.pendingCount(), 1);
    host.shown = false;  // the user left the screen while the dialog was open
    EXPECT_TRUE(host.confirmAnswers.answer(true));
    quelto::test::spinFor(20);
    EXPECT_TRUE(state.deleted.isEmpty());
    EXPECT_TRUE(host.snackBars.isEmpty());
    EXPECT_FALSE(host.confirmAnswers.answer(true)) << "nothing else waits";
}

}  // namespace
