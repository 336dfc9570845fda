// Texts from a server or a peer that look like markup, in every place that shows them: the private
// chat (the peer's name in its header and tooltip, a pinned message's text, a file's name), the
// conversation list (names and last messages), its sheets of contact requests and encryption
// invitations, a group's header and the incoming call page. Each shows the characters as they were
// written, and no picture they name is ever opened.
#include "screens/chat/chat_fixture.h"

#include <QLabel>
#include <QMainWindow>
#include <QTextDocument>
#include <QToolTip>

#include <sys/inotify.h>
#include <unistd.h>

#include "screens/call/call_screen.h"
#include "screens/chat/chat_screen.h"
#include "screens/chat/chat_screen_view.h"
#include "screens/chat_list/chat_list_fixture.h"
#include "screens/chat_list/chat_list_screen.h"
#include "screens/conversation/message_list_view.h"
#include "screens/group_chat/group_chat_widgets.h"
#include "support/call_fixture.h"
#include "ui/navigator.h"
#include "ui/velmora_chat_app.h"

namespace quelto::test {
namespace {

// A picture on the disk that the texts name, watched for being opened.
class WatchedPicture {
public:
    WatchedPicture()
    {
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::red);
        path = folder.filePath(QStringLiteral("secret.png"));
        picture.save(path);
        m_watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        m_file = inotify_add_watch(m_watch, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS);
    }
    ~WatchedPicture() { ::close(m_watch); }
    bool watching() const { return m_watch >= 0 && m_file >= 0; }
    // Whether anything opened or read the picture since the watch began.
    bool opened() const
    {
        alignas(inotify_event) char buffer[4096];
        return ::read(m_watch, buffer, sizeof buffer) > 0;
    }

    QTemporaryDir folder;
    QString path;

private:
    int m_watch = -1;
    int m_file = -1;
};

struct OutsideText {
    QString raw;
    // A part of it that any shown form holds, however the place cuts a long text.
    QString probe;
};

QList<OutsideText> outsideTexts(const QString &picture)
{
    const QString url = QUrl::fromLocalFile(picture).toString();
    return {
        {QStringLiteral("<b>X</b><img src=\"%1\">").arg(url), QStringLiteral("<b>X</b>")},
        {QStringLiteral("<i>Y</i> & <a href=\"https://example.org\">z</a>"), QStringLiteral("<i>Y</i>")},
        {QStringLiteral("<table><tr><td><img src=\"%1\" width=9></td></tr></table>").arg(url), QStringLiteral("<table>")},
        {QStringLiteral("&lt;Z&gt; &amp;"), QStringLiteral("&lt;Z&gt;")},
    };
}

QString readAsMarkup(const QString &html)
{
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

// Whether `text`, shown by a label or tooltip that reads it as `rich`, holds `probe` as written;
// a text read as markup must name no picture at all.
bool showsLiterally(const QString &text, bool rich, const QString &probe, const QString &where)
{
    if (!rich)
        return text.contains(probe);
    EXPECT_FALSE(text.contains(QLatin1String("<img"), Qt::CaseInsensitive))
        << where.toStdString() << " reads an outside text as markup: " << text.toStdString();
    return readAsMarkup(text).contains(probe);
}

// Draws `root` with every tooltip it holds shown once, then checks each label and tooltip under it:
// the text is shown as written somewhere, and nowhere read as markup.
void expectShownAsWritten(QWidget *root, const OutsideText &text, const QString &place)
{
    const std::string context = place.toStdString() + " with " + text.raw.toStdString();
    root->grab();
    int shown = 0;
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *widget : widgets) {
        const QString where = place + QLatin1Char('/') + widget->objectName();
        // Qt's own tooltip label shows the tooltips checked below.
        if (widget->objectName() == QLatin1String("qtooltip_label"))
            continue;
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            EXPECT_NE(label->textFormat(), Qt::AutoText) << context << ": " << where.toStdString() << " guesses";
            const bool rich = label->textFormat() == Qt::RichText
                              || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
            if (showsLiterally(label->text(), rich, text.probe, where))
                ++shown;
        }
        const QString tip = widget->toolTip();
        if (tip.isEmpty())
            continue;
        if (showsLiterally(tip, Qt::mightBeRichText(tip), text.probe, where + QStringLiteral(" (tooltip)")))
            ++shown;
        QToolTip::showText(widget->mapToGlobal(QPoint(1, 1)), tip, widget);
        QCoreApplication::processEvents();
    }
    QToolTip::hideText();
    EXPECT_GT(shown, 0) << context << ": the text is shown nowhere as written";
}

class OutsideTextTest : public SignedInChatFixture {
protected:
    WatchedPicture picture;
};

