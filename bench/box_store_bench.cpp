// Opening and reading a box of 100 000 message records beside SQLite in WAL mode holding the same
// records (the reference) and plain read() of the same bytes (the floor); and putting records one
// at a time, each written to the file inside the timing, beside write() of the same encoded frame
// (the reference) and SQLite.
#include <benchmark/benchmark.h>

#include "platform/box/box_codec.h"
#include "platform/box/box_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

using namespace quelto::box;

namespace {

// The fixture stores the box's records in batches of 1000 and writes no partial batch, so this has
// to stay a multiple of 1000.
constexpr int kRecords = 100'000;

// Builds the same twelve fields for a given number each time, so both stores hold equal data. Odd
// numbers are sent by "anna" and marked as one's own, even ones come from "boris", and each tenth
// is edited: record 10 is from "boris", not one's own, and edited.
QVariantMap record(int i)
{
    return {{"id", QString::number(1734000000000000LL + i)},
            {"from", i % 2 ? "anna" : "boris"},
            {"to", i % 2 ? "boris" : "anna"},
            {"text", QStringLiteral("Привет! Сообщение номер %1, чтобы текст был похож на настоящий.").arg(i)},
            {"time", "2026-12-15T10:00:00.123"},
            {"messageType", "text"},
            {"status", "delivered"},
            {"isMe", i % 2 == 1},
            {"readByMe", true},
            {"isPinned", false},
            {"isEdited", i % 10 == 0},
            {"fileSize", i}};
}

// Takes the three codes that mean success for the calls made here, done and row being what a step
// returns. Anything else ends the process, since timings after a failed call would mean nothing.
void check(int rc, sqlite3 *db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

sqlite3 *openDatabase(const QString &path)
{
    sqlite3 *db = nullptr;
    check(sqlite3_open(QFile::encodeName(path).constData(), &db), db);
    // WAL mode is stored in the database file, but the synchronous setting belongs to the
    // connection, so both are applied at each open. With NORMAL in WAL mode a commit doesn't wait
    // for a sync to disk.
    check(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr), db);
    return db;
}

const char *kCreate = "CREATE TABLE IF NOT EXISTS messages (key TEXT PRIMARY KEY, id TEXT, sender TEXT, recipient TEXT, "
                      "text TEXT, time TEXT, messageType TEXT, status TEXT, isMe INTEGER, readByMe INTEGER, "
                      "isPinned INTEGER, isEdited INTEGER, fileSize INTEGER)";
// The thirteen placeholders follow the column order of `kCreate`; a change to the columns has to
// be made there, here, in `bindRecord` and in the reads of `readSqlite`.
const char *kInsert = "INSERT OR REPLACE INTO messages VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)";

void bindRecord(sqlite3_stmt *statement, const QString &key, const QVariantMap &r)
{
    const auto text = [&](int column, const QString &value) {
        const QByteArray utf8 = value.toUtf8();
        // SQLite is told to take its own copy, because the UTF-8 bytes are gone when this lambda
        // returns, before the statement is stepped.
        sqlite3_bind_text(statement, column, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    };
    text(1, key);
    text(2, r.value("id").toString());
    text(3, r.value("from").toString());
    text(4, r.value("to").toString());
    text(5, r.value("text").toString());
    text(6, r.value("time").toString());
    text(7, r.value("messageType").toString());
    text(8, r.value("status").toString());
    sqlite3_bind_int(statement, 9, r.value("isMe").toBool());
    sqlite3_bind_int(statement, 10, r.value("readByMe").toBool());
    sqlite3_bind_int(statement, 11, r.value("isPinned").toBool());
    sqlite3_bind_int(statement, 12, r.value("isEdited").toBool());
    sqlite3_bind_int64(statement, 13, r.value("fileSize").toLongLong());
}

// One folder holding the same records as a box file and as an SQLite database.
struct Fixture {
    // Declared before the path, whose initialiser uses it. The folder is removed with the fixture.
    QTemporaryDir dir;
    QString databasePath = dir.filePath("messages.sqlite");

    Fixture()
    {
        {
            // The store lives only in this inner block, so it is closed before `readBox` opens the
            // same folder.
            BoxStore store(dir.path());
            Box &box = store.open("messages");
            QList<std::pair<BoxKey, QVariant>> batch;
            for (int i = 0; i < kRecords; ++i) {
                batch.append({QString::number(1734000000000000LL + i), record(i)});
                if (batch.size() == 1000) {
                    box.putAll(batch);
                    batch.clear();
                }
            }
        }
        sqlite3 *db = openDatabase(databasePath);
        check(sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr), db);
        // One transaction around all the inserts; without it each row would be committed on its
        // own and the setup would take far longer.
        check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        sqlite3_stmt *insert = nullptr;
        check(sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr), db);
        for (int i = 0; i < kRecords; ++i) {
            bindRecord(insert, QString::number(1734000000000000LL + i), record(i));
            check(sqlite3_step(insert), db);
            // A stepped statement has to be reset before new values can be bound to it.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        sqlite3_close(db);
    }
    // Built on the first call and shared by the read benchmarks. They call it ahead of their
    // loops, so the filling of both stores is not timed.
    static Fixture &instance()
    {
        static Fixture fixture;
        return fixture;
    }
};

QString columnText(sqlite3_stmt *statement, int column)
{
    // The text belongs to SQLite and lasts only until the next step, so it is converted into a
    // string of its own.
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, column)),
                             sqlite3_column_bytes(statement, column));
}

