// The list model applies a conversation's row changes one row at a time and stays a consistent
// item model throughout (checked by Qt's model tester on every signal).
#include "screens/conversation/message_list_model.h"

#include "screens/conversation/model_reports.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include <functional>

using namespace quelto;
using namespace quelto::test;

namespace {

const QTimeZone kBerlin("Europe/Berlin");

QVariantMap at(const QString &id, const QString &time, QVariantMap extra = {})
{
    QVariantMap record{{"id", id}, {"from", "anna"}, {"to", "boris"}, {"text", "x " + id}, {"time", time}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        record.insert(it.key(), it.value());
    return record;
}

struct ModelFixture {
    MessageRecordList rows{{at("1", "2026-12-14T09:00:00+01:00"), at("2", "2026-12-15T09:00:00+01:00"),
                            at("3", "2026-12-15T09:05:00+01:00", {{"status", "sent"}})}};
    MessageListModel model;
    // Aborts the test program on the first inconsistency the model shows.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    ModelReports reports{model};
    ModelFixture()
    {
        MessageDayContext day;
        day.zone = kBerlin;
        day.today = QDate(2026, 12, 15);
        day.todayText = "Сегодня";
        day.yesterdayText = "Вчера";
        model.setDayContext(day);
        model.setSource(&rows);
        reports.clear();
    }
    QStringList ids() const
    {
        QStringList out;
        for (int row = 0; row < model.rowCount(); ++row)
            out << model.data(model.index(row), MessageListModel::IdRole).toString();
        return out;
    }
};

struct RowChange {
    const char *name;
    std::function<void(ModelFixture &)> change;  // changes the source, then tells the model
    QStringList ids;                             // the rows afterwards
    QList<int> inserted, removed;
    QList<int> changedRows;  // rows reported changed, in order (separator updates included)
};

TEST(MessageListModel, EachRowChangeIsReportedAsThatRowOnly)
{
    const QList<RowChange> cases = {
        {"a receipt",
         [](ModelFixture &f) {
             f.rows.records()[2].insert("status", "read");
             f.model.rowUpdated(2);
         },
         {"1", "2", "3"}, {}, {}, {2}},
        {"a newest message",
         [](ModelFixture &f) {
             f.rows.records().append(at("4", "2026-12-15T10:00:00+01:00"));
             f.model.rowInserted(3);
         },
         {"1", "2", "3", "4"}, {3}, {}, {}},
        // Inserted above the first message of a day, the new row takes that day's separator.
        {"an older message of the same day",
         [](ModelFixture &f) {
             f.rows.records().insert(1, at("1b", "2026-12-15T08:00:00+01:00"));
             f.model.rowInserted(1);
         },
         {"1", "1b", "2", "3"}, {1}, {}, {2}},
        {"a message removed",
         [](ModelFixture &f) {
             f.rows.records().removeAt(1);
             f.model.rowRemoved(1);
         },
         {"1", "3"}, {}, {1}, {1}},
        {"the newest message removed",
         [](ModelFixture &f) {
             f.rows.records().removeLast();
             f.model.rowRemoved(2);
         },
         {"1", "2"}, {}, {2}, {}},
        // A page of older history above the first row: one insertion of its rows, and the row
        // below it may lose its day's separator to them.
        {"a page of older messages",
         [](ModelFixture &f) {
             f.rows.records().insert(0, at("0a", "2026-12-14T08:00:00+01:00"));
             f.rows.records().insert(1, at("0b", "2026-12-14T08:30:00+01:00"));
             f.model.rowsInserted(0, 2);
         },
         {"0a", "0b", "1", "2", "3"}, {0, 1}, {}, {2}},
        // The oldest rows a long list lets go: one removal, and the first row left takes the
        // oldest day's separator.
        {"the two oldest messages gone together",
         [](ModelFixture &f) {
             f.rows.records().remove(0, 2);
             f.model.rowsRemoved(0, 2);
         },
         {"3"}, {}, {0, 1}, {0}},
        {"an update that changes nothing",
         [](ModelFixture &f) { f.model.rowUpdated(0); },
         {"1", "2", "3"}, {}, {}, {}},
    };
    for (const RowChange &c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture f;
        c.change(f);
        EXPECT_EQ(f.ids(), c.ids);
        EXPECT_EQ(f.model.messages(), f.rows.records());
        EXPECT_EQ(f.reports.resets, 0);
        EXPECT_EQ(f.reports.inserted, c.inserted);
        EXPECT_EQ(f.reports.removed, c.removed);
        QList<int> changedRows;
        for (const auto &[row, roles] : f.reports.changed)
            changedRows << row;
        EXPECT_EQ(changedRows, c.changedRows);
    }
}

// A burst that changes the same rows again and again within one turn (reactions flipping,
// receipts catching up) reports each changed row once when the turn ends, wherever a row that
// went meanwhile moved the others.
TEST(MessageListModel, ARowChangedManyTimesInOneTurnIsReportedOnce)
{
    ModelFixture f;
    f.model.setBatched(true);
    for (int round = 0; round < 500; ++round)
        for (const int row : {2, 0, 2, 1}) {
            f.rows.records()[row].insert("status", round % 2 ? "read" : "delivered");
            f.model.rowUpdated(row);
            f.model.rowLookChanged(row);
        }
    f.rows.records().removeAt(1);
    f.model.rowRemoved(1);
    f.rows.records()[1].insert("status", "read");
    f.model.rowUpdated(1);
    EXPECT_TRUE(f.reports.changed.isEmpty()) << "reported before the turn ended";
    f.model.applyPendingChanges();
    EXPECT_EQ(f.model.messages(), f.rows.records());
    EXPECT_EQ(f.reports.removed, QList<int>{1});
    QList<int> changedRows;
    for (const auto &[row, roles] : f.reports.changed)
        if (!roles.contains(MessageListModel::DaySeparatorRole))
            changedRows << row;
    // Each surviving row once as its record changed and once as its look did.
    std::sort(changedRows.begin(), changedRows.end());
    EXPECT_EQ(changedRows, (QList<int>{0, 0, 1, 1}));
}

// The source rewrote a record with what it held (a copy now, equal to the model's): nothing is
// reported, and the model takes the source's record instead of keeping a second copy of it.
TEST(MessageListModel, AnEqualRewrittenRowIsSharedNotKeptTwice)
{
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "batched" : "at once");
        ModelFixture f;
        f.model.setBatched(batched);
        f.rows.records()[2].insert("status", "sent");
        ASSERT_FALSE(f.rows.records().at(2).isSharedWith(f.model.messages().at(2)));
        f.model.rowUpdated(2);
        f.model.applyPendingChanges();
        EXPECT_TRUE(f.reports.changed.isEmpty());
        EXPECT_TRUE(f.model.messages().at(2).isSharedWith(f.rows.records().at(2)));
    }
}

