#pragma once

#include <QWidget>

namespace quelto {

// The frame around the page stack: shows its child over the whole area on the page background.
// (The system-bar colours it would declare belong to phone platforms; the desktop window keeps
// its own title bar.)
class VelmoraLightFrame : public QWidget {
    Q_OBJECT
public:
    explicit VelmoraLightFrame(QWidget *child, QWidget *parent = nullptr);
    QWidget *child() const { return m_child; }

private:
    QWidget *m_child;
};

}  // namespace quelto
