#pragma once

#include <QImage>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace quelto::test {

// What a phone's scanner would read from a picture: zbarimg decodes the QR code in it. A text in
// angle brackets says why nothing could be read.
inline QString scanQrCode(const QImage &image)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("code.png");
    if (!image.save(path))
        return "<unsaved>";
    QProcess zbar;
    zbar.start("zbarimg", {"--quiet", "--raw", "-Sbinary", path});
    if (!zbar.waitForFinished(20000))
        return "<zbarimg hung>";
    QByteArray out = zbar.readAllStandardOutput();
    if (out.endsWith('\n'))
        out.chop(1);
    return QString::fromUtf8(out);
}

}  // namespace quelto::test
