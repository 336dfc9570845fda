/*
 * Matches a window's title bar to the user's app theme and flashes its taskbar button. The theme
 * is read and applied through two function pointers, so a caller can replace both.
 */
#include "win_window.h"

#include <dwmapi.h>

namespace {

// Older SDK headers lack the name; the attribute's number is fixed.
constexpr DWORD immersiveDarkModeAttribute = 20;

bool readAppsUseLightThemeFromRegistry(DWORD *value)
{
    DWORD size = sizeof(*value);
    // RRF_RT_REG_DWORD makes the call fail for a value of another type, which the caller treats
    // like a missing one.
    return RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, value, &size) == ERROR_SUCCESS;
}

void setDarkTitleBarAttribute(HWND window, BOOL dark)
{
    DwmSetWindowAttribute(window, immersiveDarkModeAttribute, &dark, sizeof(dark));
}

}  // namespace

ThemeAccess SystemThemeAccess()
{
    return {readAppsUseLightThemeFromRegistry, setDarkTitleBarAttribute};
}

void ApplySystemTheme(HWND window, const ThemeAccess &access)
{
    DWORD value = 0;
    if (!access.readAppsUseLightTheme(&value))
        return;
    // 0 stands for dark apps, so 0 passes TRUE and 1 passes FALSE.
    access.setDarkTitleBar(window, value == 0 ? TRUE : FALSE);
}

void FlashTaskbarButton(HWND window)
{
    FLASHWINFO info {};
    info.cbSize = sizeof(info);
    info.hwnd = window;
    info.dwFlags = FLASHW_TRAY;
    info.uCount = 6;
    info.dwTimeout = 0;
    FlashWindowEx(&info);
}
