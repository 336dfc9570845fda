/*
 * Loads the interface texts from JSON, tracks the chosen language and looks texts up with
 * fallbacks. The service starts on "system"; initialize() replaces that with the stored choice, so
 * it has to run before lookups can follow the user's setting. Both initialize() and select()
 * change the language first and then emit languageChanged, so a listener that reads texts in its
 * handler already gets the new ones. Lookups go through effectiveLanguage(), which asks the
 * platform anew each time while the choice is "system".
 */
#include "services/language/app_language.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include "platform/preferences_store.h"

namespace quelto {

const QList<AppLanguage> &AppLanguage::all()
{
    static const QList<AppLanguage> languages = {
        {QStringLiteral("system"), QStringLiteral("Язык устройства"), QStringLiteral("🌐")},
        {QStringLiteral("ru"), QStringLiteral("Русский"), QStringLiteral("🇷🇺")},
        {QStringLiteral("uk"), QStringLiteral("Українська"), QStringLiteral("🇺🇦")},
        {QStringLiteral("en"), QStringLiteral("English"), QStringLiteral("🇬🇧")},
        {QStringLiteral("de"), QStringLiteral("Deutsch"), QStringLiteral("🇩🇪")},
        {QStringLiteral("fr"), QStringLiteral("Français"), QStringLiteral("🇫🇷")},
        {QStringLiteral("es"), QStringLiteral("Español"), QStringLiteral("🇪🇸")},
        {QStringLiteral("pt"), QStringLiteral("Português"), QStringLiteral("🇵🇹")},
        {QStringLiteral("pl"), QStringLiteral("Polski"), QStringLiteral("🇵🇱")},
        {QStringLiteral("tr"), QStringLiteral("Türkçe"), QStringLiteral("🇹🇷")},
        {QStringLiteral("ar"), QStringLiteral("العربية"), QStringLiteral("🇸🇦")},
        {QStringLiteral("hi"), QStringLiteral("हिन्दी"), QStringLiteral("🇮🇳")},
        {QStringLiteral("zh"), QStringLiteral("中文"), QStringLiteral("🇨🇳")},
        {QStringLiteral("ja"), QStringLiteral("日本語"), QStringLiteral("🇯🇵")},
    };
    return languages;
}

// The pointer refers into the static list, so it stays valid after the call and must not be
// deleted. Codes match exactly, case included; nullptr means the code is not offered.
const AppLanguage *AppLanguage::find(const QString &code)
{
    for (const AppLanguage &language : all())
        if (language.code == code)
            return &language;
    return nullptr;
}

// Pairs are applied one after another on the growing result, so a value that itself contains a
// later "{name}" is filled in as well. With {a} = "{b}" and {b} = "x", the text "{a}" ends as "x".
// Placeholders without a parameter stay as they are.
QString fillPlaceholders(QString text, const TextParams &params)
{
    for (const auto &[name, value] : params)
        text.replace(QLatin1Char('{') + name + QLatin1Char('}'), value);
    return text;
}

// All or nothing: one language that is not an object, or one text that is not a string, rejects
// the whole table. That is why entry() can call toString() without checking the type.
TextTable TextTable::fromJson(const QByteArray &json, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return TextTable();
    };
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(QStringLiteral("the text table is not valid JSON: %1 at offset %2")
                        .arg(parseError.errorString())
                        .arg(parseError.offset));
    if (!document.isObject())
        return fail(QStringLiteral("the text table is not a JSON object"));
    TextTable table;
    const QJsonObject languages = document.object();
    for (auto it = languages.begin(); it != languages.end(); ++it) {
        if (!it.value().isObject())
            return fail(QStringLiteral("the texts of \"%1\" are not an object").arg(it.key()));
        const QJsonObject entries = it.value().toObject();
        for (auto entry = entries.constBegin(); entry != entries.constEnd(); ++entry)
            if (!entry->isString())
                return fail(QStringLiteral("the text \"%1\" of \"%2\" is not a string").arg(entry.key(), it.key()));
        table.m_texts.insert(it.key(), entries);
    }
    // QJsonObject sorts its keys; keep the languages in the order the file gives them.
    for (const char *code : {"ru", "uk", "en", "de", "fr", "es", "pt", "pl", "tr", "ar", "hi", "zh", "ja"})
        if (table.m_texts.contains(QLatin1String(code)))
            table.m_order.append(QLatin1String(code));
    // Languages outside the fixed list follow in the hash's own order, which is not sorted and may
    // differ between runs.
    for (auto it = table.m_texts.cbegin(); it != table.m_texts.cend(); ++it)
        if (!table.m_order.contains(it.key()))
            table.m_order.append(it.key());
    // Clearing the message on success lets a caller reuse one string and test it for emptiness, as
    // instance() does.
    if (error)
        error->clear();
    return table;
}

