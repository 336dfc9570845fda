// Old copies of damaged files go at start-up: the newest of each file stays, the others once they
// are older than 30 days or more than 5 newer ones exist.
#include "platform/kept_aside_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using quelto::removeOldKeptAsideFiles;

namespace {

// Checks the clean-up of old copies against a table of folders: each case creates its files, runs
// the clean-up once and compares what is left by name. The files are all written moments before
// the call, so their age can come from nothing but the time stamp in the name. That stamp is
// counted back from this fixed UTC moment, which is also handed to the clean-up as the present.
const QDateTime kNow = QDateTime(QDate(2026, 6, 15), QTime(12, 0), Qt::UTC);

// Builds the name a copy made that many days before kNow would have. For "p.json", "damaged", 40
// and 1 it is "p.json.damaged-20260506-120000-000-1"; number 0 adds no suffix.
QString asideName(const QString &file, const char *label, int daysAgo, int number = 0)
{
    QString name = QStringLiteral("%1.%2-%3").arg(file, QLatin1String(label),
                                                   kNow.addDays(-daysAgo).toString("yyyyMMdd-HHmmss-zzz"));
    if (number > 0)
        name += QStringLiteral("-%1").arg(number);
    return name;
}

}  // namespace

TEST(KeptAsideFiles, OnlyTheNewestAndTheRecentFewOfEachFileStay)
{
    // The limits are tested from both sides: 29 days stays and 31 goes, while of seven copies aged
    // 1 to 7 days the last two go by count alone.
    const struct {
        const char *name;
        QStringList files;
        QStringList remaining;
    } cases[] = {
        {"one old copy is the newest and stays",
         {asideName("chat_messages.box", "damaged", 400)},
         {asideName("chat_messages.box", "damaged", 400)}},
        {"copies past 30 days go, except the newest",
         {asideName("avatars.box", "damaged", 31), asideName("avatars.box", "damaged", 45),
          asideName("avatars.box", "damaged", 29)},
         {asideName("avatars.box", "damaged", 29)}},
        {"beyond five per file, the oldest go",
         {asideName("a.box", "damaged", 1), asideName("a.box", "damaged", 2), asideName("a.box", "damaged", 3),
          asideName("a.box", "damaged", 4), asideName("a.box", "damaged", 5), asideName("a.box", "damaged", 6),
          asideName("a.box", "damaged", 7)},
         {asideName("a.box", "damaged", 1), asideName("a.box", "damaged", 2), asideName("a.box", "damaged", 3),
          asideName("a.box", "damaged", 4), asideName("a.box", "damaged", 5)}},
        {"two made in the same millisecond: the numbered one is newer",
         {asideName("p.json", "damaged", 40), asideName("p.json", "damaged", 40, 1)},
         {asideName("p.json", "damaged", 40, 1)}},
        {"each file counts its own copies",
         {asideName("a.box", "damaged", 60), asideName("a.boxc", "kept", 60), asideName("a.boxc", "kept", 90),
          asideName("b.box", "damaged", 60)},
         {asideName("a.box", "damaged", 60), asideName("a.boxc", "kept", 60), asideName("b.box", "damaged", 60)}},
        {"names this program did not give are left alone",
         {"a.box", "a.box.damaged-notatime", "notes.kept-20200101-000000-000.txt", "a.box.damaged-20201399-000000-000",
          asideName("a.box", "damaged", 100)},
         {"a.box", "a.box.damaged-notatime", "notes.kept-20200101-000000-000.txt", "a.box.damaged-20201399-000000-000",
          asideName("a.box", "damaged", 100)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so copies left by one case are not counted in the next.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        for (const QString &file : c.files) {
            QFile out(dir.filePath(file));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write("x");
        }
        ASSERT_TRUE(QDir(dir.path()).mkpath("sub"));
        // Two copies of one file are needed here: a single one would stay as the newest even if
        // the clean-up went into subfolders, while the one of 200 days would then be removed.
        QFile nested(dir.filePath("sub/" + asideName("a.box", "damaged", 100)));
        ASSERT_TRUE(nested.open(QIODevice::WriteOnly));
        nested.close();
        QFile older(dir.filePath("sub/" + asideName("a.box", "damaged", 200)));
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        older.close();

        const QStringList removed = removeOldKeptAsideFiles(dir.path(), kNow);
        QStringList remaining = QDir(dir.path()).entryList(QDir::Files);
        // The table lists files by age, so both lists are sorted before they are compared.
        remaining.sort();
        QStringList expected = c.remaining;
        expected.sort();
        EXPECT_EQ(remaining, expected);
        // The returned list has to account for each file that went: seven copies with five
        // remaining means two entries.
        EXPECT_EQ(removed.size(), c.files.size() - c.remaining.size());
        EXPECT_EQ(QDir(dir.filePath("sub")).entryList(QDir::Files).size(), 2);  // only the folder itself
    }
}
