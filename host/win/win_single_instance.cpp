#include "win_single_instance.h"

SingleInstanceClaim ClaimSingleInstance(void **mutex)
{
    *mutex = nullptr;
    HANDLE handle = CreateMutexW(nullptr, TRUE, singleInstanceMutexName);
    if (!handle)
        return SingleInstanceClaim::unprotected;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(handle);
        return SingleInstanceClaim::second;
    }
    *mutex = handle;
    return SingleInstanceClaim::first;
}

void ReleaseSingleInstance(void *&mutex)
{
    if (!mutex)
        return;
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    mutex = nullptr;
}

UINT RestoreWindowMessage()
{
    return RegisterWindowMessageW(restoreWindowMessageName);
}

void BroadcastRestore()
{
    const UINT message = RestoreWindowMessage();
    // The user just started this process, so it may hand the foreground on: without this the
    // running window could only flash instead of coming to the front.
    AllowSetForegroundWindow(ASFW_ANY);
    for (int i = 0; i < restoreBroadcasts; ++i) {
        if (message != 0)
            PostMessageW(HWND_BROADCAST, message, 0, 0);
        // Also after the last post: the whole hand-over takes about a second.
        Sleep(restoreBroadcastPauseMs);
    }
}
