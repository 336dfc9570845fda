#pragma once

#include <QHash>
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

    // Loads `filePath` if it exists. A file that cannot be parsed is left untouched and the store
    // starts empty; `loadError()` says why.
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

private:
    struct Entry {
        Type type;
        QVariant value;
    };
    bool set(const QString &key, Entry entry);
    bool persist(const QHash<QString, Entry> &values) const;
    std::optional<Entry> entry(const QString &key, Type type) const;

    QString m_filePath;
    QString m_loadError;
    QHash<QString, Entry> m_values;
};

}  // namespace quelto
