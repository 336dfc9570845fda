#include "screens/auth/sign_in_pages.h"

#include "screens/auth/auth_screen.h"
#include "screens/auth/sign_in_environment.h"
#include "screens/auth/signed_in_page.h"

namespace quelto {

PageRequest SignInPages::authScreen(const SignInEnvironment &environment)
{
    return PageRequest{authRoute, [environment] { return new AuthScreen(environment); }};
}

PageRequest SignInPages::chatList(const SignInEnvironment &environment)
{
    return PageRequest{chatListRoute, [environment] { return new SignedInPage(environment); }};
}

}  // namespace quelto
