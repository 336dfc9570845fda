// The attachment controller with a private and a group kind of policy side by side: what a picked
// file is sent as, when a picker's outcome is sent, refused or dropped, and how the sheet leads to
// its picker.
#include "screens/conversation/attachments_state.h"

#include "support/await_task.h"
#include "support/fake_screen_host.h"

#include <gtest/gtest.h>

#include <QTimer>

namespace quelto::test {
namespace {

using conversation::ChatKind;
using Kind = FilePickRequest::Kind;
using namespace std::chrono_literals;

// Finishes without suspending, so sending adds no wait of its own to a pick; what a test waits for
// is the picker or the sheet delay.
QCoro::Task<void> sentAtOnce() { co_return; }

// A chat of either kind: its own limits, naming and texts, and what it sent and told.
struct Chat {
    // The policy's callbacks capture this Chat by pointer, so a Chat has to stay where it was
    // built; a copy or move would leave them writing to the old object. The tests therefore hand
    // around pointers or build a new one for each case.
    explicit Chat(ChatKind kind) : controller(host, policy(kind)) {}

    AttachmentPolicy policy(ChatKind kind)
    {
        const bool group = kind == ChatKind::group;
        AttachmentPolicy p;
        p.kind = kind;
        p.rows = [] {
            return QList<AttachmentPolicy::Row>{{Kind::Image, {"photo", "photo", "Фото"}, "Фото"},
                                                {Kind::Video, {"video", "videocam", "Видео"}},
                                                {Kind::AnyFile, {"file", "attach_file", "Файл"}}};
        };
        // The delay has to be longer than nothing: the sheet test first checks that no picker is
        // open right after the sheet's task ends, then waits for it to open.
        p.afterSheet = 30ms;
        // The three limits differ from each other, so the maxBytes of a pick shows which one was
        // applied. Only the picture limit also depends on the kind of chat.
        p.imageLimit = group ? 100 : 20;
        p.videoLimit = 1024;
        p.fileLimit = 512;
        // For the path /p/IMG.PNG with the picked name shot.heic, a group takes the last path
        // section, IMG.PNG, while a private chat keeps shot.heic.
        p.mediaName = [group](const PickedFile &picked, const QString &path) {
            return group ? path.section('/', -1) : picked.name;
        };
        p.text = [group](AttachmentText text, Kind picker, const QString &detail) {
            switch (text) {
            case AttachmentText::pictureCaption:
                return QStringLiteral("📷 Фото");
            case AttachmentText::videoCaption:
                return QStringLiteral("🎥 Видео");
            case AttachmentText::pickFailed:
                return QStringLiteral("pick failed: ") + detail;
            case AttachmentText::pathMissing:
                // A group picture with a blank path gets an empty text here, and the cases below
                // expect it to be sent with that blank path, where a private chat refuses it with
                // a notice.
                return group && picker != Kind::AnyFile ? QString() : QStringLiteral("no path");
            default:
                return QString();
            }
        };
        // Keeps only the wording, so the tests tell notices apart by the strings that the text
        // callback above makes.
        p.notify = [this](AttachmentText, const QString &shown) { notices.append(shown); };
        // The callbacks read busy and host.shown at the moment they are called, so a test can
        // change either one in the middle of a flow.
        p.canOpenSheet = [this] { return !busy; };
        p.isShown = [this] { return host.shown; };
        // A private chat takes a picker's outcome even after its page has closed; a group takes it
        // only while the page is shown.
        p.takesOutcomes = [this, group] { return !group || host.shown; };
        p.send = [this](AttachmentPick pick, QString path) {
            sent.append({pick, path});
            return sentAtOnce();
        };
        return p;
    }

