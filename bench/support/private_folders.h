#pragma once

#include <QTemporaryDir>

namespace quelto::bench {

// The whole run works in a folder of its own, never in the user's.
struct PrivateFolders {
    QTemporaryDir dir;
    PrivateFolders()
    {
        qputenv("HOME", dir.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());
        qputenv("XDG_DATA_HOME", (dir.path() + "/data").toUtf8());
        qputenv("XDG_CACHE_HOME", (dir.path() + "/cache").toUtf8());
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
};

}  // namespace quelto::bench
