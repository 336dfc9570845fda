/*
 * Reads picture headers, decodes accepted pictures on worker threads and keeps the scaled results.
 * PictureCache::picture looks for a finished image first, then checks the remembered header, and
 * only then queues a decode. The worker runs decodePicture, and the result is posted back to the
 * application's thread, where it is stored and announced through `decoded`. The cache's maps have
 * no lock, so its methods belong on that thread; the workers share only the counters and the
 * decode hold.
 */
#include "screens/conversation/picture_cache.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageIOHandler>
#include <QImageReader>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace quelto {

namespace {

// Atomic because both workers may count at the same moment.
std::atomic<int> decodedTotal{0};
std::atomic<int> decodedOnUiThread{0};

// Held workers wait here before decoding (tests look at the list while a decode is under way).
struct DecodeHold {
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;
};

DecodeHold &decodeHold()
{
    static DecodeHold hold;
    return hold;
}

// Two workers: a screenful of pictures decodes in turn without taking every core, and the
// shared pool stays free for the other background jobs.
QThreadPool &picturePool()
{
    // Never deleted, so no pool destructor waits for running decodes when the process exits.
    static QThreadPool *const pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(2);
        return made;
    }();
    return *pool;
}

// A reader over the file, or over the bytes (kept alive by `buffer`).
std::unique_ptr<QImageReader> openReader(const QString &path, const QByteArray &bytes, QBuffer &buffer)
{
    if (!path.isEmpty())
        return std::make_unique<QImageReader>(path);
    // The reader keeps a pointer to the buffer, so the caller's buffer must outlive it.
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return std::make_unique<QImageReader>(&buffer);
}

// Qt's 270 degree value contains the 90 degree bit, so this one test catches every orientation
// that swaps width and height.
bool turnsSideways(QImageReader &reader)
{
    return reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
}

// A header without a usable size keeps the default verdict, `broken`.
PictureHeader headerOf(QImageReader &reader)
{
    PictureHeader header;
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty())
        return header;
    header.size = turnsSideways(reader) ? stored.transposed() : stored;
    // Widened before multiplying, since a hostile header's width times height can overflow an int.
    const qint64 pixels = qint64(stored.width()) * stored.height();
    int bytesPerPixel = 4;
    // Counts at least 4 bytes per pixel, more for deep formats: 36,000,000 pixels pass the pixel
    // limit, but at 8 bytes each they need 288,000,000 bytes, over the 268,435,456 allowed.
    if (const QImage::Format format = reader.imageFormat(); format != QImage::Format_Invalid)
        bytesPerPixel = std::max(4, int(QImage::toPixelFormat(format).bitsPerPixel() / 8));
    header.verdict = pixels > PictureLimits::kMaxPixels || pixels * bytesPerPixel > PictureLimits::kMaxDecodedBytes
                         ? PictureVerdict::tooLarge
                         : PictureVerdict::shown;
    return header;
}

// Rounds up and keeps each side at least 1: 4000x10 fitted into 100x100 scales by 0.025 to
// 100x0.25, which becomes 100x1.
QSize atLeastOne(double width, double height)
{
    return QSize(std::max(1, int(std::ceil(width))), std::max(1, int(std::ceil(height))));
}

}  // namespace

PictureHeader readPictureHeader(const QString &path, const QByteArray &bytes)
{
    QBuffer buffer;
    const auto reader = openReader(path, bytes, buffer);
    return headerOf(*reader);
}

DecodedPicture decodePicture(const QString &path, const QByteArray &bytes, const QSize &box, PictureFit fit)
{
    {
        // The lock ends with this block, so the two workers don't hold each other up while
        // decoding.
        DecodeHold &hold = decodeHold();
        std::unique_lock lock(hold.mutex);
        hold.released.wait(lock, [&hold] { return !hold.held; });
    }
    QBuffer buffer;
    const auto reader = openReader(path, bytes, buffer);
    const PictureHeader header = headerOf(*reader);
    if (header.verdict != PictureVerdict::shown)
        return DecodedPicture{{}, header.verdict};
    ++decodedTotal;
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        ++decodedOnUiThread;
    const QSize natural = header.size;
    QSize decodeAt = natural;
    if (box.isEmpty()) {
        // With no box, 8000x4000 becomes 4096x2048, and a picture within the limit keeps its size.
        if (std::max(natural.width(), natural.height()) > PictureLimits::kViewerSide)
            decodeAt = natural.scaled(PictureLimits::kViewerSide, PictureLimits::kViewerSide, Qt::KeepAspectRatio);
    } else {
        const double sx = double(box.width()) / natural.width();
        const double sy = double(box.height()) / natural.height();
        // For 400x200 in a 100x100 box the factors are 0.25 and 0.5: cover takes 0.5 (200x100,
        // cropped below), fit takes 0.25 (100x50).
        const double scale = fit == PictureFit::cover ? std::max(sx, sy) : std::min(sx, sy);
        decodeAt = atLeastOne(natural.width() * scale, natural.height() * scale);
    }
    // Smaller than the file: a large picture is scaled while it is read, so that it never lies
    // in memory whole (its size is the file's, before the picture is turned upright). A JPEG
    // scales as it decodes at any size; a small PNG decodes whole and scales about three times
    // faster than it scales row by row.
    const bool smaller = decodeAt.width() < natural.width() || decodeAt.height() < natural.height();
    const qint64 wholeBytes = qint64(natural.width()) * natural.height() * 4;
    // The reader scales before it turns the picture, so a sideways one needs the target size with
    // its sides swapped.
    if (smaller && (wholeBytes > PictureLimits::kWholeDecodeBytes || reader->format() == "jpeg"))
        reader->setScaledSize(turnsSideways(*reader) ? decodeAt.transposed() : decodeAt);
    reader->setAutoTransform(true);
    // Counted in MiB: 256 + 1 = 257, so a picture exactly at the header's limit still fits.
    reader->setAllocationLimit(int(PictureLimits::kMaxDecodedBytes >> 20) + 1);
    QImage image = reader->read();
    if (image.isNull())
        return DecodedPicture{};
    // Catches pictures decoded whole above and those to be enlarged; decodeAt already carries the
    // proportions, so the aspect ratio needs no second look.
    if (image.size() != decodeAt)
        image = image.scaled(decodeAt, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (fit == PictureFit::cover && !box.isEmpty()) {
        // Cuts equal parts from both sides: 200x100 for a 100x100 box starts at x = 50. Rounding
        // up earlier keeps the image from falling short of the box.
        const QRect crop((image.width() - box.width()) / 2, (image.height() - box.height()) / 2, box.width(), box.height());
        image = image.copy(crop);
    }
    return DecodedPicture{std::move(image), PictureVerdict::shown};
}

void decodePictureLater(QObject *receiver, QString path, QByteArray bytes, QSize box, PictureFit fit,
                        std::function<void(DecodedPicture)> done)
{
    // Made here, on the receiver's thread; only looked at there.
    QPointer<QObject> guard(receiver);
    picturePool().start([guard, path = std::move(path), bytes = std::move(bytes), box, fit, done = std::move(done)] {
        auto result = std::make_shared<DecodedPicture>(decodePicture(path, bytes, box, fit));
        // Posted to the application object rather than the receiver, which may be gone; the guard
        // is then tested on the thread that runs `done`.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done, result] {
                if (guard)
                    done(std::move(*result));
            },
            Qt::QueuedConnection);
    });
}

