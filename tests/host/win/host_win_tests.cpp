// The host's Windows-only code, run under wine: each case is one argument of this program and
// prints one line per failed check. The program's resources (icon, version block, manifest) are
// linked in as they are into the host program.
#include "win_console.h"
#include "win_single_instance.h"
#include "win_text.h"
#include "win_window.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Shared by all checks of the run; wmain turns it into the exit code.
int failures = 0;

// Counts and prints a failure but does not stop the case, so one run reports every failed check it
// reaches. Code after a failed check must therefore cope with the missing result itself.
void check(bool ok, const std::string &what)
{
    if (!ok) {
        ++failures;
        std::printf("FAIL: %s\n", what.c_str());
    }
}

// Makes bytes visible in failure messages: printable ASCII stays, the rest becomes hex, so the
// UTF-8 bytes D0 9F print as \xd0\x9f. The loop variable is unsigned because a negative char would
// be widened to int and print as \xffffffd0.
std::string quoted(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        char buffer[8];
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(buffer, sizeof(buffer), "\\x%02x", c);
            out += buffer;
        }
    }
    return out + "\"";
}

// Quotes each item so that an empty argument still shows: a, empty, b gives {"a" "" "b" }.
std::string joined(const std::vector<std::string> &list)
{
    std::string out = "{";
    for (const std::string &item : list)
        out += quoted(item) + " ";
    return out + "}";
}

// --- text: UTF-16 to UTF-8 and the command line ---

void textCase()
{
    struct Conversion {
        const char *name;
        std::wstring text;  // one terminating null is added
        // Passes a null pointer in place of text, a case that a std::wstring cannot express.
        bool null;
        std::string utf8;
    };
    // 32 766 units and a pair of two make 32 768, one more than the limit of 32 767, so the cut
    // falls between the two halves of the pair.
    const std::wstring straddling = std::wstring(32766, L'x') + L"\xD83D\xDE00";
    const Conversion conversions[] = {
        {"null", L"", true, ""},
        {"empty", L"", false, ""},
        {"ASCII", L"quelto", false, "quelto"},
        {"Cyrillic", L"Привет", false, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"a surrogate pair", L"a\xD83D\xDE00", false, "a\xF0\x9F\x98\x80"},
        {"an unpaired high surrogate", L"a\xD800z", false, ""},
        {"an unpaired low surrogate", L"\xDC00", false, ""},
        {"40 000 units are cut to 32 767", std::wstring(40000, L'y'), false, std::string(32767, 'y')},
        // The cut leaves the pair's first half alone, which makes the text invalid.
        {"a pair cut in half at the limit", straddling, false, ""},
        {"the text ends at its first null", std::wstring(L"ab\0cd", 5), false, "ab"},
    };
    for (const Conversion &c : conversions) {
        const std::string got = WideToUtf8(c.null ? nullptr : c.text.c_str());
        // Prints at most 40 bytes of the result along with its full length, which keeps a failure
        // of the long rows readable.
        check(got == c.utf8, std::string("WideToUtf8, ") + c.name + ": got " + quoted(got.substr(0, 40)) + " of " +
                                 std::to_string(got.size()) + " bytes");
    }

    struct Line {
        const char *name;
        const wchar_t *line;
        // The expected arguments leave out the program name, so a line holding nothing else
        // expects an empty list.
        std::vector<std::string> arguments;
    };
    const Line lines[] = {
        {"the program name alone", L"quelto.exe", {}},
        {"a quoted program name alone", L"\"C:\\Program Files\\QUELTO\\quelto.exe\"", {}},
        {"arguments in order", L"\"C:\\Program Files\\QUELTO\\quelto.exe\" one \"two words\" три",
         {"one", "two words", "\xD1\x82\xD1\x80\xD0\xB8"}},
        {"an unpaired surrogate is empty in its place", L"quelto.exe a \xD800 b", {"a", "", "b"}},
        {"an empty quoted argument stays", L"quelto.exe \"\" last", {"", "last"}},
    };
    for (const Line &l : lines) {
        const std::vector<std::string> got = SplitCommandLine(l.line);
        check(got == l.arguments, std::string("SplitCommandLine, ") + l.name + ": got " + joined(got));
    }
    // The process's own command line: the program name, then this case's name.
    const std::vector<std::string> own = ReadCommandLineArguments();
    // Holds only if the program was started with "text" as its single argument; a further one
    // would appear in the list and fail the check.
    check(own == std::vector<std::string>{"text"}, "ReadCommandLineArguments: got " + joined(own));
}

