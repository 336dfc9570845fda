/*
 * Reads the saved credentials out of two stores into one SavedSignIn and judges whether they
 * suffice for an automatic sign-in.
 */
#include "screens/auth/saved_sign_in.h"

#include "base/debug_log.h"
#include "base/errors.h"
#include "base/values.h"
#include "platform/preferences_store.h"
#include "screens/auth/sign_in_environment.h"
#include "services/connection/frame_envelope.h"
#include "services/storage/storage_service.h"

namespace quelto {

bool SavedSignIn::allowsAutomaticSignIn() const
{
    // Only the name is trimmed for the test: a password made of spaces still counts as one.
    return loggedIn && !userName.trimmed().isEmpty() && !password.isEmpty();
}

QCoro::Task<SavedSignIn> readSavedSignIn(PreferencesStore &preferences, CredentialStorageService &credentials)
{
    SavedSignIn saved;
    saved.userName = preferences.getString(SignInKeys::username).value_or(QString());
    try {
        // When this throws, the password stays empty, so allowsAutomaticSignIn() then answers
        // false.
        saved.password = (co_await credentials.readPassword(preferences)).value_or(QString());
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("⚠️ Пароль не прочитан: ") + errorText(error));
    }
    saved.loggedIn = preferences.getBool(SignInKeys::loggedIn).value_or(false);
    co_return saved;
}

QString signInFailureReason(const FrameEnvelope &frame, const QString &fallback)
{
    const QString reason = asText(frame.data().value(QStringLiteral("reason")));
    // Trimming only decides whether the reason is blank; it is returned untrimmed.
    return reason.trimmed().isEmpty() ? fallback : reason;
}

}  // namespace quelto
