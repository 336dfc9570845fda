/*
 * Checks encodeUriComponent() against a table of texts and their percent-encoded forms.
 */
#include "base/uri_component.h"

#include <gtest/gtest.h>

using namespace quelto;

TEST(UriComponent, EncodesAllButTheUnreservedMarks)
{
    const std::pair<QString, QString> cases[] = {
        {"", ""},
        {"AZaz09", "AZaz09"},
        {"-_.!~*'()", "-_.!~*'()"},
        {"a b", "a%20b"},
        {"10:00", "10%3A00"},
        {"a/b?c#d&e=f+g", "a%2Fb%3Fc%23d%26e%3Df%2Bg"},
        {"%", "%25"},
        {"\"<>[]{}|\\^`@$,;", "%22%3C%3E%5B%5D%7B%7D%7C%5C%5E%60%40%24%2C%3B"},
        {"\n\t", "%0A%09"},
        {QStringLiteral("анна"), "%D0%B0%D0%BD%D0%BD%D0%B0"},
        {QStringLiteral("👋"), "%F0%9F%91%8B"},
    };
    // Encoding goes by UTF-8 byte: the waving hand is two UTF-16 units but four bytes,
    // %F0%9F%91%8B, so its surrogate pair must be joined first.
    for (const auto &[text, encoded] : cases)
        EXPECT_EQ(encodeUriComponent(text), encoded) << text.toStdString();
}