// --- instance: the mutex and the restore broadcast ---

int restoresReceived = 0;
// Zero until instanceCase() registers the message. The window procedure tests for that, since 0 is
// also the value of WM_NULL and would otherwise be counted as a restore.
UINT restoreMessage = 0;

LRESULT CALLBACK countingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (restoreMessage != 0 && message == restoreMessage) {
        ++restoresReceived;
        // A counted message ends here; everything else goes to the default procedure, which the
        // window also needs in order to be created.
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// A hidden top-level window, as the host's main window is while it sits in the tray.
HWND hiddenWindow()
{
    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = countingProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"QUELTO_TEST_WINDOW";
    RegisterClassW(&windowClass);
    // No parent makes it top-level, which a broadcast needs to reach it; a child window would be
    // passed over. Without WS_VISIBLE or a ShowWindow call it stays hidden, and broadcasts reach
    // hidden top-level windows too.
    return CreateWindowExW(0, windowClass.lpszClassName, L"QUELTO test", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                           nullptr, windowClass.hInstance, nullptr);
}

// Starts this program again as a second instance; its exit code and how long it ran.
bool runSecond(DWORD *exitCode, ULONGLONG *elapsedMs)
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    // The path is quoted because it may contain spaces. The argument "second" sends the child's
    // wmain to secondInstance().
    std::wstring commandLine = std::wstring(L"\"") + path + L"\" second";
    STARTUPINFOW startup {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process {};
    const ULONGLONG started = GetTickCount64();
    // CreateProcessW may write to the command line, so it gets the string's own writable buffer
    // and not a literal.
    if (!CreateProcessW(path, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    // Pump this thread's messages while the second instance broadcasts.
    for (;;) {
        // Returns WAIT_OBJECT_0 when the child has ended and WAIT_OBJECT_0 + 1 when messages wait
        // for this thread. The 20 seconds begin anew on each pass, so they limit the silence
        // between events, not the child's whole run.
        const DWORD wait = MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, 20000, QS_ALLINPUT);
        if (wait == WAIT_OBJECT_0)
            break;
        // A timeout or a failed wait lands here. Ending the child with 99 keeps the caller's check
        // for exit code 0 from passing.
        if (wait != WAIT_OBJECT_0 + 1) {
            TerminateProcess(process.hProcess, 99);
            break;
        }
        MSG message;
        // Empties the whole queue, because the wait above wakes for new input only; a message that
        // was seen but left behind would not wake it again.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }
    *elapsedMs = GetTickCount64() - started;
    // Has to be read before the process handle is closed below.
    GetExitCodeProcess(process.hProcess, exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    MSG message;
    // The child can end while its last messages are still queued here. Dispatching them now makes
    // restoresReceived final before the caller compares it.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&message);
    return true;
}

void instanceCase()
{
    // Set before the window exists and before the child starts, so the procedure recognises the
    // very first broadcast.
    restoreMessage = RestoreWindowMessage();
    // RegisterWindowMessageW hands out ids from 0xC000 to 0xFFFF and returns 0 on failure, so this
    // bound also catches a failed registration.
    check(restoreMessage >= 0xC000, "the restore message is a registered one");
    check(RestoreWindowMessage() == restoreMessage, "the restore message has one id per name");
    HWND window = hiddenWindow();
    check(window != nullptr, "the hidden window exists");

    void *mutex = nullptr;
    // This process holds the mutex while runSecond() runs; the child depends on that to find
    // itself second.
    check(ClaimSingleInstance(&mutex) == SingleInstanceClaim::first && mutex, "the first start owns the mutex");
    // Both start values fail the checks below, so a child that never started cannot pass for a
    // good hand-over.
    DWORD exitCode = 1;
    ULONGLONG elapsed = 0;
    check(runSecond(&exitCode, &elapsed), "the second instance starts");
    check(exitCode == 0, "the second instance ends with 0, got " + std::to_string(exitCode));
    // The lower bound leaves 100 ms of slack below a second, the upper one leaves room for a slow
    // process start.
    check(elapsed >= 900 && elapsed < 5000, "the hand-over takes about a second, took " + std::to_string(elapsed) +
                                                " ms");
    // An exact count: a lost broadcast fails as much as a repeated one.
    check(restoresReceived == restoreBroadcasts,
          "the hidden window received " + std::to_string(restoresReceived) + " restore messages");

    // Once the first has let go, a new start is the first again.
    void *again = nullptr;
    // The release also sets the caller's variable to null, which the next check confirms. It comes
    // before the new claim, which has to find no first instance.
    ReleaseSingleInstance(mutex);
    check(mutex == nullptr, "a released mutex is forgotten");
    check(ClaimSingleInstance(&again) == SingleInstanceClaim::first, "after the first has ended, a start is first");
    ReleaseSingleInstance(again);
    ReleaseSingleInstance(again);  // twice is harmless
    DestroyWindow(window);
}

// Runs in the child that runSecond() starts. Its exit code is its only report: 7 means the claim
// did not find a first instance, 0 that the broadcast was made.
int secondInstance()
{
    void *mutex = nullptr;
    if (ClaimSingleInstance(&mutex) != SingleInstanceClaim::second)
        return 7;
    BroadcastRestore();
    return 0;
}

// --- theme: the title bar follows the user's app theme ---

const wchar_t personalizeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

struct ThemeCall {
    int calls = 0;
    // Neither TRUE nor FALSE, so a setter that was not called differs from one called with FALSE.
    BOOL dark = -1;
} themeCalls;

void recordDarkTitleBar(HWND, BOOL dark)
{
    ++themeCalls.calls;
    themeCalls.dark = dark;
}

void themeCase()
{
    struct Value {
        const char *name;
        DWORD type;  // REG_NONE: no value at all
        // The raw bytes as stored in the registry, lowest byte first: {1, 0, 0, 0} is the number
        // 1.
        std::vector<BYTE> data;
        int calls;
        BOOL dark;
    };
    // Only a REG_DWORD may lead to a call, with 0 as dark and other numbers as light. The text row
    // is four bytes long like a DWORD, so its type alone must rule it out.
    const Value values[] = {
        {"no value", REG_NONE, {}, 0, -1},
        {"dark apps", REG_DWORD, {0, 0, 0, 0}, 1, TRUE},
        {"light apps", REG_DWORD, {1, 0, 0, 0}, 1, FALSE},
        {"another number means light", REG_DWORD, {2, 0, 0, 0}, 1, FALSE},
        {"a text value", REG_SZ, {'0', 0, 0, 0}, 0, -1},
        {"a 64-bit value", REG_QWORD, {0, 0, 0, 0, 0, 0, 0, 0}, 0, -1},
    };
    HWND window = hiddenWindow();
    // Only the setter is replaced; the registry is still read through the system's access, so the
    // rows test real values.
    ThemeAccess access = SystemThemeAccess();
    access.setDarkTitleBar = recordDarkTitleBar;
    for (const Value &v : values) {
        // Keeps a row from inheriting the value of the one before. The result is ignored because
        // there may be nothing to delete.
        RegDeleteKeyValueW(HKEY_CURRENT_USER, personalizeKey, L"AppsUseLightTheme");
        if (v.type != REG_NONE)
            check(RegSetKeyValueW(HKEY_CURRENT_USER, personalizeKey, L"AppsUseLightTheme", v.type, v.data.data(),
                                  static_cast<DWORD>(v.data.size())) == ERROR_SUCCESS,
                  std::string("theme, ") + v.name + ": the value is written");
        // Back to 0 calls and -1, so each row is judged on its own call.
        themeCalls = {};
        ApplySystemTheme(window, access);
        check(themeCalls.calls == v.calls && themeCalls.dark == v.dark,
              std::string("theme, ") + v.name + ": " + std::to_string(themeCalls.calls) + " calls, dark " +
                  std::to_string(themeCalls.dark));
        // The real window manager call must not fail the program either.
        ApplySystemTheme(window);
    }
    RegDeleteKeyValueW(HKEY_CURRENT_USER, personalizeKey, L"AppsUseLightTheme");
    // Nothing is checked here beyond the call returning for a hidden window.
    FlashTaskbarButton(window);
    DestroyWindow(window);
}

// --- resources: icon 101, the version block, the manifest ---

#pragma pack(push, 2)
struct IconGroupEntry {
    // Two-byte packing makes an entry 14 bytes, as the resource stores it. Default alignment would
    // pad it to 16, and every entry after the first would be read from the wrong place.
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
// Six bytes, so the first entry begins directly at group + 1.
struct IconGroupHeader {
    WORD reserved, type, count;
};
#pragma pack(pop)

const void *resource(LPCWSTR name, LPCWSTR type, DWORD *size)
{
    HRSRC found = FindResourceW(nullptr, name, type);
    // On a miss size keeps its old value, so callers must test the pointer before they use it.
    if (!found)
        return nullptr;
    *size = SizeofResource(nullptr, found);
    // Points into the loaded module: it stays valid as long as the module does and must not be
    // freed.
    return LockResource(LoadResource(nullptr, found));
}

void resourcesCase()
{
    DWORD size = 0;
    const auto *group = static_cast<const IconGroupHeader *>(resource(MAKEINTRESOURCEW(101), RT_GROUP_ICON, &size));
    // Type 1 marks icons; cursor groups use 2.
    check(group && group->type == 1 && group->count == 7, "icon group 101 holds seven images");
    if (group) {
        const auto *entries = reinterpret_cast<const IconGroupEntry *>(group + 1);
        const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
        // Bounded by both the expected sizes and the stored count, since a wrong count has only
        // been reported above and the loop still runs.
        for (int i = 0; i < 7 && i < group->count; ++i) {
            // A byte cannot hold 256, so the format stores that width as 0.
            const int width = entries[i].width == 0 ? 256 : entries[i].width;
            check(width == sizes[i] && entries[i].bitCount == 32,
                  "icon image " + std::to_string(i) + " is " + std::to_string(width) + " px, " +
                      std::to_string(entries[i].bitCount) + " bit");
        }
    }
    HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101), IMAGE_ICON, 32, 32, 0));
    check(icon != nullptr, "icon 101 loads as a 32-pixel icon");

    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    // The size is 0 when there is no version block. The vector is then empty, and the checks below
    // test for that before using its data.
    std::vector<BYTE> block(GetFileVersionInfoSizeW(path, nullptr));
    check(!block.empty() && GetFileVersionInfoW(path, 0, static_cast<DWORD>(block.size()), block.data()),
          "the program file has a version block");
    struct Key {
        const wchar_t *name;
        std::wstring value;
    };
    const Key keys[] = {
        {L"CompanyName", L"VELMORA"},         {L"FileDescription", L"QUELTO"},
        {L"ProductName", L"QUELTO"},          {L"InternalName", L"quelto"},
        {L"OriginalFilename", L"quelto.exe"}, {L"FileVersion", L"1.8.0+4221"},
        {L"ProductVersion", L"1.8.0+4221"},
    };
    for (const Key &key : keys) {
        wchar_t *value = nullptr;
        UINT length = 0;
        // The strings are filed under a language and code page pair, so they are found only if the
        // block uses exactly this one.
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + key.name;
        // On success value points into block and is not freed separately.
        const bool found = !block.empty() && VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void **>(&value), &length);
        check(found && value && key.value == value, "version key " + WideToUtf8(key.name) + " is " + WideToUtf8(key.value.c_str()) +
                                                        ", got " + (found && value ? WideToUtf8(value) : "nothing"));
    }

    const char *manifest = static_cast<const char *>(resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24), &size));
    // The resource has no terminating null, so the text is built from its size.
    const std::string text = manifest ? std::string(manifest, size) : std::string();
    for (const char *part : {"<dpiAwareness", ">PerMonitorV2<", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
                             "level=\"asInvoker\"", "uiAccess=\"false\""})
        check(text.find(part) != std::string::npos, std::string("the manifest holds ") + part);
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    const std::string name = argc > 1 ? WideToUtf8(argv[1]) : std::string();
    // Handled before anything is printed, so the child adds no lines to the output of the run that
    // started it.
    if (name == "second")
        return secondInstance();
    std::printf("host-win-tests: started %s\n", name.c_str());
    if (name == "text")
        textCase();
    else if (name == "instance")
        instanceCase();
    else if (name == "theme")
        themeCase();
    else if (name == "resources")
        resourcesCase();
    else
        check(false, "no case named " + quoted(name));
    std::printf("%s: %d failed checks\n", name.c_str(), failures);
    std::fflush(stdout);
    // The count itself stays in the printed line; the exit code only tells success from failure.
    return failures == 0 ? 0 : 1;
}
