// Pictures from outside: judged by their header before any pixel is decoded, decoded on workers
// scaled to their box, and what was refused or decoded is not decoded again.
#include "screens/conversation/picture_cache.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTimer>

#include "support/picture_fixtures.h"
#include "support/wait_until.h"

namespace quelto::test {
namespace {

// Covers pictures in three layers: the verdict from the header, a direct decode into a box, and
// the cache that hands decoding to workers. With the cache, a picture whose header passes is first
// reported as decoding; the tests wait for the decoded signal and then repeat the same request to
// get the outcome. The decode counters live outside any one cache, so they are read before the
// work and compared afterwards as differences.
TEST(PictureHeaders, AreJudgedBeforeAnythingIsDecoded)
{
    // Two limits are at work. On pixels, 20,000 x 2,000 is exactly 40,000,000 and passes, while
    // one row more makes 40,020,000 and fails. On decoded bytes, 6,000 x 6,000 is only 36,000,000
    // pixels, yet at 8 bytes each that is 288 MB and refused; the same size at one byte per pixel
    // passes.
    const struct {
        const char *name;
        QByteArray bytes;
        PictureVerdict verdict;
        QSize size;
    } cases[] = {
        {"an ordinary picture", solidPng({400, 300}, Qt::red), PictureVerdict::shown, {400, 300}},
        {"2.5 billion grey pixels in a few kilobytes", announcedPng(50'000, 50'000), PictureVerdict::tooLarge,
         {50'000, 50'000}},
        {"2.5 billion RGBA pixels (Qt's own limit lets these through)", announcedPng(50'000, 50'000, 1, 8, 6),
         PictureVerdict::tooLarge, {50'000, 50'000}},
        {"just over 40 megapixels", announcedPng(20'000, 2'001), PictureVerdict::tooLarge, {20'000, 2'001}},
        {"exactly 40 megapixels", announcedPng(20'000, 2'000), PictureVerdict::shown, {20'000, 2'000}},
        {"36 megapixels of 16-bit RGBA: 288 MB decoded", announcedPng(6'000, 6'000, 1, 16, 6), PictureVerdict::tooLarge,
         {6'000, 6'000}},
        {"36 megapixels of 8-bit grey", announcedPng(6'000, 6'000), PictureVerdict::shown, {6'000, 6'000}},
        {"no picture at all", QByteArray("this is no picture"), PictureVerdict::broken, {}},
        {"nothing", QByteArray(), PictureVerdict::broken, {}},
    };
    const PictureDecodeCounts before = pictureDecodeCounts();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const PictureHeader header = readPictureHeader(QString(), c.bytes);
        EXPECT_EQ(header.verdict, c.verdict);
        // The broken cases leave the size at QSize's default of -1 x -1, which is not valid, so no
        // size is expected of them.
        if (c.size.isValid())
            EXPECT_EQ(header.size, c.size);
        // Calling the decoder directly must not get round the verdict, so it has to return a null
        // image here. Pictures that pass are left undecoded, or they would raise the counter
        // compared after the loop.
        if (c.verdict != PictureVerdict::shown)
            EXPECT_TRUE(decodePicture(QString(), c.bytes, {200, 200}, PictureFit::cover).image.isNull());
    }
    // Refused and broken pictures were judged from their header, the decoder read none of them.
    EXPECT_EQ(pictureDecodeCounts().total, before.total);
}

TEST(PictureDecoding, ScalesToTheBoxWhileReading)
{
    const QByteArray landscape = solidPng({1200, 900}, Qt::red);
    const QByteArray wide = solidPng({5000, 1000}, Qt::blue);
    // Covering scales until the box is full and crops the rest: 1200 x 900 for 100 x 100 becomes
    // about 133 x 100, then loses its sides. Fitting keeps the whole picture: for 240 x 240 the
    // scale is 0.2, giving 240 x 180. Without a box the natural size stays unless the long side
    // exceeds 4096, so 5000 x 1000 becomes 4096 x 819.
    const struct {
        const char *name;
        // A reference, not a copy: the colour check below tells the two pictures apart by address.
        const QByteArray &bytes;
        QSize box;
        PictureFit fit;
        QSize result;
    } cases[] = {
        {"cropped to fill a bubble", landscape, {340, 255}, PictureFit::cover, {340, 255}},
        {"cropped to a square", landscape, {100, 100}, PictureFit::cover, {100, 100}},
        {"fitted inside a card", landscape, {240, 240}, PictureFit::fit, {240, 180}},
        {"whole for the viewer", landscape, {}, PictureFit::fit, {1200, 900}},
        {"the viewer's long side bounded", wide, {}, PictureFit::fit, {4096, 819}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedPicture decoded = decodePicture(QString(), c.bytes, c.box, c.fit);
        // Stops the test here on failure, so no pixel is read from an image that was not decoded.
        ASSERT_EQ(decoded.verdict, PictureVerdict::shown);
        EXPECT_EQ(decoded.image.size(), c.result);
        const QColor middle = decoded.image.pixelColor(decoded.image.width() / 2, decoded.image.height() / 2);
        EXPECT_EQ(middle, &c.bytes == &landscape ? QColor(Qt::red) : QColor(Qt::blue));
    }
}

TEST(PictureCacheTest, ARefusedPictureIsNeverDecodedAndAnOrdinaryOneOnAWorkerOnce)
{
    using Status = PictureCache::Shown::Status;
    PictureCache cache;
    // Connected before the first request, so that no finished decode can be missed.
    QSignalSpy decoded(&cache, &PictureCache::decoded);
    const PictureDecodeCounts before = pictureDecodeCounts();

    // Asked for at every paint, the bomb is refused from its header, once.
    const QByteArray bomb = announcedPng(50'000, 50'000, 4, 8, 6);
    for (int paint = 0; paint < 3; ++paint) {
        EXPECT_EQ(cache.picture("bomb", QString(), bomb, {340, 330}, PictureCache::Mode::cover).status, Status::tooLarge);
        // Asking for the natural size also goes through the header verdict. Together with the
        // paints that makes six requests, yet the refusal count below must stay at one.
        EXPECT_FALSE(cache.naturalSize("bomb", QString(), bomb).isValid());
    }
    EXPECT_EQ(cache.refusals(), 1);
    EXPECT_EQ(cache.decodes(), 0);

    // An ordinary picture: decoding until a worker is done, then shown at the box's size.
    const QByteArray red = solidPng({1200, 900}, Qt::red);
    EXPECT_EQ(cache.picture("red", QString(), red, {340, 255}, PictureCache::Mode::cover).status, Status::decoding);
    ASSERT_TRUE(waitUntil([&] { return decoded.count() == 1; }));
    EXPECT_EQ(decoded.first().first().toString(), "red");
    const PictureCache::Shown shown = cache.picture("red", QString(), red, {340, 255}, PictureCache::Mode::cover);
    EXPECT_EQ(shown.status, Status::ready);
    EXPECT_EQ(shown.image.size(), QSize(340, 255));
    EXPECT_EQ(cache.decodes(), 1);
    EXPECT_EQ(pictureDecodeCounts().total - before.total, 1);
    // The total rose by one while the UI thread's share did not move, which shows that the decode
    // ran on a worker.
    EXPECT_EQ(pictureDecodeCounts().onUiThread, before.onUiThread);

    // While a worker is held over another size, the UI thread keeps turning and the earlier
    // size stands in.
    holdPictureDecodes(true);
    const PictureCache::Shown resizing = cache.picture("red", QString(), red, {200, 150}, PictureCache::Mode::cover);
    EXPECT_EQ(resizing.status, Status::decoding);
    // The status speaks of the new size while the image is still the old one, so a caller can keep
    // painting something during a resize.
    EXPECT_EQ(resizing.image.size(), QSize(340, 255));
    int turns = 0;
    // Zero timers fire only when the event loop turns. All fifty can arrive only if the UI thread
    // is not blocked waiting for the held worker.
    for (int i = 0; i < 50; ++i)
        QTimer::singleShot(0, qApp, [&turns] { ++turns; });
    EXPECT_TRUE(waitUntil([&] { return turns == 50; }));
    // A repeated request for a size already under way joins the pending decode; the final count of
    // two decodes proves that no third was started.
    EXPECT_EQ(cache.picture("red", QString(), red, {200, 150}, PictureCache::Mode::cover).status, Status::decoding);
    EXPECT_EQ(decoded.count(), 1);
    // The hold is not tied to this cache, so it must be lifted before the wait below can succeed.
    // The checks made while it is on are all EXPECT, which lets a failing test still get here.
    holdPictureDecodes(false);
    ASSERT_TRUE(waitUntil([&] { return decoded.count() == 2; }));
    EXPECT_EQ(cache.picture("red", QString(), red, {200, 150}, PictureCache::Mode::cover).image.size(), QSize(200, 150));
    EXPECT_EQ(cache.decodes(), 2);
    EXPECT_EQ(pictureDecodeCounts().onUiThread, before.onUiThread);
}

TEST(PictureCacheTest, WhatDoesNotDecodeIsBrokenAndNotTriedAgain)
{
    using Status = PictureCache::Shown::Status;
    PictureCache cache;
    QSignalSpy decoded(&cache, &PictureCache::decoded);
    // A header that reads but data that does not: found out by the worker, once.
    const QByteArray truncated = announcedPng(300, 200, 1);
    // The header announces a harmless 300 x 200, so nothing is wrong yet and a worker gets the
    // job.
    EXPECT_EQ(cache.picture("cut", QString(), truncated, {100, 100}, PictureCache::Mode::cover).status, Status::decoding);
    ASSERT_TRUE(waitUntil([&] { return decoded.count() == 1; }));
    EXPECT_EQ(cache.picture("cut", QString(), truncated, {100, 100}, PictureCache::Mode::cover).status, Status::broken);
    EXPECT_EQ(cache.picture("none", QString(), QByteArray("garbage"), {100, 100}, PictureCache::Mode::cover).status,
              Status::broken);
    // The one decode is the failed attempt on the truncated data. The garbage fell at its header
    // without reaching a worker, and asking again for the cut picture added nothing.
    EXPECT_EQ(cache.decodes(), 1);
}

}  // namespace
}  // namespace quelto::test
