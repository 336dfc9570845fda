#pragma once

// Windows only, without Qt: the program's command line as UTF-8.

#include <string>
#include <vector>

// UTF-16 to UTF-8. Empty for a null text and whenever the text is not valid UTF-16 (an unpaired
// surrogate is refused, not replaced). Reads at most 32767 units; a longer text is cut there.
std::string WideToUtf8(const wchar_t *text);

// The arguments of a command line after the program name, split as the system splits them; one
// that cannot be converted is an empty string in its place. Empty when the line cannot be split.
std::vector<std::string> SplitCommandLine(const wchar_t *commandLine);

// The process's own arguments after the program name (GetCommandLineW).
std::vector<std::string> ReadCommandLineArguments();
