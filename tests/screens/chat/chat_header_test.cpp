// The private chat's header offscreen: the status line, the verified mark and the back arrow.
#include <gtest/gtest.h>

#include <QLabel>
#include <QToolButton>

#include "screens/chat/chat_header.h"
#include "services/language/app_language.h"

using namespace quelto;

namespace {

TEST(ChatHeader, StatusLineTypingOnlineAndTheVerifiedMark)
{
    ChatHeader header;
    header.setPeer("anna");
    header.setStatus(false, true, "в сети");
    EXPECT_EQ(header.statusText(), "в сети");
    header.setStatus(true, true, "в сети");
    EXPECT_EQ(header.statusText(), AppLanguageService::instance().text("typing"));
    header.show();
    EXPECT_FALSE(header.verifiedMark()->isVisible());
    header.setTrusted(true);
    EXPECT_TRUE(header.verifiedMark()->isVisible());
    EXPECT_FALSE(header.backButton()->isVisible());
    header.setShowBack(true);
    EXPECT_TRUE(header.backButton()->isVisible());
    EXPECT_EQ(header.audioCallButton()->toolTip(), AppLanguageService::instance().text("audioCall"));
    EXPECT_EQ(header.videoCallButton()->toolTip(), AppLanguageService::instance().text("videoCall"));
}

}  // namespace
