#pragma once

#include "base/errors.h"

#include <gtest/gtest.h>

#include <optional>

namespace quelto::test {

// The kind of the QueltoError that `call` throws; nullopt when it throws none. Any other exception
// passes through, failing the test.
template <class F>
std::optional<ErrorKind> thrownKind(F &&call)
{
    try {
        call();
    } catch (const QueltoError &error) {
        return error.kind();
    }
    return std::nullopt;
}

}  // namespace quelto::test

// Expects `statement` to throw a QueltoError of `kind`.
#define EXPECT_THROW_KIND(statement, kind) \
    EXPECT_EQ(::quelto::test::thrownKind([&] { (void)(statement); }), std::optional<::quelto::ErrorKind>(kind))
