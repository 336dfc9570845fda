#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

namespace quelto {

// Avatars travel as Base64 text, sometimes with a data-URL prefix. Decoding is bounded: text whose
// bytes would exceed `maxBytes`, and pictures larger than `maxDimension` on a side, give no picture
// instead of a large allocation.
struct AvatarDecodeLimits {
    qsizetype maxBytes = 4 * 1024 * 1024;
    int maxDimension = 2048;
};

// The picture in `text`: standard Base64, or a data URL (the text after the last comma is
// decoded). A null image when the text is empty, not Base64, not a picture, or over the limits.
QImage decodeAvatarText(const QString &text, const AvatarDecodeLimits &limits = {});

// The first user-perceived character of the trimmed name in upper case ("?" for a blank name), so
// that a name starting with an emoji or a combining sequence keeps it whole.
QString avatarInitial(const QString &name);

// A round avatar: the picture when there is one, else the initial of the name.
class AvatarWidget : public QWidget {
    Q_OBJECT
public:
    explicit AvatarWidget(QWidget *parent = nullptr, int diameter = 40);

    void setName(const QString &name);
    // Decodes `text` (see decodeAvatarText); an undecodable text shows the initial.
    void setAvatarText(const QString &text, const AvatarDecodeLimits &limits = {});
    void setImage(const QImage &image);
    void setDiameter(int diameter);

    QString name() const { return m_name; }
    QString initial() const { return m_initial; }
    bool hasPicture() const { return !m_image.isNull(); }
    QImage image() const { return m_image; }

    QSize sizeHint() const override { return {m_diameter, m_diameter}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    QString m_initial = QStringLiteral("?");
    QImage m_image;
    int m_diameter;
};

}  // namespace quelto
