#include "platform/preferences_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

#include <cmath>

namespace quelto {
namespace {

Q_LOGGING_CATEGORY(lcPreferences, "quelto.preferences")

// On disk: {"version":1,"values":{"key":{"type":"int","value":"42"},…}}. Integers are written as
// decimal text so that 64-bit values survive JSON's double-precision numbers.
constexpr int kFormatVersion = 1;

QString typeName(PreferencesStore::Type type)
{
    switch (type) {
    case PreferencesStore::Type::Int: return QStringLiteral("int");
    case PreferencesStore::Type::Double: return QStringLiteral("double");
    case PreferencesStore::Type::Bool: return QStringLiteral("bool");
    case PreferencesStore::Type::String: return QStringLiteral("string");
    case PreferencesStore::Type::StringList: return QStringLiteral("string_list");
    }
    return {};
}

std::optional<PreferencesStore::Type> typeFromName(const QString &name)
{
    using Type = PreferencesStore::Type;
    for (Type type : {Type::Int, Type::Double, Type::Bool, Type::String, Type::StringList})
        if (typeName(type) == name)
            return type;
    return std::nullopt;
}

}  // namespace

PreferencesStore::PreferencesStore(QString filePath) : m_filePath(std::move(filePath))
{
    reload();
}

PreferencesStore &PreferencesStore::instance()
{
    static PreferencesStore store(defaultFilePath());
    return store;
}

QString PreferencesStore::defaultFilePath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("preferences.json"));
}

void PreferencesStore::reload()
{
    m_values.clear();
    m_loadError.clear();
    m_damagedCopy.clear();
    m_unusedFileInPlace = false;
    m_unreadable = false;
    QFile file(m_filePath);
    const QFileInfo info(m_filePath);
    // A link that leads nowhere, or round in a loop, does not exist to QFile but is in the way.
    if (!info.exists() && !info.isSymLink())
        return;
    // A file that cannot be read (its permissions, a folder or a broken link in its place, an I/O
    // error) is not a damaged one: what it holds may be fine, so it is neither moved nor
    // overwritten; the store serves the defaults and refuses changes until it can read it again.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        if (info.isSymLink() && !info.exists())
            m_loadError = QStringLiteral("a link that leads nowhere or round in a loop");
        else if (info.isDir())
            m_loadError = QStringLiteral("a folder is in its place");
        else
            m_loadError = file.errorString().isEmpty() ? QStringLiteral("not a file") : file.errorString();
        m_unreadable = true;
        qCWarning(lcPreferences).noquote() << "The preferences file" << m_filePath << "cannot be read (" << m_loadError
                                           << "); the defaults serve and the file is left as it is";
        return;
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    file.close();
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        // Damaged (a disk error, a hand edit): the defaults serve, and the file is kept for a look.
        qCWarning(lcPreferences).noquote() << "The preferences file" << m_filePath << "is not valid JSON ("
                                           << parseError.errorString() << "); starting with the defaults";
        m_unusedFileInPlace = true;
        setUnusedFileAside();
        return;
    }
    // JSON of another shape (another program's file, a newer format, a hand edit) would be read
    // as empty and overwritten by the first change: it is kept aside like a damaged one. So is a
    // file with entries this store cannot read, after the ones it can are taken.
    const QJsonObject root = document.object();
    const QJsonValue version = root.value(QLatin1String("version"));
    const QJsonValue valuesMember = root.value(QLatin1String("values"));
    if (!version.isDouble() || version.toDouble() != kFormatVersion || !valuesMember.isObject()) {
        qCWarning(lcPreferences).noquote() << "The preferences file" << m_filePath
                                           << "is not in this store's format; starting with the defaults";
        m_unusedFileInPlace = true;
        setUnusedFileAside();
        return;
    }
    const QJsonObject values = valuesMember.toObject();
    int unreadable = 0;
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (const std::optional<Entry> entry = readEntry(it.value()))
            m_values.insert(it.key(), *entry);
        else
            ++unreadable;
    }
    if (unreadable > 0) {
        // Copied, not moved: the file stays in place with the entries read from it.
        qCWarning(lcPreferences).noquote() << "The preferences file" << m_filePath << "holds" << unreadable
                                           << "entries this version cannot read; the others are used";
        const QString target = freeAsideName();
        if (QFile::copy(m_filePath, target)) {
            m_damagedCopy = target;
            qCWarning(lcPreferences).noquote() << "A copy of it was kept as" << target;
        } else {
            m_unusedFileInPlace = true;  // moved aside before the next change instead
        }
    }
}

std::optional<PreferencesStore::Entry> PreferencesStore::readEntry(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject stored = value.toObject();
    const auto type = typeFromName(stored.value(QLatin1String("type")).toString());
    if (!type)
        return std::nullopt;
    const QJsonValue raw = stored.value(QLatin1String("value"));
    switch (*type) {
    case Type::Int: {
        bool ok = false;
        const qint64 number = raw.toString().toLongLong(&ok);
        if (!raw.isString() || !ok)
            return std::nullopt;
        return Entry{*type, number};
    }
    case Type::Double:
        if (!raw.isDouble())
            return std::nullopt;
        return Entry{*type, raw.toDouble()};
    case Type::Bool:
        if (!raw.isBool())
            return std::nullopt;
        return Entry{*type, raw.toBool()};
    case Type::String:
        if (!raw.isString())
            return std::nullopt;
        return Entry{*type, raw.toString()};
    case Type::StringList: {
        if (!raw.isArray())
            return std::nullopt;
        QStringList list;
        for (const QJsonValue &item : raw.toArray()) {
            if (!item.isString())
                return std::nullopt;
            list << item.toString();
        }
        return Entry{*type, list};
    }
    }
    return std::nullopt;
}

