#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace quelto {

class CredentialStorageService;
class FrameEnvelope;
class PreferencesStore;

// What the device keeps for signing in again without typing, as the splash and the sign-in page
// both read it: the saved user name (as stored), the password from the protected store and the
// signed-in flag.
struct SavedSignIn {
    QString userName;
    QString password;
    bool loggedIn = false;

    // Whether an automatic sign-in is tried: the flag is set, the name is not blank and there is a
    // password. A name of blanks cannot sign in (the connection service sends nothing for it), so
    // it is not tried.
    bool allowsAutomaticSignIn() const;
};

// Reads the saved sign-in; a password that cannot be read is logged and counts as none. Both stores
// outlive the page that asks.
QCoro::Task<SavedSignIn> readSavedSignIn(PreferencesStore &preferences, CredentialStorageService &credentials);

// The "reason" of a failure frame, or `fallback` when it carries none (absent or blank).
QString signInFailureReason(const FrameEnvelope &frame, const QString &fallback);

}  // namespace quelto
