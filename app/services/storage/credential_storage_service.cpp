// The sign-in password in the protected store, and the move of an older plain copy out of the
// preferences.
#include "services/storage/storage_service.h"

#include "platform/preferences_store.h"
#include "platform/secret_store.h"

#include <QLoggingCategory>

#include <exception>

namespace quelto {
namespace {
Q_LOGGING_CATEGORY(lcCredentials, "quelto.storage")
}  // namespace

CredentialStorageService::CredentialStorageService(SecretStore &store) : m_store(store) {}

CredentialStorageService &CredentialStorageService::instance()
{
    static CredentialStorageService service(SecretStore::instance());
    return service;
}

QCoro::Task<std::optional<QString>> CredentialStorageService::readPassword(PreferencesStore &preferences)
{
    std::optional<QString> stored;
    try {
        stored = co_await m_store.read(passwordKey);
    } catch (const std::exception &error) {
        qCDebug(lcCredentials).noquote() << "🔐 Защищённое хранилище недоступно:" << error.what();
    }
    if (stored && !stored->isEmpty()) {
        // The protected value is the newest; an older plain copy never replaces it.
        if (preferences.contains(legacyPasswordPreference) && !preferences.remove(legacyPasswordPreference))
            qCDebug(lcCredentials).noquote() << "🔐 Не удалось удалить старую копию пароля из настроек";
        co_return stored;
    }

    const std::optional<QString> legacy = preferences.getString(legacyPasswordPreference);
    if (!legacy || legacy->isEmpty()) {
        if (preferences.contains(legacyPasswordPreference))
            preferences.remove(legacyPasswordPreference);
        co_return std::nullopt;
    }
    try {
        co_await m_store.write(passwordKey, *legacy);
    } catch (const std::exception &error) {
        qCDebug(lcCredentials).noquote() << "🔐 Пароль не перенесён в защищённое хранилище:" << error.what();
    }
    // A plain-text password is never left behind once read, whether or not the move worked.
    if (!preferences.remove(legacyPasswordPreference))
        qCDebug(lcCredentials).noquote() << "🔐 Не удалось удалить старую копию пароля из настроек";
    co_return legacy;
}

QCoro::Task<void> CredentialStorageService::savePassword(QString password, PreferencesStore &preferences)
{
    std::exception_ptr failure;
    try {
        co_await m_store.write(passwordKey, password);
    } catch (...) {
        failure = std::current_exception();
    }
    const bool removed = preferences.remove(legacyPasswordPreference);
    if (failure)
        std::rethrow_exception(failure);
    if (!removed)
        throw QueltoError(ErrorKind::storage, QStringLiteral("Не удалось удалить старую копию пароля из настроек"));
}

}  // namespace quelto
