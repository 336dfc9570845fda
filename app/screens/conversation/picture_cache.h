#pragma once

#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>

#include <functional>

class QThreadPool;

namespace quelto {

// What a picture's header allows: decoding it, nothing (it is larger than any picture shown
// here may be once decoded), or nothing because it is no picture the readers know.
enum class PictureVerdict { shown, tooLarge, broken };

struct PictureHeader {
    QSize size;  // as shown, after the orientation its file asks for
    PictureVerdict verdict = PictureVerdict::broken;
};

struct DecodedPicture {
    QImage image;  // null unless the verdict is `shown`
    PictureVerdict verdict = PictureVerdict::broken;
};

// Pictures from outside (a peer's message, a server's file) are read header first: one that
// would decode to more than these is refused before a single pixel is decoded, since a few
// megabytes of compressed file can announce billions of pixels.
struct PictureLimits {
    static constexpr qint64 kMaxPixels = 40'000'000;
    static constexpr qint64 kMaxDecodedBytes = 256LL * 1024 * 1024;
    // A picture shown whole (the viewer) is decoded at most this long on its long side.
    static constexpr int kViewerSide = 4096;
    // Up to this much decoded, a picture shown smaller is decoded whole and then scaled.
    static constexpr qint64 kWholeDecodeBytes = 16LL * 1024 * 1024;
};

// The header of the picture in the file at `path` or, when that is empty, in `bytes`. Reads the
// header only.
PictureHeader readPictureHeader(const QString &path, const QByteArray &bytes);

// How a decoded picture meets its box: `cover` crops it to fill the box; `fit` scales it to lie
// inside the box (the result may be smaller than the box).
enum class PictureFit { cover, fit };

// Decodes the picture scaled to `box` (a large one while reading: a JPEG scales as it decodes, a
// PNG row by row), refusing what its header does not allow. An empty box: the whole picture, at most
// PictureLimits::kViewerSide on its long side, never enlarged. Safe on any thread; decoding takes
// the caller's thread, so the screens call it through the two below.
DecodedPicture decodePicture(const QString &path, const QByteArray &bytes, const QSize &box, PictureFit fit);

// Decodes on the pictures' worker threads and hands the result to `done` on the UI thread, unless
// `receiver` is gone by then.
void decodePictureLater(QObject *receiver, QString path, QByteArray bytes, QSize box, PictureFit fit,
                        std::function<void(DecodedPicture)> done);

// Pictures decoded so far in this process, and how many of them on the UI thread (tests show that
// none is).
struct PictureDecodeCounts {
    int total = 0;
    int onUiThread = 0;
};
PictureDecodeCounts pictureDecodeCounts();
// While held, the workers wait before decoding (tests look at a list whose decode is under way).
void holdPictureDecodes(bool held);

// Pictures of a list's media bodies, decoded once per key and size on worker threads and kept.
// The source is a file path or, when that is empty, the bytes. A picture asked for before its
// decoding ends is `decoding` (with the picture of an earlier size when there is one);
// `decoded` tells when to paint again. A picture whose header refuses it is never decoded, also
// when it is asked for again.
class PictureCache : public QObject {
    Q_OBJECT
public:
    using Mode = PictureFit;
    struct Shown {
        enum class Status { decoding, ready, tooLarge, broken } status = Status::broken;
        QImage image;  // ready: the picture as shown in the box; decoding: an earlier size's, or null
    };

    explicit PictureCache(int budgetKiB = 48 * 1024, QObject *parent = nullptr);
    ~PictureCache() override;

    // The picture's header (remembered per key).
    PictureHeader header(const QString &key, const QString &path, const QByteArray &bytes = {});
    // The picture's own size; invalid when it is refused or does not decode.
    QSize naturalSize(const QString &key, const QString &path, const QByteArray &bytes = {});
    // The picture as shown in `box`, or what stands for it until then.
    Shown picture(const QString &key, const QString &path, const QByteArray &bytes, const QSize &box, Mode mode);
    // Decodings started so far (a bench and tests count them), and pictures refused from their
    // header.
    int decodes() const { return m_decodes; }
    int refusals() const { return m_refusals; }
    // Decodings under way.
    int pending() const { return int(m_pending.size()); }

Q_SIGNALS:
    // A picture of this key was decoded (or failed to): paint again.
    void decoded(const QString &key);

private:
    QHash<QString, PictureHeader> m_headers;
    QCache<QString, QImage> m_decoded;  // cost in KiB; a null image: it did not decode
    QHash<QString, QString> m_lastSize;  // key → the cache key last decoded for it
    QSet<QString> m_pending;             // cache keys being decoded
    int m_decodes = 0;
    int m_refusals = 0;
};

}  // namespace quelto
