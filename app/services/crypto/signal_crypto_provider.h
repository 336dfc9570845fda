#pragma once

// The process-wide context of libsignal-protocol-c, with the crypto provider it needs (OpenSSL 3:
// RAND_bytes, HMAC-SHA256, SHA-512, AES-256 in CBC/PKCS#5 and CTR mode), its lock callbacks and its
// log callback.
//
// The library's reference counts are plain integers and its objects are not thread-safe: every
// library object of this program is created and used on the UI thread only.

#include <signal/signal_protocol.h>

namespace quelto {

class SignalLibrary {
public:
    // Created (and the library initialised) on first use; never destroyed.
    static SignalLibrary &instance();
    // Whether instance() has run in this process.
    static bool isInitialized();

    signal_context *context() const { return m_context; }

    // The crypto provider on its own, for checks against known answers.
    static const signal_crypto_provider &cryptoProvider();

    SignalLibrary(const SignalLibrary &) = delete;
    SignalLibrary &operator=(const SignalLibrary &) = delete;

private:
    SignalLibrary();
    ~SignalLibrary() = default;

    signal_context *m_context = nullptr;
};

}  // namespace quelto
