// The group call page's decisions as tables: texts, keys, menu entries, the featured member, the
// grid, speaking, the card's permission part, type-to-chat and the chat's merge rules.
#include "screens/conversation/attachment_rules.h"
#include "screens/group_call/group_call_rules.h"

#include <gtest/gtest.h>

using namespace quelto;
using namespace std::chrono_literals;

namespace {

// Role and moderator flag are set independently, because the rules accept either one as making a
// member a moderator.
GroupCallMember member(const QString &user, const QString &role = "guest", bool moderator = false)
{
    GroupCallMember m;
    m.user = user;
    m.role = role;
    m.moderator = moderator;
    return m;
}

// The text repeats the id, so a record whose content was replaced can be told from the original by
// its text.
QVariantMap message(const QString &id, const QString &time, const QString &scope = "group_call", const QString &callId = "call-1")
{
    return {{"id", id}, {"time", time}, {"scope", scope}, {"callId", callId}, {"text", id}};
}

// Preserves the list's order, which the merge tests depend on.
QStringList ids(const QList<QVariantMap> &messages)
{
    QStringList result;
    for (const QVariantMap &m : messages)
        result.append(m.value("id").toString());
    return result;
}

}  // namespace

TEST(GroupCallRules, ElapsedTimeCountdownAndStatusLine)
{
    EXPECT_EQ(groupCallElapsedText(0s), "00:00");
    // 425 seconds are 7 full minutes and 5 seconds, and both parts are padded to two digits.
    EXPECT_EQ(groupCallElapsedText(425s), "07:05");
    EXPECT_EQ(groupCallElapsedText(75min + 3s), "75:03");  // minutes keep counting past the hour
    // A negative duration, as from a start time ahead of the clock, is shown as zero.
    EXPECT_EQ(groupCallElapsedText(-5s), "00:00");

    // Both times are in milliseconds. An absent end means that no countdown is running, which is
    // shown with dashes and not as zero.
    struct Countdown {
        std::optional<qint64> end;
        qint64 now;
        const char *text;
    };
    // The remaining time is rounded up to a full second: 61200 ms is 61.2 s and shows as 01:02,
    // and a single millisecond still shows 00:01. So 00:00 appears only once the end is reached or
    // passed.
    for (const Countdown &c : {Countdown{std::nullopt, 0, "--:--"}, Countdown{1000, 5000, "00:00"},
                               Countdown{61'200, 0, "01:02"}, Countdown{60'000, 0, "01:00"}, Countdown{1, 0, "00:01"},
                               Countdown{5000, 5000, "00:00"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hostGraceCountdown(c.end, c.now), c.text);
    }

    // Three members are on stage and two watch, so the active line reads 3/4 and 2. "speaker"
    // counts as a stage role just like "host" and "guest".
    const QList<GroupCallMember> people{member("alice", "host"), member("bob"), member("carol", "speaker"),
                                        member("v1", "viewer"), member("v2", "viewer")};
    EXPECT_EQ(groupCallStatusLine(GroupCallPhase::active, people, "05:41"), "3/4 · смотрят 2 · 05:41");
    EXPECT_EQ(groupCallStatusLine(GroupCallPhase::invited, people, "05:41"), "Входящий групповой звонок");
    EXPECT_EQ(groupCallStatusLine(GroupCallPhase::leaving, people, "05:41"), "Выход из звонка...");
    EXPECT_EQ(groupCallStatusLine(GroupCallPhase::joining, people, "05:41"), "Подключение...");
    // An idle page with nobody in the call uses the same text as joining, and the empty list must
    // not matter.
    EXPECT_EQ(groupCallStatusLine(GroupCallPhase::idle, {}, "00:00"), "Подключение...");
}

TEST(GroupCallRules, TheOverlayRowShowsTheBodyByKind)
{
    struct Case {
        QVariantMap message;
        const char *sender;
        const char *body;
    };
    // The kind decides whether the text is used. A voice message or a file ignores it, a photo
    // shows it as a caption in place of its label, and an unknown kind such as "sticker" falls
    // back to it. A blank messageType counts as absent, so "type" is read next, and blank text
    // becomes the general word for a message.
    const Case cases[] = {
        {{{"from", " bob "}, {"text", " hi "}}, "bob", "hi"},
        {{{"from", "bob"}, {"text", "   "}}, "bob", "Сообщение"},
        {{{"from", "bob"}, {"messageType", "voice"}, {"text", "said"}}, "bob", "🎙️ Голосовое сообщение"},
        {{{"type", "image"}}, "", "📷 Фото"},
        {{{"messageType", "photo"}, {"text", "beach"}}, "", "beach"},
        {{{"messageType", "video"}}, "", "🎬 Видео"},
        {{{"messageType", "file"}, {"fileName", " Report.pdf "}, {"text", "look"}}, "", "📎 Report.pdf"},
        {{{"messageType", "file"}}, "", "📎 Файл"},
        {{{"messageType", " "}, {"type", "voice"}}, "", "🎙️ Голосовое сообщение"},
        {{{"messageType", "sticker"}, {"text", "x"}}, "", "x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        const CallChatRowText row = callChatRowText(c.message);
        EXPECT_EQ(row.sender, c.sender);
        EXPECT_EQ(row.body, c.body);
    }
}

TEST(GroupCallRules, DialogKeys)
{
    // Both parts are trimmed, so the same request arriving with stray spaces gets the same key.
    EXPECT_EQ(joinRequestDialogKey(" call-1 ", " bob "), "call-1::bob");
    EXPECT_EQ(stageInviteDialogKey(" call-1"), " call-1::stage-invite");  // as received
}

TEST(GroupCallRules, TileMenuAndSheetEntriesFollowTheRoles)
{
    // Collects the entries' values, not the labels on screen, so these comparisons don't depend on
    // wording.
    auto labels = [](const QList<CallMenuEntry> &entries) {
        QStringList result;
        for (const CallMenuEntry &entry : entries)
            result.append(entry.value);
        return result;
    };
    // The first flag says whether the member may be moderated and the second whether he may be
    // promoted. With neither, "feature" remains; moderation adds muting, camera and removal, and
    // promotion slips in just before "kick".
    EXPECT_EQ(labels(tileMenuEntries(false, false, member("bob"))), QStringList{"feature"});
    EXPECT_EQ(labels(tileMenuEntries(true, false, member("bob"))), (QStringList{"feature", "mute", "video_off", "kick"}));
    EXPECT_EQ(labels(tileMenuEntries(true, true, member("bob"))),
              (QStringList{"feature", "mute", "video_off", "promote", "kick"}));
    EXPECT_EQ(labels(tileMenuEntries(true, true, member("bob", "moderator"))),
              (QStringList{"feature", "mute", "video_off", "demote", "kick"}));
    // Here the role is "guest" and only the flag marks a moderator, and the entry must still offer
    // the demotion. Index 3 is the place that promote and demote share.
    EXPECT_EQ(tileMenuEntries(true, true, member("bob", "guest", true))[3].label, "Снять модератора");
    EXPECT_EQ(tileMenuEntries(true, true, member("bob"))[3].label, "Назначить модератором");
    EXPECT_EQ(moderationSheetEntries(true, false, member("bob"))[0].label, "Показать крупно");

    // mayModerate is an input, taken as the engine's verdict for the target; the three fields
    // after it are the expected results.
    struct Case {
        const char *name;
        CallRoles roles;
        GroupCallMember target;
        bool mayModerate;
        bool tilePromote;
        bool sheetPromote;
        bool menuShown;
    };
    // The two names are the user and the call's starter; the flags are host, owner and moderator,
    // in that order.
    const CallRoles host{"alice", "alice", true, true, false};
    const CallRoles ownerModerator{"alice", "zoe", false, true, true};
    const CallRoles moderator{"mia", "alice", false, false, true};
    const CallRoles guest{"gus", "alice", false, false, false};
    // Promotion needs ownership and a target who may be moderated. The owner who is a moderator
    // but not the host still gets a menu on another moderator or on the starter, though without
    // promotion. The host gets none on himself, and a guest gets none at all.
    const Case cases[] = {
        {"host on a guest", host, member("bob"), true, true, true, true},
        {"host on himself", host, member("alice", "host"), false, false, false, false},
        {"owner-moderator on a guest", ownerModerator, member("bob"), true, true, true, true},
        {"owner-moderator on a moderator: nothing the engine would refuse", ownerModerator, member("mo", "moderator"), false, false, false, true},
        {"owner-moderator on the starter", ownerModerator, member("zoe", "host"), false, false, false, true},
        {"moderator on a guest: no promote", moderator, member("bob"), true, false, false, true},
        {"guest: no menu", guest, member("bob"), false, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tileMayPromote(c.roles, c.target, c.mayModerate), c.tilePromote);
        EXPECT_EQ(sheetMayPromote(c.roles, c.target, c.mayModerate), c.sheetPromote);
        // The first two arguments, an active call and visible controls, are both true here, so the
        // roles alone decide the result.
        EXPECT_EQ(tileMenuShown(true, true, c.roles, c.target), c.menuShown);
    }
    EXPECT_FALSE(tileMenuShown(true, false, host, member("bob")));  // controls hidden
    EXPECT_FALSE(tileMenuShown(false, true, host, member("bob")));  // not active
}

TEST(GroupCallRules, FeaturedMemberGridAndSpeaking)
{
    // bob comes first on purpose: the starter is alice and the spotlight user carol, so a fallback
    // to the first member can't be mistaken for either.
    const QList<GroupCallMember> stage{member("bob"), member("alice", "host"), member("carol")};
    struct Case {
        const char *name;
        QList<GroupCallMember> stage;
        GroupCallLayout layout;
        std::optional<QString> spotlight;
        QString startedBy;
        std::optional<QString> featured;
    };
    // The stage layout ignores the spotlight user, which is why the first row yields alice
    // although carol is set. When the wanted member is absent from the stage, the first one is
    // featured, and an empty stage features nobody.
    const Case cases[] = {
        {"stage: the starter", stage, GroupCallLayout::stage, QString("carol"), "alice", QString("alice")},
        {"spotlight: the spotlight user", stage, GroupCallLayout::spotlight, QString("carol"), "alice", QString("carol")},
        {"spotlight without a user: the first", stage, GroupCallLayout::spotlight, std::nullopt, "alice", QString("bob")},
        {"spotlight user left the stage", stage, GroupCallLayout::spotlight, QString("dan"), "alice", QString("bob")},
        {"starter not on stage", stage, GroupCallLayout::stage, std::nullopt, "zed", QString("bob")},
        {"nobody on stage", {}, GroupCallLayout::stage, std::nullopt, "alice", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<GroupCallMember> featured = featuredCallMember(c.stage, c.layout, c.spotlight, c.startedBy);
        // Only the user names are compared, with an empty optional standing for no featured member
        // on either side.
        EXPECT_EQ(featured ? std::optional(featured->user) : std::nullopt, c.featured);
    }
    // An empty grid still has one column, which keeps later divisions by the column count valid.
    // Four tiles fit two columns in two rows, and the fifth brings a third column.
    for (const auto &[count, columns] : {std::pair{0, 1}, {1, 1}, {2, 2}, {4, 2}, {5, 3}})
        EXPECT_EQ(groupCallGridColumns(count), columns) << count;

    GroupCallMember bob = member("bob");
    // The current speaker's name must equal the tile's user; the false first argument, another
    // name and no name each switch the highlight off.
    EXPECT_TRUE(isCallTileSpeaking(true, bob, QString("bob")));
    EXPECT_FALSE(isCallTileSpeaking(false, bob, QString("bob")));
    EXPECT_FALSE(isCallTileSpeaking(true, bob, QString("alice")));
    EXPECT_FALSE(isCallTileSpeaking(true, bob, std::nullopt));
    bob.muted = true;
    EXPECT_FALSE(isCallTileSpeaking(true, bob, QString("bob")));
    // The mute is undone before the member is marked away, so the last check fails for being away
    // and not for the mute.
    bob.muted = false;
    bob.away = true;
    EXPECT_FALSE(isCallTileSpeaking(true, bob, QString("bob")));
    EXPECT_EQ(callTileBorder(true).width, 2.8);
    EXPECT_TRUE(callTileBorder(true).gold);
    EXPECT_EQ(callTileBorder(false).width, 1);
    EXPECT_FALSE(callTileBorder(false).glow);
}

TEST(GroupCallRules, TheCardsPermissionPartAndFrameRouting)
{
    using enum CardPermission;
    struct Case {
        const char *name;
        bool own;
        std::optional<QVariantMap> state;
        CardPermission expected;
    };
    // The own-card flag wins over any state, even "accepted". A map without a status is treated
    // like no map at all, so the card keeps loading. When a pending request carries both
    // directions, incoming wins, and with neither direction it counts as other.
    const Case cases[] = {
        {"own card", true, QVariantMap{{"status", "accepted"}}, ownCard},
        {"nothing known", false, std::nullopt, loading},
        {"a map without status", false, QVariantMap{{"contact", "bob"}}, loading},
        {"self", false, QVariantMap{{"status", "self"}}, self},
        {"accepted", false, QVariantMap{{"status", "accepted"}}, accepted},
        {"incoming", false, QVariantMap{{"status", "pending"}, {"incoming", true}, {"outgoing", true}}, incomingRequest},
        {"outgoing", false, QVariantMap{{"status", "pending"}, {"outgoing", true}}, outgoingRequest},
        {"pending without direction", false, QVariantMap{{"status", "pending"}}, other},
        {"none", false, QVariantMap{{"status", "none"}}, other},
        {"previous", false, QVariantMap{{"status", "previous"}}, other},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cardPermissionState(c.own, c.state), c.expected);
    }
    EXPECT_EQ(cardRoleLabel(member("a", "host")), "Ведущий");
    // The flag makes a guest a moderator in the label, while a viewer and a user who isn't in the
    // call share the plain participant text.
    EXPECT_EQ(cardRoleLabel(member("a", "guest", true)), "Модератор");
    EXPECT_EQ(cardRoleLabel(member("a", "viewer")), "Участник звонка");
    EXPECT_EQ(cardRoleLabel(std::nullopt), "Участник звонка");

    struct Route {
        const char *type;
        QVariantMap data;
        const char *user;
    };
    // The field that names the other user depends on the frame type. With to=bob and from=carol, a
    // request is about its sender carol, but a request status is about bob. A state frame prefers
    // "contact" over "to" and trims it. A frame that names nobody gives an empty string, which
    // matches no card.
    for (const Route &r : {Route{"communication_state", {{"contact", " bob "}, {"to", "x"}}, "bob"},
                           Route{"communication_request_status", {{"to", "bob"}, {"from", "carol"}}, "bob"},
                           Route{"communication_request", {{"to", "bob"}, {"from", "carol"}}, "carol"},
                           Route{"communication_request_response", {{"to", "bob"}, {"from", "Alice"}}, "bob"},
                           Route{"communication_state", {}, ""}}) {
        SCOPED_TRACE(r.type);
        EXPECT_EQ(communicationFrameUser(r.type, r.data, "alice"), r.user);
    }
}

TEST(GroupCallRules, TypeToChatTakesPrintableKeysOnlyWhenNothingElseWantsThem)
{
    struct Case {
        const char *name;
        TypedKey key;
        bool taken;
    };
    // Starts from a key that is accepted and lets each row change one property, so a refused row
    // is refused because of that property alone.
    const auto with = [](auto change) {
        TypedKey key;
        key.text = "a";
        change(key);
        return key;
    };
    // Printable text is not limited to one character unit: the emoji takes two UTF-16 units and is
    // still accepted. Enter, Escape and Delete do arrive with text, the control characters 13, 27
    // and 127, and so must be refused by their value and not by an empty text.
    const Case cases[] = {
        {"a letter", with([](TypedKey &) {}), true},
        {"a Cyrillic letter", with([](TypedKey &k) { k.text = "ж"; }), true},
        {"an emoji", with([](TypedKey &k) { k.text = "😀"; }), true},
        {"screen gone", with([](TypedKey &k) { k.screenShown = false; }), false},
        {"another page on top", with([](TypedKey &k) { k.callPageOnTop = false; }), false},
        {"key up", with([](TypedKey &k) { k.keyDown = false; }), false},
        {"key repeat", with([](TypedKey &k) { k.autoRepeat = true; }), false},
        {"recording", with([](TypedKey &k) { k.recording = true; }), false},
        {"Ctrl held", with([](TypedKey &k) { k.modifier = true; }), false},
        {"composer focused", with([](TypedKey &k) { k.composerFocused = true; }), false},
        {"another field focused", with([](TypedKey &k) { k.otherTextFieldFocused = true; }), false},
        {"no text", with([](TypedKey &k) { k.text.clear(); }), false},
        {"Enter", with([](TypedKey &k) { k.text = "\r"; }), false},
        {"Escape", with([](TypedKey &k) { k.text = QString(QChar(27)); }), false},
        {"Delete", with([](TypedKey &k) { k.text = QString(QChar(127)); }), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(acceptsTypeToChat(c.key), c.taken);
    }

    // start and end describe the selection, and caret is the position expected after the
    // insertion. All three count UTF-16 units, as QString does.
    struct Insert {
        QString text;
        int start, end;
        QString inserted, result;
        int caret;
    };
    // Selecting 1 to 3 in "hello" replaces "el" and leaves the caret at 1 + 2 = 3. With the ends
    // reversed, 3 and 1, nothing is removed and the text goes in at 3. A position of -1 or past
    // the end appends, and the emoji moves the caret from 2 to 4.
    for (const Insert &c : {Insert{"hello", 5, 5, "!", "hello!", 6}, Insert{"hello", 1, 3, "ЁЁ", "hЁЁlo", 3},
                            Insert{"hello", 3, 1, "x", "helxlo", 4}, Insert{"hi", -1, -1, "😀", "hi😀", 4},
                            Insert{"hi", 9, 9, "a", "hia", 3}}) {
        SCOPED_TRACE(c.result.toStdString());
        const TextInsertion done = insertAtSelection(c.text, c.start, c.end, c.inserted);
        EXPECT_EQ(done.text, c.result);
        EXPECT_EQ(done.caret, c.caret);
    }
}

TEST(GroupCallRules, TheChatKeepsFiftyAndMergesHistoryById)
{
    QList<QVariantMap> live;
    // The numbers 0 to 50 make 51 messages, one more than the limit. The times are zero-padded
    // because they are compared as strings.
    for (int i = 0; i < 51; ++i)
        EXPECT_TRUE(appendCallChatMessage(live, message(QString("m%1").arg(i), QString("t%1").arg(i, 3, 10, QChar('0')))));
    ASSERT_EQ(live.size(), 50);
    EXPECT_EQ(live.first().value("id"), "m1");  // the first one dropped
    EXPECT_FALSE(appendCallChatMessage(live, message(" m7 ", "t")));  // already shown (ids trimmed)
    // A message whose id is blank after trimming could never be recognised as a duplicate, so it
    // is refused.
    EXPECT_FALSE(appendCallChatMessage(live, message("  ", "t")));

    // Ten shown and eighty in the reply: the 50 greatest times, oldest first.
    QList<QVariantMap> shown;
    // Times run from 10:00 to 10:54 in steps of 6 minutes, later than the history built next, so
    // the shown messages rank among the newest.
    for (int i = 0; i < 10; ++i)
        shown.append(message(QString("s%1").arg(i), QString("2026-01-01T10:%1").arg(i * 6, 2, 10, QChar('0'))));
    QVariantList history;
    // Minutes repeat after 60, so a last digit keeps the times apart: h0 ends in "000" and h60 in
    // "001", which sorts between h0 and h1.
    for (int i = 0; i < 80; ++i)
        history.append(message(QString("h%1").arg(i), QString("2026-01-01T09:%1").arg(i % 60, 2, 10, QChar('0')) + QString::number(i / 60)));
    // Has the id of a shown message but an older time, which tests that the history's copy
    // replaces the shown one before the list is cut to size.
    QVariantMap replaced = message("s3", "2025-12-31T00:00");
    replaced.insert("text", "edited");
    history.append(replaced);
    // A history the server was asked for by call may carry records without scope or call id.
    history.append(QVariantMap{{"id", "bare"}, {"time", "2027"}, {"text", "bare"}});
    history.append(QVariantMap{{"id", "no-call"}, {"time", "2027"}, {"scope", "group_call"}, {"text", "no-call"}});
    // A record without an id and an entry that isn't a map must both be skipped without spoiling
    // the rest of the reply.
    history.append(QVariantMap{{"time", "2027"}});
    history.append(QString("not a map"));
    const QList<QVariantMap> merged = mergeCallChatHistory(shown, history);
    // The 10 shown, 80 from the history and 2 bare records make 92 different ids. The newest 50
    // are the 2 bare ones, 9 shown ones without s3, and 39 from the history.
    ASSERT_EQ(merged.size(), 50);
    for (qsizetype i = 1; i < merged.size(); ++i)
        EXPECT_LE(merged[i - 1].value("time").toString(), merged[i].value("time").toString());
    const QStringList kept = ids(merged);
    EXPECT_FALSE(kept.contains("s3"));  // replaced by an older record, which fell out of the newest 50
    EXPECT_TRUE(kept.contains("s9"));
    // "bare" and "no-call" have the same time and keep the order in which they came, so equal
    // times must not be reshuffled by the sort.
    EXPECT_EQ(kept.mid(kept.size() - 3), (QStringList{"s9", "bare", "no-call"}));

    // A replacement that stays keeps its new content; a missing time sorts first.
    QList<QVariantMap> few{message("a", "2"), message("b", "3")};
    // The new time 4 moves "a" behind "b" with its 3, so a replaced record takes its place by the
    // new time and doesn't stay where the old one was.
    QVariantMap newer = message("a", "4");
    newer.insert("text", "new");
    QVariantMap timeless = message("c", "");
    // Removes the key altogether, so the merge has to handle a missing time and not just an empty
    // one.
    timeless.remove("time");
    const QList<QVariantMap> small = mergeCallChatHistory(few, {newer, timeless});
    EXPECT_EQ(ids(small), (QStringList{"c", "b", "a"}));
    EXPECT_EQ(small.last().value("text"), "new");
}

TEST(GroupCallRules, WhichHistoryRepliesAreTheCallChats)
{
    // waiting tells whether the call chat's own history request is still unanswered, and taken
    // whether the reply belongs to the call chat.
    struct Case {
        const char *name;
        QVariantMap reply;
        bool waiting, taken;
    };
    // A matching call id is enough even when nothing is awaited, and another call's id is refused
    // even while waiting. Without an id the reply is taken only during the wait. "before" marks an
    // older page and overrules both, including a matching id.
    const Case cases[] = {
        {"the reply to the call chat's request, naming the call", {{"callId", "call-1"}}, true, true},
        {"the same, with spaces around the id", {{"callId", " call-1 "}}, false, true},
        {"a reply naming no call while the request waits", {}, true, true},
        {"a reply naming no call once the request was answered: the group page's", {}, false, false},
        {"a reply naming another call", {{"callId", "call-0"}}, true, false},
        {"an older page of the group page", {{"before", "2026-01-01T10:00"}}, true, false},
        {"an older page naming the call", {{"before", "2026-01-01T10:00"}, {"callId", "call-1"}}, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap reply = c.reply;
        // Both fields are the same in each row, so the outcome depends on the call id, "before"
        // and the waiting flag.
        reply.insert("groupId", "g1");
        reply.insert("messages", QVariantList{});
        EXPECT_EQ(answersCallChatHistory(reply, "call-1", c.waiting), c.taken);
    }
}

TEST(GroupCallRules, MimeTypesAndFileNames)
{
    struct Case {
        const char *name;
        const char *mime;
    };
    // The extension is matched without regard to case. An unknown one returns the caller's
    // fallback, and so does the name "jpg", which has no dot and therefore no extension.
    for (const Case &c : {Case{"a.JPG", "image/jpeg"}, Case{"a.jpeg", "image/jpeg"}, Case{"b.png", "image/png"},
                          Case{"c.webp", "image/webp"}, Case{"d.gif", "image/gif"}, Case{"e.mp4", "video/mp4"},
                          Case{"clip.MOV", "video/quicktime"}, Case{"f.webm", "video/webm"}, Case{"g.m4a", "audio/mp4"},
                          Case{"h.mp3", "audio/mpeg"}, Case{"Report.PDF", "application/pdf"}, Case{"i.txt", "text/plain"},
                          Case{"archive.zip", "fallback/x"}, Case{"jpg", "fallback/x"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(conversation::mimeTypeFromName(c.name, "fallback/x", conversation::ChatKind::group), c.mime);
    }
    // Both kinds of separator are recognised whatever platform the test runs on, and a name
    // without one comes back whole.
    EXPECT_EQ(callFileNameOfPath("C:\\Users\\a\\photo.jpg"), "photo.jpg");
    EXPECT_EQ(callFileNameOfPath("/tmp/x/clip.mov"), "clip.mov");
    EXPECT_EQ(callFileNameOfPath("plain"), "plain");
}
