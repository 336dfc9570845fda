// Reading the server's group call object: what is rejected whole, how loose values read, and the
// offer rule between two sessions.
#include "services/calls/group_call_state.h"

#include "base/values.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace quelto;

namespace {

QVariant json(const char *text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    // A check that does not return is needed here, because gtest's ASSERT macros work only in
    // functions returning void. Broken text is reported and the helper still returns a value.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    // Any document that is not an object goes through the array branch, which is how the test with
    // a listed call gets its input. Unparsable text gives an empty list.
    return document.isObject() ? QVariant(jsonToMap(document.object())) : jsonToVariant(document.array());
}

// A call object around the given participants and extra top-level members.
std::string call(const std::string &participants, const std::string &extra = {})
{
    // The comma before extra is added only when there is something to add, or the text would not
    // be valid JSON. With extra "a":1 and no participants the result is
    // {"id":"c1","groupId":"g1","a":1,"participants":[]}.
    return R"({"id":"c1","groupId":"g1")" + (extra.empty() ? "" : "," + extra) + R"(,"participants":[)" + participants + "]}";
}

// Exactly as many stage members as a call may have: one without a role, a host, a moderator and
// one with an unknown role. There is no trailing comma, so text appended to it has to start with
// one.
const std::string kFourOnStage = R"({"user":"a","sessionId":"1"},{"user":"b","sessionId":"2","role":"host"},)"
                                 R"({"user":"c","sessionId":"3","role":"moderator"},{"user":"d","sessionId":"4","role":"odd"})";

}  // namespace

// A call is taken whole or not at all. One bad participant is not skipped, because a list that
// silently lacks a member would look like a correct one.
TEST(GroupCallState, RejectsBrokenCallsWhole)
{
    // Several rows put a good participant beside the bad one to show that nothing is saved from
    // the list. The repeated user has two different sessions, so the user name alone must be
    // unique. The last row adds a guest to the four on stage, which makes five, one over the
    // limit.
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"participants missing", R"({"id":"c1","groupId":"g1"})"},
        {"participants an object", R"({"id":"c1","groupId":"g1","participants":{}})"},
        {"empty id", R"({"id":"","groupId":"g1","participants":[]})"},
        {"null group", R"({"id":"c1","groupId":null,"participants":[]})"},
        {"participant not an object", call(R"({"user":"a","sessionId":"1"},"b")")},
        {"participant without session", call(R"({"user":"a","sessionId":"1"},{"user":"b"})")},
        {"participant with empty session", call(R"({"user":"b","sessionId":""})")},
        {"participant without user", call(R"({"sessionId":"1"})")},
        {"same user twice, other sessions", call(R"({"user":"a","sessionId":"1"},{"user":"a","sessionId":"2"})")},
        {"five on stage", call(kFourOnStage + R"(,{"user":"e","sessionId":"5","role":"guest"})")},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(GroupCallState::parse(json(c.text.c_str()))) << c.name;
    // Text that merely contains JSON is not parsed a second time; the value must already be a map.
    EXPECT_FALSE(GroupCallState::parse(QVariant(QStringLiteral("{}"))));
    // The call inside the list is valid by itself, so it is the surrounding list that gets it
    // refused.
    EXPECT_FALSE(GroupCallState::parse(json(R"([{"id":"c1","groupId":"g1","participants":[]}])")));
}

TEST(GroupCallState, FourOnStageAndAnyViewers)
{
    std::string viewers;
    // Six viewers, v0 to v5. Each piece starts with a comma because it follows the four stage
    // members.
    for (int i = 0; i < 6; ++i)
        viewers += R"(,{"user":"v)" + std::to_string(i) + R"(","sessionId":"x)" + std::to_string(i) + R"(","role":"viewer"})";
    const auto state = GroupCallState::parse(json(call(kFourOnStage + viewers).c_str()));
    ASSERT_TRUE(state);
    // Four on stage and six viewers make ten, which passes: viewers do not count towards the limit
    // of four.
    ASSERT_EQ(state->participants().size(), 10);
    // An unknown role is kept as it was sent, and its member still takes a place on stage.
    EXPECT_EQ(state->participants().at(3).role, "odd");
    // The order of the server's list is kept, so the last viewer, v5, sits at index 4 + 5 = 9.
    EXPECT_EQ(state->participants().at(9).user, "v5");
    EXPECT_TRUE(state->participants().at(9).isViewer());
}

