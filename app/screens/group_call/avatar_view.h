#pragma once

#include <QImage>
#include <QString>
#include <QToolButton>

#include <optional>

namespace quelto {

// A member's round avatar that can be tapped: the picture cropped to the square, else the
// member's initial in gold on dark blue ("?" without a name).
class AvatarView : public QToolButton {
    Q_OBJECT
public:
    AvatarView(const QString &user, const std::optional<QImage> &picture, int side, QWidget *parent = nullptr);
    QString user() const { return m_user; }

private:
    QString m_user;
};

}  // namespace quelto
