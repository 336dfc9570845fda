#pragma once

#include "services/calls/group_call_state.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace quelto {

// A pill-shaped plate naming one member: a round avatar (the picture, else the initial in gold on
// dark blue), the name in bold and the role line in gold under it. A tap asks for the member's
// card. The featured layout shows it for the member in front; the host-away stage for the host.
class FeaturedUserChip : public QWidget {
    Q_OBJECT
public:
    // "Ведущий" for role "host", "Модератор" for a moderator, else "Участник".
    static QString roleLine(const GroupCallMember &member);

    explicit FeaturedUserChip(int avatarRadius, QWidget *parent = nullptr);
    // `initial` stands in for a missing picture.
    void show(const QString &user, const QString &role, const std::optional<QImage> &avatar, const QString &initial);
    // The initial of the featured chip: the first UTF-16 code unit in upper case, "?" without a name.
    static QString firstLetter(const QString &user);
    using QWidget::show;
    QString user() const { return m_user; }
    QString role() const;

Q_SIGNALS:
    void tapped(const QString &user);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    int m_radius;
    QString m_user;
    QLabel *m_avatar;
    QLabel *m_name;
    QLabel *m_role;
};

}  // namespace quelto
