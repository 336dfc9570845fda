// The page after a sign-in: who is signed in, and signing out.
#include "screens/auth/signed_in_page.h"

#include <gtest/gtest.h>

#include "screens/auth/auth_screen_state.h"
#include "screens/auth/sign_in_pages.h"
#include "sign_in_fakes.h"
#include "support/wait_until.h"

using namespace quelto;
using namespace quelto::test;

namespace {

TEST(SignedInPageState, NamesTheSignedInUser)
{
    SignInFixture f;
    f.connection.currentUser = "Анна";
    SignedInPageState page(f.environment(), f.host);
    EXPECT_EQ(page.userName(), "Анна");
}

TEST(SignedInPageState, SigningOutClearsOnlyTheFlagSoTheSignInPageComesBackFilledIn)
{
    SignInFixture f;
    f.storeCredentials("anna", "secret-1", true);
    f.connection.currentUser = "anna";
    SignedInPageState page(f.environment(), f.host);
    bool done = false;
    // A coroutine lambda reaches its captures through the lambda object. Keeping it in a named
    // variable lets page and done stay reachable after a suspension; a temporary would be gone by
    // then.
    auto run = [&]() -> QCoro::Task<void> {
        co_await page.signOut();
        done = true;
    };
    [[maybe_unused]] QCoro::Task<void> running = run();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(f.connection.disconnects, 1);
    // Only the flag changes. The user name and the password must survive, since the sign-in page
    // below is filled from them.
    EXPECT_EQ(f.preferences.getBool(SignInKeys::loggedIn), false);
    EXPECT_EQ(f.preferences.getString(SignInKeys::username), QString("anna"));
    EXPECT_EQ(f.storedPassword(), QString("secret-1"));
    ASSERT_EQ(f.host.resets.size(), 1);
    EXPECT_EQ(f.host.resets.first().name, SignInPages::authRoute);

    // The sign-in page that follows shows both fields and waits for the user.
    FakeScreenHost authHost;
    AuthScreenState auth(f.environment(), authHost);
    auth.open();
    spinFor(20);
    EXPECT_EQ(auth.usernameController().text(), "anna");
    EXPECT_EQ(auth.passwordController().text(), "secret-1");
    EXPECT_FALSE(auth.isLoading());
    // Filled fields alone do not start a connection; with the flag off the page waits.
    EXPECT_TRUE(f.connection.connectAddresses.isEmpty());
}

TEST(SignedInPageState, AClosedPageOpensNothingAfterSigningOut)
{
    SignInFixture f;
    f.storeCredentials("anna", "secret-1", true);
    SignedInPageState page(f.environment(), f.host);
    // Hidden before signing out starts. The connection must still be closed, but a page no longer
    // shown must not reset the navigation.
    f.host.shown = false;
    [[maybe_unused]] QCoro::Task<void> running = page.signOut();
    spinFor(20);
    EXPECT_EQ(f.connection.disconnects, 1);
    EXPECT_TRUE(f.host.resets.isEmpty());
}

}  // namespace
