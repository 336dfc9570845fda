#pragma once

#include <QString>

#include <exception>
#include <stdexcept>
#include <string>

namespace quelto {

// What went wrong, for callers that act on it. Callers that only show or log the text catch
// QueltoError (or std::exception where outside libraries can throw as well) and read message().
enum class ErrorKind {
    general,         // a failure whose text is all a caller needs
    argument,        // a caller's value is unusable ("Username is empty")
    state,           // the operation cannot run now (not signed in, not configured, connection lost)
    format,          // input has the wrong form (an address, an encoded value, a server's answer)
    file,            // a file is missing, empty, too large, or cannot be read or written
    http,            // the server answered with an error status (code() holds it)
    network,         // connecting or a transfer itself failed
    authentication,  // encrypted data failed its integrity check
    protocol,        // the end-to-end protocol library refused an operation (code() holds its code)
    sessionMissing,  // no end-to-end session with the peer yet, or no stored identity key of theirs
    secretStore,     // the operating system's protected store failed (locked keyring, no service)
    box,             // a box that cannot be opened, a value or key its format cannot hold, a failed write
    storage,         // a device-local store or preference could not be read or written
    channel,         // a window channel call was answered with an error or reached no listener
    crypto,          // key material of the wrong form, or the cryptography library failed
};

// The one failure type of the application: services raise it, screens catch it at the boundary
// of an action. The message is the text a screen may show or log; it never holds a secret.
// `detail()` names the path or address a failure concerns.
class QueltoError : public std::runtime_error {
public:
    using Kind = ErrorKind;

    explicit QueltoError(const QString &message) : QueltoError(Kind::general, message) {}
    QueltoError(Kind kind, const QString &message, const QString &detail = {}, int code = 0)
        : std::runtime_error(message.toStdString()), m_kind(kind), m_detail(detail), m_code(code)
    {
    }
    QueltoError(Kind kind, const std::string &message) : std::runtime_error(message), m_kind(kind) {}
    QueltoError(Kind kind, const char *message) : std::runtime_error(message), m_kind(kind) {}

    Kind kind() const noexcept { return m_kind; }
    QString message() const { return QString::fromUtf8(what()); }
    const QString &detail() const noexcept { return m_detail; }
    // The HTTP status of an http failure, the library's code of a protocol failure, else 0.
    int code() const noexcept { return m_code; }
    int httpStatus() const noexcept { return m_kind == Kind::http ? m_code : 0; }

private:
    Kind m_kind;
    QString m_detail;
    int m_code = 0;
};

// Whether `error` is a QueltoError of `kind`.
inline bool isError(const std::exception &error, ErrorKind kind)
{
    const auto *failure = dynamic_cast<const QueltoError *>(&error);
    return failure && failure->kind() == kind;
}

// The text of any caught exception, for log lines.
inline QString errorText(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

}  // namespace quelto
