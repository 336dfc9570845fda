/*
 * Holds the one connection the sign-in pages share, built on first use.
 */
#include "screens/auth/sign_in_connection.h"

namespace quelto {

SignInConnection &SignInConnection::instance()
{
    static SocketSignInConnection connection(SocketService::instance());
    return connection;
}

}  // namespace quelto
