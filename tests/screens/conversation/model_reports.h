#pragma once

#include <QAbstractItemModel>
#include <QList>

#include <gtest/gtest.h>


#include "support/frame_burst.h"

#include <utility>

namespace quelto::test {

// What an item model announced since the last clear(), row by row.
struct ModelReports {
    int resets = 0;
    int insertions = 0;  // announcements of inserted rows, however many rows each
    QList<int> inserted, removed;
    QList<std::pair<int, QList<int>>> changed;  // row, roles
    ModelReports(const ModelReports &) = delete;  // its connections point at this object
    ModelReports &operator=(const ModelReports &) = delete;
    explicit ModelReports(QAbstractItemModel &model)
    {
        m_connections << QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { ++resets; });
        m_connections << QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex &, int first, int last) {
            ++insertions;
            for (int row = first; row <= last; ++row)
                inserted << row;
        });
        m_connections << QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex &, int first, int last) {
            for (int row = first; row <= last; ++row)
                removed << row;
        });
        m_connections << QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                             for (int row = from.row(); row <= to.row(); ++row)
                                 changed.append({row, roles});
                         });
    }
    ~ModelReports()
    {
        for (const QMetaObject::Connection &connection : std::as_const(m_connections))
            QObject::disconnect(connection);
    }
    void clear()
    {
        resets = 0;
        insertions = 0;
        inserted.clear();
        removed.clear();
        changed.clear();
    }

private:
    QList<QMetaObject::Connection> m_connections;
};

// A burst of `added` new rows reached the model as one insertion a turn at the most, never as a
// reset. How long a click waits meanwhile is a matter of speed, measured by the benchmarks.
inline void expectBurstArrivedOncePerTurn(const ModelReports &reports, const BurstReport &burst, int added)
{
    EXPECT_EQ(reports.resets, 0);
    EXPECT_GE(reports.insertions, 1);
    EXPECT_LE(reports.insertions, burst.turns) << "the list heard of the rows more than once a turn";
    EXPECT_EQ(reports.inserted.size(), added);
}

}  // namespace quelto::test
