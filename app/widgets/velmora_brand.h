#pragma once

#include <QWidget>

class QLabel;

namespace quelto {

// The product mark: the brand image, and beside it (unless compact) the name in gold.
class VelmoraBrand : public QWidget {
    Q_OBJECT
public:
    static constexpr int kImageSize = 36;
    static constexpr int kGap = 10;
    static constexpr int kNamePointSize = 17;
    static constexpr qreal kLetterSpacing = 1.4;
    static inline const QString kImageResource = QStringLiteral(":/assets/images/velmora_brand.png");
    static inline const QString kName = QStringLiteral("QUELTO");

    explicit VelmoraBrand(bool compact = false, QWidget *parent = nullptr);

    bool compact() const { return m_compact; }
    QLabel *imageLabel() const { return m_image; }
    QLabel *nameLabel() const { return m_name; }

private:
    bool m_compact;
    QLabel *m_image;
    QLabel *m_name = nullptr;
};

}  // namespace quelto