QStringList PreferencesStore::keys() const
{
    QStringList out = m_values.keys();
    out.sort();
    return out;
}

std::optional<PreferencesStore::Entry> PreferencesStore::entry(const QString &key, Type type) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd() || it->type != type)
        return std::nullopt;
    return *it;
}

std::optional<QString> PreferencesStore::getString(const QString &key) const
{
    if (auto found = entry(key, Type::String))
        return found->value.toString();
    return std::nullopt;
}

std::optional<bool> PreferencesStore::getBool(const QString &key) const
{
    if (auto found = entry(key, Type::Bool))
        return found->value.toBool();
    return std::nullopt;
}

std::optional<qint64> PreferencesStore::getInt(const QString &key) const
{
    if (auto found = entry(key, Type::Int))
        return found->value.toLongLong();
    return std::nullopt;
}

std::optional<double> PreferencesStore::getDouble(const QString &key) const
{
    if (auto found = entry(key, Type::Double))
        return found->value.toDouble();
    return std::nullopt;
}

std::optional<QStringList> PreferencesStore::getStringList(const QString &key) const
{
    if (auto found = entry(key, Type::StringList))
        return found->value.toStringList();
    return std::nullopt;
}

bool PreferencesStore::setString(const QString &key, const QString &value)
{
    return set(key, {Type::String, value});
}

bool PreferencesStore::setBool(const QString &key, bool value)
{
    return set(key, {Type::Bool, value});
}

bool PreferencesStore::setInt(const QString &key, qint64 value)
{
    return set(key, {Type::Int, value});
}

bool PreferencesStore::setDouble(const QString &key, double value)
{
    // JSON has no NaN or infinity; refuse rather than write a file we cannot read back.
    if (!std::isfinite(value))
        return false;
    return set(key, {Type::Double, value});
}

bool PreferencesStore::setStringList(const QString &key, const QStringList &value)
{
    return set(key, {Type::StringList, value});
}

bool PreferencesStore::readableForChange()
{
    // It may have become readable since (its permissions fixed): the change then goes on top of
    // what it holds.
    if (m_unreadable)
        reload();
    return !m_unreadable;
}

bool PreferencesStore::set(const QString &key, Entry entry)
{
    if (!readableForChange())
        return false;
    QHash<QString, Entry> next = m_values;
    next.insert(key, std::move(entry));
    if (!persist(next))
        return false;
    m_values = std::move(next);
    return true;
}

bool PreferencesStore::remove(const QString &key)
{
    if (!readableForChange())
        return false;
    if (!m_values.contains(key))
        return true;
    QHash<QString, Entry> next = m_values;
    next.remove(key);
    if (!persist(next))
        return false;
    m_values = std::move(next);
    return true;
}

bool PreferencesStore::clear()
{
    if (!readableForChange())
        return false;
    if (!persist({}))
        return false;
    m_values.clear();
    return true;
}

std::optional<QString> PreferencesStore::takeLoadProblem()
{
    if (m_problemTold)
        return std::nullopt;
    if (m_unreadable) {
        m_problemTold = true;
        return QStringLiteral("Не удалось прочитать файл настроек (%1: %2). Настройки не изменены; используются "
                              "значения по умолчанию.")
            .arg(m_filePath, m_loadError);
    }
    if (!m_damagedCopy.isEmpty()) {
        m_problemTold = true;
        return QStringLiteral("Файл настроек был повреждён и сохранён как %1. Настройки сброшены.").arg(m_damagedCopy);
    }
    return std::nullopt;
}

QString PreferencesStore::freeAsideName() const
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QString target = QStringLiteral("%1.damaged-%2").arg(m_filePath, stamp);
    for (int n = 1; QFile::exists(target); ++n)
        target = QStringLiteral("%1.damaged-%2-%3").arg(m_filePath, stamp).arg(n);
    return target;
}

bool PreferencesStore::setUnusedFileAside()
{
    // Only a file is moved; anything else in its place makes every write fail, as it would anyway.
    if (!QFileInfo(m_filePath).isFile())
        return false;
    const QString target = freeAsideName();
    QFile file(m_filePath);
    if (!file.rename(target)) {
        qCWarning(lcPreferences).noquote() << "The preferences file" << m_filePath << "could not be moved aside ("
                                           << file.errorString() << "); it is left in place until the next change";
        return false;
    }
    m_unusedFileInPlace = false;
    m_damagedCopy = target;
    qCWarning(lcPreferences).noquote() << "The unusable preferences file was kept as" << target;
    return true;
}

bool PreferencesStore::persist(const QHash<QString, Entry> &values)
{
    if (m_unreadable)
        return false;
    QJsonObject out;
    for (auto it = values.begin(); it != values.end(); ++it) {
        QJsonValue value;
        switch (it->type) {
        case Type::Int: value = QString::number(it->value.toLongLong()); break;
        case Type::Double: value = it->value.toDouble(); break;
        case Type::Bool: value = it->value.toBool(); break;
        case Type::String: value = it->value.toString(); break;
        case Type::StringList: value = QJsonArray::fromStringList(it->value.toStringList()); break;
        }
        out.insert(it.key(), QJsonObject{{QStringLiteral("type"), typeName(it->type)}, {QStringLiteral("value"), value}});
    }
    const QJsonObject document{{QStringLiteral("version"), kFormatVersion}, {QStringLiteral("values"), out}};

    const QFileInfo info(m_filePath);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    // A file we could not use is kept aside rather than overwritten, so nothing is lost unseen.
    if (m_unusedFileInPlace && QFile::exists(m_filePath) && !setUnusedFileAside())
        return false;
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(document).toJson(QJsonDocument::Indented));
    return file.commit();
}

}  // namespace quelto
