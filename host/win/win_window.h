#pragma once

// Windows only, without Qt: the main window's title bar and taskbar button.

#include <windows.h>

// How the theme is read and applied; the default is the registry and the window manager.
struct ThemeAccess {
    // The user's "AppsUseLightTheme" value as a 32-bit DWORD; false when it is missing or of
    // another type.
    bool (*readAppsUseLightTheme)(DWORD *value);
    // Sets the immersive dark mode attribute (20) of the window's title bar.
    void (*setDarkTitleBar)(HWND window, BOOL dark);
};
ThemeAccess SystemThemeAccess();

// The title bar becomes dark when the user's apps use the dark theme and light otherwise; a value
// that cannot be read changes nothing. Run again on every colourisation change.
void ApplySystemTheme(HWND window, const ThemeAccess &access = SystemThemeAccess());

// Flashes only the taskbar button, six times at the system's cursor blink rate.
void FlashTaskbarButton(HWND window);
