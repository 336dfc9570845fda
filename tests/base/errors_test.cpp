/*
 * Checks what a QueltoError carries (kind, text, detail, code) through its different constructors,
 * and how isError() tells kinds apart.
 */
#include "base/errors.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace quelto;

TEST(QueltoError, CarriesItsKindTextAndDetail)
{
    const QueltoError plain(QStringLiteral("Чат закрыт"));
    EXPECT_EQ(plain.kind(), ErrorKind::general);
    EXPECT_EQ(plain.message(), QStringLiteral("Чат закрыт"));
    // what() must give the same text as message(), as bytes in the encoding of this source file.
    EXPECT_STREQ(plain.what(), "Чат закрыт");

    const QueltoError http(ErrorKind::http, QStringLiteral("Unauthorized"), QStringLiteral("/upload"), 401);
    EXPECT_EQ(http.httpStatus(), 401);
    EXPECT_EQ(http.detail(), QStringLiteral("/upload"));
    // A code of another kind is not an HTTP status.
    const QueltoError protocol(ErrorKind::protocol, QStringLiteral("Signal protocol error: no session (-1008)"), {}, -1008);
    EXPECT_EQ(protocol.code(), -1008);
    // The code stays readable through code(), while httpStatus() answers 0 for a protocol error.
    EXPECT_EQ(protocol.httpStatus(), 0);

    EXPECT_EQ(QueltoError(ErrorKind::box, std::string("bad key")).message(), QStringLiteral("bad key"));
    EXPECT_EQ(QueltoError(ErrorKind::secretStore, "locked").kind(), ErrorKind::secretStore);
}

TEST(QueltoError, IsErrorTellsKindsApartAndOtherExceptionsFromIt)
{
    try {
        // Caught below as std::exception, so isError() has to find the kind from a base class
        // reference.
        throw QueltoError(ErrorKind::sessionMissing, "E2EE session missing");
    } catch (const std::exception &error) {
        EXPECT_TRUE(isError(error, ErrorKind::sessionMissing));
        EXPECT_FALSE(isError(error, ErrorKind::state));
    }
    // A foreign exception matches no kind, not even general.
    EXPECT_FALSE(isError(std::runtime_error("elsewhere"), ErrorKind::general));
}