TEST(GroupCallState, LooseMemberValues)
{
    // Only a real JSON boolean changes a flag. Text such as "true" or "yes", the numbers 1 and 0
    // and null all leave the default, which is false for muted, away and moderator but true for
    // video. So "videoEnabled":0 still reads as video on. Roles are looser: null gives guest, and
    // the number 3 becomes the text 3.
    const struct {
        const char *name;
        const char *fields;
        bool muted, video, away, moderator;
        const char *role;
        bool isModerator, isHost;
    } cases[] = {
        {"nothing given", "", false, true, false, false, "guest", false, false},
        {"booleans", R"("muted":true,"videoEnabled":false,"away":true,"moderator":true)", true, false, true, true, "guest", true, false},
        {"texts and numbers", R"("muted":"true","videoEnabled":"false","away":1,"moderator":"yes")", false, true, false, false, "guest", false, false},
        {"null video, null role", R"("videoEnabled":null,"role":null)", false, true, false, false, "guest", false, false},
        {"moderator by role", R"("role":"moderator")", false, true, false, false, "moderator", true, false},
        {"host", R"("role":"host","videoEnabled":0)", false, true, false, false, "host", false, true},
        {"numeric role", R"("role":3)", false, true, false, false, "3", false, false},
    };
    for (const auto &c : cases) {
        // The comma is added only when the row has fields, so that the first row gives a member
        // with nothing but its user and session.
        const std::string member = std::string(R"({"user":"a","sessionId":"s")") + (*c.fields ? "," : "") + c.fields + "}";
        const auto state = GroupCallState::parse(json(call(member).c_str()));
        ASSERT_TRUE(state) << c.name;
        const GroupCallMember &m = state->participants().at(0);
        EXPECT_EQ(m.muted, c.muted) << c.name;
        EXPECT_EQ(m.videoEnabled, c.video) << c.name;
        EXPECT_EQ(m.away, c.away) << c.name;
        EXPECT_EQ(m.moderator, c.moderator) << c.name;
        EXPECT_EQ(m.role, c.role) << c.name;
        // Either source is enough. The booleans row is a moderator by flag while its role stays
        // guest; the row with the moderator role has the flag unset.
        EXPECT_EQ(m.isModerator(), c.isModerator) << c.name;
        EXPECT_EQ(m.isHost(), c.isHost) << c.name;
        EXPECT_FALSE(m.isViewer()) << c.name;
    }
}

TEST(GroupCallState, CallFields)
{
    const struct {
        const char *name;
        const char *text;
        const char *id, *groupId, *startedBy, *owner, *callName, *featured;
        std::optional<qint64> grace;
        bool awaitingHost;
    } cases[] = {
        {"numeric ids", R"({"id":42,"groupId":7,"participants":[]})", "42", "7", "", "", "Группа", "", {}, false},
        {"empty owner takes the starter", R"({"id":"c","groupId":"g","startedBy":"alice","owner":"","participants":[]})",
         "c", "g", "alice", "alice", "Группа", "", {}, false},
        {"own owner kept", R"({"id":"c","groupId":"g","startedBy":"alice","owner":"bob","participants":[]})",
         "c", "g", "alice", "bob", "Группа", "", {}, false},
        {"empty name stays", R"({"id":"c","groupId":"g","name":"","participants":[]})", "c", "g", "", "", "", "", {}, false},
        {"null name and featured", R"({"id":"c","groupId":"g","name":null,"featuredUser":null,"participants":[]})",
         "c", "g", "", "", "Группа", "", {}, false},
        {"grace as text", R"({"id":"c","groupId":"g","hostGraceUntil":"1760000000123","participants":[]})",
         "c", "g", "", "", "Группа", "", 1760000000123LL, false},
        {"grace with a fraction", R"({"id":"c","groupId":"g","hostGraceUntil":1760000000123.9,"participants":[]})",
         "c", "g", "", "", "Группа", "", 1760000000123LL, false},
        {"grace not an integer", R"({"id":"c","groupId":"g","hostGraceUntil":"soon","participants":[]})",
         "c", "g", "", "", "Группа", "", {}, false},
        {"grace as fractional text", R"({"id":"c","groupId":"g","hostGraceUntil":"12.5","participants":[]})",
         "c", "g", "", "", "Группа", "", {}, false},
        {"awaiting host as text", R"({"id":"c","groupId":"g","awaitingHost":"true","featuredUser":"bob","participants":[]})",
         "c", "g", "", "", "Группа", "bob", {}, false},
        {"awaiting host", R"({"id":"c","groupId":"g","awaitingHost":true,"name":"Team","participants":[]})",
         "c", "g", "", "", "Team", "", {}, true},
    };
    for (const auto &c : cases) {
        const auto state = GroupCallState::parse(json(c.text));
        ASSERT_TRUE(state) << c.name;
        // Ids may arrive as numbers and are turned into text, so 42 is compared as "42".
        EXPECT_EQ(state->id(), c.id) << c.name;
        EXPECT_EQ(state->groupId(), c.groupId) << c.name;
        EXPECT_EQ(state->startedBy(), c.startedBy) << c.name;
        // An owner that is missing or empty falls back to the starter. With neither given, both
        // stay empty.
        EXPECT_EQ(state->owner(), c.owner) << c.name;
        // The default name replaces a missing or null name only; an empty name is kept as the
        // server sent it. The conversion is spelled out because the default is not ASCII.
        EXPECT_EQ(state->name(), QString::fromUtf8(c.callName)) << c.name;
        EXPECT_EQ(state->featuredUser(), c.featured) << c.name;
        // A number loses its fraction, so 1760000000123.9 reads as 1760000000123. Text must be a
        // whole integer: "1760000000123" is read, while "12.5" and "soon" leave the value unset.
        EXPECT_EQ(state->hostGraceUntil(), c.grace) << c.name;
        // As with the member flags, the text "true" does not count as true.
        EXPECT_EQ(state->awaitingHost(), c.awaitingHost) << c.name;
    }
}

