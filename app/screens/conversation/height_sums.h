#pragma once

#include <QVector>
#include <QtGlobal>

#include <vector>

namespace quelto {

// The heights of a message list's rows as running sums (a Fenwick tree): the rows whose height is
// known or kept from before, added up, and the number of rows not measured yet, over any run of
// rows in O(log n). The list finds the first row near its viewport with them instead of adding up
// every row between its anchored end and the viewport.
class HeightSums {
public:
    // The list's own encoding: h >= 0 measured, -1 unknown, -2 - h kept from before (h).
    static qint64 fixedPart(int stored) { return stored >= 0 ? stored : stored <= -2 ? -2 - qint64(stored) : 0; }
    static int unknownPart(int stored) { return stored == -1 ? 1 : 0; }

    void rebuild(const QVector<int> &heights)
    {
        const qsizetype n = heights.size();
        m_fixed.assign(size_t(n) + 1, 0);
        m_unknown.assign(size_t(n) + 1, 0);
        for (qsizetype i = 0; i < n; ++i) {
            const size_t at = size_t(i) + 1;
            m_fixed[at] += fixedPart(heights[i]);
            m_unknown[at] += unknownPart(heights[i]);
            const size_t parent = at + (at & (~at + 1));
            if (parent <= size_t(n)) {
                m_fixed[parent] += m_fixed[at];
                m_unknown[parent] += m_unknown[at];
            }
        }
    }
    qsizetype size() const { return qsizetype(m_fixed.size()) - 1; }
    // The row's stored height went from `before` to `after`.
    void change(qsizetype row, int before, int after)
    {
        const qint64 fixed = fixedPart(after) - fixedPart(before);
        const qint64 unknown = unknownPart(after) - unknownPart(before);
        if (fixed == 0 && unknown == 0)
            return;
        for (size_t at = size_t(row) + 1; at < m_fixed.size(); at += at & (~at + 1)) {
            m_fixed[at] += fixed;
            m_unknown[at] += unknown;
        }
    }
    // Rows [0, count): the known and kept heights added up, and how many are unknown.
    qint64 fixedBefore(qsizetype count) const { return sum(m_fixed, count); }
    qint64 unknownBefore(qsizetype count) const { return sum(m_unknown, count); }

private:
    static qint64 sum(const std::vector<qint64> &tree, qsizetype count)
    {
        qint64 total = 0;
        for (size_t at = size_t(count); at > 0; at -= at & (~at + 1))
            total += tree[at];
        return total;
    }
    std::vector<qint64> m_fixed{0};
    std::vector<qint64> m_unknown{0};
};

}  // namespace quelto