TextTable TextTable::fromFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read the text table %1: %2").arg(path, file.errorString());
        return {};
    }
    return fromJson(file.readAll(), error);
}

QStringList TextTable::keys(const QString &code) const
{
    // A JSON object keeps its keys sorted.
    return m_texts.value(code).keys();
}

// A key whose text is empty is still found and gives an empty string; nullopt is kept for an
// unknown language or key, so that text() falls back only for those.
std::optional<QString> TextTable::entry(const QString &code, const QString &key) const
{
    const auto language = m_texts.constFind(code);
    if (language == m_texts.cend())
        return std::nullopt;
    const auto text = language->constFind(key);
    if (text == language->constEnd())
        return std::nullopt;
    return text->toString();
}

QString AppLanguageService::systemLanguageCode()
{
    return QLocale::languageToCode(QLocale::system().language(), QLocale::ISO639Part1);
}

AppLanguageService::AppLanguageService(PreferencesStore &preferences, TextTable table, PlatformLanguage platformLanguage)
    : m_preferences(preferences), m_table(std::move(table)), m_platformLanguage(std::move(platformLanguage))
{
}

// Built on first use and not deleted, so the reference stays usable until the process ends. A
// table that fails to load is only logged here; initialize() is what turns it into an error.
AppLanguageService &AppLanguageService::instance()
{
    static AppLanguageService *service = [] {
        QString error;
        TextTable table = TextTable::fromFile(TextTable::kResourcePath, &error);
        if (!error.isEmpty())
            qWarning().noquote() << "❌ Ошибка загрузки таблицы текстов:" << error;
        return new AppLanguageService(PreferencesStore::instance(), std::move(table));
    }();
    return *service;
}

QCoro::Task<void> AppLanguageService::initialize()
{
    // English is required because text() falls back to it for every language and key that the
    // table lacks.
    if (m_table.isEmpty() || !m_table.hasLanguage(QStringLiteral("en")))
        throw QueltoError(ErrorKind::storage, QStringLiteral("the built-in text table could not be loaded"));
    // A preferences file that cannot be read serves the defaults (the user is told by the
    // conversation list); the language is then the system's, never a failed start.
    if (!m_preferences.loadError().isEmpty())
        qWarning().noquote() << "⚠️ Файл настроек не прочитан, язык интерфейса по умолчанию:" << m_preferences.loadError();
    const QString stored = m_preferences.getString(kPreferenceKey).value_or(kSystem);
    // A stored code that is no longer offered acts as "system" for this run; the stored value
    // itself is not rewritten.
    const QString code = AppLanguage::find(stored) ? stored : kSystem;
    if (code != m_language) {
        m_language = code;
        Q_EMIT languageChanged(m_language);
    }
    co_return;
}

QCoro::Task<bool> AppLanguageService::select(const QString &code)
{
    if (!AppLanguage::find(code))
        co_return false;
    if (code != m_language) {
        m_language = code;
        Q_EMIT languageChanged(m_language);
    }
    // Also written when the language did not change, so choosing it again retries a failed save.
    // After a failure the new language still applies to this run, and only the next start reverts
    // to the stored one.
    const bool stored = m_preferences.setString(kPreferenceKey, code);
    if (!stored)
        qWarning().noquote() << "❌ Не удалось сохранить язык интерфейса:" << code;
    co_return stored;
}

// Only the choice itself counts here: for "system" the caller gets nullopt instead of the
// platform's locale.
std::optional<QLocale> AppLanguageService::locale() const
{
    if (m_language == kSystem)
        return std::nullopt;
    return QLocale(m_language);
}

// May be empty, when no platform function was given, or a code the table lacks; callers must cope
// with both, as text() does.
QString AppLanguageService::effectiveLanguage() const
{
    if (m_language != kSystem)
        return m_language;
    return m_platformLanguage ? m_platformLanguage() : QString();
}

bool AppLanguageService::isRightToLeft() const
{
    return effectiveLanguage() == QLatin1String("ar");
}

// Two separate fallbacks: the language, then the key. A platform language of "it" without a table
// reads English throughout, while a language that has a table falls back to English only for the
// keys it misses. An unknown key comes back as itself, so the result shows which text is absent.
QString AppLanguageService::text(const QString &key) const
{
    static const QString english = QStringLiteral("en");
    const QString language = effectiveLanguage();
    const QString &table = m_table.hasLanguage(language) ? language : english;
    if (auto found = m_table.entry(table, key))
        return *found;
    if (auto found = m_table.entry(english, key))
        return *found;
    return key;
}

}  // namespace quelto