TEST(GroupCallState, PinnedMessageOnlyFromAnObject)
{
    const auto pinned = GroupCallState::parse(json(R"({"id":"c","groupId":"g","pinnedMessage":{"id":"m1","text":"hi"},"participants":[]})"));
    // Both are checked in one step, since the next line dereferences the call and its message.
    ASSERT_TRUE(pinned && pinned->pinnedMessage());
    EXPECT_EQ(pinned->pinnedMessage()->value("text").toString(), "hi");
    const auto listed = GroupCallState::parse(json(R"({"id":"c","groupId":"g","pinnedMessage":["m1"],"participants":[]})"));
    // A pinned message of the wrong kind is left out, but the call itself survives, unlike with a
    // bad participant.
    ASSERT_TRUE(listed);
    EXPECT_FALSE(listed->pinnedMessage());
}

TEST(GroupCallState, MemberByExactName)
{
    // Bob and bob pass the rule against repeated users, so that rule compares names exactly too.
    const auto state = GroupCallState::parse(json(call(R"({"user":"Bob","sessionId":"1"},{"user":"bob","sessionId":"2"})").c_str()));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->member("bob")->sessionId, "2");
    EXPECT_EQ(state->member("Bob")->sessionId, "1");
    EXPECT_FALSE(state->member("BOB"));
    // The lookup does not trim, so the caller has to pass the name exactly as the server wrote it.
    EXPECT_FALSE(state->member(" bob"));
}

TEST(GroupCallState, OfferGoesToTheLowerSession)
{
    // The two sides decide without talking to each other, so for different sessions exactly one
    // may offer, as the pair A and a shows in both directions. The comparison goes by character
    // code, not by number or language: "10" comes before "9" because 1 precedes 9, a prefix comes
    // before the longer text, and é comes after z. Equal sessions make no offer.
    const struct {
        const char *own, *peer;
        bool offers;
    } cases[] = {
        {"a1", "a1", false}, {"A", "a", true}, {"a", "A", false}, {"a", "ab", true},
        {"ab", "a", false},  {"", "a", true},  {"10", "9", true}, {"é", "z", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GroupCallState::makesOffer(QString::fromUtf8(c.own), QString::fromUtf8(c.peer)), c.offers) << c.own << " vs " << c.peer;
}

TEST(GroupCallState, TextFormsAndLease)
{
    EXPECT_EQ(toString(GroupCallPhase::invited), "GroupCallPhase.invited");
    EXPECT_EQ(toString(GroupCallLayout::spotlight), "GroupCallLayout.spotlight");
    const QVariantMap lease = groupCallLease(QStringLiteral("g"), QStringLiteral("c"), std::nullopt);
    // The session key is present even when no session is given. QVariantMap returns its keys
    // sorted, so the expected list is alphabetical.
    EXPECT_EQ(lease.keys(), (QStringList{"callId", "groupId", "sessionId"}));
    EXPECT_EQ(lease.value("groupId").toString(), "g");
    // The missing session is held as an invalid value and not as an empty text, so the two can be
    // told apart.
    EXPECT_FALSE(lease.value("sessionId").isValid());
}
