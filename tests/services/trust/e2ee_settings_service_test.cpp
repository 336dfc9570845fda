/*
 * Checks the end-to-end encryption settings against a real preferences file in a temporary folder.
 * Tasks returned by the service are run to their end with runTask, and results are compared both
 * through the service and through the raw keys in the store beneath it. User names are trimmed and
 * lower-cased to form the keys; peers keep their case, while invitations and fingerprints do not.
 * The last test swaps in a store that cannot write, to see the error come out of the task.
 */
#include "services/trust/e2ee_settings_service.h"

#include "platform/preferences_store.h"
#include "support/socket_service_harness.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace quelto;
using quelto::test::runTask;

namespace {

class E2eeSettings : public testing::Test {
protected:
    // The order of these three matters: the store needs the folder's path and the service needs
    // the store, and on destruction the folder goes last. Each test gets a new set, so it starts
    // with nothing stored.
    QTemporaryDir folder;
    PreferencesStore preferences{folder.filePath("prefs.json")};
    E2eeSettingsService settings{preferences};
};

}  // namespace

TEST_F(E2eeSettings, TheSwitchIsOffUntilSet)
{
    EXPECT_FALSE(runTask(settings.isEnabled()));
    runTask(settings.setEnabled(true));
    EXPECT_TRUE(runTask(settings.isEnabled()));
    // The key is checked by name, since under another name a value already stored would not be
    // found.
    EXPECT_EQ(preferences.getBool("signal_e2ee_enabled_v2"), true);
    runTask(settings.setEnabled(false));
    EXPECT_FALSE(runTask(settings.isEnabled()));
}

TEST_F(E2eeSettings, ActivePeersAreKeyedByTheLowerCasedUserAndStoredSorted)
{
    runTask(settings.setPeerActive("Alice", "  bob ", true));
    EXPECT_EQ(runTask(settings.activePeers("alice")), QSet<QString>{"bob"});
    EXPECT_EQ(preferences.getStringList("signal_e2ee_active_peers_v1_alice"), QStringList{"bob"});

    runTask(settings.setPeerActive("alice", "carol", true));
    runTask(settings.setPeerActive("alice", "Bob", true));  // another entry: case is kept
    // Adding a peer twice must not give a second entry.
    runTask(settings.setPeerActive("alice", "carol", true));
    // The order follows character codes, so "Bob" with its capital B comes before "bob".
    EXPECT_EQ(preferences.getStringList("signal_e2ee_active_peers_v1_alice"), QStringList({"Bob", "bob", "carol"}));

    runTask(settings.setPeerActive("alice", "dave", false));  // absent: the list is rewritten unchanged
    EXPECT_EQ(preferences.getStringList("signal_e2ee_active_peers_v1_alice"), QStringList({"Bob", "bob", "carol"}));
    runTask(settings.setPeerActive("alice", "bob", false));
    // Removal matches the case exactly: "bob" goes and "Bob" stays. The outer parentheses keep the
    // comma in the braces from splitting the macro's arguments.
    EXPECT_EQ(runTask(settings.activePeers(" ALICE ")), (QSet<QString>{"Bob", "carol"}));
}

TEST_F(E2eeSettings, BlankNamesChangeNothing)
{
    // A name made of blanks is empty after trimming. The store must stay without keys, so not even
    // one ending in an empty user name may appear.
    runTask(settings.setPeerActive("  ", "bob", true));
    runTask(settings.setPeerActive("alice", "  ", true));
    runTask(settings.clearActivePeers(" "));
    runTask(settings.clearFingerprintVerification("alice", " "));
    EXPECT_TRUE(preferences.keys().isEmpty());
}

TEST_F(E2eeSettings, StoredEntriesAreReadTrimmedWithoutBlanks)
{
    // Written past the service, which would have trimmed the names itself; the cleaning has to
    // happen on reading.
    preferences.setStringList("signal_e2ee_active_peers_v1_alice", {" bob ", "", "  ", "carol"});
    EXPECT_EQ(runTask(settings.activePeers("alice")), (QSet<QString>{"bob", "carol"}));
    runTask(settings.clearActivePeers("Alice"));
    // Clearing removes the key itself instead of leaving an empty list.
    EXPECT_FALSE(preferences.contains("signal_e2ee_active_peers_v1_alice"));
    EXPECT_TRUE(runTask(settings.activePeers("alice")).isEmpty());
}

