// The login password: protected store first, an older plain-text preference moved out of the way.
#include "services/storage/storage_test_support.h"

#include "platform/keychain_secret_store.h"
#include "platform/secret_store.h"
#include "support/error_kind.h"

#include <QFile>
#include <QRandomGenerator>

using quelto::ErrorKind;
using quelto::CredentialStorageService;
using quelto::InMemorySecretStore;
using quelto::test::runTask;

namespace {

// Exercises reading and saving the login password against an in-memory protected store, and once
// against the system keychain. The tests plant a plain "password" preference, a protected entry,
// both or neither, run the service's coroutine to its end, then look at both places. `service`
// works on the same `secrets` object the tests hold, so they can plant values in it, inspect it or
// make its next operations fail. The plain preference has to be gone after a read or a save, even
// one in which the protected store failed.
class CredentialStorageTest : public quelto::test::StorageFixture {
protected:
    std::optional<QString> readPassword() { return runTask(service.readPassword(*preferences)); }
    // Reads the file on disk instead of asking the preferences object, so a value dropped from
    // memory but still written would be noticed. A file that cannot be opened counts as not
    // mentioning the text.
    bool preferencesFileMentions(const QByteArray &text) const
    {
        QFile file(preferences->filePath());
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
    }

    // Must stay declared before `service`: members are built in this order and destroyed in
    // reverse, so the store outlives its user.
    InMemorySecretStore secrets;
    CredentialStorageService service{secrets};
};

}  // namespace

TEST_F(CredentialStorageTest, ALegacyPasswordMovesIntoTheProtectedStore)
{
    preferences->setString("password", "hunter2-legacy");
    EXPECT_EQ(readPassword(), QString("hunter2-legacy"));
    EXPECT_EQ(secrets.values.value("velmora.login_password.v1"), QString("hunter2-legacy"));
    EXPECT_FALSE(preferences->contains("password"));
    EXPECT_FALSE(preferencesFileMentions("hunter2-legacy"));
    EXPECT_EQ(readPassword(), QString("hunter2-legacy"));  // now from the protected store
}

TEST_F(CredentialStorageTest, TheProtectedPasswordWinsOverAnOlderPlainCopy)
{
    // Two different values show which copy was returned, and that the stale one did not overwrite
    // the protected one.
    secrets.values.insert("velmora.login_password.v1", "current");
    preferences->setString("password", "stale");
    EXPECT_EQ(readPassword(), QString("current"));
    EXPECT_EQ(secrets.values.value("velmora.login_password.v1"), QString("current"));
    EXPECT_FALSE(preferences->contains("password"));
}

TEST_F(CredentialStorageTest, APlainPasswordIsRemovedEvenWhenTheProtectedStoreFails)
{
    struct FailureCase {
        const char *name;
        int failures;  // operations of the protected store that fail, from the read on
        bool storedProtected;
    };
    // With one failure the read fails, the plain value is used and the write after it succeeds.
    // With two the write fails as well, so the password is returned but not stored.
    for (const FailureCase c : {FailureCase{"the read fails", 1, true}, FailureCase{"read and write fail", 2, false}}) {
        SCOPED_TRACE(c.name);
        // The first case leaves an entry behind, which would make `contains` true in the second.
        secrets.values.clear();
        secrets.failNext = c.failures;
        preferences->setString("password", "legacy");
        EXPECT_EQ(readPassword(), QString("legacy"));
        EXPECT_EQ(secrets.values.contains("velmora.login_password.v1"), c.storedProtected);
        EXPECT_FALSE(preferences->contains("password"));
    }
}

TEST_F(CredentialStorageTest, NothingStoredReadsAsNone)
{
    EXPECT_EQ(readPassword(), std::nullopt);
    // An empty text in either place counts as no password, yet the empty preference is still
    // removed.
    secrets.values.insert("velmora.login_password.v1", "");
    preferences->setString("password", "");
    EXPECT_EQ(readPassword(), std::nullopt);
    EXPECT_FALSE(preferences->contains("password"));
    secrets.failNext = 1;
    EXPECT_EQ(readPassword(), std::nullopt);
}

TEST_F(CredentialStorageTest, SavingStoresProtectedAndDropsThePlainCopy)
{
    preferences->setString("password", "old");
    runTask(service.savePassword("new secret", *preferences));
    EXPECT_EQ(secrets.values.value("velmora.login_password.v1"), QString("new secret"));
    EXPECT_FALSE(preferences->contains("password"));

    preferences->setString("password", "old");
    // The failed write is reported to the caller, while the earlier protected value stays.
    secrets.failNext = 1;
    EXPECT_THROW_KIND(runTask(service.savePassword("newer", *preferences)), ErrorKind::secretStore);
    EXPECT_FALSE(preferences->contains("password"));
    EXPECT_EQ(secrets.values.value("velmora.login_password.v1"), QString("new secret"));
}

TEST_F(CredentialStorageTest, TheSystemKeychainHoldsTheMovedPassword)
{
    // Sixteen random hex digits keep this run's entry apart from other runs and from a real login.
    quelto::KeychainSecretStore keychain(
        QStringLiteral("quelto-test-%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QChar(u'0')));
    CredentialStorageService real(keychain);
    preferences->setString("password", "пароль 🔑");
    EXPECT_EQ(runTask(real.readPassword(*preferences)), QString("пароль 🔑"));
    EXPECT_FALSE(preferences->contains("password"));
    EXPECT_EQ(runTask(keychain.read("velmora.login_password.v1")), QString("пароль 🔑"));
    EXPECT_EQ(runTask(real.readPassword(*preferences)), QString("пароль 🔑"));
    // Keychain entries outlive the process, so the test takes its own away; a failed EXPECT above
    // does not skip this.
    runTask(keychain.remove("velmora.login_password.v1"));
}
