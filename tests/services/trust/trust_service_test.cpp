/*
 * Checks the flags kept per contact (trusted, blocked, reported with a reason) in the local
 * preferences and their exchange with the server. Setters write to the store only; sync() then
 * sends the full state, while requestRemote() asks for the server's. In the other direction
 * remoteState() turns a frame into a state and applyRemote() writes it over the stored one. The
 * harness supplies the preferences, the socket service and a transport that records what was sent.
 * The last test puts the service on a store that cannot write.
 */
#include <gtest/gtest.h>

#include "platform/preferences_store.h"
#include "services/trust/velmora_trust_service.h"
#include "support/error_kind.h"
#include "support/socket_service_harness.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

using quelto::ErrorKind;
using quelto::PreferencesStore;
using quelto::TrustState;
using quelto::VelmoraTrustService;
using quelto::test::SocketServiceHarness;

namespace {

class TrustServiceTest : public ::testing::Test {
protected:
    TrustServiceTest() : trust(*harness.preferences, harness.service()) {}

    PreferencesStore &prefs() { return *harness.preferences; }
    QStringList trustKeys() const
    {
        // Only keys with the trust prefix count, so other entries in the harness's preferences do
        // not disturb the comparison. Sorting makes the list independent of the store's order.
        QStringList keys;
        for (const QString &key : harness.preferences->keys())
            if (key.startsWith(QLatin1String("velmora_trust_")))
                keys.append(key);
        keys.sort();
        return keys;
    }

