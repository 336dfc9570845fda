// The group creation and add-members pages' states: the name, the user list, the labels, which
// answers they take, and what ends their waiting.
#include "screens/group_chat/group_membership_state.h"
#include "support/fake_screen_host.h"
#include "support/socket_service_harness.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

using namespace quelto;
using namespace quelto::test;

namespace {

// The pages run against a fake channel with alice signed in. A test reads the requests from the
// channel and hands the answers to the page itself, so it decides when an answer comes and what it
// holds.
class GroupMembership : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(harness.signIn("alice")); }

    // Calls the page's handler directly, without going through the socket, so the effect can be
    // checked on the next line without waiting.
    void frame(GroupMemberPickState &state, const QString &type, const QVariantMap &data)
    {
        state.handleMessage(FrameEnvelope(QJsonObject{{"type", type}, {"data", QJsonObject::fromVariantMap(data)}}));
    }
    int sentCount(const QString &type) const { return harness.channel()->sentCount(type); }

    SocketServiceHarness harness;
    FakeScreenHost host;
};

// Eight names that cover the list's rules: blanks around a name, the user herself, an empty entry,
// and names that differ only in case. Six remain: `alice` and the empty entry go, and " Bob "
// becomes "Bob", which is distinct from "bob".
const QVariantList kUsers{" Bob ", "alice", "carol", "ALBERT", "bob", "", "anna", "Carol"};

}  // namespace

