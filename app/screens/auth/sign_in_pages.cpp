#include "screens/auth/sign_in_pages.h"

#include "screens/auth/auth_screen.h"
#include "screens/auth/sign_in_environment.h"
#include "screens/chat_list/chat_list_screen.h"

namespace quelto {

PageRequest SignInPages::authScreen(const SignInEnvironment &environment, const QString &notice)
{
    return PageRequest{authRoute, [environment, notice] {
                           auto *screen = new AuthScreen(environment);
                           if (!notice.isEmpty())
                               screen->state().showNotice(notice);
                           return screen;
                       }};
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
