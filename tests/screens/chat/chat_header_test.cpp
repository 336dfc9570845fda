// The private chat's header offscreen: the status line, the verified mark and the back arrow.
#include <gtest/gtest.h>

#include <QLabel>

#include <functional>
#include <QToolButton>

#include "screens/chat/chat_header.h"
#include "screens/group_chat/group_chat_widgets.h"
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

// A title the server names, however long, is cut before either header lays it out: what the
// label and its tooltip hold is the name's start.
TEST(ChatHeader, ALongNameIsCutBeforeTheTitleIsLaidOut)
{
    const QString name = QString(20 << 20, QChar(u'я'));
    struct Case {
        const char *name;
        std::function<std::pair<QString, QString>()> show;  // the title's text and tooltip
    };
    const QList<Case> cases = {
        {"private chat", [&] {
             ChatHeader header;
             header.resize(640, 72);
             header.setPeer(name);
             header.show();
             return std::pair{header.nameLabel()->text(), header.nameLabel()->toolTip()};
         }},
        {"group", [&] {
             GroupChatHeader header;
             header.resize(640, 72);
             header.show();
             header.setTitle(name);
             return std::pair{header.title()->text(), header.title()->toolTip()};
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto [text, tip] = c.show();
        EXPECT_FALSE(text.isEmpty());
        EXPECT_LE(text.size(), 65);
        EXPECT_LE(tip.size(), 65);
        EXPECT_TRUE(name.startsWith(text.chopped(1))) << "the title shows the name's start";
    }
}

}  // namespace
