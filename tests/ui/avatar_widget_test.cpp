/*
 * Checks how avatar text becomes a picture, how a name becomes an initial, and how the widget
 * chooses between the two. Tables of cases feed the two free functions, with valid pictures made
 * in memory by pngBase64. The widget test then joins both paths: text that does not decode leaves
 * the initial of the name, and text that does gives a picture.
 */
#include "ui/avatar_image.h"
#include "ui/avatar_widget.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

using quelto::AvatarDecodeLimits;
using quelto::avatarInitial;
using quelto::decodeAvatarText;

namespace {

// Encodes a plain one-colour PNG without touching the disk. The size is what the cases compare
// after decoding.
QString pngBase64(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(0x29, 0x45, 0x64));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

TEST(AvatarDecode, AcceptsBase64AndDataUrlsWithinTheLimits)
{
    const QString small = pngBase64(8, 6);
    struct Case {
        const char *name;
        QString text;
        AvatarDecodeLimits limits;
        QSize expected;  // invalid: no picture
    };
    // Empty braces stand for the default limits. In the last two cases the first limit is in bytes
    // and the second is the longest side: 64 bytes are too few for any such PNG, while 300 pixels
    // exceed 256 although a megabyte leaves plenty of room for the data.
    const std::vector<Case> cases = {
        {"plain base64", small, {}, {8, 6}},
        {"data url", "data:image/png;base64," + small, {}, {8, 6}},
        {"surrounding blanks and line breaks", "  " + small.left(20) + "\n" + small.mid(20) + "\n", {}, {8, 6}},
        {"empty", "", {}, {}},
        {"only a prefix", "data:image/png;base64,", {}, {}},
        {"not base64", "this is not base64!", {}, {}},
        {"base64 of something that is not a picture", QString::fromLatin1(QByteArray("hello world").toBase64()), {}, {}},
        {"a file path is not a picture", "/home/user/.ssh/id_rsa", {}, {}},
        {"more bytes than allowed", small, {64, 2048}, {}},
        {"larger than allowed on a side", pngBase64(300, 10), {1 << 20, 256}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = decodeAvatarText(c.text, c.limits);
        if (c.expected.isValid())
            EXPECT_EQ(image.size(), c.expected);
        else
            EXPECT_TRUE(image.isNull());
    }
}

TEST(AvatarInitial, TakesTheFirstUserPerceivedCharacterInUpperCase)
{
    // A character here may span several QChars: the flag is two code points of two QChars each, so
    // taking the first QChar would cut a surrogate pair in half. Blank names give "?".
    const std::vector<std::pair<QString, QString>> cases = {
        {"alice", "A"},
        {"  bob  ", "B"},
        {"", "?"},
        {"   ", "?"},
        {"юлия", "Ю"},
        {QStringLiteral("e\u0301mile"), QStringLiteral("E\u0301")},  // combining accent stays with its letter
        {QStringLiteral("👍🏽 thumbs"), QStringLiteral("👍🏽")},         // emoji with skin tone
        {QStringLiteral("🇺🇦kyiv"), QStringLiteral("🇺🇦")},             // a flag is two code points
        {QStringLiteral("𝒜lpha"), QStringLiteral("𝒜")},               // outside the basic plane
    };
    for (const auto &[name, initial] : cases)
        EXPECT_EQ(avatarInitial(name), initial) << name.toStdString();
}

TEST(AvatarWidget, ShowsThePictureOrFallsBackToTheInitial)
{
    quelto::AvatarWidget avatar(nullptr, 48);
    avatar.setName("masha");
    // Text that cannot be decoded is no error; the widget just has no picture.
    avatar.setAvatarText("not a picture");
    EXPECT_FALSE(avatar.hasPicture());
    EXPECT_EQ(avatar.initial(), "M");
    EXPECT_EQ(avatar.sizeHint(), QSize(48, 48));
    avatar.setAvatarText(pngBase64(20, 20));
    EXPECT_TRUE(avatar.hasPicture());
    // Both states render without trouble.
    EXPECT_FALSE(avatar.grab().isNull());
    // An empty image takes the picture's place, and the widget must still be able to draw itself.
    avatar.setImage({});
    EXPECT_FALSE(avatar.grab().isNull());
}

}  // namespace
