#pragma once

// Windows only, without Qt: where diagnostic output goes.

// Opens a console of the program's own and points standard output and standard error at it. A
// failure leaves the streams as they were.
void CreateDebugConsole();

// Started from a command prompt, the program writes to that prompt's console; started under a
// debugger without one, it opens its own; otherwise it has none.
void AttachDebugConsole();
