// The set of online people against a plain model of it (a list in the order they came online):
// after every change of a long run of comings and goings, the same names are online, in the same
// order, found by name; lists that differ only in order are the same set.
#include "screens/chat_list/online_names.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QStringList>

using quelto::ChatKeys;
using quelto::OnlineNames;

namespace {

struct Case {
    const char *name;
    int people;       // distinct names that come and go
    int changes;      // comings and goings, each of a name picked at random
    int readEvery;    // the order is read after every so many changes (it is tidied when read)
};

class OnlineNamesModel : public ::testing::TestWithParam<Case> {};

TEST_P(OnlineNamesModel, HoldsWhatAListInArrivalOrderHolds)
{
    const Case &c = GetParam();
    QRandomGenerator random(5);
    OnlineNames online;
    QStringList model;
    for (int i = 0; i < c.changes; ++i) {
        const QString name = QStringLiteral("user%1").arg(random.bounded(c.people));
        const bool wasOnline = model.contains(name);
        if (random.bounded(2) == 0) {
            ASSERT_EQ(online.add(name), !wasOnline) << "adding " << qPrintable(name);
            if (!wasOnline)
                model.append(name);
        } else {
            ASSERT_EQ(online.remove(name), wasOnline) << "removing " << qPrintable(name);
            model.removeOne(name);
        }
        ASSERT_EQ(online.size(), model.size());
        ASSERT_EQ(online.contains(name), model.contains(name));
        if (c.readEvery > 0 && i % c.readEvery == 0) {
            ASSERT_EQ(online.toList(), model) << "after change " << i;
        }
    }
    EXPECT_EQ(online.toList(), model);
    for (int n = 0; n < c.people; ++n) {
        const QString name = QStringLiteral("user%1").arg(n);
        ASSERT_EQ(online.contains(name), model.contains(name)) << qPrintable(name);
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, OnlineNamesModel,
                         ::testing::Values(Case{"FewPeopleComingAndGoing", 20, 4'000, 7},
                                           Case{"ManyPeopleNeverRead", 3'000, 20'000, 0},
                                           Case{"ManyPeopleReadOften", 3'000, 20'000, 50}),
                         [](const auto &info) { return info.param.name; });

TEST(OnlineNames, AListInAnotherOrderIsTheSameSetAndADifferentListIsNot)
{
    const auto of = [](const QStringList &names) {
        OnlineNames set;
        set.reserve(names.size());
        for (const QString &name : names)
            set.add(name);
        return set;
    };
    struct Row {
        QStringList first;
        QStringList second;
        bool same;
    };
    const Row rows[] = {
        {{"anna", "boris", "vera"}, {"vera", "anna", "boris"}, true},
        {{"anna", "boris"}, {"anna", "boris", "vera"}, false},
        {{"anna", "boris", "vera"}, {"anna", "boris", "gleb"}, false},
        {{"anna", "anna", "boris"}, {"boris", "anna"}, true},
        {{}, {}, true},
        {{"Anna"}, {"anna"}, false},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(of(row.first).sameNamesAs(of(row.second)), row.same) << qPrintable(row.first.join(',')) << " / "
                                                                        << qPrintable(row.second.join(','));
        EXPECT_EQ(of(row.second).sameNamesAs(of(row.first)), row.same);
    }
    // Gone offline and not yet tidied away: not among the names compared.
    OnlineNames left = of({"anna", "boris", "vera"});
    left.remove("boris");
    EXPECT_TRUE(left.sameNamesAs(of({"vera", "anna"})));
    EXPECT_TRUE(of({"vera", "anna"}).sameNamesAs(left));
    EXPECT_FALSE(left.contains("boris"));
}

// Keys made from the online names are places in their block: they must read the same names while
// the set changes underneath them (more come online, some go, the set is tidied into a new block),
// as the rows do until the end of the turn.
TEST(OnlineNames, KeysMadeFromTheOrderKeepTheirNamesWhileTheSetChanges)
{
    OnlineNames online;
    for (int i = 0; i < 1'000; ++i)
        online.add(QStringLiteral("user%1").arg(i));
    ChatKeys::Builder builder(online.inOrder());
    builder.append("group::1");
    for (qsizetype place = 0; place < 1'000; place += 2)
        builder.appendName(place);
    builder.append("carol");
    const ChatKeys keys = builder.take();
    QStringList expected{"group::1"};
    for (int i = 0; i < 1'000; i += 2)
        expected << QStringLiteral("user%1").arg(i);
    expected << "carol";
    ASSERT_EQ(keys.toList(), expected);

    for (int i = 1'000; i < 5'000; ++i)
        online.add(QStringLiteral("late%1-with-a-longer-name").arg(i));
    EXPECT_EQ(keys.toList(), expected) << "more came online";
    for (int i = 0; i < 1'000; i += 4)
        online.remove(QStringLiteral("user%1").arg(i));
    const auto tidied = online.inOrder();
    EXPECT_EQ(tidied->size(), online.size());
    EXPECT_EQ(keys.toList(), expected) << "some went offline and the set was tidied";
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(keys.indexOf(QStringLiteral("user998")), expected.indexOf("user998"));
    EXPECT_FALSE(keys.contains(QStringLiteral("user1")));

    // A list made from these keys in another order, with texts of its own added, reads the same.
    ChatKeys::Builder reordered(keys);
    for (qsizetype i = keys.size() - 1; i >= 0; --i)
        reordered.appendFrom(keys, i);
    reordered.append("vera");
    QStringList reversed(expected.crbegin(), expected.crend());
    reversed << "vera";
    EXPECT_EQ(reordered.take().toList(), reversed);
}

// The rows are sorted by names lowered without a text made for each: the order must be the one
// QString::toLower() gives, whatever the name is written in.
TEST(OnlineNames, NamesAreLoweredAsTextsAre)
{
    const QString names[] = {"anna", "Anna", "ANNA_1", "zoë", "ZOË", "Ärger", "İstanbul", "STRASSE", "straße",
                             "ΣΊΣΥΦΟΣ", "日本", "", "A", "@Z[`", "a\U0001F600B"};
    QString buffer;
    for (const QString &name : names)
        EXPECT_EQ(quelto::lowered(name, buffer).toString(), name.toLower()) << qPrintable(name);
}

}  // namespace

