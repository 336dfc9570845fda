#pragma once

#include <QHash>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace quelto {

// Typed values by key in one JSON file. Reads are served from memory; every change rewrites the
// file atomically (QSaveFile), so a crash leaves the old or the new file, never a torn one. Each
// value keeps its type across a restart: integers (64-bit), reals, booleans, texts and text lists.
class PreferencesStore {
public:
    enum class Type { Int, Double, Bool, String, StringList };

    // Loads `filePath` if it exists. A damaged file (not JSON, or JSON of another shape than this
    // store writes) is renamed aside, to a ".damaged-<UTC time>" name beside it, and the store
    // starts empty, so the defaults apply; when the rename fails the file is moved before the
    // first write instead. A file of this shape with entries it cannot read is copied aside the
    // same way, and the entries it can read are used.
    // A file that cannot be read at all (its permissions, an I/O error) is not damaged: it is left
    // as it is, the store serves the defaults, `loadError()` says why, and every change is refused
    // (false) until a new read of the file succeeds.
    explicit PreferencesStore(QString filePath);

    // The process-wide store, in the application-support folder.
    static PreferencesStore &instance();
    static QString defaultFilePath();

    std::optional<QString> getString(const QString &key) const;
    std::optional<bool> getBool(const QString &key) const;
    std::optional<qint64> getInt(const QString &key) const;
    std::optional<double> getDouble(const QString &key) const;
    std::optional<QStringList> getStringList(const QString &key) const;
    bool contains(const QString &key) const { return m_values.contains(key); }
    QStringList keys() const;

    // Each setter returns false (and leaves memory and file as they were) when the file cannot be written.
    bool setString(const QString &key, const QString &value);
    bool setBool(const QString &key, bool value);
    bool setInt(const QString &key, qint64 value);
    bool setDouble(const QString &key, double value);
    bool setStringList(const QString &key, const QStringList &value);
    bool remove(const QString &key);
    bool clear();

    // Reads the file again (for tests of a restart).
    void reload();
    QString filePath() const { return m_filePath; }
    QString loadError() const { return m_loadError; }
    // Where the damaged file found by the last load was kept, or empty.
    QString damagedCopy() const { return m_damagedCopy; }
    // Whether the file exists but could not be read.
    bool isUnreadable() const { return m_unreadable; }
    // What the user should hear about the last load (a damaged file kept aside, one that could
    // not be read), once: later calls give nothing until a load finds a new problem.
    std::optional<QString> takeLoadProblem();

private:
    struct Entry {
        Type type;
        QVariant value;
    };
    bool set(const QString &key, Entry entry);
    bool readableForChange();
    bool persist(const QHash<QString, Entry> &values);
    bool setUnusedFileAside();
    QString freeAsideName() const;
    std::optional<Entry> entry(const QString &key, Type type) const;
    static std::optional<Entry> readEntry(const QJsonValue &value);

    QString m_filePath;
    QString m_loadError;
    QString m_damagedCopy;
    // The file at m_filePath was not loaded and is still there: never overwritten unseen.
    bool m_unusedFileInPlace = false;
    bool m_unreadable = false;
    bool m_problemTold = false;
    QHash<QString, Entry> m_values;
};

}  // namespace quelto
