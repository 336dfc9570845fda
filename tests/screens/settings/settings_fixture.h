#pragma once

// The settings page on fakes: a signed-in connection service on the fake transport that keeps
// avatars in the local store (opened in a temporary folder over the sign-in fakes' preferences),
// the Russian text table, a fake host and folders of its own.
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <memory>

#include "platform/known_folders.h"
#include "screens/settings/settings_screen_state.h"
#include "services/connection/socket_local_store.h"
#include "services/storage/storage_service.h"
#include "support/sign_in_fakes.h"
#include "support/socket_service_harness.h"
#include "support/wait_until.h"

namespace quelto::test {

struct SettingsFixture {
    SettingsFixture()
    {
        runTask(StorageService::init(StorageService::Setup{
            &folders, &signIn.preferences, [](QVariantMap message) -> QCoro::Task<QVariantMap> { co_return message; }}));
        if (!harness.signIn(QStringLiteral("alice")))
            throw std::runtime_error("sign-in failed");
    }
    ~SettingsFixture()
    {
        state.reset();
        StorageService::resetForTests();
    }

    SettingsEnvironment environment()
    {
        SettingsEnvironment environment{harness.service(), *harness.e2eeSettings, signIn.language, folders};
        environment.wallets = wallets;
        return environment;
    }

    // Opens the page's state as the page does and waits for its loads.
    SettingsScreenState &open(const QString &user = QStringLiteral("alice"))
    {
        state.reset();
        state = std::make_unique<SettingsScreenState>(user, [this] { ++logouts; }, environment(), signIn.host);
        runTask(state->start());
        return *state;
    }

    // A picture file of `side` pixels in the scratch folder.
    QString picture(const QString &name, int side = 8, const char *format = nullptr)
    {
        QImage image(side, side, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = scratch.filePath(name);
        if (!image.save(path, format))
            throw std::runtime_error("picture not written");
        return path;
    }
    void pick(const QString &path) { signIn.host.fileAnswers.script(PickedFile{path, QFileInfo(path).fileName()}); }
    QStringList sentTypes() const { return harness.channel()->sentTypes(); }
    void clearSent() { harness.channel()->sent.clear(); }

    QTemporaryDir scratch;
    SignInFixture signIn;
    FixedKnownFolders folders{scratch.filePath(QStringLiteral("device"))};
    SocketServiceHarness harness{SocketServiceHarness::shortTimings(), {}, nullptr, &SocketLocalStore::instance()};
    SupportWallets wallets;
    std::unique_ptr<SettingsScreenState> state;
    int logouts = 0;
};

}  // namespace quelto::test
