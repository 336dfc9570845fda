#include "screens/auth/sign_in_pages.h"

#include "screens/auth/auth_screen.h"
#include "screens/auth/sign_in_environment.h"
#include "screens/chat_list/chat_list_screen.h"

namespace quelto {

PageRequest SignInPages::authScreen(const SignInEnvironment &environment)
{
    return PageRequest{authRoute, [environment] { return new AuthScreen(environment); }};
}

PageRequest SignInPages::chatList(const SignInEnvironment &environment)
{
    return PageRequest{chatListRoute, [environment]() -> QWidget * {
                           if (environment.signedInPage)
                               return environment.signedInPage(environment);
                           return ChatListScreen::standard(environment);
                       }};
}

}  // namespace quelto
