#pragma once
// What the box crash test's writer does, shared by the writer program and the test that checks
// the box after each kill.
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace quelto::box::test::crash {

inline constexpr char kFolderVariable[] = "QUELTO_BOX_CRASH_FOLDER";
inline constexpr char kStartVariable[] = "QUELTO_BOX_CRASH_START";
inline constexpr char kBurstsVariable[] = "QUELTO_BOX_CRASH_BURSTS";
// The parent kills a child after up to this many reported writes; a child writes at most twice as
// many operations, then exits.
inline constexpr int kMostAcksBeforeKill = 120;
inline constexpr qint64 kChildOperations = 2 * kMostAcksBeforeKill;

struct Change {
    QString key;
    std::optional<QVariant> value;  // nullopt: remove
};

// The i-th operation of the writer: mostly puts of a payload of varying size over 97 keys, so the
// box compacts every few dozen writes; some removals and some two-key puts in one append. In
// bursts the keys repeat within a few operations, so a turn writes some keys more than once.
inline std::vector<Change> operation(qint64 i, bool bursts)
{
    const auto key = [bursts](qint64 n) { return QStringLiteral("k%1").arg((bursts ? n / 3 : n) % 97); };
    const auto value = [](qint64 n) {
        // Now and then a large value, so that a kill can land inside its write.
        const int size = n % 29 == 0 ? 300'000 : int((n * 7919) % 6000);
        return QVariant(QVariantMap{{"i", n}, {"pad", QString(size, QChar(u'a' + int(n % 26)))}});
    };
    if (i % 13 == 5)
        return {{key(i), std::nullopt}};
    if (i % 17 == 3)
        return {{key(i), value(i)}, {key(i + 1), value(i + 1)}};
    return {{key(i), value(i)}};
}

// The operations made in one event-loop turn start at a burst's first one: one each, or up to 23.
inline qint64 burstEnd(qint64 start, bool bursts)
{
    return start + (bursts ? 1 + (start * 7) % 23 : 1);
}

}  // namespace quelto::box::test::crash
