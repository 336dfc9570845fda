#pragma once

#include "platform/known_folders.h"
#include "services/storage/storage_service.h"
#include "support/private_folders.h"

#include <QCoro/QCoroTask>
#include <QLoggingCategory>

namespace quelto::bench {

// Opens the local store in the run's own folder; the folders it names must outlive the store, so
// they live as long as the process.
inline void openStoreIn(const PrivateFolders &folders)
{
    static FixedKnownFolders known(folders.dir.path() + "/app");
    StorageService::Setup setup;
    setup.folders = &known;
    QCoro::waitFor(StorageService::init(setup));
}

// The first call opens the store and silences the application's log lines (they would be timed
// too) and answers true, so that what a benchmark stores beforehand is made once; later calls
// answer false.
inline bool openQuietStoreOnce(const PrivateFolders &folders)
{
    static bool done = false;
    if (done)
        return false;
    done = true;
    QLoggingCategory::setFilterRules(QStringLiteral("quelto.*=false"));
    openStoreIn(folders);
    return true;
}

}  // namespace quelto::bench
