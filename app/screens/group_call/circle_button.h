#pragma once

#include <QString>
#include <QToolButton>

namespace quelto {

// The round control of the call chrome: a white icon on a dark, half-transparent disc, 44 px
// across, dimmer while disabled.
class CircleButton : public QToolButton {
    Q_OBJECT
public:
    CircleButton(const QString &icon, const QString &tooltip, QWidget *parent = nullptr);
};

}  // namespace quelto
