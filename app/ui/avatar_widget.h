#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include "ui/avatar_image.h"

namespace quelto {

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
