#pragma once

#include <QAbstractItemModel>
#include <QList>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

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
// reset; with lots of several frames a turn, a click waited for one lot, not for the conversation:
// within 100 ms, or on a machine too slow for that, within a few times what `reference` cost.
inline void expectBurstArrivedOncePerTurn(const ModelReports &reports, const BurstReport &burst, int added,
                                          const BurstReport *reference)
{
    using namespace std::chrono_literals;
    EXPECT_EQ(reports.resets, 0);
    EXPECT_GE(reports.insertions, 1);
    EXPECT_LE(reports.insertions, burst.turns) << "the list heard of the rows more than once a turn";
    EXPECT_EQ(reports.inserted.size(), added);
    if (reference) {
        EXPECT_LE(burst.worstWait, std::max<std::chrono::microseconds>(100ms, 8 * reference->worstWait))
            << "reference " << reference->worstWait.count() << " µs";
    }
}

}  // namespace quelto::test
