// The index of a stored conversation on its own, against a plain list of the same records: after
// every change the list goes through (appends, inserts, removals, replacements), each record is
// among the candidates of its id and of its content, and the candidates are those records, give or
// take the few that share a hash or that a removal left naming a neighbour.
#include "services/storage/message_index.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <algorithm>
#include <tuple>

using quelto::MessageIndex;

namespace {

struct Stored {
    QString id;
    QString text;
};

QVariantMap recordOf(const Stored &stored)
{
    return {{"id", stored.id}, {"from", "boris"}, {"text", stored.text}, {"time", "2024-05-01T10:00:00"}};
}

struct Case {
    const char *name;
    int records;
    // Every `repeatEvery`-th record repeats the id and text of the one `repeatEvery` before it
    // (0: none repeats), so that one id names several positions.
    int repeatEvery;
    // Changes after the first records, each an insert, a removal or a replacement at random.
    int changes;
};

class MessageIndexModel : public ::testing::TestWithParam<Case> {};

TEST_P(MessageIndexModel, EveryRecordIsACandidateOfItsIdAndContentAfterEachChange)
{
    const Case &c = GetParam();
    QRandomGenerator random(17);
    QList<Stored> list;
    MessageIndex index;
    int made = 0;
    const auto next = [&] {
        const int n = made++;
        if (c.repeatEvery > 0 && n % c.repeatEvery == 0 && n >= c.repeatEvery)
            return list.at(random.bounded(list.size()));
        return Stored{QStringLiteral("m%1").arg(n), QStringLiteral("text %1").arg(n)};
    };
    for (int i = 0; i < c.records; ++i) {
        list.append(next());
        index.followAppend(recordOf(list.last()), list.size() - 1);
    }
    // Positions a removal left in the index: they name the record after, one candidate more.
    qsizetype removals = 0;
    for (int i = 0; i < c.changes; ++i) {
        const qsizetype at = random.bounded(list.size());
        switch (random.bounded(3)) {
        case 0:
            list.insert(at, next());
            index.followInsert(recordOf(list.at(at)), at);
            break;
        case 1:
            list.remove(at);
            index.followRemove(at);
            ++removals;
            break;
        default:
            list[at] = next();
            index.followReplace(recordOf(list.at(at)), at);
            break;
        }
    }
    ASSERT_EQ(index.covered, list.size());

    QHash<QString, QList<qsizetype>> positionsOfId;
    for (qsizetype i = 0; i < list.size(); ++i)
        positionsOfId[list.at(i).id].append(i);
    qsizetype extras = 0;
    for (auto it = positionsOfId.cbegin(); it != positionsOfId.cend(); ++it) {
        const Stored &stored = list.at(it->first());
        const QList<qsizetype> byId = index.candidates(stored.id, {}, {}, {});
        const QList<qsizetype> byContent = index.candidates({}, "boris", stored.text, "2024-05-01T10:00:00");
        for (const qsizetype position : *it) {
            ASSERT_TRUE(std::binary_search(byId.cbegin(), byId.cend(), position)) << qPrintable(stored.id) << " at " << position;
            ASSERT_TRUE(std::binary_search(byContent.cbegin(), byContent.cend(), position))
                << qPrintable(stored.id) << " at " << position;
        }
        extras += byId.size() - it->size();
    }
    // A replaced record's old id still names its position, and a removed one names its neighbour.
    EXPECT_LE(extras, qsizetype(c.changes) + removals) << "candidates that are no such record";
    EXPECT_TRUE(index.candidates(QStringLiteral("never stored"), {}, {}, {}).isEmpty());
}

TEST(MessageIndexRestored, ARecordStoredAgainInItsPlaceKeepsTheIndexItsSize)
{
    // A flood of reactions or receipts stores the same records again and again: the index names
    // each once, not once per time it was stored, and still finds them all.
    MessageIndex index;
    const int records = 200;
    // The record at 50 is a copy of the one at 49 (the same id and content): a chain under its key.
    const auto messageAt = [](int position) { return position == 50 ? 49 : position; };
    for (int i = 0; i < records; ++i)
        index.followAppend(recordOf({QStringLiteral("m%1").arg(messageAt(i)), QStringLiteral("text %1").arg(messageAt(i))}), i);
    const qsizetype kept = index.positionsKept();
    ASSERT_EQ(kept, 2 * records);
    for (int round = 0; round < 1'000; ++round) {
        const int at = round % 2 == 0 ? 7 : 50;  // a single entry, and the head of a chain
        QVariantMap record = recordOf({QStringLiteral("m%1").arg(messageAt(at)), QStringLiteral("text %1").arg(messageAt(at))});
        record.insert(QStringLiteral("reactions"), QVariantMap{{QStringLiteral("anna"), QString::number(round)}});
        index.followReplace(record, at);
    }
    EXPECT_EQ(index.positionsKept(), kept);
    for (const auto &[id, text, positions] :
         {std::tuple{"m7", "text 7", QList<qsizetype>{7}}, std::tuple{"m49", "text 49", QList<qsizetype>{49, 50}}}) {
        EXPECT_EQ(index.candidates(QString::fromLatin1(id), {}, {}, {}), positions) << id;
        EXPECT_EQ(index.candidates({}, QStringLiteral("boris"), QString::fromLatin1(text),
                                   QStringLiteral("2024-05-01T10:00:00")),
                  positions)
            << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, MessageIndexModel,
                         ::testing::Values(Case{"AppendsOnly", 5'000, 0, 0}, Case{"ManyCopies", 3'000, 2, 0},
                                           Case{"ChangedAfterward", 2'000, 0, 600},
                                           Case{"CopiesChangedAfterward", 2'000, 3, 600}),
                         [](const auto &info) { return info.param.name; });

}  // namespace
