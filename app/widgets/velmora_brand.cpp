#include "widgets/velmora_brand.h"

#include <QHBoxLayout>
#include <QHash>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>

#include "theme/kit_style.h"
#include "theme/velmora_palette.h"

namespace quelto {
namespace {

// The brand image at `ratio`, read and scaled once per pixel ratio: a screen shows several marks
// (the rail, the list's header, the empty conversation pane), and each would decode and scale
// the same picture. Never destroyed, so no pixmap is freed after the application object is gone.
QPixmap brandPicture(qreal ratio)
{
    static auto &scaled = *new QHash<qreal, QPixmap>;
    const auto known = scaled.constFind(ratio);
    if (known != scaled.constEnd())
        return *known;
    // Our own PNG, read by Qt's built-in reader: guessing the format would open every image
    // format plug-in first to ask whether it can.
    QImageReader reader(VelmoraBrand::kImageResource, "png");
    reader.setAutoDetectImageFormat(false);
    QPixmap pixmap = QPixmap::fromImage(reader.read());
    if (!pixmap.isNull()) {
        // Drawn larger than the mark's box so that it stays sharp on high-density screens.
        pixmap = pixmap.scaled(QSize(VelmoraBrand::kImageSize, VelmoraBrand::kImageSize) * ratio, Qt::KeepAspectRatio,
                               Qt::SmoothTransformation);
        pixmap.setDevicePixelRatio(ratio);
    }
    scaled.insert(ratio, pixmap);
    return pixmap;
}

}  // namespace

VelmoraBrand::VelmoraBrand(bool compact, QWidget *parent) : QWidget(parent), m_compact(compact), m_image(new QLabel(this))
{
    setObjectName(QStringLiteral("velmoraBrand"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kGap);

    m_image->setObjectName(QStringLiteral("brandImage"));
    m_image->setTextFormat(Qt::PlainText);
    m_image->setAccessibleName(kName);
    m_image->setFixedSize(kImageSize, kImageSize);
    if (const QPixmap pixmap = brandPicture(devicePixelRatioF()); !pixmap.isNull())
        m_image->setPixmap(pixmap);
    layout->addWidget(m_image);

    if (!compact) {
        m_name = new QLabel(kName, this);
        m_name->setTextFormat(Qt::PlainText);
        m_name->setObjectName(QStringLiteral("brandName"));
        QFont font = m_name->font();
        font.setPointSize(kNamePointSize);
        font.setWeight(QFont::DemiBold);  // 600
        font.setLetterSpacing(QFont::AbsoluteSpacing, kLetterSpacing);
        m_name->setFont(font);
        m_name->setStyleSheet(KitStyle::clearText(VelmoraPalette::kAccent));
        layout->addWidget(m_name);
    }
}

}  // namespace quelto