    FakeScreenHost host;
    QStringList notices;
    QList<std::pair<AttachmentPick, QString>> sent;
    bool busy = false;
    // Must stay the last member: members are built in the order of declaration, so the host it is
    // given and the lists its callbacks fill exist before it and are destroyed after it.
    AttachmentController controller;
};

TEST(AttachmentController, WhatAPickedFileIsSentAsByKind)
{
    struct Sent {
        const char *fileName, *type, *mime, *text;
        qint64 limit;
    };
    struct Case {
        const char *name;
        Kind picker;
        PickedFile picked;
        Sent privately, inGroup;
    };
    // The type follows the name and not just the picker: " film.MOV " chosen as a plain file is
    // trimmed, recognised as video/quicktime and so gets the video type, caption and 1024 limit
    // instead of 512. Its path ends in a.MOV, yet groups also say film.MOV, so a plain file goes
    // by its picked name. Audio stays a file even where its type is known, and shot.heic has no
    // known ending, so it falls back to image/jpeg.
    const Case cases[] = {
        {"a picture by the picked name or the path's", Kind::Image, {"/p/IMG.PNG", "shot.heic"},
         {"shot.heic", "image", "image/jpeg", "📷 Фото", 20}, {"IMG.PNG", "image", "image/png", "📷 Фото", 100}},
        {"a video without a known ending", Kind::Video, {"/v/clip.avi", "clip.avi"},
         {"clip.avi", "video", "video/mp4", "🎥 Видео", 1024}, {"clip.avi", "video", "video/mp4", "🎥 Видео", 1024}},
        {"a file with a video type goes as a video", Kind::AnyFile, {"/f/a.MOV", " film.MOV "},
         {"film.MOV", "video", "video/quicktime", "🎥 Видео", 1024},
         {"film.MOV", "video", "video/quicktime", "🎥 Видео", 1024}},
        {"audio is a known type in groups only", Kind::AnyFile, {"/f/a.m4a", "a.m4a"},
         {"a.m4a", "file", "application/octet-stream", "📎 a.m4a", 512}, {"a.m4a", "file", "audio/mp4", "📎 a.m4a", 512}},
        {"a file without a name", Kind::AnyFile, {"/f/x", "  "},
         {"file.bin", "file", "application/octet-stream", "📎 file.bin", 512},
         {"file.bin", "file", "application/octet-stream", "📎 file.bin", 512}},
    };
    Chat privateChat(ChatKind::privateChat);
    Chat groupChat(ChatKind::group);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (auto [chat, expected] : {std::pair{&privateChat, c.privately}, std::pair{&groupChat, c.inGroup}}) {
            // Asks for the description of the pick directly; no picker opens and nothing is sent,
            // so the same two chats serve all cases.
            const AttachmentPick pick = chat->controller.pickFor(c.picker, c.picked, c.picked.path);
            EXPECT_EQ(pick.fileName, expected.fileName);
            EXPECT_EQ(pick.messageType, expected.type);
            EXPECT_EQ(pick.mimeType, expected.mime);
            EXPECT_EQ(pick.text, expected.text);
            EXPECT_EQ(pick.maxBytes, expected.limit);
        }
    }
}

TEST(AttachmentController, APickIsSentRefusedOrDroppedByKind)
{
    struct Case {
        const char *name;
        Kind picker;
        std::optional<PickedFile> picked;  // none: cancelled
        bool closesWhilePicking;
        const char *privateNotice;  // "": none; "sent": sent without a notice
        const char *groupNotice;
    };
    const Case cases[] = {
        {"a file is sent with its trimmed path", Kind::AnyFile, PickedFile{" /f/a.txt ", "a.txt"}, false, "sent",
         "sent"},
        {"a cancelled picker sends nothing", Kind::Image, std::nullopt, false, "", ""},
        {"a file needs a path", Kind::AnyFile, PickedFile{"  ", "a.txt"}, false, "no path", "no path"},
        {"group pictures are not asked for their path", Kind::Image, PickedFile{" ", "a.jpg"}, false, "no path",
         "sent"},
        {"a group page that closed takes no pick", Kind::AnyFile, PickedFile{"/f/a.txt", "a.txt"}, true, "sent", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto &[kind, outcome] :
             {std::pair{ChatKind::privateChat, c.privateNotice}, std::pair{ChatKind::group, c.groupNotice}}) {
            Chat chat(kind);
            // Started but not yet awaited, so the picker is still open when the page closes below.
            // Closing it before this call or after the answer would not test an outcome that
            // arrives at a closed page.
            auto picking = chat.controller.pick(c.picker);
            if (c.closesWhilePicking)
                chat.host.shown = false;
            chat.host.fileAnswers.answer(c.picked);
            runTask(std::move(picking));
            // The next check reads the first entry, so a missing one has to end the test here.
            ASSERT_EQ(chat.host.filePicks.size(), 1);
            EXPECT_EQ(chat.host.filePicks.first().kind, c.picker);
            const QString expected = QString::fromUtf8(outcome);
            EXPECT_EQ(chat.sent.size(), expected == "sent" ? 1 : 0);
            if (expected == "sent") {
                // For the group picture picked with the path " " this expects an empty path. The
                // cancelled case has no file to read, but its outcome is "", so it does not get
                // here.
                EXPECT_EQ(chat.sent.first().second, c.picked->path.trimmed());
            }
            // A refusal leaves exactly one notice; a sent, cancelled or dropped pick leaves none.
            EXPECT_EQ(chat.notices, expected.isEmpty() || expected == "sent" ? QStringList() : QStringList{expected});
        }
    }
}

TEST(AttachmentController, TheSheetLeadsToItsPickerOnlyWhileShown)
{
    for (const ChatKind kind : {ChatKind::privateChat, ChatKind::group}) {
        Chat chat(kind);
        chat.busy = true;
        runTask(chat.controller.showAttachmentMenu());
        EXPECT_TRUE(chat.host.actionSheets.isEmpty()) << "no sheet while busy";
        chat.busy = false;

        // The answer is scripted before the sheet opens, so the sheet's task can run to its end in
        // the next line.
        chat.host.actionAnswers.script(QStringLiteral("photo"));
        runTask(chat.controller.showAttachmentMenu());
        ASSERT_EQ(chat.host.actionSheets.size(), 1);
        EXPECT_EQ(chat.host.actionSheets.first().actions.size(), 3);
        EXPECT_TRUE(chat.host.filePicks.isEmpty()) << "the picker opens a moment later";
        ASSERT_TRUE(waitUntil([&] { return chat.host.filePicks.size() == 1; }));
        EXPECT_EQ(chat.host.filePicks.first().kind, Kind::Image);
        EXPECT_EQ(chat.host.filePicks.first().title, "Фото");
        // Ends the open picker as cancelled, so that nothing is sent and the second round starts
        // with no picker waiting.
        EXPECT_TRUE(chat.host.fileAnswers.answer(std::nullopt));

        // Closed before that moment: no picker. A step armed after the sheet's comes after it.
        chat.host.actionAnswers.script(QStringLiteral("video"));
        runTask(chat.controller.showAttachmentMenu());
        chat.host.shown = false;
        bool later = false;
        QTimer::singleShot(chat.controller.policy().afterSheet, [&] { later = true; });
        ASSERT_TRUE(waitUntil([&] { return later; }));
        EXPECT_EQ(chat.host.filePicks.size(), 1);
        EXPECT_TRUE(chat.sent.isEmpty());
    }
}

}  // namespace
}  // namespace quelto::test