TEST_F(E2eeSettings, PendingInvitationsAreTakenOnceAndKeptLikeThePeers)
{
    // Unlike an active peer, an invitation is lower-cased: " Bob " is stored as "bob", so "BOB"
    // can take it below.
    runTask(settings.addPendingInvite("Alice", " Bob "));
    runTask(settings.addPendingInvite("alice", "carol"));
    runTask(settings.addPendingInvite(" ", "dave"));
    runTask(settings.addPendingInvite("alice", " "));
    EXPECT_EQ(preferences.getStringList("signal_e2ee_pending_invites_v1_alice"), QStringList({"bob", "carol"}));

    // Another store over the same file sees them: they outlive the process.
    PreferencesStore reopened(folder.filePath("prefs.json"));
    E2eeSettingsService later(reopened);
    EXPECT_EQ(runTask(later.pendingInvites("ALICE")), (QSet<QString>{"bob", "carol"}));

    // Taking answers whether the invitation was there and removes it in the same step, so the
    // second call gets false.
    EXPECT_TRUE(runTask(settings.takePendingInvite("alice", "BOB")));
    EXPECT_FALSE(runTask(settings.takePendingInvite("alice", "bob")));
    EXPECT_FALSE(runTask(settings.takePendingInvite("alice", "mallory")));
    EXPECT_FALSE(runTask(settings.takePendingInvite(" ", "carol")));
    EXPECT_EQ(runTask(settings.pendingInvites("alice")), QSet<QString>{"carol"});
    runTask(settings.clearPendingInvites("Alice"));
    EXPECT_FALSE(preferences.contains("signal_e2ee_pending_invites_v1_alice"));
    EXPECT_FALSE(runTask(settings.takePendingInvite("alice", "carol")));
}

TEST_F(E2eeSettings, VerifiedFingerprints)
{
    EXPECT_EQ(runTask(settings.verifiedFingerprint("alice", "bob")), std::nullopt);
    runTask(settings.setFingerprintVerified("alice", "bob", "  12345 67890  "));
    // The fingerprint is stored with its blanks and trimmed only when read.
    EXPECT_EQ(preferences.getString("signal_e2ee_verified_v1_alice_bob"), QString("  12345 67890  "));
    EXPECT_EQ(runTask(settings.verifiedFingerprint("ALICE", "Bob")), QString("12345 67890"));
    EXPECT_TRUE(runTask(settings.isFingerprintVerified("alice", "bob", "12345 67890")));
    // The stored value is trimmed but the one passed in is not, so even the very string that was
    // stored does not match.
    EXPECT_FALSE(runTask(settings.isFingerprintVerified("alice", "bob", "  12345 67890  ")));

    // A stored value of blanks counts as no verification.
    preferences.setString("signal_e2ee_verified_v1_alice_carol", "   ");
    EXPECT_EQ(runTask(settings.verifiedFingerprint("alice", "carol")), std::nullopt);

    runTask(settings.clearFingerprintVerification("Alice", "BOB"));
    EXPECT_EQ(runTask(settings.verifiedFingerprint("alice", "bob")), std::nullopt);
}

TEST_F(E2eeSettings, AFailedWriteIsReported)
{
    QTemporaryDir dir;
    // A folder where the file should be: the atomic write cannot replace it.
    ASSERT_TRUE(QDir(dir.path()).mkpath("prefs.json/inner"));
    PreferencesStore broken(dir.filePath("prefs.json"));
    E2eeSettingsService brokenSettings(broken);
    EXPECT_THROW(runTask(brokenSettings.setEnabled(true)), std::runtime_error);
    // After the failed write the switch still reads as off: the caller must not see a value that
    // never reached the file.
    EXPECT_FALSE(runTask(brokenSettings.isEnabled()));
}
