// The own typing state both chats send: one switch per change of state, off when the text is
// emptied or after the idle time, and a closing that clears it without sending.

#include <gtest/gtest.h>

#include <QList>

#include "screens/conversation/typing_announcer.h"
#include "support/wait_until.h"

namespace quelto {
namespace {

using test::waitUntil;

// Drives the announcer through short scripts of typing, stopping and waiting, and compares the
// switches its callback received with those expected. Each script gets a fresh announcer and list,
// so no state passes from one case to the next. Afterwards the typing state and the idle timer
// must agree: both on or both off.
struct Step {
    enum Kind { text, stop, idle } kind;
    // Used by text steps only; stop and idle leave it empty.
    QString value = {};
};

TEST(TypingAnnouncer, SendsEachSwitchOnce)
{
    struct Case {
        const char *name;
        QList<Step> steps;
        QList<bool> sent;
        bool typingAfter;
    };
    // What counts is the change of state, not the number of calls: "h", "he", "hel" give a single
    // true. Text of spaces alone is treated as empty, so "hi" followed by " " gives true, then
    // false.
    const QList<Case> cases{
        {"typing starts once however often the text changes", {{Step::text, "h"}, {Step::text, "he"}, {Step::text, "hel"}}, {true}, true},
        {"blank text is no typing", {{Step::text, "   "}}, {}, false},
        {"emptying the text stops it", {{Step::text, "hi"}, {Step::text, " "}}, {true, false}, false},
        {"a stop while typing is sent once", {{Step::text, "hi"}, {Step::stop}, {Step::stop}}, {true, false}, false},
        {"a stop while idle sends nothing", {{Step::stop}}, {}, false},
        {"the idle time ends it", {{Step::text, "hi"}, {Step::idle}}, {true, false}, false},
        {"typing again after a stop starts again", {{Step::text, "a"}, {Step::stop}, {Step::text, "ab"}}, {true, false, true}, true},
    };
    for (const Case &c : cases) {
        QList<bool> sent;
        // The callback writes into the list by reference, so the list is declared first and
        // outlives the announcer.
        TypingAnnouncer announcer(std::chrono::milliseconds(30), [&](bool typing) { sent.append(typing); });
        for (const Step &step : c.steps) {
            switch (step.kind) {
            case Step::text:
                announcer.textChanged(step.value);
                break;
            case Step::stop:
                announcer.stop();
                break;
            case Step::idle:
                // The script does nothing but wait here: the 30 ms idle time has to end the typing
                // by itself. A timeout ends the whole test, not just this case.
                ASSERT_TRUE(waitUntil([&] { return !announcer.isTyping(); })) << c.name;
                break;
            }
        }
        EXPECT_EQ(sent, c.sent) << c.name;
        EXPECT_EQ(announcer.isTyping(), c.typingAfter) << c.name;
        EXPECT_EQ(announcer.timerActive(), c.typingAfter) << c.name << ": the idle timer runs only while typing";
    }
}

TEST(TypingAnnouncer, ReleaseClearsWithoutSendingAndSaysWhetherItWasOn)
{
    QList<bool> sent;
    // Ten seconds keep the idle timer from ending the typing by itself, so the cleared state below
    // can only come from release().
    TypingAnnouncer announcer(std::chrono::milliseconds(10'000), [&](bool typing) { sent.append(typing); });
    // With no typing under way there is nothing to clear, and the result says so.
    EXPECT_FALSE(announcer.release());
    announcer.textChanged("hi");
    EXPECT_TRUE(announcer.release());
    EXPECT_FALSE(announcer.isTyping());
    EXPECT_FALSE(announcer.timerActive());
    // Only the true from starting to type is recorded. Unlike stop(), release() adds no false and
    // leaves it to the caller to act on the returned value.
    EXPECT_EQ(sent, QList<bool>{true}) << "the closing page says it is done itself";
}

}  // namespace
}  // namespace quelto