TEST(MessageListModel, SeparatorsFollowInsertionsAndRemovals)
{
    ModelFixture f;
    EXPECT_EQ(f.model.daySeparatorAt(1), std::optional<QString>("Сегодня"));
    f.rows.records().insert(1, at("1b", "2026-12-15T08:00:00+01:00"));
    f.model.rowInserted(1);
    EXPECT_EQ(f.model.daySeparatorAt(1), std::optional<QString>("Сегодня"));
    EXPECT_EQ(f.model.daySeparatorAt(2), std::nullopt);
    ASSERT_EQ(f.reports.changed.size(), 1);
    EXPECT_EQ(f.reports.changed.first().second, QList<int>{MessageListModel::DaySeparatorRole});
    // The oldest message always has one: removing it hands it to the next.
    f.rows.records().removeFirst();
    f.model.rowRemoved(0);
    EXPECT_EQ(f.model.daySeparatorAt(0), std::optional<QString>("Сегодня"));
    // A changed time moves the boundary below the row too.
    f.reports.clear();
    f.rows.records()[1].insert("time", "2026-12-16T09:00:00+01:00");
    f.model.rowUpdated(1);
    EXPECT_EQ(f.reports.changed.size(), 2);
    EXPECT_TRUE(f.model.daySeparatorAt(1).has_value());
}

