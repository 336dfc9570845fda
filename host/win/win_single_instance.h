#pragma once

// Windows only, without Qt: one instance per user session.

#include <windows.h>

// The session-local mutex a running instance holds, and the message a second start broadcasts.
inline constexpr wchar_t singleInstanceMutexName[] = L"Local\\VELMORA_CHAT_SINGLE_INSTANCE";
inline constexpr wchar_t restoreWindowMessageName[] = L"VELMORA_CHAT_RESTORE_WINDOW";
// The hand-over: this many broadcasts, each followed by a pause of this many milliseconds.
inline constexpr int restoreBroadcasts = 10;
inline constexpr DWORD restoreBroadcastPauseMs = 100;

enum class SingleInstanceClaim {
    first,        // this process owns the mutex (*mutex is its handle)
    second,       // another process owns it: broadcast the restore message and end with 0
    unprotected,  // the mutex could not be created: run without protection
};

// Creates the mutex with initial ownership requested.
SingleInstanceClaim ClaimSingleInstance(void **mutex);
// Releases and closes a mutex that ClaimSingleInstance gave; null is allowed.
void ReleaseSingleInstance(void *&mutex);
// The registered restore message's id (0 when it cannot be registered).
UINT RestoreWindowMessage();
// Posts the restore message to every top-level window ten times, 100 ms apart (about a second in
// all), and does not ask whether anybody received it.
void BroadcastRestore();