// The length is taken after trimming: " A " counts as one character and is refused, " ab " counts
// as two and goes out as "ab". A refused request sends nothing and leaves the page idle.
TEST_F(GroupMembership, TheNameNeedsTwoCharactersWithoutBlanksAndSomeoneChosen)
{
    struct Case {
        const char *name;
        QString text;
        bool choose;
        QString notice;  // empty: sent
    };
    const QList<Case> cases{
        {"one letter", " A ", true, "Введите название группы"},
        {"blanks do not count", "   ", true, "Введите название группы"},
        {"two letters", " ab ", true, ""},
        {"nobody chosen", "Team", false, "Выберите хотя бы одного участника"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GroupCreateScreenState state(harness.service(), host);
        state.open();
        frame(state, "registered_users", {{"users", kUsers}});
        if (c.choose)
            state.setSelected("carol", true);
        // Opening the page has already sent a request, and the host is shared by all cases. Both
        // records are emptied so that an empty notice means this case showed none, and not that an
        // earlier one was overlooked.
        harness.channel()->sent.clear();
        host.snackBars.clear();
        state.createGroup(c.text);
        EXPECT_EQ(host.lastSnackBarText(), c.notice);
        EXPECT_EQ(sentCount("create_group"), c.notice.isEmpty() ? 1 : 0);
        EXPECT_EQ(state.busy(), c.notice.isEmpty());
        if (c.notice.isEmpty()) {
            EXPECT_EQ(harness.channel()->lastSent("create_group").value("name").toString(), "ab");
            EXPECT_EQ(state.buttonText(), "Создание...");
        }
    }
}

TEST_F(GroupMembership, TheListLeavesOutTheUserAndMembersAndSortsIgnoringCase)
{
    GroupCreateScreenState create(harness.service(), host);
    create.open();
    // The list is requested as soon as the page opens, and the page counts as loading until the
    // answer arrives.
    EXPECT_EQ(sentCount("get_registered_users"), 1);
    EXPECT_TRUE(create.loading());
    create.setSelected("zoe", true);  // chosen before the list came: stays chosen
    frame(create, "registered_users", {{"users", kUsers}});
    // Names equal but for case stay separate and keep the order they were sent in: "Bob" before
    // "bob", but "carol" before "Carol".
    EXPECT_EQ(create.users(), (QStringList{"ALBERT", "anna", "Bob", "bob", "carol", "Carol"}));
    // The server's list does not contain zoe, yet she stays selected and is counted.
    EXPECT_EQ(create.selectedUsers(), QStringList{"zoe"});
    EXPECT_EQ(create.selectionCountText(), "Выбрано: 1");
    frame(create, "registered_users", {{"users", "bob"}});  // not a list: ignored
    EXPECT_EQ(create.users().size(), 6);

    GroupAddMembersScreenState add(QVariantMap{{"id", "g1"}, {"name", "Team"}, {"members", QVariantList{" bob ", "carol"}}},
                                   harness.service(), host);
    add.open();
    frame(add, "registered_users", {{"users", kUsers}});
    // Members are trimmed but compared with case: " bob " removes "bob" and leaves "Bob", and
    // "carol" leaves "Carol". Alice is missing because she is the user, though the group does not
    // list her.
    EXPECT_EQ(add.users(), (QStringList{"ALBERT", "anna", "Bob", "Carol"}));
}

// The button's text follows the state: a prompt while nobody is chosen, the count once someone is,
// and a progress text from the request until the answer.
TEST_F(GroupMembership, TheAddButtonNamesWhatItWouldDoAndOnlyThisGroupsUpdateCloses)
{
    GroupAddMembersScreenState add(QVariantMap{{"id", "g1"}, {"members", QVariantList{"alice"}}}, harness.service(), host);
    add.open();
    frame(add, "registered_users", {{"users", kUsers}});
    EXPECT_EQ(add.buttonText(), "Выберите участников");
    EXPECT_FALSE(add.buttonEnabled());
    add.setSelected("anna", true);
    add.setSelected("carol", true);
    EXPECT_EQ(add.buttonText(), "Добавить (2)");
    EXPECT_TRUE(add.buttonEnabled());
    add.addMembers();
    EXPECT_EQ(harness.channel()->lastSent("add_group_members").value("members").toArray(), (QJsonArray{"anna", "carol"}));
    EXPECT_EQ(add.buttonText(), "Добавление...");
    add.setSelected("bob", true);  // not while waiting
    EXPECT_EQ(add.selectedUsers().size(), 2);

    // This update even contains anna, one of those being added, but it has another group's id, so
    // the page goes on waiting and stays open.
    const QVariantMap other{{"id", "g2"}, {"members", QVariantList{"alice", "anna"}}};
    frame(add, "group_updated", {{"group", other}});
    EXPECT_TRUE(add.busy());
    EXPECT_TRUE(host.closedWith.isEmpty());
    const QVariantMap mine{{"id", "g1"}, {"members", QVariantList{"alice", "anna", "carol"}}};
    frame(add, "group_updated", {{"group", mine}});
    ASSERT_EQ(host.closedWith.size(), 1);
    // The page closes with the group record from the server's update, so whoever opened it
    // receives the new member list.
    EXPECT_EQ(host.closedWith.first().toMap(), mine);
}

// Each case starts from a request that was sent and is still waiting. A failure ends the waiting,
// shows a reason and leaves the page open.
TEST_F(GroupMembership, RefusalsAndLostConnectionsEndTheWaitingWithAReason)
{
    struct Case {
        const char *name;
        std::function<void(GroupMemberPickState &)> happen;
        QString notice;
    };
    // A reason made up of blanks gives way to the page's own text, and " Нет " is shown trimmed.
    // The error that names group g9 is accepted just like the one that names no group.
    const QList<Case> cases{
        {"an empty reason", [&](GroupMemberPickState &s) { frame(s, "group_error", {{"reason", " "}}); }, "Не удалось создать группу"},
        {"the server's reason", [&](GroupMemberPickState &s) { frame(s, "group_error", {{"groupId", "g9"}, {"reason", " Нет "}}); }, "Нет"},
        {"a drop while waiting", [&](GroupMemberPickState &) { harness.channel()->end(); }, "Нет соединения с сервером"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GroupCreateScreenState state(harness.service(), host);
        state.open();
        state.setSelected("bob", true);
        state.createGroup("Team");
        ASSERT_TRUE(state.busy());
        // The shared host still holds the previous case's notice, which could otherwise pass for
        // this one's.
        host.snackBars.clear();
        c.happen(state);
        // The two error frames act at once, but the dropped connection may reach the page through
        // the event loop, so all cases wait.
        ASSERT_TRUE(waitUntil([&] { return !state.busy(); }));
        EXPECT_EQ(host.lastSnackBarText(), c.notice);
        EXPECT_TRUE(host.closedWith.isEmpty());
    }
}

// When the channel refuses the request no answer can ever come, so createGroup must not leave the
// page busy. It gives the same notice as a connection lost while waiting.
TEST_F(GroupMembership, AnUnsentRequestDoesNotWait)
{
    GroupCreateScreenState offline(harness.service(), host);
    offline.open();
    offline.setSelected("bob", true);
    harness.channel()->acceptSends = false;
    offline.createGroup("Team");
    EXPECT_FALSE(offline.busy());
    EXPECT_EQ(host.lastSnackBarText(), "Нет соединения с сервером");
}
