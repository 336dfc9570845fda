#pragma once

#include <stdexcept>
#include <string>

namespace quelto {

// Every failure of the Signal layer is one of these. Messages are short English texts and never
// contain key material or plaintext.
class SignalE2eeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A caller passed an unusable argument ("Username is empty").
class SignalArgumentError : public SignalE2eeError {
public:
    using SignalE2eeError::SignalE2eeError;
};

// The service is not in a state that allows the operation ("Signal E2EE is not initialized").
class SignalStateError : public SignalE2eeError {
public:
    using SignalE2eeError::SignalE2eeError;
};

// Outside input (a bundle, an envelope, a stored value) does not have the expected form.
class SignalFormatError : public SignalE2eeError {
public:
    using SignalE2eeError::SignalE2eeError;
};

// The protocol library refused an operation; `code()` is its SG_ERR_* value.
class SignalProtocolError : public SignalE2eeError {
public:
    explicit SignalProtocolError(int code);
    SignalProtocolError(int code, const std::string &detail);
    int code() const { return m_code; }

private:
    int m_code;
};

// No session with the peer (encrypt) or no stored identity key of the peer (safety number). The
// connection service answers it by fetching the peer's bundle.
class E2eeSessionMissing : public SignalE2eeError {
public:
    E2eeSessionMissing() : SignalE2eeError("E2EE session missing") {}
};

// Throws SignalProtocolError when a library call returned a negative code.
inline void checkSignal(int result)
{
    if (result < 0)
        throw SignalProtocolError(result);
}

}  // namespace quelto
