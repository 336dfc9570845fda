/*
 * Keeps JSON objects as rows of one SQLite table, using a single connection and four statements
 * prepared when the file is opened. Writes bind their text, go through step(), which leaves the
 * statement ready for reuse, and then report to wrote(). load() steps its own statement because it
 * reads many rows. Deletions raise a flag that outlives the transaction they were made in, so the
 * log is emptied only after the commit. A failed open() ends in close(), leaving the object as if
 * nothing had been opened.
 */
#include "core/store.h"

#include <QFile>
#include <QJsonDocument>
#include <QTextStream>

#include <sqlite3.h>

namespace devserver {
namespace {

void logLine(const QString &line)
{
    QTextStream(stderr) << line << Qt::endl;
}

// Binds UTF-8 text to a parameter; SQLite copies it.
void bindText(sqlite3_stmt *statement, int index, const QByteArray &utf8)
{
    // The copy matters: callers pass temporaries that are gone before the statement is stepped.
    // Parameter indexes start at 1.
    sqlite3_bind_text(statement, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

}  // namespace

Store::~Store()
{
    close();
}

void Store::close()
{
    // Finalizing null does nothing, so this also serves a half-finished open(). Statements go
    // first, since sqlite3_close() refuses a connection that still has some.
    for (sqlite3_stmt *statement : {m_put, m_remove, m_removeAll, m_load})
        sqlite3_finalize(statement);
    m_put = m_remove = m_removeAll = m_load = nullptr;
    if (m_db)
        sqlite3_close(m_db);  // an open transaction is undone, as a crash would leave it
    m_db = nullptr;
    m_inTransaction = false;
}

bool Store::open(const QString &path, QString *error)
{
    close();
    const auto fail = [&](const QString &reason) {
        if (error)
            *error = reason;
        close();
        return false;
    };
    if (path.isEmpty())
        return fail(QStringLiteral("no file named"));
    // Password hashes live here: create the file readable by its owner only.
    if (!QFile::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return fail(file.errorString());
        file.close();
    }
    // Applies to an existing file too, and comes before SQLite opens it because the log files
    // beside it take their permissions from it.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // SQLite usually hands back a handle even on failure; it carries the error text, and close()
    // must still release it.
    if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        return fail(m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("cannot open"));
    sqlite3_busy_timeout(m_db, 5000);
    const char *schema =
        "PRAGMA journal_mode=WAL;"
        "PRAGMA synchronous=NORMAL;"
        // A deleted record (a message deleted before delivery) is overwritten, not left readable
        // in a free page.
        "PRAGMA secure_delete=ON;"
        "CREATE TABLE IF NOT EXISTS records ("
        "  kind TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (kind, key));";
    char *message = nullptr;
    if (sqlite3_exec(m_db, schema, nullptr, nullptr, &message) != SQLITE_OK) {
        const QString reason = QString::fromUtf8(message ? message : "schema failed");
        sqlite3_free(message);
        return fail(reason);
    }
    // The upsert updates the row in place and keeps its rowid, which load() sorts by. INSERT OR
    // REPLACE would give it a new rowid and move it to the end.
    const struct {
        sqlite3_stmt **statement;
        const char *sql;
    } statements[] = {
        {&m_put, "INSERT INTO records (kind, key, value) VALUES (?1, ?2, ?3) "
                 "ON CONFLICT (kind, key) DO UPDATE SET value = excluded.value"},
        {&m_remove, "DELETE FROM records WHERE kind = ?1 AND key = ?2"},
        {&m_removeAll, "DELETE FROM records WHERE kind = ?1"},
        {&m_load, "SELECT key, value FROM records WHERE kind = ?1 ORDER BY rowid"},
    };
    for (const auto &entry : statements) {
        if (sqlite3_prepare_v2(m_db, entry.sql, -1, entry.statement, nullptr) != SQLITE_OK)
            return fail(QString::fromUtf8(sqlite3_errmsg(m_db)));
    }
    return true;
}

bool Store::step(sqlite3_stmt *statement)
{
    const int result = sqlite3_step(statement);
    const bool ok = result == SQLITE_DONE || result == SQLITE_ROW;
    if (!ok)
        logLine(QStringLiteral("data file write failed: %1").arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
    // A statement must be reset before it can be bound again; clearing the bindings also lets go
    // of the copied text.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return ok;
}

bool Store::run(const char *sql)
{
    char *message = nullptr;
    const bool ok = sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK;
    if (!ok)
        logLine(QStringLiteral("data file %1 failed: %2").arg(QString::fromLatin1(sql), QString::fromUtf8(message ? message : "")));
    sqlite3_free(message);
    return ok;
}

void Store::wrote()
{
    // An empty std::function throws when called.
    if (afterWrite)
        afterWrite();
}

bool Store::begin()
{
    if (!m_db || m_inTransaction)
        return false;
    // IMMEDIATE takes the write lock now, so a busy file is met here and not halfway through the
    // writes.
    m_inTransaction = run("BEGIN IMMEDIATE");
    return m_inTransaction;
}

bool Store::commit()
{
    if (!m_db || !m_inTransaction)
        return false;
    m_inTransaction = false;
    if (!run("COMMIT")) {
        // A COMMIT that fails, for example on a busy file, can leave the transaction open, which
        // would block the next begin().
        run("ROLLBACK");
        return false;
    }
    wrote();
    checkpointAfterDeletion();
    return true;
}

void Store::checkpointAfterDeletion()
{
    // Inside a transaction the flag stays set, and commit() calls this again once the deletion has
    // lasted.
    if (!m_deleted || m_inTransaction)
        return;
    m_deleted = false;
    // The write-ahead log still holds the deleted record's page as it was: copy the log into the
    // file and empty it, so what was deleted is gone from both.
    sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

void Store::rollback()
{
    if (!m_db || !m_inTransaction)
        return;
    m_inTransaction = false;
    run("ROLLBACK");
}

void Store::put(const QString &kind, const QString &key, const QJsonObject &value)
{
    if (!m_db)
        return;
    bindText(m_put, 1, kind.toUtf8());
    bindText(m_put, 2, key.toUtf8());
    bindText(m_put, 3, QJsonDocument(value).toJson(QJsonDocument::Compact));
    step(m_put);
    wrote();
}

void Store::remove(const QString &kind, const QString &key)
{
    if (!m_db)
        return;
    bindText(m_remove, 1, kind.toUtf8());
    bindText(m_remove, 2, key.toUtf8());
    step(m_remove);
    // Keeps an earlier deletion: if one remove() in a transaction deletes 1 row and the next
    // deletes 0, the flag stays true.
    m_deleted = m_deleted || sqlite3_changes(m_db) > 0;
    wrote();
    checkpointAfterDeletion();
}

void Store::removeAll(const QString &kind)
{
    if (!m_db)
        return;
    bindText(m_removeAll, 1, kind.toUtf8());
    step(m_removeAll);
    m_deleted = m_deleted || sqlite3_changes(m_db) > 0;
    wrote();
    checkpointAfterDeletion();
}

QList<QPair<QString, QJsonObject>> Store::load(const QString &kind)
{
    QList<QPair<QString, QJsonObject>> out;
    if (!m_db)
        return out;
    bindText(m_load, 1, kind.toUtf8());
    while (sqlite3_step(m_load) == SQLITE_ROW) {
        // These pointers last only until the next step, so both columns are copied within this
        // pass.
        const auto *key = reinterpret_cast<const char *>(sqlite3_column_text(m_load, 0));
        const auto *value = static_cast<const char *>(sqlite3_column_blob(m_load, 1));
        const int valueSize = sqlite3_column_bytes(m_load, 1);
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray(value, valueSize));
        if (key && document.isObject())
            out.append({QString::fromUtf8(key), document.object()});
        else
            logLine(QStringLiteral("skipped an unreadable %1 record in the data file").arg(kind));
    }
    // Without the reset the read would stay open and could keep a checkpoint from emptying the
    // log.
    sqlite3_reset(m_load);
    sqlite3_clear_bindings(m_load);
    return out;
}

}  // namespace devserver
