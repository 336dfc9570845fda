/*
 * Thins out the copies kept beside damaged files. Names in one folder are grouped by the file they
 * came from, each group is sorted newest first, and what the policy no longer covers is deleted.
 */
#include "platform/kept_aside_files.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>
#include <map>
#include <vector>

namespace quelto {
namespace {

Q_LOGGING_CATEGORY(lcKeptAside, "quelto.storage")

struct KeptCopy {
    QString name;
    QDateTime madeAt;
    int number = 0;  // the count added when two were made in the same millisecond
};

}  // namespace

QStringList removeOldKeptAsideFiles(const QString &folder, const QDateTime &now, KeptAsidePolicy policy)
{
    // The first group is greedy, so a copy of a copy is grouped under the full name of the inner
    // copy, not under the first original.
    static const QRegularExpression pattern(
        QStringLiteral("^(.+)\\.(?:damaged|kept)-(\\d{8}-\\d{6}-\\d{3})(?:-(\\d+))?$"));
    std::map<QString, std::vector<KeptCopy>> byOriginal;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden)) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (!match.hasMatch())
            continue;
        QDateTime madeAt = QDateTime::fromString(match.captured(2), QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        if (!madeAt.isValid())
            continue;  // not a name this program gave: left alone
        // The parsed text carries no zone and is read as local time; this keeps the digits and
        // marks them as UTC.
        madeAt.setTimeSpec(Qt::UTC);
        byOriginal[match.captured(1)].push_back({name, madeAt, match.captured(3).toInt()});
    }
    QStringList removed;
    const QDateTime oldest = now.addDays(-policy.maxAgeDays);
    for (auto &[original, copies] : byOriginal) {
        std::sort(copies.begin(), copies.end(), [](const KeptCopy &a, const KeptCopy &b) {
            return a.madeAt != b.madeAt ? a.madeAt > b.madeAt : a.number > b.number;
        });
        for (size_t i = 1; i < copies.size(); ++i) {  // the newest stays whatever its age
            // With maxPerFile at 5, indexes 1 to 4 stay while they are young enough, and index 5
            // goes whatever its age.
            if (copies[i].madeAt >= oldest && i < size_t(policy.maxPerFile))
                continue;
            // A failed removal is only logged, and the loop goes on to the other copies.
            if (QFile::remove(dir.filePath(copies[i].name)))
                removed.append(copies[i].name);
            else
                qCWarning(lcKeptAside).noquote() << "Could not remove the old kept-aside file" << dir.filePath(copies[i].name);
        }
    }
    if (!removed.isEmpty())
        qCInfo(lcKeptAside).noquote() << "Removed old kept-aside copies of damaged files:" << removed.join(QStringLiteral(", "));
    return removed;
}

}  // namespace quelto
