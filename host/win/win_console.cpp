/*
 * Gives the program's C and C++ output streams a visible target: it first tries the parent
 * process's console and allocates a new one only when that fails under a debugger.
 */
#include "win_console.h"

#include <windows.h>

#include <cstdio>
#include <io.h>
#include <iostream>

void CreateDebugConsole()
{
    if (!AllocConsole())
        return;
    FILE *stream = nullptr;
    if (freopen_s(&stream, "CONOUT$", "w", stdout) != 0)
        _dup2(_fileno(stdout), 1);
    if (freopen_s(&stream, "CONOUT$", "w", stderr) != 0)
        _dup2(_fileno(stdout), 2);
    // The C++ streams follow the reopened C streams.
    std::ios::sync_with_stdio();
}

void AttachDebugConsole()
{
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent())
        CreateDebugConsole();
}