TEST(MessageListModel, ResetsAndDisagreementsReloadTheWholeSource)
{
    ModelFixture f;
    f.rows.records() = {at("9", "2026-12-15T11:00:00+01:00")};
    f.model.reload();
    EXPECT_EQ(f.reports.resets, 1);
    EXPECT_EQ(f.ids(), QStringList{"9"});

    // A report that does not fit the source (a wrong index, a count that does not match) cannot
    // be applied as one row: the model reads the source again instead of guessing.
    const QList<std::pair<const char *, std::function<void()>>> misfits = {
        {"insert past the end", [&] { f.model.rowInserted(5); }},
        {"insert without a new row", [&] { f.model.rowInserted(0); }},
        {"a run longer than the rows added", [&] { f.model.rowsInserted(0, 2); }},
        {"update out of range", [&] { f.model.rowUpdated(-1); }},
        {"remove without a row gone", [&] { f.model.rowRemoved(0); }},
        {"a run longer than the rows gone", [&] { f.model.rowsRemoved(0, 2); }},
    };
    for (const auto &[name, report] : misfits) {
        SCOPED_TRACE(name);
        const int before = f.reports.resets;
        report();
        EXPECT_EQ(f.reports.resets, before + 1);
        EXPECT_EQ(f.model.messages(), f.rows.records());
    }

    // Without a source the list is empty.
    f.model.setSource(nullptr);
    EXPECT_EQ(f.model.rowCount(), 0);
    f.model.rowUpdated(0);
    EXPECT_EQ(f.model.rowCount(), 0);
    EXPECT_EQ(f.model.order(), MessageRowSource::Order::newestFirst);
}

// Whatever changed, a row is found by its id as a pass over the rows would find it: the first row
// holding it, -1 for an id no row holds.
TEST(MessageListModel, RowsAreFoundByIdAfterEveryKindOfChange)
{
    ModelFixture f;
    f.model.setBatched(true);
    const QList<std::pair<const char *, std::function<void()>>> changes = {
        {"rows appended in a burst",
         [&] {
             for (int i = 4; i < 8; ++i) {
                 f.rows.records().append(at(QString::number(i), "2026-12-15T10:0" + QString::number(i) + ":00+01:00"));
                 f.model.rowInserted(int(f.rows.records().size()) - 1);
             }
         }},
        {"a page of older ones",
         [&] {
             f.rows.records().insert(0, at("0", "2026-12-13T09:00:00+01:00"));
             f.model.rowsInserted(0, 1);
         }},
        {"a row with an id held twice",
         [&] {
             f.rows.records().append(at("2", "2026-12-15T11:00:00+01:00"));
             f.model.rowInserted(int(f.rows.records().size()) - 1);
         }},
        {"a row in the middle removed",
         [&] {
             f.rows.records().removeAt(2);
             f.model.rowRemoved(2);
         }},
        {"a row whose id changed",
         [&] {
             f.rows.records()[1].insert("id", "1x");
             f.model.rowUpdated(1);
         }},
        {"the oldest rows let go",
         [&] {
             f.rows.records().remove(0, 3);
             f.model.rowsRemoved(0, 3);
         }},
        {"a reload",
         [&] {
             f.rows.records().prepend(at("z", "2026-12-12T09:00:00+01:00"));
             f.model.reload();
         }},
    };
    for (const auto &[name, change] : changes) {
        SCOPED_TRACE(name);
        // Looked up before the change too, so that the index exists while the rows change.
        EXPECT_EQ(f.model.rowOfId("3"), f.ids().indexOf("3"));
        change();
        f.model.applyPendingChanges();
        ASSERT_EQ(f.model.messages(), f.rows.records());
        const QStringList ids = f.ids();
        for (const QString &id : QStringList{"z", "0", "1", "1x", "2", "3", "4", "7", "absent"})
            EXPECT_EQ(f.model.rowOfId(id), ids.indexOf(id)) << id.toStdString();
    }
    EXPECT_EQ(f.model.rowOfId(""), -1);
}

}  // namespace
