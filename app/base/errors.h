#pragma once

#include <QString>

#include <stdexcept>

namespace quelto {

// Failures that services raise and screens catch at the boundary of an action. The message is the
// text a screen may show or log.
class QueltoError : public std::runtime_error {
public:
    explicit QueltoError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// Input that has the wrong form (an address, an encoded value).
class FormatError : public QueltoError {
public:
    using QueltoError::QueltoError;
};

// An operation that cannot run in the current state (not signed in, connection lost).
class StateError : public QueltoError {
public:
    using QueltoError::QueltoError;
};

// A file that is missing, empty, too large or unreadable.
class FileError : public QueltoError {
public:
    using QueltoError::QueltoError;
};

// The text of any caught exception, for log lines.
inline QString errorText(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

}  // namespace quelto
