#pragma once

namespace quelto {

// Gives the application its one style (Fusion) and makes the main theme's palette the
// application's, for every widget and window; called once at start-up, before the first widget
// is shown. A widget under a style sheet takes its palette from the application, not from its
// parent, and windows of their own (menus, tool tips, drop-down lists) have no parent to take it
// from: without this they would show the platform's default colours.
void installApplicationTheme();

}  // namespace quelto