    // Has to be declared before `trust`, because members are built in this order and the service
    // takes its store and socket service from the harness.
    SocketServiceHarness harness;
    VelmoraTrustService trust;
};

TEST_F(TrustServiceTest, FlagsAreKeptUnderTheTrimmedLowerCasedContact)
{
    EXPECT_FALSE(trust.isBlocked("bob"));
    EXPECT_FALSE(trust.isTrusted("bob"));
    EXPECT_FALSE(trust.isReported("bob"));
    EXPECT_EQ(trust.reportReason("bob"), QString());
    // Asking about an unknown contact gives the defaults and must not create keys.
    EXPECT_TRUE(trustKeys().isEmpty());

    trust.setBlocked("  Bob \t", true);
    trust.setTrusted("BOB", true);
    // Lower-casing has to work beyond Latin letters: "Анна " is stored under "анна" and found
    // again as "АННА".
    trust.report("Анна ", "Спам");
    for (const char *name : {"bob", "Bob", " BOB "})
        EXPECT_TRUE(trust.isBlocked(QString::fromUtf8(name))) << name;
    EXPECT_TRUE(trust.isTrusted("bob"));
    EXPECT_TRUE(trust.isReported("АННА"));
    EXPECT_EQ(trust.reportReason("анна"), QStringLiteral("Спам"));

    // Only the flags that were set have keys; the reason lies beside its flag under the same name
    // plus "_reason".
    EXPECT_EQ(trustKeys(), (QStringList{"velmora_trust_blocked_bob", "velmora_trust_reported_анна",
                                        "velmora_trust_reported_анна_reason", "velmora_trust_trusted_bob"}));
    EXPECT_EQ(prefs().getBool("velmora_trust_blocked_bob"), true);
    EXPECT_EQ(prefs().getString("velmora_trust_reported_анна_reason"), QStringLiteral("Спам"));

    trust.setBlocked("bob", false);
    EXPECT_FALSE(trust.isBlocked("Bob"));
    // Unblocking stores false and keeps the key.
    EXPECT_EQ(prefs().getBool("velmora_trust_blocked_bob"), false);
    EXPECT_EQ(trust.state("bob"), (TrustState{.trusted = true, .blocked = false, .reported = false, .reportReason = {}}));

    // The flags outlive the service and a restart.
    prefs().reload();
    // A second service over the same store finds the flag, so the first one's memory is not what
    // answers.
    EXPECT_TRUE(VelmoraTrustService(prefs(), harness.service()).isTrusted(" bob"));
}

TEST_F(TrustServiceTest, AReportKeepsItsReasonAsGiven)
{
    trust.report("bob", "  Мошенничество ");
    EXPECT_TRUE(trust.isReported("bob"));
    // A reason given locally keeps its blanks, whereas one from the server is trimmed in
    // applyRemote().
    EXPECT_EQ(trust.reportReason("bob"), QStringLiteral("  Мошенничество "));
    // A report without a reason is still a report.
    trust.report("carl", QString());
    EXPECT_TRUE(trust.isReported("carl"));
    EXPECT_EQ(prefs().getString("velmora_trust_reported_carl_reason"), QString());
}

TEST_F(TrustServiceTest, TheServersViewReplacesTheStoredOne)
{
    struct Case {
        const char *why;
        TrustState remote;
        TrustState stored;          // read back afterwards
        // The key stays only if the contact is reported and the reason is more than blanks.
        bool reasonKeyKept;
    };
    const Case cases[] = {
        {"not reported removes the reason", {.trusted = true, .blocked = false, .reported = false, .reportReason = "Спам"},
         {.trusted = true, .blocked = false, .reported = false, .reportReason = ""}, false},
        {"reported with a blank reason removes it", {.trusted = false, .blocked = true, .reported = true, .reportReason = "  "},
         {.trusted = false, .blocked = true, .reported = true, .reportReason = ""}, false},
        {"reported with a reason stores it trimmed", {.trusted = false, .blocked = true, .reported = true, .reportReason = " Угрозы \n"},
         {.trusted = false, .blocked = true, .reported = true, .reportReason = "Угрозы"}, true},
        {"all clear", {}, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // Each flag starts as the opposite of the server's, with an old reason in place, so a
        // value that applyRemote() leaves alone shows up. In the first row `trusted` goes from
        // false to true and "Мошенничество" has to disappear.
        trust.setTrusted("bob", !c.remote.trusted);
        trust.setBlocked("bob", !c.remote.blocked);
        trust.report("bob", "Мошенничество");
        trust.applyRemote(" BOB", c.remote);
        EXPECT_EQ(trust.state("bob"), c.stored);
        // An empty reason and a missing key look alike in the state above, so the key is checked
        // on its own.
        EXPECT_EQ(prefs().contains("velmora_trust_reported_bob_reason"), c.reasonKeyKept);
        EXPECT_EQ(prefs().getBool("velmora_trust_reported_bob"), c.remote.reported);
    }
    // Applying the server's view sends nothing back.
    EXPECT_EQ(harness.transport.channels.size(), 0);
}

TEST_F(TrustServiceTest, ReadsTheServersFramesStrictly)
{
    struct Case {
        QVariantMap data;
        TrustState state;
    };
    // QVariant's own conversion would turn the text "true" and the number 1 into true, so the type
    // has to be checked as well. The reason is looser: the number 42 becomes the text "42". Absent
    // fields keep their defaults.
    const Case cases[] = {
        {{{"contact", "bob"}, {"trusted", true}, {"blocked", true}, {"reported", true}, {"reportReason", "Спам"}},
         {.trusted = true, .blocked = true, .reported = true, .reportReason = "Спам"}},
        // Only the value true sets a flag.
        {{{"trusted", "true"}, {"blocked", 1}, {"reported", QVariantList{true}}}, {}},
        {{{"reported", true}, {"reportReason", 42}}, {.trusted = false, .blocked = false, .reported = true, .reportReason = "42"}},
        {{}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VelmoraTrustService::remoteState(c.data), c.state);
}

TEST_F(TrustServiceTest, SyncSendsTheWholeStateOnlyWhileSignedIn)
{
    trust.setBlocked("bob", true);
    trust.sync("bob");  // no connection at all
    // Syncing does not open a connection by itself.
    EXPECT_EQ(harness.transport.channels.size(), 0);

    ASSERT_TRUE(harness.connect());
    ASSERT_TRUE(harness.channel());
    // Connected but not signed in is a state of its own, and nothing may go out in it either.
    ASSERT_FALSE(harness.service().isAuthenticated());
    trust.sync("bob");
    trust.requestRemote("bob");
    EXPECT_EQ(harness.channel()->sentCount("trust_update"), 0);
    EXPECT_EQ(harness.channel()->sentCount("get_trust_state"), 0);

    ASSERT_TRUE(harness.signIn("alice"));
    trust.report("bob", "Спам");
    trust.sync("  Bob ");
    // One message, although sync() was called twice before: calls made while signed out are
    // dropped, not kept for later.
    ASSERT_EQ(harness.channel()->sentCount("trust_update"), 1);
    // The contact is sent trimmed but with its capital, "Bob", while the flags come from the
    // lower-cased key. `blocked` was set before signing in and is included, since the state is
    // read from the store when sending.
    EXPECT_EQ(harness.channel()->lastSent("trust_update"),
              (QJsonObject{{"contact", "Bob"}, {"trusted", false}, {"blocked", true}, {"reported", true}, {"reportReason", "Спам"}}));

    // Only the trusted flag changes; all four values go out again.
    trust.setTrusted("bob", true);
    trust.sync("bob");
    EXPECT_EQ(harness.channel()->lastSent("trust_update"),
              (QJsonObject{{"contact", "bob"}, {"trusted", true}, {"blocked", true}, {"reported", true}, {"reportReason", "Спам"}}));

    trust.requestRemote(" bob ");
    EXPECT_EQ(harness.channel()->lastSent("get_trust_state"), (QJsonObject{{"contact", "bob"}}));

    // A blank contact sends nothing.
    trust.sync("   ");
    trust.requestRemote("");
    // The totals of the whole test: two syncs after signing in and one request. The blank names
    // added none.
    EXPECT_EQ(harness.channel()->sentCount("trust_update"), 2);
    EXPECT_EQ(harness.channel()->sentCount("get_trust_state"), 1);
}

TEST_F(TrustServiceTest, TheExplanationIsShownUntilConfirmed)
{
    // With nothing stored yet, the explanation is due.
    EXPECT_TRUE(trust.shouldShowExplanation());
    trust.markExplanationSeen();
    EXPECT_FALSE(trust.shouldShowExplanation());
    EXPECT_EQ(prefs().getBool("velmora_trust_explanation_seen"), true);
    // Any stored value other than true still shows it.
    prefs().setString("velmora_trust_explanation_seen", "true");
    EXPECT_TRUE(trust.shouldShowExplanation());
}

TEST(TrustServiceStore, FailuresToStoreReachTheCaller)
{
    QTemporaryDir dir;
    // The preferences file would go inside a plain file: nothing can be written.
    const QString blocker = QDir(dir.path()).filePath("not-a-folder");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Creating the empty file is enough: a path that runs through a plain file cannot be made into
    // a folder.
    file.close();
    PreferencesStore prefs(QDir(blocker).filePath("preferences.json"));
    // Here the harness only provides the socket service; the flags go to the separate store above.
    SocketServiceHarness harness;
    VelmoraTrustService trust(prefs, harness.service());

    // Each writing method has to pass the storage error on, so that the caller does not take the
    // flag for saved.
    EXPECT_THROW_KIND(trust.setTrusted("bob", true), ErrorKind::storage);
    EXPECT_THROW_KIND(trust.setBlocked("bob", true), ErrorKind::storage);
    EXPECT_THROW_KIND(trust.report("bob", "Спам"), ErrorKind::storage);
    const TrustState trusted{.trusted = true, .blocked = false, .reported = false, .reportReason = {}};
    EXPECT_THROW_KIND(trust.applyRemote("bob", trusted), ErrorKind::storage);
    EXPECT_THROW_KIND(trust.markExplanationSeen(), ErrorKind::storage);
    // After the failures the service still answers as if nothing had been set, in line with what
    // is on disk.
    EXPECT_FALSE(trust.isTrusted("bob"));
    EXPECT_TRUE(trust.shouldShowExplanation());
}

}  // namespace
