#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace quelto {

// Copies of damaged or doubtful files are kept beside the file they came from, named
// "<file>.damaged-<UTC time>" or "<file>.kept-<UTC time>" (numbered when the time is taken), so
// that nothing is lost unseen. Of those of one file, the newest is always kept; the others go once
// they are older than `maxAgeDays`, or when more than `maxPerFile` newer ones exist.
struct KeptAsidePolicy {
    int maxAgeDays = 30;
    int maxPerFile = 5;
};

// Removes what the policy lets go in `folder` (not in its subfolders); returns the names removed.
// The age is read from the name, which records when the copy was made.
QStringList removeOldKeptAsideFiles(const QString &folder, const QDateTime &now = QDateTime::currentDateTimeUtc(),
                                    KeptAsidePolicy policy = {});

}  // namespace quelto
