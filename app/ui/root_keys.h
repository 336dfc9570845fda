#pragma once

#include <QPointer>

namespace quelto {

class Navigator;
class SnackBarHost;

// The process-wide handles of the root page stack and the root snack-bar host. The root screen
// sets them when it is built; whatever needs to reach the root (the call navigation host, the
// screens' hosts) reads them. Each is null until the root screen exists.
struct RootKeys {
    QPointer<Navigator> navigator;
    QPointer<SnackBarHost> messenger;
};

RootKeys &velmoraRootKeys();
inline Navigator *velmoraNavigatorKey() { return velmoraRootKeys().navigator; }
inline SnackBarHost *velmoraMessengerKey() { return velmoraRootKeys().messenger; }

}  // namespace quelto
