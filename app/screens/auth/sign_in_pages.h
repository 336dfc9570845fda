#pragma once

#include <QString>

#include "ui/requests.h"

namespace quelto {

struct SignInEnvironment;

// The pages the sign-in flow leads to, with their route names.
struct SignInPages {
    static inline const QString authRoute = QStringLiteral("auth");
    static inline const QString chatListRoute = QStringLiteral("chatList");

    // The sign-in and registration page; a non-empty `notice` is shown in its error banner.
    static PageRequest authScreen(const SignInEnvironment &environment, const QString &notice = {});
    // The page after a successful sign-in: the conversation list (see SignInEnvironment::signedInPage).
    static PageRequest chatList(const SignInEnvironment &environment);
};

}  // namespace quelto
