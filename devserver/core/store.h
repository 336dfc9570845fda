#pragma once

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

struct sqlite3;
struct sqlite3_stmt;

namespace devserver {

// The lasting part of the server's state in one SQLite file: records of a kind ("account",
// "bundle", ...) under a key, each a JSON object, read back in the order they were first written.
// Every statement is prepared once with bound parameters; no text from a client is ever part of
// SQL. While no file is open every write does nothing and every read finds nothing.
//
// Writes between begin() and commit() reach the file together or not at all: the server runs
// each frame's handler inside one, so a crash never leaves half of what a handler changed.
// Deleted records do not stay readable: freed pages are overwritten, and once a deletion has
// lasted the write-ahead log is checkpointed into the file and emptied.
class Store {
public:
    Store() = default;
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // Opens (or creates, readable by its owner only) the file. False with a reason when it can't.
    bool open(const QString &path, QString *error = nullptr);
    bool isOpen() const { return m_db != nullptr; }

    // Writes or replaces one record; a replaced record keeps its place in the order.
    void put(const QString &kind, const QString &key, const QJsonObject &value);
    void remove(const QString &kind, const QString &key);
    void removeAll(const QString &kind);
    // Every record of a kind, oldest first.
    QList<QPair<QString, QJsonObject>> load(const QString &kind);

    // One transaction around the writes that follow; false when it could not be started (the
    // writes then go one by one). Transactions do not nest: a begin() inside one is refused.
    bool begin();
    // Makes the writes since begin() lasting; false (and they are undone) when that failed.
    bool commit();
    // Undoes the writes since begin().
    void rollback();
    bool inTransaction() const { return m_inTransaction; }

    // Called after every statement that changes the file (each write and each commit). Tests use
    // it to end the process at a chosen point, as a crash would.
    std::function<void()> afterWrite;

private:
    bool step(sqlite3_stmt *statement);
    bool run(const char *sql);
    void wrote();
    void close();
    void checkpointAfterDeletion();

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_put = nullptr;
    sqlite3_stmt *m_remove = nullptr;
    sqlite3_stmt *m_removeAll = nullptr;
    sqlite3_stmt *m_load = nullptr;
    bool m_inTransaction = false;
    bool m_deleted = false;  // a record was deleted since the last checkpoint
};

}  // namespace devserver
