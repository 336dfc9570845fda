#pragma once

#include "support/await_task.h"
#include "platform/box/box.h"
#include "platform/known_folders.h"
#include "platform/preferences_store.h"
#include "services/storage/storage_service.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <memory>

namespace quelto::test {

// A fresh application-support and documents folder per test, with the local store opened on it.
class StorageFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        folders = std::make_unique<FixedKnownFolders>(dir.path());
        preferences = std::make_unique<PreferencesStore>(supportPath("preferences.json"));
    }
    void TearDown() override { StorageService::resetForTests(); }

    // Opens the store; `mover` stands in for the media cache (by default it finds nothing to move).
    void init(StorageService::EmbeddedMediaMover mover = {})
    {
        if (!mover)
            mover = [](QVariantMap message) -> QCoro::Task<QVariantMap> { co_return message; };
        runTask(StorageService::init({folders.get(), preferences.get(), mover}));
    }
    void restart(StorageService::EmbeddedMediaMover mover = {})
    {
        StorageService::resetForTests();
        preferences->reload();
        init(std::move(mover));
    }
    QString supportPath(const QString &file = {}) const { return QDir(folders->applicationSupport()).filePath(file); }
    QString documentsPath(const QString &file = {}) const { return QDir(folders->documents()).filePath(file); }

    QTemporaryDir dir;
    std::unique_ptr<FixedKnownFolders> folders;
    std::unique_ptr<PreferencesStore> preferences;
};

}  // namespace quelto::test
