// The set of online people against a plain model of it (a list in the order they came online):
// after every change of a long run of comings and goings, the same names are online, in the same
// order, found by name; lists that differ only in order are the same set.
#include "screens/chat_list/online_names.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QStringList>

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
            ASSERT_EQ(online.inOrder(), model) << "after change " << i;
        }
    }
    EXPECT_EQ(online.inOrder(), model);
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

}  // namespace
