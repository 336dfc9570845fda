/*
 * Turns the process's command line into UTF-8 strings: the system splits the line, and each piece
 * after the first goes through a conversion that yields an empty string on failure.
 */
#include "win_text.h"

#include <windows.h>

#include <shellapi.h>
#include <cwchar>

namespace {

// The longest text a conversion reads, in UTF-16 units.
constexpr size_t maxTextUnits = 0x7fff;

}  // namespace

std::string WideToUtf8(const wchar_t *text)
{
    if (!text)
        return {};
    const int units = static_cast<int>(wcsnlen(text, maxTextUnits));
    if (units == 0)
        return {};
    // This first call only measures. With an explicit length the count leaves out the terminating
    // zero, so "añ" gives 3, exactly the string's size.
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string utf8(static_cast<size_t>(size), '\0');
    const int written =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, utf8.data(), size, nullptr, nullptr);
    if (written != size)
        return {};
    return utf8;
}

std::vector<std::string> SplitCommandLine(const wchar_t *commandLine)
{
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t **split = CommandLineToArgvW(commandLine, &count);
    if (!split)
        return arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(WideToUtf8(split[i]));
    // The array and its strings are one block, so a single LocalFree releases both once they are
    // converted.
    LocalFree(split);
    return arguments;
}

std::vector<std::string> ReadCommandLineArguments()
{
    return SplitCommandLine(GetCommandLineW());
}