PictureDecodeCounts pictureDecodeCounts()
{
    return PictureDecodeCounts{decodedTotal.load(), decodedOnUiThread.load()};
}

void holdPictureDecodes(bool held)
{
    DecodeHold &hold = decodeHold();
    {
        // Changed under the mutex, so a worker between its test and its wait cannot miss the
        // wake-up.
        std::lock_guard lock(hold.mutex);
        hold.held = held;
    }
    hold.released.notify_all();
}

PictureCache::PictureCache(int budgetKiB, QObject *parent) : QObject(parent), m_decoded(budgetKiB) {}

PictureCache::~PictureCache() = default;

// Broken and refused headers are remembered too, so a refusal counts once per key. An entry is not
// replaced, so a key must keep naming the same picture.
PictureHeader PictureCache::header(const QString &key, const QString &path, const QByteArray &bytes)
{
    if (const auto found = m_headers.constFind(key); found != m_headers.constEnd())
        return *found;
    const PictureHeader read = readPictureHeader(path, bytes);
    if (read.verdict == PictureVerdict::tooLarge)
        ++m_refusals;
    m_headers.insert(key, read);
    return read;
}

QSize PictureCache::naturalSize(const QString &key, const QString &path, const QByteArray &bytes)
{
    const PictureHeader read = header(key, path, bytes);
    return read.verdict == PictureVerdict::shown ? read.size : QSize();
}

PictureCache::Shown PictureCache::picture(const QString &key, const QString &path, const QByteArray &bytes, const QSize &box,
                                          Mode mode)
{
    using Status = Shown::Status;
    // Mode and box are part of the key: "a" covering 120x80 gives "a@120x80", fitted "a#120x80".
    const QString cacheKey = key + QLatin1Char(mode == Mode::cover ? '@' : '#') + QString::number(box.width())
                             + QLatin1Char('x') + QString::number(box.height());
    // A null image records a failed decode, which is not tried again while the entry stays cached.
    if (const QImage *cached = m_decoded.object(cacheKey))
        return Shown{cached->isNull() ? Status::broken : Status::ready, *cached};
    const PictureHeader read = header(key, path, bytes);
    if (read.verdict == PictureVerdict::tooLarge)
        return Shown{Status::tooLarge, {}};
    // An empty box stops here, because decodePicture would take it as a request for the whole
    // picture.
    if (read.verdict == PictureVerdict::broken || box.isEmpty())
        return Shown{Status::broken, {}};
    Shown shown{Status::decoding, {}};
    // The earlier size may have been evicted since, so its image is looked up again.
    if (const QString earlier = m_lastSize.value(key); !earlier.isEmpty())
        if (const QImage *image = m_decoded.object(earlier))
            shown.image = *image;
    if (m_pending.contains(cacheKey))
        return shown;
    m_pending.insert(cacheKey);
    ++m_decodes;
    // Capturing `this` relies on it also being the receiver: the callback is dropped once the
    // cache is destroyed.
    decodePictureLater(this, path, bytes, box, mode, [this, key, cacheKey](DecodedPicture result) {
        m_pending.remove(cacheKey);
        // Taken before the image is moved away. A 400x300 picture at 4 bytes per pixel costs
        // 480,000 / 1024 = 468; a failed one costs 1.
        const qsizetype cost = std::max<qsizetype>(1, result.image.sizeInBytes() / 1024);
        m_decoded.insert(cacheKey, new QImage(std::move(result.image)), cost);
        m_lastSize.insert(key, cacheKey);
        // Emitted last, so a slot that asks for the picture at once finds it stored and no longer
        // pending.
        Q_EMIT decoded(key);
    });
    return shown;
}

}  // namespace quelto
