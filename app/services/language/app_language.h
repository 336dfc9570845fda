#pragma once

#include "base/errors.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

#include <qcoro/qcorotask.h>

namespace quelto {

class PreferencesStore;

// One selectable interface language.
struct AppLanguage {
    QString code;
    QString nativeName;
    QString flag;

    // The fourteen choices of the language pickers, "system" first.
    static const QList<AppLanguage> &all();
    static const AppLanguage *find(const QString &code);
};

// Parameters of a text, replaced in order: every "{name}" becomes the value.
using TextParams = QList<std::pair<QString, QString>>;
QString fillPlaceholders(QString text, const TextParams &params);

// The built-in interface texts: language code -> key -> text, read from one UTF-8 JSON object
// {"ru": {"key": "text", …}, "uk": {…}, …}.
class TextTable {
public:
    static inline const QString kResourcePath = QStringLiteral(":/quelto/texts/app_language_texts.json");

    TextTable() = default;
    // Reads a table; on failure gives an empty table and says why in `error`.
    static TextTable fromJson(const QByteArray &json, QString *error = nullptr);
    static TextTable fromFile(const QString &path, QString *error = nullptr);

    bool isEmpty() const { return m_texts.isEmpty(); }
    bool hasLanguage(const QString &code) const { return m_texts.contains(code); }
    QStringList languages() const { return m_order; }  // ru, uk, en, then the others
    QStringList keys(const QString &code) const;
    // The entry, or nullopt when that language has no such key.
    std::optional<QString> entry(const QString &code, const QString &key) const;

private:
    // Each language stays the parsed object it was read as: a start looks up a few dozen texts of
    // one language, and making every text of every language a string of its own cost more than
    // reading the file.
    QHash<QString, QJsonObject> m_texts;
    QStringList m_order;
};

// The interface language the user chose ("system" follows the platform), kept in the preferences
// under "app_language_code", and the text lookup of the built-in table.
class AppLanguageService : public QObject {
    Q_OBJECT
public:
    static inline const QString kPreferenceKey = QStringLiteral("app_language_code");
    static inline const QString kSystem = QStringLiteral("system");

    // The platform's language as a code ("de", "it", "zh", …).
    using PlatformLanguage = std::function<QString()>;
    static QString systemLanguageCode();

    AppLanguageService(PreferencesStore &preferences, TextTable table, PlatformLanguage platformLanguage = systemLanguageCode);
    // The process-wide service over the preferences store and the built-in table.
    static AppLanguageService &instance();

    // Loads the stored choice. A missing or unknown code gives "system". Throws QueltoError (storage)
    // when the text table is missing or the preferences file could not be read, so that start-up
    // stops before anything writes over that file.
    QCoro::Task<void> initialize();
    // Selects a language of the list and stores it; any other code is ignored (gives false).
    // Listeners hear of a change before the store is written. Gives false when writing failed.
    QCoro::Task<bool> select(const QString &code);

    QString language() const { return m_language; }
    // None for "system"; else the locale of the code alone.
    std::optional<QLocale> locale() const;
    // The language whose table lookups use: the choice, or the platform's for "system".
    QString effectiveLanguage() const;
    bool isRightToLeft() const;
    // The text of `key` in the effective language, else English, else the key itself.
    QString text(const QString &key) const;
    QString text(const QString &key, const TextParams &params) const { return fillPlaceholders(text(key), params); }
    const TextTable &table() const { return m_table; }

Q_SIGNALS:
    void languageChanged(const QString &code);

private:
    PreferencesStore &m_preferences;
    TextTable m_table;
    PlatformLanguage m_platformLanguage;
    QString m_language = kSystem;
};

}  // namespace quelto
