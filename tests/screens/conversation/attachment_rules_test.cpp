// The attachment rules both chats share: MIME types from names, size texts, attachment names and
// safe file names, with the private and the group column where the kinds differ.
#include "screens/conversation/attachment_rules.h"

#include <gtest/gtest.h>

namespace quelto::test {
namespace {

using conversation::ChatKind;

// The fallback "x/fallback" is a type that no name in the table maps to, so getting it back means
// the name was not recognised.
TEST(AttachmentRules, MimeTypesFromNamesByKind)
{
    struct Case {
        const char *name;
        const char *privateMime;
        const char *groupMime;
    };
    // Only an ending after a dot counts, in either case: "mp4" alone falls back, and "a.jpeg.txt"
    // is text. With " film.mov " the private lookup sees the trailing space as part of the ending
    // and finds no match.
    const Case cases[] = {
        {"a.JPG", "image/jpeg", "image/jpeg"},
        {"a.jpeg", "image/jpeg", "image/jpeg"},
        {"pic.PNG", "image/png", "image/png"},
        {"c.webp", "image/webp", "image/webp"},
        {"d.gif", "image/gif", "image/gif"},
        {"e.mp4", "video/mp4", "video/mp4"},
        {"clip.MOV", "video/quicktime", "video/quicktime"},
        {"f.webm", "video/webm", "video/webm"},
        {"Report.PDF", "application/pdf", "application/pdf"},
        {"i.txt", "text/plain", "text/plain"},
        {"a.jpeg.txt", "text/plain", "text/plain"},  // the ending decides
        // Only the group table knows audio, and only it reads the name trimmed.
        {"a.M4A", "x/fallback", "audio/mp4"},
        {"h.mp3", "x/fallback", "audio/mpeg"},
        {" film.mov ", "x/fallback", "video/quicktime"},
        {"scan.bmp", "x/fallback", "x/fallback"},
        {"movie.mkv", "x/fallback", "x/fallback"},
        {"mp4", "x/fallback", "x/fallback"},
        {"", "x/fallback", "x/fallback"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(conversation::mimeTypeFromName(c.name, "x/fallback", ChatKind::privateChat), c.privateMime);
        EXPECT_EQ(conversation::mimeTypeFromName(c.name, "x/fallback", ChatKind::group), c.groupMime);
    }
}

TEST(AttachmentRules, SizeTexts)
{
    struct Case {
        QVariant value;
        const char *text;
    };
    // Sizes count in steps of 1024, with one decimal for small amounts: 1536 / 1024 gives 1.5 КБ,
    // while 102400 / 1024 gives 100 КБ without a decimal. Numeric text is accepted, even with
    // spaces around it, but a bool gives no text although it would convert to 1. The last value is
    // cut to 9e18 bytes, which still fits a signed 64-bit integer, and 9e18 / 1048576 gives the
    // number shown.
    const Case cases[] = {
        {0, ""},
        {-5, ""},
        {QVariant(), ""},
        {"много", ""},
        {true, ""},
        {512, "512 Б"},
        {1023, "1023 Б"},
        {1024, "1.0 КБ"},
        {1536, "1.5 КБ"},
        {1536.9, "1.5 КБ"},
        {"2048", "2.0 КБ"},
        {" 2048 ", "2.0 КБ"},
        {102400, "100 КБ"},
        {204800, "200 КБ"},
        {1048576, "1.0 МБ"},
        {5242880, "5.0 МБ"},
        {104857600, "100 МБ"},
        {150LL * 1048576, "150 МБ"},
        {1e30, "8583068847656 МБ"},  // bounded, not undefined
    };
    for (const Case &c : cases)
        EXPECT_EQ(conversation::humanSize(c.value), QString::fromUtf8(c.text)) << c.value.toString().toStdString();
}

TEST(AttachmentRules, AttachmentNamesByKind)
{
    struct Case {
        QVariantMap record;
        const char *privateName;
        const char *groupName;
    };
    // A file name that is not blank wins over the type and is trimmed, so an image named " cat.png
    // " stays cat.png. A blank name counts as missing, and then the type, trimmed and in any case,
    // picks the default.
    const Case cases[] = {
        {{{"messageType", "image"}}, "photo.jpg", "photo.jpg"},
        {{{"messageType", " IMAGE "}}, "photo.jpg", "photo.jpg"},
        {{{"messageType", "video"}, {"fileName", "  "}}, "video.mp4", "video.mp4"},
        {{{"messageType", "file"}}, "file.bin", "file.bin"},
        {{}, "file.bin", "file.bin"},
        {{{"messageType", "image"}, {"fileName", " cat.png "}}, "cat.png", "cat.png"},
        {{{"fileName", " a.txt "}}, "a.txt", "a.txt"},
        // Only group chats name a voice message by its type.
        {{{"messageType", "voice"}}, "file.bin", "voice.m4a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.groupName);
        EXPECT_EQ(conversation::attachmentName(c.record, ChatKind::privateChat), c.privateName);
        EXPECT_EQ(conversation::attachmentName(c.record, ChatKind::group), c.groupName);
    }
}

TEST(AttachmentRules, SafeFileNamesLeadNowhere)
{
    // Uploads, saved copies and forwarded copies of both chats.
    const std::pair<QString, QString> cases[] = {
        {"a<b>:c?.txt", "a_b__c_.txt"}, {"../../etc/passwd", ".._.._etc_passwd"}, {"dir\\win.exe", "dir_win.exe"},
        {"..hidden", "..hidden"},       {"  spaced.jpg ", "spaced.jpg"},          {"", "velmora_1700000000123.bin"},
        {" *?* ", "___"},               {"..", "velmora_1700000000123.bin"},
    };
    // Each replaced character becomes its own underscore, so ">:" turns into two. Spaces are
    // trimmed first, which is why " *?* " gives three underscores and not five. An empty name and
    // a bare ".." have nothing to keep and get a name built from the number passed in, while
    // "..hidden" is an ordinary name and stays.
    for (const auto &[given, safe] : cases) {
        SCOPED_TRACE(given.toStdString());
        const QString name = conversation::safeFileName(given, 1700000000123);
        EXPECT_EQ(name, safe);
        EXPECT_FALSE(name.contains('/') || name.contains('\\'));
    }
}

}  // namespace
}  // namespace quelto::test