// Times the whole path from opening to closing, including the building of a map per row, so that
// the result is comparable to the values a box hands out.
void readSqlite(benchmark::State &state)
{
    Fixture &fixture = Fixture::instance();
    for (auto _ : state) {
        sqlite3 *db = openDatabase(fixture.databasePath);
        sqlite3_stmt *select = nullptr;
        // The keys are numbers of equal length, so their order as text is also their order as
        // numbers.
        check(sqlite3_prepare_v2(db, "SELECT * FROM messages ORDER BY key", -1, &select, nullptr), db);
        QList<std::pair<QString, QVariantMap>> rows;
        rows.reserve(kRecords);
        while (sqlite3_step(select) == SQLITE_ROW) {
            QVariantMap r;
            // Columns are read from 0 but bound from 1: the id bound at 2 is read at 1.
            r.insert("id", columnText(select, 1));
            r.insert("from", columnText(select, 2));
            r.insert("to", columnText(select, 3));
            r.insert("text", columnText(select, 4));
            r.insert("time", columnText(select, 5));
            r.insert("messageType", columnText(select, 6));
            r.insert("status", columnText(select, 7));
            r.insert("isMe", sqlite3_column_int(select, 8) != 0);
            r.insert("readByMe", sqlite3_column_int(select, 9) != 0);
            r.insert("isPinned", sqlite3_column_int(select, 10) != 0);
            r.insert("isEdited", sqlite3_column_int(select, 11) != 0);
            r.insert("fileSize", qlonglong(sqlite3_column_int64(select, 12)));
            rows.append({columnText(select, 0), std::move(r)});
        }
        sqlite3_finalize(select);
        sqlite3_close(db);
        if (rows.size() != kRecords)
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(rows);
    }
}

void readBox(benchmark::State &state)
{
    Fixture &fixture = Fixture::instance();
    for (auto _ : state) {
        // A new store in each iteration makes the opening of the box part of the time.
        BoxStore store(fixture.dir.path());
        Box &box = store.open("messages");
        qsizetype fields = 0;
        // Adding up the field counts makes use of each value; with twelve fields a record the sum
        // is 1,200,000, and it is kept alive below so that the work can't be dropped.
        box.forEach([&](const BoxKey &, const QVariant &value) { fields += value.toMap().size(); });
        if (box.size() != kRecords)
            state.SkipWithError("wrong record count");
        benchmark::DoNotOptimize(fields);
    }
}

void readRaw(benchmark::State &state)
{
    Fixture &fixture = Fixture::instance();
    // Reads the file that the fixture's box named "messages" was stored in, so the name has to
    // match the one used there.
    const QString path = QDir(fixture.dir.path()).filePath("messages.box");
    for (auto _ : state) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(file.readAll());
    }
}

// Each put writes one new record.
void putSqlite(benchmark::State &state)
{
    QTemporaryDir dir;
    sqlite3 *db = openDatabase(dir.filePath("put.sqlite"));
    check(sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr), db);
    sqlite3_stmt *insert = nullptr;
    check(sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr), db);
    int i = 0;
    for (auto _ : state) {
        bindRecord(insert, QString::number(i), record(i));
        check(sqlite3_step(insert), db);
        sqlite3_reset(insert);
        ++i;
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

void putBox(benchmark::State &state)
{
    QTemporaryDir dir;
    // Declared after the folder, so the store is destroyed first and the folder is removed last.
    BoxStore store(dir.path());
    Box &box = store.open("put");
    int i = 0;
    for (auto _ : state) {
        // Written inside the timing, as the reference's write() is: the put and the end of its turn.
        box.put(QString::number(i), record(i));
        box.flush();
        ++i;
    }
    // Guards the measurement: after the flushes nothing may be waiting and the file can't be
    // empty, or the times would leave out the writing.
    if (box.hasPendingWrites() || box.fileLength() == 0)
        state.SkipWithError("the puts did not reach the file");
}

void putRaw(benchmark::State &state)
{
    QTemporaryDir dir;
    const int fd = ::open(QFile::encodeName(dir.filePath("put.raw")).constData(), O_RDWR | O_CREAT | O_APPEND, 0600);
    int i = 0;
    for (auto _ : state) {
        // The box encodes its record inside the timing; so does the floor.
        QByteArray frame;
        const QVariant value = record(i);
        codec::appendFrame(frame, QString::number(i), &value);
        // A short write counts as a failure too, as the number of bytes written has to equal the
        // frame's size.
        if (::write(fd, frame.constData(), size_t(frame.size())) != frame.size())
            state.SkipWithError("write failed");
        ++i;
    }
    ::close(fd);
}

}  // namespace

// CPU time is taken for the whole process, so work done on other threads counts as well. The
// reference is SQLite for the reads but the plain write for the puts. Reads handle all the records
// per iteration and are shown in milliseconds, puts handle one and are shown in microseconds.
BENCHMARK(readSqlite)->Name("BoxRead/reference")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(readBox)->Name("BoxRead/box")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(readRaw)->Name("BoxRead/raw_read")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(putRaw)->Name("BoxPut/reference")->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(putBox)->Name("BoxPut/box")->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(putSqlite)->Name("BoxPut/sqlite_wal")->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
