#pragma once

#include "platform/known_folders.h"
#include "services/storage/storage_service.h"
#include "support/private_folders.h"

#include <QCoro/QCoroTask>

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

}  // namespace quelto::bench
