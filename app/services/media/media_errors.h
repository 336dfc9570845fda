#pragma once

#include <QString>

#include <stdexcept>

namespace quelto {

// A failure of the media cipher, transfer, cache or downloads. `message()` is the text callers
// show (often after their own prefix); `detail()` names the path or address it concerns and never
// holds a secret (tokens travel in headers, keys only inside encrypted messages).
class MediaError : public std::runtime_error {
public:
    enum class Kind {
        State,           // the service cannot work yet (not configured)
        Argument,        // a caller's value is unusable
        FileSystem,      // a file is missing, empty, too large, or cannot be read or written
        Http,            // the server answered with an error status
        Format,          // data or an answer has the wrong shape
        Authentication,  // an encrypted file failed its integrity check
        Network,         // connecting or the transfer itself failed
    };

    MediaError(Kind kind, const QString &message, const QString &detail = {}, int httpStatus = 0);

    Kind kind() const noexcept { return m_kind; }
    const QString &message() const noexcept { return m_message; }
    const QString &detail() const noexcept { return m_detail; }
    // The HTTP status of an Http error, else 0.
    int httpStatus() const noexcept { return m_httpStatus; }

private:
    Kind m_kind;
    QString m_message;
    QString m_detail;
    int m_httpStatus;
};

}  // namespace quelto
