/*
 * Describes the sign-in page and the page after it as requests: a route name with a function that
 * builds the widget when it is run. Both functions hold their own copy of the environment, whose
 * references still point at the caller's services.
 */
#include "screens/auth/sign_in_pages.h"

#include "screens/auth/auth_screen.h"
#include "screens/auth/sign_in_environment.h"
#include "screens/chat_list/chat_list_screen.h"

#include "platform/preferences_store.h"

namespace quelto {

PageRequest SignInPages::authScreen(const SignInEnvironment &environment, const QString &notice)
{
    return PageRequest{authRoute, [environment, notice] {
                           auto *screen = new AuthScreen(environment);
                           // A preferences file that was damaged (and kept aside) or could not be
                           // read explains why the screen comes up without the saved sign-in.
                           QStringList notices;
                           if (!notice.isEmpty())
                               notices.append(notice);
                           // Asked when the page is built, not when the request is made; a notice
                           // and a load problem are joined on separate lines.
                           if (const std::optional<QString> problem = environment.preferences.takeLoadProblem())
                               notices.append(*problem);
                           if (!notices.isEmpty())
                               screen->state().showNotice(notices.join(QLatin1Char('\n')));
                           return screen;
                       }};
}

PageRequest SignInPages::chatList(const SignInEnvironment &environment)
{
    return PageRequest{chatListRoute, [environment]() -> QWidget * {
                           // An empty std::function tests false here; calling it would throw.
                           if (environment.signedInPage)
                               return environment.signedInPage(environment);
                           return ChatListScreen::standard(environment);
                       }};
}

}  // namespace quelto