TEST_F(OutsideTextTest, ThePrivateChatShowsNamesMessagesAndFileNamesAsWritten)
{
    ASSERT_TRUE(picture.watching());
    for (const OutsideText &text : outsideTexts(picture.path)) {
        QVariantMap pinned = message("1", text.raw, kMe, text.raw, "2026-12-01T10:01:00.000");
        pinned.insert("isPinned", true);
        QVariantMap file = message("2", text.raw, kMe, QString(), "2026-12-01T10:02:00.000");
        file.insert("messageType", "file");
        file.insert("fileName", text.raw);
        file.insert("fileSize", 2048);
        file.insert("mediaId", "m2");
        store.conversations.insert(InMemoryChatStore::pairKey(kMe, text.raw), {pinned, file});
        open(text.raw);
        auto screen = std::make_unique<ChatScreen>(*state, environment(), host, true);
        screen->resize(720, 560);
        screen->show();
        screen->view()->list()->ensureLayout();
        QCoreApplication::processEvents();
        expectShownAsWritten(screen.get(), text, QStringLiteral("private chat"));
        screen.reset();
        rows.reset();
        state.reset();
    }
    EXPECT_FALSE(picture.opened()) << "a picture named by an outside text was opened";
}

TEST_F(OutsideTextTest, AGroupHeaderShowsTheGroupNameAsWritten)
{
    for (const OutsideText &text : outsideTexts(picture.path)) {
        GroupChatHeader header;
        header.resize(600, 64);
        header.show();
        header.setTitle(text.raw);
        header.setSubtitle(text.raw, false);
        expectShownAsWritten(&header, text, QStringLiteral("group header"));
    }
    EXPECT_FALSE(picture.opened()) << "a picture named by an outside text was opened";
}

class OutsideTextListTest : public ::testing::Test, public ChatListFixture {
protected:
    WatchedPicture picture;
};

TEST_F(OutsideTextListTest, TheConversationListShowsNamesAndLastMessagesAsWritten)
{
    ASSERT_TRUE(picture.watching());
    const QList<OutsideText> texts = outsideTexts(picture.path);
    for (int i = 0; i < texts.size(); ++i)
        store(texts[i].raw, {{{"id", QString::number(i + 1)}, {"from", texts[i].raw}, {"to", "alice"},
                              {"text", texts[i].raw}, {"time", "2026-12-01T10:00:00.000"}}});
    QMainWindow window;
    window.resize(1200, 760);
    auto *root = new VelmoraChatApp(signIn.language, [this] { return new ChatListScreen(environment()); });
    window.setCentralWidget(root);
    window.show();
    auto *screen = qobject_cast<ChatListScreen *>(root->navigator()->top());
    ASSERT_TRUE(screen);
    ASSERT_TRUE(waitUntil([&] { return screen->state().conversationKeys().size() == texts.size(); }));
    screen->renderNow();
    ASSERT_TRUE(waitUntil([&] { return !screen->renderPending(); }));
    QCoreApplication::sendPostedEvents();
    for (const OutsideText &text : texts)
        expectShownAsWritten(screen, text, QStringLiteral("conversation list"));
    EXPECT_FALSE(picture.opened()) << "a picture named by an outside text was opened";
}

TEST_F(OutsideTextListTest, TheRequestAndInvitationSheetsShowNamesAndMessagesAsWritten)
{
    ASSERT_TRUE(picture.watching());
    create();
    const QList<OutsideText> texts = outsideTexts(picture.path);
    for (const OutsideText &text : texts) {
        frame("communication_request", {{"from", text.raw}, {"message", text.raw}});
        frame("e2ee_invite", {{"from", text.raw}});
    }
    ASSERT_EQ(host.dialogs.size(), 2);
    for (const DialogRequest &sheet : std::as_const(host.dialogs)) {
        QWidget parent;
        parent.resize(600, 800);
        QWidget *content = sheet.build(&parent, [](const QVariant &) {});
        content->resize(560, 760);
        parent.show();
        for (const OutsideText &text : texts)
            expectShownAsWritten(content, text, sheet.name);
    }
    EXPECT_FALSE(picture.opened()) << "a picture named by an outside text was opened";
    host.dialogAnswers.answer(QVariant());
    host.dialogAnswers.answer(QVariant());
}

class OutsideTextCallTest : public ::testing::Test, public CallFixture {
protected:
    WatchedPicture picture;
};

TEST_F(OutsideTextCallTest, TheIncomingCallPageShowsTheCallersNameAsWritten)
{
    ASSERT_TRUE(picture.watching());
    int call = 0;
    for (const OutsideText &text : outsideTexts(picture.path)) {
        Navigator navigator;
        navigator.resize(500, 700);
        auto *screen = new CallScreen(*calls);
        navigator.push(screen, "call");
        navigator.show();
        const QString id = QStringLiteral("c%1").arg(++call);
        offer(id, text.raw);
        ASSERT_TRUE(waitUntil([&] { return screen->view().incoming; })) << text.raw.toStdString();
        expectShownAsWritten(screen, text, QStringLiteral("incoming call"));
        frame("call_end", id, text.raw);
        ASSERT_TRUE(waitUntil([&] { return !screen->view().incoming; }));
    }
    EXPECT_FALSE(picture.opened()) << "a picture named by an outside text was opened";
}

}  // namespace
}  // namespace quelto::test
